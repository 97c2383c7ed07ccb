// The HTTP server's log records: where they go (the process logger, or a
// test's capture in its place), and the start line and endpoint list of the
// driver runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "log/logger.hpp"

namespace norvex::http {

// The target of the request lines, start line and endpoint list.
inline constexpr std::string_view kServerTarget = "norvex_driver::server";

// Where the server's records go: the process logger (through its filter) by
// default; tests put a capture in its place, which receives every record
// (an empty function puts the process logger back).
using LogSink = std::function<void(log::Level level, std::string_view target, std::string_view message,
                                   const log::Fields& fields)>;
void set_log_sink(LogSink sink);

// Whether a record is wanted: by the logger's filter, or by a capture (which
// takes every record and does its own choosing).
bool record_wanted(log::Level level, std::string_view target);

// Writes one record to the capture or the process logger.
void emit_record(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields = {});

// A record of a request, inside the request's span.
void emit_record_in(const log::SpanContext& span, log::Level level, std::string_view target, std::string_view message,
                    const log::Fields& fields = {});

// "http://{host}:{port}" as configured.
std::string base_url(const DriverConfig& config);

// "[server] Driver MCF démarré → {}".
void log_start_line(std::string_view target, std::string_view url);
// "[server] Endpoints :" and the five route lines.
void log_endpoints(std::string_view base);

}  // namespace norvex::http

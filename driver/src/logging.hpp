// The process-wide logger: one line per record, "timestamp level target: message".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace norvex::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Sets up (or replaces) the logger: filter from NORVEX_LOG, colour unless
// NO_COLOR is non-empty, lines written to `file` when given (opened for
// appending), else to standard output. Never fails visibly.
void init_logging(const std::string* file = nullptr);

// Whether a record of this level and target passes the filter.
bool enabled(Level level, std::string_view target);

// Writes one record (already formatted message) if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) { emit(Level::Trace, target, f, std::forward<A>(args)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) { emit(Level::Debug, target, f, std::forward<A>(args)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) { emit(Level::Info, target, f, std::forward<A>(args)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) { emit(Level::Warn, target, f, std::forward<A>(args)...); }
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) { emit(Level::Error, target, f, std::forward<A>(args)...); }

}  // namespace norvex::log

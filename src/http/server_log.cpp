// The server's records: the capture switch and the start-up lines.
#include "http/server_log.hpp"

#include <atomic>
#include <mutex>

#include "http/listener.hpp"

namespace norvex::http {

namespace {

// The mutex guards `sink`; `sink_set` mirrors whether `sink` holds a function, so the common case
// with no capture is decided by one atomic load and never takes the lock.
std::mutex sink_mutex;
LogSink sink;  // empty: the process logger
std::atomic<bool> sink_set{false};

}  // namespace

void set_log_sink(LogSink new_sink) {
    std::lock_guard lock(sink_mutex);
    sink = std::move(new_sink);
    // The flag is stored under the lock, after the assignment. Its release store pairs with the
    // acquire loads in `record_wanted` and `emit_record`.
    sink_set.store(static_cast<bool>(sink), std::memory_order_release);
}

bool record_wanted(log::Level level, std::string_view target) {
    return sink_set.load(std::memory_order_acquire) || log::enabled(level, target);
}

void emit_record(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields) {
    // Fast path: with no capture, records go straight to the process logger without locking.
    if (!sink_set.load(std::memory_order_acquire)) {
        log::write(level, target, message, fields);
        return;
    }
    // The sink is copied under the lock and then called outside it. A capture can therefore call
    // `set_log_sink` itself without deadlocking on the non-recursive mutex.
    LogSink current;
    {
        std::lock_guard lock(sink_mutex);
        current = sink;
    }
    // The copy can be empty if the capture was cleared between the flag load and the lock; the
    // record then falls back to the process logger.
    if (current)
        current(level, target, message, fields);
    else
        log::write(level, target, message, fields);
}

void emit_record_in(const log::SpanContext& span, log::Level level, std::string_view target, std::string_view message,
                    const log::Fields& fields) {
    // Returns before entering the span when neither a capture nor the logger's filter wants the
    // record.
    if (!record_wanted(level, target)) return;
    log::SpanScope scope(span);
    emit_record(level, target, message, fields);
}

std::string base_url(const DriverConfig& config) { return "http://" + address_text(config); }

void log_start_line(std::string_view target, std::string_view url) {
    log::info(target, "[server] Driver MCF démarré → {}", url);
}

void log_endpoints(std::string_view base) {
    log::info(kServerTarget, "[server] Endpoints :");
    log::info(kServerTarget, "  GET  {}/health", base);
    log::info(kServerTarget, "  GET  {}/check          — connectivité MCF", base);
    log::info(kServerTarget, "  GET  {}/info           — infos device + contribuable", base);
    log::info(kServerTarget, "  GET  {}/ports          — liste ports série", base);
    log::info(kServerTarget, "  POST {}/bill           — créer une facture", base);
}

}  // namespace norvex::http

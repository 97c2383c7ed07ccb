// The process-wide logger: one line per record,
// "timestamp level spans target: message fields".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace norvex::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// One name=value pair of a record or a span. Values are written as given
// (control characters escaped), never quoted.
struct Field {
    std::string name;
    std::string value;
};
using Fields = std::vector<Field>;

// Sets up (or replaces) the logger: filter from NORVEX_LOG, colour unless
// NO_COLOR is non-empty, lines written to `file` when given (opened for
// appending, created when missing), else to standard output. A file that
// cannot be opened leaves the lines on standard output. Never fails visibly.
// Until the first call every record is dropped.
void init_logging(const std::string* file = nullptr);

// Whether a record of this level and target passes the filter.
bool enabled(Level level, std::string_view target);

// Writes one record (already formatted message, optional extra fields) if
// the filter lets it through. The record carries the spans entered on the
// calling thread.
void write(Level level, std::string_view target, std::string_view message);
void write(Level level, std::string_view target, std::string_view message, const Fields& fields);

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

// ---------------------------------------------------------------------------
// Spans. A span is a named context (with fields) that prefixes every line
// written while it is entered: "outer{a=1}:inner: target: message".
//
// Synchronous code uses the RAII `Span`: entered on construction on the
// current thread, left on destruction (strictly nested, same thread).
//
// Code that hops threads or suspends (coroutines, posted handlers) takes a
// `SpanContext` instead: `make_span` builds it without entering it, and a
// `SpanScope` enters it around each stretch of work that runs on one thread.
// Neither a `Span` nor a `SpanScope` may stay alive across a co_await: while
// the coroutine is suspended, other work on that thread would carry its span.
// ---------------------------------------------------------------------------

struct SpanInfo {
    std::string name;
    Fields fields;
};

namespace detail {
struct SpanNode {
    SpanInfo info;
    std::shared_ptr<const SpanNode> parent;
};
}  // namespace detail

// A chain of spans, innermost last; empty (null) for none. Cheap to copy,
// safe to share between threads.
using SpanContext = std::shared_ptr<const detail::SpanNode>;

// The spans entered on the calling thread.
SpanContext current_spans();

// The current chain with a new innermost span, when the filter lets a record
// of this level and target through at the time of the call; otherwise the
// current chain unchanged (the span does not show, the ones around it still do).
SpanContext make_span(Level level, std::string_view target, std::string name, Fields fields = {});

// Makes `context` the calling thread's span chain until destroyed, then puts
// the previous chain back. Must be destroyed on the thread that made it.
class SpanScope {
public:
    explicit SpanScope(SpanContext context);
    ~SpanScope();
    SpanScope(const SpanScope&) = delete;
    SpanScope& operator=(const SpanScope&) = delete;

private:
    SpanContext saved_;
};

// A span entered on the current thread for the lifetime of the object.
class Span {
public:
    Span(Level level, std::string_view target, std::string name, Fields fields = {});
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    // The chain with this span innermost (just the surrounding chain when the
    // filter dropped it), to carry into other threads.
    const SpanContext& context() const noexcept { return context_; }

private:
    SpanContext context_;
    SpanScope scope_;
};

// ---------------------------------------------------------------------------
// The pieces of the logger, exposed for tests and tools.
// ---------------------------------------------------------------------------

// The level filter: directives separated by commas, each either a level
// ("trace", "debug", "info", "warn", "error", "off"; any letter case) that
// applies to every target, or "target=level" that applies to that target and
// the targets below it ("a" covers "a::b"); the longest matching target wins.
// Targets that no directive covers get the last bare level, or nothing.
class Filter {
public:
    // The filter of the directives, or nothing when any directive fails to
    // parse or there is none.
    static std::optional<Filter> parse(std::string_view directives);
    // The filter of NORVEX_LOG's value: its directives, else "info".
    static Filter from_env_value(std::optional<std::string_view> value);
    // The single directive "info".
    static Filter info_default();

    bool enabled(Level level, std::string_view target) const;

private:
    // The least severe level that passes, as an index into Level; one past
    // Error means "off".
    struct Directive {
        std::string target;
        int min_level;
    };
    int default_min_level_ = kOff;
    std::vector<Directive> targets_;
    static constexpr int kOff = static_cast<int>(Level::Error) + 1;
};

// One whole line, "\n" included, exactly as it is written.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::span<const SpanInfo> spans, std::string_view target,
                        std::string_view message, const Fields& fields, bool colour);

}  // namespace norvex::log

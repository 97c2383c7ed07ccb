// TEMPORARY: the parts of the logger API this branch uses beyond the stub
// (fields and spans), until the logger lands here. Deleted at merge.
#include <memory>

#include "logging.hpp"

namespace norvex::log {

namespace {
thread_local SpanContext t_spans;
}

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    std::string text(message);
    for (const auto& f : fields) text += " " + f.name + "=" + f.value;
    write(level, target, text);
}

SpanContext current_spans() { return t_spans; }

SpanContext make_span(Level level, std::string_view target, std::string name, Fields fields) {
    if (!enabled(level, target)) return t_spans;
    return std::make_shared<const detail::SpanNode>(detail::SpanNode{SpanInfo{std::move(name), std::move(fields)}, t_spans});
}

SpanScope::SpanScope(SpanContext context) : saved_(std::exchange(t_spans, std::move(context))) {}
SpanScope::~SpanScope() { t_spans = std::move(saved_); }

}  // namespace norvex::log

#include "log/logger.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fmt/compile.h>
#include <mutex>

#include "base/unicode_text.hpp"
#include "log/sink.hpp"

#include "base/environment.hpp"
#include "base/utc_time.hpp"

namespace norvex::log {

namespace {

// ---------------------------------------------------------------------------
// Line layout
// ---------------------------------------------------------------------------

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

constexpr std::array<std::string_view, 5> kLevelNames = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::array<std::string_view, 5> kLevelColours = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                                           "\x1b[31m"};

void append_styled(std::string& out, std::string_view style, std::string_view text, bool colour) {
    if (colour) {
        out += style;
        out += text;
        out += kReset;
    } else {
        out += text;
    }
}

// Control characters that would act on a terminal are written as visible
// escapes, so a logged value cannot move the cursor, recolour or clear the
// screen of whoever reads the log, nor go back over its own line with a
// carriage return. Line feeds and tabs stay as they are. A
// byte that is not UTF-8 (a request path may hold any byte) is written as
// "\xNN", so the log stays UTF-8 text.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain_from = 0;
    auto flush = [&](std::size_t to) { out.append(text.data() + plain_from, to - plain_from); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        switch (c) {
            case 0x1b: escape = "\\x1b"; break;
            case 0x07: escape = "\\x07"; break;
            case 0x08: escape = "\\x08"; break;
            case 0x0c: escape = "\\x0c"; break;
            case 0x0d: escape = "\\x0d"; break;
            case 0x7f: escape = "\\x7f"; break;
            default: break;
        }
        if (!escape.empty()) {
            flush(i);
            out += escape;
            plain_from = i + 1;
            continue;
        }
        if (c < 0x80) continue;
        std::size_t len = 0;
        const char32_t cp = text::decode_utf8(text, i, len);
        const bool not_utf8 = cp == 0xFFFD && len == 1;  // a real U+FFFD takes three bytes
        // U+0080..U+009F are the C1 controls.
        if (not_utf8 || cp <= 0x9F) {
            flush(i);
            if (not_utf8)
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
            else
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            plain_from = i + len;
        }
        i += len - 1;
    }
    flush(text.size());
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto us = floor<microseconds>(time);
    const auto second = floor<seconds>(us);
    out += utc_date_time_text(second);
    fmt::format_to(std::back_inserter(out), FMT_COMPILE(".{:06}Z"), (us - second).count());
}

void format_into(std::string& out, std::chrono::system_clock::time_point time, Level level,
                 std::span<const SpanInfo* const> spans, std::string_view target, std::string_view message,
                 const Fields& fields, bool colour) {
    if (colour) out += kDim;
    append_timestamp(out, time);
    if (colour) out += kReset;
    out += ' ';

    const auto l = static_cast<std::size_t>(level);
    append_styled(out, kLevelColours[l], kLevelNames[l], colour);
    out += ' ';

    for (const SpanInfo* span : spans) {
        append_styled(out, kBold, span->name, colour);
        if (!span->fields.empty()) {
            append_styled(out, kBold, "{", colour);
            bool first = true;
            for (const Field& f : span->fields) {
                if (!first) out += ' ';
                first = false;
                out += f.name;
                out += '=';
                append_escaped(out, f.value);
            }
            append_styled(out, kBold, "}", colour);
        }
        append_styled(out, kDim, ":", colour);
    }
    if (!spans.empty()) out += ' ';

    append_styled(out, kDim, target, colour);
    append_styled(out, kDim, ":", colour);
    out += ' ';

    append_escaped(out, message);
    for (const Field& f : fields) {
        out += ' ';
        append_styled(out, kItalic, f.name, colour);
        append_styled(out, kDim, "=", colour);
        append_escaped(out, f.value);
    }
    out += '\n';
}

// ---------------------------------------------------------------------------
// Filter helpers
// ---------------------------------------------------------------------------

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// The least severe level that passes for a level name, as an index into
// Level (one past Error for "off"); -1 when the name is no level.
int parse_min_level(std::string_view name) {
    constexpr std::array<std::string_view, 6> names = {"trace", "debug", "info", "warn", "error", "off"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text::ascii_iequal(name, names[i])) return static_cast<int>(i);
    return -1;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=') return false;
    }
    return true;
}

// Whether the directive's target names `target` or a module above it.
bool covers(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    const auto rest = target.substr(directive.size());
    return rest.empty() || rest.starts_with("::");
}

// ---------------------------------------------------------------------------
// The process-wide logger
// ---------------------------------------------------------------------------

// What decides whether a record is written and how it looks. Read on every
// record by every thread, so it is reached without a lock: each set-up makes a
// new one and keeps it for the life of the process (a few bytes each), so that
// a reader never finds it freed under it.
struct Settings {
    Filter filter;
    bool colour;
};

// Lines from many threads, written by one thread at a time. A thread that
// finds another one writing leaves its line queued to that writer and goes
// on; the writer takes everything queued meanwhile in a single write before
// it leaves. The lock covers the copying of a line, never the write itself,
// so threads that log at the same moment do not queue up behind a system call.
// Lines keep the order in which they were handed in, each one whole.
class GroupSink final : public detail::Sink {
public:
    explicit GroupSink(std::shared_ptr<detail::Sink> out) : out_(std::move(out)) {}

    void write_line(std::string_view line) noexcept override {
        std::unique_lock lock(mutex_);
        // A writer held up by a slow disk or a full pipe slows the others
        // down once a bounded amount waits, as a plain write would.
        while (writing_ && queued_.size() >= kQueueLimit) changed_.wait(lock);
        if (writing_) {
            try {
                queued_.append(line);
            } catch (...) {
                // Out of memory: the line is dropped, like a record that cannot be built.
            }
            return;
        }
        writing_ = true;
        lock.unlock();
        out_->write_line(line);
        lock.lock();
        // Only the writer touches `batch_` while `writing_` is set.
        while (!queued_.empty()) {
            batch_.swap(queued_);
            lock.unlock();
            changed_.notify_all();
            out_->write_line(batch_);
            batch_.clear();
            lock.lock();
        }
        writing_ = false;
        if (batch_.capacity() > kKeptCapacity) std::string().swap(batch_);
        if (queued_.capacity() > kKeptCapacity) std::string().swap(queued_);
        lock.unlock();
        changed_.notify_all();
    }

    // Waits, at most `limit`, until no line is left to write.
    void drain(std::chrono::milliseconds limit) noexcept {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return !writing_; });
    }

private:
    static constexpr std::size_t kQueueLimit = 1 << 20;
    static constexpr std::size_t kKeptCapacity = 64 * 1024;

    const std::shared_ptr<detail::Sink> out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool writing_ = false;
    std::string queued_;
    std::string batch_;
};

struct Logger {
    const Settings* settings;
    std::shared_ptr<GroupSink> sink;
};

struct Global {
    std::mutex mutex;
    std::shared_ptr<const Logger> logger;
    std::atomic<const Settings*> settings{nullptr};
    std::vector<std::unique_ptr<const Settings>> kept_settings;  // under `mutex`
};

// Never destroyed: threads may still log while the process exits.
Global& global() {
    static Global* g = new Global;
    return *g;
}

std::shared_ptr<const Logger> current_logger() {
    Global& g = global();
    std::lock_guard lock(g.mutex);
    return g.logger;
}

// Lines that a thread left to another one still writing them reach the sink
// before the process ends.
struct DrainAtExit {
    ~DrainAtExit() {
        if (auto logger = current_logger()) logger->sink->drain(std::chrono::seconds(2));
    }
} drain_at_exit;

thread_local SpanContext t_spans;

// The most of a long line's buffer that a thread keeps for its next one.
constexpr std::size_t kKeptLineCapacity = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------

std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter filter;
    bool any = false;
    while (true) {
        const auto comma = directives.find(',');
        const auto directive = trim(directives.substr(0, comma));
        if (!directive.empty()) {
            const auto eq = directive.find('=');
            if (eq == std::string_view::npos) {
                const int min = parse_min_level(directive);
                if (min < 0) return std::nullopt;
                filter.default_min_level_ = min;
            } else {
                const auto target = trim(directive.substr(0, eq));
                const int min = parse_min_level(trim(directive.substr(eq + 1)));
                if (!valid_target(target) || min < 0) return std::nullopt;
                bool replaced = false;
                for (auto& d : filter.targets_) {
                    if (d.target == target) {
                        d.min_level = min;
                        replaced = true;
                    }
                }
                if (!replaced) filter.targets_.push_back({std::string(target), min});
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return filter;
}

Filter Filter::info_default() {
    Filter filter;
    filter.default_min_level_ = static_cast<int>(Level::Info);
    return filter;
}

Filter Filter::from_env_value(std::optional<std::string_view> value) {
    if (value) {
        if (auto parsed = parse(*value)) return *std::move(parsed);
    }
    return info_default();
}

bool Filter::enabled(Level level, std::string_view target) const {
    int min = default_min_level_;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : targets_) {
        if (covers(d.target, target) && (!matched || d.target.size() > best)) {
            matched = true;
            best = d.target.size();
            min = d.min_level;
        }
    }
    return static_cast<int>(level) >= min;
}

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::span<const SpanInfo> spans,
                        std::string_view target, std::string_view message, const Fields& fields, bool colour) {
    std::vector<const SpanInfo*> chain;
    chain.reserve(spans.size());
    for (const auto& s : spans) chain.push_back(&s);
    std::string out;
    format_into(out, time, level, chain, target, message, fields, colour);
    return out;
}

// ---------------------------------------------------------------------------
// Set-up and records
// ---------------------------------------------------------------------------

void init_logging(const std::string* file) {
    try {
        const auto filter_env = env::get("NORVEX_LOG");
        const auto no_colour = env::get("NO_COLOR");
        std::shared_ptr<detail::Sink> sink;
        if (file) sink = detail::open_append_sink(*file);
        if (!sink) sink = detail::stdout_sink();
        auto settings = std::make_unique<const Settings>(Settings{
            Filter::from_env_value(filter_env ? std::optional<std::string_view>(*filter_env) : std::nullopt),
            !(no_colour && !no_colour->empty()),
        });
        auto logger =
            std::make_shared<const Logger>(Logger{settings.get(), std::make_shared<GroupSink>(std::move(sink))});
        Global& g = global();
        std::shared_ptr<const Logger> previous;
        {
            std::lock_guard lock(g.mutex);
            g.kept_settings.reserve(g.kept_settings.size() + 1);
            g.settings.store(settings.get(), std::memory_order_release);
            g.kept_settings.push_back(std::move(settings));
            previous = std::exchange(g.logger, std::move(logger));
        }
        // `previous` (and a file it wrote to) goes once the records still
        // using it are written.
    } catch (...) {
        // Out of memory while setting up: keep whatever logger there was.
    }
}

bool enabled(Level level, std::string_view target) {
    const Settings* settings = global().settings.load(std::memory_order_acquire);
    return settings && settings->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    static const Fields none;
    write(level, target, message, none);
}

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    try {
        const auto now = std::chrono::system_clock::now();
        const auto logger = current_logger();
        if (!logger || !logger->settings->filter.enabled(level, target)) return;
        std::vector<const SpanInfo*> chain;
        for (const detail::SpanNode* n = t_spans.get(); n; n = n->parent.get()) chain.push_back(&n->info);
        std::reverse(chain.begin(), chain.end());
        // Each thread formats its lines in one buffer that it keeps: a
        // record then costs no allocation for its line.
        thread_local std::string line;
        line.clear();
        format_into(line, now, level, chain, target, message, fields, logger->settings->colour);
        logger->sink->write_line(line);
        if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
    } catch (...) {
        // A record that cannot be built (out of memory) is dropped.
    }
}

// ---------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------

SpanContext current_spans() { return t_spans; }

SpanContext make_span(Level level, std::string_view target, std::string name, Fields fields) {
    if (!enabled(level, target)) return t_spans;
    return std::make_shared<const detail::SpanNode>(
        detail::SpanNode{SpanInfo{std::move(name), std::move(fields)}, t_spans});
}

SpanScope::SpanScope(SpanContext context) : saved_(std::exchange(t_spans, std::move(context))) {}

SpanScope::~SpanScope() { t_spans = std::move(saved_); }

Span::Span(Level level, std::string_view target, std::string name, Fields fields)
    : context_(make_span(level, target, std::move(name), std::move(fields))), scope_(context_) {}

}  // namespace norvex::log

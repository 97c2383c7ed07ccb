/*
 * Provides the message helpers that the router and connection code share: case-insensitive header
 * lookup, reason phrases, extraction of the path from a request target, and the two UTC time
 * formats. Both formatters work from UTC. `http_date` first splits the time into date, weekday and
 * time of day with `civil_utc`. `rfc3339_utc` reserves a string and leaves the writing to
 * `append_rfc3339_utc`, which adds the shortest exact fraction and the offset after the
 * whole-second text.
 */
#include "http/message.hpp"

#include "base/unicode_text.hpp"
#include "base/utc_time.hpp"

#include <fmt/format.h>
#include <fmt/compile.h>

namespace norvex::http {

namespace {

// A UTC time split into its calendar date and time of day.
struct CivilTime {
    std::chrono::year_month_day date;
    std::chrono::weekday weekday;
    std::chrono::hh_mm_ss<std::chrono::nanoseconds> time;
};

// The time is floored rather than truncated, first to nanoseconds and then to days, so that a time
// before the epoch still gets a time of day that is not negative; one second before the epoch
// gives 1969-12-31 at 23:59:59.
CivilTime civil_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ns = floor<nanoseconds>(time);
    const auto day = floor<days>(ns);
    return {year_month_day{day}, weekday{day}, hh_mm_ss<nanoseconds>{ns - day}};
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

// Scans the list in order and returns the first match, so a repeated header yields only its first
// value. The pointer aims into `headers` and holds only while that list is not changed.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (header_name_equals(n, name)) return &v;
    return nullptr;
}

// Only the codes listed below have a phrase: 201 or 302, for example, give an empty view, which
// callers test with `empty()`.
std::string_view reason_phrase(unsigned status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
    }
}

std::string target_path(std::string_view target) {
    auto cut = [](std::string_view t) { return std::string(t.substr(0, t.find('?'))); };
    if (target.empty()) return "/";
    if (target.front() == '/') return cut(target);
    if (target == "*") return "*";
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return {};  // authority form: no path
    auto rest = target.substr(scheme + 3);
    auto slash = rest.find_first_of("/?");
    // The authority ends the target, or a query follows it straight away, so the path is the root.
    if (slash == std::string_view::npos || rest[slash] == '?') return "/";
    return cut(rest.substr(slash));
}

std::string http_date(std::chrono::system_clock::time_point time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime t = civil_utc(time);
    // `c_encoding` numbers Sunday as 0, which matches the order of kDays. The month runs 1 to 12,
    // so one is taken off to index kMonths. `seconds()` gives whole seconds, so any fraction is
    // dropped.
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[t.weekday.c_encoding()],
                       static_cast<unsigned>(t.date.day()), kMonths[static_cast<unsigned>(t.date.month()) - 1],
                       static_cast<int>(t.date.year()), t.time.hours().count(), t.time.minutes().count(),
                       t.time.seconds().count());
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    std::string out;
    out.reserve(36);
    append_rfc3339_utc(out, time);
    return out;
}

void append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Flooring keeps `time - second` in the range [0, 1 s), which holds before the epoch too.
    const auto second = floor<seconds>(time);
    out += utc_date_time_text(second);
    const long long nanos = duration_cast<nanoseconds>(time - second).count();
    if (nanos != 0) {
        // Picks the shortest of 3, 6 or 9 digits that holds the fraction exactly: 250000000 ns
        // gives ".250", 1500000 ns gives ".001500" and 123 ns gives ".000000123". A fraction of
        // zero writes no dot at all.
        if (nanos % 1000000 == 0)
            fmt::format_to(std::back_inserter(out), FMT_COMPILE(".{:03}"), nanos / 1000000);
        else if (nanos % 1000 == 0)
            fmt::format_to(std::back_inserter(out), FMT_COMPILE(".{:06}"), nanos / 1000);
        else
            fmt::format_to(std::back_inserter(out), FMT_COMPILE(".{:09}"), nanos);
    }
    // The offset is always written as "+00:00", never as "Z".
    out += "+00:00";
}

}  // namespace norvex::http

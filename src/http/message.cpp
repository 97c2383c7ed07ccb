#include "http/message.hpp"

#include <fmt/format.h>
#include <fmt/compile.h>

namespace norvex::http {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CivilTime {
    int year;
    unsigned month, day;
    long long second_of_day;
    long long nanos;
    long long days;  // since 1970-01-01
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

CivilTime civil_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    long long ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    long long secs = ns / 1000000000;
    long long frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    CivilTime t{};
    civil_from_days(days, t.year, t.month, t.day);
    t.second_of_day = rem;
    t.nanos = frac;
    t.days = days;
    return t;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (header_name_equals(n, name)) return &v;
    return nullptr;
}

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
    if (slash == std::string_view::npos || rest[slash] == '?') return "/";
    return cut(rest.substr(slash));
}

std::string http_date(std::chrono::system_clock::time_point time) {
    static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 was a Thursday
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CivilTime t = civil_utc(time);
    long long weekday = ((t.days % 7) + 7) % 7;
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[weekday], t.day, kMonths[t.month - 1], t.year,
                       t.second_of_day / 3600, t.second_of_day / 60 % 60, t.second_of_day % 60);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
    CivilTime t = civil_utc(time);
    std::string out = fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}"), t.year, t.month, t.day,
                                  t.second_of_day / 3600, t.second_of_day / 60 % 60, t.second_of_day % 60);
    if (t.nanos != 0) {
        if (t.nanos % 1000000 == 0)
            out += fmt::format(FMT_COMPILE(".{:03}"), t.nanos / 1000000);
        else if (t.nanos % 1000 == 0)
            out += fmt::format(FMT_COMPILE(".{:06}"), t.nanos / 1000);
        else
            out += fmt::format(FMT_COMPILE(".{:09}"), t.nanos);
    }
    out += "+00:00";
    return out;
}

}  // namespace norvex::http

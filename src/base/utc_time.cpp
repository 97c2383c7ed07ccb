/*
 * Formats a UTC second as date and time text with a per-thread cache: only a call whose second
 * differs from that thread's last call rebuilds the string.
 */
#include "base/utc_time.hpp"

#include <iterator>
#include <string>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace norvex {

std::string_view utc_date_time_text(std::chrono::sys_seconds second) {
    using namespace std::chrono;
    // seconds::min() matches no real input second, so a thread's first call always formats.
    thread_local sys_seconds cached_second{seconds::min()};
    thread_local std::string cached_text;
    if (second != cached_second) {
        const auto day = floor<days>(second);
        const year_month_day ymd{day};
        const hh_mm_ss hms{second - day};
        cached_text.clear();
        fmt::format_to(std::back_inserter(cached_text), FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}"),
                       static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
        cached_second = second;
    }
    return cached_text;
}

}  // namespace norvex

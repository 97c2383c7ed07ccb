// UTC date and time of day as text, for the log lines and the API's times.
#pragma once

#include <chrono>
#include <string_view>

namespace norvex {

// "YYYY-MM-DDTHH:MM:SS" of a UTC second. Callers ask for it many times a
// second (every log line, every /health), so each thread keeps the last one
// it wrote; the view holds until the thread's next call.
std::string_view utc_date_time_text(std::chrono::sys_seconds second);

}  // namespace norvex

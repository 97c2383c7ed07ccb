/*
 * Holds the single process-wide device mutex, built on its first use, and writes the log line that
 * marks a simulated MCF call.
 */
#include "mcf/device_runner.hpp"

#include "log/logger.hpp"

namespace norvex {

namespace {
constexpr std::string_view kSerialTarget = "norvex_driver::driver::serial";
}  // namespace

std::mutex& device_lock() {
    static std::mutex lock;
    return lock;
}

void detail::log_simulated_call() { log::info(kSerialTarget, "[mock] Appel MCF simulé (MCF_MOCK=true)"); }

}  // namespace norvex

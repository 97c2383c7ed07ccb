#include "mcf/device_runner.hpp"

#include "mcf/device_status.hpp"
#include "log/logger.hpp"

namespace norvex {

namespace {
constexpr std::string_view kSerialTarget = "norvex_driver::driver::serial";
}  // namespace

std::mutex& device_lock() {
    static std::mutex lock;
    return lock;
}

Result<void> check_device(McfTransport& transport) {
    auto status = read_device_status(transport);
    if (!status.ok()) return std::move(status).error();
    return {};
}

void detail::log_simulated_call() { log::info(kSerialTarget, "[mock] Appel MCF simulé (MCF_MOCK=true)"); }

}  // namespace norvex

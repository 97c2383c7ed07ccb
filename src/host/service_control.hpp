// What the service control handler does with each control code: the state
// that owns the stop channel's sending end.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/stop_channel.hpp"

namespace norvex {

// Control codes and answers of the Windows service API.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kControlAnswerNoError = 0;
inline constexpr std::uint32_t kControlAnswerNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

class ServiceControl {
public:
    ServiceControl() = default;
    explicit ServiceControl(StopSender sender) : sender_(std::move(sender)) {}
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // Takes the sending end of a new channel (a new service start).
    void reset(StopSender sender);

    // The answer to one control code. STOP and SHUTDOWN send one stop message
    // and release the sending end, which closes the channel; once released,
    // they send nothing. INTERROGATE changes nothing. Every other code is not
    // implemented. Never blocks on the run; safe from any thread.
    std::uint32_t handle(std::uint32_t control);

    // Releases the sending end without a message (closes the channel).
    void release();

private:
    std::mutex mutex_;
    StopSender sender_;
};

}  // namespace norvex

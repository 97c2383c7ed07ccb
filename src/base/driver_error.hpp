// The one error type of device operations and request handling.
#pragma once

#include <string>
#include <string_view>

namespace norvex {

class DriverError {
public:
    // In this order; the code text of each kind is its name.
    enum class Kind {
        DEVICE_NOT_CONNECTED,
        SERIAL_ERROR,
        MCF_NAK,
        MCF_TIMEOUT,
        MCF_APP_ERROR,
        VALIDATION_ERROR,
        INTERNAL_ERROR,
    };

    static DriverError device_not_connected(std::string message) { return {Kind::DEVICE_NOT_CONNECTED, std::move(message)}; }
    static DriverError serial_error(std::string message) { return {Kind::SERIAL_ERROR, std::move(message)}; }
    static DriverError mcf_nak() { return {Kind::MCF_NAK, {}}; }
    static DriverError mcf_timeout() { return {Kind::MCF_TIMEOUT, {}}; }
    static DriverError mcf_app_error(std::string message) { return {Kind::MCF_APP_ERROR, std::move(message)}; }
    static DriverError validation_error(std::string message) { return {Kind::VALIDATION_ERROR, std::move(message)}; }
    static DriverError internal_error(std::string message) { return {Kind::INTERNAL_ERROR, std::move(message)}; }

    Kind kind() const { return kind_; }
    // Empty for MCF_NAK and MCF_TIMEOUT, which hold none.
    const std::string& message() const { return message_; }
    // "DEVICE_NOT_CONNECTED", "SERIAL_ERROR", ...
    std::string_view code() const;

    bool operator==(const DriverError&) const = default;

private:
    DriverError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// The French display text: the kind's template with the message inserted unchanged.
std::string driver_error_message(const DriverError& error);

}  // namespace norvex

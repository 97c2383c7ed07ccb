// One incoming message carried out on the device and answered.
#include "base/driver_error.hpp"
#include "log/logger.hpp"
#include "cloud/dispatch.hpp"
#include "cloud/log_target.hpp"
#include "cloud/message.hpp"
#include "cloud/reply.hpp"
#include "mcf/device_reports.hpp"
#include "mcf/device_status.hpp"

namespace norvex::cloud {

std::string_view cut_logged_payload(std::string_view text, std::size_t limit) {
    std::size_t n = std::min(text.size(), limit);
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

namespace {

struct Dispatch {
    const DriverConfig& config;
    const DeviceAccess& device;

    Task<std::optional<std::string>> operator()(Certify message) {
        log::info(kTarget, "[wss] BILL re\u00e7u \u2014 invoiceId: {}", message.invoice_id);
        InvoiceRequest request = build_invoice_request(std::move(message.payload));
        Result<BillResult> outcome = co_await device.certify(std::move(request));
        if (!outcome.ok()) {
            std::string text = driver_error_message(outcome.error());
            log::error(kTarget, "[wss] Erreur certification {} : {}", message.invoice_id, text);
            co_return bill_error_reply(std::move(message.invoice_id), std::move(text));
        }
        log::info(kTarget, "[wss] CERTIFIED {} \u2014 DGI# {}", message.invoice_id, outcome.value().invoice_number);
        co_return bill_success_reply(message.invoice_id, outcome.value());
    }

    Task<std::optional<std::string>> operator()(Check) {
        log::info(kTarget, "[wss] CHECK re\u00e7u");
        Result<void> outcome = co_await device.check();
        JsonValue::Object status;
        status.emplace("status", JsonValue(outcome.ok() ? "Ready" : "DeviceNotConnected"));
        co_return CloudReply::success("CHECK_RESULT", JsonValue(std::move(status))).to_text();
    }

    Task<std::optional<std::string>> operator()(Info) {
        log::info(kTarget, "[wss] INFO re\u00e7u");
        Result<DeviceInfo> outcome = co_await device.info();
        if (!outcome.ok()) co_return CloudReply::failure("INFO_RESULT", driver_error_message(outcome.error())).to_text();
        co_return CloudReply::success("INFO_RESULT", serialize_device_info(std::move(outcome).value())).to_text();
    }

    Task<std::optional<std::string>> operator()(Ports) {
        log::info(kTarget, "[wss] PORTS re\u00e7u");
        auto listed = co_await device.list_ports();
        if (!listed.ok()) co_return CloudReply::failure("PORTS_RESULT", driver_error_message(listed.error())).to_text();
        std::optional<std::string> detected = co_await device.detect_port();
        co_return CloudReply::success("PORTS_RESULT", port_report(config, detected, listed.value())).to_text();
    }

    Task<std::optional<std::string>> operator()(Pong) { co_return std::nullopt; }
};

}  // namespace

boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text,
                                                                        const DriverConfig& config,
                                                                        const DeviceAccess& device) {
    auto read = read_incoming_msg(text);
    if (!read.ok()) {
        log::warn(kTarget, "[wss] Message non reconnu : {} \u2014 payload: {}", read.error(),
                  cut_logged_payload(text, 200));
        co_return std::nullopt;
    }
    Dispatch dispatch{config, device};
    IncomingMsg message = std::move(read).value();
    switch (message.index()) {
    case 0: {
        // Named first: see spawn_blocking.
        Certify certify = std::get<Certify>(std::move(message));
        co_return co_await dispatch(std::move(certify));
    }
    case 1: co_return co_await dispatch(Check{});
    case 2: co_return co_await dispatch(Info{});
    case 3: co_return co_await dispatch(Ports{});
    default: co_return co_await dispatch(Pong{});
    }
}

boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text) {
    static const DeviceAccess device = real_device_access();
    co_return co_await handle_cloud_message(text, driver_config(), device);
}

}  // namespace norvex::cloud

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
    // Starts at the cut, or at the text's end when it is shorter, and steps back over UTF-8
    // continuation bytes (10xxxxxx) so the cut lands before a lead byte. For "aé" (61 C3 A9) with
    // limit 2, n is 2 and finds A9, so it steps back to 1 and gives "a".
    std::size_t n = std::min(text.size(), limit);
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

namespace {

using Reply = std::optional<std::string>;

// Each handler owns what it uses: the caller moves its context in.

Task<Reply> on_certify(Certify message, DeviceAccess device) {
    log::info(kTarget, "[wss] BILL reçu — invoiceId: {}", message.invoice_id);
    InvoiceRequest request = build_invoice_request(std::move(message.payload));
    // The request was built from the moved payload; the outcome's error is turned into text only
    // on failure.
    Result<BillResult> outcome = co_await device.certify(std::move(request));
    if (!outcome.ok()) {
        std::string text = driver_error_message(outcome.error());
        log::error(kTarget, "[wss] Erreur certification {} : {}", message.invoice_id, text);
        // The failure reply still carries the invoice id, so the platform can match it to its
        // BILL.
        co_return bill_error_reply(std::move(message.invoice_id), std::move(text));
    }
    log::info(kTarget, "[wss] CERTIFIED {} — DGI# {}", message.invoice_id, outcome.value().invoice_number);
    co_return bill_success_reply(message.invoice_id, outcome.value());
}

Task<Reply> on_check(DeviceAccess device) {
    log::info(kTarget, "[wss] CHECK reçu");
    Result<void> outcome = co_await device.check();
    JsonValue::Object status;
    // The check's own error is dropped: the reply is always a success and only the status word
    // tells a missing device apart.
    status.emplace("status", JsonValue(outcome.ok() ? "Ready" : "DeviceNotConnected"));
    co_return CloudReply::success("CHECK_RESULT", JsonValue(std::move(status))).to_text();
}

Task<Reply> on_info(DeviceAccess device) {
    log::info(kTarget, "[wss] INFO reçu");
    Result<DeviceInfo> outcome = co_await device.info();
    if (!outcome.ok()) co_return CloudReply::failure("INFO_RESULT", driver_error_message(outcome.error())).to_text();
    co_return CloudReply::success("INFO_RESULT", serialize_device_info(std::move(outcome).value())).to_text();
}

Task<Reply> on_ports(MessageContext context) {
    log::info(kTarget, "[wss] PORTS reçu");
    // Ports are listed before detection, and a failed listing ends the handler before any
    // detection is tried.
    auto listed = co_await context.device.list_ports();
    if (!listed.ok()) co_return CloudReply::failure("PORTS_RESULT", driver_error_message(listed.error())).to_text();
    std::optional<std::string> detected = co_await context.device.detect_port();
    // The detected port may be empty; the report gets it as it is, with the settings and the
    // listing.
    co_return CloudReply::success("PORTS_RESULT", port_report(context.config, detected, listed.value())).to_text();
}

}  // namespace

// A text that cannot be read is logged with at most its first 200 bytes, cut on a character
// boundary, and gets no reply. The connection loop sends a frame only when a reply text comes
// back.
Task<Reply> handle_cloud_message(std::string text, MessageContext context) {
    auto read = read_incoming_msg(text);
    if (!read.ok()) {
        log::warn(kTarget, "[wss] Message non reconnu : {} — payload: {}", read.error(),
                  cut_logged_payload(text, 200));
        co_return std::nullopt;
    }
    IncomingMsg message = std::move(read).value();
    // The cases follow the alternatives' positions in IncomingMsg. Any position past 3 falls to
    // the default, which answers nothing, as for PONG.
    switch (message.index()) {
    case 0: {
        // Named first: see spawn_blocking.
        Certify certify = std::get<Certify>(std::move(message));
        co_return co_await on_certify(std::move(certify), std::move(context.device));
    }
    case 1: co_return co_await on_check(std::move(context.device));
    case 2: co_return co_await on_info(std::move(context.device));
    // Only this handler takes the whole context, because the port report needs the settings as
    // well as the device.
    case 3: co_return co_await on_ports(std::move(context));
    default: co_return std::nullopt;  // PONG
    }
}

Task<Reply> handle_cloud_message(std::string text) {
    // Built once, on the first call, and shared by every later call; the configuration, by
    // contrast, is read again for each message.
    static const DeviceAccess device = real_device_access();
    // Named first: see spawn_blocking.
    MessageContext context{driver_config(), device};
    co_return co_await handle_cloud_message(std::move(text), std::move(context));
}

}  // namespace norvex::cloud

#include "mcf/simulated_mcf.hpp"

#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "base/number_text.hpp"
#include "mcf/mcf_text.hpp"
#include "log/logger.hpp"

namespace norvex {

std::atomic<std::uint32_t> MOCK_BILL_COUNTER{0};
std::atomic<std::uint32_t> MOCK_TOTAL_COUNTER{0};

namespace {

constexpr std::string_view kMockTarget = "norvex_driver::driver::mock";
constexpr std::string_view MOCK_NIM = "XX01000001-1";
constexpr std::string_view MOCK_IFU = "0000000000001";

// The amount of a line: the number between the first '%' and the next '%' or
// TAB; 0 when there is none or it does not read.
double line_amount(std::string_view data) {
    std::size_t percent = data.find('%');
    if (percent == std::string_view::npos) return 0;
    std::string_view piece = data.substr(percent + 1);
    piece = piece.substr(0, piece.find('%'));
    piece = piece.substr(0, piece.find('\t'));
    return parse_number_text(piece).value_or(0);
}

std::string header_line(std::string_view data) {
    std::string_view selector = text::trim(data);
    if (selector == "I0") return "SOCIÉTÉ DE TEST SARL";
    if (selector == "I1") return "1 RUE DU DÉVELOPPEUR";
    if (selector == "I2") return "QUARTIER DIGITAL";
    if (selector == "I3") return "+000 00 00 00 00";
    if (selector == "I4") return "contact@example.com";
    return {};
}

std::string status_reply() {
    // Counters and clock are read one at a time, in the order of their fields
    // (named first: the order in which function arguments are evaluated is
    // unspecified, and GCC takes them last to first).
    const std::string clock = mock_timestamp();
    const std::uint32_t total = MOCK_TOTAL_COUNTER.load();
    const std::uint32_t bill = MOCK_BILL_COUNTER.load();
    const std::string clock_again = mock_timestamp();
    std::string text = fmt::format("{},{},{},{},{},0,{},FV,MOCKSIG000000,MOCK/0000,0.00", MOCK_NIM, MOCK_IFU, clock,
                                   total, bill, clock_again);
    // Tax groups A..P: B 18 %, C 10 %, all others 0 %.
    text += ",0.00,18.00,10.00";
    for (int group = 3; group < 16; ++group) text += ",0.00";
    text += ",0,0,0,0";
    return text;
}

std::string reply_text(std::uint8_t cmd, std::string_view data) {
    switch (cmd) {
    case CMD_READ_HEADER: return header_line(data);
    case CMD_ADD_ITEM: {
        double v = line_amount(data);
        return fmt::format("{},{},0,0", format_two_decimals(v), format_two_decimals(v));
    }
    case CMD_SUBTOTAL: {
        std::string text = format_two_decimals(4072.0);
        for (int i = 0; i < 34; ++i) text += ",0";
        return text;
    }
    case CMD_PAYMENT: return "R0";
    case CMD_INFO_LINE: return "R";
    case CMD_CLOSE_INVOICE: {
        std::uint32_t bill = MOCK_BILL_COUNTER.load();
        std::uint32_t total = MOCK_TOTAL_COUNTER.load();
        return fmt::format("{},{},FV,{},{},{},MOCKSIG{:06},QVBMOCK001/{}", bill, total, mock_timestamp(), MOCK_NIM,
                           MOCK_IFU, bill, bill);
    }
    case CMD_OPEN_INVOICE: {
        // Bill counter first; unsigned arithmetic wraps 4294967295 to 0.
        std::uint32_t bill = MOCK_BILL_COUNTER.fetch_add(1) + 1;
        std::uint32_t total = MOCK_TOTAL_COUNTER.fetch_add(1) + 1;
        return fmt::format("{},{},,,,,, ", bill, total);
    }
    case CMD_STATUS: return status_reply();
    case CMD_SYNC_STATUS: return fmt::format("{},0,{}", MOCK_TOTAL_COUNTER.load(), mock_timestamp());
    case CMD_CLIENT_INFO: return "R";
    default:
        log::warn(kMockTarget, "[mock] Commande inconnue : 0x{:02X}", cmd);
        return {};
    }
}

}  // namespace

std::string mock_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm when{};
    try {
        when = fmt::localtime(now);
    } catch (const fmt::format_error&) {
        // No time-zone information from the system: the UTC time is the best left.
        when = fmt::gmtime(now);
    }
    return fmt::format("{:%Y%m%d%H%M%S}", when);
}

McfReply mock_mcf_reply(std::uint8_t cmd, std::string_view data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    McfReply reply;
    reply.data = reply_text(cmd, data);
    reply.status = {};
    reply.seq = 0x20;
    reply.cmd = cmd;
    return reply;
}

}  // namespace norvex

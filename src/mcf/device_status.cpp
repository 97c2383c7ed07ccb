/*
 * Reads the device through an McfTransport. The status reply is split at commas and assigned by
 * position. The fuller information adds the transmission state and five header lines, each read by
 * its own command. check_device reduces the status read to success or failure, and
 * serialize_device_info moves every string into one flat JSON object. Any transport failure ends
 * the sequence with that error.
 */
#include "mcf/device_status.hpp"

#include <array>
#include <utility>

#include "base/unicode_text.hpp"
#include "mcf/mcf_text.hpp"

namespace norvex {

namespace {

// The tax-group rates A..P lie in pieces 11..26 of the status reply.
constexpr std::size_t kFirstTaxPiece = 11;
// Pieces 27..30 hold the four psvb values, right after the sixteen rates (11 + 16 = 27).
constexpr std::size_t kFirstPsvbPiece = 27;

}  // namespace

Result<DeviceStatus> read_device_status(McfTransport& transport) {
    auto reply = transport.transact(CMD_STATUS, {});
    if (!reply.ok()) return std::move(reply).error();
    // A reply beginning with "E:" is split like any other: the status read
    // keeps whatever the device said.
    const std::string& text = reply->data;
    auto pieces = reply_pieces(text);
    auto piece = [&](std::size_t i) { return piece_text(pieces, i); };

    DeviceStatus status;
    status.mid = piece(0);
    status.ifu = piece(1);
    status.datetime = piece(2);
    status.counter = piece(3);
    status.sell_bill_counter = piece(4);
    status.settlement_bill_counter = piece(5);
    // Group A lands in piece 11 and group P in piece 26.
    for (std::size_t g = 0; g < kTaxGroupRates.size(); ++g) status.*kTaxGroupRates[g] = piece(kFirstTaxPiece + g);
    status.psvb_a = piece(kFirstPsvbPiece);
    status.psvb_b = piece(kFirstPsvbPiece + 1);
    status.psvb_c = piece(kFirstPsvbPiece + 2);
    status.psvb_d = piece(kFirstPsvbPiece + 3);
    return status;
}

Result<DeviceInfo> read_device_info(McfTransport& transport) {
    auto status = read_device_status(transport);
    if (!status.ok()) return std::move(status).error();

    DeviceInfo info;
    info.status = std::move(status).value();

    auto sync = transport.transact(CMD_SYNC_STATUS, {});
    if (!sync.ok()) return std::move(sync).error();
    // The transmission state reply is taken as sent count, pending count, last sync date and last
    // error, in piece order.
    info.sent_count = std::string(reply_piece(sync->data, 0));
    info.pending_count = std::string(reply_piece(sync->data, 1));
    info.last_sync_date = std::string(reply_piece(sync->data, 2));
    info.last_error = std::string(reply_piece(sync->data, 3));

    // Header lines are whole texts: not split at ','.
    const std::array<std::string DeviceInfo::*, 5> header_fields = {
        &DeviceInfo::company_name, &DeviceInfo::address_line1, &DeviceInfo::address_line2,
        &DeviceInfo::phone,        &DeviceInfo::email,
    };
    for (std::size_t k = 0; k < header_fields.size(); ++k) {
        // The selector is 'I' followed by the digit k. For example, k = 2 gives "I2", which fills
        // address_line2.
        const char selector[2] = {'I', static_cast<char>('0' + k)};
        auto line = transport.transact(CMD_READ_HEADER, std::string_view(selector, 2));
        if (!line.ok()) return std::move(line).error();
        // Surrounding spaces in each header line are trimmed.
        info.*header_fields[k] = std::string(text::trim(line->data));
    }
    return info;
}

// The full status is read and then dropped; only a transport failure makes this fail.
Result<void> check_device(McfTransport& transport) {
    auto status = read_device_status(transport);
    if (!status.ok()) return std::move(status).error();
    return {};
}

// The info is taken by value so that each string can be moved into the object. There are 26 status
// members, 4 sync members and 5 header members.
JsonValue serialize_device_info(DeviceInfo info) {
    JsonValue::Object object;
    auto put = [&](const char* key, std::string& value) { object.emplace(key, JsonValue(std::move(value))); };
    DeviceStatus& s = info.status;
    put("mid", s.mid);
    put("ifu", s.ifu);
    put("datetime", s.datetime);
    put("counter", s.counter);
    put("sell_bill_counter", s.sell_bill_counter);
    put("settlement_bill_counter", s.settlement_bill_counter);
    put("tax_a", s.tax_a);
    put("tax_b", s.tax_b);
    put("tax_c", s.tax_c);
    put("tax_d", s.tax_d);
    put("tax_e", s.tax_e);
    put("tax_f", s.tax_f);
    put("tax_g", s.tax_g);
    put("tax_h", s.tax_h);
    put("tax_i", s.tax_i);
    put("tax_j", s.tax_j);
    put("tax_k", s.tax_k);
    put("tax_l", s.tax_l);
    put("tax_m", s.tax_m);
    put("tax_n", s.tax_n);
    put("tax_o", s.tax_o);
    put("tax_p", s.tax_p);
    put("psvb_a", s.psvb_a);
    put("psvb_b", s.psvb_b);
    put("psvb_c", s.psvb_c);
    put("psvb_d", s.psvb_d);
    put("sent_count", info.sent_count);
    put("pending_count", info.pending_count);
    put("last_sync_date", info.last_sync_date);
    put("last_error", info.last_error);
    put("company_name", info.company_name);
    put("address_line1", info.address_line1);
    put("address_line2", info.address_line2);
    put("phone", info.phone);
    put("email", info.email);
    return JsonValue(std::move(object));
}

}  // namespace norvex

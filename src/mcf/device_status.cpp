#include "mcf/device_status.hpp"

#include <array>
#include <utility>

#include "base/unicode_text.hpp"
#include "mcf/mcf_text.hpp"

namespace norvex {

namespace {

// The tax-group rates A..P lie in pieces 11..26 of the status reply.
constexpr std::array<std::string DeviceStatus::*, 16> kStatusTaxFields = {
    &DeviceStatus::tax_a, &DeviceStatus::tax_b, &DeviceStatus::tax_c, &DeviceStatus::tax_d,
    &DeviceStatus::tax_e, &DeviceStatus::tax_f, &DeviceStatus::tax_g, &DeviceStatus::tax_h,
    &DeviceStatus::tax_i, &DeviceStatus::tax_j, &DeviceStatus::tax_k, &DeviceStatus::tax_l,
    &DeviceStatus::tax_m, &DeviceStatus::tax_n, &DeviceStatus::tax_o, &DeviceStatus::tax_p,
};
constexpr std::size_t kFirstTaxPiece = 11;
constexpr std::size_t kFirstPsvbPiece = 27;

}  // namespace

Result<DeviceStatus> read_device_status(McfTransportContext context, McfTransport transport) {
    auto reply = transport(context, CMD_STATUS, {});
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
    for (std::size_t g = 0; g < kStatusTaxFields.size(); ++g) status.*kStatusTaxFields[g] = piece(kFirstTaxPiece + g);
    status.psvb_a = piece(kFirstPsvbPiece);
    status.psvb_b = piece(kFirstPsvbPiece + 1);
    status.psvb_c = piece(kFirstPsvbPiece + 2);
    status.psvb_d = piece(kFirstPsvbPiece + 3);
    return status;
}

Result<DeviceInfo> read_device_info(McfTransportContext context, McfTransport transport) {
    auto status = read_device_status(context, transport);
    if (!status.ok()) return std::move(status).error();

    DeviceInfo info;
    DeviceStatus& s = status.value();
    info.mid = std::move(s.mid);
    info.ifu = std::move(s.ifu);
    info.datetime = std::move(s.datetime);
    info.counter = std::move(s.counter);
    info.sell_bill_counter = std::move(s.sell_bill_counter);
    info.settlement_bill_counter = std::move(s.settlement_bill_counter);
    info.tax_a = std::move(s.tax_a);
    info.tax_b = std::move(s.tax_b);
    info.tax_c = std::move(s.tax_c);
    info.tax_d = std::move(s.tax_d);
    info.tax_e = std::move(s.tax_e);
    info.tax_f = std::move(s.tax_f);
    info.tax_g = std::move(s.tax_g);
    info.tax_h = std::move(s.tax_h);
    info.tax_i = std::move(s.tax_i);
    info.tax_j = std::move(s.tax_j);
    info.tax_k = std::move(s.tax_k);
    info.tax_l = std::move(s.tax_l);
    info.tax_m = std::move(s.tax_m);
    info.tax_n = std::move(s.tax_n);
    info.tax_o = std::move(s.tax_o);
    info.tax_p = std::move(s.tax_p);
    info.psvb_a = std::move(s.psvb_a);
    info.psvb_b = std::move(s.psvb_b);
    info.psvb_c = std::move(s.psvb_c);
    info.psvb_d = std::move(s.psvb_d);

    auto sync = transport(context, CMD_SYNC_STATUS, {});
    if (!sync.ok()) return std::move(sync).error();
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
        const char selector[2] = {'I', static_cast<char>('0' + k)};
        auto line = transport(context, CMD_READ_HEADER, std::string_view(selector, 2));
        if (!line.ok()) return std::move(line).error();
        info.*header_fields[k] = std::string(text::trim(line->data));
    }
    return info;
}

JsonValue serialize_device_info(DeviceInfo info) {
    JsonValue::Object object;
    auto put = [&](const char* key, std::string& value) { object.emplace(key, JsonValue(std::move(value))); };
    put("mid", info.mid);
    put("ifu", info.ifu);
    put("datetime", info.datetime);
    put("counter", info.counter);
    put("sell_bill_counter", info.sell_bill_counter);
    put("settlement_bill_counter", info.settlement_bill_counter);
    put("tax_a", info.tax_a);
    put("tax_b", info.tax_b);
    put("tax_c", info.tax_c);
    put("tax_d", info.tax_d);
    put("tax_e", info.tax_e);
    put("tax_f", info.tax_f);
    put("tax_g", info.tax_g);
    put("tax_h", info.tax_h);
    put("tax_i", info.tax_i);
    put("tax_j", info.tax_j);
    put("tax_k", info.tax_k);
    put("tax_l", info.tax_l);
    put("tax_m", info.tax_m);
    put("tax_n", info.tax_n);
    put("tax_o", info.tax_o);
    put("tax_p", info.tax_p);
    put("psvb_a", info.psvb_a);
    put("psvb_b", info.psvb_b);
    put("psvb_c", info.psvb_c);
    put("psvb_d", info.psvb_d);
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

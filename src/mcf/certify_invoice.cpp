/*
 * Certifies one invoice on the MCF by sending, in order, the status read, the client data, the
 * invoice opening, one line per product, the supplementary lines, the subtotal, each payment, and
 * the close. Each command's text is built from the request and, where needed, the status, with
 * free text folded to ASCII and escaped. A transport failure or a reply beginning "E:" ends the
 * sequence at once; commands already sent are not undone. The close reply is split into the
 * BillResult, whose QR text and reference are derived from its pieces.
 */
#include "mcf/certify_invoice.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>

#include "base/unicode_text.hpp"
#include "base/number_text.hpp"
#include "mcf/device_status.hpp"
#include "mcf/mcf_text.hpp"

namespace norvex {

namespace {

// Ligatures and accented letters the device cannot print, as their two-byte
// UTF-8 forms (second byte after 0xC3, or 0xC5 for the two oe ligatures).
std::string_view fold_c3(std::uint8_t second) {
    // An unmapped second byte gives an empty view, and escape_mcf_text then copies the original
    // bytes unchanged.
    switch (second) {
    case 0x80: case 0x82: case 0x84: return "A";  // À Â Ä
    case 0x86: return "AE";                        // Æ
    case 0x87: return "C";                         // Ç
    case 0x88: case 0x89: case 0x8A: case 0x8B: return "E";  // È É Ê Ë
    case 0x8E: case 0x8F: return "I";              // Î Ï
    case 0x91: return "N";                         // Ñ
    case 0x94: case 0x96: return "O";              // Ô Ö
    case 0x99: case 0x9B: case 0x9C: return "U";   // Ù Û Ü
    case 0xA0: case 0xA2: case 0xA4: return "a";   // à â ä
    case 0xA6: return "ae";                        // æ
    case 0xA7: return "c";                         // ç
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: return "e";  // è é ê ë
    case 0xAE: case 0xAF: return "i";              // î ï
    case 0xB1: return "n";                         // ñ
    case 0xB4: case 0xB6: return "o";              // ô ö
    case 0xB9: case 0xBB: case 0xBC: return "u";   // ù û ü
    default: return {};
    }
}

// A device reply beginning "E:" is a refusal; anything shorter than two bytes is not.
bool is_refusal(std::string_view text) { return text.size() >= 2 && text.substr(0, 2) == "E:"; }

// The message is the prefix followed by the reply without its "E:". For example, reply "E:12" with
// prefix "Ajout article refusé : " gives "Ajout article refusé : 12".
DriverError refusal(std::string_view prefix, std::string_view reply) {
    std::string message(prefix);
    message += reply.substr(2);
    return DriverError::mcf_app_error(std::move(message));
}

// Only a present value is escaped; the fallback is inserted as it stands.
std::string escaped_or(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? escape_mcf_text(*value) : std::string(fallback);
}

double group_rate(const DeviceStatus& status, std::string_view tax) {
    // Only a single letter A..P selects a group, for example 'C' gives index 2, which is tax_c.
    // Any other tax code, or a rate that does not parse, counts as 0 %.
    if (tax.size() != 1 || tax[0] < 'A' || tax[0] > 'P') return 0;
    return parse_number_text(status.*kTaxGroupRates[static_cast<std::size_t>(tax[0] - 'A')]).value_or(0);
}

// An absent client type sends empty data. Otherwise all seven fields are joined by commas, and
// absent ones stay empty between them. For example, a type and a name alone give "type,,name,,,,".
std::string client_data(const InvoiceRequest& r) {
    if (!r.client_type) return {};
    const std::optional<std::string>* fields[] = {&r.client_type,    &r.client_ifu,   &r.client_name, &r.client_address,
                                                   &r.client_phone,   &r.client_email, &r.client_rccm};
    std::string data;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i) data += ',';
        if (*fields[i]) data += escape_mcf_text(**fields[i]);
    }
    return data;
}

// The field order is: operator id (default "1"), operator name (default "Caisse"), the device's
// IFU, the credit-note triple or the invoice type (default "FV"), price mode (default "TTC"), ISF,
// and invoice number. The last two are the only request fields escaped after the operator fields;
// rt, receipt nature, vt, price mode and psvb go as they are.
std::string open_data(const InvoiceRequest& r, const DeviceStatus& status) {
    std::string data = escaped_or(r.operator_id, "1");
    auto field = [&](std::string_view text) {
        data += ',';
        data += text;
    };
    field(escaped_or(r.operator_name, "Caisse"));
    field(status.ifu);
    bool credit_note = r.is_credit_note();
    if (credit_note) {
        field(*r.rt);
        field(*r.receipt_nature);
        // For receipt nature "RRR" the literal "RRR" stands in the third place, and rn is not
        // read.
        field(*r.receipt_nature == "RRR" ? std::string("RRR") : escape_mcf_text(*r.rn));
    } else {
        field(r.vt ? std::string_view(*r.vt) : std::string_view("FV"));
    }
    field(r.price_mode ? std::string_view(*r.price_mode) : std::string_view("TTC"));
    field(escape_mcf_text(r.isf));
    field(escape_mcf_text(r.invoice_number));
    // psvb is appended only for a non-credit-note invoice, and only when it is non-empty.
    if (!credit_note && r.psvb && !r.psvb->empty()) field(*r.psvb);
    return data;
}

std::string line_data(const ProductInput& p, const DeviceStatus& status) {
    const double q = p.quantity.value_or(1);
    const double t = p.specific_tax_total.value_or(0);
    const double g = group_rate(status, p.tax);
    // The line amount is the specific tax raised by the group rate, plus price times quantity. For
    // example, rate 18, specific tax 100, price 50 and quantity 2 give 1.18*100 + 100 = 218.
    const double amount = ((g / 100) + 1) * t + (p.price * q);

    // The layout is label[\ncode] TAB itype,TAX rate% amount TAB
    // price[*qty][;Trate,tax[,desc]][TAB original,explanation]. The itype defaults to "LOCBIE".
    std::string data = escape_mcf_text(p.label);
    if (p.internal_code) {
        data += '\n';
        data += escape_mcf_text(*p.internal_code);
    }
    data += '\t';
    data += p.itype ? std::string_view(*p.itype) : std::string_view("LOCBIE");
    data += ',';
    data += p.tax;
    data += format_two_decimals(g);
    data += '%';
    data += format_two_decimals(amount);
    data += '\t';
    data += format_two_decimals(p.price);
    // A quantity of one (to the last bit) is left implicit.
    if (std::fabs(q - 1) > 2.220446049250313e-16) {
        data += '*';
        data += format_shortest(q);
    }
    if (p.specific_tax_rate) {
        data += ";T";
        data += *p.specific_tax_rate;
        data += ',';
        data += format_shortest(t);
        if (p.specific_tax_desc && !p.specific_tax_desc->empty()) {
            data += ',';
            data += escape_mcf_text(*p.specific_tax_desc);
        }
    }
    // The comma after the original price is written even when no explanation follows.
    if (p.original_price) {
        data += '\t';
        data += format_two_decimals(*p.original_price);
        data += ',';
        if (p.price_change_explanation) data += escape_mcf_text(*p.price_change_explanation);
    }
    return data;
}

void default_sleep(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

}  // namespace

// Folds œ/Œ and the two-byte accented letters listed above to ASCII, then replaces &, <, >, CR, LF
// and comma with ^…; codes. This keeps free text from splitting the device's comma- and
// line-separated fields.
std::string escape_mcf_text(std::string_view text) {
    std::string out;
    // One eighth of extra room is reserved for escape sequences, which make the output longer than
    // the input.
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // A byte pair is examined only when a following byte exists; a lead byte at the very end
        // is copied as it is.
        if (i + 1 < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[i + 1]);
            if (byte == 0xC5 && (next == 0x93 || next == 0x92)) {  // œ Œ
                out += next == 0x93 ? "oe" : "OE";
                ++i;
                continue;
            }
            if (byte == 0xC3) {
                std::string_view plain = fold_c3(next);
                if (!plain.empty()) {
                    out += plain;
                    ++i;
                    continue;
                }
            }
        }
        switch (byte) {
        case '&': out += "^amp;"; break;
        case '<': out += "^lt;"; break;
        case '>': out += "^gt;"; break;
        case '\r': out += "^xa;"; break;
        case '\n': out += "^xd;"; break;
        case ',': out += "^x2c;"; break;
        default: out += static_cast<char>(byte); break;
        }
    }
    return out;
}

// Sends the total with two decimals. The reply's pieces 0..7 fill the counters, type, date, NIM,
// IFU, security code and invoice number.
Result<BillResult> close_invoice(McfTransport& transport, double total) {
    auto reply = transport.transact(CMD_CLOSE_INVOICE, format_two_decimals(total));
    if (!reply.ok()) return std::move(reply).error();
    const std::string& text = reply->data;
    if (is_refusal(text)) return refusal("Clôture facture refusée : ", text);

    auto pieces = reply_pieces(text);
    auto piece = [&](std::size_t i) { return piece_text(pieces, i); };
    BillResult result;
    result.bill_counter = piece(0);
    result.total_counter = piece(1);
    result.bill_type = piece(2);
    result.datetime = piece(3);
    result.nim = piece(4);
    result.ifu = piece(5);
    result.security_code = piece(6);
    result.invoice_number = piece(7);
    // The QR text is "BFSECEF01;" followed by NIM, security code, IFU and date-time, in that
    // order, separated by ';'.
    result.qr_code = "BFSECEF01;" + result.nim + ";" + result.security_code + ";" + result.ifu + ";" + result.datetime;
    // For example, NIM "N1" and total counter "42" give the reference "N1-42".
    result.mcf_reference = result.nim + "-" + result.total_counter;
    return result;
}

Result<BillResult> certify_invoice(McfTransport& transport, InvoiceRequest request) {
    return certify_invoice(transport, std::move(request), PaymentRetry{});
}

// The status is read first because the opening needs its IFU and every product line needs its
// group rates.
Result<BillResult> certify_invoice(McfTransport& transport, InvoiceRequest request, const PaymentRetry& retry) {
    auto status = read_device_status(transport);
    if (!status.ok()) return std::move(status).error();

    auto client = transport.transact(CMD_CLIENT_INFO, client_data(request));
    if (!client.ok()) return std::move(client).error();
    if (is_refusal(client->data)) return refusal("Erreur informations client : ", client->data);

    auto opened = transport.transact(CMD_OPEN_INVOICE, open_data(request, *status));
    if (!opened.ok()) return std::move(opened).error();
    if (is_refusal(opened->data)) return refusal("Ouverture facture refusée : ", opened->data);

    for (const ProductInput& product : request.products) {
        auto added = transport.transact(CMD_ADD_ITEM, line_data(product, *status));
        if (!added.ok()) return std::move(added).error();
        if (is_refusal(added->data)) return refusal("Ajout article refusé : ", added->data);
    }

    // Supplementary lines: the device's answer is not examined.
    for (const AdditionalInfoEntryInput& line : request.supplementary_info) {
        std::string data = line.lid;
        if (line.content && !line.content->empty()) {
            data += ',';
            data += escape_mcf_text(*line.content);
        }
        auto sent = transport.transact(CMD_INFO_LINE, data);
        if (!sent.ok()) return std::move(sent).error();
    }

    auto subtotal = transport.transact(CMD_SUBTOTAL, {});
    if (!subtotal.ok()) return std::move(subtotal).error();
    // The total sent to the close is the subtotal reply's first piece, trimmed. A value that does
    // not parse becomes 0.
    const double total = parse_number_text(text::trim(reply_piece(subtotal->data, 0))).value_or(0);

    auto sleep = retry.sleep ? retry.sleep : default_sleep;
    for (const PaymentInput& payment : request.payments) {
        // The payment text is the mode directly followed by the amount with two decimals, with no
        // separator.
        const std::string data = payment.mode + format_two_decimals(payment.amount);
        for (int attempt = 1;; ++attempt) {
            auto reply = transport.transact(CMD_PAYMENT, data);
            if (!reply.ok()) return std::move(reply).error();
            // A reply starting with 'R' means the payment was accepted. With the defaults there
            // are at most 10 sends and 9 waits of 300 ms, about 2.7 s. An `attempts` of 0 or less
            // gives up after the first send that is not accepted.
            if (!reply->data.empty() && reply->data[0] == 'R') break;
            if (attempt >= retry.attempts)
                return DriverError::mcf_app_error(
                    "MCF non prêt à accepter le paiement après plusieurs tentatives");
            sleep(retry.wait);
        }
    }

    auto result = close_invoice(transport, total);
    if (!result.ok()) return result;
    // When the device returns no invoice number, the request's own number is kept.
    if (result->invoice_number.empty()) result->invoice_number = std::move(request.invoice_number);
    return result;
}

}  // namespace norvex

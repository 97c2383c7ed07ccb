// The invoice certification sequence.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "invoice/records.hpp"
#include "mcf/frame.hpp"

namespace norvex {

struct BillResult {
    std::string qr_code, security_code, nim, ifu, invoice_number, datetime;
    std::string bill_counter, total_counter, bill_type, mcf_reference;

    bool operator==(const BillResult&) const = default;
};

Result<BillResult> certify_invoice(McfTransport& transport, InvoiceRequest request);

// How a payment the device is not ready for is sent again: `attempts` sends in
// all, with `wait` between two of them (slept through `sleep`, on the calling
// thread, keeping the port and the device lock).
struct PaymentRetry {
    int attempts = 10;
    std::chrono::milliseconds wait{300};
    void (*sleep)(std::chrono::milliseconds) = nullptr;  // null: std::this_thread::sleep_for
};
Result<BillResult> certify_invoice(McfTransport& transport, InvoiceRequest request, const PaymentRetry& retry);

Result<BillResult> close_invoice(McfTransport& transport, double total);
std::string escape_mcf_text(std::string_view text);

}  // namespace norvex

// The invoice certification sequence.
#pragma once

#include <string>
#include <string_view>

#include "driver/serial.hpp"
#include "model.hpp"

namespace norvex {

// The fields of a certified invoice, all kept as text; bill_success_reply writes each one under
// its own name in the platform reply.
struct BillResult {
    std::string qr_code, security_code, nim, ifu, invoice_number, datetime;
    std::string bill_counter, total_counter, bill_type, mcf_reference;

    // Defaulted comparison: two results are equal only when all ten fields match.
    bool operator==(const BillResult&) const = default;
};

Result<BillResult> certify_invoice(McfTransportContext context, McfTransport transport, InvoiceRequest request);
Result<BillResult> close_invoice(McfTransportContext context, McfTransport transport, double total);
std::string escape_mcf_text(std::string_view text);

}  // namespace norvex

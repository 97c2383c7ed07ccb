/*
 * Converts a read invoice into the device request by moving fields.
 */
#include "invoice/records.hpp"

namespace norvex {

InvoiceRequest build_invoice_request(BillInput in) {
    return InvoiceRequest{static_cast<InvoiceFields&&>(in)};
}

}  // namespace norvex

// A small invoice that passes every check: one line and one payment of 500.
#pragma once

#include "invoice/records.hpp"

namespace norvex::testing {

inline BillInput valid_bill_input() {
    BillInput in;
    in.isf = "A";
    in.invoice_number = "F-1";
    ProductInput p;
    p.label = "Pain";
    p.tax = "B";
    p.price = 500;
    in.products.push_back(p);
    in.payments.push_back(PaymentInput{"V", 500});
    return in;
}

}  // namespace norvex::testing

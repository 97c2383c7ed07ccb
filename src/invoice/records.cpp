#include "invoice/records.hpp"

namespace norvex {

InvoiceRequest build_invoice_request(BillInput in) {
    InvoiceRequest out;
    out.operator_id = std::move(in.operator_id);
    out.operator_name = std::move(in.operator_name);
    out.client_type = std::move(in.client_type);
    out.client_ifu = std::move(in.client_ifu);
    out.client_name = std::move(in.client_name);
    out.client_address = std::move(in.client_address);
    out.client_phone = std::move(in.client_phone);
    out.client_email = std::move(in.client_email);
    out.client_rccm = std::move(in.client_rccm);
    out.vt = std::move(in.vt);
    out.rt = std::move(in.rt);
    out.receipt_nature = std::move(in.receipt_nature);
    out.rn = std::move(in.rn);
    out.price_mode = std::move(in.price_mode);
    out.isf = std::move(in.isf);
    out.invoice_number = std::move(in.invoice_number);
    out.psvb = std::move(in.psvb);
    out.products = std::move(in.products);
    out.payments = std::move(in.payments);
    out.supplementary_info.reserve(in.supplementary_info.size());
    for (auto& entry : in.supplementary_info) {
        out.supplementary_info.push_back({std::move(entry.lid), std::move(entry.content)});
    }
    return out;
}

}  // namespace norvex

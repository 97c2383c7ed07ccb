// Invoice records: as read from a request body or a cloud payload, and as the
// device command sequence takes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvex {

struct ProductInput {
    std::string label;
    std::optional<std::string> internal_code;
    std::string tax;
    double price = 0;
    std::optional<double> quantity;
    std::optional<std::string> itype;
    std::optional<std::string> specific_tax_rate;
    std::optional<double> specific_tax_total;
    std::optional<std::string> specific_tax_desc;
    std::optional<double> original_price;
    std::optional<std::string> price_change_explanation;

    bool operator==(const ProductInput&) const = default;
};

struct PaymentInput {
    std::string mode;
    double amount = 0;

    bool operator==(const PaymentInput&) const = default;
};

struct AdditionalInfoEntryInput {
    std::string lid;
    std::optional<std::string> content;

    bool operator==(const AdditionalInfoEntryInput&) const = default;
};

// The twenty values of one invoice: what BillInput reads and InvoiceRequest
// hands to the device sequence.
struct InvoiceFields {
    std::optional<std::string> operator_id;
    std::optional<std::string> operator_name;
    std::optional<std::string> client_type;
    std::optional<std::string> client_ifu;
    std::optional<std::string> client_name;
    std::optional<std::string> client_address;
    std::optional<std::string> client_phone;
    std::optional<std::string> client_email;
    std::optional<std::string> client_rccm;
    std::string isf;
    std::string invoice_number;
    std::optional<std::string> price_mode;
    std::optional<std::string> vt;
    std::optional<std::string> rt;
    std::optional<std::string> rn;
    std::optional<std::string> receipt_nature;
    std::optional<std::string> psvb;
    std::vector<ProductInput> products;
    std::vector<PaymentInput> payments;
    std::vector<AdditionalInfoEntryInput> supplementary_info;

    bool operator==(const InvoiceFields&) const = default;
};

// The invoice as read from a request body or a cloud payload.
struct BillInput : InvoiceFields {
    bool operator==(const BillInput&) const = default;
};

// The invoice as the device command sequence takes it (owned by the sequence).
struct InvoiceRequest : InvoiceFields {
    // A credit note needs all three of rt, receipt_nature and rn.
    bool is_credit_note() const { return rt && receipt_nature && rn; }

    bool operator==(const InvoiceRequest&) const = default;
};

// Moves every value over unchanged.
InvoiceRequest build_invoice_request(BillInput input);

}  // namespace norvex

/*
 * Validates a bill request before it is certified, returning the first broken rule as a French
 * message, or success. `check_bill_input` first checks the required lists and fields. It then runs
 * `check_product` on each line (label, price, tax letter, internal code, specific tax), then
 * checks each payment, then the client, `vt` and `rt` rules, in that order. Only the first failure
 * is reported, so the order of the checks decides which message the caller sees.
 */
#include "invoice/bill_checks.hpp"

#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/unicode_text.hpp"

namespace norvex {

namespace {

// Exact, case-sensitive comparison, so "v" does not match "V".
bool in_list(std::string_view value, std::initializer_list<std::string_view> list) {
    for (auto entry : list)
        if (value == entry) return true;
    return false;
}

// The specific-tax check of one line.
Expected<void, std::string> check_specific_tax(const ProductInput& line) {
    // Dereferenced unchecked; `check_product` only calls this when `specific_tax_rate` is present.
    std::string_view s = text::trim(*line.specific_tax_rate);
    // Percentage form: "5 %" trims to "5", which must parse; it is not compared with
    // `specific_tax_total`.
    if (!s.empty() && s.back() == '%') {
        if (parse_number_text(text::trim(s.substr(0, s.size() - 1)))) return {};
        return fmt::format("product.specific_tax_rate : pourcentage invalide '{}'", s);
    }
    auto rate = parse_number_text(s);
    if (!rate)
        return fmt::format(
            "product.specific_tax_rate : valeur invalide '{}' (montant numérique ou pourcentage suffixé par '%')", s);
    // Amount form: rate × quantity (quantity defaults to 1, total to 0) must match the total
    // within 0.01. For example, rate "2.5" with quantity 4 gives 10; a total of 10.004 passes,
    // 10.02 fails.
    double amount = *rate * line.quantity.value_or(1.0);
    double total = line.specific_tax_total.value_or(0.0);
    if (std::fabs(amount - total) > 0.01)
        return fmt::format(
            "product.specific_tax : specific_tax_rate × quantity ({}) doit égaler specific_tax_total ({}). "
            "Pour un pourcentage, suffixez la valeur par '%' (ex : \"5%\").",
            format_two_decimals(amount), format_two_decimals(total));
    return {};
}

Expected<void, std::string> check_product(const ProductInput& line) {
    if (line.label.empty() || line.label.size() > 64) return "product.label : 1–64 caractères";
    // Written as `!(x > 0)` so that NaN is rejected along with zero and negatives.
    if (!(line.price > 0)) return "product.price : doit être positif";
    // Exactly one character from 'A' to 'P'; "", "AB" and "Q" all fail.
    if (line.tax.size() != 1 || line.tax[0] < 'A' || line.tax[0] > 'P')
        return fmt::format("product.tax : valeur invalide '{}' (A–P)", line.tax);
    if (line.internal_code && line.internal_code->size() > 24) return "product.internal_code : max 24 caractères";
    if (line.specific_tax_rate) return check_specific_tax(line);
    return {};
}

}  // namespace

Expected<void, std::string> check_bill_input(const BillInput& in) {
    if (in.products.empty()) return "products : au moins 1 article requis";
    if (in.payments.empty()) return "payments : au moins 1 paiement requis";
    if (in.isf.empty()) return "isf : champ obligatoire";
    if (in.invoice_number.empty()) return "invoice_number : champ obligatoire";
    for (const auto& line : in.products)
        if (auto checked = check_product(line); !checked) return checked;
    for (const auto& payment : in.payments) {
        if (!(payment.amount > 0)) return "payment.amount : doit être positif";
        if (!in_list(payment.mode, {"A", "C", "D", "E", "M", "V"}))
            return fmt::format("payment.mode : valeur invalide '{}' (V|C|M|D|E|A)", payment.mode);
    }
    // `client_ifu` is only required for PM and PC; a value that is all whitespace counts as
    // missing.
    if (in.client_type && in_list(*in.client_type, {"PM", "PC"}) &&
        (!in.client_ifu || text::trim(*in.client_ifu).empty()))
        return fmt::format("client_ifu : obligatoire pour client_type '{}' (PM et PC)", *in.client_type);
    if (in.vt && !in_list(*in.vt, {"FV", "FT", "EV", "ET"}))
        return fmt::format("vt : valeur invalide '{}' (FV|FT|EV|ET)", *in.vt);
    // A present `rt` makes `rn` and `receipt_nature` mandatory; `rn` is checked only for presence,
    // not content.
    if (in.rt) {
        if (!in_list(*in.rt, {"FA", "EA"})) return fmt::format("rt : valeur invalide '{}' (FA|EA)", *in.rt);
        if (!in.rn) return "'rn' (numéro de référence de la facture d'origine) obligatoire avec un avoir (rt)";
        if (!in.receipt_nature) return "'receipt_nature' obligatoire avec un avoir (rt) — COR|RAN|RAM|RRR";
        if (!in_list(*in.receipt_nature, {"COR", "RAN", "RAM", "RRR"}))
            return fmt::format("receipt_nature : valeur invalide '{}' (COR|RAN|RAM|RRR)", *in.receipt_nature);
    }
    return {};
}

}  // namespace norvex

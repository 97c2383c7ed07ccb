// The checks an invoice passes before it goes to the device: the message of
// the first that fails, in order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "invoice/bill_checks.hpp"
#include "invoice/sample_bill.hpp"

// GCC 12 at -O3 warns wrongly (-Wrestrict) about assigning short literals to
// std::string; the assignments in the case table below trigger it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace norvex {
namespace {

using testing::valid_bill_input;

// A table-driven test of check_bill_input: each CheckCase edits a fresh copy of the valid sample
// bill and names the error message expected, or none when the bill must pass. The loop applies
// every change in turn and compares the first failing check's message with the expected one. The
// cases probe length bounds, accepted value sets, and the order in which checks fire when several
// fields are bad at once.
struct CheckCase {
    const char* name;
    // Edits the sample bill to introduce the fault under test; it may change several fields to
    // show which check wins.
    std::function<void(BillInput&)> change;
    // Expected error text; nullopt means check_bill_input must succeed.
    std::optional<std::string> message;
};

// Builds a product with only label, tax and price set, leaving other fields at their defaults;
// used to append a second line to the sample bill.
ProductInput line(std::string label, std::string tax, double price) {
    ProductInput p;
    p.label = std::move(label);
    p.tax = std::move(tax);
    p.price = price;
    return p;
}

TEST(BillChecks, FirstFailingCheckInOrder) {
    // In UTF-8 each "é" takes two bytes, so e32 is 64 bytes and e33 is 66. The pair passes and
    // fails with the 64- and 65-byte ASCII labels, showing the label limit counts bytes, not
    // characters.
    std::string e32, e33;
    for (int i = 0; i < 32; ++i) e32 += "é";
    e33 = e32 + "é";
    // Returns a change that sets the first product's rate, quantity and total together; the inner
    // lambda captures by value so it stays valid inside the case table.
    auto tax_rate = [](std::string rate, std::optional<double> quantity, std::optional<double> total) {
        return [=](BillInput& in) {
            in.products[0].specific_tax_rate = rate;
            in.products[0].quantity = quantity;
            in.products[0].specific_tax_total = total;
        };
    };
    // Fixed text for the case "50", 2, 100.02: 50 × 2 gives 100.00, which misses 100.02.
    const std::string specific =
        "product.specific_tax : specific_tax_rate × quantity (100.00) doit égaler specific_tax_total "
        "(100.02). Pour un pourcentage, suffixez la valeur par '%' (ex : \"5%\").";
    const std::string amount_msg =
        "product.specific_tax_rate : valeur invalide '{}' (montant numérique ou pourcentage suffixé par '%')";
    // Fills the '{}' placeholder with the rate as echoed; the blank-rate case expects '' for "
    // \xc2\xa0 ", so the rate is trimmed, non-breaking space included, before it is shown.
    auto amount = [&](const std::string& shown) {
        std::string m = amount_msg;
        return m.replace(m.find("{}"), 2, shown);
    };
    const CheckCase cases[] = {
        {"valid", [](BillInput&) {}, std::nullopt},
        {"no products, even with later faults",
         [](BillInput& in) {
             // Payments and isf are emptied as well, yet only the products message appears, so
             // products are checked first.
             in.products.clear();
             in.payments.clear();
             in.isf = "";
         },
         "products : au moins 1 article requis"},
        {"no payments", [](BillInput& in) { in.payments.clear(); }, "payments : au moins 1 paiement requis"},
        {"empty isf", [](BillInput& in) { in.isf = ""; }, "isf : champ obligatoire"},
        {"blank isf passes", [](BillInput& in) { in.isf = " "; }, std::nullopt},
        {"empty invoice_number", [](BillInput& in) { in.invoice_number = ""; }, "invoice_number : champ obligatoire"},
        {"label of 64 bytes", [](BillInput& in) { in.products[0].label = std::string(64, 'a'); }, std::nullopt},
        {"label of 65 bytes", [](BillInput& in) { in.products[0].label = std::string(65, 'a'); },
         "product.label : 1–64 caractères"},
        {"label of 32 e-acute", [&](BillInput& in) { in.products[0].label = e32; }, std::nullopt},
        {"label of 33 e-acute", [&](BillInput& in) { in.products[0].label = e33; },
         "product.label : 1–64 caractères"},
        {"empty label", [](BillInput& in) { in.products[0].label = ""; }, "product.label : 1–64 caractères"},
        {"price 0", [](BillInput& in) { in.products[0].price = 0; }, "product.price : doit être positif"},
        {"price 0.01", [](BillInput& in) { in.products[0].price = 0.01; }, std::nullopt},
        {"tax A", [](BillInput& in) { in.products[0].tax = "A"; }, std::nullopt},
        {"tax P", [](BillInput& in) { in.products[0].tax = "P"; }, std::nullopt},
        {"tax Q", [](BillInput& in) { in.products[0].tax = "Q"; }, "product.tax : valeur invalide 'Q' (A–P)"},
        {"tax a", [](BillInput& in) { in.products[0].tax = "a"; }, "product.tax : valeur invalide 'a' (A–P)"},
        {"tax AB", [](BillInput& in) { in.products[0].tax = "AB"; }, "product.tax : valeur invalide 'AB' (A–P)"},
        {"tax empty", [](BillInput& in) { in.products[0].tax = ""; }, "product.tax : valeur invalide '' (A–P)"},
        {"internal_code 24", [](BillInput& in) { in.products[0].internal_code = std::string(24, 'x'); }, std::nullopt},
        {"internal_code 25", [](BillInput& in) { in.products[0].internal_code = std::string(25, 'x'); },
         "product.internal_code : max 24 caractères"},
        {"internal_code empty", [](BillInput& in) { in.products[0].internal_code = ""; }, std::nullopt},
        {"percentage with blanks", tax_rate(" 5 % ", std::nullopt, 999), std::nullopt},
        {"two percent signs", tax_rate("5 %%", std::nullopt, std::nullopt),
         "product.specific_tax_rate : pourcentage invalide '5 %%'"},
        {"not a number", tax_rate("abc", std::nullopt, std::nullopt), amount("abc")},
        {"empty rate", tax_rate("", std::nullopt, std::nullopt), amount("")},
        {"blank rate", tax_rate(" \xc2\xa0 ", std::nullopt, std::nullopt), amount("")},
        {"rate x quantity = total", tax_rate("50", 2, 100), std::nullopt},
        {"rate x quantity != total", tax_rate("50", 2, 100.02), specific},
        {"no quantity counts 1", tax_rate("50", std::nullopt, 50), std::nullopt},
        {"line checks before the next line",
         [](BillInput& in) {
             // The second line has an empty label, but the first line's bad tax is reported: each
             // line is checked fully before the next.
             in.products[0].tax = "Z";
             in.products.push_back(line("", "A", 1));
         },
         "product.tax : valeur invalide 'Z' (A–P)"},
        {"second line checked", [](BillInput& in) { in.products.push_back(line("", "A", 1)); },
         "product.label : 1–64 caractères"},
        {"amount before mode", [](BillInput& in) { in.payments[0] = PaymentInput{"X", -5}; },
         "payment.amount : doit être positif"},
        {"bad mode", [](BillInput& in) { in.payments[0].mode = "v"; }, "payment.mode : valeur invalide 'v' (V|C|M|D|E|A)"},
        {"PM without ifu", [](BillInput& in) { in.client_type = "PM"; },
         "client_ifu : obligatoire pour client_type 'PM' (PM et PC)"},
        {"PC with blank ifu",
         [](BillInput& in) {
             // Tab and an ideographic space make the ifu blank, which counts as missing for PC,
             // while a single blank isf still passes.
             in.client_type = "PC";
             in.client_ifu = " \t\xe3\x80\x80";
         },
         "client_ifu : obligatoire pour client_type 'PC' (PM et PC)"},
        {"PM with ifu",
         [](BillInput& in) {
             in.client_type = "PM";
             in.client_ifu = "0202";
         },
         std::nullopt},
        {"pm lower case needs nothing", [](BillInput& in) { in.client_type = "pm"; }, std::nullopt},
        {"PP needs nothing", [](BillInput& in) { in.client_type = "PP"; }, std::nullopt},
        {"vt lower case", [](BillInput& in) { in.vt = "fv"; }, "vt : valeur invalide 'fv' (FV|FT|EV|ET)"},
        {"vt ET", [](BillInput& in) { in.vt = "ET"; }, std::nullopt},
        {"rt unknown", [](BillInput& in) { in.rt = "XX"; }, "rt : valeur invalide 'XX' (FA|EA)"},
        {"rt without rn",
         [](BillInput& in) { in.rt = "FA"; },
         "'rn' (numéro de référence de la facture d'origine) obligatoire avec un avoir (rt)"},
        {"rt without receipt_nature",
         [](BillInput& in) {
             // rn is set but receipt_nature is not, so the check reaches receipt_nature; rn is
             // checked before it.
             in.rt = "EA";
             in.rn = "X";
         },
         "'receipt_nature' obligatoire avec un avoir (rt) — COR|RAN|RAM|RRR"},
        {"rt with bad receipt_nature",
         [](BillInput& in) {
             in.rt = "FA";
             in.rn = "X";
             in.receipt_nature = "cor";
         },
         "receipt_nature : valeur invalide 'cor' (COR|RAN|RAM|RRR)"},
        {"credit note with empty rn",
         [](BillInput& in) {
             // An empty rn is accepted here, while the sample's own rn in "rt without rn" is
             // rejected, so this check does not treat an empty rn as missing.
             in.rt = "FA";
             in.rn = "";
             in.receipt_nature = "COR";
         },
         std::nullopt},
        {"rn and receipt_nature without rt",
         [](BillInput& in) {
             // With no rt, neither rn nor receipt_nature is checked, so even an invalid nature
             // passes.
             in.rn = "";
             in.receipt_nature = "zzz";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh sample per case keeps one case's edits from leaking into the next.
        BillInput in = valid_bill_input();
        c.change(in);
        const auto checked = check_bill_input(in);
        // Turning success into nullopt lets passes and failures compare in one EXPECT_EQ; the case
        // name is streamed to identify the failing row.
        EXPECT_EQ(checked.ok() ? std::nullopt : std::optional<std::string>(checked.error()), c.message) << c.name;
    }
}

}  // namespace
}  // namespace norvex

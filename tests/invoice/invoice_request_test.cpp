/*
 * Checks that build_invoice_request moves every BillInput field into the InvoiceRequest unchanged.
 * Empty and blank strings are kept, unset optionals stay absent, and the order of the products,
 * payments and supplementary entries is kept rather than sorted. It also shows that is_credit_note
 * turns on receipt_nature and not on rt or rn.
 */
#include <gtest/gtest.h>

#include "invoice/records.hpp"

namespace norvex {
namespace {

TEST(InvoiceRequest, TakesEveryValueOverUnchanged) {
    BillInput in;
    in.operator_id = "";  // present and empty stays so
    in.client_type = "PM";
    in.client_ifu = "    ";
    in.client_name = "n";
    in.client_address = "a";
    in.client_phone = "p";
    in.client_email = "e";
    in.client_rccm = "r";
    in.isf = "ISF";
    in.invoice_number = "F-1";
    in.price_mode = "HT";
    in.vt = "FV";
    in.rt = "FA";
    in.rn = "R-9";
    // An empty psvb must come out present and empty, not absent.
    in.psvb = "";
    // The products are deliberately out of label order ("b" before "a"), so any reordering would
    // fail the comparison.
    in.products = {{"b", std::nullopt, "B", 2, 1.5, std::nullopt, "5%", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt},
                   {"a", "c", "A", 1, std::nullopt, "T", std::nullopt, 3, "d", 4, "x"}};
    in.payments = {{"V", 2}, {"E", 1}};
    in.supplementary_info = {{"2", std::nullopt}, {"1", "c"}};

    // The copy is taken before the move, because in may be left in an unspecified state
    // afterwards.
    const BillInput copy = in;
    InvoiceRequest out = build_invoice_request(std::move(in));

    EXPECT_EQ(out.operator_id, "");
    EXPECT_FALSE(out.operator_name);
    EXPECT_EQ(out.client_type, copy.client_type);
    EXPECT_EQ(out.client_ifu, "    ");
    EXPECT_EQ(out.client_name, copy.client_name);
    EXPECT_EQ(out.client_address, copy.client_address);
    EXPECT_EQ(out.client_phone, copy.client_phone);
    EXPECT_EQ(out.client_email, copy.client_email);
    EXPECT_EQ(out.client_rccm, copy.client_rccm);
    EXPECT_EQ(out.isf, copy.isf);
    EXPECT_EQ(out.invoice_number, copy.invoice_number);
    EXPECT_EQ(out.price_mode, copy.price_mode);
    EXPECT_EQ(out.vt, copy.vt);
    EXPECT_EQ(out.rt, copy.rt);
    EXPECT_EQ(out.rn, copy.rn);
    // The request's receipt_nature is not filled from rt, rn or any other input field.
    EXPECT_FALSE(out.receipt_nature);
    EXPECT_EQ(out.psvb, "");
    EXPECT_EQ(out.products, copy.products);
    EXPECT_EQ(out.payments, copy.payments);
    EXPECT_EQ(out.supplementary_info,
              (std::vector<AdditionalInfoEntryInput>{{"2", std::nullopt}, {"1", "c"}}));
    // rt and rn without receipt_nature: an ordinary invoice.
    EXPECT_FALSE(out.is_credit_note());
    // Setting receipt_nature, with rt and rn unchanged, turns the request into a credit note.
    out.receipt_nature = "RRR";
    EXPECT_TRUE(out.is_credit_note());
}

}  // namespace
}  // namespace norvex

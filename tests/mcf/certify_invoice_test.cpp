/*
 * Drives certify_invoice and close_invoice against a ScriptedDevice and checks two things: the
 * exact data sent with each command byte, and the BillResult built from the replies.
 * answer_like_a_good_device gives every command of a full sequence a default reply. Each test then
 * queues replies, which the expectations show are used before the default for that command.
 * certify passes kRecordedRetry, so payment retries record their waits in g_waits instead of
 * sleeping. g_waits is cleared at each call, so it holds only the waits of the latest
 * certification. Table-driven tests build a fresh device and request for every case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mcf/certify_invoice.hpp"
#include "mcf/scripted_device.hpp"

// GCC 12 at -O3 warns wrongly about assigning short literals to std::string
// (its bug 105329); the assignments in the case tables below trigger it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace norvex {
namespace {

using testing::ScriptedDevice;
using namespace std::chrono_literals;

// Rates: A 0.00, B 18.00, C 10.00, D " 5" (blank: no number), E "abc", F empty.
const std::string kStatus = "NIM0,0000000000001,20250101120000,1,1,0,x,FV,S,R,0.00,0.00,18.00,10.00, 5,abc,,0.00";

// Defaults for each command of a full sequence. The first comma field of the subtotal default
// becomes the data of the close command. The close default supplies, by position, the fields of
// the expected BillResult in SendsTheWholeSequenceInOrder.
void answer_like_a_good_device(ScriptedDevice& device) {
    device.set_default(CMD_STATUS, kStatus);
    device.set_default(CMD_CLIENT_INFO, "R");
    device.set_default(CMD_OPEN_INVOICE, "1,1,,,,,, ");
    device.set_default(CMD_ADD_ITEM, "0,0,0,0");
    device.set_default(CMD_INFO_LINE, "R");
    device.set_default(CMD_SUBTOTAL, "4072.00,0,0");
    device.set_default(CMD_PAYMENT, "R0");
    device.set_default(CMD_CLOSE_INVOICE, "5,9,FV,20250101120000,NIM1,IFU1,SIG1,REF/5");
}

// Smallest request that certifies: one product in group A, whose kStatus rate is 0.00, priced 100
// with the default quantity, and one payment of 100 by type E. Cases change only the fields they
// test, so "Article", "A0.00" and "100.00" remain in their expected strings.
InvoiceRequest minimal_request() {
    InvoiceRequest r;
    r.isf = "S1";
    r.invoice_number = "F-1";
    ProductInput p;
    p.label = "Article";
    p.tax = "A";
    p.price = 100;
    r.products.push_back(p);
    r.payments.push_back({"E", 100});
    return r;
}

// Waits asked for by the payment retries (recorded instead of slept).
std::vector<std::chrono::milliseconds> g_waits;
void record_wait(std::chrono::milliseconds wait) { g_waits.push_back(wait); }
// Ten attempts per payment with 300 ms between them, handed to record_wait. The tests below show
// that n sends leave n-1 recorded waits.
const PaymentRetry kRecordedRetry{10, 300ms, &record_wait};

// Clears g_waits first so each test's assertions see only its own retries; the request is taken by
// value and moved on.
Result<BillResult> certify(ScriptedDevice& device, InvoiceRequest request) {
    g_waits.clear();
    return certify_invoice(device, std::move(request), kRecordedRetry);
}

TEST(EscapeMcfText, FoldsLigaturesAndLettersThenEscapes) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"Œuvre & Cie, Zoë", "OEuvre ^amp; Cie^x2c; Zoe"},
        {"Ángel", "Ángel"},
        {"œuf Æther æ", "oeuf AEther ae"},
        {"ÀÂÄÇÈÉÊËÎÏÑÔÖÙÛÜ", "AAACEEEEIINOOUUU"},
        {"àâäçèéêëîïñôöùûü", "aaaceeeeiinoouuu"},
        // Not in the table: Á Ã Å Ì Í Ò Ó Õ Ú Ý á ã å ì í ò ó õ ú ý ÿ
        {"ÁÃÅÌÍÒÓÕÚÝáãåìíòóõúýÿ", "ÁÃÅÌÍÒÓÕÚÝáãåìíòóõúýÿ"},
        {"<a>\r\n,", "^lt;a^gt;^xa;^xd;^x2c;"},
        {"&amp;", "^amp;amp;"},
        {"^;%*\t", "^;%*\t"},
        {"", ""},
    };
    // Listed ligatures and accented capitals and small letters are folded to ASCII, while others
    // pass through unchanged. Ampersand, comma, angle brackets and line breaks become caret
    // escapes; caret, semicolon, percent, asterisk and tab are kept. "&amp;" is not recognised as
    // an escape: only its ampersand is replaced.
    for (const auto& c : cases) EXPECT_EQ(escape_mcf_text(c.text), c.escaped) << c.text;
}

TEST(CertifyInvoice, SendsTheWholeSequenceInOrder) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    InvoiceRequest r = minimal_request();
    r.client_type = "PP";
    ProductInput second = r.products[0];
    second.label = "Second";
    r.products.push_back(second);
    // A key with a value is sent as key,value with the value's comma escaped; a key whose value is
    // absent or empty is sent as the key alone.
    r.supplementary_info = {{"L1", "a,b"}, {"L2", std::nullopt}, {"L3", ""}};
    r.payments.push_back({"V", 1500});

    auto result = certify(device, std::move(r));
    ASSERT_TRUE(result.ok()) << result.error().message();
    // Each product, info line and payment gets its own command, placed between the fixed status,
    // client, open, subtotal and close commands.
    EXPECT_EQ(device.sent_bytes(),
              (std::vector<std::uint8_t>{CMD_STATUS, CMD_CLIENT_INFO, CMD_OPEN_INVOICE, CMD_ADD_ITEM, CMD_ADD_ITEM,
                                         CMD_INFO_LINE, CMD_INFO_LINE, CMD_INFO_LINE, CMD_SUBTOTAL, CMD_PAYMENT,
                                         CMD_PAYMENT, CMD_CLOSE_INVOICE}));
    EXPECT_EQ(device.data_of(CMD_INFO_LINE), (std::vector<std::string>{"L1,a^x2c;b", "L2", "L3"}));
    // Payment data is the type followed by the amount with two decimals, so 1500 becomes V1500.00.
    EXPECT_EQ(device.data_of(CMD_PAYMENT), (std::vector<std::string>{"E100.00", "V1500.00"}));
    EXPECT_EQ(device.data_of(CMD_SUBTOTAL), (std::vector<std::string>{""}));
    // The close command carries the first comma field of the subtotal reply.
    EXPECT_EQ(device.data_of(CMD_CLOSE_INVOICE), (std::vector<std::string>{"4072.00"}));

    // Fields map by position from the default close reply: bill counter, total counter, bill type,
    // datetime, NIM, IFU, security code, invoice number. The QR code joins NIM, signature, IFU and
    // datetime after a fixed prefix, and mcf_reference is NIM, a dash and the total counter.
    BillResult expected;
    expected.qr_code = "BFSECEF01;NIM1;SIG1;IFU1;20250101120000";
    expected.security_code = "SIG1";
    expected.nim = "NIM1";
    expected.ifu = "IFU1";
    expected.invoice_number = "REF/5";
    expected.datetime = "20250101120000";
    expected.bill_counter = "5";
    expected.total_counter = "9";
    expected.bill_type = "FV";
    expected.mcf_reference = "NIM1-9";
    EXPECT_EQ(*result, expected);
}

TEST(CertifyInvoice, ClientInformationData) {
    struct Case {
        const char* name;
        void (*fill)(InvoiceRequest&);
        const char* data;
    };
    const Case cases[] = {
        {"no client type: empty data whatever else is set", [](InvoiceRequest& r) { r.client_name = "X"; }, ""},
        {"type alone: six commas", [](InvoiceRequest& r) { r.client_type = "PP"; }, "PP,,,,,,"},
        {"every field escaped",
         [](InvoiceRequest& r) {
             r.client_type = "PM";
             r.client_ifu = "123";
             r.client_name = "Société Zoë & Fils, SA";
             r.client_address = "1 rue\nB";
             r.client_phone = "+229";
             r.client_email = "a@b.c";
             r.client_rccm = "RB/1";
         },
         "PM,123,Societe Zoe ^amp; Fils^x2c; SA,1 rue^xd;B,+229,a@b.c,RB/1"},
    };
    // Without client_type the command is still sent, with empty data. With it, the type is
    // followed by six comma-separated fields: ifu, name, address, phone, email, rccm. Each is
    // escaped and left empty when unset.
    for (const auto& c : cases) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        InvoiceRequest r = minimal_request();
        c.fill(r);
        ASSERT_TRUE(certify(device, std::move(r)).ok()) << c.name;
        EXPECT_EQ(device.data_of(CMD_CLIENT_INFO), (std::vector<std::string>{c.data})) << c.name;
    }
}

TEST(CertifyInvoice, OpenInvoiceData) {
    struct Case {
        const char* name;
        void (*fill)(InvoiceRequest&);
        const char* data;
    };
    const Case cases[] = {
        {"defaults", [](InvoiceRequest&) {}, "1,Caisse,0000000000001,FV,TTC,S1,F-1"},
        {"ordinary invoice with every field",
         [](InvoiceRequest& r) {
             r.operator_id = "7";
             r.operator_name = "Jean, caisse";
             r.vt = "EV";
             r.price_mode = "H,T";  // passed unchanged
             r.isf = "S,1";
             r.invoice_number = "F,2";
             r.psvb = "X";
         },
         "7,Jean^x2c; caisse,0000000000001,EV,H,T,S^x2c;1,F^x2c;2,X"},
        {"empty psvb adds no field", [](InvoiceRequest& r) { r.psvb = ""; }, "1,Caisse,0000000000001,FV,TTC,S1,F-1"},
        {"credit note RRR: no vt, no psvb",
         [](InvoiceRequest& r) {
             r.rt = "FA";
             r.receipt_nature = "RRR";
             r.rn = "X-9";
             r.vt = "EV";
             r.psvb = "P";
         },
         "1,Caisse,0000000000001,FA,RRR,RRR,TTC,S1,F-1"},
        {"credit note COR: rn escaped",
         [](InvoiceRequest& r) {
             r.rt = "FA";
             r.receipt_nature = "COR";
             r.rn = "X,9";
         },
         "1,Caisse,0000000000001,FA,COR,X^x2c;9,TTC,S1,F-1"},
        {"rt and rn without receipt_nature: ordinary",
         [](InvoiceRequest& r) {
             r.rt = "FA";
             r.rn = "X-9";
             r.vt = "EV";
         },
         "1,Caisse,0000000000001,EV,TTC,S1,F-1"},
    };
    // Fields are: operator id (default 1), operator name (default Caisse), and the second field of
    // kStatus. Next comes vt (default FV) or, when receipt_nature is set, rt, receipt_nature and
    // rn, with RRR repeating the nature in place of rn. Then come price mode (default TTC), isf,
    // invoice number, and psvb if non-empty and not a credit note. price_mode is the only field
    // sent without escaping.
    for (const auto& c : cases) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        InvoiceRequest r = minimal_request();
        c.fill(r);
        ASSERT_TRUE(certify(device, std::move(r)).ok()) << c.name;
        EXPECT_EQ(device.data_of(CMD_OPEN_INVOICE), (std::vector<std::string>{c.data})) << c.name;
    }
}

TEST(CertifyInvoice, ProductLineData) {
    struct Case {
        const char* name;
        void (*fill)(ProductInput&);
        const char* data;
    };
    // The figure after the percent sign fits price × quantity + specific total × (1 + group
    // rate/100). In the worked example, 1000 × 2 = 2000, plus 20 raised by group B's 18% (23.60),
    // gives 2023.60. Group C gives 100 + 10 × 1.10 = 111.00.
    const Case cases[] = {
        {"worked example",
         [](ProductInput& p) {
             p.label = "Café crème";
             p.tax = "B";
             p.price = 1000;
             p.quantity = 2;
             p.specific_tax_rate = "10";
             p.specific_tax_total = 20;
         },
         "Cafe creme\tLOCBIE,B18.00%2023.60\t1000.00*2;T10,20"},
        {"quantity 1 is implicit", [](ProductInput& p) { p.quantity = 1; }, "Article\tLOCBIE,A0.00%100.00\t100.00"},
        {"quantity 1.5", [](ProductInput& p) { p.quantity = 1.5; }, "Article\tLOCBIE,A0.00%150.00\t100.00*1.5"},
        {"quantity 3", [](ProductInput& p) { p.quantity = 3; }, "Article\tLOCBIE,A0.00%300.00\t100.00*3"},
        {"group C with a specific tax",
         [](ProductInput& p) {
             p.tax = "C";
             p.specific_tax_rate = "2";
             p.specific_tax_total = 10;
         },
         "Article\tLOCBIE,C10.00%111.00\t100.00;T2,10"},
        {"lower-case group has no rate", [](ProductInput& p) { p.tax = "b"; }, "Article\tLOCBIE,b0.00%100.00\t100.00"},
        {"two-letter group has no rate", [](ProductInput& p) { p.tax = "BB"; }, "Article\tLOCBIE,BB0.00%100.00\t100.00"},
        {"rate with a blank reads as 0",
         [](ProductInput& p) {
             // Group D's rate field in kStatus does not read as a number, so it counts as 0.00.
             // The line total is then 100 + 10 with nothing added for the rate.
             p.tax = "D";
             p.specific_tax_rate = "1";
             p.specific_tax_total = 10;
         },
         "Article\tLOCBIE,D0.00%110.00\t100.00;T1,10"},
        {"empty rate reads as 0", [](ProductInput& p) { p.tax = "F"; }, "Article\tLOCBIE,F0.00%100.00\t100.00"},
        {"internal code after a raw LF, label LF escaped",
         [](ProductInput& p) {
             // The label's LF is escaped, but the LF before the internal code is sent raw as a
             // separator, and the code's comma is escaped.
             p.label = "A\nB";
             p.internal_code = "IC,1";
         },
         "A^xd;B\nIC^x2c;1\tLOCBIE,A0.00%100.00\t100.00"},
        {"empty internal code still adds the LF", [](ProductInput& p) { p.internal_code = ""; },
         "Article\n\tLOCBIE,A0.00%100.00\t100.00"},
        {"item type", [](ProductInput& p) { p.itype = "SERV"; }, "Article\tSERV,A0.00%100.00\t100.00"},
        {"specific rate without a total", [](ProductInput& p) { p.specific_tax_rate = "5%"; },
         "Article\tLOCBIE,A0.00%100.00\t100.00;T5%,0"},
        {"specific tax description",
         [](ProductInput& p) {
             // Specific totals print without trailing zeros (2.5, 20, and 0 when unset), while the
             // line total always has two decimals, here 102.50.
             p.specific_tax_rate = "10";
             p.specific_tax_total = 2.5;
             p.specific_tax_desc = "Taxe, spé";
         },
         "Article\tLOCBIE,A0.00%102.50\t100.00;T10,2.5,Taxe^x2c; spe"},
        {"empty description adds nothing",
         [](ProductInput& p) {
             p.specific_tax_rate = "10";
             p.specific_tax_desc = "";
         },
         "Article\tLOCBIE,A0.00%100.00\t100.00;T10,0"},
        {"description without a rate is not sent", [](ProductInput& p) { p.specific_tax_desc = "X"; },
         "Article\tLOCBIE,A0.00%100.00\t100.00"},
        {"original price with explanation",
         [](ProductInput& p) {
             // An original price adds a tab, the price with two decimals, a comma and the escaped
             // explanation; the comma stays even when the explanation is unset.
             p.original_price = 120;
             p.price_change_explanation = "Remise, fidélité";
         },
         "Article\tLOCBIE,A0.00%100.00\t100.00\t120.00,Remise^x2c; fidelite"},
        {"original price alone", [](ProductInput& p) { p.original_price = 2.675; },
         "Article\tLOCBIE,A0.00%100.00\t100.00\t2.67,"},
        {"price rounded from its exact value", [](ProductInput& p) { p.price = 0.125; },
         "Article\tLOCBIE,A0.00%0.12\t0.12"},
    };
    // Item data is built as follows. First the label, then an optional LF and internal code, then
    // a tab. Next come the item type (default LOCBIE), a comma, the group, its rate and a percent
    // sign, then the line total. After a tab comes the unit price, then *quantity when it is not
    // 1. If a specific rate is set, ;Trate,total and an optional description follow. Amounts round
    // from the stored double: 2.675 lies just below itself and gives 2.67, and the exact 0.125
    // gives 0.12.
    for (const auto& c : cases) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        InvoiceRequest r = minimal_request();
        c.fill(r.products[0]);
        ASSERT_TRUE(certify(device, std::move(r)).ok()) << c.name;
        EXPECT_EQ(device.data_of(CMD_ADD_ITEM), (std::vector<std::string>{c.data})) << c.name;
    }
}

TEST(CertifyInvoice, RefusalsOfTheCheckedCommands) {
    struct Case {
        std::uint8_t cmd;
        const char* reply;
        const char* message;
    };
    const Case cases[] = {
        {CMD_CLIENT_INFO, "E:12 client", "Erreur informations client : 12 client"},
        {CMD_OPEN_INVOICE, "E:", "Ouverture facture refusée : "},
        {CMD_ADD_ITEM, "E:x,y", "Ajout article refusé : x,y"},
        {CMD_CLOSE_INVOICE, "E:99", "Clôture facture refusée : 99"},
    };
    // A reply starting with E: to client info, open invoice, add item or close invoice ends
    // certification with an application error. Its message is a fixed French prefix followed by
    // the text after E:, and the last command sent is the refused one.
    for (const auto& c : cases) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        device.queue_text(c.cmd, c.reply);
        auto result = certify(device, minimal_request());
        ASSERT_FALSE(result.ok()) << c.message;
        EXPECT_EQ(result.error(), DriverError::mcf_app_error(c.message));
        EXPECT_EQ(device.sent().back().cmd, c.cmd) << "nothing is sent after a refusal";
    }

    // Not refusals: other prefixes, and the commands whose reply is not checked.
    const Case accepted[] = {
        {CMD_OPEN_INVOICE, "e:1", ""},
        {CMD_OPEN_INVOICE, " E:1", ""},
        {CMD_ADD_ITEM, "E", ""},
        {CMD_INFO_LINE, "E:full", ""},
        {CMD_STATUS, "E:busy", ""},
    };
    // These replies pass: the check is case-sensitive, applies only at the first byte and needs
    // the colon, and info line and status replies are not checked. One info line is added so that
    // an info line command is sent at all.
    for (const auto& c : accepted) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        device.queue_text(c.cmd, c.reply);
        InvoiceRequest r = minimal_request();
        r.supplementary_info = {{"L", std::nullopt}};
        EXPECT_TRUE(certify(device, std::move(r)).ok()) << c.reply;
        EXPECT_EQ(device.sent().back().cmd, CMD_CLOSE_INVOICE) << c.reply;
    }
}

TEST(CertifyInvoice, ExchangeFailureStopsTheSequence) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    // The first two items get the queued ok, which is accepted because only E: refuses; the third
    // gets a NAK. The fourth item and all later commands are never sent.
    device.queue_text(CMD_ADD_ITEM, "ok");
    device.queue_text(CMD_ADD_ITEM, "ok");
    device.queue(CMD_ADD_ITEM, DriverError::mcf_nak());
    InvoiceRequest r = minimal_request();
    // Four copies of the product, so an item remains unsent after the failure.
    r.products.resize(4, r.products[0]);
    auto result = certify(device, std::move(r));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), DriverError::mcf_nak());
    EXPECT_EQ(device.sent_bytes(), (std::vector<std::uint8_t>{CMD_STATUS, CMD_CLIENT_INFO, CMD_OPEN_INVOICE,
                                                              CMD_ADD_ITEM, CMD_ADD_ITEM, CMD_ADD_ITEM}));

    // A timeout on status, the very first command, is returned unchanged and nothing else is sent.
    ScriptedDevice silent;
    silent.queue(CMD_STATUS, DriverError::mcf_timeout());
    auto no_status = certify(silent, minimal_request());
    ASSERT_FALSE(no_status.ok());
    EXPECT_EQ(no_status.error(), DriverError::mcf_timeout());
    EXPECT_EQ(silent.sent().size(), 1u);
}

TEST(CertifyInvoice, SubtotalGivesTheClosingTotal) {
    struct Case {
        const char* reply;
        const char* close_data;
    };
    const Case cases[] = {
        {"4072.00,0,0,0", "4072.00"},
        {"4072.00", "4072.00"},
        {"", "0.00"},
        {" 12.5 ,x", "12.50"},
        {"\xc2\xa0" "7\xe3\x80\x80", "7.00"},
        {"E:1", "0.00"},
        {"1 234,00", "0.00"},
        {"2.675", "2.67"},
    };
    // The closing total is the first comma field of the subtotal reply, trimmed around the number,
    // including the multi-byte case, and printed with two decimals. An empty field, a field
    // starting with E:, or one with a space and a decimal comma gives 0.00. A subtotal starting
    // with E: is not a refusal.
    for (const auto& c : cases) {
        ScriptedDevice device;
        answer_like_a_good_device(device);
        device.queue_text(CMD_SUBTOTAL, c.reply);
        ASSERT_TRUE(certify(device, minimal_request()).ok()) << c.reply;
        EXPECT_EQ(device.data_of(CMD_CLOSE_INVOICE), (std::vector<std::string>{c.close_data})) << c.reply;
    }
}

TEST(CertifyInvoice, PaymentIsSentAgainUntilAccepted) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    // Error, empty and R replies in turn. The same payment data is re-sent until a reply starting
    // with R, which takes three sends and two recorded 300 ms waits.
    device.queue_text(CMD_PAYMENT, "E:not ready");
    device.queue_text(CMD_PAYMENT, "");
    device.queue_text(CMD_PAYMENT, "R");
    ASSERT_TRUE(certify(device, minimal_request()).ok());
    EXPECT_EQ(device.data_of(CMD_PAYMENT), (std::vector<std::string>(3, "E100.00")));
    EXPECT_EQ(g_waits, (std::vector<std::chrono::milliseconds>(2, 300ms)));
}

TEST(CertifyInvoice, EachPaymentGetsTenAttempts) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    // Nine unaccepted replies, then R0, for each payment: the ten-attempt budget is per payment
    // and the tenth attempt still counts. Two payments therefore use 20 sends and 18 waits.
    for (int payment = 0; payment < 2; ++payment) {
        for (int i = 0; i < 9; ++i) device.queue_text(CMD_PAYMENT, "0");
        device.queue_text(CMD_PAYMENT, "R0");
    }
    InvoiceRequest r = minimal_request();
    r.payments.push_back({"V", 2.5});
    ASSERT_TRUE(certify(device, std::move(r)).ok());
    EXPECT_EQ(device.data_of(CMD_PAYMENT).size(), 20u);
    EXPECT_EQ(device.data_of(CMD_PAYMENT).back(), "V2.50");
    EXPECT_EQ(g_waits.size(), 18u);
}

TEST(CertifyInvoice, PaymentNeverAcceptedEndsWithoutClosing) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    // With an empty default, no attempt is accepted. After ten sends and nine waits an application
    // error is returned, and close is never sent.
    device.set_default(CMD_PAYMENT, "");
    auto result = certify(device, minimal_request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), DriverError::mcf_app_error(
                                  "MCF non prêt à accepter le paiement après plusieurs tentatives"));
    EXPECT_EQ(device.data_of(CMD_PAYMENT).size(), 10u);
    EXPECT_EQ(g_waits, (std::vector<std::chrono::milliseconds>(9, 300ms)));
    EXPECT_TRUE(device.data_of(CMD_CLOSE_INVOICE).empty());

    // A failed exchange during the retries ends at once.
    ScriptedDevice failing;
    answer_like_a_good_device(failing);
    // An empty reply, then a serial error on the second send: that error is returned unchanged,
    // with no further attempts.
    failing.queue_text(CMD_PAYMENT, "");
    failing.queue(CMD_PAYMENT, DriverError::serial_error("x"));
    auto failed = certify(failing, minimal_request());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), DriverError::serial_error("x"));
    EXPECT_EQ(failing.data_of(CMD_PAYMENT).size(), 2u);
}

TEST(CloseInvoice, BuildsTheResultFromThePieces) {
    struct Case {
        const char* reply;
        BillResult expected;
    };
    const Case cases[] = {
        {"1,2,FV,20250101,NIM,IFU,SIG,REF,extra",
         {"BFSECEF01;NIM;SIG;IFU;20250101", "SIG", "NIM", "IFU", "REF", "20250101", "1", "2", "FV", "NIM-2"}},
        {"1,2", {"BFSECEF01;;;;", "", "", "", "", "", "1", "2", "", "-2"}},
        {"", {"BFSECEF01;;;;", "", "", "", "", "", "", "", "", "-"}},
    };
    // close_invoice on its own sends 1180.5 as 1180.50 and maps the reply fields by position;
    // missing fields are empty and extra ones are ignored. The QR code and mcf_reference are still
    // built from empty pieces, leaving only their separators. Case initialisers follow
    // BillResult's member order, as listed above.
    for (const auto& c : cases) {
        ScriptedDevice device;
        device.queue_text(CMD_CLOSE_INVOICE, c.reply);
        auto result = close_invoice(device, 1180.5);
        ASSERT_TRUE(result.ok()) << c.reply;
        EXPECT_EQ(*result, c.expected) << c.reply;
        EXPECT_EQ(device.data_of(CMD_CLOSE_INVOICE), (std::vector<std::string>{"1180.50"}));
    }
}

TEST(CertifyInvoice, EmptyInvoiceNumberFromTheDeviceTakesTheRequestsOwn) {
    ScriptedDevice device;
    answer_like_a_good_device(device);
    // The eighth close field is empty, so the result takes the request's invoice number exactly as
    // given. The open command carried it escaped and folded.
    device.queue_text(CMD_CLOSE_INVOICE, "1,2,FV,D,N,I,S,");
    InvoiceRequest r = minimal_request();
    r.invoice_number = "F,1 é";
    auto result = certify(device, std::move(r));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->invoice_number, "F,1 é");
    EXPECT_EQ(device.data_of(CMD_OPEN_INVOICE).front(), "1,Caisse,0000000000001,FV,TTC,S1,F^x2c;1 e");
}

}  // namespace
}  // namespace norvex

/*
 * Tests the simulated fiscal device. mock_mcf_reply builds a fixed reply for each command byte;
 * the parts that change come from two shared atomic counters, MOCK_BILL_COUNTER and
 * MOCK_TOTAL_COUNTER, which each open-invoice reply advances and later replies report.
 * SimulatedTransport feeds these replies to read_device_info and certify_invoice, so the last test
 * runs whole sequences against them. Because the counters are process-wide, the fixture sets both
 * to zero before and after every test, and any expected counter value here assumes that reset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/mcf_text.hpp"
#include "mcf/simulated_mcf.hpp"
#include "log/log_capture.hpp"

namespace norvex {
namespace {

// Resetting in TearDown as well as SetUp keeps a test that moved the counters from changing what
// the next test sees, whatever order the tests run in.
class MockMcf : public ::testing::Test {
protected:
    void SetUp() override { set_counters(0); }
    void TearDown() override { set_counters(0); }
    static void set_counters(std::uint32_t value) {
        MOCK_BILL_COUNTER.store(value);
        MOCK_TOTAL_COUNTER.store(value);
    }
    // Returns only the reply's data text and drops its seq, cmd and status fields, which most
    // tests here do not check.
    static std::string text(std::uint8_t cmd, std::string_view data = {}) { return mock_mcf_reply(cmd, data).data; }
};

// The reply's pieces as owned texts.
std::vector<std::string> pieces_of(const std::string& text) {
    // Each piece is copied into a std::string, so the result stays valid after the argument is
    // gone; callers pass a temporary reply text.
    std::vector<std::string> out;
    for (auto piece : reply_pieces(text)) out.emplace_back(piece);
    return out;
}

// The clock differs on each call, so only its shape is checked: exactly 14 decimal digits
// beginning with "20". A 13-digit text, or one containing any non-digit, fails.
bool is_clock_text(std::string_view text) {
    if (text.size() != 14) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return text.substr(0, 2) == "20";
}

TEST_F(MockMcf, EveryReplyCarriesSeq20ZeroStatusAndTheRequestByte) {
    // MCF_SEQ is read before and after the loop to show that building mock replies leaves the
    // shared sequence counter unchanged.
    const std::uint8_t seq_before = MCF_SEQ.load();
    testing::LogCapture log;
    // The list mixes known and unknown command bytes. Every reply must have seq 0x20, echo the
    // request byte and carry six zero status bytes, whatever the byte.
    for (std::uint8_t cmd : {CMD_STATUS, CMD_ADD_ITEM, std::uint8_t{0x32}, std::uint8_t{0xC4}, std::uint8_t{0x05}}) {
        McfReply reply = mock_mcf_reply(cmd, "");
        EXPECT_EQ(reply.seq, 0x20);
        EXPECT_EQ(reply.cmd, cmd);
        EXPECT_EQ(reply.status, (std::array<std::uint8_t, 6>{}));
    }
    EXPECT_EQ(MCF_SEQ.load(), seq_before);
    // This second request for 0x32 also produces the fourth warning below, so the same unknown
    // byte is logged again on each request.
    EXPECT_EQ(text(0x32), "");  // an unknown byte gets the empty text
    // One warning per unknown byte, two upper-case hexadecimal digits; known bytes log nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN norvex_driver::driver::mock: [mock] Commande inconnue : 0x32",
                               "WARN norvex_driver::driver::mock: [mock] Commande inconnue : 0xC4",
                               "WARN norvex_driver::driver::mock: [mock] Commande inconnue : 0x05",
                               "WARN norvex_driver::driver::mock: [mock] Commande inconnue : 0x32",
                           }));
}

TEST_F(MockMcf, FixedReplies) {
    // The subtotal is "4072.00" followed by 34 ",0" pieces, 35 pieces in all. The CMD_SUBTOTAL
    // case passes "anything" as data, which shows that the reply ignores its input.
    const std::string subtotal = "4072.00" + [] {
        std::string s;
        for (int i = 0; i < 34; ++i) s += ",0";
        return s;
    }();
    struct Case {
        std::uint8_t cmd;
        const char* data;
        std::string reply;
    };
    // Header keys are trimmed of surrounding whitespace but must otherwise match exactly, so "i0",
    // "I00" and the absent "I5" give an empty text. For CMD_ADD_ITEM, the amount after the first
    // '%' runs up to a tab or the next '%'. It is written with two decimals and repeated in the
    // first two pieces, so "1180.5" gives "1180.50" and "0.125" gives "0.12". A missing '%', a
    // leading space or a comma gives "0.00".
    const Case cases[] = {
        {CMD_SUBTOTAL, "anything", subtotal},
        {CMD_PAYMENT, "E100.00", "R0"},
        {CMD_INFO_LINE, "L,x", "R"},
        {CMD_CLIENT_INFO, "", "R"},
        {CMD_READ_HEADER, "I0", "SOCIÉTÉ DE TEST SARL"},
        {CMD_READ_HEADER, "I1", "1 RUE DU DÉVELOPPEUR"},
        {CMD_READ_HEADER, "I2", "QUARTIER DIGITAL"},
        {CMD_READ_HEADER, " I3 ", "+000 00 00 00 00"},
        {CMD_READ_HEADER, "\xc2\xa0I3\n", "+000 00 00 00 00"},
        {CMD_READ_HEADER, "I5", ""},
        {CMD_READ_HEADER, "i0", ""},
        {CMD_READ_HEADER, "I00", ""},
        {CMD_ADD_ITEM, "Label\tLOCBIE,B18.00%1180.5\t1000.00", "1180.50,1180.50,0,0"},
        {CMD_ADD_ITEM, "Label\tLOCBIE,B18.00%2023.6%x", "2023.60,2023.60,0,0"},
        {CMD_ADD_ITEM, "Label\tLOCBIE,A0.00%\t100.00", "0.00,0.00,0,0"},
        {CMD_ADD_ITEM, "Label\tLOCBIE,A0.00% 100\t100.00", "0.00,0.00,0,0"},
        {CMD_ADD_ITEM, "Label\tLOCBIE,A0.00%1,5\t100.00", "0.00,0.00,0,0"},
        {CMD_ADD_ITEM, "no percent", "0.00,0.00,0,0"},
        {CMD_ADD_ITEM, "x%0.125", "0.12,0.12,0,0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.cmd, c.data), c.reply) << c.data;
    // Only the "@example." part is checked, so the test does not depend on the full address.
    const std::string email = text(CMD_READ_HEADER, "I4");
    EXPECT_NE(email.find("@example."), std::string::npos) << email;
}

TEST_F(MockMcf, CountersBeforeAnyOpen) {
    // With both counters at zero, the status reply has 31 pieces. Index 3 shows the counter that
    // opens advance, indices 2 and 6 are clock readings, and 12 and 13 hold the two non-zero
    // rates.
    auto status = pieces_of(text(CMD_STATUS));
    ASSERT_EQ(status.size(), 31u);
    EXPECT_EQ(status[0], "XX01000001-1");
    EXPECT_EQ(status[1], "0000000000001");
    EXPECT_TRUE(is_clock_text(status[2])) << status[2];
    EXPECT_EQ(status[3], "0");
    EXPECT_EQ(status[4], "0");
    EXPECT_EQ(status[5], "0");
    EXPECT_TRUE(is_clock_text(status[6])) << status[6];
    EXPECT_EQ(status[7], "FV");
    EXPECT_EQ(status[8], "MOCKSIG000000");
    EXPECT_EQ(status[9], "MOCK/0000");
    EXPECT_EQ(status[10], "0.00");
    for (std::size_t i = 11; i <= 26; ++i)
        EXPECT_EQ(status[i], i == 12 ? "18.00" : i == 13 ? "10.00" : "0.00") << i;
    for (std::size_t i = 27; i <= 30; ++i) EXPECT_EQ(status[i], "0") << i;

    // The sync reply has three pieces: two counters, then a clock reading.
    auto sync = pieces_of(text(CMD_SYNC_STATUS));
    ASSERT_EQ(sync.size(), 3u);
    EXPECT_EQ(sync[0], "0");
    EXPECT_EQ(sync[1], "0");
    EXPECT_TRUE(is_clock_text(sync[2]));

    // The close reply has eight pieces: both counters, the bill type, the clock, two identifiers,
    // the signature padded with zeros to six digits, and an invoice number ending in "/counter".
    auto close = pieces_of(text(CMD_CLOSE_INVOICE, "4072.00"));
    ASSERT_EQ(close.size(), 8u);
    EXPECT_EQ(close[0], "0");
    EXPECT_EQ(close[1], "0");
    EXPECT_EQ(close[2], "FV");
    EXPECT_TRUE(is_clock_text(close[3]));
    EXPECT_EQ(close[4], "XX01000001-1");
    EXPECT_EQ(close[5], "0000000000001");
    EXPECT_EQ(close[6], "MOCKSIG000000");
    EXPECT_EQ(close[7], "QVBMOCK001/0");
}

// Each open advances both counters first and then reports the new values. Closing only reports
// them: after setting the counters to 2, one open makes the close show 3, "MOCKSIG000003" and
// "QVBMOCK001/3".
TEST_F(MockMcf, OpensAdvanceBothCountersAndWrap) {
    EXPECT_EQ(text(CMD_OPEN_INVOICE), "1,1,,,,,, ");
    EXPECT_EQ(text(CMD_OPEN_INVOICE), "2,2,,,,,, ");
    set_counters(2);
    text(CMD_OPEN_INVOICE);
    auto close = pieces_of(text(CMD_CLOSE_INVOICE));
    EXPECT_EQ(close[0], "3");
    EXPECT_EQ(close[1], "3");
    EXPECT_EQ(close[6], "MOCKSIG000003");
    EXPECT_EQ(close[7], "QVBMOCK001/3");
    EXPECT_EQ(pieces_of(text(CMD_STATUS))[3], "3");
    EXPECT_EQ(pieces_of(text(CMD_SYNC_STATUS))[0], "3");

    // The signature's six-digit padding is a minimum width. After one open from 1234566, the seven
    // digits of 1234567 appear in full.
    set_counters(1234566);
    text(CMD_OPEN_INVOICE);
    EXPECT_EQ(pieces_of(text(CMD_CLOSE_INVOICE))[6], "MOCKSIG1234567");

    // The counters are 32-bit unsigned. From 4294967294, one open gives 4294967295 and the next
    // wraps both counters to 0.
    set_counters(4294967294u);
    EXPECT_EQ(text(CMD_OPEN_INVOICE), "4294967295,4294967295,,,,,, ");
    EXPECT_EQ(text(CMD_OPEN_INVOICE), "0,0,,,,,, ");
}

// 8 threads each make 5 opens. If an increment were lost, the counters would end below 8 × 5 = 40.
TEST_F(MockMcf, ConcurrentOpensNeverLoseAnIncrement) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i) (void)mock_mcf_reply(CMD_OPEN_INVOICE, "");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(MOCK_BILL_COUNTER.load(), 40u);
    EXPECT_EQ(MOCK_TOTAL_COUNTER.load(), 40u);
}

TEST_F(MockMcf, SequencesRunToTheirEnd) {
    SimulatedTransport simulated;
    // read_device_info gathers the status, sync and header replies through the simulated
    // transport. The expected values are the zero-counter ones checked above.
    auto info = read_device_info(simulated);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->status.mid, "XX01000001-1");
    EXPECT_EQ(info->status.tax_b, "18.00");
    EXPECT_EQ(info->status.tax_c, "10.00");
    EXPECT_EQ(info->status.psvb_d, "0");
    EXPECT_EQ(info->sent_count, "0");
    EXPECT_EQ(info->pending_count, "0");
    EXPECT_EQ(info->last_error, "");
    EXPECT_EQ(info->company_name, "SOCIÉTÉ DE TEST SARL");
    EXPECT_EQ(info->phone, "+000 00 00 00 00");

    // With the counters at 6, the open inside certify_invoice makes them 7. Every counter-derived
    // field below therefore ends in 7.
    set_counters(6);
    InvoiceRequest r;
    r.client_type = "PP";
    r.isf = "S1";
    r.invoice_number = "F-1";
    ProductInput line;
    line.label = "X";
    line.tax = "B";
    line.price = 1000;
    r.products = {line};
    r.payments = {{"E", 1}, {"V", 2}};
    auto bill = certify_invoice(simulated, std::move(r));
    ASSERT_TRUE(bill.ok()) << bill.error().message();
    EXPECT_EQ(bill->bill_counter, "7");
    EXPECT_EQ(bill->total_counter, "7");
    EXPECT_EQ(bill->bill_type, "FV");
    EXPECT_EQ(bill->nim, "XX01000001-1");
    EXPECT_EQ(bill->ifu, "0000000000001");
    EXPECT_EQ(bill->security_code, "MOCKSIG000007");
    EXPECT_EQ(bill->invoice_number, "QVBMOCK001/7");
    // The reference is the NIM, a dash and the counter: "XX01000001-1" + "-" + "7".
    EXPECT_EQ(bill->mcf_reference, "XX01000001-1-7");
    // The QR text joins a fixed prefix, the NIM, the signature, the IFU and the invoice's own
    // datetime with ';'. Because the datetime is taken from the result, a changing clock cannot
    // break the comparison.
    EXPECT_EQ(bill->qr_code, "BFSECEF01;XX01000001-1;MOCKSIG000007;0000000000001;" + bill->datetime);
}

}  // namespace
}  // namespace norvex

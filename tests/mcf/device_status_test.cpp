/*
 * Tests `read_device_status` and `read_device_info` against a `ScriptedDevice`, which plays back
 * replies queued per command and records each command and its data as sent. A status reply is cut
 * at commas, and each piece fills a field by its position. A device read adds the sync status,
 * which is split the same way, and five header lines, which are trimmed but not split. The first
 * exchange that fails ends the read, and its error is returned unchanged. The last tests check
 * that `serialize_device_info` writes the 35 fields as string members under keys sorted by byte
 * value.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcf/device_status.hpp"
#include "mcf/scripted_device.hpp"

namespace norvex {
namespace {

using testing::ScriptedDevice;

// Pieces 0..30 named by their number ("p0", "p1", ...).
std::string numbered_pieces(int count) {
    std::string text;
    // The first piece has no leading comma: a count of 3 gives "p0,p1,p2", and a count of 0 gives
    // an empty reply.
    for (int i = 0; i < count; ++i) text += (i ? ",p" : "p") + std::to_string(i);
    return text;
}

TEST(DeviceStatus, FieldsComeFromTheirPieces) {
    ScriptedDevice device;
    device.queue_text(CMD_STATUS, numbered_pieces(33));  // pieces past 30 are ignored
    auto status = read_device_status(device);
    ASSERT_TRUE(status.ok());
    // A status read is exactly one CMD_STATUS exchange with empty data.
    EXPECT_EQ(device.sent(), (std::vector<testing::SentCommand>{{CMD_STATUS, ""}}));
    const DeviceStatus& s = *status;
    EXPECT_EQ(s.mid, "p0");
    EXPECT_EQ(s.ifu, "p1");
    EXPECT_EQ(s.datetime, "p2");
    EXPECT_EQ(s.counter, "p3");
    EXPECT_EQ(s.sell_bill_counter, "p4");
    EXPECT_EQ(s.settlement_bill_counter, "p5");
    // The tax letters a to p take pieces 11 to 26, so tax_h is 11+7=18 and tax_p is 11+15=26.
    // Pieces 27 to 30 are psvb_a to psvb_d, and pieces 6 to 10 fill none of the fields checked
    // here.
    EXPECT_EQ(s.tax_a, "p11");
    EXPECT_EQ(s.tax_b, "p12");
    EXPECT_EQ(s.tax_h, "p18");
    EXPECT_EQ(s.tax_p, "p26");
    EXPECT_EQ(s.psvb_a, "p27");
    EXPECT_EQ(s.psvb_d, "p30");
}

TEST(DeviceStatus, ShortOrOddRepliesAreNotErrors) {
    struct Case {
        const char* name;
        std::string reply;
        DeviceStatus expected;
    };
    DeviceStatus twelve;
    // Twelve pieces reach only piece 11, tax_a, so every later field keeps its empty default.
    twelve.mid = "p0", twelve.ifu = "p1", twelve.datetime = "p2", twelve.counter = "p3";
    twelve.sell_bill_counter = "p4", twelve.settlement_bill_counter = "p5", twelve.tax_a = "p11";
    DeviceStatus refused;
    // "E:busy" has no comma, so the whole refusal becomes the single piece mid and is not an
    // error.
    refused.mid = "E:busy";
    DeviceStatus blank_rate;
    // Twelve commas put " 18.00" in piece 12, tax_b, and its leading space is kept.
    blank_rate.tax_b = " 18.00";
    const Case cases[] = {
        {"empty", "", DeviceStatus{}},
        {"twelve pieces", numbered_pieces(12), twelve},
        {"refusal is split like any reply", "E:busy", refused},
        {"rates are kept as received", ",,,,,,,,,,,, 18.00", blank_rate},
    };
    for (const auto& c : cases) {
        ScriptedDevice device;
        device.queue_text(CMD_STATUS, c.reply);
        auto status = read_device_status(device);
        ASSERT_TRUE(status.ok()) << c.name;
        EXPECT_EQ(*status, c.expected) << c.name;
    }
}

TEST(DeviceStatus, ExchangeErrorIsPassedOnUnchanged) {
    ScriptedDevice device;
    device.queue(CMD_STATUS, DriverError::mcf_timeout());
    auto status = read_device_status(device);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), DriverError::mcf_timeout());
}

// The reply "5,0" has only two pieces, so last_sync_date and last_error stay empty. Header lines
// lose their CR, LF, tab and plain or multibyte Unicode spaces at both ends.
TEST(DeviceInfo, SevenExchangesInOrderWithTrimmedHeaderLines) {
    ScriptedDevice device;
    device.queue_text(CMD_STATUS, numbered_pieces(31));
    device.queue_text(CMD_SYNC_STATUS, "5,0");
    device.queue_text(CMD_READ_HEADER, "  LINE ONE \r\n");
    device.queue_text(CMD_READ_HEADER, "1 RUE, BP 12");  // header lines are not split at ','
    device.queue_text(CMD_READ_HEADER, "\xc2\xa0QUARTIER\xe3\x80\x80");
    device.queue_text(CMD_READ_HEADER, "+000");
    device.queue_text(CMD_READ_HEADER, "a@example.com\t");
    auto info = read_device_info(device);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(device.sent(), (std::vector<testing::SentCommand>{{CMD_STATUS, ""},
                                                                {CMD_SYNC_STATUS, ""},
                                                                {CMD_READ_HEADER, "I0"},
                                                                {CMD_READ_HEADER, "I1"},
                                                                {CMD_READ_HEADER, "I2"},
                                                                {CMD_READ_HEADER, "I3"},
                                                                {CMD_READ_HEADER, "I4"}}));
    EXPECT_EQ(info->status.mid, "p0");
    EXPECT_EQ(info->status.tax_p, "p26");
    EXPECT_EQ(info->status.psvb_d, "p30");
    EXPECT_EQ(info->sent_count, "5");
    EXPECT_EQ(info->pending_count, "0");
    EXPECT_EQ(info->last_sync_date, "");
    EXPECT_EQ(info->last_error, "");
    EXPECT_EQ(info->company_name, "LINE ONE");
    EXPECT_EQ(info->address_line1, "1 RUE, BP 12");
    EXPECT_EQ(info->address_line2, "QUARTIER");
    EXPECT_EQ(info->phone, "+000");
    EXPECT_EQ(info->email, "a@example.com");
}

TEST(DeviceInfo, FirstFailureEndsTheRead) {
    ScriptedDevice device;
    device.queue_text(CMD_READ_HEADER, "A");
    device.queue_text(CMD_READ_HEADER, "B");
    device.queue(CMD_READ_HEADER, DriverError::mcf_timeout());
    auto info = read_device_info(device);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), DriverError::mcf_timeout());
    // The third header exchange fails, so I3 and I4 are never sent.
    EXPECT_EQ(device.data_of(CMD_READ_HEADER), (std::vector<std::string>{"I0", "I1", "I2"}));

    ScriptedDevice other;
    other.queue(CMD_SYNC_STATUS, DriverError::serial_error("gone"));
    auto failed = read_device_info(other);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), DriverError::serial_error("gone"));
    // A failed sync exchange stops the read before any CMD_READ_HEADER goes out.
    EXPECT_EQ(other.sent_bytes(), (std::vector<std::uint8_t>{CMD_STATUS, CMD_SYNC_STATUS}));
}

TEST(DeviceInfo, SerializesAs35StringMembersInByteOrder) {
    // The 35 keys are 26 status fields (6 named fields, 16 tax fields and 4 psvb fields), 4 sync
    // fields and 5 header fields, written in byte order rather than in field order.
    EXPECT_EQ(to_json(serialize_device_info(DeviceInfo{})),
              "{\"address_line1\":\"\",\"address_line2\":\"\",\"company_name\":\"\",\"counter\":\"\","
              "\"datetime\":\"\",\"email\":\"\",\"ifu\":\"\",\"last_error\":\"\",\"last_sync_date\":\"\","
              "\"mid\":\"\",\"pending_count\":\"\",\"phone\":\"\",\"psvb_a\":\"\",\"psvb_b\":\"\",\"psvb_c\":\"\","
              "\"psvb_d\":\"\",\"sell_bill_counter\":\"\",\"sent_count\":\"\",\"settlement_bill_counter\":\"\","
              "\"tax_a\":\"\",\"tax_b\":\"\",\"tax_c\":\"\",\"tax_d\":\"\",\"tax_e\":\"\",\"tax_f\":\"\","
              "\"tax_g\":\"\",\"tax_h\":\"\",\"tax_i\":\"\",\"tax_j\":\"\",\"tax_k\":\"\",\"tax_l\":\"\","
              "\"tax_m\":\"\",\"tax_n\":\"\",\"tax_o\":\"\",\"tax_p\":\"\"}");

    // Each value lands under its own key.
    DeviceInfo info;
    info.status.mid = "M";
    info.status.tax_b = "18.00";
    info.status.psvb_c = "P";
    info.sent_count = "5";
    info.email = "e@example.com";
    const std::string json = to_json(serialize_device_info(info));
    for (const char* member : {"\"mid\":\"M\"", "\"tax_b\":\"18.00\"", "\"psvb_c\":\"P\"", "\"sent_count\":\"5\"",
                               "\"email\":\"e@example.com\""})
        EXPECT_NE(json.find(member), std::string::npos) << member;
}

TEST(DeviceInfo, EveryReadValueIsSerializedUnderItsOwnKey) {
    ScriptedDevice device;
    device.queue_text(CMD_STATUS, numbered_pieces(31));
    // The four sync pieces become sent_count, pending_count, last_sync_date and last_error, in
    // that order.
    device.queue_text(CMD_SYNC_STATUS, "s0,s1,s2,s3");
    for (const char* line : {"h0", "h1", "h2", "h3", "h4"}) device.queue_text(CMD_READ_HEADER, line);
    auto info = read_device_info(device);
    ASSERT_TRUE(info.ok());
    // The expected JSON ties each source piece to its key, so any field that reads from the wrong
    // position shows up as a wrong value.
    EXPECT_EQ(to_json(serialize_device_info(std::move(info).value())),
              "{\"address_line1\":\"h1\",\"address_line2\":\"h2\",\"company_name\":\"h0\",\"counter\":\"p3\","
              "\"datetime\":\"p2\",\"email\":\"h4\",\"ifu\":\"p1\",\"last_error\":\"s3\",\"last_sync_date\":\"s2\","
              "\"mid\":\"p0\",\"pending_count\":\"s1\",\"phone\":\"h3\",\"psvb_a\":\"p27\",\"psvb_b\":\"p28\","
              "\"psvb_c\":\"p29\",\"psvb_d\":\"p30\",\"sell_bill_counter\":\"p4\",\"sent_count\":\"s0\","
              "\"settlement_bill_counter\":\"p5\",\"tax_a\":\"p11\",\"tax_b\":\"p12\",\"tax_c\":\"p13\",\"tax_d\":\"p14\","
              "\"tax_e\":\"p15\",\"tax_f\":\"p16\",\"tax_g\":\"p17\",\"tax_h\":\"p18\",\"tax_i\":\"p19\",\"tax_j\":\"p20\","
              "\"tax_k\":\"p21\",\"tax_l\":\"p22\",\"tax_m\":\"p23\",\"tax_n\":\"p24\",\"tax_o\":\"p25\",\"tax_p\":\"p26\"}");
}

}  // namespace
}  // namespace norvex

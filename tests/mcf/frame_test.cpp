// Request frames, the sequence byte, reply decoding and text un-escaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mcf/frame.hpp"
#include "mcf/serial_port.hpp"

namespace norvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

unsigned nibble_sum(const Bytes& frame) {
    // The request's BCC read back from its four nibble bytes.
    const std::size_t n = frame.size();
    return ((frame[n - 5] - 0x30u) << 12) | ((frame[n - 4] - 0x30u) << 8) | ((frame[n - 3] - 0x30u) << 4) |
           (frame[n - 2] - 0x30u);
}

TEST(McfFrame, StatusRequestWithSeq20IsTheTenKnownBytes) {
    EXPECT_EQ(detail::build_mcf_frame(0x20, CMD_STATUS, ""),
              (Bytes{0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03}));
}

TEST(McfFrame, LengthWrapsAndChecksumKeepsSixteenBits) {
    struct Case {
        std::size_t data_len;
        char fill;
        std::uint8_t len;
    };
    const Case cases[] = {
        {219, 'a', 0xFF},
        {220, 'a', 0x00},  // the frame is still sent with LEN 0
        {300, '\xFF', 0x50},  // data sum alone passes 0xFFFF
    };
    for (const auto& c : cases) {
        const std::string data(c.data_len, c.fill);
        const Bytes frame = detail::build_mcf_frame(0x7E, CMD_ADD_ITEM, data);
        ASSERT_EQ(frame.size(), c.data_len + 10);
        EXPECT_EQ(frame[1], c.len) << c.data_len;
        unsigned sum = c.len + 0x7E + CMD_ADD_ITEM + 0x05;
        for (char ch : data) sum += static_cast<std::uint8_t>(ch);
        EXPECT_EQ(nibble_sum(frame), sum & 0xFFFF) << c.data_len;
        for (std::size_t k = frame.size() - 5; k < frame.size() - 1; ++k) {
            EXPECT_TRUE(frame[k] >= 0x30 && frame[k] <= 0x3F);  // never the letters A-F
        }
        EXPECT_EQ(frame[c.data_len + 4], AMB);
        EXPECT_EQ(frame.back(), ETX);
    }
}

TEST(McfFrame, SequenceRunsFrom20ToFFAndWraps) {
    MCF_SEQ.store(0xFE);
    EXPECT_EQ(detail::take_mcf_seq(), 0xFE);
    EXPECT_EQ(detail::take_mcf_seq(), 0xFF);
    EXPECT_EQ(detail::take_mcf_seq(), 0x20);
    EXPECT_EQ(MCF_SEQ.load(), 0x21);
}

TEST(McfFrame, ConcurrentTakesNeverShareOrSkipAValue) {
    // 4 threads x 10 rounds of the 224 values: each value exactly 40 times.
    MCF_SEQ.store(0x20);
    std::array<std::atomic<int>, 256> seen{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2240; ++i) seen[detail::take_mcf_seq()].fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    for (int v = 0; v < 256; ++v) EXPECT_EQ(seen[static_cast<std::size_t>(v)].load(), v < 0x20 ? 0 : 40) << v;
    EXPECT_EQ(MCF_SEQ.load(), 0x20);
}

// A reply frame: SOH LEN SEQ CMD DATA BRK status AMB BCC ETX, with the
// checksum S (LEN..AMB) turned into the BCC by `bcc`.
struct ReplyBuilder {
    std::uint8_t seq = 0x31;
    std::uint8_t cmd = CMD_STATUS;
    std::array<std::uint8_t, 6> status{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};

    unsigned sum(std::string_view data) const {
        unsigned s = 0x2C + seq + cmd + BRK + AMB;
        for (char c : data) s += static_cast<std::uint8_t>(c);
        for (auto b : status) s += b;
        return s & 0xFFFF;
    }
    Bytes frame(std::string_view data, std::string_view bcc_text) const {
        Bytes r;
        r.reserve(data.size() + bcc_text.size() + 12);
        for (std::uint8_t b : {SOH, std::uint8_t{0x2C}, seq, cmd}) r.push_back(b);
        r.insert(r.end(), data.begin(), data.end());
        r.push_back(BRK);
        r.insert(r.end(), status.begin(), status.end());
        r.push_back(AMB);
        r.insert(r.end(), bcc_text.begin(), bcc_text.end());
        r.push_back(ETX);
        return r;
    }
    static std::string nibbles(unsigned v) {
        std::string s;
        for (int shift = 12; shift >= 0; shift -= 4) s.push_back(static_cast<char>(0x30 + ((v >> shift) & 0xF)));
        return s;
    }
};

TEST(McfReplyDecode, AcceptedChecksumForms) {
    const ReplyBuilder b;
    const std::string data = "OK,1";
    const unsigned s = b.sum(data);
    struct Case {
        std::string name;
        std::string bcc;
    };
    const Case cases[] = {
        {"nibbles", ReplyBuilder::nibbles(s)},
        {"hex upper", fmt::format("{:04X}", s)},
        {"hex lower", fmt::format("{:04x}", s)},
        {"plus sign", fmt::format("+{:03X}", s & 0xFFF)},
        {"S+SEQ", ReplyBuilder::nibbles((s + b.seq) & 0xFFFF)},
        {"S+SEQ+CMD", ReplyBuilder::nibbles((s + b.seq + b.cmd) & 0xFFFF)},
        {"S+CMD", ReplyBuilder::nibbles((s + b.cmd) & 0xFFFF)},
        {"S+E1", ReplyBuilder::nibbles((s + 0xE1) & 0xFFFF)},
    };
    for (const auto& c : cases) {
        if (c.name == "plus sign" && s > 0xFFF) continue;
        auto reply = detail::decode_mcf_reply(b.frame(data, c.bcc));
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().message();
        EXPECT_EQ(reply->data, data);
        EXPECT_EQ(reply->status, b.status);
        EXPECT_EQ(reply->seq, b.seq);
        EXPECT_EQ(reply->cmd, b.cmd);
    }
}

TEST(McfReplyDecode, Faults) {
    const ReplyBuilder b;
    const unsigned s = b.sum("OK");
    auto with_bcc = [&](std::string_view data, unsigned v) { return b.frame(data, ReplyBuilder::nibbles(v)); };
    Bytes not_soh = with_bcc("OK", s);
    not_soh[0] = 'G';
    struct Case {
        std::string name;
        Bytes reply;
        std::string message;
    };
    const Case cases[] = {
        {"13 bytes", Bytes(13, SOH), "Trame trop courte : 13 octets (min 14)"},
        {"not SOH", not_soh, "SOH attendu, reçu : 0x47"},
        {"S+E0", with_bcc("OK", s + 0xE0), fmt::format("BCC invalide : attendu 0x{:04X}, reçu 0x{:04X}", s, s + 0xE0)},
        {"14 bytes", {SOH, 0x2C, 0x20, 0xC1, BRK, 1, 2, 3, 4, 5, 6, AMB, 0x30, ETX}, "BRK/AMB/BCC introuvables dans la trame"},
        {"16 bytes", {SOH, 0x2C, 0x20, 0xC1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', ETX},
         "BRK/AMB/BCC introuvables dans la trame"},
        {"BCC not a number", b.frame("OK", "ZZ12"), "BRK/AMB/BCC introuvables dans la trame"},
        {"bad second byte", with_bcc("\xC3(", b.sum("\xC3(")),
         "Données DATA non-UTF8 : invalid utf-8 sequence of 1 bytes from index 0"},
        {"bad third byte", with_bcc("ab\xE2\x82(", b.sum("ab\xE2\x82(")),
         "Données DATA non-UTF8 : invalid utf-8 sequence of 2 bytes from index 2"},
        {"bad fourth byte", with_bcc("\xF0\x9F\x98(", b.sum("\xF0\x9F\x98(")),
         "Données DATA non-UTF8 : invalid utf-8 sequence of 3 bytes from index 0"},
        {"surrogate", with_bcc("\xED\xA0\x80", b.sum("\xED\xA0\x80")),
         "Données DATA non-UTF8 : invalid utf-8 sequence of 1 bytes from index 0"},
        {"ends inside", with_bcc("ok\xE2\x82", b.sum("ok\xE2\x82")),
         "Données DATA non-UTF8 : incomplete utf-8 byte sequence from index 2"},
        // The checks come in order: length, SOH, checksum, UTF-8.
        {"short and not SOH", Bytes(13, 'G'), "Trame trop courte : 13 octets (min 14)"},
        {"not SOH and no BRK", Bytes(16, 'G'), "SOH attendu, reçu : 0x47"},
        {"bad checksum and bad UTF-8", with_bcc("\xC3(", b.sum("\xC3(") + 1),
         fmt::format("BCC invalide : attendu 0x{:04X}, reçu 0x{:04X}", b.sum("\xC3("), b.sum("\xC3(") + 1)},
    };
    for (const auto& c : cases) {
        auto reply = detail::decode_mcf_reply(c.reply);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error().kind(), DriverError::Kind::SERIAL_ERROR) << c.name;
        EXPECT_EQ(reply.error().message(), c.message) << c.name;
    }
}

TEST(McfReplyDecode, BrkAmbInsideDataWithWrongChecksumIsPassedOver) {
    const ReplyBuilder b;
    // DATA holds its own BRK, six bytes, AMB and four nibble bytes that are no checksum.
    const std::string data = std::string("A\x04") + "123456\x05" + "0000Z";
    auto reply = detail::decode_mcf_reply(b.frame(data, ReplyBuilder::nibbles(b.sum(data))));
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply->data, data);
}

TEST(McfReplyDecode, AnEarlierCandidateThatFitsWins) {
    // The real checksum sits after an early BRK; the bytes behind it are ignored.
    ReplyBuilder b;
    Bytes r = b.frame("X", ReplyBuilder::nibbles(b.sum("X")));
    r.pop_back();
    const std::string tail = "junk\x04......\x05" "0000";
    r.insert(r.end(), tail.begin(), tail.end());
    r.push_back(ETX);
    auto reply = detail::decode_mcf_reply(r);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->data, "X");
}

TEST(McfReplyDecode, DataIsUnescapedAndAppErrorIsNoFault) {
    const ReplyBuilder b;
    for (std::string data : {"a^x2c;b^xa;", "E:12^x2c;refus"}) {
        auto reply = detail::decode_mcf_reply(b.frame(data, ReplyBuilder::nibbles(b.sum(data))));
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply->data, unescape_mcf_text(data));
    }
}

TEST(McfText, Unescape) {
    const std::pair<std::string, std::string> cases[] = {
        {"a^x2c;b^xa;", "a,b\r"},
        {"^xd;^lt;^gt;^amp;", "\n<>&"},
        {"^x2d;^amp", "^x2d;^amp"},  // unknown or unfinished escapes stay
        {"^amp;lt;", "&lt;"},          // one pass per escape, '&' last
        {"Café ^ ;", "Café ^ ;"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unescape_mcf_text(in), out) << in;
}

// A port that plays back a script of reads (bytes or an error) and notes its
// input discards and writes in order ('d', 'w'), for the port failures a
// pseudo-terminal cannot produce.
class ScriptedPort final : public SerialPort {
public:
    Expected<void, PortError> write_outcome;
    Expected<void, PortError> discard_outcome;
    std::deque<Expected<Bytes, PortError>> reads;
    std::string calls;

    Expected<void, PortError> write_all(std::span<const std::uint8_t>) override {
        calls += 'w';
        return write_outcome;
    }
    Expected<void, PortError> discard_input() override {
        calls += 'd';
        return discard_outcome;
    }
    Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) override {
        if (reads.empty()) return PortError{PortError::Kind::Timeout, "timed out"};
        auto next = std::move(reads.front());
        reads.pop_front();
        if (!next.ok()) return next.error();
        std::copy(next->begin(), next->end(), buf.begin());
        return next->size();
    }
};

TEST(McfTransact, PortFailures) {
    MCF_SEQ.store(0x40);
    ScriptedPort write_fails;
    write_fails.write_outcome = PortError{PortError::Kind::Other, "Le périphérique ne reconnaît pas la commande."};
    auto r = detail::mcf_transact_within(write_fails, CMD_STATUS, "", std::chrono::milliseconds(50));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::serial_error("Erreur d'écriture : Le périphérique ne reconnaît pas la commande."));
    EXPECT_EQ(MCF_SEQ.load(), 0x41);  // the sequence byte is spent all the same

    // A port whose input cannot be dropped gets no frame.
    ScriptedPort discard_fails;
    discard_fails.discard_outcome = PortError{PortError::Kind::Other, "Input/output error"};
    r = detail::mcf_transact_within(discard_fails, CMD_STATUS, "", std::chrono::milliseconds(50));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::serial_error("Erreur d'écriture : Input/output error"));
    EXPECT_EQ(discard_fails.calls, "d");

    ScriptedPort read_fails;
    read_fails.reads.push_back(PortError{PortError::Kind::Other, "Input/output error"});
    r = detail::mcf_transact_within(read_fails, CMD_STATUS, "", std::chrono::milliseconds(50));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::serial_error("Input/output error"));

    // A read that ends on a 0x03 inside the data closes the reply there: the
    // frame is judged as it stands, the rest is not waited for.
    ScriptedPort early_end;
    early_end.reads.push_back(Bytes{SOH, 0x2C, 0x20, CMD_STATUS, 'a', ETX});
    early_end.reads.push_back(Bytes{'b', BRK, 0, 0, 0, 0, 0, 0, AMB, '0', '0', '0', '0', ETX});
    r = detail::mcf_transact_within(early_end, CMD_STATUS, "", std::chrono::milliseconds(500));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::serial_error("Trame trop courte : 6 octets (min 14)"));
    EXPECT_EQ(early_end.reads.size(), 1u);

    ScriptedPort quiet;  // only read time-outs
    r = detail::mcf_transact_within(quiet, CMD_STATUS, "", std::chrono::milliseconds(20));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::mcf_timeout());
}

TEST(McfTransact, NakOnlyCountsBeforeTheReplyBegins) {
    const ReplyBuilder b;
    const std::string data = "A\x15" "B";
    const Bytes reply = b.frame(data, ReplyBuilder::nibbles(b.sum(data)));
    ScriptedPort port;
    // SYN dropped, then the reply (holding a NAK byte) split over two reads,
    // with an empty read between them.
    port.reads.push_back(Bytes{SYN, SYN, reply[0], reply[1]});
    port.reads.push_back(Bytes{});
    port.reads.push_back(Bytes(reply.begin() + 2, reply.end()));
    auto r = detail::mcf_transact_within(port, CMD_STATUS, "", std::chrono::milliseconds(500));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->data, data);
    EXPECT_EQ(port.calls, "dw");  // the line is emptied before the frame goes out

    // A NAK that comes first drops the rest of its read and resends.
    ScriptedPort nak_then_reply;
    nak_then_reply.reads.push_back(Bytes{SYN, NAK, SOH, 0x03});
    nak_then_reply.reads.push_back(reply);
    r = detail::mcf_transact_within(nak_then_reply, CMD_STATUS, "", std::chrono::milliseconds(500));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(nak_then_reply.calls, "dwdw");  // and again before the resend
}

}  // namespace
}  // namespace norvex

// Exchanges over a real serial port with the fake MCF of tests/tools/fake_mcf.py
// on the other end (a pseudo-terminal; under Wine mapped as a COM port). The
// ctest entry "mcf_link" starts the device and names the port in
// NORVEX_TEST_MCF_PORT; without it these tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "config/config.hpp"
#include "mcf/frame.hpp"
#include "mcf/port_open.hpp"
#include "log/logger.hpp"
#include "mcf/fake_mcf_log.hpp"

namespace norvex {
namespace {

using namespace std::chrono_literals;

class McfLink : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("NORVEX_TEST_MCF_PORT");
        if (!port || !*port) GTEST_SKIP() << "needs the fake MCF (ctest -R mcf_link)";
        config_.device_port = port;
        reopen();
    }

    void reopen() {
        port_.reset();
        MCF_SEQ.store(0x57);  // whatever came before, the open starts over at 0x20
        auto opened = detail::open_mcf_port_with(config_, {});
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        port_ = std::move(opened).value();
        ASSERT_EQ(MCF_SEQ.load(), 0x20);
    }

    Result<McfReply> ask(std::string_view data, std::chrono::milliseconds deadline = 3000ms) {
        return detail::mcf_transact_within(*port_, CMD_STATUS, data, deadline);
    }

    DriverConfig config_;
    std::unique_ptr<SerialPort> port_;
};

TEST_F(McfLink, EchoCarriesSequenceFromTwentyAfterOpen) {
    auto r = ask("echo|Café");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->data, "echo|Café");
    EXPECT_EQ(r->seq, 0x20);
    EXPECT_EQ(r->cmd, CMD_STATUS);
    EXPECT_EQ(r->status, (std::array<std::uint8_t, 6>{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}));
    r = ask("echo");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->seq, 0x21);
}

TEST_F(McfLink, ReplyShapes) {
    struct Case {
        std::string request;
        std::string data;  // expected reply text
    };
    const Case cases[] = {
        {"syn-before", "syn-before"},
        {"syn-after-etx", "syn-after-etx"},
        {"split", "split"},
        {"big", std::string(700, 'x')},
        {"text", "a,b\rc\n<é>&^x2d;"},
        {"echo|" + std::string(215, 'y'), "echo|" + std::string(215, 'y')},  // 220 bytes: LEN 0x00
        {"bcc:nibbles", "bcc:nibbles"},
        {"bcc:hex-upper", "bcc:hex-upper"},
        {"bcc:hex-lower", "bcc:hex-lower"},
        {"bcc:seq", "bcc:seq"},
        {"bcc:seq-cmd", "bcc:seq-cmd"},
        {"bcc:cmd", "bcc:cmd"},
        {"bcc:e1", "bcc:e1"},
    };
    for (const auto& c : cases) {
        auto r = ask(c.request);
        ASSERT_TRUE(r.ok()) << c.request << ": " << r.error().message();
        EXPECT_EQ(r->data, c.data) << c.request;
    }
}

TEST_F(McfLink, FaultyReplies) {
    struct Case {
        std::string request;
        DriverError::Kind kind;
        std::string message_start;
    };
    const Case cases[] = {
        {"bcc:e0", DriverError::Kind::SERIAL_ERROR, "BCC invalide : attendu 0x"},
        {"garbage-short", DriverError::Kind::SERIAL_ERROR, "Trame trop courte : 4 octets (min 14)"},
        {"garbage", DriverError::Kind::SERIAL_ERROR, "SOH attendu, reçu : 0x47"},
        {"silence", DriverError::Kind::MCF_TIMEOUT, ""},
        {"syn-after", DriverError::Kind::MCF_TIMEOUT, ""},  // a trailing SYN leaves the reply open
    };
    for (const auto& c : cases) {
        auto r = ask(c.request, 400ms);
        ASSERT_FALSE(r.ok()) << c.request;
        EXPECT_EQ(r.error().kind(), c.kind) << c.request;
        EXPECT_EQ(r.error().message().substr(0, c.message_start.size()), c.message_start) << c.request;
        // The port stays usable for the next exchange.
        auto next = ask("echo|after");
        ASSERT_TRUE(next.ok()) << c.request << " then: " << next.error().message();
        EXPECT_EQ(next->data, "echo|after");
    }
}

// Bytes the device sends when no request waits for them stay in the line; the
// next exchange must not take them for its reply.
TEST_F(McfLink, BytesLeftInTheLineAreNotTakenForTheNextReply) {
    const testing::FakeMcfLog log;
    struct Case {
        std::string request;
        bool times_out;     // the caller gives up before the answer comes
        std::string event;  // logged by the device once the bytes are in the line
    };
    const Case cases[] = {
        {"late:1300", true, "< late"},  // the whole reply, 1 s after the deadline
        {"tail:10", false, "< tail"},   // ten stray bytes after a complete reply
    };
    for (const auto& c : cases) {
        const std::size_t from = log.lines().size();
        auto r = ask(c.request, 300ms);
        if (c.times_out) {
            ASSERT_FALSE(r.ok()) << c.request;
            EXPECT_EQ(r.error(), DriverError::mcf_timeout()) << c.request;
        } else {
            ASSERT_TRUE(r.ok()) << c.request << ": " << r.error().message();
            EXPECT_EQ(r->data, c.request);
        }
        ASSERT_TRUE(log.wait_for(c.event, from)) << c.request;
        const std::uint8_t seq = MCF_SEQ.load();
        auto next = ask("echo|next");
        ASSERT_TRUE(next.ok()) << c.request << " then: " << next.error().message();
        EXPECT_EQ(next->data, "echo|next") << c.request;
        EXPECT_EQ(next->seq, seq) << c.request;
    }
}

TEST_F(McfLink, NakResendsTheSameFrameThreeTimesAtMost) {
    auto r = ask("nak:2");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->seq, 0x20);
    auto stats = ask("stats");
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->data, "frames=3");

    reopen();
    log::init_logging();
    ::testing::internal::CaptureStdout();
    r = ask("nak:4");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError::mcf_nak());
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NE(out.find("[MCF] NAK reçu (tentative " + std::to_string(k) + "/3), relance avec SEQ=0x20"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(out.find("tentative 4/3"), std::string::npos);
    stats = ask("stats");
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->data, "frames=4");  // four identical frames, one SEQ
    EXPECT_EQ(stats->seq, 0x21);
}

TEST_F(McfLink, VanishedDeviceFailsAndTheNextOpenWorks) {
    auto r = ask("vanish", 1000ms);
    ASSERT_FALSE(r.ok());
    // Linux reports the hang-up as a read error; Wine's COM layer may only go quiet.
    EXPECT_TRUE(r.error().kind() == DriverError::Kind::SERIAL_ERROR || r.error().kind() == DriverError::Kind::MCF_TIMEOUT)
        << r.error().code();
    reopen();
    r = ask("echo|back");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->data, "echo|back");
    EXPECT_EQ(r->seq, 0x20);
}

}  // namespace
}  // namespace norvex

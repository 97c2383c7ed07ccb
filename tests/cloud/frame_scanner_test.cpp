// The frame header follower under the cloud link's WebSocket layer: the
// first frame over the limit is found wherever the stream is cut, in every
// length form, masked or not, and never in the HTTP head before the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloud/frame_scanner.hpp"

namespace norvex {
namespace {

using cloud::FrameScanner;

// A frame header in the shortest length form.
std::string header(std::uint64_t length, bool masked) {
    std::string out(1, '\x81');
    unsigned char mask_bit = masked ? 0x80 : 0;
    if (length < 126) {
        out.push_back(static_cast<char>(mask_bit | length));
    } else if (length < 65536) {
        out.push_back(static_cast<char>(mask_bit | 126));
        for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
    } else {
        out.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
    }
    if (masked) out.append("MASK");
    return out;
}
// A frame with a payload of zero bytes.
std::string frame(std::uint64_t length, bool masked) { return header(length, masked) + std::string(length, '\0'); }

TEST(FrameScanner, FindsTheFirstFrameOverTheLimitWhereverTheStreamIsCut) {
    constexpr std::uint64_t limit = 70000;
    // The head holds the bytes of a frame header over the limit: not one.
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nX: \x81\x7f\xff\xff\xff\xff\xff\xff\xff\xff\r\n\r\n";
    const std::string under = head + frame(0, false) + frame(125, false) + frame(126, true) + frame(65535, false) +
                              frame(limit, true) + frame(3, false);
    for (std::uint64_t over : {limit + 1, std::uint64_t{1} << 40}) {
        const std::string stream = under + header(over, false);
        const std::size_t header_at = under.size();
        for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, stream.size()}) {
            FrameScanner scanner(limit);
            std::size_t passed = 0;
            for (std::size_t at = 0; at < stream.size() && !scanner.over_limit(); at += cut) {
                std::size_t n = std::min(cut, stream.size() - at);
                passed += scanner.take(reinterpret_cast<const unsigned char*>(stream.data() + at), n);
            }
            ASSERT_TRUE(scanner.over_limit()) << "over " << over << " cut " << cut;
            // Every byte before that frame is passed on, never its whole header.
            EXPECT_GE(passed, header_at) << "over " << over << " cut " << cut;
            EXPECT_LT(passed, stream.size()) << "over " << over << " cut " << cut;
            EXPECT_EQ(scanner.take(reinterpret_cast<const unsigned char*>("x"), 1), 0u);
        }
        FrameScanner whole(limit);
        EXPECT_EQ(whole.take(reinterpret_cast<const unsigned char*>(under.data()), under.size()), under.size());
        EXPECT_FALSE(whole.over_limit());
    }
}

}  // namespace
}  // namespace norvex

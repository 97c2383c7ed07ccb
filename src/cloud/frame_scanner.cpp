// The frame header follower under the WebSocket layer (RFC 6455 section 5.2).
#include "cloud/frame_scanner.hpp"

#include <algorithm>

namespace norvex::cloud {

std::size_t FrameScanner::take(const unsigned char* data, std::size_t size) {
    static constexpr unsigned char kHeadEnd[] = {'\r', '\n', '\r', '\n'};
    if (over_limit_) return 0;
    std::size_t header_start = 0;  // in this call
    std::size_t i = 0;
    while (i < size) {
        switch (phase_) {
        case Phase::Head: {
            unsigned char c = data[i++];
            // On a mismatch a '\r' restarts the match at one byte, so "\r\r\n\r\n" still ends the
            // head at its last byte.
            if (c == kHeadEnd[head_matched_]) ++head_matched_;
            else head_matched_ = c == '\r' ? 1 : 0;
            if (head_matched_ == 4) phase_ = Phase::Header;
            break;
        }
        case Phase::Header: {
            // Records where this frame's header began in this call. A header begun in an earlier
            // call leaves it at 0, so a refused frame then passes none of this call's bytes.
            if (header_size_ == 0) header_start = i;
            header_[header_size_++] = data[i++];
            if (header_size_ == 2) {
                unsigned len7 = header_[1] & 0x7Fu;
                // The low seven bits of the second byte: 126 means a 16-bit length follows (4
                // header bytes), 127 a 64-bit one (10 bytes), anything else is the length itself.
                header_needed_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
            }
            if (header_size_ < header_needed_) break;
            std::uint64_t length = header_[1] & 0x7Fu;
            if (header_needed_ > 2) {
                length = 0;
                for (std::size_t k = 2; k < header_needed_; ++k) length = (length << 8) | header_[k];
            }
            if (length > max_payload_) {
                over_limit_ = true;
                return header_start;
            }
            bool masked = (header_[1] & 0x80u) != 0;
            // The 4-byte mask key is skipped with the payload. An empty unmasked frame goes
            // straight back to reading the next header.
            skip_ = length + (masked ? 4 : 0);
            header_size_ = 0;
            header_needed_ = 2;
            phase_ = skip_ > 0 ? Phase::Payload : Phase::Header;
            break;
        }
        case Phase::Payload: {
            // Passes as much of the payload as this call holds; the rest is skipped in later
            // calls.
            std::uint64_t n = std::min<std::uint64_t>(skip_, size - i);
            i += static_cast<std::size_t>(n);
            skip_ -= n;
            if (skip_ == 0) phase_ = Phase::Header;
            break;
        }
        }
    }
    return size;
}

}  // namespace norvex::cloud

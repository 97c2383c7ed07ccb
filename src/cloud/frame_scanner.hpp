// Follows the frame headers in one direction of a WebSocket connection's byte
// stream, so that a frame's announced size can be refused before its payload
// is read. The WebSocket layer itself limits only whole messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvex::cloud {

class FrameScanner {
public:
    // `max_payload`: the largest payload a single frame may announce.
    explicit FrameScanner(std::uint64_t max_payload) : max_payload_(max_payload) {}

    // Takes the next `size` bytes of the stream: first the HTTP head, up to
    // its empty line, then frames. Gives how many of them may be passed on:
    // all, or, when a frame announces more than the limit, those before that
    // frame's header (none when the header began in an earlier call), so that
    // the reader never gets the whole header. Then none of any later call.
    std::size_t take(const unsigned char* data, std::size_t size);
    bool over_limit() const { return over_limit_; }

private:
    enum class Phase { Head, Header, Payload };

    std::uint64_t max_payload_;
    Phase phase_ = Phase::Head;
    int head_matched_ = 0;             // bytes of "\r\n\r\n" matched so far
    unsigned char header_[10] = {};    // the frame header up to its length
    std::size_t header_size_ = 0;
    std::size_t header_needed_ = 2;
    std::uint64_t skip_ = 0;           // mask key and payload bytes still to pass
    bool over_limit_ = false;
};

}  // namespace norvex::cloud

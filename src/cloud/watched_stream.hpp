// The byte stream under the cloud link's WebSocket layer (above TLS). It
// refuses an incoming frame that announces more than 16 MiB, a limit the
// WebSocket layer does not set on single frames, and it keeps the first
// failed write: the only writes made from within a read are the WebSocket
// layer's own answers to control frames, so a read that fails after one of
// them failed to write is that answer's failure. It also tells when the
// WebSocket layer starts closing the stream below, which it does only after
// its own close frame has been written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/async_base.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "cloud/frame_scanner.hpp"

namespace norvex::cloud {

inline constexpr std::uint64_t kMaxFramePayload = 16u * 1024 * 1024;

// The error of a read that met a frame over kMaxFramePayload.
const boost::system::error_category& frame_limit_category();
inline boost::system::error_code frame_too_big() { return {1, frame_limit_category()}; }

template <class Next>
class WatchedStream {
public:
    using next_layer_type = std::remove_reference_t<Next>;
    using executor_type = boost::beast::executor_type<next_layer_type>;

    template <class... Args>
    explicit WatchedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    next_layer_type& next_layer() noexcept { return next_; }
    const next_layer_type& next_layer() const noexcept { return next_; }

    // The error of the first write that failed, if one did.
    const std::optional<boost::beast::error_code>& failed_write() const { return failed_write_; }

    // Called when the WebSocket layer starts closing the stream below.
    void on_teardown(std::function<void()> hook) { on_teardown_ = std::move(hook); }
    void teardown_begins() {
        if (on_teardown_) on_teardown_();
    }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h, const MutableBuffers& b) {
                ReadOp<std::decay_t<decltype(h)>, MutableBuffers>(std::move(h), *this, b);
            },
            handler, buffers);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h, const ConstBuffers& b) {
                WriteOp<std::decay_t<decltype(h)>>(std::move(h), *this, b);
            },
            handler, buffers);
    }

private:
    template <class Handler, class Buffers>
    struct ReadOp : boost::beast::async_base<Handler, executor_type> {
        WatchedStream& self;
        Buffers buffers;
        ReadOp(Handler&& h, WatchedStream& s, const Buffers& b)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), s.get_executor()), self(s), buffers(b) {
            if (self.incoming_.over_limit()) {
                this->complete(false, frame_too_big(), 0);
                return;
            }
            self.next_.async_read_some(buffers, std::move(*this));
        }
        void operator()(boost::beast::error_code ec, std::size_t n) {
            // The bytes before a frame over the limit are passed on; the read
            // after them fails.
            if (!ec) n = self.scan(buffers, n);
            if (!ec && n == 0 && self.incoming_.over_limit()) ec = frame_too_big();
            this->complete_now(ec, n);
        }
    };

    template <class Handler>
    struct WriteOp : boost::beast::async_base<Handler, executor_type> {
        WatchedStream& self;
        template <class Buffers>
        WriteOp(Handler&& h, WatchedStream& s, const Buffers& b)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), s.get_executor()), self(s) {
            self.next_.async_write_some(b, std::move(*this));
        }
        void operator()(boost::beast::error_code ec, std::size_t n) {
            if (ec && !self.failed_write_) self.failed_write_ = ec;
            this->complete_now(ec, n);
        }
    };

    // The scanner over the first n bytes read; how many may be passed on.
    template <class Buffers>
    std::size_t scan(const Buffers& buffers, std::size_t n) {
        std::size_t passed = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer piece(*it);
            std::size_t k = std::min(n, piece.size());
            std::size_t taken = incoming_.take(static_cast<const unsigned char*>(piece.data()), k);
            passed += taken;
            if (taken < k) break;
            n -= k;
        }
        return passed;
    }

    Next next_;
    FrameScanner incoming_{kMaxFramePayload};
    std::optional<boost::beast::error_code> failed_write_;
    std::function<void()> on_teardown_;
};

// The WebSocket layer's closing of the stream goes to the stream below.
template <class Next>
void teardown(boost::beast::role_type role, WatchedStream<Next>& s, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    s.teardown_begins();
    teardown(role, s.next_layer(), ec);
}
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, WatchedStream<Next>& s, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    s.teardown_begins();
    async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace norvex::cloud

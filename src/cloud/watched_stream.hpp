// The byte stream under the cloud link's WebSocket layer (above TLS). It
// refuses an incoming frame that announces more than 16 MiB, a limit the
// WebSocket layer does not set on single frames, and it keeps the first
// failed write: the only writes made from within a read are the WebSocket
// layer's own answers to control frames, so a read that fails after one of
// them failed to write is that answer's failure.
//
// When the WebSocket layer closes the connection (after the platform's close
// frame, or after a read that failed on a frame it refuses), it has written
// its own close frame; the closing handshake would then wait for the platform
// to end TCP (or to answer TLS's close_notify). Here that closing closes the
// socket at once: a platform that keeps the connection open and says nothing
// more cannot hold the link.
//
// Every outgoing frame passes here, the WebSocket layer's own pongs and close
// frame included, so the write bound is kept here too: a write that makes no
// progress within the bound (not one byte taken by the layer below) closes
// the socket, and that write, as every later one, fails with
// beast::error::timeout. A peer that stops reading cannot hold a write, nor
// what waits behind it, for ever; one that reads slowly gets the whole of a
// large frame, however long it takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/async_base.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>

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
    explicit WatchedStream(Args&&... args)
        : next_(std::forward<Args>(args)...), deadline_(std::make_shared<WriteDeadline>(next_.get_executor())) {}
    // The deadline's handler reaches the stream by its address.
    WatchedStream(const WatchedStream&) = delete;
    WatchedStream& operator=(const WatchedStream&) = delete;

    executor_type get_executor() noexcept { return next_.get_executor(); }
    next_layer_type& next_layer() noexcept { return next_; }
    const next_layer_type& next_layer() const noexcept { return next_; }

    // The longest a write may wait for the layer below to take some of its
    // bytes; without it, writes are not bounded.
    void set_write_timeout(std::chrono::steady_clock::duration bound) { write_timeout_ = bound; }

    // The error of the first write that failed, if one did.
    const std::optional<boost::beast::error_code>& failed_write() const { return failed_write_; }

    // Closes the socket; what is under way on it fails.
    void close_now() {
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer(next_).socket().cancel(ignored);
        boost::beast::get_lowest_layer(next_).socket().close(ignored);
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
                WriteOp<std::decay_t<decltype(h)>, ConstBuffers>(std::move(h), *this, b);
            },
            handler, buffers);
    }

private:
    // The bound of the write under way. The timer's handler holds it weakly:
    // a handler already queued when the stream goes finds it gone and leaves
    // the stream alone.
    struct WriteDeadline {
        explicit WriteDeadline(const executor_type& ex) : timer(ex) {}
        boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                          boost::asio::wait_traits<std::chrono::steady_clock>, executor_type>
            timer;
        std::uint64_t running = 0;  // the number of the write whose bound runs, 0 for none
        std::uint64_t armed = 0;    // how many bounds have been started
        bool expired = false;       // one ran out: the socket is closed
    };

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
            // Once the write bound has run out, the write under way reports
            // first, so that the connection ends with that frame's failure
            // rather than with this read, which the closed socket also ends.
            if (self.deadline_->expired && self.writing_) {
                boost::asio::post(self.get_executor(), boost::beast::bind_front_handler(std::move(*this), ec, n));
                return;
            }
            // The bytes before a frame over the limit are passed on; the read
            // after them fails.
            if (!ec) n = scan(self.incoming_, buffers, n);
            if (!ec && n == 0 && self.incoming_.over_limit()) ec = frame_too_big();
            this->complete_now(ec, n);
        }
    };

    template <class Handler, class Buffers>
    struct WriteOp : boost::beast::async_base<Handler, executor_type> {
        WatchedStream& self;
        WriteOp(Handler&& h, WatchedStream& s, const Buffers& b)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), s.get_executor()), self(s) {
            self.writing_ = true;
            self.start_bound();
            self.next_.async_write_some(b, std::move(*this));
        }
        void operator()(boost::beast::error_code ec, std::size_t n) {
            self.writing_ = false;
            if (self.deadline_->expired) {
                // Whatever the layer below made of the closed socket.
                ec = boost::beast::error::timeout;
            } else {
                self.stop_bound();
            }
            if (ec && !self.failed_write_) self.failed_write_ = ec;
            this->complete_now(ec, n);
        }
    };

    // Each write to the layer below has the whole bound: it ends as soon as
    // some bytes are taken, so the bound runs out only when none are.
    void start_bound() {
        WriteDeadline& d = *deadline_;
        if (!write_timeout_ || d.expired) return;
        d.running = ++d.armed;
        d.timer.expires_after(*write_timeout_);
        d.timer.async_wait([this, weak = std::weak_ptr<WriteDeadline>(deadline_), frame = d.running](
                               boost::beast::error_code ec) {
            auto d = weak.lock();
            // Gone with the stream, cancelled, or that write since done.
            if (ec || !d || d->running != frame) return;
            d->expired = true;
            close_now();
        });
    }
    void stop_bound() {
        deadline_->running = 0;
        deadline_->timer.cancel();
    }

    // Gives the first n bytes of `buffers` to the scanner; how many it passes.
    template <class Buffers>
    static std::size_t scan(FrameScanner& scanner, const Buffers& buffers, std::size_t n) {
        std::size_t passed = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer piece(*it);
            std::size_t k = std::min(n, piece.size());
            std::size_t taken = scanner.take(static_cast<const unsigned char*>(piece.data()), k);
            passed += taken;
            if (taken < k) break;
            n -= k;
        }
        return passed;
    }

    Next next_;
    FrameScanner incoming_{kMaxFramePayload};
    std::optional<std::chrono::steady_clock::duration> write_timeout_;
    std::shared_ptr<WriteDeadline> deadline_;
    bool writing_ = false;
    std::optional<boost::beast::error_code> failed_write_;
};

// The WebSocket layer's closing of the stream: the socket closes at once and
// the closing succeeds, so that the read reports its own cause.
template <class Next>
void teardown(boost::beast::role_type, WatchedStream<Next>& s, boost::beast::error_code& ec) {
    s.close_now();
    ec = {};
}
template <class Next, class Handler>
void async_teardown(boost::beast::role_type, WatchedStream<Next>& s, Handler&& handler) {
    s.close_now();
    boost::asio::post(s.get_executor(),
                      boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::beast::error_code{}));
}

}  // namespace norvex::cloud

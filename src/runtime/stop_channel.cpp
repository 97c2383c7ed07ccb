#include "runtime/stop_channel.hpp"

#include <functional>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvex {

namespace asio = boost::asio;

namespace detail {

struct StopState {
    std::mutex mutex;
    bool pending = false;  // a message sent and not yet taken
    bool closed = false;   // the sending end is gone
    // The receive under way, if any: posts its completion to its executor.
    std::function<void()> waiter;
};

}  // namespace detail

std::pair<StopSender, StopReceiver> make_stop_channel() {
    auto state = std::make_shared<detail::StopState>();
    return {StopSender(state), StopReceiver(state)};
}

// ---- sending end --------------------------------------------------------------

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() { release(); }

void StopSender::send() {
    if (!state_) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->waiter)
            wake.swap(state_->waiter);  // the waiting receive takes the message
        else
            state_->pending = true;  // capacity 1: a second message adds nothing
    }
    if (wake) wake();
}

void StopSender::release() {
    if (!state_) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        if (!state_->pending) wake.swap(state_->waiter);
    }
    state_.reset();
    if (wake) wake();
}

// ---- receiving end ------------------------------------------------------------

StopReceiver::~StopReceiver() {
    if (!state_) return;
    std::function<void()> dropped;
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->waiter);
}

Task<void> StopReceiver::receive() {
    auto state = state_;
    // Named first: see spawn_blocking.
    auto initiation = [state](auto handler) {
        using Handler = decltype(handler);
        // std::function needs a copyable callable; the handler is move-only.
        auto shared = std::make_shared<Handler>(std::move(handler));
        std::function<void()> complete = [shared] {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared] { (*shared)(); });
        };
        bool now = false;
        if (state) {
            std::lock_guard lock(state->mutex);
            if (state->pending) {
                state->pending = false;
                now = true;
            } else if (state->closed) {
                now = true;
            } else {
                state->waiter = std::move(complete);
            }
        } else {
            now = true;  // a receiving end without a channel: nothing will ever come
        }
        if (now) complete();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation), asio::use_awaitable);
}

}  // namespace norvex

// The stop channel of the service: messages without data, capacity 1, from
// the service control handler (any thread, never blocking) to the service
// driver run (waiting inside the runtime).
#pragma once

#include <memory>

#include "runtime/task.hpp"

namespace norvex {

class StopSender;
class StopReceiver;

// Makes a channel with its one sending end and its one receiving end.
std::pair<StopSender, StopReceiver> make_stop_channel();

namespace detail {
struct StopState;
}

// The sending end. Releasing it (destruction, or `release`) closes the
// channel: a waiting or later receive completes once no message is left.
class StopSender {
public:
    StopSender() = default;
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    ~StopSender();
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;

    // Sends one stop message; never blocks. A message already waiting is
    // enough (capacity 1): a second one is dropped. Does nothing once released.
    void send();
    // Closes the channel from this side; idempotent.
    void release();
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    friend std::pair<StopSender, StopReceiver> make_stop_channel();
    explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

// The receiving end. One receive at a time.
class StopReceiver {
public:
    StopReceiver() = default;
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&&) noexcept = default;
    ~StopReceiver();
    StopReceiver(const StopReceiver&) = delete;
    StopReceiver& operator=(const StopReceiver&) = delete;

    // Completes when a stop message waits (it is taken; one sent before the
    // receive began counts too) or when the channel has closed with no
    // message left. The completion runs on the calling task's executor.
    Task<void> receive();

private:
    friend std::pair<StopSender, StopReceiver> make_stop_channel();
    explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

}  // namespace norvex

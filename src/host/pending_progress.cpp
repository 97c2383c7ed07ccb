/*
 * Calls the report from its own thread with checkpoints 1, 2, 3, once each period, until stop sets
 * the flag and joins the thread.
 */
#include "host/pending_progress.hpp"

#include <system_error>

namespace norvex {

PendingProgress::PendingProgress(std::chrono::milliseconds period, Report report)
    : period_(period), report_(std::move(report)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
}

PendingProgress::~PendingProgress() { stop(); }

void PendingProgress::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PendingProgress::run() {
    std::uint32_t checkpoint = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        // Released around report_ so stop() can set stopping_ while a report runs; the next wait
        // then returns at once.
        lock.unlock();
        report_(++checkpoint);
        lock.lock();
    }
}

}  // namespace norvex

// Progress reports for a pending service state: while a slow step runs (the
// runtime's shutdown waiting for a device operation), a new checkpoint at a
// steady pace keeps service tools from declaring the service hung.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace norvex {

class PendingProgress {
public:
    // Given the next checkpoint: 1, 2, 3...
    using Report = std::function<void(std::uint32_t checkpoint)>;

    // Calls `report` on a thread of its own every `period` until stopped.
    // When the system refuses the thread there are no reports at all: the
    // pending state then simply lasts without them.
    PendingProgress(std::chrono::milliseconds period, Report report);
    ~PendingProgress();  // stop()
    PendingProgress(const PendingProgress&) = delete;
    PendingProgress& operator=(const PendingProgress&) = delete;

    // Ends the reports without waiting out the period; once it returns no
    // report is under way or to come. Not to be called from `report`.
    void stop();

private:
    void run();

    const std::chrono::milliseconds period_;
    const Report report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace norvex

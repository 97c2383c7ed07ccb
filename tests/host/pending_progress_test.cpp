// The progress reports of a pending service state: checkpoints 1, 2, 3... at
// the given pace until stopped, none after the stop, and a stop that does not
// wait out the period.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/pending_progress.hpp"
#include "support/wait_until.hpp"

namespace norvex {
namespace {

using namespace std::chrono_literals;

class Checkpoints {
public:
    PendingProgress::Report report() {
        return [this](std::uint32_t checkpoint) {
            std::lock_guard lock(mutex_);
            seen_.push_back(checkpoint);
        };
    }
    std::vector<std::uint32_t> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> seen_;
};

TEST(PendingProgress, CheckpointsRiseByOneUntilTheStop) {
    Checkpoints checkpoints;
    PendingProgress progress(2ms, checkpoints.report());
    ASSERT_TRUE(testing::wait_until([&] { return checkpoints.seen().size() >= 3; }));
    progress.stop();
    const auto at_stop = checkpoints.seen();
    for (std::size_t i = 0; i < at_stop.size(); ++i) EXPECT_EQ(at_stop[i], i + 1);
    // Not a measure of speed: a moment of many periods in which a report
    // after the stop would show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(checkpoints.seen(), at_stop);
}

TEST(PendingProgress, StopAndDestructionEndTheWaitAtOnce) {
    for (const bool by_destruction : {false, true}) {
        SCOPED_TRACE(by_destruction ? "destruction" : "stop");
        Checkpoints checkpoints;
        std::optional<PendingProgress> progress(std::in_place, 1h, checkpoints.report());
        auto ended = std::async(std::launch::async, [&] {
            if (by_destruction)
                progress.reset();
            else
                progress->stop();
        });
        EXPECT_EQ(ended.wait_for(testing::kWaitLimit), std::future_status::ready) << "the stop waits out the period";
        ended.wait();
        EXPECT_TRUE(checkpoints.seen().empty());
    }
}

}  // namespace
}  // namespace norvex

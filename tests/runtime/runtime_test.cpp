/*
 * Tests for the blocking pool and the runtime. They cover the pool's thread limit and queue,
 * shutdown dropping queued jobs with a cancel message while waiting for running ones, refused
 * thread starts through an injected thread factory, idle threads ending, and thrown exceptions
 * becoming errors. On the runtime side they cover block_on, what spawn_blocking hands back,
 * teardown while jobs run, and the round-robin of next_worker and set_worker_apart. Jobs are held
 * on a Gate, state set on other threads is polled with wait_until, and outcomes cross threads
 * through promises.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/runtime.hpp"
#include "support/wait_until.hpp"

namespace norvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::wait_until;

// A gate a job can block on until the test opens it.
struct Gate {
    std::promise<void> opened;
    // The future is shared so that jobs on several threads can each wait for the one opening.
    // open() sets the promise, so a second call on the same gate throws std::future_error.
    std::shared_future<void> future = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { future.wait(); }
};

// The whole message must match. Extra text before or after the cancel sentence makes this false.
bool is_cancel_text(const std::string& message, std::uint64_t number) {
    return message == "task " + std::to_string(number) + " was cancelled";
}

// With a limit of 2, four gated jobs give two running and two queued. Once the gate opens, the
// same two threads drain the queue, so the thread count stays at 2 throughout.
TEST(BlockingPool, StartsThreadsUpToTheLimitThenQueues) {
    BlockingPool pool(2);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        pool.submit([&] { gate.wait(); ++ran; }, [&](Result<void> r) { EXPECT_TRUE(r.ok()); ++done; });
    // The count reaches 2 only after both threads hold a job. Checking it without polling could
    // see a job not yet queued.
    EXPECT_TRUE(wait_until([&] { return pool.queued() == 2; }));
    EXPECT_EQ(pool.threads(), 2u);
    gate.open();
    EXPECT_TRUE(wait_until([&] { return done == 4; }));
    EXPECT_EQ(ran, 4);
    EXPECT_EQ(pool.threads(), 2u);
}

TEST(BlockingPool, ShutdownDropsQueuedJobsAndWaitsForRunningOnes) {
    auto pool = std::make_unique<BlockingPool>(1);
    Gate gate;
    std::atomic<bool> first_started{false}, first_finished{false}, second_ran{false};
    std::promise<Result<void>> first_outcome, second_outcome;
    std::uint64_t first = pool->submit(
        [&] {
            first_started = true;
            gate.wait();
            // Not a measure of speed: the job goes on a while after the gate
            // opens, so a shutdown that did not wait for it would show.
            std::this_thread::sleep_for(20ms);
            first_finished = true;
        },
        [&](Result<void> r) { first_outcome.set_value(std::move(r)); });
    // The wait makes sure the only thread is busy, so the second job queues instead of starting.
    EXPECT_TRUE(wait_until([&] { return first_started.load(); }));
    std::uint64_t second =
        pool->submit([&] { second_ran = true; }, [&](Result<void> r) { second_outcome.set_value(std::move(r)); });
    EXPECT_GT(first, 0u);
    EXPECT_NE(first, second);

    // shutdown blocks until the running job ends, and the gate opens only later in the test. It
    // therefore runs on its own thread while the test checks the dropped job.
    std::thread stopper([&] { pool->shutdown(); });
    // This returns while the first job is still held at the gate. So a queued job's callback is
    // called during shutdown, not after it.
    auto dropped = second_outcome.get_future().get();  // told before the running job ends
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().kind(), DriverError::Kind::INTERNAL_ERROR);
    EXPECT_TRUE(is_cancel_text(dropped.error().message(), second)) << dropped.error().message();
    EXPECT_FALSE(first_finished);
    gate.open();
    stopper.join();
    EXPECT_TRUE(first_finished);  // shutdown returned only after it ended
    EXPECT_TRUE(first_outcome.get_future().get().ok());
    EXPECT_FALSE(second_ran);

    // After shutdown every job is refused at once.
    std::promise<Result<void>> late;
    // A refused job still gets a number and its callback. If the job body ran, FAIL would mark the
    // test failed.
    std::uint64_t third = pool->submit([] { FAIL() << "ran after shutdown"; }, [&](Result<void> r) { late.set_value(std::move(r)); });
    auto refused = late.get_future().get();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(is_cancel_text(refused.error().message(), third));
}

TEST(BlockingPool, NoThreadAtAllMeansAnImmediateAnswerAndNoRun) {
    // The second argument makes the pool's threads. Throwing std::system_error here stands for the
    // system refusing to start one.
    BlockingPool pool(4, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    bool ran = false;
    std::optional<Result<void>> outcome;
    std::uint64_t number = pool.submit([&] { ran = true; }, [&](Result<void> r) { outcome.emplace(std::move(r)); });
    // A plain optional checked right after submit shows that, with no thread at all, the callback
    // runs on the caller's thread before submit returns.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().kind(), DriverError::Kind::INTERNAL_ERROR);
    EXPECT_NE(outcome->error().message().find("tâche " + std::to_string(number) + " :"), std::string::npos)
        << outcome->error().message();
    EXPECT_FALSE(ran);
    // The refused job is answered, not left in the queue.
    EXPECT_EQ(pool.queued(), 0u);
}

TEST(BlockingPool, ThreadRefusedWhileOthersLiveKeepsTheJobQueued) {
    std::atomic<int> started{0};
    BlockingPool pool(4, [&](std::function<void()> fn) -> std::thread {
        // The first call sees 0 and starts a thread; every later call sees 1 or more and throws.
        // Example: the second submit's call reads 1, so it is refused.
        if (started++ > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(fn));
    });
    Gate gate;
    std::atomic<int> done{0};
    std::atomic<bool> second_ran{false};
    std::atomic<bool> first_started{false};
    pool.submit([&] { first_started = true; gate.wait(); }, [&](Result<void> r) { EXPECT_TRUE(r.ok()); ++done; });
    EXPECT_TRUE(wait_until([&] { return first_started.load(); }));
    pool.submit([&] { second_ran = true; }, [&](Result<void> r) { EXPECT_TRUE(r.ok()); ++done; });
    EXPECT_EQ(pool.threads(), 1u);
    // A refused start while one thread lives leaves the job queued. That thread takes it after its
    // current job, as done == 2 shows.
    EXPECT_EQ(pool.queued(), 1u);
    EXPECT_FALSE(second_ran);
    gate.open();
    EXPECT_TRUE(wait_until([&] { return done == 2; }));
    EXPECT_TRUE(second_ran);
}

TEST(BlockingPool, IdleThreadsEndAndNewOnesStartLater) {
    // The third argument is the idle time, kept short so the lone thread ends soon after its job.
    BlockingPool pool(2, {}, 5ms);
    std::atomic<int> done{0};
    pool.submit([] {}, [&](Result<void>) { ++done; });
    // Polls for both the callback and the thread's exit. The second submit then has to start a new
    // thread.
    EXPECT_TRUE(wait_until([&] { return done == 1 && pool.threads() == 0; }));
    pool.submit([] {}, [&](Result<void>) { ++done; });
    EXPECT_TRUE(wait_until([&] { return done == 2; }));
}

TEST(BlockingPool, AThrowingJobIsReportedNotFatal) {
    struct Case {
        BlockingPool::Job job;
        std::string after_number;  // the message after "task {n}"
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("boom"); }, " failed: boom"},
        {[] { throw 42; }, " failed"},
    };
    BlockingPool pool(1);
    for (const auto& c : cases) {
        std::promise<Result<void>> outcome;
        std::uint64_t number = pool.submit(c.job, [&](Result<void> r) { outcome.set_value(std::move(r)); });
        auto r = outcome.get_future().get();
        ASSERT_FALSE(r.ok());
        // Compares the whole error, kind and message together.
        EXPECT_EQ(r.error(), DriverError::internal_error("task " + std::to_string(number) + c.after_number));
    }
}

TEST(Runtime, BlockOnRunsOnTheWorkersAndSpawnBlockingOnThePool) {
    Runtime runtime(2);
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id job_thread, task_thread;
    // Starts as an error, so a task that never ran would fail the check below.
    Result<void> outcome = DriverError::internal_error("not run");
    runtime.block_on([&]() -> Task<void> {
        task_thread = std::this_thread::get_id();
        outcome = co_await spawn_blocking([&] { job_thread = std::this_thread::get_id(); });
    }());
    EXPECT_TRUE(outcome.ok());
    EXPECT_NE(task_thread, caller);
    EXPECT_NE(job_thread, caller);
    // The job runs on a pool thread, apart from both the caller and the worker running the task.
    EXPECT_NE(job_thread, task_thread);
}

TEST(Runtime, SpawnBlockingGivesWhatTheJobReturned) {
    Runtime runtime(1);
    std::optional<Result<int>> value, passed_on, moved_only, thrown;
    bool captures_released = false;
    runtime.block_on([&]() -> Task<void> {
        value.emplace(co_await spawn_blocking([] { return 42; }));
        // A job's own Result comes back as it is, not wrapped again.
        passed_on.emplace(co_await spawn_blocking([] { return Result<int>(DriverError::mcf_nak()); }));
        // Move-only captures, released on the pool thread before the caller resumes.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;
        auto job = [owned = std::make_unique<int>(7), token = std::move(token)] { return *owned; };
        moved_only.emplace(co_await spawn_blocking(std::move(job)));
        // The weak_ptr expiring before resume shows the job, with its captures, was destroyed
        // before the task went on.
        captures_released = watch.expired();
        thrown.emplace(co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); }));
    }());
    ASSERT_TRUE(value->ok());
    EXPECT_EQ(**value, 42);
    ASSERT_FALSE(passed_on->ok());
    EXPECT_EQ(passed_on->error(), DriverError::mcf_nak());
    ASSERT_TRUE(moved_only->ok());
    EXPECT_EQ(**moved_only, 7);
    EXPECT_TRUE(captures_released);
    ASSERT_FALSE(thrown->ok());
    // The task number is not known here, so any positive number is accepted.
    EXPECT_TRUE(std::regex_match(thrown->error().message(), std::regex("task [1-9][0-9]* failed: boom")))
        << thrown->error().message();
}

TEST(Runtime, BlockOnPassesExceptionsOut) {
    Runtime runtime(1);
    EXPECT_THROW(runtime.block_on([]() -> Task<void> {
        throw std::runtime_error("x");
        // co_return makes the lambda a coroutine, so the throw happens inside the task. block_on
        // passes it out to the caller.
        co_return;
    }()),
                 std::runtime_error);
}

TEST(Runtime, JobDroppedAtShutdownGivesTheCancelText) {
    // With these arguments the second job queues behind the first, as the wait on queued() == 1
    // below shows.
    auto runtime = std::make_unique<Runtime>(1, 1);
    Gate gate;
    std::atomic<bool> first_started{false}, second_ran{false};
    std::promise<Result<void>> first_outcome, second_outcome;
    asio::co_spawn(runtime->io(), [&]() -> Task<void> {
        std::function<void()> job = [&] {
            first_started = true;
            gate.wait();
        };
        first_outcome.set_value(co_await spawn_blocking(std::move(job)));
    }, asio::detached);
    EXPECT_TRUE(wait_until([&] { return first_started.load(); }));
    asio::co_spawn(runtime->io(), [&]() -> Task<void> {
        std::function<void()> job = [&, keep = std::make_shared<std::string>(64, 'x')] {
            second_ran = !keep->empty();
        };
        second_outcome.set_value(co_await spawn_blocking(std::move(job)));
    }, asio::detached);
    EXPECT_TRUE(wait_until([&] { return runtime->blocking().queued() == 1; }));

    // Destroying the runtime waits for the running job, so it runs on another thread while the
    // test opens the gate.
    std::thread stopper([&] { runtime.reset(); });
    auto r = second_outcome.get_future().get();  // the task hears of it while the workers run
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), DriverError::Kind::INTERNAL_ERROR);
    EXPECT_TRUE(std::regex_match(r.error().message(), std::regex("task [1-9][0-9]* was cancelled")))
        << r.error().message();
    gate.open();
    // The running job ends normally and its task still hears of it.
    EXPECT_TRUE(first_outcome.get_future().get().ok());
    // Joined only after the gate opens, since the teardown cannot end before the first job does.
    stopper.join();
    EXPECT_FALSE(second_ran);
}

TEST(Runtime, RunningJobEndsEvenWhenItsCallerIsGone) {
    Gate gate;
    std::atomic<bool> started{false}, finished{false}, resumed{false};
    std::promise<void> teardown_began;
    std::thread opener;
    {
        Runtime runtime(1, 1);
        asio::co_spawn(runtime.io(), [&]() -> Task<void> {
            // The job holds its own copy of the shared data. The string must outlive the destroyed
            // task for finished to be set.
            std::function<void()> job = [&, data = std::make_shared<std::string>("kept alive by the job")] {
                started = true;
                gate.wait();
                // Not a measure of speed: the job goes on a while after the
                // gate opens, so a teardown that freed its data would show.
                std::this_thread::sleep_for(10ms);
                finished = !data->empty();
            };
            (void)co_await spawn_blocking(std::move(job));
            resumed = true;
        }, asio::detached);
        EXPECT_TRUE(wait_until([&] { return started.load(); }));
        // A second job queues behind the running one: the runtime's teardown
        // drops it, which tells the opener that the teardown has begun.
        runtime.blocking().submit([] {}, [&](Result<void> r) {
            EXPECT_FALSE(r.ok());
            teardown_began.set_value();
        });
        // The workers stop: the waiting task never runs again and is destroyed
        // with the runtime, while the job goes on.
        runtime.io().stop();
        // The gate opens only once teardown is under way, so the job is still running while the
        // runtime is destroyed.
        opener = std::thread([&] {
            teardown_began.get_future().wait();
            gate.open();
        });
    }
    opener.join();
    EXPECT_TRUE(finished);
    // The task waiting on the job is destroyed without resuming, yet the job itself finished.
    EXPECT_FALSE(resumed);
}

TEST(Runtime, NextWorkerTakesEachWorkerInTurnAndEachRunsOnItsOwnThread) {
    Runtime runtime(3);
    std::vector<asio::any_io_executor> picked;
    // Six picks over three workers cycle with period 3: 0, 1, 2, 0, 1, 2.
    for (int i = 0; i < 6; ++i) picked.push_back(next_worker(runtime.io().get_executor()));
    EXPECT_EQ(picked[0], picked[3]);
    EXPECT_EQ(picked[1], picked[4]);
    EXPECT_EQ(picked[2], picked[5]);
    EXPECT_NE(picked[0], picked[1]);
    EXPECT_NE(picked[1], picked[2]);
    EXPECT_NE(picked[0], picked[2]);

    // Work on each worker runs, on a thread of its own, and reaches the
    // blocking pool from there.
    std::vector<std::promise<std::thread::id>> ran(3);
    std::vector<std::promise<Result<void>>> blocking(3);
    for (int i = 0; i < 3; ++i) {
        // Each coroutine runs on the executor picked for it. The recorded thread ids show three
        // distinct threads.
        asio::co_spawn(picked[i], [&, i]() -> Task<void> {
            ran[i].set_value(std::this_thread::get_id());
            blocking[i].set_value(co_await spawn_blocking([] {}));
        }, asio::detached);
    }
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(ran[i].get_future().get());
        EXPECT_TRUE(blocking[i].get_future().get().ok());
    }
    EXPECT_NE(threads[0], threads[1]);
    EXPECT_NE(threads[1], threads[2]);
    EXPECT_NE(threads[0], threads[2]);

    // Outside a runtime, the context's own executor.
    asio::io_context io;
    asio::any_io_executor own = io.get_executor();
    // A context that no runtime owns gives back its own executor.
    EXPECT_EQ(next_worker(own), own);
}

// The worker set apart is the last one; connections then go to the others
// only. A runtime of one worker keeps everything on it.
TEST(Runtime, AWorkerSetApartTakesNoConnections) {
    Runtime runtime(3);
    asio::any_io_executor first = runtime.io().get_executor();
    std::vector<asio::any_io_executor> before;
    for (int i = 0; i < 3; ++i) before.push_back(next_worker(first));
    // The worker set apart is the last in turn, before[2]. Asking again gives the same one.
    asio::any_io_executor apart = set_worker_apart(first);
    EXPECT_EQ(apart, before[2]);
    EXPECT_EQ(set_worker_apart(first), apart);
    std::vector<asio::any_io_executor> after;
    for (int i = 0; i < 4; ++i) after.push_back(next_worker(first));
    for (const auto& worker : after) EXPECT_NE(worker, apart);
    EXPECT_NE(after[0], after[1]);
    // Only the two remaining workers alternate: after[0] differs from after[1] and equals
    // after[2].
    EXPECT_EQ(after[0], after[2]);

    Runtime single(1);
    asio::any_io_executor only = single.io().get_executor();
    // With one worker, setting it apart leaves it both apart and still chosen by next_worker.
    EXPECT_EQ(set_worker_apart(only), only);
    EXPECT_EQ(next_worker(only), only);

    asio::io_context io;
    asio::any_io_executor own = io.get_executor();
    EXPECT_EQ(set_worker_apart(own), own);
}

TEST(Runtime, SpawnBlockingOutsideARuntimeIsAnError) {
    asio::io_context io;
    std::optional<Result<void>> outcome;
    asio::co_spawn(io, [&]() -> Task<void> {
        outcome.emplace(co_await spawn_blocking([] {}));
    }, asio::detached);
    // run() on this thread drives the task. spawn_blocking finds no runtime pool and answers with
    // an error Result, not an exception.
    io.run();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().kind(), DriverError::Kind::INTERNAL_ERROR);
}

}  // namespace
}  // namespace norvex

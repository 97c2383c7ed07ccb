// The asynchronous runtime: I/O workers, each on an Asio io_context, and a pool of
// blocking threads for device and port work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "base/result.hpp"
#include "runtime/task.hpp"

namespace norvex {

// Threads for work that blocks (device exchanges, port enumeration). Threads
// start on demand up to a limit; beyond it jobs wait in the queue for a free
// thread. A thread left idle for a while ends.
class BlockingPool {
public:
    using Job = std::function<void()>;
    // Called exactly once per job: success after the job ran to its end;
    // INTERNAL_ERROR when it never ran ("task {n} was cancelled", or no thread
    // could be started) or when it ended by an exception ("task {n} failed: ...").
    using Done = std::function<void(Result<void>)>;
    // Starts one thread running the given function (std::thread by default);
    // may throw std::system_error when the system refuses a thread.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    static constexpr std::size_t kMaxThreads = 512;

    explicit BlockingPool(std::size_t max_threads = kMaxThreads, ThreadStarter start_thread = {},
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();  // shutdown()
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues `job` and gives its number. `done` runs on the pool thread that
    // ran the job, or on the calling thread when the job is refused at once
    // (pool shut down, or no thread at all could be started for it).
    std::uint64_t submit(Job job, Done done);

    // Refuses new jobs, drops the queued ones ("task {n} was cancelled" to
    // each) and waits, without a time-out, for the running ones to end.
    void shutdown();

    std::size_t queued() const;
    std::size_t threads() const;

private:
    struct Entry {
        std::uint64_t number;
        Job job;
        Done done;
    };
    void worker();
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const ThreadStarter start_thread_;
    const std::chrono::milliseconds keep_alive_;
    std::mutex shutdown_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> finished_;  // ended on idleness, not joined yet
    std::size_t alive_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// A number for a new task or job: positive, unique in the process.
std::uint64_t next_task_number();

// The processors this process may run on (at least 1).
unsigned available_processors();

// Worker threads, each running an io_context of its own, and a blocking pool.
class Runtime {
public:
    // worker_threads 0: one per processor the process may run on.
    explicit Runtime(unsigned worker_threads = 0, std::size_t max_blocking_threads = BlockingPool::kMaxThreads);
    // Drops queued blocking jobs (their callers get "task {} was cancelled"),
    // waits without a time-out for running ones, lets the waiting tasks hear
    // of both, then stops the workers. Not to be called from a worker thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The first worker's io_context, where block_on runs its task.
    boost::asio::io_context& io();
    BlockingPool& blocking();

    // Runs `main` on the runtime's workers and blocks the caller until it completes.
    void block_on(Task<void> main);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where to run a new connection accepted by a task that runs on `current`:
// the workers of its runtime in turn (but the one set apart); `current`
// itself outside a runtime.
boost::asio::any_io_executor next_worker(const boost::asio::any_io_executor& current);

// A worker for a long-lived task whose work must not hold up accepting and
// serving connections: the runtime's last worker, which next_worker then
// leaves out. `current` itself when the runtime has a single worker (which
// must do everything), or outside a runtime.
boost::asio::any_io_executor set_worker_apart(const boost::asio::any_io_executor& current);

namespace detail {
// The untyped core of spawn_blocking: queues `job` and resumes when it has ended.
Task<Result<void>> run_blocking_job(std::function<void()> job);

template <class R>
struct BlockingResult {
    using type = Result<R>;
};
template <class T>
struct BlockingResult<Result<T>> {
    using type = Result<T>;
};
}  // namespace detail

// What spawn_blocking gives for a job `F`: the job's own Result<T> unchanged;
// for any other return type T, a Result<T> (Result<void> for none).
template <class F>
using BlockingResult = typename detail::BlockingResult<std::invoke_result_t<F&>>::type;

// Runs `job` on the blocking pool of the runtime the calling task runs on and
// resumes with what it returned. A job dropped unrun at shutdown gives
// INTERNAL_ERROR "task {n} was cancelled", one that throws "task {n} failed:
// ...". A job runs to its end even when its caller stops waiting: it owns its
// captures, and its result goes to a slot it shares with the caller; the job
// and its captures are released on the pool thread as soon as it has run.
//
// GCC 12 destroys twice the captures of a lambda written inside a co_await
// expression. Name such a callable first and move it in:
//     auto job = [request = std::move(request)]() mutable { ... };
//     auto result = co_await spawn_blocking(std::move(job));
// The same holds for every coroutine that takes a callable or a value with
// owning members (run_mcf_operation, an asio initiation, ...): the sites that
// still need the pattern say "named first" and refer here.
template <class F>
Task<BlockingResult<F>> spawn_blocking(F job) {
    using Value = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Value>) {
        auto state = std::make_shared<std::optional<F>>(std::move(job));
        std::function<void()> run = [state] {
            (**state)();
            state->reset();
        };
        co_return co_await detail::run_blocking_job(std::move(run));
    } else {
        // Shared with the pool's job, which may outlive this coroutine.
        struct State {
            std::optional<F> job;
            std::optional<Value> out;
        };
        auto state = std::make_shared<State>(State{std::move(job), std::nullopt});
        std::function<void()> run = [state] {
            state->out.emplace((*state->job)());
            state->job.reset();
        };
        auto ran = co_await detail::run_blocking_job(std::move(run));
        if (!ran.ok()) co_return std::move(ran).error();
        if (!state->out) co_return DriverError::internal_error("opération terminée sans résultat");
        co_return std::move(*state->out);
    }
}

}  // namespace norvex

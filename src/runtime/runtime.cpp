#include "runtime/runtime.hpp"

#include "log/logger.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <system_error>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace norvex {

namespace asio = boost::asio;

std::uint64_t next_task_number() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

namespace {

DriverError cancelled(std::uint64_t number) { return DriverError::internal_error(fmt::format("task {} was cancelled", number)); }

}  // namespace

// ---- blocking pool -----------------------------------------------------------

BlockingPool::BlockingPool(std::size_t max_threads, ThreadStarter start_thread, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      start_thread_(start_thread ? std::move(start_thread)
                                 : ThreadStarter([](std::function<void()> fn) { return std::thread(std::move(fn)); })),
      keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

std::uint64_t BlockingPool::submit(Job job, Done done) {
    const std::uint64_t number = next_task_number();
    std::unique_lock lock(mutex_);
    join_finished(lock);
    if (stopping_) {
        lock.unlock();
        done(cancelled(number));
        return number;
    }
    queue_.push_back(Entry{number, std::move(job), std::move(done)});
    if (queue_.size() <= idle_) {
        wake_.notify_one();
        return number;
    }
    if (alive_ >= max_threads_) return number;  // waits for a thread to come free
    try {
        std::thread thread = start_thread_([this] { worker(); });
        // The new worker cannot take the lock before it is registered here.
        threads_.emplace(thread.get_id(), std::move(thread));
        ++alive_;
    } catch (const std::system_error& e) {
        // A job never runs in part: with a thread alive it stays queued and the
        // next free thread takes it; with none it is refused now.
        if (alive_ > 0) return number;
        Entry entry = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        entry.done(DriverError::internal_error(
            fmt::format("impossible de démarrer un thread pour la tâche {} : {}", number, e.what())));
    }
    return number;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            bool woken = wake_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) {
                // Idle too long: end, and let the next caller join this thread.
                --alive_;
                finished_.push_back(std::this_thread::get_id());
                return;
            }
        }
        if (queue_.empty()) {  // stopping: shutdown() joins this thread
            --alive_;
            return;
        }
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Result<void> outcome;
        try {
            entry.job();
        } catch (const std::exception& e) {
            outcome = DriverError::internal_error(fmt::format("task {} failed: {}", entry.number, e.what()));
        } catch (...) {
            outcome = DriverError::internal_error(fmt::format("task {} failed", entry.number));
        }
        // The job (and what it captured) is released before its caller hears of the end.
        entry.job = nullptr;
        entry.done(std::move(outcome));
        entry.done = nullptr;
        lock.lock();
    }
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended;
    for (auto id : finished_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        ended.push_back(std::move(it->second));
        threads_.erase(it);
    }
    finished_.clear();
    lock.unlock();
    for (auto& t : ended) t.join();  // these threads have left their loop already
    lock.lock();
}

void BlockingPool::shutdown() {
    std::lock_guard serial(shutdown_mutex_);
    std::deque<Entry> dropped;
    std::map<std::thread::id, std::thread> running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        running.swap(threads_);
        finished_.clear();
    }
    wake_.notify_all();
    for (auto& entry : dropped) {
        entry.job = nullptr;
        entry.done(cancelled(entry.number));
    }
    dropped.clear();
    for (auto& [id, thread] : running) thread.join();
}

std::size_t BlockingPool::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

// ---- runtime -----------------------------------------------------------------

namespace {

// A runtime's workers, shared by all of them: those that take connections in
// turn, and the one set apart, if any.
struct Workers {
    explicit Workers(std::vector<asio::io_context*> list) : all(std::move(list)), serving(all.size()) {}
    const std::vector<asio::io_context*> all;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> serving;  // the first `serving` of `all` take connections
};

// What a coroutine finds through the io_context that runs it: the blocking
// pool of its runtime, and the runtime's workers to hand new connections to.
class PoolService : public asio::execution_context::service {
public:
    using key_type = PoolService;
    static asio::execution_context::id id;

    explicit PoolService(asio::execution_context& context) : asio::execution_context::service(context) {}
    void attach(BlockingPool* pool, std::shared_ptr<Workers> workers) {
        pool_ = pool;
        workers_ = std::move(workers);
    }
    BlockingPool* pool() const { return pool_; }

    // The next worker in turn; null outside a runtime.
    asio::io_context* next_worker() {
        if (!workers_) return nullptr;
        std::size_t n = workers_->serving.load(std::memory_order_relaxed);
        return workers_->all[workers_->next.fetch_add(1, std::memory_order_relaxed) % n];
    }
    // The last worker, from now on left out of next_worker; null outside a
    // runtime or with a single worker.
    asio::io_context* set_worker_apart() {
        if (!workers_ || workers_->all.size() < 2) return nullptr;
        workers_->serving.store(workers_->all.size() - 1, std::memory_order_relaxed);
        return workers_->all.back();
    }

    // Completions of blocking jobs not yet delivered to their waiting tasks.
    void completion_started() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    void completion_delivered() {
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) drained_.notify_all();
    }
    // Waits until every completion has reached its task, the worker has
    // stopped, or `deadline` has come.
    void wait_drained(asio::io_context& io, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (pending_ > 0 && !io.stopped() && std::chrono::steady_clock::now() < deadline)
            drained_.wait_for(lock, std::chrono::milliseconds(5));
    }

private:
    void shutdown() override {}
    BlockingPool* pool_ = nullptr;
    std::shared_ptr<Workers> workers_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t pending_ = 0;
};

asio::execution_context::id PoolService::id;

PoolService& pool_service(asio::io_context& io) {
    return asio::use_service<PoolService>(static_cast<asio::execution_context&>(io));
}

// A worker's io_context, whose waiting tasks can be destroyed before the
// context itself: a task waiting on one worker may hold objects of another
// (a pending accept holds the socket made for the next worker), so every
// worker's tasks go before any worker's context does.
class WorkerContext : public asio::io_context {
public:
    WorkerContext() : asio::io_context(1) {}
    void destroy_tasks() { shutdown(); }
};

}  // namespace

// Each worker thread runs an io_context of its own: a task stays on the thread
// that started it, and threads do not wake each other to share one queue.
// Tasks started with io() or block_on run on the first worker; connections
// are spread over all of them (next_worker).
struct Runtime::Impl {
    explicit Impl(std::size_t max_blocking) : pool(max_blocking) {}

    std::vector<std::unique_ptr<WorkerContext>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
    BlockingPool pool;
};

Runtime::Runtime(unsigned worker_threads, std::size_t max_blocking_threads)
    : impl_(std::make_unique<Impl>(max_blocking_threads)) {
    unsigned n = worker_threads ? worker_threads : available_processors();
    if (n == 0) n = 1;
    std::vector<asio::io_context*> all;
    for (unsigned i = 0; i < n; ++i) {
        impl_->contexts.push_back(std::make_unique<WorkerContext>());
        all.push_back(impl_->contexts.back().get());
    }
    auto workers = std::make_shared<Workers>(all);
    for (auto* io : all) {
        pool_service(*io).attach(&impl_->pool, workers);
        impl_->work.push_back(asio::make_work_guard(*io));
        // On Windows the first timer made on an io_context starts the thread
        // that runs all its timers. Made later, in the middle of a handle
        // shortage, that thread never started (under Wine) and the worker
        // waited for it for good; so every worker makes it now.
        asio::steady_timer first_timer(*io);
    }
    impl_->workers.reserve(n);
    try {
        for (auto* io : all) impl_->workers.emplace_back([io] { io->run(); });
    } catch (...) {
        impl_->work.clear();
        for (auto* io : all) io->stop();
        for (auto& t : impl_->workers) t.join();
        throw;
    }
}

Runtime::~Runtime() {
    // Queued jobs are dropped (their callers are told while the workers still
    // run) and running ones end first; then the workers stop, and tasks still
    // suspended on something else are destroyed with the io_contexts.
    impl_->pool.shutdown();
    // Let the tasks hear of their jobs' ends, so that they finish normally
    // rather than being destroyed while they wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto& io : impl_->contexts) pool_service(*io).wait_drained(*io, deadline);
    impl_->work.clear();
    for (auto& io : impl_->contexts) io->stop();
    for (auto& t : impl_->workers) t.join();
    for (auto& io : impl_->contexts) io->destroy_tasks();
}

asio::io_context& Runtime::io() { return *impl_->contexts.front(); }
BlockingPool& Runtime::blocking() { return impl_->pool; }

void Runtime::block_on(Task<void> main) {
    std::promise<void> finished;
    auto future = finished.get_future();
    asio::co_spawn(io(), std::move(main), [&finished](std::exception_ptr error) {
        if (error)
            finished.set_exception(error);
        else
            finished.set_value();
    });
    future.get();
}

asio::any_io_executor next_worker(const asio::any_io_executor& current) {
    auto& context = asio::query(current, asio::execution::context);
    asio::io_context* worker = asio::use_service<PoolService>(context).next_worker();
    if (!worker) return current;
    return worker->get_executor();
}

asio::any_io_executor set_worker_apart(const asio::any_io_executor& current) {
    auto& context = asio::query(current, asio::execution::context);
    asio::io_context* worker = asio::use_service<PoolService>(context).set_worker_apart();
    if (!worker) return current;
    return worker->get_executor();
}

Task<Result<void>> detail::run_blocking_job(std::function<void()> job) {
    auto executor = co_await asio::this_coro::executor;
    auto& context = asio::query(executor, asio::execution::context);
    PoolService& service = asio::use_service<PoolService>(context);
    BlockingPool* pool = service.pool();
    if (!pool) co_return DriverError::internal_error("aucun pool de threads bloquants pour cette tâche");
    // The job's records belong to the spans its caller is in.
    if (log::SpanContext spans = log::current_spans()) {
        job = [spans = std::move(spans), inner = std::move(job)] {
            log::SpanScope scope(spans);
            inner();
        };
    }

    // Named first: see spawn_blocking.
    auto initiation = [pool, service = &service, job = std::move(job)](auto handler) mutable {
        using Handler = decltype(handler);
        // std::function needs a copyable callable; the handler is move-only.
        auto shared = std::make_shared<Handler>(std::move(handler));
        service->completion_started();
        pool->submit(std::move(job), [shared, service](Result<void> outcome) {
            auto target = asio::get_associated_executor(*shared);
            asio::post(target, [shared, service, outcome = std::move(outcome)]() mutable {
                (*shared)(std::move(outcome));
                service->completion_delivered();
            });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<void>)>(std::move(initiation),
                                                                                            asio::use_awaitable);
}

}  // namespace norvex

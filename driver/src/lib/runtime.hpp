// The asynchronous runtime: I/O workers on an Asio io_context, and a pool of
// blocking threads for device and port work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "result.hpp"

namespace norvex {

class BlockingPool;

class Runtime {
public:
    // worker_threads 0: one per processor.
    explicit Runtime(unsigned worker_threads = 0);
    // Stops the workers, drops queued blocking jobs (their callers get
    // "task {} was cancelled") and waits, without a time-out, for running ones.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();
    BlockingPool& blocking();

    // Runs `main` on the runtime's workers and blocks the caller until it completes.
    void block_on(boost::asio::awaitable<void> main);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Queues `job` on the blocking pool of the runtime the calling task runs on and
// resumes when it has ended. A job dropped unrun at shutdown gives
// INTERNAL_ERROR "task {n} was cancelled". A job runs to its end even when its
// caller stops waiting.
boost::asio::awaitable<Result<void>> spawn_blocking(std::function<void()> job);

}  // namespace norvex

/*
 * Runs the driver in the foreground. It builds the asynchronous runtime, blocks on the driver task
 * until it finishes, then drops the runtime and returns the driver's exit code. A runtime that
 * cannot be built is reported on stderr and gives exit code 1.
 */
#include <cstdio>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "host/driver_run.hpp"
#include "runtime/runtime.hpp"
#include "log/logger.hpp"
#include "main/modes.hpp"

namespace norvex {

namespace {
// block_on is given a Task<void>, so the driver's exit code comes back through the caller's
// variable.
Task<void> run_into(int& code) { code = co_await run_driver(); }
}  // namespace

int run_foreground_driver() {
    log::info("norvex", "Starting driver in interactive mode");
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        std::string text = fmt::format("Failed to create the asynchronous runtime: {}\n", e.what());
        std::fwrite(text.data(), 1, text.size(), stderr);
        // This failure is written straight to stderr, which the interactive user sees.
        return 1;
    }
    int code = 0;
    runtime->block_on(run_into(code));
    // Dropping the runtime waits for device work still running on its blocking threads.
    runtime.reset();
    return code;
}

}  // namespace norvex

// The foreground driver run and the start-up lines that the service run shares.
#pragma once

#include <string_view>
#include <vector>

#include "runtime/task.hpp"

#include "config/config.hpp"

namespace norvex {

// The three banner lines of the foreground run.
void log_banner();
// The three banner lines with the given target, the version followed by `edition`.
void log_banner(std::string_view target, std::string_view edition);

// A warning for each setting the loader passed over or replaced, then
// "[init] MCF VID:PID = ..." and, with the simulated MCF, its warning.
void log_init_lines(std::string_view target, const DriverConfig& config, const std::vector<ConfigNotice>& notices);

// In cloud mode, starts the cloud link as a task of its own on the calling
// task's executor (its handle dropped): it runs until the runtime shuts down,
// whatever becomes of the HTTP server. Nothing in local mode.
Task<void> start_cloud_link(DriverConfig config);

// Starts the driver and serves for as long as the process lives. Completes
// only when the server cannot start: the stop message is then on standard
// error and the result is the exit code.
Task<int> run_driver();

}  // namespace norvex

// The cloud client task: one connection after another, with the back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cloud/connection.hpp"
#include "runtime/task.hpp"

namespace norvex::cloud {

// The reconnect rule: what is logged and how long to wait after a connection.
class Backoff {
public:
    // A clean end: 1 s, counters back to the start.
    std::chrono::seconds after_clean_end();
    // A failure: logs the WARN record and gives the wait.
    std::chrono::seconds after_failure(const std::string& error);

private:
    std::uint64_t delay_ = 1;
    std::uint32_t attempts_ = 0;
};

// The cloud client task: checks the configuration, then connects again and
// again for as long as the runtime lives.
Task<void> run_cloud_client();
// The same with the URL, key and options given.
Task<void> run_cloud_client(std::string url, std::string api_key, ConnectionOptions options);

}  // namespace norvex::cloud

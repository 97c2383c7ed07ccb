// Sends the logger's lines to a file of the test's own for as long as the
// object lives, with the default filter and no colour, and gives them back
// without their timestamps. Leaves a silent logger behind.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "log/logging_test_env.hpp"

namespace norvex::testing {

class LogCapture {
public:
    LogCapture() {
        static std::atomic<int> counter{0};
        file_ = (std::filesystem::temp_directory_path() /
                 ("norvex-log-capture-" + std::to_string(counter++) + "-" +
                  std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + ".log"))
                    .string();
        log::test_env::unset_env("NORVEX_LOG");
        log::test_env::set_env("NO_COLOR", "1");
        log::init_logging(&file_);
    }
    ~LogCapture() {
        log::test_env::set_env("NORVEX_LOG", "off");
        log::init_logging();
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line written so far, each from its level on ("WARN target: message").
    std::vector<std::string> lines() const {
        std::ifstream in(file_, std::ios::binary);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto blank = line.find(' ');  // after the timestamp
            std::string rest = blank == std::string::npos ? line : line.substr(blank + 1);
            const auto level = rest.find_first_not_of(' ');
            out.push_back(level == std::string::npos ? rest : rest.substr(level));
        }
        return out;
    }

private:
    log::test_env::EnvGuard filter_env_{"NORVEX_LOG"};
    log::test_env::EnvGuard colour_env_{"NO_COLOR"};
    std::string file_;
};

}  // namespace norvex::testing

// The process-wide configuration record, filled from the environment and two .env files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvex {

enum class DriverMode { Local, Cloud };

struct DriverConfig {
    // device link
    std::string device_port;
    std::string device_vid = "03EB";
    std::string device_pid = "6119";
    std::uint32_t device_baud = 115200;
    // local HTTP server
    std::string driver_host = "127.0.0.1";
    std::vector<std::string> cors_origins;
    std::uint16_t driver_port = 38917;
    // cloud link
    std::string wss_url;
    std::string api_key;
    DriverMode driver_mode = DriverMode::Local;

    bool mcf_mock = false;
};

// The one record of the process, loaded on first use (thread-safe); read-only afterwards.
const DriverConfig& driver_config();

// Fills the environment from the working-directory .env and the configuration
// file (neither overrides a variable already set), then builds the record.
DriverConfig load_config();

// %ProgramData%\kestrum\vantrel\config\.env, or nothing when ProgramData is unset
// or not valid Unicode. Reads ProgramData at every call.
std::optional<std::string> config_file_path();

// The folder of the configuration file, or "." when there is none.
std::string config_dir();

}  // namespace norvex

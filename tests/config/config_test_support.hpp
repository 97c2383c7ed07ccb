// Fixtures for configuration tests: a saved-and-restored environment, a
// temporary folder and a saved working directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "base/environment.hpp"

namespace norvex::test {

// Goes through std::u8string so the bytes are taken as UTF-8 rather than in the narrow native
// encoding, which on Windows is the active code page.
inline std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Inverse of path_of: u8string yields UTF-8 on every platform, so the result can be compared with
// the strings the loader reports.
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// Binary mode writes "\n" unchanged, without CRLF translation on Windows; trunc replaces any
// earlier content.
inline void write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Returns the eleven driver keys followed by the extra names, in that order.
inline std::vector<std::string> driver_keys_and(std::initializer_list<const char*> more) {
    std::vector<std::string> keys{"DEVICE_PORT", "DEVICE_VID",          "DEVICE_PID", "DEVICE_BAUD",
                                  "DRIVER_PORT", "DRIVER_HOST",         "DRIVER_CORS_ORIGINS", "MCF_MOCK",
                                  "DRIVER_MODE", "DRIVER_WSS_URL",      "DRIVER_API_KEY"};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Puts the named variables back as they were when the guard was made.
class EnvGuard {
public:
    // Records each name's current value, or nullopt when it is unset, so the destructor can tell
    // "set" from "absent".
    explicit EnvGuard(std::vector<std::string> names) {
        for (auto& n : names) {
            auto value = env::get(n);
            saved_.emplace_back(std::move(n), std::move(value));
        }
    }
    EnvGuard(std::initializer_list<const char*> names) : EnvGuard(std::vector<std::string>(names.begin(), names.end())) {}
    // A name that was unset at construction is removed rather than set to empty; a name given
    // twice is restored twice to the same value.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                env::set(name, *value);
            } else {
                env::unset(name);
            }
        }
    }
    // Not copyable, so each saved set is restored exactly once.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        // create_directory returns false when the name already exists, so a clash draws a new
        // random number; other errors throw.
        for (;;) {
            path_ = base / ("norvex-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path_)) break;
        }
        // Symlinks in the temp base are resolved, so paths built from it match those read back
        // from the working directory.
        path_ = std::filesystem::canonical(path_);
    }
    // The error_code overload keeps the destructor from throwing; anything it cannot remove is
    // left behind.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class CwdGuard {
public:
    CwdGuard() : saved_(std::filesystem::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
    }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;
    // Throws on failure, so a test cannot go on from the wrong folder.
    void change_to(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }

private:
    std::filesystem::path saved_;
};

// Runs load_config against files in a temporary folder with the driver's
// variables unset; everything is put back afterwards.
class LoadConfigTest : public ::testing::Test {
protected:
    // Names cleared before every test, including lowercase spellings and the literal name "export
    // NORVEX_TEST_C".
    static std::vector<std::string> touched() {
        return driver_keys_and({"NORVEX_TEST_A", "NORVEX_TEST_B", "NORVEX_TEST_C", "NORVEX_TEST_BAD",
                                "export NORVEX_TEST_C", "device_port", "device_vid"});
    }

    // Also saves ProgramData, which SetUp overwrites but does not unset.
    EnvGuard env_{[] {
        auto names = touched();
        names.emplace_back("ProgramData");
        return names;
    }()};
    TempDir tmp_;
    // Members are destroyed in reverse order, so the working directory leaves the temporary folder
    // before tmp_ removes it.
    CwdGuard cwd_;

    void SetUp() override {
        for (const auto& name : touched()) env::unset(name);
        // Points ProgramData into the temporary folder so the configuration path lands there; "pd"
        // is only created by write_config_file.
        ASSERT_TRUE(env::set("ProgramData", utf8_of(tmp_.path() / "pd")));
    }

    // The configuration file under the ProgramData folder set above.
    void write_config_file(const std::string& text) {
        const auto path = path_of(*config_file_path());
        // Creates the parent folders because nothing under "pd" exists yet.
        std::filesystem::create_directories(path.parent_path());
        write_file(path, text);
    }

    // A folder of its own to run from, holding `dotenv` as .env when given.
    std::filesystem::path work_dir(const std::optional<std::string>& dotenv = std::nullopt) {
        // Every call returns the same "work" folder; a call without dotenv leaves an earlier .env
        // in place.
        const auto dir = tmp_.path() / "work";
        std::filesystem::create_directories(dir);
        if (dotenv) write_file(dir / ".env", *dotenv);
        return dir;
    }
};

}  // namespace norvex::test

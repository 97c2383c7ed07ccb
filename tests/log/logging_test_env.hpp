// Environment and standard-output helpers for the logger tests; platform
// parts in logging_test_posix.cpp and logging_test_win.cpp.
#pragma once

#include <optional>
#include <string>

namespace norvex::log::test_env {

// Sets `name` to `value` ("" sets it to the empty text, it stays defined).
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Restores a variable's value (or its absence) on destruction.
class EnvGuard {
public:
    explicit EnvGuard(const char* name);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace norvex::log::test_env

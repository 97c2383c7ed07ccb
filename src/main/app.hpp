// Program entry: logging first, then the command line, then one of the modes.
#pragma once

#include <string>
#include <vector>

namespace norvex {

struct Args {
    bool service = false;
    bool driver_only = false;
};

// argv[0] is the program file as it was started; the rest are UTF-8 arguments.
// Returns the process exit code.
int run_app(const std::vector<std::string>& argv);

}  // namespace norvex

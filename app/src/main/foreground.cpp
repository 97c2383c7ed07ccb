/*
 * Logs the interactive start, writes a notice to standard error and returns exit status 1.
 */
#include <iostream>

#include "logging.hpp"
#include "main/modes.hpp"

namespace norvex {

int run_foreground_driver() {
    log::info("norvex", "Starting driver in interactive mode");
    std::cerr << "norvex: the driver run is not built yet\n";
    return 1;
}

}  // namespace norvex

// On Linux there is no service control manager and no window: only the
// foreground driver runs here.
#include <iostream>

#include "main/modes.hpp"

namespace norvex {

int run_as_service() {
    std::cerr << "norvex: --service needs the Windows service control manager; on Linux use --driver-only\n";
    return 1;
}

int run_desktop() {
    std::cerr << "norvex: the control panel is a Windows window; on Linux use --driver-only\n";
    return 1;
}

}  // namespace norvex

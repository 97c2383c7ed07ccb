#include <windows.h>

#include <bit>
#include <thread>

#include "runtime/runtime.hpp"

namespace norvex {

unsigned available_processors() {
    // The affinity mask (of the process's processor group), not the machine.
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

}  // namespace norvex

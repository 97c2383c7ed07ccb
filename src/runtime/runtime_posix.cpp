#include <sched.h>

#include <thread>

#include "runtime/runtime.hpp"

namespace norvex {

unsigned available_processors() {
    // The affinity mask, not the machine: a process confined to some
    // processors (taskset, cgroups) gets one worker per processor it has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

}  // namespace norvex

// Waiting in a test for work done on another thread: poll the condition
// itself rather than sleep a fixed time and assume the work is done. The
// limit only ends a wait that would never end; a slow, loaded machine stays
// far below it.
#pragma once

#include <chrono>
#include <thread>

namespace norvex::testing {

inline constexpr std::chrono::seconds kWaitLimit{30};

// True once `ready()` holds; false if `limit` passed first.
template <class Predicate>
bool wait_until(Predicate ready, std::chrono::steady_clock::duration limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace norvex::testing

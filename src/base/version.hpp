// The program's version, set once in CMake's project() and passed to the
// compiler (NORVEX_VERSION).
#pragma once

#include <string_view>

namespace norvex {

inline constexpr std::string_view kVersion = NORVEX_VERSION;

}  // namespace norvex

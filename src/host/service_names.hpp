// The Windows service's identity, shared by the service mode and the control
// panel that installs it.
#pragma once

#include <string_view>

namespace norvex {

// The name under which the service is installed and dispatched.
inline constexpr std::string_view SERVICE_NAME = "norvex-driver";
// The display name registered for the service; also the panel's window title.
inline constexpr std::string_view SERVICE_DISPLAY_NAME = "Norvex Driver";

}  // namespace norvex

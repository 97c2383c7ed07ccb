// The log target of every record the cloud link writes.
#pragma once

#include <string_view>

namespace norvex::cloud {

inline constexpr std::string_view kTarget = "norvex_driver::ws_client";

}  // namespace norvex::cloud

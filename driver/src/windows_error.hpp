// The system's own description of a Windows error code (Windows build only).
#pragma once

#include <string>

namespace norvex {

// FormatMessageW's text in UTF-8 without its trailing line break, e.g.
// "Access is denied." / "Accès refusé."; "Windows error {code}" when the
// system has none.
std::string windows_error_text(unsigned long code);

}  // namespace norvex

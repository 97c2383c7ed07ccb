// Text at the Windows API boundary (Windows build only): UTF-8 inside the
// program, UTF-16 for the wide Win32 calls, and the system's error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvex {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
// The strict form, for names the system is given (paths, variables): nothing
// when the text is not valid UTF-8.
std::optional<std::wstring> to_wide_strict(std::string_view text);

// FormatMessageW's text in UTF-8 without its trailing line break, e.g.
// "Access is denied." / "Accès refusé."; "Windows error {code}" when the
// system has none.
std::string windows_error_text(unsigned long code);

}  // namespace norvex

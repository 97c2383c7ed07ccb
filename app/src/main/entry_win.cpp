// Windows entry (GUI subsystem, -municode): arguments arrive as UTF-16, split
// by the C runtime with the Windows command-line rules.
#include <windows.h>

#include <string>
#include <vector>

#include "main/app.hpp"

namespace {
std::string to_utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    return norvex::run_app(args);
}

// Windows entry (GUI subsystem, -municode): arguments arrive as UTF-16, split
// by the C runtime with the Windows command-line rules.
#include <windows.h>

#include <string>
#include <vector>

#include "main/app.hpp"
#include "base/windows_text.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(norvex::from_wide(argv[i]));
    return norvex::run_app(args);
}

// Drives the control panel's window from outside, for the whole-program test:
//   panel_driver wait                     wait until the window exists
//   panel_driver text <id>                print the text of the control with that id
//   panel_driver find <text>              exit 0 when a child control shows this text
//   panel_driver set-near <label> <text>  set the edit box right of a label
//   panel_driver click <id>               press a button (BM_CLICK)
//   panel_driver dump                     list the controls (visible, enabled, checked, text)
//   panel_driver close                    WM_CLOSE to the window
// Texts are UTF-8 on the command line; output is UTF-8.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
    return out;
}

std::string narrow(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring text_of(HWND control) {
    wchar_t buffer[4096] = {};
    SendMessageW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

HWND find_window(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (HWND w = FindWindowW(L"NORVEX_MCF_DRIVER", L"Norvex Driver")) return w;
        Sleep(100);
    }
    return nullptr;
}

std::vector<HWND> children(HWND window) {
    std::vector<HWND> out;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    HWND window = find_window(args[0] == "wait" ? 30 : 5);
    if (!window) {
        std::fputs("no panel window\n", stderr);
        return 1;
    }
    const std::string& cmd = args[0];
    if (cmd == "wait") return 0;
    if (cmd == "close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == "text" && args.size() == 2) {
        HWND c = GetDlgItem(window, std::stoi(args[1]));
        if (!c) return 1;
        std::printf("%s\n", narrow(text_of(c)).c_str());
        return 0;
    }
    if (cmd == "click" && args.size() == 2) {
        HWND c = GetDlgItem(window, std::stoi(args[1]));
        if (!c) return 1;
        SendMessageW(c, BM_CLICK, 0, 0);
        return 0;
    }
    if (cmd == "find" && args.size() == 2) {
        const std::wstring want = wide(args[1].c_str());
        for (HWND c : children(window)) {
            if (text_of(c) == want) return 0;
        }
        return 1;
    }
    if (cmd == "dump") {
        // One line per control in creation order: visible, enabled, checked, text.
        for (HWND c : children(window)) {
            const LRESULT check = SendMessageW(c, BM_GETCHECK, 0, 0);
            std::printf("%c%c%c %s\n", IsWindowVisible(c) ? 'v' : '-', IsWindowEnabled(c) ? 'e' : '-',
                        check == BST_CHECKED ? 'x' : '-', narrow(text_of(c)).c_str());
        }
        return 0;
    }
    if (cmd == "set-near" && args.size() == 3) {
        // The edit box is the next control created after its label.
        const std::wstring label = wide(args[1].c_str());
        const auto list = children(window);
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            if (text_of(list[i]) == label) {
                const std::wstring value = wide(args[2].c_str());
                SendMessageW(list[i + 1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
                return 0;
            }
        }
        return 1;
    }
    return 2;
}

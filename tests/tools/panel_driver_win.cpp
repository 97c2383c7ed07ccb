// Drives the control panel's window from outside, for the whole-program test:
//   panel_driver wait                     wait until the window exists
//   panel_driver text <id>                print the text of the control with that id
//   panel_driver find <text>              exit 0 when a child control shows this text
//   panel_driver set-near <label> <text>  set the edit box right of a label
//   panel_driver click <id>               press a button (BM_CLICK)
//   panel_driver dump                     list the controls (visible, enabled, checked, text)
//   panel_driver layout                   list the controls (kind, x, y, width, height, id, text)
//   panel_driver colours <x> <y> <w> <h>  the colours shown in that part of the client area,
//                                         most frequent first ("#RRGGBB count")
//   panel_driver close                    WM_CLOSE to the window
// Texts are UTF-8 on the command line; output is UTF-8. Positions are client
// pixels of the panel window.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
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

// What kind of control this is, from its class and style.
const char* kind_of(HWND control) {
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const std::wstring name = cls;
    if (_wcsicmp(name.c_str(), L"Static") == 0) return "label";
    if (_wcsicmp(name.c_str(), L"Edit") == 0) return (style & ES_PASSWORD) ? "password" : "edit";
    if (_wcsicmp(name.c_str(), L"Button") != 0) return "other";
    switch (style & BS_TYPEMASK) {
        case BS_OWNERDRAW: return "owner";
        case BS_AUTORADIOBUTTON: return "radio";
        case BS_AUTOCHECKBOX: return "check";
        case BS_PUSHBUTTON: return "push";
        default: return "button";
    }
}

// The control's rectangle in the parent's client pixels.
RECT client_rect_of(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The colours of a client rectangle as the screen shows it, counted.
std::vector<std::pair<std::uint32_t, int>> colours_of(HWND window, int x, int y, int w, int h) {
    POINT origin{x, y};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::map<std::uint32_t, int> counts;
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < w * h; ++i) ++counts[pixels[i] & 0xFFFFFF];  // 0x00RRGGBB in a 32-bit DIB
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::vector<std::pair<std::uint32_t, int>> out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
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
    if (cmd == "layout") {
        for (HWND c : children(window)) {
            const RECT r = client_rect_of(window, c);
            std::printf("%s %ld %ld %ld %ld %d %s\n", kind_of(c), r.left, r.top, r.right - r.left, r.bottom - r.top,
                        GetDlgCtrlID(c), narrow(text_of(c)).c_str());
        }
        return 0;
    }
    if (cmd == "colours" && args.size() == 5) {
        const int w = std::stoi(args[3]), h = std::stoi(args[4]);
        if (w <= 0 || h <= 0) return 2;
        for (const auto& [colour, count] : colours_of(window, std::stoi(args[1]), std::stoi(args[2]), w, h)) {
            std::printf("#%06X %d\n", static_cast<unsigned>(colour), count);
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

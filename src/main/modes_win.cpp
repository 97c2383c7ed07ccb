/*
 * Windows modes: the service runs under the service control manager, and the desktop control panel
 * runs as a native window. The service mode hands the dispatcher a table of one named entry
 * followed by an all-null terminator. The desktop mode registers the window class, creates and
 * fills the window, starts the status timer, and pumps messages until the loop ends.
 */
#include <windows.h>

#include <string>

#include "log/logger.hpp"
#include "main/modes.hpp"
#include "panel/win32/panel_window.hpp"
#include "host/service_main_win.hpp"

namespace norvex {

// `name` lives in this frame for as long as the dispatcher call below blocks, so the table's
// pointer into it stays valid.
int run_as_service() {
    std::wstring name = service::service_name_wide();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service::service_main}, {nullptr, nullptr}};
    // Blocks for as long as the service runs; the control handler runs on
    // this thread, service_main on one of the service control manager's.
    if (!StartServiceCtrlDispatcherW(table)) {
        // Not started by the service control manager (or it could not be reached).
        log::error("norvex", "Service dispatcher failed: {}", service::dispatcher_failure_text());
        // When the dispatcher fails, the service never ran, so the exit code is 1.
        return 1;
    }
    return 0;
}

int run_desktop() {
    log::info("norvex", "Starting desktop mode (native Win32 GUI)");
    // A null module name gives the handle of the running executable, which both the class and the
    // window are registered under.
    HINSTANCE instance = ::GetModuleHandleW(nullptr);

    WNDCLASSW cls{};
    cls.style = 0;
    cls.lpfnWndProc = gui::gui_window_proc;
    cls.hInstance = instance;
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = gui::panel_resources().background_brush;
    cls.lpszClassName = gui::WINDOW_CLASS;
    // RegisterClassW returns 0 on failure, so no window is created with an unregistered class.
    if (::RegisterClassW(&cls) == 0) {
        log::error("norvex", "GUI failed: {}", "Impossible d'enregistrer la fenetre Win32");
        return 1;
    }

    const std::wstring title = gui::to_wide(gui::SERVICE_DISPLAY_NAME);
    HWND window = ::CreateWindowExW(0, gui::WINDOW_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 920, 720, nullptr, nullptr, instance, nullptr);
    if (!window) {
        log::error("norvex", "GUI failed: {}", "Impossible de creer la fenetre Win32");
        return 1;
    }
    // The controls are built before the timer starts and the window is shown, so the first status
    // tick and the first paint find them in place.
    gui::gui_build_main_window(window, instance);
    ::SetTimer(window, gui::STATUS_TIMER_ID, gui::STATUS_TIMER_MS, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);

    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; testing `> 0` ends the loop in both
    // cases.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    log::info("norvex", "GUI closed");
    return 0;
}

}  // namespace norvex

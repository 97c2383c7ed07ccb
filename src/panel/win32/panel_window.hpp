// The desktop control panel: one Win32 window on the main thread. Shared
// records (window state, owner-drawn control lists, label colours), the GDI
// resources, the control factory and the handlers of the window procedure.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/service_names.hpp"
#include "base/windows_text.hpp"
#include "panel/status.hpp"

namespace norvex::gui {

using panel::Rgb;

inline constexpr const wchar_t* WINDOW_CLASS = L"NORVEX_MCF_DRIVER";
using norvex::SERVICE_DISPLAY_NAME;
using norvex::SERVICE_NAME;
inline constexpr UINT_PTR STATUS_TIMER_ID = 2001;
inline constexpr UINT STATUS_TIMER_MS = 2000;
// Posted by gui_set_badge: the badges' window texts catch up with what they show.
inline constexpr UINT WM_PANEL_BADGE_TEXTS = WM_APP + 1;

// Control ids.
enum : std::uint16_t {
    ID_TAB_DASHBOARD = 1001,
    ID_TAB_SETTINGS = 1002,
    ID_SAVE = 1020,
    ID_DETECT = 1021,
    ID_TEST = 1022,
    ID_LOCAL = 1024,
    ID_CLOUD = 1025,
    ID_INSTALL = 1030,
    ID_UNINSTALL = 1031,
    ID_START = 1032,
    ID_STOP = 1033,
};

struct PanelResources {
    HFONT normal_font;
    HFONT bold_font;
    HBRUSH background_brush;
    HBRUSH white_brush;
};
// Created on first use (thread-safe), deleted by WM_DESTROY.
const PanelResources& panel_resources();

struct PanelCard {
    std::string title;
    int x, y, width, height;
};

struct PanelState {
    std::vector<HWND> dashboard_controls;
    std::vector<HWND> settings_controls;
    std::vector<PanelCard> dashboard_cards;
    std::vector<PanelCard> settings_cards;
    HWND header_status_label{};
    HWND message_line{};
    HWND url_label{};
    HWND driver_badge{};
    HWND device_badge{};
    HWND service_badge{};
    HWND host_box{};
    HWND port_box{};
    HWND device_port_box{};
    HWND baud_box{};
    HWND vid_box{};
    HWND pid_box{};
    HWND mock_checkbox{};
    HWND local_radio{};
    HWND cloud_radio{};
    HWND wss_url_box{};
    HWND api_key_box{};
    std::uint8_t current_tab = 0;
};

// The one window state: absent until the build stores it; never replaced.
PanelState* panel_state();
std::mutex& panel_state_lock();
// Stores `state` unless one exists already; the existing one is kept.
void store_panel_state(PanelState state);
HWND main_window();
void set_main_window(HWND window);

// Text helpers.
using norvex::to_wide;
std::string gui_window_text(HWND control);
// SetWindowTextW, then UpdateWindow so the text shows before the caller goes on.
// Under the state lock only for labels: an edit box reports its new text to
// the window procedure at once (WM_COMMAND), on this same thread.
void set_text_now(HWND control, std::string_view text);

// Control factory (every control gets the normal font).
HWND create_label(HWND parent, HINSTANCE instance, std::string_view text, int x, int y, int width, int height);
HWND create_edit(HWND parent, HINSTANCE instance, std::string_view text, int x, int y, int width, DWORD extra_style = 0);
HWND create_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, int y);
HWND create_radio(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, bool on, int x, int width);
void create_tab_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, int x, int width);
HWND create_badge(HWND parent, HINSTANCE instance, std::string_view text, Rgb colour, int x, int y, int width);
HWND create_color_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, Rgb colour, int x,
                         int y, int width, int height);
void gui_add_card(std::vector<PanelCard>& cards, std::vector<HWND>& controls, HWND parent, HINSTANCE instance,
                  std::string_view title, int x, int y, int width, int height);
// Also brings the badge's window text (what screen readers and other programs
// read) to the new text, later, from the message loop.
void gui_set_badge(HWND control, std::string_view text, Rgb colour);
void gui_set_badge(HWND control, const panel::Badge& badge);
void gui_set_text_color(HWND control, Rgb colour);

LRESULT CALLBACK gui_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Layout (built once, window still hidden).
void gui_build_main_window(HWND window, HINSTANCE instance);

// Commands and poll; callers below hold the state lock.
void gui_on_command(std::uint16_t id);
void gui_status_poll();
panel::DetectOutcome gui_detect_mcf_port(const PanelState& state);
bool gui_probe_driver(std::uint16_t port, int timeout_ms);

// Service control.
panel::ServiceQuery query_service_state();
void gui_refresh_service_status(HWND badge, HWND port_box);
void install_service(const PanelState& state);
void uninstall_service(const PanelState& state);
void start_service(const PanelState& state);
Expected<void, std::string> stop_service();
void stop_action(const PanelState& state);

}  // namespace norvex::gui

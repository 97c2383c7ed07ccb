// The panel's commands (tabs, save, detect, test, mode) and its status poll.
// Everything runs on the window thread with the state lock held, except the
// edit-box texts an action changes, which are set once the lock is released.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "mcf/serial_port.hpp"
#include "panel/win32/panel_window.hpp"
#include "panel/settings.hpp"

namespace norvex::gui {
namespace {

// Edit-box texts an action changes. An edit box reports a new text to the
// window procedure at once (EN_UPDATE, EN_CHANGE through WM_COMMAND), on this
// same thread, so its text is set only after the state lock is released.
class TextsAfterUnlock {
public:
    // Queues a text for `control`; nothing is set until apply.
    void add(HWND control, std::string text) { items_.emplace_back(control, std::move(text)); }
    // Sets the queued texts in the order they were added; gui_on_command calls it after releasing
    // the state lock.
    void apply() const {
        for (const auto& [control, text] : items_) set_text_now(control, text);
    }

private:
    std::vector<std::pair<HWND, std::string>> items_;
};

using Action = void (*)(PanelState&, TextsAfterUnlock&);

// Records the tab and toggles the two control lists: tab 0 is the dashboard and any other value is
// the settings. Only the dashboard refreshes the service badge when shown, and afterwards the
// whole main window is invalidated with its background erased.
void show_tab(PanelState& st, std::uint8_t tab) {
    st.current_tab = tab;
    const auto& shown = tab == 0 ? st.dashboard_controls : st.settings_controls;
    const auto& hidden = tab == 0 ? st.settings_controls : st.dashboard_controls;
    if (tab == 0) {
        for (HWND c : shown) ::ShowWindow(c, SW_SHOW);
        for (HWND c : hidden) ::ShowWindow(c, SW_HIDE);
        gui_refresh_service_status(st.service_badge, st.port_box);
    } else {
        for (HWND c : hidden) ::ShowWindow(c, SW_HIDE);
        for (HWND c : shown) ::ShowWindow(c, SW_SHOW);
    }
    if (HWND window = main_window()) ::InvalidateRect(window, nullptr, TRUE);
}

bool checked(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Builds the settings from every box and both toggles as they stand now, not from the file; the
// local radio is not read, so cloud is simply whether the cloud radio is checked.
void gui_save_settings(PanelState& st) {
    panel::PanelSettings s;
    s.host = gui_window_text(st.host_box);
    s.port = gui_window_text(st.port_box);
    s.device_port = gui_window_text(st.device_port_box);
    s.baud = gui_window_text(st.baud_box);
    s.vid = gui_window_text(st.vid_box);
    s.pid = gui_window_text(st.pid_box);
    s.cloud = checked(st.cloud_radio);
    s.wss_url = gui_window_text(st.wss_url_box);
    s.api_key = gui_window_text(st.api_key_box);
    s.mock = checked(st.mock_checkbox);
    if (auto saved = panel::save_settings_file(panel::settings_file_path(), s); !saved.ok()) {
        set_text_now(st.message_line, fmt::format("Erreur sauvegarde: {}", saved.error().text));
        return;
    }
    // The URL label changes only after a successful save, from the host and port boxes read again.
    set_text_now(st.message_line, "Configuration sauvegardee.");
    set_text_now(st.url_label, panel::driver_url(gui_window_text(st.host_box), gui_window_text(st.port_box)));
}

// The found name goes into the port edit box through `after`, because an edit box notifies at
// once; the badge and the message line are set under the lock.
void detect_action(PanelState& st, TextsAfterUnlock& after) {
    const panel::DetectOutcome outcome = gui_detect_mcf_port(st);
    if (!outcome.ok()) {
        set_text_now(st.message_line, fmt::format("Erreur: {}", outcome.error()));
    } else if (const std::optional<std::string>& name = *outcome) {
        after.add(st.device_port_box, *name);
        gui_set_badge(st.device_badge, "● Connecte", panel::GREEN);
        set_text_now(st.message_line, fmt::format("Port detecte: {}", *name));
    } else {
        gui_set_badge(st.device_badge, "○ Non connecte", panel::GREY);
        set_text_now(st.message_line, "Aucun module MCF trouve.");
    }
}

void test_action(PanelState& st) {
    const std::string port_text = gui_window_text(st.device_port_box);
    // A baud text that is not a plain number opens the port at 115200; the port name is trimmed,
    // and an empty one stops before any open.
    const std::uint32_t baud = panel::baud_or_default(gui_window_text(st.baud_box));
    const std::string port(text::trim(port_text));
    if (port.empty()) {
        set_text_now(st.message_line, "Veuillez renseigner un port serie.");
        return;
    }
    // The test only opens and closes the port: nothing is sent or read.
    auto opened = open_serial_port(port, baud);
    if (opened.ok()) {
        gui_set_badge(st.device_badge, "● Connecte", panel::GREEN);
        set_text_now(st.message_line, "Port serie ouvert avec succes.");
        opened->reset();
    } else {
        gui_set_badge(st.device_badge, "○ Non connecte", panel::GREY);
        set_text_now(st.message_line, fmt::format("Port inaccessible: {}", opened.error().text));
    }
}

// Sets both radios explicitly and enables the URL and key boxes only in cloud mode; nothing is
// written until the save.
void gui_set_mode(PanelState& st, bool cloud) {
    ::SendMessageW(st.local_radio, BM_SETCHECK, cloud ? BST_UNCHECKED : BST_CHECKED, 0);
    ::SendMessageW(st.cloud_radio, BM_SETCHECK, cloud ? BST_CHECKED : BST_UNCHECKED, 0);
    ::EnableWindow(st.wss_url_box, cloud ? TRUE : FALSE);
    ::EnableWindow(st.api_key_box, cloud ? TRUE : FALSE);
    set_text_now(st.message_line,
                 cloud ? "Mode Cloud active. Pensez a enregistrer." : "Mode Local active. Pensez a enregistrer.");
}

// Makes WSAStartup run once in the process, before the first socket of any probe.
std::once_flag winsock_once;

}  // namespace

// With a typed port, the VID and PID are passed empty, so only the name is searched; with an empty
// box, the VID and PID boxes decide. A failed enumeration returns its text as the error.
panel::DetectOutcome gui_detect_mcf_port(const PanelState& st) {
    const std::string port_text = gui_window_text(st.device_port_box);
    auto listed = enumerate_serial_ports();
    if (!listed.ok()) return unexpected(std::move(listed).error().text);
    const auto& ports = listed.value();
    std::optional<std::string> found;
    if (text::trim(port_text).empty()) {
        found = panel::find_device_port(ports, port_text, gui_window_text(st.vid_box), gui_window_text(st.pid_box));
    } else {
        found = panel::find_device_port(ports, port_text, "", "");
    }
    return found;
}

bool gui_probe_driver(std::uint16_t port, int timeout_ms) {
    std::call_once(winsock_once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        ok = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Example: 150 ms gives {0 s, 150000 µs}, and 1500 ms gives {1 s, 500000 µs}.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
            int error = 0;
            int len = sizeof error;
            ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error == 0;
        }
    }
    ::closesocket(s);
    return ok;
}

namespace {

// The action of a command id; nothing for every other id, such as the
// notifications of the edit boxes and the check box, which have none.
Action action_for(std::uint16_t id) {
    // Lambdas without captures convert to the plain function pointer Action; they adapt the
    // actions that ignore `after`.
    switch (id) {
        case ID_TAB_DASHBOARD: return [](PanelState& st, TextsAfterUnlock&) { show_tab(st, 0); };
        case ID_TAB_SETTINGS: return [](PanelState& st, TextsAfterUnlock&) { show_tab(st, 1); };
        case ID_SAVE: return [](PanelState& st, TextsAfterUnlock&) { gui_save_settings(st); };
        case ID_DETECT: return detect_action;
        case ID_TEST: return [](PanelState& st, TextsAfterUnlock&) { test_action(st); };
        case ID_LOCAL: return [](PanelState& st, TextsAfterUnlock&) { gui_set_mode(st, false); };
        case ID_CLOUD: return [](PanelState& st, TextsAfterUnlock&) { gui_set_mode(st, true); };
        case ID_INSTALL: return [](PanelState& st, TextsAfterUnlock&) { install_service(st); };
        case ID_UNINSTALL: return [](PanelState& st, TextsAfterUnlock&) { uninstall_service(st); };
        case ID_START: return [](PanelState& st, TextsAfterUnlock&) { start_service(st); };
        case ID_STOP: return [](PanelState& st, TextsAfterUnlock&) { stop_action(st); };
        default: return nullptr;
    }
}

}  // namespace

void gui_on_command(std::uint16_t id) {
    // The id first: a notification that an action's own change sends back
    // while the action holds the (non-re-entrant) lock must not wait for it.
    const Action action = action_for(id);
    if (!action) return;
    PanelState* state = panel_state();
    if (!state) return;
    // Texts queued by the action are applied after the guard's scope ends, so the notifications
    // they raise arrive with the lock already released.
    TextsAfterUnlock after;
    {
        std::lock_guard guard(panel_state_lock());
        action(*state, after);
    }
    after.apply();
}

void gui_status_poll() {
    PanelState* state = panel_state();
    if (!state) return;
    // Runs entirely under the state lock: the port enumeration, the service refresh and a probe of
    // up to 150 ms all happen while commands wait. The probed port is the port box's number, or
    // 38917 when the box does not hold one.
    std::lock_guard guard(panel_state_lock());
    PanelState& st = *state;
    gui_set_badge(st.device_badge, panel::device_poll_badge(gui_detect_mcf_port(st)));
    const std::uint16_t port = panel::port_or_default(gui_window_text(st.port_box));
    gui_refresh_service_status(st.service_badge, st.port_box);
    const bool answers = gui_probe_driver(port, 150);
    gui_set_badge(st.driver_badge, panel::driver_badge(answers));
    // The header's colour and text both follow the same probe result as the driver badge.
    gui_set_text_color(st.header_status_label, answers ? panel::GREEN : panel::GREY);
    set_text_now(st.header_status_label, panel::header_status_text(answers));
}

}  // namespace norvex::gui

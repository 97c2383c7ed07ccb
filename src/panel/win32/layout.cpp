// Builds every control of the panel once, filled from the configuration file.
#include <fmt/format.h>

#include "panel/win32/panel_window.hpp"
#include "base/version.hpp"
#include "panel/settings.hpp"

namespace norvex::gui {

void gui_build_main_window(HWND window, HINSTANCE inst) {
    // The file is read once, at build time; keys it lacks take the PanelSettings defaults, and the
    // values it has fill the boxes exactly as written.
    const std::string path = panel::settings_file_path();
    const panel::PanelSettings s = panel::panel_settings_from(panel::read_settings_file(path));
    // Filled locally and moved into the shared store only once every control exists; each control
    // that belongs to one tab goes into that tab's list, which show_tab toggles.
    PanelState st;

    // Header, on both tabs.
    HWND title = create_label(window, inst, "⬡  Norvex", 14, 12, 160, 22);
    ::SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(panel_resources().bold_font), TRUE);
    gui_set_text_color(title, panel::ACCENT);
    create_tab_button(window, inst, "📊 Tableau de bord", ID_TAB_DASHBOARD, 135, 140);
    create_tab_button(window, inst, "⚙ Parametres", ID_TAB_SETTINGS, 280, 125);
    // The header label is in neither list, so it stays on both tabs; its text and colour hold
    // until the first status poll.
    st.header_status_label = create_label(window, inst, "Driver  ○ Arrete", 680, 12, 140, 22);
    gui_set_text_color(st.header_status_label, panel::GREY);

    // Dashboard.
    auto& dc = st.dashboard_controls;
    auto& dcards = st.dashboard_cards;
    dc.push_back(create_label(window, inst, "Statut en temps reel", 16, 58, 260, 28));
    // Shows the URL from the file's host and port; a successful save rewrites it.
    st.url_label = create_label(window, inst, panel::driver_url(s.host, s.port), 16, 84, 320, 22);
    dc.push_back(st.url_label);
    gui_add_card(dcards, dc, window, inst, "Driver", 16, 120, 390, 84);
    // Starts red, while a later probe that gets no answer makes it grey.
    st.driver_badge = create_badge(window, inst, "○ Arrete", panel::RED, 38, 156, 150);
    dc.push_back(st.driver_badge);
    dc.push_back(create_label(window, inst, fmt::format("v{}", kVersion), 38, 181, 120, 18));
    gui_add_card(dcards, dc, window, inst, "Appareil MCF", 416, 120, 390, 84);
    // Says untested until a poll, a detection or a test sets it.
    st.device_badge = create_badge(window, inst, "○ Non teste", panel::GREY, 438, 156, 150);
    dc.push_back(st.device_badge);
    gui_add_card(dcards, dc, window, inst, "Service systeme", 16, 308, 872, 120);
    // Placeholder until the service status refresh runs, which for the dashboard happens at the
    // end of this build.
    st.service_badge = create_badge(window, inst, "Non installe", panel::GREY, 38, 344, 260);
    dc.push_back(st.service_badge);
    dc.push_back(create_color_button(window, inst, "📦 Installer", ID_INSTALL, panel::ACCENT, 38, 374, 110, 30));
    dc.push_back(create_color_button(window, inst, "🗑 Desinstaller", ID_UNINSTALL, panel::RED, 158, 374, 120, 30));
    dc.push_back(create_color_button(window, inst, "▶ Demarrer", ID_START, panel::GREEN, 288, 374, 110, 30));
    dc.push_back(create_color_button(window, inst, "■ Arreter", ID_STOP, panel::RED, 408, 374, 100, 30));

    // Settings.
    auto& sc = st.settings_controls;
    auto& scards = st.settings_cards;
    sc.push_back(create_label(window, inst, "Configuration du driver", 14, 58, 260, 28));
    gui_add_card(scards, sc, window, inst, "Appareil MCF", 14, 98, 430, 132);
    sc.push_back(create_label(window, inst, "Port serie", 30, 128, 110, 22));
    // The edit-box handles are kept in the state, because the save, the detection, the test and
    // the poll read them.
    st.device_port_box = create_edit(window, inst, s.device_port, 150, 124, 140);
    sc.push_back(st.device_port_box);
    sc.push_back(create_button(window, inst, "Detecter", ID_DETECT, 124));
    sc.push_back(create_label(window, inst, "VID", 30, 158, 110, 22));
    st.vid_box = create_edit(window, inst, s.vid, 150, 154, 68);
    sc.push_back(st.vid_box);
    sc.push_back(create_label(window, inst, "PID", 228, 158, 30, 22));
    st.pid_box = create_edit(window, inst, s.pid, 262, 154, 68);
    sc.push_back(st.pid_box);
    sc.push_back(create_label(window, inst, "Baudrate", 30, 188, 110, 22));
    st.baud_box = create_edit(window, inst, s.baud, 150, 184, 80);
    sc.push_back(st.baud_box);
    sc.push_back(create_button(window, inst, "Tester", ID_TEST, 184));
    gui_add_card(scards, sc, window, inst, "Serveur HTTP", 458, 98, 430, 86);
    sc.push_back(create_label(window, inst, "Adresse", 474, 128, 110, 22));
    st.host_box = create_edit(window, inst, s.host, 584, 124, 130);
    sc.push_back(st.host_box);
    sc.push_back(create_label(window, inst, "Port", 474, 158, 110, 22));
    st.port_box = create_edit(window, inst, s.port, 584, 154, 70);
    sc.push_back(st.port_box);
    gui_add_card(scards, sc, window, inst, "Modes", 14, 336, 260, 52);
    {
        // Made directly, without a control id; BS_AUTOCHECKBOX flips its own check, and only the
        // save reads it.
        const std::wstring text = to_wide("Simuler le MCF (mock)");
        st.mock_checkbox = ::CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 30, 366,
                                             190, 22, window, nullptr, inst, nullptr);
        ::SendMessageW(st.mock_checkbox, BM_SETCHECK, s.mock ? 1 : 0, 0);
        ::SendMessageW(st.mock_checkbox, WM_SETFONT, reinterpret_cast<WPARAM>(panel_resources().normal_font), TRUE);
        sc.push_back(st.mock_checkbox);
    }
    gui_add_card(scards, sc, window, inst, "Mode cloud (WebSocket)", 14, 390, 872, 132);
    // Exactly one of the two radios starts checked, chosen by the file's cloud flag.
    st.local_radio = create_radio(window, inst, "● Local", ID_LOCAL, !s.cloud, 30, 80);
    sc.push_back(st.local_radio);
    st.cloud_radio = create_radio(window, inst, "☁ Cloud", ID_CLOUD, s.cloud, 118, 90);
    sc.push_back(st.cloud_radio);
    sc.push_back(create_label(window, inst, "URL WSS", 30, 448, 60, 22));
    st.wss_url_box = create_edit(window, inst, s.wss_url, 94, 444, 740);
    sc.push_back(st.wss_url_box);
    sc.push_back(create_label(window, inst, "Cle API", 30, 478, 60, 22));
    // ES_PASSWORD hides the API key as it is typed; the URL and key boxes start enabled only in
    // cloud mode.
    st.api_key_box = create_edit(window, inst, s.api_key, 94, 474, 740, ES_PASSWORD);
    sc.push_back(st.api_key_box);
    ::EnableWindow(st.wss_url_box, s.cloud ? TRUE : FALSE);
    ::EnableWindow(st.api_key_box, s.cloud ? TRUE : FALSE);
    sc.push_back(create_color_button(window, inst, "💾 Enregistrer", ID_SAVE, panel::ACCENT, 14, 540, 150, 34));
    sc.push_back(create_label(window, inst, "ℹ Les modifications prendront effet au prochain demarrage", 176, 548, 400, 22));

    // Footer, on both tabs.
    st.message_line = create_label(window, inst, fmt::format("📂 {}", path), 14, 668, 880, 22);
    // The footer starts as the file's path and later carries the commands' messages.
    gui_set_text_color(st.message_line, panel::GREY);

    // From here on, commands and the poll work on the stored state, not the local `st`, which has
    // been moved from.
    store_panel_state(std::move(st));
    set_main_window(window);

    PanelState* state = panel_state();
    // The lock guards the stored state as it does for any command; the tab named by current_tab
    // has its controls shown and the other list hidden, as show_tab does, but without invalidating
    // the window.
    std::lock_guard guard(panel_state_lock());
    const bool dashboard = state->current_tab == 0;
    for (HWND c : dashboard ? state->dashboard_controls : state->settings_controls) ::ShowWindow(c, SW_SHOW);
    for (HWND c : dashboard ? state->settings_controls : state->dashboard_controls) ::ShowWindow(c, SW_HIDE);
    // Only the dashboard refreshes the service badge, as in show_tab.
    if (dashboard) gui_refresh_service_status(state->service_badge, state->port_box);
}

}  // namespace norvex::gui

// Installs, removes, starts and stops the Windows service through the service
// control manager, and shows its state in the service badge.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/unicode_text.hpp"
#include "panel/win32/panel_window.hpp"
#include "panel/settings.hpp"
#include "base/windows_text.hpp"

namespace norvex::gui {
namespace {

// The service control manager's error code for a name with no registered service: delete_service
// takes it as nothing to remove, and query_service_state as NotInstalled.
constexpr DWORD ERROR_NO_SUCH_SERVICE = ERROR_SERVICE_DOES_NOT_EXIST;  // 1060

// Closes a service control manager or service handle when it goes out of use.
struct ScHandle {
    // The owned handle may be null when the open or create call failed; then operator bool is
    // false and the destructor closes nothing.
    SC_HANDLE h;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h) ::CloseServiceHandle(h);
    }
    // Copying is deleted because a copy would close the same handle a second time.
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

// Full access to the local service control manager; callers report a null result as an SCM open
// failure, which is what a process without the needed rights gets.
SC_HANDLE open_manager() { return ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }

// Returns nothing when the lookup fails. The buffer the shell hands back is freed whether or not
// the call succeeded.
std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::optional<std::wstring> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = std::wstring(path);
    if (path) ::CoTaskMemFree(path);
    return out;
}

// The folder the service keeps its configuration and logs in; nothing when
// there is none to create.
std::optional<std::filesystem::path> config_folder() {
    // With ProgramData set, the folder is the settings file's path with its last five characters
    // ("\.env") cut off.
    if (const auto base = env::get("ProgramData")) {
        const std::string file = panel::settings_file_path_for(*base);
        const std::string folder = file.substr(0, file.size() - std::string_view("\\.env").size());
        // The UTF-8 bytes go in as char8_t so non-ASCII folder names keep their characters instead
        // of being read in the ANSI code page.
        return std::filesystem::path(std::u8string(folder.begin(), folder.end()));
    }
    // Without ProgramData the fallback folder lies under roaming application data, and it is
    // returned only when both the local and the roaming known folders resolve.
    const auto local = known_folder(FOLDERID_LocalAppData);
    const auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!local || !roaming) return std::nullopt;
    return std::filesystem::path(*roaming) / L"kestrum" / L"vantrel" / L"config";
}

// `"<full path of this program>" --service`, or the error text.
Expected<std::wstring, std::string> service_command_line() {
    // Starts with a MAX_PATH buffer and doubles it while GetModuleFileNameW fills it completely,
    // since a full buffer means a truncated path; e.g. a 300-character path is cut at 260, then
    // fits in 520 and the buffer is trimmed to 300.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return fmt::format("Impossible de déterminer le chemin de l'exécutable : {}", windows_error_text(::GetLastError()));
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // A path that text::utf16_to_utf8 rejects is refused with an error instead of being
    // registered.
    if (!text::utf16_to_utf8(std::u16string(path.begin(), path.end()))) return std::string("Chemin non valide");
    // The quotes keep a path with spaces together as one program name when the SCM runs the
    // command.
    return L"\"" + path + L"\" --service";
}

// Registers the program as an auto-start service in its own process, then sets its restart policy.
// It fails with a text when the command line, the SCM or CreateServiceW fails, and CreateServiceW
// also fails for a name that is already registered.
Expected<void, std::string> create_service() {
    auto command = service_command_line();
    if (!command.ok()) return command.error();
    ScHandle manager(open_manager());
    if (!manager) return std::string("Impossible d'ouvrir le SCM (droits admin ?)");
    const std::wstring name = to_wide(SERVICE_NAME);
    const std::wstring display = to_wide(SERVICE_DISPLAY_NAME);
    ScHandle service(::CreateServiceW(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                      command->c_str(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
    if (!service) return fmt::format("CreateServiceW échoué (erreur {})", ::GetLastError());
    // The SCM restarts the service 5 s after the first and second failures, and 10 s after the
    // third and any later failure.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    // The failure count goes back to zero after 86400 seconds (one day) without a failure.
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    // A service without restart actions still works: the outcome is not reported.
    ::ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    return {};
}

// Marks the service for deletion. A service that does not exist counts as success, so uninstalling
// twice reports no error.
Expected<void, std::string> delete_service() {
    ScHandle manager(open_manager());
    if (!manager) return std::string("Impossible d'ouvrir le SCM");
    const std::wstring name = to_wide(SERVICE_NAME);
    ScHandle service(::OpenServiceW(manager.h, name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NO_SUCH_SERVICE) return {};  // nothing to remove
        return fmt::format("OpenServiceW erreur {}", code);
    }
    if (!::DeleteService(service.h)) return fmt::format("DeleteService échoué (erreur {})", ::GetLastError());
    return {};
}

// A service that is already running counts as success, so repeating the start command is harmless.
Expected<void, std::string> run_service() {
    ScHandle manager(open_manager());
    if (!manager) return std::string("Impossible d'ouvrir le SCM");
    const std::wstring name = to_wide(SERVICE_NAME);
    ScHandle service(::OpenServiceW(manager.h, name.c_str(), SERVICE_START));
    if (!service) return fmt::format("OpenServiceW échoué (erreur {})", ::GetLastError());
    if (!::StartServiceW(service.h, 0, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_SERVICE_ALREADY_RUNNING) return fmt::format("StartServiceW échoué (erreur {})", code);
    }
    return {};
}

}  // namespace

// Gives three outcomes: NotInstalled for an unknown name, Running only for SERVICE_RUNNING, and
// Stopped for every other state, including the start and stop pending ones. An SCM, open or query
// failure gives an error text.
panel::ServiceQuery query_service_state() {
    ScHandle manager(open_manager());
    if (!manager) return std::string("Impossible d'ouvrir le SCM");
    const std::wstring name = to_wide(SERVICE_NAME);
    ScHandle service(::OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NO_SUCH_SERVICE) return panel::ServiceState::NotInstalled;
        return fmt::format("OpenServiceW erreur {}", code);
    }
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service.h, &status)) return std::string("QueryServiceStatus échoué");
    return status.dwCurrentState == SERVICE_RUNNING ? panel::ServiceState::Running : panel::ServiceState::Stopped;
}

// Joins the SCM state with a 300 ms probe of the driver on the port read from the port box, and
// panel::service_badge turns both into the badge's text and colour.
void gui_refresh_service_status(HWND badge, HWND port_box) {
    const panel::ServiceQuery query = query_service_state();
    const bool answers = gui_probe_driver(panel::port_or_default(gui_window_text(port_box)), 300);
    gui_set_badge(badge, panel::service_badge(query, answers));
}

// Each message is set with set_text_now so it shows during the blocking SCM calls. Errors from
// creating the configuration folder are ignored, so the install goes on even when the folder can't
// be made.
void install_service(const PanelState& st) {
    gui_set_badge(st.service_badge, "Installation en cours...", panel::AMBER);
    set_text_now(st.message_line, "Installation en cours...");
    if (const auto folder = config_folder()) {
        std::error_code ignored;
        std::filesystem::create_directories(*folder, ignored);
    }
    // On failure the badge stays on the red failure text; the status refresh runs only after a
    // successful install.
    if (auto created = create_service(); !created.ok()) {
        gui_set_badge(st.service_badge, "Installation echouee", panel::RED);
        set_text_now(st.message_line, fmt::format("Installation echouee: {}", created.error()));
        return;
    }
    set_text_now(st.message_line, "Service installe avec succes.");
    gui_refresh_service_status(st.service_badge, st.port_box);
}

void uninstall_service(const PanelState& st) {
    set_text_now(st.message_line, "Desinstallation du service...");
    (void)stop_service();
    // The stop result above is ignored so that a service that is already stopped does not block
    // its deletion.
    if (auto deleted = delete_service(); !deleted.ok()) {
        gui_set_badge(st.service_badge, "Desinstallation echouee", panel::RED);
        set_text_now(st.message_line, fmt::format("Desinstallation echouee: {}", deleted.error()));
        return;
    }
    set_text_now(st.message_line, "Service desinstalle.");
    gui_refresh_service_status(st.service_badge, st.port_box);
}

// On failure only the message line changes; the badge is refreshed only after a successful start.
void start_service(const PanelState& st) {
    set_text_now(st.message_line, "Demarrage du service...");
    if (auto started = run_service(); !started.ok()) {
        set_text_now(st.message_line, fmt::format("Erreur: {}", started.error()));
        return;
    }
    set_text_now(st.message_line, "Service demarre.");
    gui_refresh_service_status(st.service_badge, st.port_box);
}

// Sends the stop request and returns without waiting for the service to reach the stopped state. A
// service that is not running counts as success, but a missing service is an error.
Expected<void, std::string> stop_service() {
    ScHandle manager(open_manager());
    if (!manager) return std::string("Impossible d'ouvrir le SCM");
    const std::wstring name = to_wide(SERVICE_NAME);
    ScHandle service(::OpenServiceW(manager.h, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return fmt::format("OpenServiceW échoué (erreur {})", ::GetLastError());
    SERVICE_STATUS status{};
    if (!::ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_SERVICE_NOT_ACTIVE) return fmt::format("ControlService échoué (erreur {})", code);
    }
    return {};
}

// Follows start_service: a message for each step, and a badge refresh only on success.
void stop_action(const PanelState& st) {
    set_text_now(st.message_line, "Arret du service...");
    if (auto stopped = stop_service(); !stopped.ok()) {
        set_text_now(st.message_line, fmt::format("Erreur: {}", stopped.error()));
        return;
    }
    set_text_now(st.message_line, "Service arrete.");
    gui_refresh_service_status(st.service_badge, st.port_box);
}

}  // namespace norvex::gui

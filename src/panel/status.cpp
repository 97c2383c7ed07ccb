/*
 * Turns panel facts into what the window shows, without calling any window function: per-channel
 * colour arithmetic, the device-port search over an enumerated port list, and badge texts with
 * their colours. service_badge takes its colour from its own text through status_text_color, so
 * the wording of each case decides its colour.
 */
#include "panel/status.hpp"

#include <fmt/format.h>

#include "base/unicode_text.hpp"

namespace norvex::panel {
namespace {

template <typename F>
Rgb map_channels(Rgb colour, F f) {
    Rgb out = 0;
    // Shifts of 16, 8 and 0 take red, green and blue in turn; each result is masked to one byte
    // and put back in place.
    for (int shift = 16; shift >= 0; shift -= 8) {
        const auto c = static_cast<double>((colour >> shift) & 0xFF);
        out |= (static_cast<Rgb>(f(c)) & 0xFF) << shift;
    }
    return out;
}

}  // namespace

Rgb badge_tint(Rgb colour) {
    // Integer form of floor(c * 0.12 + 224.4), exact for 0..255.
    return map_channels(colour, [](double c) { return (static_cast<int>(c) * 12 + 22440) / 100; });
}

Rgb pressed_colour(Rgb colour) {
    return map_channels(colour, [](double c) { return static_cast<int>(c) * 88 / 100; });
}

std::optional<std::string> find_device_port(const std::vector<PortRecord>& ports, std::string_view port_text,
                                            std::string_view vid_text, std::string_view pid_text) {
    // A typed name that is not in the list gives nothing; the VID/PID search is not tried.
    const std::string_view wanted = text::trim(port_text);
    if (!wanted.empty()) {
        for (const auto& p : ports) {
            if (text::ascii_iequal(p.name, wanted)) return p.name;
        }
        return std::nullopt;
    }
    const std::string vid = text::to_upper(text::trim(vid_text));
    const std::string pid = text::to_upper(text::trim(pid_text));
    for (const auto& p : ports) {
        if (p.kind != PortRecord::Kind::Usb) continue;
        // The comparison is on text, so a VID typed as "3EB" never matches the id 0x03EB, which
        // formats as "03EB".
        if (fmt::format("{:04X}", p.vid) == vid && fmt::format("{:04X}", p.pid) == pid) return p.name;
    }
    return std::nullopt;
}

Badge device_poll_badge(const DetectOutcome& outcome) {
    if (!outcome.ok()) return {"? Etat inconnu", GREY};
    if (*outcome) return {"● Connecte", GREEN};
    return {"○ Non connecte", GREY};
}

Badge driver_badge(bool answers) { return answers ? Badge{"● En cours", GREEN} : Badge{"○ Arrete", GREY}; }

std::string header_status_text(bool answers) { return answers ? "Driver  ● En cours" : "Driver  ○ Arrete"; }

Rgb status_text_color(std::string_view text) {
    if (text.starts_with("●") || text.find("en cours") != std::string_view::npos) return GREEN;
    if (text.starts_with("⏸")) return AMBER;
    return GREY;
}

Badge service_badge(const ServiceQuery& query, bool driver_answers) {
    std::string text;
    if (query.ok()) {
        switch (*query) {
            case ServiceState::NotInstalled:
                // With the driver answering, NotInstalled and Stopped read as texts containing "en
                // cours", which colour green.
                text = driver_answers ? "Driver en cours (mode application)" : "○ Non installe";
                break;
            case ServiceState::Stopped:
                text = driver_answers ? "Driver en cours (service arrete)" : "⏸ Arrete";
                break;
            case ServiceState::Running: text = "● En cours"; break;
        }
    } else {
        text = "? Inconnu";
    }
    const Rgb colour = status_text_color(text);
    return {std::move(text), colour};
}

}  // namespace norvex::panel

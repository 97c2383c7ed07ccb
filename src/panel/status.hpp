// What the control panel shows, decided apart from the window: colours,
// badge texts, the device-port detection over a port list and the service
// badge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mcf/serial_port.hpp"

namespace norvex::panel {

// Colours as 0xRRGGBB.
using Rgb = std::uint32_t;
inline constexpr Rgb BACKGROUND = 0xF8F8FC;
inline constexpr Rgb WHITE = 0xFFFFFF;
inline constexpr Rgb OUTLINE = 0xDCDCE8;
inline constexpr Rgb TEXT = 0x1E1E32;
inline constexpr Rgb ACCENT = 0x4A50D6;
inline constexpr Rgb GREEN = 0x22A850;
inline constexpr Rgb AMBER = 0xCC9400;
inline constexpr Rgb GREY = 0x787882;
inline constexpr Rgb RED = 0xDC3C3C;

// A badge's pill: each channel c becomes floor(c * 0.12 + 224.4).
Rgb badge_tint(Rgb colour);
// A pressed coloured button: each channel c becomes floor(c * 0.88).
Rgb pressed_colour(Rgb colour);

struct Badge {
    std::string text;
    Rgb colour = GREY;
    bool operator==(const Badge&) const = default;
};

// The device port the panel looks for, from its edit boxes. A port typed in
// the box is looked up by name (ASCII case ignored); with an empty box, the
// first USB port whose ids, as four upper-case hex digits, equal the VID and
// PID texts (trimmed, upper-cased).
std::optional<std::string> find_device_port(const std::vector<PortRecord>& ports, std::string_view port_text,
                                            std::string_view vid_text, std::string_view pid_text);

// The outcome of a detection: the port found (or none), or the enumeration's
// failure text.
using DetectOutcome = Expected<std::optional<std::string>, std::string>;

// The dashboard's device badge after a poll.
Badge device_poll_badge(const DetectOutcome& outcome);
// The driver badge after a probe of the HTTP port.
Badge driver_badge(bool answers);
// The header's text after a probe ("Driver  ● En cours" / "Driver  ○ Arrete").
std::string header_status_text(bool answers);

enum class ServiceState { NotInstalled, Stopped, Running };
// The service control manager's answer, or its error text.
using ServiceQuery = Expected<ServiceState, std::string>;

// The colour of a service badge text: green for "●..." or "en cours", amber
// for "⏸...", grey otherwise.
Rgb status_text_color(std::string_view text);
// The service badge for a query and whether the driver's port answers.
Badge service_badge(const ServiceQuery& query, bool driver_answers);

}  // namespace norvex::panel

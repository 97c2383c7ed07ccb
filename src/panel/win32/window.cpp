// Shared records, GDI resources, the control factory and the window procedure
// with all the drawing the panel does itself.
#include <atomic>
#include <memory>
#include <unordered_map>

#include "base/unicode_text.hpp"
#include "panel/win32/panel_window.hpp"

namespace norvex::gui {
namespace {

// Rgb keeps red in bits 16–23 and blue in bits 0–7, so each byte is taken out and passed to RGB;
// e.g. 0x336699 becomes RGB(0x33, 0x66, 0x99).
COLORREF colorref(Rgb c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// The text and colour that draw_badge paints. The entry changes at once in gui_set_badge, and the
// control's window text catches up later in sync_badge_texts.
struct PanelBadge {
    std::string text;
    HWND control;
    Rgb colour;
};
// draw_tab uses the id to tell whether this button is the current tab.
struct TabEntry {
    HWND control;
    std::uint16_t id;
};
struct ColorButton {
    HWND control;
    Rgb colour;
};

// A value with its own mutex. Each list below is a function-local static, built on first use, and
// every access in this file holds its lock.
template <typename T>
struct Locked {
    std::mutex lock;
    T value;
};

Locked<std::vector<PanelBadge>>& badges() {
    static Locked<std::vector<PanelBadge>> list;
    return list;
}
Locked<std::vector<TabEntry>>& tab_buttons() {
    static Locked<std::vector<TabEntry>> list;
    return list;
}
Locked<std::vector<ColorButton>>& color_buttons() {
    static Locked<std::vector<ColorButton>> list;
    return list;
}
// Text colours for STATIC labels, read on WM_CTLCOLORSTATIC. Unlike the three lists above, destroy
// does not clear it.
Locked<std::unordered_map<HWND, Rgb>>& label_colors() {
    static Locked<std::unordered_map<HWND, Rgb>> map;
    return map;
}

// resources_made lets destroy delete the GDI objects only when panel_resources has built them,
// without creating them just to delete them.
std::once_flag resources_once;
std::atomic<bool> resources_made{false};
PanelResources resources_value{};

// The pointers are set once, by compare-and-swap. state_mutex guards the contents of the state,
// not the pointer.
std::atomic<PanelState*> state_cell{nullptr};
std::mutex state_mutex;
std::atomic<HWND> main_window_cell{nullptr};

// A negative height asks GDI for that character height in logical units, rather than the height of
// the cell.
HFONT make_font(int height, int weight) {
    return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// Child windows carry their control id in the HMENU argument, and that id comes back in
// WM_COMMAND. The first call also builds the shared fonts through panel_resources.
HWND create_control(HWND parent, HINSTANCE instance, const wchar_t* cls, std::string_view text, DWORD style, int x,
                    int y, int width, int height, std::uint16_t id) {
    const std::wstring wtext = to_wide(text);
    HWND control = ::CreateWindowExW(0, cls, wtext.c_str(), style, x, y, width, height, parent,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(panel_resources().normal_font), TRUE);
    return control;
}

// A centred single line of the control's own text in `colour`.
void draw_own_text(const DRAWITEMSTRUCT& item, COLORREF colour) {
    // Reads into a buffer one longer for the terminator, then trims to the count actually copied,
    // which may be smaller or zero.
    const int n = ::GetWindowTextLengthW(item.hwndItem);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(item.hwndItem, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, colour);
    HGDIOBJ old_font = ::SelectObject(item.hDC, panel_resources().normal_font);
    RECT rect = item.rcItem;
    ::DrawTextW(item.hDC, text.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(item.hDC, old_font);
}

// A rounded rectangle filled and outlined in one colour.
void fill_round(HDC dc, const RECT& r, COLORREF colour, int corner_w, int corner_h) {
    // The brush and pen are made per call and deleted only after the old ones are selected back
    // in, since GDI can't delete an object that is still selected into a DC.
    HBRUSH brush = ::CreateSolidBrush(colour);
    HPEN pen = ::CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old_brush = ::SelectObject(dc, brush);
    HGDIOBJ old_pen = ::SelectObject(dc, pen);
    ::RoundRect(dc, r.left, r.top, r.right, r.bottom, corner_w, corner_h);
    ::SelectObject(dc, old_pen);
    ::SelectObject(dc, old_brush);
    ::DeleteObject(pen);
    ::DeleteObject(brush);
}

// Paints a pill: corners as wide as the height give fully round ends, e.g. a 24-high badge gets a
// 24×24 corner ellipse. The text comes from the entry, not from the window text. It returns false
// for controls that are not badges, so WM_DRAWITEM can try the next drawer.
bool draw_badge(const DRAWITEMSTRUCT& item) {
    auto& list = badges();
    std::lock_guard guard(list.lock);
    for (const auto& b : list.value) {
        if (b.control != item.hwndItem) continue;
        const RECT r = item.rcItem;
        const int h = r.bottom - r.top;
        fill_round(item.hDC, r, colorref(panel::badge_tint(b.colour)), h, h);
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, colorref(b.colour));
        HGDIOBJ old_font = ::SelectObject(item.hDC, panel_resources().normal_font);
        const std::wstring text = to_wide(b.text);
        // The 10-pixel left inset keeps the text clear of the rounded end.
        RECT text_rect{r.left + 10, r.top, r.right - 6, r.bottom};
        ::DrawTextW(item.hDC, text.c_str(), -1, &text_rect, DT_SINGLELINE | DT_VCENTER);
        ::SelectObject(item.hDC, old_font);
        return true;
    }
    return false;
}

bool draw_color_button(const DRAWITEMSTRUCT& item) {
    auto& list = color_buttons();
    std::lock_guard guard(list.lock);
    for (const auto& b : list.value) {
        if (b.control != item.hwndItem) continue;
        // While the button is held down (ODS_SELECTED), it is filled with panel::pressed_colour of
        // its colour. Its label is the window text, drawn in white.
        const Rgb colour = (item.itemState & ODS_SELECTED) ? panel::pressed_colour(b.colour) : b.colour;
        fill_round(item.hDC, item.rcItem, colorref(colour), 8, 8);
        draw_own_text(item, colorref(panel::WHITE));
        return true;
    }
    return false;
}

bool draw_tab(const DRAWITEMSTRUCT& item) {
    std::optional<std::uint16_t> id;
    {
        auto& list = tab_buttons();
        std::lock_guard guard(list.lock);
        for (const auto& t : list.value) {
            if (t.control == item.hwndItem) {
                id = t.id;
                break;
            }
        }
    }
    if (!id) return false;
    bool current = false;
    if (PanelState* state = panel_state()) {
        std::lock_guard guard(panel_state_lock());
        // Tab ids run on from ID_TAB_DASHBOARD, so current_tab 0 matches 1001 and 1 matches 1002.
        // Before the state exists, no tab is drawn as current.
        current = *id == state->current_tab + ID_TAB_DASHBOARD;
    }
    HBRUSH white = ::CreateSolidBrush(colorref(panel::WHITE));
    ::FillRect(item.hDC, &item.rcItem, white);
    ::DeleteObject(white);
    draw_own_text(item, colorref(current ? panel::ACCENT : panel::GREY));
    if (current) {
        // The current tab gets a 2-pixel accent underline, inset 6 pixels from each side and 2
        // pixels above the bottom.
        HPEN pen = ::CreatePen(PS_SOLID, 2, colorref(panel::ACCENT));
        HGDIOBJ old_pen = ::SelectObject(item.hDC, pen);
        ::MoveToEx(item.hDC, item.rcItem.left + 6, item.rcItem.bottom - 2, nullptr);
        ::LineTo(item.hDC, item.rcItem.right - 6, item.rcItem.bottom - 2);
        ::SelectObject(item.hDC, old_pen);
        ::DeleteObject(pen);
    }
    return true;
}

// Paints the background, then a 48-pixel white header with an outline rule at y = 48, then the
// cards of the current tab as white rounded rectangles. current_tab 0 picks the dashboard cards
// and any other value the settings cards.
void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(window, &ps);
    RECT client;
    ::GetClientRect(window, &client);
    const PanelResources& res = panel_resources();
    ::FillRect(dc, &client, res.background_brush);
    RECT header{0, 0, client.right, 48};
    ::FillRect(dc, &header, res.white_brush);
    HPEN rule = ::CreatePen(PS_SOLID, 1, colorref(panel::OUTLINE));
    HGDIOBJ old_pen = ::SelectObject(dc, rule);
    ::MoveToEx(dc, 0, 48, nullptr);
    ::LineTo(dc, client.right, 48);
    ::SelectObject(dc, old_pen);
    ::DeleteObject(rule);
    if (PanelState* state = panel_state()) {
        std::lock_guard guard(panel_state_lock());
        const auto& cards = state->current_tab == 0 ? state->dashboard_cards : state->settings_cards;
        HPEN pen = ::CreatePen(PS_SOLID, 1, colorref(panel::OUTLINE));
        HGDIOBJ prev_pen = ::SelectObject(dc, pen);
        HGDIOBJ prev_brush = ::SelectObject(dc, res.white_brush);
        for (const auto& c : cards) ::RoundRect(dc, c.x, c.y, c.x + c.width, c.y + c.height, 12, 12);
        ::SelectObject(dc, prev_brush);
        ::SelectObject(dc, prev_pen);
        ::DeleteObject(pen);
    }
    ::EndPaint(window, &ps);
}

// A badge shows the text of its entry; its window text follows here, outside
// every lock: a new window text repaints the badge at once, and drawing it
// takes the badges lock.
void sync_badge_texts() {
    // Copies the pairs under the lock, then compares each one so only badges whose text changed
    // get SetWindowTextW and a repaint.
    std::vector<std::pair<HWND, std::string>> shown;
    {
        std::lock_guard guard(badges().lock);
        for (const auto& b : badges().value) shown.emplace_back(b.control, b.text);
    }
    for (const auto& [control, text] : shown) {
        if (gui_window_text(control) != text) ::SetWindowTextW(control, to_wide(text).c_str());
    }
}

void destroy(HWND window) {
    ::KillTimer(window, STATUS_TIMER_ID);
    if (resources_made.load()) {
        ::DeleteObject(resources_value.normal_font);
        ::DeleteObject(resources_value.bold_font);
        ::DeleteObject(resources_value.background_brush);
        ::DeleteObject(resources_value.white_brush);
    }
    {
        std::lock_guard guard(badges().lock);
        badges().value.clear();
    }
    {
        std::lock_guard guard(color_buttons().lock);
        color_buttons().value.clear();
    }
    {
        std::lock_guard guard(tab_buttons().lock);
        tab_buttons().value.clear();
    }
    ::PostQuitMessage(0);
}

}  // namespace

const PanelResources& panel_resources() {
    // call_once builds the fonts and brushes exactly once, even when several threads call this at
    // the same time; every caller gets the same record.
    std::call_once(resources_once, [] {
        resources_value.normal_font = make_font(-15, FW_NORMAL);
        resources_value.bold_font = make_font(-19, FW_BOLD);
        resources_value.background_brush = ::CreateSolidBrush(colorref(panel::BACKGROUND));
        resources_value.white_brush = ::CreateSolidBrush(colorref(panel::WHITE));
        resources_made.store(true);
    });
    return resources_value;
}

PanelState* panel_state() { return state_cell.load(); }
std::mutex& panel_state_lock() { return state_mutex; }

// Only the first call stores its state. When the compare fails, the unique_ptr frees the new copy
// and the existing state stays.
void store_panel_state(PanelState state) {
    auto fresh = std::make_unique<PanelState>(std::move(state));
    PanelState* expected = nullptr;
    // Never freed: the state lives as long as the process.
    if (state_cell.compare_exchange_strong(expected, fresh.get())) fresh.release();
}

HWND main_window() { return main_window_cell.load(); }
void set_main_window(HWND window) {
    // The first handle stored stays; later calls change nothing.
    HWND expected = nullptr;
    main_window_cell.compare_exchange_strong(expected, window);
}

// Converts UTF-16 to UTF-8 by hand. E.g. the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A high surrogate that is last, or that is followed by a non-low unit, becomes U+FFFD,
// and in the second case the next unit is decoded on its own.
std::string gui_window_text(HWND control) {
    const int n = ::GetWindowTextLengthW(control);
    std::wstring buffer(static_cast<std::size_t>(n > 0 ? n : 0) + 1, L'\0');
    const int got = ::GetWindowTextW(control, buffer.data(), n + 1);
    std::string out;
    // Decoded unit by unit so that an unpaired surrogate becomes U+FFFD.
    for (int i = 0; i < got; ++i) {
        // Casting through char16_t keeps each unit's value unsigned and in the range 0–0xFFFF.
        char32_t cp = static_cast<char16_t>(buffer[static_cast<std::size_t>(i)]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < got) {
            const char32_t low = static_cast<char16_t>(buffer[static_cast<std::size_t>(i) + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        text::append_utf8(out, cp);
    }
    return out;
}

// UpdateWindow paints at once, without going through the message loop, when the control has an
// invalid region.
void set_text_now(HWND control, std::string_view text) {
    const std::wstring wtext = to_wide(text);
    ::SetWindowTextW(control, wtext.c_str());
    ::UpdateWindow(control);
}

HWND create_label(HWND parent, HINSTANCE instance, std::string_view text, int x, int y, int width, int height) {
    // Labels have id 0, so they can't be told apart by id in WM_COMMAND.
    return create_control(parent, instance, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT, x, y, width, height, 0);
}

HWND create_edit(HWND parent, HINSTANCE instance, std::string_view text, int x, int y, int width, DWORD extra_style) {
    // Edit boxes are always 24 pixels high. extra_style is ORed into the base style.
    return create_control(parent, instance, L"EDIT", text, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | extra_style,
                          x, y, width, 24, 0);
}

HWND create_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, int y) {
    // Plain buttons all sit in one column at x = 300 and are 86×24; only y varies.
    return create_control(parent, instance, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 300, y, 86, 24, id);
}

HWND create_radio(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, bool on, int x, int width) {
    // Radios all sit on the row at y = 418. BM_SETCHECK only sets the starting check, and clicks
    // then move the check because the style is BS_AUTORADIOBUTTON.
    HWND radio =
        create_control(parent, instance, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, x, 418, width, 22, id);
    ::SendMessageW(radio, BM_SETCHECK, on ? 1 : 0, 0);
    return radio;
}

void create_tab_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, int x, int width) {
    // Registering the button lets draw_tab recognise it; an owner-drawn button that is not in the
    // list is left to DefWindowProcW.
    HWND tab = create_control(parent, instance, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, 6, width, 30, id);
    std::lock_guard guard(tab_buttons().lock);
    tab_buttons().value.push_back({tab, id});
}

HWND create_badge(HWND parent, HINSTANCE instance, std::string_view text, Rgb colour, int x, int y, int width) {
    // The badge has id 0. Its text starts out both as the window text and in the entry that
    // draw_badge paints.
    HWND badge = create_control(parent, instance, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, y, width, 24, 0);
    std::lock_guard guard(badges().lock);
    badges().value.push_back({std::string(text), badge, colour});
    return badge;
}

HWND create_color_button(HWND parent, HINSTANCE instance, std::string_view text, std::uint16_t id, Rgb colour, int x,
                         int y, int width, int height) {
    HWND button =
        create_control(parent, instance, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, y, width, height, id);
    std::lock_guard guard(color_buttons().lock);
    color_buttons().value.push_back({button, colour});
    return button;
}

void gui_add_card(std::vector<PanelCard>& cards, std::vector<HWND>& controls, HWND parent, HINSTANCE instance,
                  std::string_view title, int x, int y, int width, int height) {
    // The card record is the frame that paint draws. Its title label goes 12 pixels inside the
    // frame, 20 pixels high, and is added to `controls` with the tab's other controls.
    cards.push_back({std::string(title), x, y, width, height});
    controls.push_back(create_label(parent, instance, title, x + 12, y + 8, width - 24, 20));
}

// The entry is updated under the lock, and the repaint and post happen after the lock is released.
// For a control that is not in the list there is only a repaint and nothing is posted.
void gui_set_badge(HWND control, std::string_view text, Rgb colour) {
    bool found = false;
    {
        std::lock_guard guard(badges().lock);
        for (auto& b : badges().value) {
            if (b.control == control) {
                b.text = std::string(text);
                b.colour = colour;
                found = true;
                break;
            }
        }
    }
    ::InvalidateRect(control, nullptr, TRUE);
    if (found) ::PostMessageW(::GetParent(control), WM_PANEL_BADGE_TEXTS, 0, 0);
}

void gui_set_badge(HWND control, const panel::Badge& badge) { gui_set_badge(control, badge.text, badge.colour); }

void gui_set_text_color(HWND control, Rgb colour) {
    std::lock_guard guard(label_colors().lock);
    // A second call for the same control replaces its colour.
    label_colors().value[control] = colour;
}

LRESULT CALLBACK gui_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY: destroy(window); return 0;
        case WM_PAINT: paint(window); return 0;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            // Each drawer is tried in turn, and the first one that recognises the control ends the
            // message with TRUE. Otherwise the message goes to DefWindowProcW.
            if (item && (draw_badge(*item) || draw_color_button(*item) || draw_tab(*item))) return TRUE;
            break;
        }
        // Every WM_COMMAND is passed on by the id in its low word, edit-box notifications
        // included, and the notification code in the high word is dropped.
        case WM_COMMAND: gui_on_command(static_cast<std::uint16_t>(LOWORD(wparam))); return 0;
        case WM_TIMER:
            // Timers other than the status timer are ignored.
            if (wparam == STATUS_TIMER_ID) gui_status_poll();
            return 0;
        case WM_CTLCOLOREDIT: {
            // Edit boxes get panel::TEXT on white, and the white brush fills the rest of their
            // background.
            HDC dc = reinterpret_cast<HDC>(wparam);
            ::SetTextColor(dc, colorref(panel::TEXT));
            ::SetBkColor(dc, colorref(panel::WHITE));
            return reinterpret_cast<LRESULT>(panel_resources().white_brush);
        }
        case WM_CTLCOLORSTATIC: {
            // lparam is the label's handle. The transparent mode and the background brush make the
            // label blend with the window, and its text colour comes from label_colors, or
            // panel::TEXT when it has no entry.
            HDC dc = reinterpret_cast<HDC>(wparam);
            ::SetBkMode(dc, TRANSPARENT);
            Rgb colour = panel::TEXT;
            {
                std::lock_guard guard(label_colors().lock);
                const auto& map = label_colors().value;
                if (auto it = map.find(reinterpret_cast<HWND>(lparam)); it != map.end()) colour = it->second;
            }
            ::SetTextColor(dc, colorref(colour));
            return reinterpret_cast<LRESULT>(panel_resources().background_brush);
        }
        // Buttons get the window's background brush behind them.
        case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(panel_resources().background_brush);
        case WM_PANEL_BADGE_TEXTS: sync_badge_texts(); return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace norvex::gui

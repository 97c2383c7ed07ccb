// The MCF wire layer: request frames, the exchange loop and reply decoding.
#include "mcf/frame.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "log/logger.hpp"

namespace norvex {

// Starts at 0x20, the lowest value of its range; open_mcf_port_with stores 0x20 again each time a
// port opens, so a freshly opened port begins its frames at 0x20.
std::atomic<std::uint8_t> MCF_SEQ{0x20};

namespace {

constexpr std::string_view LOG_TARGET = "norvex_driver::driver::serial";
// Checked first in decode_mcf_reply; the BRK scan there needs at least 17 bytes (four header bytes
// plus thirteen from BRK to ETX) before it can try any position.
constexpr std::size_t MIN_REPLY = 14;

// Success when the bytes are well-formed UTF-8; otherwise where they first go
// wrong, described the way the device link has always reported it.
Expected<void, std::string> check_utf8(std::span<const std::uint8_t> s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t first = s[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // The reported length counts the bytes accepted before the failing one: a bad second byte
        // gives 1, a bad third 2, a bad fourth 3. Example: E2 28 A1 at index 5 gives "invalid
        // utf-8 sequence of 1 bytes from index 5".
        auto invalid = [&](std::size_t len) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, start);
        };
        auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", start); };
        auto is_cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
        int width = 0;
        // The lead byte fixes the width: 0xC2..0xDF two bytes, 0xE0..0xEF three, 0xF0..0xF4 four;
        // continuation bytes, 0xC0, 0xC1 and 0xF5 and above leave width 0 and fail as one byte.
        if (first >= 0xC2 && first <= 0xDF) width = 2;
        else if (first >= 0xE0 && first <= 0xEF) width = 3;
        else if (first >= 0xF0 && first <= 0xF4) width = 4;
        if (width == 0) return invalid(1);
        // Running out of bytes is reported as incomplete rather than invalid, e.g. a text ending
        // in E2 82.
        if (i + 1 >= n) return incomplete();
        const std::uint8_t second = s[i + 1];
        if (width == 2) {
            if (!is_cont(second)) return invalid(1);
            i += 2;
            continue;
        }
        bool second_ok;
        if (width == 3) {
            // The narrowed second-byte ranges reject overlong forms (E0 below A0, F0 below 90),
            // UTF-16 surrogates (ED above 9F) and values past U+10FFFF (F4 above 8F).
            second_ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                        (first >= 0xE1 && first <= 0xEC && is_cont(second)) ||
                        (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                        (first >= 0xEE && is_cont(second));
        } else {
            second_ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                        (first >= 0xF1 && first <= 0xF3 && is_cont(second)) ||
                        (first == 0xF4 && second >= 0x80 && second <= 0x8F);
        }
        if (!second_ok) return invalid(1);
        if (i + 2 >= n) return incomplete();
        if (!is_cont(s[i + 2])) return invalid(2);
        if (width == 4) {
            if (i + 3 >= n) return incomplete();
            if (!is_cont(s[i + 3])) return invalid(3);
        }
        i += static_cast<std::size_t>(width);
    }
    return {};
}

// The four checksum bytes of a reply: the request's nibble form, or plain
// hexadecimal text (some firmware writes letters). None when neither fits.
std::optional<std::uint16_t> read_bcc(std::span<const std::uint8_t> b) {
    if (b.size() != 4) return std::nullopt;
    bool nibbles = true;
    // Nibble form is four bytes in 0x30..0x3F, the shape build_mcf_frame writes: 0x30 plus each
    // nibble, so 0x1A3 travels as 0x30 0x31 0x3A 0x33.
    for (auto c : b) nibbles = nibbles && c >= 0x30 && c <= 0x3F;
    if (nibbles) {
        return static_cast<std::uint16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x0F) << 8) | ((b[2] & 0x0F) << 4) |
                                          (b[3] & 0x0F));
    }
    // Otherwise the bytes are hex text with an optional leading '+', read digit by digit; "00a3"
    // gives 0x00A3. At most four digits fit, so the value stays within 16 bits. Digit-only text
    // takes the nibble path and gives the same value either way.
    std::size_t i = b[0] == '+' ? 1 : 0;
    if (i == b.size()) return std::nullopt;
    unsigned value = 0;
    for (; i < b.size(); ++i) {
        const int d = hex_digit_value(static_cast<char>(b[i]));
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(value);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        // Searching resumes after the inserted text, so a replacement is never scanned again.
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

}  // namespace

std::string unescape_mcf_text(std::string_view text) {
    std::string s(text);
    // Text without '^' holds no escapes and is returned as copied.
    if (s.find('^') == std::string::npos) return s;
    replace_all(s, "^x2c;", ",");
    replace_all(s, "^xa;", "\r");
    replace_all(s, "^xd;", "\n");
    replace_all(s, "^lt;", "<");
    replace_all(s, "^gt;", ">");
    // The ampersand goes last so that its output is not read again: "^amp;lt;" becomes "&lt;", not
    // "<".
    replace_all(s, "^amp;", "&");
    return s;
}

Result<McfReply> mcf_transact(SerialPort& port, std::uint8_t cmd, std::string_view data) {
    // Uses the default reply deadline; tests and the benchmark call mcf_transact_within with their
    // own.
    return detail::mcf_transact_within(port, cmd, data, detail::MCF_REPLY_DEADLINE);
}

namespace detail {

std::uint8_t take_mcf_seq() {
    // Compare-and-swap loop: a failed exchange (another thread advanced the value, or a spurious
    // failure) reloads current and retries, so two callers never get the same value from one step.
    // Example: 0xFF is returned and 0x20 stored; 0x20 is returned and 0x21 stored.
    std::uint8_t current = MCF_SEQ.load(std::memory_order_seq_cst);
    for (;;) {
        const std::uint8_t next = current == 0xFF ? std::uint8_t{0x20} : static_cast<std::uint8_t>(current + 1);
        if (MCF_SEQ.compare_exchange_weak(current, next, std::memory_order_seq_cst)) return current;
    }
}

std::vector<std::uint8_t> build_mcf_frame(std::uint8_t seq, std::uint8_t cmd, std::string_view data) {
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + 10);
    // LEN is the data length plus 0x24, kept to its low byte: two data bytes give 0x26, and 220
    // data bytes wrap to 0x00.
    const auto len = static_cast<std::uint8_t>((data.size() + 0x24) & 0xFF);
    frame.push_back(SOH);
    frame.push_back(len);
    frame.push_back(seq);
    frame.push_back(cmd);
    // The checksum covers LEN, SEQ, CMD, the data bytes and AMB, but not SOH; only its low 16 bits
    // are sent.
    unsigned sum = len + seq + cmd + AMB;
    for (char c : data) {
        const auto b = static_cast<std::uint8_t>(c);
        frame.push_back(b);
        sum += b;
    }
    sum &= 0xFFFF;
    frame.push_back(AMB);
    // Four nibbles, most significant first, each sent as 0x30 plus the nibble (the form read_bcc
    // reads back).
    for (int shift = 12; shift >= 0; shift -= 4) frame.push_back(static_cast<std::uint8_t>(0x30 + ((sum >> shift) & 0x0F)));
    frame.push_back(ETX);
    return frame;
}

Result<McfReply> decode_mcf_reply(std::span<const std::uint8_t> r) {
    const std::size_t n = r.size();
    if (n < MIN_REPLY) return DriverError::serial_error(fmt::format("Trame trop courte : {} octets (min 14)", n));
    if (r[0] != SOH) return DriverError::serial_error(fmt::format("SOH attendu, reçu : 0x{:02X}", r[0]));
    // SEQ and CMD are taken from the reply as received, without comparing them with the request.
    const std::uint8_t seq = r[2];
    const std::uint8_t cmd = r[3];

    std::optional<std::size_t> accepted;
    std::optional<std::pair<unsigned, unsigned>> last_rejected;  // (S, B)
    // The sum of r[1..p+7] grows with p: keep the prefix sum of r[1..p-1].
    unsigned prefix = 0;
    // prefix holds the sum of r[1..p-1] for the current p: r[1..3] at p = 4, and each later step
    // adds the byte just passed, so the sum of r[1..p+7] costs only the eight bytes from BRK on.
    for (std::size_t k = 1; k < 4; ++k) prefix += r[k];
    // A candidate BRK at p needs p+13 bytes: BRK, six status bytes, AMB, four BCC bytes and the
    // final byte. The first p whose checksum matches wins, so a BRK inside the data with AMB seven
    // bytes later is tried before the later one.
    for (std::size_t p = 4; p + 13 <= n; ++p) {
        if (p > 4) prefix += r[p - 1];
        if (r[p] != BRK || r[p + 7] != AMB) continue;
        auto b = read_bcc(r.subspan(p + 8, 4));
        if (!b) continue;
        unsigned s = prefix;
        for (std::size_t k = p; k <= p + 7; ++k) s += r[k];
        s &= 0xFFFF;
        // The reply checksum is accepted in five forms: the plain sum, or the sum with SEQ, SEQ
        // and CMD, CMD, or 0xE1 added, each compared on 16 bits.
        const unsigned candidates[] = {s, s + seq, s + seq + cmd, s + cmd, s + 0xE1};
        bool ok = false;
        for (unsigned c : candidates) ok = ok || (c & 0xFFFF) == *b;
        if (ok) {
            accepted = p;
            break;
        }
        // Only the last rejected position is kept, so the error shows the sum and BCC of the
        // furthest failing candidate.
        last_rejected = {s, *b};
    }
    if (!accepted) {
        if (last_rejected) {
            return DriverError::serial_error(fmt::format("BCC invalide : attendu 0x{:04X}, reçu 0x{:04X}",
                                                         last_rejected->first, last_rejected->second));
        }
        return DriverError::serial_error("BRK/AMB/BCC introuvables dans la trame");
    }
    const std::size_t p = *accepted;
    // DATA runs from after CMD up to the accepted BRK and is checked as UTF-8 before un-escaping;
    // the six bytes after BRK become the status.
    const auto data = r.subspan(4, p - 4);
    if (auto checked = check_utf8(data); !checked.ok()) {
        return DriverError::serial_error(fmt::format("Données DATA non-UTF8 : {}", checked.error()));
    }
    McfReply reply;
    reply.data = unescape_mcf_text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    for (std::size_t k = 0; k < 6; ++k) reply.status[k] = r[p + 1 + k];
    reply.seq = seq;
    reply.cmd = cmd;
    return reply;
}

Result<McfReply> mcf_transact_within(SerialPort& port, std::uint8_t cmd, std::string_view data,
                                     std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    // The sequence byte is taken once and the frame built once, so every resend after a NAK
    // repeats the same SEQ.
    const std::uint8_t seq = take_mcf_seq();
    const std::vector<std::uint8_t> frame = build_mcf_frame(seq, cmd, data);
    std::vector<std::uint8_t> kept;
    std::array<std::uint8_t, 256> buf{};
    int resends = 0;
    for (;;) {
        // Whatever the line already holds (an answer that came after an earlier
        // exchange gave up, stray bytes) would be read as this frame's reply.
        // A port that cannot be emptied cannot be written to sensibly either.
        auto sent = port.discard_input();
        if (sent.ok()) sent = port.write_all(frame);
        if (!sent.ok()) return DriverError::serial_error(fmt::format("Erreur d'écriture : {}", sent.error().text));
        // The deadline is measured from just after each write, so with resends an exchange can
        // last several deadlines.
        const auto started = Clock::now();
        kept.clear();
        bool nak = false;
        while (!nak) {
            if (Clock::now() - started >= deadline) return DriverError::mcf_timeout();
            const auto got = port.read(buf);
            if (!got.ok()) {
                // A read timeout is not an error here; the loop goes back to the deadline check.
                if (got.error().kind == PortError::Kind::Timeout) continue;
                return DriverError::serial_error(got.error().text);
            }
            // The i < buf.size() bound limits the copy even if the port reports more bytes than
            // the buffer holds.
            for (std::size_t i = 0; i < *got && i < buf.size(); ++i) {
                const std::uint8_t b = buf[i];
                // Before the first kept byte, SYN is skipped and NAK ends this attempt; once a
                // byte is kept, SYN and NAK are stored as data. Bytes after a NAK in the same read
                // are dropped with it.
                if (kept.empty()) {
                    if (b == SYN) continue;
                    if (b == NAK) {
                        nak = true;
                        break;
                    }
                }
                kept.push_back(b);
            }
            // The reply counts as complete only when a read ends on ETX; an ETX followed by more
            // bytes in the same read is kept as data and reading goes on.
            if (!nak && !kept.empty() && kept.back() == ETX) return decode_mcf_reply(kept);
        }
        // MCF_MAX_RESENDS counts resends, not writes: the fourth NAK in a row ends the exchange
        // with mcf_nak after four writes.
        if (resends >= MCF_MAX_RESENDS) return DriverError::mcf_nak();
        ++resends;
        log::warn(LOG_TARGET, "[MCF] NAK reçu (tentative {}/{}), relance avec SEQ=0x{:02X}", resends,
                  MCF_MAX_RESENDS, seq);
    }
}

}  // namespace detail
}  // namespace norvex

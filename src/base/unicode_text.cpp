/*
 * Implements the UTF-8 and UTF-16 helpers on top of utf8_sequence, the one strict decoder:
 * validation, decode_utf8, trim and case conversion all ask it whether a well-formed sequence
 * starts at a position. The strict UTF-16 conversions first check the whole input and then reuse
 * the lossy ones. Case mapping and is_alphanumeric binary-search the sorted tables, and each code
 * point is looked up in the expansions before the runs.
 */
#include "base/unicode_text.hpp"

#include <algorithm>

#include "base/unicode_tables.hpp"

namespace norvex::text {

namespace {

// Size of the well-formed sequence starting at text[pos], 0 when there is none.
std::size_t sequence_size(std::string_view text, std::size_t pos) {
    // The decoded code point is discarded; only the size matters here.
    char32_t cp;
    return utf8_sequence(text, pos, cp);
}

// Appends the mapping of one code point; false when the table has none.
bool map_case(std::string& out, char32_t cp, std::span<const tables::CaseRun> runs,
              std::span<const tables::CaseExpansion> expansions) {
    // Expansions are searched first, so a code point listed there wins over any run that also
    // covers it; both spans must be sorted by code point for lower_bound.
    const auto ex = std::lower_bound(expansions.begin(), expansions.end(), cp,
                                     [](const tables::CaseExpansion& e, char32_t c) { return e.cp < c; });
    if (ex != expansions.end() && ex->cp == cp) {
        out += ex->utf8;
        return true;
    }
    // Finds the first run whose last code point is not below cp; since the runs are sorted and
    // disjoint, only that run can hold cp.
    const auto run = std::lower_bound(runs.begin(), runs.end(), cp,
                                      [](const tables::CaseRun& r, char32_t c) { return r.last < c; });
    if (run == runs.end() || cp < run->first) return false;
    // Within a run only every stride-th code point maps: with first 10 and stride 2, cp 13 gives 3
    // % 2 = 1 and gets no mapping here; stride 0 means first alone.
    if (run->stride == 0 ? cp != run->first : (cp - run->first) % run->stride != 0) return false;
    append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta));
    return true;
}

std::string convert_case(std::string_view text, std::span<const tables::CaseRun> runs,
                         std::span<const tables::CaseExpansion> expansions, bool upper) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (static_cast<unsigned char>(c) < 0x80) {
            // ASCII goes the short way; the tables agree with it.
            out += upper ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)
                         : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++pos;
            continue;
        }
        std::size_t len = 0;
        // decode_utf8 yields U+FFFD with len 1 for a bad byte; the short-circuit below keeps
        // map_case from ever seeing that U+FFFD, and a valid code point with no mapping falls
        // through to the same copy of its own bytes.
        const char32_t cp = decode_utf8(text, pos, len);
        // A byte that is not UTF-8 is kept as it is.
        if (sequence_size(text, pos) == 0 || !map_case(out, cp, runs, expansions)) out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII are the common case.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t len = sequence_size(text, pos);
        // Example: "a\xC3(" stops at 1, because 0xC3 needs a continuation byte and '(' is not one.
        if (len == 0) return pos;
        pos += len;
    }
    return pos;
}

bool is_valid_utf8(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len) {
    char32_t cp = 0;
    len = utf8_sequence(text, pos, cp);
    if (len != 0) return cp;
    len = 1;  // not UTF-8: one byte, read as the replacement character
    return 0xFFFD;
}

// Picks 1 to 4 bytes by the value alone, e.g. U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    // Because the whole text is validated first, the lossy conversion below never meets a bad byte
    // and so never inserts U+FFFD.
    if (!is_valid_utf8(text)) return std::nullopt;
    return utf8_to_utf16_lossy(text);
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate directly followed by a low one is a pair and both units are skipped;
        // any other surrogate unit fails the conversion.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return std::nullopt;  // a lone surrogate
        }
    }
    return utf16_to_utf8_lossy(text);
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
        const char32_t cp = decode_utf8(text, pos, len);
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its
            // low ten bits 0x200 give 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split: 0xD83D, 0xDE00 gives (0x3D << 10) + 0x200 + 0x10000 = U+1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
        }
    }
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        // A bad byte decodes to U+FFFD, which is not white space, so the front scan stops there.
        if (!is_white_space(decode_utf8(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point (at most 3
        // continuation bytes); it counts only when its sequence ends at `end`.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(text, start, cp);
        // Example: a text ending in the three bytes of U+2028 steps start back over two
        // continuation bytes to the lead byte, decodes length 3 ending exactly at end, and drops
        // them; the start > begin bound keeps the scan out of what the front loop kept.
        if (len == 0 || start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_alphanumeric(char32_t cp) {
    const auto ranges = tables::alnum_ranges();
    // Finds the first range whose end is not below cp; cp is inside only when that range also
    // starts at or before it.
    const auto r = std::lower_bound(ranges.begin(), ranges.end(), cp,
                                    [](const tables::CodeRange& range, char32_t c) { return range.last < c; });
    return r != ranges.end() && r->first <= cp;
}

std::string to_upper(std::string_view text) {
    return convert_case(text, tables::upper_runs(), tables::upper_expansions(), true);
}

std::string to_lower(std::string_view text) {
    return convert_case(text, tables::lower_runs(), tables::lower_expansions(), false);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool has_header_control(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

bool has_control(std::string_view text) {
    // Reads past the end as 0, so the look-ahead at i + 1 and i + 2 needs no bounds check; 0
    // matches none of the bytes tested there.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = byte(i);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
        if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return true;  // U+0080 to U+009F
        // U+2028 and U+2029 are encoded as E2 80 A8 and E2 80 A9.
        if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) return true;
    }
    return false;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace norvex::text

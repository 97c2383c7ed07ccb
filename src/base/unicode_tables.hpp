// Tables behind the text helpers (generated into unicode_tables.cpp).
#pragma once

#include <cstdint>
#include <span>

namespace norvex::text::tables {

// Code points first..last, every `stride` (0: first alone), map to cp + delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

// A code point whose mapping is more than one code point (UTF-8 text).
struct CaseExpansion {
    char32_t cp;
    const char* utf8;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

// All sorted by code point, without overlaps.
std::span<const CaseRun> upper_runs();
std::span<const CaseExpansion> upper_expansions();
std::span<const CaseRun> lower_runs();
std::span<const CaseExpansion> lower_expansions();
std::span<const CodeRange> alnum_ranges();

}  // namespace norvex::text::tables

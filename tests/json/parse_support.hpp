// A JSON text that must parse: its value, or a test failure and an empty value.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "json/parse.hpp"

namespace norvex::testing {

inline ParsedJson parse_ok(std::string_view text) {
    auto result = parse_json(text);
    if (!result.ok()) {
        ADD_FAILURE() << result.error().text() << "\ntext: " << text;
        return {};
    }
    return std::move(result).value();
}

}  // namespace norvex::testing

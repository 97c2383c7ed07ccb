// Reads a request body straight into a BillInput, with the exact fault texts,
// path and position that clients see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "invoice/records.hpp"

namespace norvex {

struct PathSegment {
    enum class Kind { Key, Index, Unnamed };
    Kind kind = Kind::Unnamed;
    std::string key;
    std::size_t index = 0;

    bool operator==(const PathSegment&) const = default;
};

struct ReadFault {
    enum class Class { Syntax, Data };  // text fault of the grammar / mapping fault
    Class cls = Class::Syntax;
    std::string message;  // the bare message
    std::vector<PathSegment> path;
    std::size_t line = 0;
    std::size_t column = 0;

    // "{path}: " when the path has a key or index, the message, " at line {} column {}".
    std::string text() const;
};

Expected<BillInput, ReadFault> read_bill_input_json(std::string_view body);

}  // namespace norvex

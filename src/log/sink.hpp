// Where the logger's lines go: the platform side of the logger
// (sink_posix.cpp, sink_win.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::log::detail {

class Sink {
public:
    virtual ~Sink() = default;
    // Writes one whole line; lines from concurrent callers never interleave.
    // A failed write (no standard output, a full disk, a closed pipe) drops
    // the line silently.
    virtual void write_line(std::string_view line) noexcept = 0;
};

// Standard output of the process, whatever it is (terminal, pipe, file,
// nothing at all).
std::shared_ptr<Sink> stdout_sink();

// `path` opened for appending, created when missing; null when it cannot be
// opened.
std::shared_ptr<Sink> open_append_sink(const std::string& path);

}  // namespace norvex::log::detail

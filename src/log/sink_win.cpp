#include <windows.h>

#include <mutex>
#include <vector>

#include "log/sink.hpp"

#include "base/windows_text.hpp"

namespace norvex::log::detail {

namespace {

// Writes all of `data` to `h`, stopping at the first error. A windowed
// program usually has no standard output: its handle is null or invalid,
// and the line is dropped.
void write_all(HANDLE h, std::string_view data) noexcept {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

class StdoutSink final : public Sink {
public:
    void write_line(std::string_view line) noexcept override {
        std::lock_guard lock(mutex_);
        // Looked up per line: the handle may be set or replaced after start-up.
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), line);
    }

private:
    std::mutex mutex_;
};

class FileSink final : public Sink {
public:
    explicit FileSink(HANDLE h) : h_(h) {}
    ~FileSink() override { CloseHandle(h_); }
    void write_line(std::string_view line) noexcept override {
        std::lock_guard lock(mutex_);
        write_all(h_, line);
    }

private:
    std::mutex mutex_;
    HANDLE h_;
};

}  // namespace

std::shared_ptr<Sink> stdout_sink() {
    static const auto sink = std::make_shared<StdoutSink>();
    return sink;
}

std::shared_ptr<Sink> open_append_sink(const std::string& path) {
    const auto wide_path = to_wide_strict(path);
    if (!wide_path || wide_path->empty()) return nullptr;
    const std::wstring& wide = *wide_path;
    // Append-only access: every WriteFile lands at the end of the file, also
    // when another process appends to it at the same time. Read access too,
    // to look at the last byte. That is only a nicety: when the open with it
    // fails for any reason (read access refused, or another program holding
    // the file without sharing reading), the file is still appended to.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool readable = h != INVALID_HANDLE_VALUE;
    if (!readable)
        h = CreateFileW(wide.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A line cut short (a full disk) would have the next line glued to it.
    LARGE_INTEGER size{};
    if (readable && GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        const ULONGLONG at_last = static_cast<ULONGLONG>(size.QuadPart - 1);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(at_last);
        at.OffsetHigh = static_cast<DWORD>(at_last >> 32);
        char last = '\n';
        DWORD got = 0;
        if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n') write_all(h, "\n");
    }
    return std::make_shared<FileSink>(h);
}

}  // namespace norvex::log::detail

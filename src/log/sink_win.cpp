#include <windows.h>

#include <mutex>
#include <vector>

#include "log/sink.hpp"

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

std::optional<std::wstring> to_wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::optional<std::string> to_utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

}  // namespace

std::shared_ptr<Sink> stdout_sink() {
    static const auto sink = std::make_shared<StdoutSink>();
    return sink;
}

std::shared_ptr<Sink> open_append_sink(const std::string& path) {
    const auto wide = to_wide(path);
    if (!wide || wide->empty()) return nullptr;
    // Append-only access: every WriteFile lands at the end of the file, also
    // when another process appends to it at the same time.
    HANDLE h = CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_shared<FileSink>(h);
}

std::optional<std::string> env_utf8(const char* name) {
    const auto wide_name = to_wide(name);
    if (!wide_name) return std::nullopt;
    std::vector<wchar_t> buf(256);
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return to_utf8(std::wstring(buf.data(), n));
        buf.resize(n);
    }
}

}  // namespace norvex::log::detail

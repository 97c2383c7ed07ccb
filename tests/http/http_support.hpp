// A router with a scripted device, and a way to run its coroutines in a test.
#pragma once

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.hpp"
#include "http/server_log.hpp"
#include "runtime/task.hpp"

namespace norvex::http_testing {

// Runs the task to its end on a fresh io_context in the calling thread, returns its value, and
// rethrows its exception if it failed.
template <class T>
T run_task(Task<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failure;
    // The handler captures locals by reference, which holds because io.run() returns before they
    // go out of scope.
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) out.emplace(std::move(value));
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

// What the scripted device answers, and what it was asked.
struct FakeDevice {
    // Each optional error, when set, is what the matching call answers. Otherwise it answers the
    // value field beside it.
    std::optional<DriverError> check_error;
    std::optional<DriverError> info_error;
    DeviceInfo info;
    std::optional<DriverError> certify_error;
    BillResult bill;
    std::optional<DriverError> list_error;
    std::vector<SerialPortEntry> ports;
    std::optional<std::string> detected;
    // Defaults to the clock's epoch unless a test sets it.
    std::chrono::system_clock::time_point now{};

    // Each counter goes up before the error check, so calls that answer an error are counted too.
    int check_calls = 0, info_calls = 0, certify_calls = 0, list_calls = 0, detect_calls = 0;
    // Every certify request is kept, including those answered with certify_error.
    std::vector<InvoiceRequest> certified;

    // The functions capture this and read the fields at call time. The FakeDevice must outlive
    // every router and task built from them, and fields changed after access() still affect later
    // calls.
    DeviceAccess access() {
        DeviceAccess d;
        d.check = [this]() -> Task<Result<void>> {
            ++check_calls;
            if (check_error) co_return *check_error;
            co_return Result<void>();
        };
        d.info = [this]() -> Task<Result<DeviceInfo>> {
            ++info_calls;
            if (info_error) co_return *info_error;
            co_return info;
        };
        d.certify = [this](InvoiceRequest request) -> Task<Result<BillResult>> {
            ++certify_calls;
            certified.push_back(std::move(request));
            if (certify_error) co_return *certify_error;
            co_return bill;
        };
        d.list_ports = [this]() -> Task<Result<std::vector<SerialPortEntry>>> {
            ++list_calls;
            if (list_error) co_return *list_error;
            co_return ports;
        };
        // Detection has no error path, only a port or none.
        d.detect_port = [this]() -> Task<std::optional<std::string>> {
            ++detect_calls;
            co_return detected;
        };
        d.now = [this]() { return now; };
        return d;
    }
};

inline http::HttpRequest request(std::string method, std::string target, http::HeaderList headers = {},
                                   std::string body = {}) {
    http::HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// Sorts by name and then value, so header lists compare without regard to order.
inline http::HeaderList sorted(http::HeaderList headers) {
    std::sort(headers.begin(), headers.end());
    return headers;
}

// The CORS headers that come when no origins are configured.
inline const http::HeaderList kCorsAny = {
    {"access-control-allow-origin", "*"},
    {"vary", "origin, access-control-request-method, access-control-request-headers"},
};

// Appends the CORS headers and sorts, giving the form sorted(response.headers) is compared
// against.
inline http::HeaderList with_cors(http::HeaderList headers, const http::HeaderList& cors = kCorsAny) {
    headers.insert(headers.end(), cors.begin(), cors.end());
    return sorted(std::move(headers));
}

// Records every record the server writes, whatever the logger's filter.
struct LogCapture {
    struct Record {
        log::Level level;
        std::string target;
        std::string message;
        log::Fields fields;
    };
    std::vector<Record> records;  // read it once the server's threads are quiet, else use messages()
    LogCapture() {
        // There is one global sink. A newer LogCapture replaces an older one's sink, and any
        // capture's destructor clears the sink, so only the most recent capture records.
        http::set_log_sink(
            [this](log::Level level, std::string_view target, std::string_view message, const log::Fields& fields) {
                // The sink can be called from server threads while a test reads through
                // messages().
                std::lock_guard lock(mutex);
                records.push_back({level, std::string(target), std::string(message), fields});
            });
    }
    ~LogCapture() { http::set_log_sink({}); }

    // The messages so far that start with `prefix` (of that level only, when
    // given), safe while the server runs.
    std::vector<std::string> messages(std::string_view prefix = {}, std::optional<log::Level> level = {}) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.message.rfind(prefix, 0) == 0 && (!level || r.level == *level)) out.push_back(r.message);
        return out;
    }

private:
    // Guards records between the sink and messages(). Reading records directly bypasses it.
    std::mutex mutex;
};

}  // namespace norvex::http_testing

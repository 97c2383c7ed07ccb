// The cloud link: a WebSocket client that keeps a connection to the cloud
// platform, reads each incoming message, carries it out on the device and
// answers it with one result message.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "mcf/certify_invoice.hpp"
#include "mcf/device_status.hpp"
#include "mcf/link.hpp"
#include "json/value.hpp"
#include "invoice/records.hpp"
#include "mcf/device_access.hpp"
#include "mcf/device_reports.hpp"
#include "runtime/task.hpp"

namespace norvex::cloud {

inline constexpr std::string_view kTarget = "norvex_driver::ws_client";

// ---- incoming messages ---------------------------------------------------------

struct Certify {
    std::string invoice_id;
    BillInput payload;
};
struct Check {};
struct Info {};
struct Ports {};
struct Pong {};

using IncomingMsg = std::variant<Certify, Check, Info, Ports, Pong>;

// Reads the whole text of one text frame. The error is the text to show
// ("unknown variant `PING`, ... at line 1 column 14", "missing field `isf`").
std::variant<IncomingMsg, std::string> read_incoming_msg(std::string_view text);

// ---- result messages ---------------------------------------------------------

// The generic reply of CHECK, INFO and PORTS, written with its member names
// sorted: {"data":...,"status":"success","type":...} or
// {"error":...,"status":"error","type":...}.
struct CloudReply {
    std::string type;
    std::variant<JsonValue, std::string> outcome;  // the data, or the failure text

    static CloudReply success(std::string type, JsonValue data) { return {std::move(type), std::move(data)}; }
    static CloudReply failure(std::string type, std::string error) {
        return {std::move(type), std::variant<JsonValue, std::string>(std::in_place_index<1>, std::move(error))};
    }
    std::string to_text() const;
};
// {"type":"BILL_RESULT","invoiceId":...,"status":"success","data":{...}}
std::string bill_success_reply(std::string_view invoice_id, const BillResult& result);
// {"type":"BILL_RESULT","invoiceId":...,"status":"error","error":...}
std::string bill_error_reply(std::string invoice_id, std::string error);

// ---- dispatch --------------------------------------------------------------------

// The longest beginning of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view cut_logged_payload(std::string_view text, std::size_t limit);

// Handles one incoming text message; the reply text, or nothing (PONG, or a
// text that is not a message). `device` gives the device operations, the
// port listing and detection; `config` the port report's settings.
boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text,
                                                                        const DriverConfig& config,
                                                                        const DeviceAccess& device);
// The same with the driver's own configuration and device.
boost::asio::awaitable<std::optional<std::string>> handle_cloud_message(std::string_view text);

// ---- connection ---------------------------------------------------------------

// What a connection needs besides the URL and the key. The defaults are the
// product's; tests put their own in.
struct ConnectionOptions {
    // Fills the TLS trust store with the root certificates to accept. Gives
    // an error text when it cannot. Default: the system's root store.
    std::function<std::optional<std::string>(void* ssl_ctx)> load_roots;
    // The keep-alive period.
    std::chrono::steady_clock::duration ping_interval = std::chrono::seconds(30);
    // Handles one incoming text message (default: handle_cloud_message).
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)> handle;
};

// The system's root certificates added to the SSL_CTX's store.
std::optional<std::string> load_system_roots(void* ssl_ctx);

// One connection, from the upgrade request to its end: nothing for a clean
// end, else the error text.
boost::asio::awaitable<std::optional<std::string>> connect_and_serve(std::string_view url, std::string_view api_key,
                                                                     const ConnectionOptions& options = {});

// ---- client loop -----------------------------------------------------------------

// The reconnect rule: what is logged and how long to wait after a connection.
class Backoff {
public:
    // A clean end: 1 s, counters back to the start.
    std::chrono::seconds after_clean_end();
    // A failure: logs the WARN record and gives the wait.
    std::chrono::seconds after_failure(const std::string& error);

private:
    std::uint64_t delay_ = 1;
    std::uint32_t attempts_ = 0;
};

// The cloud client task: checks the configuration, then connects again and
// again for as long as the runtime lives.
boost::asio::awaitable<void> run_cloud_client();
// The same with the URL, key and options given.
boost::asio::awaitable<void> run_cloud_client(std::string url, std::string api_key, ConnectionOptions options);

}  // namespace norvex::cloud

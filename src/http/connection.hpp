// One accepted HTTP/1 connection: reads requests, runs them through the
// router and writes the answers, for as long as the client keeps it open.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/ip/tcp.hpp>

#include "http/message.hpp"
#include "http/router.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

Task<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router);

// The bytes of one answer: status line in the request's version, the
// response's headers, content-length (unless the response sets it), date,
// the connection header when needed, then the body unless `head_only`.
struct WireOptions {
    unsigned version = 11;
    bool head_only = false;
    bool keep_alive = true;
    std::string_view date;  // IMF-fixdate
};
std::string serialize_response(const HttpResponse& response, const WireOptions& options);
// The same bytes appended to `out`.
void serialize_response(std::string& out, const HttpResponse& response, const WireOptions& options);

// The date header's value for now. The text is the calling thread's and
// holds until its next call.
std::string_view http_date_now();

}  // namespace norvex::http

// The parser of one request on an HTTP/1 connection: Beast's parsing, with
// the request built straight into an HttpRequest, so that its fields are
// held once, and a cap on how many fields a request may carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/beast/http/basic_parser.hpp>

#include "http/message.hpp"

namespace norvex::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    // The head and the trailers together may hold this many fields; one more
    // fails the parse with header_limit, as an oversized head does. Each
    // field costs far more once parsed than its few bytes on the wire.
    static constexpr std::size_t kFieldLimit = 100;

    // Parses into `request`, which starts empty; its header list keeps the
    // room it had, so that a connection's requests reuse one list.
    explicit RequestParser(HttpRequest& request);

    // The request as parsed so far: method, target, version and the head's
    // fields once the head is done, then the body. Trailers are counted, not
    // kept.
    HttpRequest& request() { return request_; }
    // The data bytes of the current chunk not parsed yet.
    std::uint64_t chunk_left() const { return chunk_left_; }

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                         error_code&) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
    std::size_t on_body_impl(string_view body, error_code&) override;
    void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override { chunk_left_ = size; }
    std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code&) override;
    void on_finish_impl(error_code&) override {}

    HttpRequest& request_;
    std::size_t fields_ = 0;
    std::uint64_t chunk_left_ = 0;
};

}  // namespace norvex::http

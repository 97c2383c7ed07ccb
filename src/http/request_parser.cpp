/*
 * Turns Beast's parser callbacks into writes on an HttpRequest that the caller owns. The
 * constructor resets that request but keeps the capacity of its header vector. The request line
 * and the head's fields go straight into it. Every field, trailers included, counts against
 * kFieldLimit. Body bytes are appended as they arrive, and for chunked bodies the bytes left in
 * the current chunk are tracked.
 */
#include "http/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace norvex::http {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser(HttpRequest& request) : request_(request) {
    // The headers are moved out before the whole request is reset and moved back afterwards, so
    // the vector's allocation survives. `clear` drops the previous request's entries.
    HeaderList headers = std::move(request_.headers);
    headers.clear();
    request_ = HttpRequest{};
    request_.headers = std::move(headers);
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target, int version, error_code&) {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(bhttp::field, string_view name, string_view value, error_code& ec) {
    // The count comes before the trailer check, so trailers use up the same limit; field number
    // 101 fails the parse.
    if (++fields_ > kFieldLimit) {
        ec = bhttp::error::header_limit;
        return;
    }
    if (is_header_done()) return;  // a trailer
    request_.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) {
    if (!length) return;
    // A declared length that no string can hold fails with buffer_overflow instead of letting
    // `reserve` throw.
    if (*length > request_.body.max_size()) {
        ec = bhttp::error::buffer_overflow;
        return;
    }
    request_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
    request_.body.append(body.data(), body.size());
    return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t remain, string_view body, error_code&) {
    request_.body.append(body.data(), body.size());
    // `remain` counts the chunk's bytes before this piece, so a remain of 10 with a 4-byte piece
    // leaves 6.
    chunk_left_ = remain - body.size();
    return body.size();
}

}  // namespace norvex::http

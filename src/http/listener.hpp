// The listening socket: bind (name resolution included) and the accept loop
// that gives each connection its task.
#pragma once

#include <memory>
#include <string>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/ip/tcp.hpp>

#include "base/result.hpp"
#include "config/config.hpp"
#include "http/router.hpp"
#include "runtime/task.hpp"

namespace norvex::http {

// One bound, listening TCP socket.
class Listener {
public:
    explicit Listener(boost::asio::ip::tcp::acceptor acceptor);
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();
    unsigned short local_port() const;
    // Closes the listening socket (from any thread): a `serve` on it returns.
    void close();
    boost::asio::ip::tcp::acceptor& acceptor();

private:
    // Behind a pointer: a close() posted from another thread finds the
    // acceptor where it was, even after the Listener has been moved.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct BindError {
    std::string text;
};

// "{host}:{port}" as configured: what is resolved and bound.
std::string address_text(const DriverConfig& config);

// Resolves "host:port" (a literal socket address as it is, any other host
// through the system resolver on the blocking pool) and binds the first
// address that binds, listening with a backlog of 128.
Task<Expected<Listener, BindError>> bind_listener(std::string address);

// Accepts connections, one task per connection, spread over the workers of
// the calling task's runtime (on the calling task's executor outside a
// runtime), until the listener is closed; connections already accepted go on.
Task<void> serve(Listener listener, std::shared_ptr<const Router> router);
// The same on a listener that the caller keeps, to close it when it must stop.
Task<void> serve(std::shared_ptr<Listener> listener, std::shared_ptr<const Router> router);

}  // namespace norvex::http

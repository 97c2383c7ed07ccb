// What the listening socket does differently per system: its options before
// the bind, and which accept failures belong to one connection only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace norvex::http {

// Options of an opened listening socket, set before its bind.
void prepare_listen_socket(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Whether an accept failed because of that one peer (it reset, aborted or
// refused the connection before it was accepted): such a failure costs
// nothing, the next connection is accepted at once.
bool is_peer_accept_error(const boost::system::error_code& ec);

}  // namespace norvex::http

// What the listening socket does differently per system.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace norvex::http {

// Options of an opened listening socket, set before its bind.
void prepare_listen_socket(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace norvex::http

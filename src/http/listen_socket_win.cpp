// The listening socket on Windows.
#include "http/listen_socket.hpp"

#include <winsock2.h>
#include <windows.h>

namespace norvex::http {

void prepare_listen_socket(boost::asio::ip::tcp::acceptor&, boost::system::error_code& ec) {
    // No SO_REUSEADDR: on Windows it would let the bind take a port that
    // another socket is listening on.
    ec.clear();
}

bool is_peer_accept_error(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
    // Winsock's own codes.
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    // The system codes that an overlapped accept (AcceptEx) completes with
    // for the same peers.
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE:
    // Wine's code for a peer that reset before the accept.
    case ERROR_UNEXP_NET_ERR:
        return true;
    default:
        return false;
    }
}

}  // namespace norvex::http

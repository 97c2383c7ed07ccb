// The listening socket on Windows.
#include "http/listen_socket.hpp"

namespace norvex::http {

void prepare_listen_socket(boost::asio::ip::tcp::acceptor&, boost::system::error_code& ec) {
    // No SO_REUSEADDR: on Windows it would let the bind take a port that
    // another socket is listening on.
    ec.clear();
}

}  // namespace norvex::http

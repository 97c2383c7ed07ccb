// The listening socket on Linux.
#include "http/listen_socket.hpp"

namespace norvex::http {

void prepare_listen_socket(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    // Lets a restarted driver bind its port while connections of the run
    // before are still in TIME_WAIT (a minute); a port that another socket
    // listens on is still refused.
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

bool is_peer_accept_error(const boost::system::error_code& ec) {
    namespace error = boost::asio::error;
    return ec == error::connection_refused || ec == error::connection_reset || ec == error::connection_aborted;
}

}  // namespace norvex::http

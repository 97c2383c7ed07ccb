// Fuzz target: arbitrary bytes through one HTTP connection of the driver
// (its read, the router with the simulated MCF, its write), as a client on a
// loopback socket sends them. Whatever arrives, the process goes on and the
// connection ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "config/config.hpp"
#include "http/connection.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"
#include "mcf/device_access.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Server {
    norvex::Runtime runtime{2};
    asio::io_context client_io;
    tcp::acceptor acceptor{client_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<const norvex::http::Router> router =
        norvex::http::build_router(norvex::driver_config(), norvex::real_device_access());
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The simulated MCF answers device requests; the request lines stay quiet.
    setenv("MCF_MOCK", "1", 1);
    setenv("NORVEX_LOG", "off", 1);
    norvex::log::init_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server* server = new Server;  // kept for the whole run: tasks of earlier inputs may still finish

    tcp::socket client(server->client_io);
    client.connect(server->acceptor.local_endpoint());
    tcp::socket accepted(server->runtime.io());
    server->acceptor.accept(accepted);

    std::promise<void> ended;
    auto connection = norvex::http::serve_connection(std::move(accepted), server->router);
    asio::co_spawn(server->runtime.io(), std::move(connection), [&ended](std::exception_ptr) { ended.set_value(); });

    boost::system::error_code ec;
    asio::write(client, asio::buffer(data, size), ec);
    client.shutdown(tcp::socket::shutdown_send, ec);
    std::string answer;
    asio::read(client, asio::dynamic_buffer(answer), ec);
    client.close(ec);
    ended.get_future().wait();
    return 0;
}

// The coroutine type of the driver's asynchronous code.
#pragma once

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/awaitable.hpp>

namespace norvex {

template <class T>
using Task = boost::asio::awaitable<T>;

}  // namespace norvex

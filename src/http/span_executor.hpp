// An executor that enters a span around every piece of work it runs. A
// request's chain runs on one while its span is recorded, so that whatever
// the handlers and the device operations they start write on the way (the
// simulated-device line, for one) belongs to the request's span, whichever
// thread each stretch of the coroutine runs on.
#pragma once

#include <utility>  // before asio: its awaitable needs std::exchange
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>

#include "log/logger.hpp"

namespace norvex::http {

class SpanExecutor {
public:
    // The work always goes through the inner executor's queue, never inline,
    // so that each piece runs inside the span and nothing else does.
    SpanExecutor(const boost::asio::any_io_executor& inner, log::SpanContext span)
        : inner_(boost::asio::require(inner, boost::asio::execution::blocking.never)), span_(std::move(span)) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return boost::asio::query(inner_, boost::asio::execution::context);
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    SpanExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <class F>
    void execute(F&& f) const {
        auto work = [span = span_, f = std::forward<F>(f)]() mutable {
            log::SpanScope scope(span);
            std::move(f)();
        };
        boost::asio::execution::execute(inner_, std::move(work));
    }

    friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.span_ == b.span_;
    }
    friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

private:
    boost::asio::any_io_executor inner_;
    log::SpanContext span_;
};

}  // namespace norvex::http

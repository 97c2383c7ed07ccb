/*
 * Maps each service control code to its answer, with one mutex guarding the stop sender so that
 * reset, handle and release may be called from different threads.
 */
#include "host/service_control.hpp"

namespace norvex {

void ServiceControl::reset(StopSender sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
}

std::uint32_t ServiceControl::handle(std::uint32_t control) {
    switch (control) {
        case kServiceControlStop:
        case kServiceControlShutdown: {
            std::lock_guard lock(mutex_);
            // The test, the send and the release share one lock, so two stop or shutdown codes
            // arriving together send only one message.
            if (sender_) {
                sender_.send();
                sender_.release();
            }
            return kControlAnswerNoError;
        }
        case kServiceControlInterrogate:
            return kControlAnswerNoError;
        default:
            return kControlAnswerNotImplemented;
    }
}

void ServiceControl::release() {
    std::lock_guard lock(mutex_);
    sender_.release();
}

}  // namespace norvex

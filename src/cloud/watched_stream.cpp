// The error that the stream under the WebSocket layer gives for a frame over
// the size limit.
#include "cloud/watched_stream.hpp"

namespace norvex::cloud {

namespace {
class FrameLimitCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "norvex.frame_limit"; }
    std::string message(int) const override { return "The WebSocket frame exceeded the 16 MiB limit"; }
};
}  // namespace

const boost::system::error_category& frame_limit_category() {
    static const FrameLimitCategory category;
    return category;
}

}  // namespace norvex::cloud

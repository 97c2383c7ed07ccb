// Temporary minimal logger; replaced by the real one.
#include "logging.hpp"
namespace norvex::log {
void init_logging(const std::string*) {}
bool enabled(Level level, std::string_view) { return level >= Level::Info; }
void write(Level, std::string_view target, std::string_view message) {
    std::string line = fmt::format("{}: {}\n", target, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
}  // namespace norvex::log

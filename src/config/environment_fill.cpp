// The variables of the configuration files, held until they are written.
#include "config/environment_fill.hpp"

#include "base/environment.hpp"

namespace norvex {

std::optional<std::string> EnvironmentFill::get(const std::string& name) {
    const auto key = env::name_key(name);
    if (!key) {
        // Only the system can match this name: it must see everything.
        write();
        return env::get(name);
    }
    if (const auto it = index_.find(*key); it != index_.end()) return pairs_[it->second].second;
    return env::get(name);
}

bool EnvironmentFill::set_if_unset(const std::string& name, const std::string& value) {
    if (get(name) || !env::can_hold(name, value)) return false;
    const auto key = env::name_key(name);
    if (!key) return env::set(name, value);  // get() has written what was held
    index_.emplace(*key, pairs_.size());
    pairs_.emplace_back(name, value);
    return true;
}

void EnvironmentFill::write() {
    if (pairs_.empty()) return;
    env::set_all(pairs_);
    pairs_.clear();
    index_.clear();
}

}  // namespace norvex

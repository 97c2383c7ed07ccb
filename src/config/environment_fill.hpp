// The variables that the two configuration files add to the process
// environment, held aside while the files are read and then written at once:
// a file of many keys, written a variable at a time, would cost time in
// proportion to the number of keys times the size of the environment.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/readers.hpp"

namespace norvex {

class EnvironmentFill {
public:
    // The variable's value as env::get would give it had every variable set
    // so far been written.
    std::optional<std::string> get(const std::string& name);

    // Sets the variable unless it holds valid Unicode text already. A pair
    // the environment cannot hold is passed over. True when it was set.
    bool set_if_unset(const std::string& name, const std::string& value);

    // Writes the variables held to the process environment.
    void write();

private:
    std::vector<KeyValue> pairs_;                        // in the order they were set
    std::unordered_map<std::string, std::size_t> index_;  // env::name_key of a name -> its place in pairs_
};

}  // namespace norvex

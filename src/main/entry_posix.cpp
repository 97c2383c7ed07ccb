/*
 * POSIX entry: the arguments are copied as the byte strings the system passed, with no conversion,
 * and handed to run_app.
 */
#include <string>
#include <vector>

#include "main/app.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return norvex::run_app(args);
}

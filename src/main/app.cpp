#include "main/app.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/version.hpp"
#include "log/logger.hpp"
#include "main/modes.hpp"

namespace norvex {

namespace {

constexpr const char* kTarget = "norvex";

// Fills `args` from the command line; returns an exit code when the program
// must end here (help, version, a command-line error).
std::optional<int> parse_args(const std::vector<std::string>& argv, Args& args) {
    CLI::App app{"Norvex unified binary", "norvex"};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", "norvex " + std::string(kVersion), "Print version");
    app.add_flag("--service", args.service, "Run as Windows Service (driver only, for SCM)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    app.add_flag("--driver-only", args.driver_only, "Run driver only (interactive mode, for debugging)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    if (!argv.empty()) app.name(argv[0]);

    // No flag takes a value: CLI11 would read "--service=true" as one, and
    // would answer "--help=1" with the help, so such forms are refused here.
    for (std::size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) {
        for (std::string_view flag : {"--service=", "--driver-only=", "--help=", "-h=", "--version=", "-V="}) {
            if (argv[i].rfind(flag, 0) == 0) {
                std::cerr << "error: " << flag.substr(0, flag.size() - 1)
                          << ": takes no value\n\nFor more information, try '--help'.\n"
                          << std::flush;
                return 2;
            }
        }
    }
    std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes the vector in reverse order
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << "norvex " << kVersion << "\n" << std::flush;
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << e.what() << "\n\nFor more information, try '--help'.\n" << std::flush;
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int run_app(const std::vector<std::string>& argv) {
    log::init_logging();
    Args args;
    if (auto code = parse_args(argv, args)) return *code;
    if (args.service) return run_as_service();
    if (args.driver_only) return run_foreground_driver();
    return run_desktop();
}

}  // namespace norvex

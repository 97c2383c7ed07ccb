// Prints how long load_config takes with many keys: in the working
// directory's .env (the default) or, with --config-file, in the
// configuration file. Each key is new to the environment; one line in ten
// substitutes the key before it.
//
//   norvex_bench_config [--config-file] [keys]   (100000 keys by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/config.hpp"
#include "base/environment.hpp"

using namespace norvex;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    bool config_file = false;
    long keys = 100000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config-file")
            config_file = true;
        else
            keys = std::strtol(argv[i], nullptr, 10);
    }
    const fs::path dir = fs::temp_directory_path() / ("norvex-bench-config-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "work");

    std::string text;
    for (long i = 0; i < keys; ++i) {
        text += "NORVEX_BENCH_" + std::to_string(i) + "=";
        if (!config_file && i > 0 && i % 10 == 0)
            text += "${NORVEX_BENCH_" + std::to_string(i - 1) + "}/x\n";
        else
            text += "value" + std::to_string(i) + "\n";
    }
    if (config_file) {
        const std::u8string base = dir.u8string();
        env::set("ProgramData", std::string(base.begin(), base.end()));
        const std::string path = *config_file_path();
        const fs::path file(std::u8string(path.begin(), path.end()));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    } else {
        env::unset("ProgramData");
        std::ofstream(dir / "work" / ".env", std::ios::binary) << text;
    }
    fs::current_path(dir / "work");

    const auto start = std::chrono::steady_clock::now();
    load_config();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (config_file) {
        // On Linux the Windows-style path names one file beside `dir`.
        const std::string path = *config_file_path();
        std::error_code ignored;
        fs::remove(fs::path(std::u8string(path.begin(), path.end())), ignored);
    }
    const std::string last = "NORVEX_BENCH_" + std::to_string(keys - 1);
    const bool applied = keys == 0 || env::get(last).has_value();
    std::printf("load_config: %ld keys in the %s: %.3f s%s\n", keys,
                config_file ? "configuration file" : "working-directory .env", seconds,
                applied ? "" : " (KEYS MISSING FROM THE ENVIRONMENT)");
    fs::current_path(dir.parent_path());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return applied ? 0 : 1;
}

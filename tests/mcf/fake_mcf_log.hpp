// The log of the fake MCF of tests/tools/fake_mcf.py (NORVEX_TEST_MCF_LOG):
// the requests it received and what it sent on its own, for tests that must
// know that bytes are in the line before they go on.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace norvex::testing {

class FakeMcfLog {
public:
    FakeMcfLog() {
        const char* path = std::getenv("NORVEX_TEST_MCF_LOG");
        if (path) path_ = path;
#ifdef _WIN32
        // The device names a file of the Linux side; Wine shows it through Z:.
        if (path_.starts_with('/')) {
            for (char& c : path_)
                if (c == '/') c = '\\';
            path_ = "Z:" + path_;
        }
#endif
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(path_, std::ios::binary);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Waits until `line` is logged after the first `from` lines.
    bool wait_for(const std::string& line, std::size_t from) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            const auto all = lines();
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i] == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The requests ("> CC DATA") logged after the first `from` lines.
    std::vector<std::string> requests_from(std::size_t from) const {
        std::vector<std::string> out;
        const auto all = lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].starts_with("> ")) out.push_back(all[i]);
        return out;
    }

private:
    std::string path_;
};

}  // namespace norvex::testing

// A scripted stand-in for the MCF, as the transport a sequence talks to:
// records every command sent and answers from per-command reply queues, then
// from per-command defaults.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mcf/frame.hpp"

namespace norvex::testing {

struct SentCommand {
    std::uint8_t cmd;
    std::string data;
    bool operator==(const SentCommand&) const = default;
};

class ScriptedDevice final : public McfTransport {
public:
    // The next reply to `cmd` (before the default).
    void queue(std::uint8_t cmd, Result<McfReply> reply) { queued_[cmd].push_back(std::move(reply)); }
    void queue_text(std::uint8_t cmd, std::string text) { queue(cmd, reply(std::move(text))); }
    // The reply to `cmd` once its queue is empty.
    void set_default(std::uint8_t cmd, std::string text) { defaults_[cmd] = std::move(text); }

    const std::vector<SentCommand>& sent() const { return sent_; }
    std::vector<std::uint8_t> sent_bytes() const {
        std::vector<std::uint8_t> bytes;
        for (const auto& s : sent_) bytes.push_back(s.cmd);
        return bytes;
    }
    // The data of every command `cmd` sent, in order.
    std::vector<std::string> data_of(std::uint8_t cmd) const {
        std::vector<std::string> out;
        for (const auto& s : sent_)
            if (s.cmd == cmd) out.push_back(s.data);
        return out;
    }

    static McfReply reply(std::string text) {
        McfReply r;
        r.data = std::move(text);
        return r;
    }

    Result<McfReply> transact(std::uint8_t cmd, std::string_view data) override {
        sent_.push_back({cmd, std::string(data)});
        auto& q = queued_[cmd];
        if (!q.empty()) {
            Result<McfReply> r = std::move(q.front());
            q.pop_front();
            return r;
        }
        auto it = defaults_.find(cmd);
        return reply(it == defaults_.end() ? std::string() : it->second);
    }

private:
    std::map<std::uint8_t, std::deque<Result<McfReply>>> queued_;
    std::map<std::uint8_t, std::string> defaults_;
    std::vector<SentCommand> sent_;
};

}  // namespace norvex::testing

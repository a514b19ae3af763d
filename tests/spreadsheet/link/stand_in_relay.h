// A stand-in for the spreadsheet relay inside the test: a Unix-socket server
// in a private folder that exchanges proofs of the key as the relay does, records every request with its
// bytes and the connection it came on, and answers as the test scripts it:
// in pieces, late, cut short, or not at all.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"

namespace jov::test {

inline constexpr const char* kStandInKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kOtherKey = "fedcba9876543210fedcba9876543210";

struct Answer {
    std::string bytes;                 // the reply as sent
    std::vector<std::size_t> cuts;     // send in pieces ending at these offsets
    int pause_ms = 0;                  // pause before each piece
    bool close_instead = false;        // close the connection without a reply
    bool silent = false;               // never answer
};

// A normal reply with the given arguments.
Answer reply(std::string_view command, std::vector<relay::RelayArg> args);

struct Recorded {
    relay::RelayMessage message;
    std::string bytes;
    int connection = 0;
};

class StandInRelay {
public:
    using Script = std::function<Answer(const relay::RelayMessage& request, int connection)>;

    // The key file the client reads holds kStandInKey; `key` is the one the
    // stand-in proves it holds.
    explicit StandInRelay(Script script, std::string key = kStandInKey, bool tcp = false);
    ~StandInRelay();

    RelayEndpoint endpoint() const;
    std::vector<Recorded> requests() const;  // Authenticate left out
    int connections() const { return connections_.load(); }
    const std::string& dir() const { return dir_; }

private:
    void serve();
    void handle(int fd, int index);

    Script script_;
    std::string key_;
    std::string dir_;
    std::string socket_path_;
    int listen_fd_ = -1;
    int port_ = 0;  // TCP on 127.0.0.1 when not 0
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};

// Answers the commands with what a healthy relay would say.
Answer default_answer(const relay::RelayMessage& request);

}  // namespace jov::test

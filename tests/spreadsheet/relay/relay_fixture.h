// A real relay (build/app/jov-sheetrelay) with its own headless Calc, started once for the test
// program, and a plain client that speaks the link's messages to it over its Unix socket.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/link/relay_message.h"

namespace jov::relaytest {

using jov::relay::RelayArg;
using jov::relay::RelayMessage;

// Runs /usr/bin/python3 with a script; false when it fails.
bool run_python(const std::string& script);

class RelayConnection {
public:
    RelayConnection() = default;
    ~RelayConnection();
    RelayConnection(const RelayConnection&) = delete;
    RelayConnection& operator=(const RelayConnection&) = delete;

    bool connect(const std::string& socket_path);
    bool send_bytes(const std::string& bytes);
    // Sends a request and waits for its reply; false when no complete reply arrives (the peer
    // closed the connection, or 90 s passed: Calc may take that long to start on a busy machine.
    bool call(const RelayMessage& request, RelayMessage& reply);
    // True when the peer has closed the connection (nothing more to read).
    bool closed_by_peer();
    void close();

private:
    int fd_ = -1;
};

struct RelayProcess {
    std::string dir;          // private folder of the test: socket, key, workbooks
    std::string socket_path;
    std::string key;
    int pid = -1;
    std::string skip_reason;  // set when no relay or office can be run here

    static RelayProcess& shared();
    // A relay of the test's own, with further arguments (the caller stops it).
    static RelayProcess* launch(const std::vector<std::string>& extra);
    // The processes of the Calc this relay started.
    std::vector<int> office_processes() const;
    // A connection that has shown the key.
    bool open(RelayConnection& c);
    void stop();
    void remove_dir();
};

// One request with arguments, answered; fails the test when no reply came.
RelayMessage call(RelayConnection& c, std::string_view command, std::vector<RelayArg> args = {});

RelayArg text(std::string_view s);
RelayArg num(double v);

}  // namespace jov::relaytest

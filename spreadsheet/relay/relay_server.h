// The relay's server: accepts the program's connections on a Unix socket or on TCP 127.0.0.1,
// checks each peer, decodes its requests and answers each with one reply carried out in Calc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/relay/calc_session.h"

namespace jov::sheetrelay {

struct ServerOptions {
    std::string socket_path;  // used when port is 0
    int port = 0;             // TCP on 127.0.0.1
    std::string key;          // the key every connection must present first
};

class RelayServer {
public:
    explicit RelayServer(CalcSession& calc) : calc_(calc) {}
    ~RelayServer();

    // Binds and listens. False with `error` set when the address is taken or cannot be made.
    bool listen(const ServerOptions& options, std::string& error);
    // Serves until "CloseServer" arrives or `stop` is set by a signal.
    void run(volatile int* stop);

    // Carries out one request of an authenticated connection; `close_server` is set by
    // "CloseServer". Public for the relay's own floor measurement.
    jov::relay::RelayMessage handle(const jov::relay::RelayMessage& request, bool& close_server);

private:
    struct Client {
        int fd = -1;
        bool authenticated = false;
        jov::relay::MessageDecoder decoder{jov::relay::MessageKind::Request};
    };
    bool peer_allowed(int fd) const;
    void serve(Client& c, bool& close_server, bool& drop);

    CalcSession& calc_;
    ServerOptions options_;
    int listen_fd_ = -1;
    bool unix_ = true;
    std::vector<Client*> clients_;
    // The values of the last range read, answered again until a write or an execute.
    std::string last_read_key_;
    std::vector<jov::relay::RelayArg> last_read_;
    // The program a StartSpreadsheet named last.
    std::string started_from_;
    std::uint64_t launches_seen_ = 0;
};

}  // namespace jov::sheetrelay

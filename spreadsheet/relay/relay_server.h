// The relay's server: accepts the program's connections on a Unix socket or on TCP 127.0.0.1,
// checks each peer, decodes its requests and answers each with one reply carried out in Calc.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/relay/calc_session.h"

namespace jov::sheetrelay {

struct ServerOptions {
    std::string socket_path;  // used when port is 0
    int port = 0;             // TCP on 127.0.0.1
    std::string key;          // the key every connection must prove it holds first
};

// The most connections served at once, and how long a connection may take to prove itself.
inline constexpr std::size_t kMaxRelayConnections = 32;
inline constexpr std::chrono::seconds kRelayProofTime{10};

class RelayServer;

// One connection's side of the conversation: the exchange of proofs (relay_auth.h), the size
// limits of its messages, and its requests, carried out by the server once it has proved
// itself. Bytes in, reply bytes out; the socket is the server's.
class RelayConversation {
public:
    RelayConversation(RelayServer& server, std::string key);

    // Takes bytes from the peer and appends the replies to `out`. False when the connection
    // is to be closed (a wrong proof, a request before the proof, a message over its limit,
    // bytes that are no message); `close_server` is set by "CloseServer".
    bool receive(const char* data, std::size_t size, std::string& out, bool& close_server);
    bool authenticated() const { return state_ == State::Proved; }

private:
    enum class State { Fresh, NonceSent, Proved };
    // The answer to a message before the proof; false to close.
    bool prove(const jov::relay::RelayMessage& request, std::string& out);

    RelayServer& server_;
    std::string key_;
    State state_ = State::Fresh;
    std::string client_nonce_, relay_nonce_;
    jov::relay::MessageDecoder decoder_{jov::relay::MessageKind::Request};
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
    // The two halves of handle once Calc runs.
    std::optional<jov::relay::RelayMessage> handle_cell_command(const jov::relay::RelayMessage& q);
    jov::relay::RelayMessage handle_workbook_command(const jov::relay::RelayMessage& q);
    // Closes the listening socket (and removes its file): nobody new reaches this relay.
    void stop_listening();

    struct Client {
        int fd = -1;
        std::chrono::steady_clock::time_point since;
        std::unique_ptr<RelayConversation> conversation;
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

/*
 * Runs a small relay server on threads of the test process and lets a script decide each reply.
 * The constructor writes the key file, binds the socket and starts serve(), which gives each
 * accepted connection its own thread in handle(). There a connection must first pass the exchange
 * of proofs; after that each decoded request is recorded and then handed to the script. Scripts
 * can therefore run on several threads at once when a client holds several connections. The loops
 * wait in steps of 20 ms so that they notice `stop_`, and `mutex_` guards the recorded requests.
 */
#include "tests/spreadsheet/link/stand_in_relay.h"

#include "spreadsheet/link/relay_auth.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace jov::test {

using relay::RelayArg;
using relay::RelayMessage;

Answer reply(std::string_view command, std::vector<RelayArg> args)
{
    // A reply has the same form as a request and carries the name of the command it answers, so
    // make_request serves for both.
    RelayMessage m = relay::make_request(command, std::move(args));
    Answer a;
    relay::encode_message(m, a.bytes);
    return a;
}

Answer default_answer(const RelayMessage& r)
{
    const std::string& c = r.command;
    if (c == relay::kCmdSetCalcMode || c == relay::kCmdGetCalcMode) return reply(c, {RelayArg::integer(3)});
    if (c == relay::kCmdReadRange) return reply(c, {RelayArg::real(42.0)});
    if (c == relay::kCmdGetRangeNames) return reply(c, {RelayArg::str("Price"), RelayArg::str("Cost")});
    if (c == relay::kCmdActivateRange) return reply(c, {RelayArg::byte(1)});
    if (c == relay::kCmdReadFormulas) return reply(c, {RelayArg::str("=A1*2")});
    // Even the default script answers this command with an error; a test that needs a shape has to
    // script it.
    if (c == relay::kCmdGetRangeShape) return reply(c, {RelayArg::error(relay::kErrorFailed)});
    if (c == relay::kCmdListSheets) return reply(c, {RelayArg::str("Inputs"), RelayArg::str("Out")});
    if (c == relay::kCmdRunMacro) return reply(c, {RelayArg::real(1.0)});
    // Commands not named above, OpenWorkbook and WriteExcelFormulas among them, get a plain byte
    // 1.
    return reply(c, {RelayArg::byte(1)});
}

StandInRelay::StandInRelay(Script script, std::string key, bool tcp)
    : script_(std::move(script)), key_(std::move(key))
{
    char templ[] = "/tmp/jov-relay-test-XXXXXX";
    dir_ = ::mkdtemp(templ);
    socket_path_ = dir_ + "/relay.sock";
    // The key file the client reads.
    std::string key_path = dir_ + "/relay.key";
    // Holds kStandInKey whatever `key` was passed. A test that passes another key makes the two
    // sides' proofs disagree.
    int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, kStandInKey, std::strlen(kStandInKey));
    ::close(fd);
    if (tcp) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one, and getsockname reads it back for
        // endpoint().
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        socklen_t len = sizeof in;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&in), &len);
        port_ = ntohs(in.sin_port);
    } else {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and one byte is left out of the copy, so the path always ends in a
        // null.
        std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::listen(listen_fd_, 16);
    // Started last, when the socket is already listening and the port is known, so a client can
    // connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

StandInRelay::~StandInRelay()
{
    stop_ = true;
    // serve() must have ended before the handlers are joined, since it is the one that adds to
    // `handlers_`.
    thread_.join();
    for (std::thread& t : handlers_) t.join();
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    ::unlink((dir_ + "/relay.key").c_str());
    ::rmdir(dir_.c_str());
}

RelayEndpoint StandInRelay::endpoint() const
{
    RelayEndpoint e;
    e.socket_path = socket_path_;
    // Stays 0 for the Unix socket; socket_path is filled in either way.
    e.port = port_;
    e.key_path = dir_ + "/relay.key";
    e.timeout_ms = 5000;
    return e;
}

std::vector<Recorded> StandInRelay::requests() const
{
    // Handlers may still be adding requests, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StandInRelay::serve()
{
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are numbered from 1 in the order they are accepted; the script and the
        // records see this number.
        const int index = ++connections_;
        handlers_.emplace_back([this, fd, index] { handle(fd, index); });
    }
}

void StandInRelay::handle(int fd, int index)
{
    relay::MessageDecoder decoder(relay::MessageKind::Request);
    std::string raw;
    bool authenticated = false;
    std::string client_nonce, relay_nonce;
    char buf[4096];
    std::string pending;
    while (!stop_) {
        // One recv may bring the end of one message and the start of the next. Bytes left over are
        // decoded before more are read.
        if (pending.empty()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.assign(buf, static_cast<std::size_t>(n));
        }
        std::size_t used = 0;
        relay::DecodeStatus st = decoder.feed(pending.data(), pending.size(), used);
        // Only the bytes the decoder used are kept as this message's own. If it uses 39 of 50
        // received bytes, those 39 are recorded and 11 wait in `pending`.
        raw.append(pending, 0, used);
        pending.erase(0, used);
        if (st == relay::DecodeStatus::Invalid) break;
        if (st != relay::DecodeStatus::Complete) continue;
        RelayMessage request = decoder.take();
        std::string bytes = std::move(raw);
        raw.clear();
        if (!authenticated) {
            // The relay's side of the exchange of proofs.
            const bool one_text = request.command == relay::kCmdAuthenticate && request.args.size() == 1 &&
                                  request.args[0].type == relay::kArgText;
            // The first message must bring the client's nonce, the second its proof over both
            // nonces. A malformed first message falls through with `client_nonce` empty, is
            // answered with byte 0 and ends the connection.
            if (client_nonce.empty() && one_text && relay::is_auth_hex(request.args[0].text)) {
                client_nonce = request.args[0].text;
                relay_nonce = relay::make_auth_nonce();
                Answer a = reply(relay::kCmdAuthenticate, {RelayArg::str(relay_nonce)});
                (void)!::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
                continue;
            }
            const bool ok = one_text && !client_nonce.empty() &&
                            request.args[0].text == relay::auth_proof(key_, true, client_nonce, relay_nonce);
            Answer a = ok ? reply(relay::kCmdAuthenticate,
                                  {RelayArg::byte(1), RelayArg::str(relay::auth_proof(key_, false, client_nonce, relay_nonce))})
                          : reply(relay::kCmdAuthenticate, {RelayArg::byte(0)});
            (void)!::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
            if (!ok) break;
            authenticated = true;
            // A script may drop the connection right after the key check.
            Answer after = script_(relay::make_request("(connected)"), index);
            // The made-up command "(connected)" is not recorded, and only close_instead is looked
            // at; other answers to it are dropped.
            if (after.close_instead) break;
            continue;
        }
        {
            // Recorded before the script runs, so a client that has its reply can count on finding
            // the request in requests(). The lock is released first, so a slow script holds up
            // nobody else.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({request, bytes, index});
        }
        Answer a = script_(request, index);
        if (a.close_instead) break;
        // The connection stays open and later requests are still read.
        if (a.silent) continue;
        std::size_t from = 0;
        std::vector<std::size_t> cuts = a.cuts;
        // The reply's end is added as the last cut. Ten bytes with a cut at 4 go out as bytes 0 to
        // 3, then 4 to 9. Cuts must not lie past the end of the reply.
        cuts.push_back(a.bytes.size());
        for (std::size_t cut : cuts) {
            if (a.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.pause_ms));
            // A cut that does not move forward sends nothing, though its pause still happens.
            // MSG_NOSIGNAL keeps a client that has left from killing the test with SIGPIPE.
            if (cut > from) (void)!::send(fd, a.bytes.data() + from, cut - from, MSG_NOSIGNAL);
            from = std::max(from, cut);
        }
        // As the relay does: it ends after answering CloseServer.
        if (request.command == relay::kCmdCloseServer) break;
    }
    ::close(fd);
}

}  // namespace jov::test

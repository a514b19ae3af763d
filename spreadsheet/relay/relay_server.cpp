/*
 * Serves spreadsheet requests from local programs over a Unix socket or loopback TCP and has a
 * CalcSession carry them out. run() polls the listener and the connections in one loop, so
 * requests are handled one after another. serve() hands received bytes to the connection's
 * RelayConversation, which decodes them, insists on an exchange of proofs made with the shared
 * key, and only then passes requests to RelayServer::handle(). handle() settles ending the relay
 * and starting Calc itself, then tries handle_cell_command() and handle_workbook_command() in that
 * order. The connections share one CalcSession and one cached range read. listen() has to succeed
 * before run() is called.
 */
#include "spreadsheet/relay/relay_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/profile.h"
#include "spreadsheet/link/relay_auth.h"

namespace jov::sheetrelay {

using jov::relay::RelayArg;
using jov::relay::RelayMessage;
namespace r = jov::relay;

namespace {

// Copies the request's command into the reply, so the receiver can tell which request is being
// answered.
RelayMessage reply_to(const RelayMessage& request, std::vector<RelayArg> args) {
    RelayMessage m;
    m.word1 = 0;
    // Word 2 of every reply is non-zero: a receiver reads 0 there as "no header yet".
    m.word2 = 1;
    m.command = request.command;
    m.args = std::move(args);
    return m;
}

// Carries a yes or no as one byte, 1 or 0. It also serves as the answer of queries such as
// FindWorkbook, where 0 is a valid result and not a failure.
RelayMessage byte_reply(const RelayMessage& request, bool ok) {
    return reply_to(request, {RelayArg::byte(ok ? 1 : 0)});
}

// Error code of a reply that cannot carry what was asked (a request of the wrong form, a range
// that is not there): not one of the spreadsheet's error values.
constexpr std::int32_t kRequestFailed = -1;

// The profile key naming the spreadsheet program the user chose.
constexpr const char* kOfficeProgramKey = "PathEXCEL";

RelayMessage error_reply(const RelayMessage& request) {
    return reply_to(request, {RelayArg::error(kRequestFailed)});
}

// Reads argument i as text. An index past the end gives false, so callers need no size check of
// their own, and an argument of the empty type counts as an empty text. On false, out keeps what
// it held.
bool text_arg(const RelayMessage& m, std::size_t i, std::string& out) {
    if (i >= m.args.size()) return false;
    if (m.args[i].type == r::kArgText) { out = m.args[i].text; return true; }
    if (m.args[i].type == r::kArgEmpty) { out.clear(); return true; }
    return false;
}

// Accepts the integer types, a byte or a double; a double loses its fraction, so 2.9 gives 2 and
// -2.9 gives -2. On false, out is untouched, which lets a caller preset a default and ignore the
// result.
bool int_arg(const RelayMessage& m, std::size_t i, std::int32_t& out) {
    if (i >= m.args.size()) return false;
    const RelayArg& a = m.args[i];
    switch (a.type) {
    case r::kArgInt: case r::kArgInt2: out = a.int_value; return true;
    case r::kArgByte: out = a.byte_value; return true;
    case r::kArgDouble: out = static_cast<std::int32_t>(a.double_value); return true;
    default: return false;
    }
}

// Turns an argument into a cell to write or a macro argument. A byte becomes 1 or 0 whatever its
// non-zero value, and an empty text becomes an empty cell, not a cell holding a text of length 0.
// Types without a case here, such as errors, also become empty cells.
CellValue cell_of(const RelayArg& a) {
    switch (a.type) {
    case r::kArgDouble: return CellValue::of(a.double_value);
    case r::kArgFloat: return CellValue::of(a.float_value);
    case r::kArgInt: case r::kArgInt2: return CellValue::of(a.int_value);
    case r::kArgByte: return CellValue::of(a.byte_value ? 1.0 : 0.0);
    case r::kArgText: return a.text.empty() ? CellValue{} : CellValue::of_text(a.text);
    default: return CellValue{};
    }
}

// The opposite of cell_of(), but not an exact inverse: an empty cell goes out as the number 0.
// ReadRange replaces that 0 itself where the range holds texts; a macro result that is empty is
// sent as 0.
RelayArg arg_of(const CellValue& v) {
    switch (v.kind) {
    case CellValue::Number: return RelayArg::real(v.number);
    case CellValue::Text: return RelayArg::str(v.text);
    case CellValue::Error: return RelayArg::error(v.error);
    case CellValue::Empty: break;
    }
    return RelayArg::real(0.0);
}

// The part of a range a read asks for: `count` cells from cell `first` (row-major), both
// optional; a read without them asks for the whole range.
struct CellPiece {
    // False means the whole range is wanted; first and count then stay 0 and the methods below
    // leave the range uncut.
    bool asked = false;
    std::int32_t first = 0, count = 0;

    // The rows of a range `columns` wide that hold the piece.
    std::int32_t rows_from(std::int32_t columns) const { return asked && columns > 0 ? first / columns : 0; }
    // Counts the rows touched, including those only partly covered. With 4 columns, first 6 and
    // count 5, the piece is cells 6 to 10: rows_from() gives 6 / 4 = 1 and this gives 10 / 4 - 1 +
    // 1 = 2, so rows 1 and 2 are read. Without a piece it returns -1.
    std::int32_t rows_in(std::int32_t columns) const {
        if (!asked || columns <= 0) return -1;
        return (first + count - 1) / columns - first / columns + 1;
    }
    // Cuts the cells of those rows down to the piece; false when the range is shorter.
    template <class T>
    bool take(std::vector<T>& cells, std::int32_t columns) const {
        // A whole range is not cut, but it still has to fit into one reply.
        if (!asked) return cells.size() <= static_cast<std::size_t>(r::kMaxReplyArgs);
        // The cells start at the beginning of the first row read, so only the offset within that
        // row is skipped. In the example of 4 columns, first 6 and count 5, rows 1 and 2 bring 8
        // cells; skip is 2, at least 7 cells are needed, and positions 2 to 6 remain.
        const std::size_t skip = static_cast<std::size_t>(first % columns);
        if (cells.size() < skip + static_cast<std::size_t>(count)) return false;
        // The tail is cut before the head: skip + count is a position in the uncut vector and
        // would be wrong once the front had been erased.
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(skip + static_cast<std::size_t>(count)), cells.end());
        cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(skip));
        return true;
    }
};

// Arguments 3 and 4 of a read, when given: the first cell and the count, which one reply
// must be able to carry.
bool piece_args(const RelayMessage& m, CellPiece& piece) {
    // Up to three arguments mean a whole read. Beyond that exactly five are accepted, so a first
    // cell without a count is refused.
    if (m.args.size() <= 3) return true;
    if (m.args.size() != 5 || !int_arg(m, 3, piece.first) || !int_arg(m, 4, piece.count)) return false;
    piece.asked = true;
    // The last condition keeps first + count within 32 bits, which rows_in() relies on when it
    // adds the two.
    return piece.first >= 0 && piece.count >= 1 && piece.count <= r::kMaxReplyArgs &&
           piece.first <= INT32_MAX - piece.count;
}

// Multiplies in 64 bits because whole sheets overflow 32: 1048576 rows by 16384 columns is 2^34
// cells.
bool too_many_cells(std::int32_t rows, std::int32_t columns) {
    return static_cast<std::int64_t>(rows) * columns > r::kMaxReplyArgs;
}

// A range larger than one reply: the program reads it in pieces, and learns its shape here.
RelayMessage too_many_cells_reply(const RelayMessage& request, std::int32_t rows, std::int32_t columns) {
    return reply_to(request, {RelayArg::error(r::kErrorTooManyCells), RelayArg::integer(rows), RelayArg::integer(columns)});
}

// send() may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a peer that has gone into an error return instead of a SIGPIPE.
bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The server owns its Client objects through plain pointers, so each one is closed and deleted
// here, as it is wherever run() takes one out of clients_.
RelayServer::~RelayServer() {
    for (Client* c : clients_) {
        ::close(c->fd);
        delete c;
    }
    stop_listening();
}

// Can be called more than once: after CloseServer has called it, listen_fd_ is -1 and the
// destructor's call does nothing. The socket file is removed only while this relay holds a
// listener, so a relay that found another one on the same path does not delete that one's socket.
void RelayServer::stop_listening() {
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (unix_) ::unlink(options_.socket_path.c_str());
}

// Port 0 selects the Unix socket and another port selects TCP. The options are kept because
// stop_listening() needs the path and new conversations need the key.
bool RelayServer::listen(const ServerOptions& options, std::string& error) {
    options_ = options;
    unix_ = options.port == 0;
    if (unix_) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must leave room for its terminating zero byte, which the memcpy below copies
        // along; a path exactly as long as sun_path is therefore refused.
        if (options.socket_path.empty() || options.socket_path.size() >= sizeof addr.sun_path) {
            error = "The socket path is empty or too long: " + options.socket_path;
            return false;
        }
        std::memcpy(addr.sun_path, options.socket_path.c_str(), options.socket_path.size() + 1);
        // A separate socket is used for the test connection, so listen_fd_ is not set until the
        // path is known to be free.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct stat st{};
        if (::lstat(options.socket_path.c_str(), &st) == 0) {
            // Only a socket may be unlinked further down; an ordinary file or a symbolic link at
            // that path, which lstat() does not follow, is left in place and reported.
            if (!S_ISSOCK(st.st_mode)) {
                ::close(probe);
                error = options.socket_path + " exists and is not a socket.";
                return false;
            }
            // A relay already answering there keeps it; a socket left by one that ended is removed.
            if (::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                ::close(probe);
                error = "A relay is already running on " + options.socket_path + ".";
                return false;
            }
            ::unlink(options.socket_path.c_str());
        }
        ::close(probe);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) { error = std::strerror(errno); return false; }
        // bind() creates the socket file with the permissions the umask leaves, here 0600, so
        // there is no moment at which other users could open it. The umask belongs to the whole
        // process and is put back at once.
        mode_t old = ::umask(0177);
        int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (rc != 0) {
            error = "Cannot listen on " + options.socket_path + ": " + std::strerror(errno);
            ::close(listen_fd_);
            // Marks that there is no listener, so that the destructor neither closes this
            // descriptor again nor unlinks the path.
            listen_fd_ = -1;
            return false;
        }
    } else {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) { error = std::strerror(errno); return false; }
        // Lets a restarted relay bind its port again while connections of the previous one are
        // still in TIME_WAIT.
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
        // Binding to the loopback address keeps the port out of reach of other machines.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error = "Cannot listen on 127.0.0.1 port " + std::to_string(options.port) + ": " +
                    std::strerror(errno);
            ::close(listen_fd_);
            listen_fd_ = -1;
            return false;
        }
    }
    if (::listen(listen_fd_, 16) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// On a Unix socket the kernel reports the peer's user id, and only the user running the relay is
// let in. Such a peer still has to go through the exchange of proofs.
bool RelayServer::peer_allowed(int fd) const {
    if (!unix_) return true;  // TCP peers prove themselves with the key
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

// Runs until a client sends CloseServer, *stop becomes non-zero or poll() fails. stop may be null,
// and then only the other two end the loop.
void RelayServer::run(volatile int* stop) {
    bool close_server = false;
    while (!close_server && !(stop && *stop)) {
        std::vector<pollfd> fds;
        // Slot 0 stays when the relay no longer listens (-1: poll passes over it).
        fds.push_back({listen_fd_, POLLIN, 0});
        for (Client* c : clients_) fds.push_back({c->fd, POLLIN, 0});
        // The timeout of half a second bounds how long an idle relay takes to notice *stop and to
        // drop connections that are late with their proof. A signal interrupts poll() with EINTR,
        // and the loop condition is then tested at once.
        int n = ::poll(fds.data(), fds.size(), 500);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Takes one connection per round; others stay in the backlog and make the next poll()
        // return immediately. The new client has no entry in fds yet, so it is first served in the
        // next round.
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (!peer_allowed(fd) || clients_.size() >= kMaxRelayConnections) {
                    ::close(fd);
                } else {
                    if (!unix_) {
                        int one = 1;
                        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    }
                    auto* c = new Client;
                    c->fd = fd;
                    c->since = std::chrono::steady_clock::now();
                    // Each connection has its own conversation, so its nonces, its proof state and
                    // a half-received message are not mixed with those of another.
                    c->conversation = std::make_unique<RelayConversation>(*this, options_.key);
                    clients_.push_back(c);
                }
            }
        }
        // Clients are looked up by descriptor, not by index, because dropping one shifts the
        // positions in clients_ while fds stays as it was. Descriptors are not confused within a
        // round, since no connection is accepted during this loop.
        for (std::size_t i = 1; i < fds.size() && !close_server; ++i) {
            // poll() reports hangups and errors without being asked to. They go to serve() as
            // well, where recv() yields any bytes still waiting before it reports the end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client* c = nullptr;
            for (Client* k : clients_)
                if (k->fd == fds[i].fd) c = k;
            if (!c) continue;
            bool drop = false;
            serve(*c, close_server, drop);
            if (drop) {
                ::close(c->fd);
                clients_.erase(std::find(clients_.begin(), clients_.end(), c));
                delete c;
            }
        }
        // A connection that has not proved itself in time gives its place up.
        const auto now = std::chrono::steady_clock::now();
        // The index moves on only when a client is kept, because erase() brings the next one to
        // position i.
        for (std::size_t i = 0; i < clients_.size();) {
            Client* c = clients_[i];
            // The time counts from the accept and is not renewed by traffic, so sending a few
            // bytes now and then does not extend it. Once proved, a connection may stay idle
            // without limit.
            if (c->conversation->authenticated() || now - c->since < kRelayProofTime) {
                ++i;
                continue;
            }
            ::close(c->fd);
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            delete c;
        }
    }
}

// Calls recv() once per readiness report: the sockets are blocking, and a second call could hold
// up every other connection. An interrupted call leaves the client as it is, and the next poll()
// reports it again.
void RelayServer::serve(Client& c, bool& close_server, bool& drop) {
    char buf[65536];
    ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) { drop = true; return; }
    std::string out;
    // The output is sent even when keep is false, so a client whose proof failed still gets its
    // refusal before the connection closes.
    const bool keep = c.conversation->receive(buf, static_cast<std::size_t>(got), out, close_server);
    if (!out.empty() && !write_all(c.fd, out)) drop = true;
    if (!keep) drop = true;
}

// Until prove() succeeds the decoder works under the limit for unproved peers, which bounds what a
// stranger can make the relay buffer.
RelayConversation::RelayConversation(RelayServer& server, std::string key)
    : server_(server), key_(std::move(key)) {
    decoder_.set_byte_limit(r::kMaxMessageBeforeAuth);
}

// Bytes arrive without regard to message borders, so one call may bring several messages or a
// fraction of one. Replies are collected in out in the order of the requests. A false result means
// the connection has to be closed.
bool RelayConversation::receive(const char* data, std::size_t size, std::string& out, bool& close_server) {
    std::size_t at = 0;
    while (at < size) {
        std::size_t used = 0;
        r::DecodeStatus s = decoder_.feed(data + at, size - at, used);
        at += used;
        if (s == r::DecodeStatus::Invalid) return false;
        // The beginning of an unfinished message stays in decoder_, and the next call goes on from
        // there.
        if (s == r::DecodeStatus::NeedMore) return true;
        RelayMessage request = decoder_.take();
        if (state_ != State::Proved) {
            if (!prove(request, out)) return false;
            continue;
        }
        // A client that has already proved itself and authenticates again is simply told yes; its
        // state and nonces do not change.
        RelayMessage reply = request.command == r::kCmdAuthenticate ? byte_reply(request, true)
                                                                     : server_.handle(request, close_server);
        std::string bytes;
        if (!r::encode_message(reply, bytes)) return false;
        out += bytes;
        // Requests that follow a CloseServer in the same bytes are not carried out, because Calc
        // has been shut down by then.
        if (close_server) return true;
    }
    return true;
}

// Takes a connection from Fresh through NonceSent to Proved, one message for each step. The client
// sends its nonce and gets the relay's; it then sends its proof over both and gets the relay's
// proof back. A message that fits neither step ends the connection, so a new attempt needs a new
// connection and new nonces.
bool RelayConversation::prove(const RelayMessage& request, std::string& out) {
    // Nothing but the exchange of proofs is answered before it has succeeded; a request of
    // another kind gets no answer at all.
    if (request.command != r::kCmdAuthenticate) return false;
    std::string text, bytes;
    const bool one_text = request.args.size() == 1 && text_arg(request, 0, text);
    // An empty key is refused here, since a proof made with it would show nothing.
    if (state_ == State::Fresh && one_text && r::is_auth_hex(text) && !key_.empty()) {
        client_nonce_ = text;
        relay_nonce_ = r::make_auth_nonce();
        if (relay_nonce_.empty()) return false;
        state_ = State::NonceSent;
        if (!r::encode_message(reply_to(request, {RelayArg::str(relay_nonce_)}), bytes)) return false;
        out += bytes;
        return true;
    }
    // The two proofs cover the same key and nonces but differ in the flag, true for the client's
    // and false for the relay's.
    if (state_ == State::NonceSent && one_text &&
        r::auth_texts_equal(text, r::auth_proof(key_, true, client_nonce_, relay_nonce_))) {
        state_ = State::Proved;
        // Requests such as WriteRange carry many cells, so the larger limit has to be in force
        // before the next message is decoded.
        decoder_.set_byte_limit(r::kMaxMessageBytes);
        const std::string proof = r::auth_proof(key_, false, client_nonce_, relay_nonce_);
        // The relay's own proof goes along with the 1, so that the client can check that it has
        // reached a holder of the key.
        if (!r::encode_message(reply_to(request, {RelayArg::byte(1), RelayArg::str(proof)}), bytes)) return false;
        out += bytes;
        return true;
    }
    if (r::encode_message(byte_reply(request, false), bytes)) out += bytes;
    return false;
}

// Carries out one request of a proved connection. The order matters: the cache is dropped before a
// command can change cells, ending and starting come before the check that Calc runs, and the
// comparison of launches comes before a read may use the cache.
RelayMessage RelayServer::handle(const RelayMessage& q, bool& close_server) {
    const std::string& cmd = q.command;

    // Reads leave the cache of the last range read alone; everything else may change cells.
    const bool reads = cmd == r::kCmdReadRange || cmd == r::kCmdGetRangeNames ||
                       cmd == r::kCmdGetRangeNameReferences ||
                       cmd == r::kCmdGetCalcMode || cmd == r::kCmdReadFormulas ||
                       cmd == r::kCmdGetRangeShape || cmd == r::kCmdGetScreenUpdating ||
                       cmd == r::kCmdGetStatusBar || cmd == r::kCmdFindWorkbook ||
                       cmd == r::kCmdListSheets || cmd == "ListWorkbooks" ||
                       cmd == "GetSheetHidden" || cmd == r::kCmdActivateRange ||
                       cmd == r::kCmdOpenWorkbook;
    if (!reads) {
        last_read_key_.clear();
        last_read_.clear();
    }

    if (cmd == r::kCmdCloseServer) {
        // Nobody reaches a relay that is ending: it stops listening first, ends Calc, and only
        // then answers, so that the program that asked knows nothing of the relay is left once
        // the connection closes.
        close_server = true;
        stop_listening();
        calc_.shutdown();
        return byte_reply(q, true);
    }
    if (cmd == r::kCmdStartSpreadsheet) {
        std::string program, error;
        if (!text_arg(q, 0, program)) return error_reply(q);
        // A running Calc is kept unless another program is named.
        if (program.empty() || program == started_from_) {
            if (calc_.ensure_running(error)) return byte_reply(q, true);
            return reply_to(q, {RelayArg::error(r::kErrorNoSpreadsheet), RelayArg::str(error)});
        }
        // The relay starts no program a request names: only the one the user's own profile
        // names, which the program writes there before it asks.
        const std::string own = profile_get_string(kOfficeProgramKey, "");
        // Both names are resolved by office_location() before they are compared, so a program
        // folder and the soffice program inside it can count as the same choice.
        if (own.empty() || office_location(own).program != office_location(program).program)
            return reply_to(q, {RelayArg::error(r::kErrorNoSpreadsheet),
                                RelayArg::str("The spreadsheet program " + program +
                                              " is not the one your profile names (" + kOfficeProgramKey +
                                              "); the relay starts no other.")});
        // Starts the profile's own value, not the text from the request. started_from_ is set only
        // after success, so after a failure the same request tries the restart again.
        if (calc_.restart_with(own, error)) {
            started_from_ = program;
            return byte_reply(q, true);
        }
        return reply_to(q, {RelayArg::error(r::kErrorNoSpreadsheet), RelayArg::str(error)});
    }
    // The calculation mode, screen updating and status text are the relay's own; everything
    // else needs Calc, which is started again when it has ended.
    const bool own_state = cmd == r::kCmdSetCalcMode || cmd == r::kCmdGetCalcMode ||
                           cmd == r::kCmdGetScreenUpdating || cmd == r::kCmdSetScreenUpdating ||
                           cmd == r::kCmdGetStatusBar || cmd == r::kCmdSetStatusBar;
    if (!own_state) {
        std::string error;
        // A read has not cleared the cache above, so it is cleared here: the values came from a
        // Calc that is no longer available.
        if (!calc_.ensure_running(error)) {
            last_read_key_.clear();
            last_read_.clear();
            return reply_to(q, {RelayArg::error(r::kErrorNoSpreadsheet), RelayArg::str(error)});
        }
    }
    // Values read from a Calc that has ended since are not answered again.
    if (calc_.launches() != launches_seen_) {
        launches_seen_ = calc_.launches();
        last_read_key_.clear();
        last_read_.clear();
    }
    // An empty result means that the command is not one about cells; failures come back as
    // replies, so the second handler is not tried after an error.
    if (std::optional<RelayMessage> reply = handle_cell_command(q)) return *reply;
    return handle_workbook_command(q);
}

// The commands on a workbook's cells and names; none when `q` is none of them.
std::optional<RelayMessage> RelayServer::handle_cell_command(const RelayMessage& q) {
    const std::string& cmd = q.command;
    std::string path, sheet, range;
    // Arguments 0 to 2 name the workbook, the sheet and the range, and the values follow from
    // argument 3, so at least one value is required.
    if (cmd == r::kCmdWriteRange) {
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range) || q.args.size() < 4)
            return byte_reply(q, false);
        std::vector<CellValue> values;
        values.reserve(q.args.size() - 3);
        for (std::size_t i = 3; i < q.args.size(); ++i) values.push_back(cell_of(q.args[i]));
        if (calc_.write(path, sheet, range, values)) return byte_reply(q, true);
        // Asked only after a failed write, to tell a protected range, which gets its own code and
        // message, from other failures, which get a plain 0.
        if (calc_.range_protected(path, sheet, range))
            return reply_to(q, {RelayArg::error(r::kErrorRefused),
                                RelayArg::str("The cell or chart that you are trying to change is protected and "
                                              "therefore read-only.")});
        return byte_reply(q, false);
    }
    if (cmd == r::kCmdReadRange) {
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range)) return error_reply(q);
        CellPiece piece;
        if (!piece_args(q, piece)) return error_reply(q);
        // The separators keep different requests apart: sheet "ab" with range "c" and sheet "a"
        // with range "bc" would otherwise give the same key. A whole read ends in 0 and 0, which
        // no piece can, since its count is at least 1. Because of the separators the key is never
        // empty, so a cleared last_read_key_ matches nothing.
        std::string key = path + '\x01' + sheet + '\x01' + range + '\x01' + std::to_string(piece.first) + '\x01' +
                          std::to_string(piece.count);
        if (key == last_read_key_) return reply_to(q, last_read_);
        std::vector<CellValue> cells;
        std::int32_t rows = 0, cols = 0;
        // The shape is needed first: the column count turns the piece into rows, and an oversized
        // range is turned away before its cells are fetched.
        if (!calc_.shape(path, sheet, range, rows, cols)) return error_reply(q);
        if (!piece.asked && too_many_cells(rows, cols)) return too_many_cells_reply(q, rows, cols);
        if (!calc_.read(path, sheet, range, cells, rows, cols, piece.rows_from(cols), piece.rows_in(cols)))
            return error_reply(q);
        if (!piece.take(cells, cols)) return error_reply(q);
        // An empty cell reads as 0 among numbers and as an empty text in a range of texts.
        bool texts = false, numbers = false;
        for (const CellValue& v : cells) {
            texts |= v.kind == CellValue::Text;
            numbers |= v.kind == CellValue::Number;
        }
        std::vector<RelayArg> args;
        args.reserve(cells.size());
        // Where texts and numbers are mixed, the numbers decide: "a" and an empty cell give "a"
        // and "", while 1, "a" and an empty cell give 1, "a" and 0. Only empty cells give zeros.
        // The choice looks at the cells of this piece alone, not at the rest of the range.
        for (const CellValue& v : cells)
            args.push_back(v.kind == CellValue::Empty && texts && !numbers ? RelayArg::str("") : arg_of(v));
        // Only a successful read gets this far, so an error is not remembered and the next request
        // asks Calc again.
        last_read_key_ = key;
        last_read_ = args;
        return reply_to(q, std::move(args));
    }
    if (cmd == r::kCmdGetRangeNames) {
        if (!text_arg(q, 0, path)) return error_reply(q);
        std::vector<std::string> names;
        if (!calc_.range_names(path, names)) return error_reply(q);
        // A list that is too long is cut to what one reply can carry, without telling the client.
        if (names.size() > static_cast<std::size_t>(r::kMaxReplyArgs)) names.resize(r::kMaxReplyArgs);
        std::vector<RelayArg> args;
        for (auto& n : names) args.push_back(RelayArg::str(n));
        return reply_to(q, std::move(args));
    }
    if (cmd == r::kCmdGetRangeNameReferences) {
        if (!text_arg(q, 0, path)) return error_reply(q);
        std::vector<NamedRangeInfo> names;
        if (!calc_.named_ranges(path, names)) return error_reply(q);
        // Each name takes six arguments, so the limit is divided to cut between names: if a reply
        // held 100 arguments, 16 names would go out as 96.
        const std::size_t most = static_cast<std::size_t>(r::kMaxReplyArgs) / 6;
        if (names.size() > most) names.resize(most);
        std::vector<RelayArg> args;
        for (const NamedRangeInfo& n : names) {
            args.push_back(RelayArg::str(n.name));
            args.push_back(RelayArg::str(n.refers_to));
            args.push_back(RelayArg::byte(n.has_formula ? 1 : 0));
            args.push_back(RelayArg::integer(n.count));
            args.push_back(RelayArg::integer(n.rows));
            args.push_back(RelayArg::integer(n.columns));
        }
        return reply_to(q, std::move(args));
    }
    if (cmd == r::kCmdActivateRange) {
        if (!text_arg(q, 0, path) || !text_arg(q, 1, range)) return error_reply(q);
        // Two arguments only activate the range; a third names the display on which the workbook
        // is to be shown, and a fourth may add the xauthority text.
        if (q.args.size() >= 3) {
            std::string display, xauthority, error;
            if (!text_arg(q, 2, display) || (q.args.size() >= 4 && !text_arg(q, 3, xauthority)))
                return error_reply(q);
            if (display.empty())
                return reply_to(q, {RelayArg::error(r::kErrorNoDisplay),
                                    RelayArg::str("There is no display to show the workbook on.")});
            if (!calc_.show(path, range, display, xauthority, error))
                return reply_to(q, {RelayArg::error(kRequestFailed), RelayArg::str(error)});
            return byte_reply(q, true);
        }
        if (!calc_.activate(path, range)) return error_reply(q);
        return byte_reply(q, true);
    }
    if (cmd == r::kCmdCalculateNow) return byte_reply(q, calc_.calculate_all());
    if (cmd == r::kCmdReadFormulas) {
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range)) return error_reply(q);
        // Pieces work as in ReadRange, but the formulas are neither answered from the cache nor
        // put into it.
        CellPiece piece;
        std::int32_t rows = 0, cols = 0;
        if (!piece_args(q, piece) || !calc_.shape(path, sheet, range, rows, cols)) return error_reply(q);
        if (!piece.asked && too_many_cells(rows, cols)) return too_many_cells_reply(q, rows, cols);
        std::vector<std::string> f;
        if (!calc_.read_formulas(path, sheet, range, f, piece.rows_from(cols), piece.rows_in(cols)) ||
            !piece.take(f, cols))
            return error_reply(q);
        std::vector<RelayArg> args;
        for (auto& s : f) args.push_back(RelayArg::str(s));
        return reply_to(q, std::move(args));
    }
    if (cmd == r::kCmdWriteFormulas) {
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range) || q.args.size() < 4)
            return byte_reply(q, false);
        std::vector<std::string> f;
        // The texts are all collected before anything is written, so one argument that is not a
        // text refuses the request and leaves the cells unchanged.
        for (std::size_t i = 3; i < q.args.size(); ++i) {
            std::string s;
            if (!text_arg(q, i, s)) return byte_reply(q, false);
            f.push_back(std::move(s));
        }
        return byte_reply(q, calc_.write_formulas(path, sheet, range, f));
    }
    if (cmd == r::kCmdWriteArrayFormula) {
        std::string formula;
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range) ||
            !text_arg(q, 3, formula))
            return byte_reply(q, false);
        return byte_reply(q, calc_.write_array_formula(path, sheet, range, formula));
    }
    if (cmd == r::kCmdGetRangeShape) {
        std::int32_t rows = 0, cols = 0;
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !text_arg(q, 2, range) ||
            !calc_.shape(path, sheet, range, rows, cols))
            return error_reply(q);
        return reply_to(q, {RelayArg::integer(rows), RelayArg::integer(cols)});
    }
    // Tells handle() to go on to handle_workbook_command().
    return std::nullopt;
}

// The commands on workbooks and on the relay's own state (calculation mode, screen updating,
// status text), and the operations of a workspace kept inside a workbook.
RelayMessage RelayServer::handle_workbook_command(const RelayMessage& q) {
    const std::string& cmd = q.command;
    std::string path, sheet, range;
    if (cmd == r::kCmdOpenWorkbook) {
        std::int32_t read_only = 0;
        if (!text_arg(q, 0, path)) return byte_reply(q, false);
        // The read-only flag may be left out and is then 0, but a flag of the wrong type refuses
        // the request.
        if (q.args.size() > 1 && !int_arg(q, 1, read_only)) return byte_reply(q, false);
        return byte_reply(q, calc_.open_workbook(path, read_only != 0));
    }
    if (cmd == r::kCmdSetCalcMode) {
        std::int32_t mode = 0;
        if (!int_arg(q, 0, mode)) return error_reply(q);
        calc_.set_calc_mode(mode);
        // Answers with the mode the session holds after the call, which the client can compare
        // with the one it asked for.
        return reply_to(q, {RelayArg::integer(calc_.calc_mode())});
    }
    if (cmd == r::kCmdGetCalcMode) return reply_to(q, {RelayArg::integer(calc_.calc_mode())});
    if (cmd == r::kCmdGetScreenUpdating) return byte_reply(q, calc_.screen_updating());
    if (cmd == r::kCmdSetScreenUpdating) {
        std::int32_t on = 0;
        if (!int_arg(q, 0, on)) return byte_reply(q, false);
        calc_.set_screen_updating(on != 0);
        return byte_reply(q, true);
    }
    if (cmd == r::kCmdGetStatusBar) return reply_to(q, {RelayArg::str(calc_.status_text())});
    if (cmd == r::kCmdSetStatusBar) {
        std::string text;
        if (!text_arg(q, 0, text)) return byte_reply(q, false);
        calc_.set_status_text(text);
        return byte_reply(q, true);
    }
    if (cmd == r::kCmdRunMacro) {
        std::string name, error;
        if (!text_arg(q, 0, name)) return error_reply(q);
        std::vector<CellValue> args;
        // The macro's arguments follow its name and are converted like cells to write, so a byte
        // arrives as 1 or 0 and an empty text as an empty value.
        for (std::size_t i = 1; i < q.args.size(); ++i) args.push_back(cell_of(q.args[i]));
        CellValue result;
        if (!calc_.run_macro("", name, args, result, error))
            return reply_to(q, {RelayArg::error(kRequestFailed), RelayArg::str(error)});
        return reply_to(q, {arg_of(result)});
    }
    if (cmd == r::kCmdCloseWorkbook) {
        std::int32_t save = 0, only_loaded_here = 0;
        if (!text_arg(q, 0, path)) return byte_reply(q, false);
        // Both flags are optional: int_arg() leaves them at 0 when they are missing or of another
        // type, so the workbook is then closed with save off.
        int_arg(q, 1, save);
        int_arg(q, 2, only_loaded_here);
        return byte_reply(q, calc_.close_workbook(path, save != 0, only_loaded_here != 0));
    }
    if (cmd == r::kCmdFindWorkbook) {
        if (!text_arg(q, 0, path)) return byte_reply(q, false);
        return byte_reply(q, calc_.is_open(path));
    }
    if (cmd == r::kCmdListSheets) {
        std::vector<std::string> names;
        // Unlike the range names, a list of sheets that does not fit into one reply is refused,
        // not cut.
        if (!text_arg(q, 0, path) || !calc_.sheet_names(path, names) ||
            names.size() > static_cast<std::size_t>(r::kMaxReplyArgs))
            return error_reply(q);
        std::vector<RelayArg> args;
        for (auto& n : names) args.push_back(RelayArg::str(n));
        return reply_to(q, std::move(args));
    }
    // The operations of a workspace kept inside a workbook.
    if (cmd == "ListWorkbooks") {
        std::vector<RelayArg> args;
        for (auto& p : calc_.open_workbooks()) {
            if (args.size() == static_cast<std::size_t>(r::kMaxReplyArgs)) break;
            args.push_back(RelayArg::str(p));
        }
        return reply_to(q, std::move(args));
    }
    if (cmd == "AddSheet") {
        std::int32_t hidden = 0;
        // The hidden flag is required here; a request without it adds no sheet.
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !int_arg(q, 2, hidden))
            return byte_reply(q, false);
        return byte_reply(q, calc_.add_sheet(path, sheet, hidden != 0));
    }
    if (cmd == "GetSheetHidden") {
        bool hidden = false;
        // Failure is an error value here, because a byte of 0 already means that the sheet is
        // visible.
        if (!text_arg(q, 0, path) || !text_arg(q, 1, sheet) || !calc_.sheet_hidden(path, sheet, hidden))
            return error_reply(q);
        return byte_reply(q, hidden);
    }
    if (cmd == "SaveWorkbook") {
        if (!text_arg(q, 0, path)) return byte_reply(q, false);
        return byte_reply(q, calc_.save_workbook(path));
    }
    if (cmd == "SaveWorkbookCopy") {
        std::string copy;
        if (!text_arg(q, 0, path) || !text_arg(q, 1, copy)) return byte_reply(q, false);
        return byte_reply(q, calc_.save_copy(path, copy));
    }
    // A command that neither handler knows gets an error reply, and the connection stays open for
    // further requests.
    return error_reply(q);
}

}  // namespace jov::sheetrelay

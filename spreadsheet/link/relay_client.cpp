/*
 * Carries requests to the spreadsheet relay and turns its replies into plain results. The workbook
 * calls build a message and hand it to exchange(), which connects when no socket is open, sends
 * the bytes and decodes one reply. Connecting includes starting the relay when nobody listens and
 * the mutual proof of the key, so a request goes out only after both ends have proved themselves.
 * The key and the endpoint settings stay with the client from one connection to the next. A failed
 * workbook call returns 0, and connect() leaves its reason in last_error_.
 */
#include "spreadsheet/link/relay_client.h"

#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "core/errors.h"
#include "core/host_interface.h"
#include "engine/evaluate.h"
#include "platform/child_process.h"
#include "platform/profile.h"
#include "spreadsheet/link/relay_auth.h"

namespace jov {

using relay::DecodeStatus;
using relay::MessageDecoder;
using relay::MessageKind;
using relay::RelayArg;
using relay::RelayMessage;

namespace {

constexpr std::size_t kReceiveChunk = 2048;
constexpr const char* kRelayProgramName = "jov-sheetrelay";
constexpr int kMaxCommandText = 4092;

std::string own_program_folder()
{
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A 64-bit value is either a double or a tagged text. The top 16 bits 0xFFFE (-2) or 0xFFFD (-3)
// mark text; read as a double such a pattern is a NaN, so no ordinary number is taken for text.
bool is_text_bits(std::uint64_t bits)
{
    const int top = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits >> 48));
    return top == -2 || top == -3;
}

RelayArg value_arg(std::uint64_t bits)
{
    if (is_text_bits(bits)) {
        // The low 48 bits are the address of a zero-terminated text, which must still be alive
        // when the request is built. A null address is sent as empty text.
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits & 0x0000FFFFFFFFFFFFull));
        return RelayArg::str(text ? text : "");
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return RelayArg::real(d);
}

// Types without a number, such as text or an error among numeric cells, count as 0.
double number_of(const RelayArg& a)
{
    switch (a.type) {
    case relay::kArgDouble: return a.double_value;
    case relay::kArgFloat: return static_cast<double>(a.float_value);
    case relay::kArgInt:
    case relay::kArgInt2: return static_cast<double>(a.int_value);
    default: return 0.0;
    }
}

// Whether a relay client of this program has started the relay: the program ends it again
// when it ends (one relay per program and user, so one flag per process).
bool relay_started_here = false;

}  // namespace

bool relay_started_by_this_program() { return relay_started_here; }

SheetLinkResults sheet_link_results()
{
    return {evaluator.initializer_lists.numbers, evaluator.initializer_lists.strings};
}

RelayEndpoint default_relay_endpoint()
{
    RelayEndpoint e;
    std::string dir = relay::relay_private_dir();
    // The default 0 selects the Unix socket; connect_once() uses loopback only for a port above 0.
    e.port = profile_get_int("RelayPort", 0);
    e.socket_path = profile_get_string("RelaySocket", dir.empty() ? "" : relay::relay_default_socket_path(dir));
    e.key_path = dir.empty() ? std::string() : relay::relay_key_path(dir);
    int seconds = profile_get_int("RelayTimeOut", 30);
    // Zero or a negative setting means 30 seconds. The cap of one day keeps the product in range:
    // 100000 seconds become 86400000 ms, which fits 32 bits.
    e.timeout_ms = seconds <= 0 ? 30000u : static_cast<unsigned>(std::min(seconds, 86400)) * 1000u;
    // The variable counts only as an absolute path; otherwise the relay is expected beside this
    // program. If that folder is unknown too, relay_program stays empty and connect() will not try
    // to start one.
    if (const char* env = std::getenv("JOV_SHEETRELAY"); env && *env == '/') {
        e.relay_program = env;
    } else {
        std::string folder = own_program_folder();
        if (!folder.empty()) e.relay_program = folder + "/" + kRelayProgramName;
    }
    e.office_program = profile_get_string("PathEXCEL", "");
    e.dont_set_recalc = profile_get_int("DontSetExcelRecalc", 0);
    return e;
}

bool RelayClient::connect_once(std::string& why)
{
    if (endpoint_.port > 0) return socket_.connect_loopback(endpoint_.port, &why);
    return socket_.connect_unix(endpoint_.socket_path, &why);
}

// Replaces the current connection by a new, authenticated one, starting the relay at most once.
// attach_failed_ is set when a started relay does not answer in time or the authentication fails,
// but not when there is no relay program or it cannot be launched.
bool RelayClient::connect()
{
    last_error_.clear();
    attach_failed_ = false;
    socket_.close();
    std::string why;
    // Clears the status text on whichever return is taken, but only if it was shown.
    struct StatusBack {
        bool shown = false;
        ~StatusBack()
        {
            if (shown) host().show_status_text("");
        }
    } status_back;
    if (!connect_once(why)) {
        // Nobody listens: start the relay once and wait for it to listen.
        if (endpoint_.relay_program.empty()) {
            last_error_ = "The spreadsheet relay is not running (" + why + ").";
            return false;
        }
        std::vector<std::string> args;
        if (endpoint_.port > 0) {
            args = {"--port", std::to_string(endpoint_.port)};
        } else {
            args = {"--socket", endpoint_.socket_path};
        }
        args.push_back("--key-file");
        args.push_back(endpoint_.key_path);
        if (!endpoint_.office_program.empty()) {
            args.push_back("--office");
            args.push_back(endpoint_.office_program);
        }
        std::string start_error;
        std::string log;
        // The relay starts the spreadsheet program, and answers the key once it runs.
        host().show_status_text(kStartingSpreadsheetText);
        status_back.shown = true;
        if (!endpoint_.key_path.empty()) {
            // The log goes next to the key: "/run/u/key" gives "/run/u/relay.log".
            log = endpoint_.key_path.substr(0, endpoint_.key_path.rfind('/') + 1) + "relay.log";
        }
        if (start_detached_process(endpoint_.relay_program, args, log, &start_error) < 0) {
            last_error_ = "The spreadsheet relay could not be started: " + start_error;
            return false;
        }
        started_relay_ = true;
        relay_started_here = true;
        // The steady clock keeps the wait right when the system time is changed meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(endpoint_.start_wait_ms);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Success here means only that something listens; whether it is the relay is settled
            // by authenticate() below.
            up = connect_once(why);
        }
        if (!up) {
            last_error_ = "The spreadsheet relay did not answer after it was started (" + why + ").";
            attach_failed_ = true;
            return false;
        }
    }
    // Set before the proofs are exchanged, so that a silent listener cannot hold the program
    // beyond the timeout.
    socket_.set_receive_timeout(endpoint_.timeout_ms);
    if (!authenticate(why)) {
        socket_.close();
        last_error_ = why;
        attach_failed_ = true;
        return false;
    }
    return true;
}

// Runs the two round trips of the handshake on a socket that is already open. It calls
// send_and_receive() directly, because exchange() would connect and so come back here. On false
// the caller closes the socket.
bool RelayClient::authenticate(std::string& why)
{
    // The key is loaded once and reused for later connections of this client.
    if (key_.empty()) {
        key_ = relay::load_or_create_relay_key(endpoint_.key_path, &why);
        if (key_.empty()) return false;
    }
    // Both ends prove that they hold the key without sending it (relay_auth.h); until the
    // relay has proved itself, nothing else is sent and no long reply is taken.
    const std::string client_nonce = relay::make_auth_nonce();
    std::string bytes;
    RelayMessage reply;
    bool dropped = false;
    if (client_nonce.empty() ||
        !relay::encode_message(relay::make_request(relay::kCmdAuthenticate, {RelayArg::str(client_nonce)}), bytes)) {
        why = "The proof for the spreadsheet relay cannot be made.";
        return false;
    }
    // The relay's nonce must be one text of exactly the expected form before it enters a proof;
    // the small reply limit keeps an unproved peer from sending much.
    if (!send_and_receive(bytes, reply, dropped, relay::kMaxMessageBeforeAuth) || reply.args.size() != 1 ||
        reply.args[0].type != relay::kArgText || !relay::is_auth_hex(reply.args[0].text)) {
        why = "The spreadsheet relay refused the connection.";
        return false;
    }
    const std::string relay_nonce = reply.args[0].text;
    const std::string proof = relay::auth_proof(key_, true, client_nonce, relay_nonce);
    // The first argument tells whether the relay accepted our proof. It is tested before the
    // count, because a refusal carries no second argument.
    if (!relay::encode_message(relay::make_request(relay::kCmdAuthenticate, {RelayArg::str(proof)}), bytes) ||
        !send_and_receive(bytes, reply, dropped, relay::kMaxMessageBeforeAuth) || reply.args.empty() ||
        reply.args[0].type != relay::kArgByte || reply.args[0].byte_value == 0) {
        why = "The spreadsheet relay refused the connection.";
        return false;
    }
    // The expected proof is computed here with the relay's label over the same two nonces. This
    // has to come before the return, as exchange() sends its request as soon as connect()
    // succeeds.
    if (reply.args.size() != 2 || reply.args[1].type != relay::kArgText ||
        !relay::auth_texts_equal(reply.args[1].text, relay::auth_proof(key_, false, client_nonce, relay_nonce))) {
        why = "The program listening for the spreadsheet relay could not prove that it is the relay; "
              "nothing was sent to it.";
        return false;
    }
    return true;
}

// One request and one reply on the open socket. dropped becomes true only when sending met a
// closed connection; a failure while receiving leaves it false, and exchange() decides by it
// whether to send again.
bool RelayClient::send_and_receive(const std::string& bytes, RelayMessage& reply, bool& dropped,
                                   std::size_t reply_limit)
{
    dropped = false;
    SocketClient::Result sent = socket_.send_all(bytes.data(), bytes.size());
    if (sent != SocketClient::Result::Ok) {
        dropped = sent == SocketClient::Result::Closed;
        return false;
    }
    // A reply may arrive in several pieces, so the decoder keeps its state across the loop and
    // asks for more until it reports Complete or Invalid.
    MessageDecoder decoder(MessageKind::Reply);
    decoder.set_byte_limit(reply_limit);
    char chunk[kReceiveChunk];
    for (;;) {
        std::size_t got = 0;
        SocketClient::Result r = socket_.receive(chunk, sizeof chunk, got);
        if (r != SocketClient::Result::Ok) return false;
        std::size_t used = 0;
        DecodeStatus st = decoder.feed(chunk, got, used);
        if (st == DecodeStatus::Invalid) return false;
        if (st == DecodeStatus::Complete) {
            if (used != got) return false;  // bytes beyond the reply: out of step
            reply = decoder.take();
            return true;
        }
    }
}

// Stored in the endpoint as well, since connect() sets the timeout of each new socket from there.
void RelayClient::set_receive_timeout(unsigned ms)
{
    endpoint_.timeout_ms = ms;
    socket_.set_receive_timeout(ms);
}

// Sends a request and gets its reply, with at most one repeat. The message is encoded first, so
// one that cannot be encoded leaves the connection untouched.
bool RelayClient::exchange(const RelayMessage& request, RelayMessage& reply)
{
    std::string bytes;
    if (!relay::encode_message(request, bytes)) return false;
    // A connection the relay has closed meanwhile is made again first.
    if (socket_.is_open() && socket_.peer_closed_or_pending()) socket_.close();
    if (!socket_.is_open() && !connect()) return false;
    bool dropped = false;
    if (send_and_receive(bytes, reply, dropped)) return true;
    // After a failure the stream may still deliver a late or partial reply; closing keeps that
    // from being read as the answer to the next request.
    socket_.close();
    // Repeated only when the send found the connection closed. If the reply was lost instead, the
    // relay may already have carried out the request, and sending it again could do the work
    // twice.
    if (!dropped) return false;
    if (!connect()) return false;
    if (send_and_receive(bytes, reply, dropped)) return true;
    socket_.close();
    return false;
}

bool RelayClient::call(std::string_view command, std::vector<RelayArg> args, RelayMessage& reply)
{
    return exchange(relay::make_request(command, std::move(args)), reply);
}

// Returns 0 for a failed exchange, an unexpected reply and a relay answer of 0 alike. The reply
// stays in last_reply_, which is emptied first so that a failed call does not leave the previous
// one there.
int RelayClient::byte_reply(const RelayMessage& request)
{
    RelayMessage& reply = last_reply_;
    reply = RelayMessage{};
    if (!exchange(request, reply)) return 0;
    if (reply.args.size() != 1 || reply.args[0].type != relay::kArgByte) return 0;
    return reply.args[0].byte_value;
}

int RelayClient::open_workbook(const std::string& path)
{
    return byte_reply(relay::make_request(relay::kCmdOpenWorkbook, {RelayArg::str(path)}));
}

int RelayClient::close_server()
{
    RelayMessage request = relay::make_request(relay::kCmdCloseServer, {RelayArg::byte(1)});
    static unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    // A linear congruential step in wrapping unsigned arithmetic; bits 16 to 30 then give word2 a
    // value from 0 to 32767. The static seed carries on from call to call.
    seed = seed * 1103515245u + 12345u;
    request.word2 = static_cast<std::int32_t>((seed >> 16) & 0x7fff);
    const int closed = byte_reply(request);
    if (!closed || !socket_.is_open()) return closed;
    // The relay answers once its spreadsheet program has ended, and ends itself right after:
    // the connection closing tells that nothing of it is left.
    relay_started_here = false;
    // Whatever still arrives is discarded. The loop ends on closing, an error or the receive
    // timeout, so it does not wait forever on a silent peer.
    char rest[256];
    std::size_t got = 0;
    while (socket_.receive(rest, sizeof rest, got) == SocketClient::Result::Ok) {
    }
    socket_.close();
    return closed;
}

int RelayClient::set_calc_mode(int mode)
{
    // With this setting the relay is not contacted and 1 is returned, so callers go on as if the
    // mode had been set.
    if (endpoint_.dont_set_recalc) return 1;
    RelayMessage reply;
    if (!exchange(relay::make_request(relay::kCmdSetCalcMode, {RelayArg::integer(mode)}), reply)) return 0;
    if (reply.args.size() != 1 || reply.args[0].type != relay::kArgInt) return 0;
    return reply.args[0].int_value;
}

int RelayClient::write_value(const std::string& path, const std::string& sheet, const std::string& range,
                             std::uint64_t value_bits)
{
    return byte_reply(relay::make_request(
        relay::kCmdWriteRange, {RelayArg::str(path), RelayArg::str(sheet), RelayArg::str(range), value_arg(value_bits)}));
}

int RelayClient::write_array(const std::string& path, const std::string& sheet, const std::string& range,
                             const std::vector<std::uint64_t>& values)
{
    // The values follow path, sheet and range in one flat list, so 4 values make 7 arguments. Each
    // is tagged on its own, and numbers and texts may be mixed.
    std::vector<RelayArg> args{RelayArg::str(path), RelayArg::str(sheet), RelayArg::str(range)};
    args.reserve(values.size() + 3);
    for (std::uint64_t v : values) args.push_back(value_arg(v));
    return byte_reply(relay::make_request(relay::kCmdWriteRange, std::move(args)));
}

// Leaves the whole range in the shared result lists and returns one number from it. A failed
// exchange, an empty reply or a leading error returns before the lists are touched, so they keep
// the results of an earlier read.
double RelayClient::read_range(const std::string& path, const std::string& sheet, const std::string& range,
                               int element)
{
    RelayMessage reply;
    if (!exchange(relay::make_request(relay::kCmdReadRange,
                                      {RelayArg::str(path), RelayArg::str(sheet), RelayArg::str(range)}),
                  reply))
        return 0.0;
    if (reply.args.empty()) return 0.0;
    const RelayArg& first = reply.args[0];
    if (first.type == relay::kArgError) return 0.0;
    SheetLinkResults results = sheet_link_results();
    // The first cell decides for the whole range. If it is text, cells of other types become empty
    // strings, the numeric list stays as it was and the return is 0.
    if (first.type == relay::kArgText) {
        results.texts.assign(reply.args.size(), std::string());
        for (std::size_t i = 0; i < reply.args.size(); ++i)
            if (reply.args[i].type == relay::kArgText) results.texts[i] = std::move(reply.args[i].text);
        return 0.0;
    }
    // In a numeric range a text cell becomes 0 but keeps its place, so indexes still match the
    // cells.
    results.values.assign(reply.args.size(), 0.0);
    for (std::size_t i = 0; i < reply.args.size(); ++i) results.values[i] = number_of(reply.args[i]);
    // A single cell is returned whatever element says. Otherwise element counts from 0: of 3
    // values, 2 gives the last and 3 gives 0.
    if (reply.args.size() == 1) return results.values[0];
    if (element < 0 || static_cast<std::size_t>(element) >= results.values.size()) return 0.0;
    return results.values[static_cast<std::size_t>(element)];
}

int RelayClient::get_range_names(const std::string& path, std::vector<std::string>& names)
{
    RelayMessage reply;
    if (!exchange(relay::make_request(relay::kCmdGetRangeNames, {RelayArg::str(path)}), reply)) return 0;
    if (reply.args.empty() || reply.args[0].type != relay::kArgText) return 0;
    // names is replaced only once the reply has proved usable; an entry that is not text stays as
    // an empty string in its place.
    names.assign(reply.args.size(), std::string());
    for (std::size_t i = 0; i < reply.args.size(); ++i)
        if (reply.args[i].type == relay::kArgText) names[i] = std::move(reply.args[i].text);
    return 1;
}

int RelayClient::activate_range(const std::string& path, const std::string& range)
{
    RelayMessage reply;
    if (!exchange(relay::make_request(relay::kCmdActivateRange, {RelayArg::str(path), RelayArg::str(range)}), reply))
        return 0;
    // Unlike byte_reply(), this takes any non-empty reply that does not begin with an error as
    // success.
    if (reply.args.empty()) return 0;
    return reply.args[0].type == relay::kArgError ? 0 : 1;
}

// Accepts the bracketed command with or without parentheses, in exactly this upper-case spelling.
// "[CALCULATE.NOW()]" loses "[" in front and "()]" behind, and the rest must equal the name;
// "[CALCULATE.NOW(1)]" keeps "(1" and is rejected.
bool is_calculate_now(const std::string& command)
{
    if (command.empty() || command.size() > static_cast<std::size_t>(kMaxCommandText)) return false;
    if (command.front() != '[' || command.back() != ']') return false;
    std::size_t b = 0;
    std::size_t e = command.size();
    while (b < e && command[b] == '[') ++b;
    while (e > b && (command[e - 1] == '(' || command[e - 1] == ')' || command[e - 1] == ']')) --e;
    return command.compare(b, e - b, "CALCULATE.NOW") == 0;
}

// The result is an error flag: 0 when the relay confirms with a nonzero byte, and also when
// recalculation is switched off or the exchange fails. A command of another form or a reply
// without that confirmation shows the warning and gives 1.
double RelayClient::calculate_now(const std::string& command)
{
    if (endpoint_.dont_set_recalc) return 0.0;
    if (!is_calculate_now(command)) {
        show_warning("Error executing Excel command (Mac)");
        return 1.0;
    }
    RelayMessage reply;
    if (!exchange(relay::make_request(relay::kCmdCalculateNow), reply)) return 0.0;
    if (reply.args.size() == 1 && reply.args[0].type == relay::kArgByte && reply.args[0].byte_value != 0)
        return 0.0;
    show_warning("Error executing Excel command (Mac)");
    return 1.0;
}

}  // namespace jov

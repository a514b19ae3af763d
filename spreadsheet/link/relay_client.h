// The program's side of the conversation with the spreadsheet relay: one
// connection, its key check, starting the relay when nobody answers, and the
// relay's commands with the results the link layer works with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket_client.h"
#include "spreadsheet/link/relay_message.h"

namespace jov {

// The status line while the spreadsheet program starts.
inline constexpr const char* kStartingSpreadsheetText = "Starting Excel...";

// Where the relay listens and how it is started.
struct RelayEndpoint {
    std::string socket_path;       // Unix socket, used when port is 0
    int port = 0;                  // TCP port on 127.0.0.1
    std::string key_path;          // the key file shared with the relay
    unsigned timeout_ms = 30000;   // each receive waits at most this long
    std::string relay_program;     // absolute path of the relay; empty: never started
    std::string office_program;    // the spreadsheet program the relay starts ("" its own)
    unsigned start_wait_ms = 20000;  // how long a started relay may take to listen
    int dont_set_recalc = 0;       // "DontSetExcelRecalc"
};

// The endpoint from the profile and the environment: "RelaySocket",
// "RelayPort", "RelayTimeOut" (seconds), the relay beside the program, and
// "Path" + the spreadsheet program's upper-case name for the program the
// relay starts.
RelayEndpoint default_relay_endpoint();

// The results of the last read (row-major): the engine's lists of linked
// values and texts, which every read of the link fills.
struct SheetLinkResults {
    std::vector<double>& values;
    std::vector<std::string>& texts;
};
SheetLinkResults sheet_link_results();

class RelayClient {
public:
    explicit RelayClient(RelayEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

    const RelayEndpoint& endpoint() const { return endpoint_; }

    // Connects and exchanges proofs of the key with the relay (relay_auth.h);
    // when nobody answers, starts the relay once and waits for it. False with
    // last_error() set on failure, also when the listener cannot prove that
    // it is the relay (nothing else has been sent to it then).
    bool connect();
    bool connected() const { return socket_.is_open(); }
    // Waits up to `ms` for each answer from now on (also on a new connection).
    void set_receive_timeout(unsigned ms);
    void close() { socket_.close(); }
    const std::string& last_error() const { return last_error_; }
    // True when the last connect() reached no working relay although one was
    // started or answered: it did not listen in time or refused the key.
    bool attach_failed() const { return attach_failed_; }
    // True once this client has started the relay.
    bool started_relay() const { return started_relay_; }

    // Sends a request and waits for its whole reply. A request that finds
    // the connection dropped is sent once more, whole, on a new connection.
    // False on any failure (no connection, send failed, time-out, a reply
    // cut short or invalid); the connection is then closed.
    bool exchange(const relay::RelayMessage& request, relay::RelayMessage& reply);

    // ---- The commands; 0 (0.0) on any failure or unexpected reply --------
    int open_workbook(const std::string& path);
    // Asks the relay to end; after its answer, waits until the relay has closed the
    // connection (it has ended its spreadsheet program before answering).
    int close_server();
    int set_calc_mode(int mode);  // 1 when skipped by DontSetExcelRecalc
    // A value given as the bits of a tagged value: a text goes as a text,
    // anything else as its 64 bits.
    int write_value(const std::string& path, const std::string& sheet, const std::string& range,
                    std::uint64_t value_bits);
    int write_array(const std::string& path, const std::string& sheet, const std::string& range,
                    const std::vector<std::uint64_t>& values);
    double read_range(const std::string& path, const std::string& sheet, const std::string& range,
                      int element);
    int get_range_names(const std::string& path, std::vector<std::string>& names);
    int activate_range(const std::string& path, const std::string& range);
    // 0.0 done or skipped, 1.0 a command that is not a recalculation or a
    // refusal (with a warning).
    double calculate_now(const std::string& command);

    // A command with arguments whose reply is returned as it came; false on
    // a transport failure.
    bool call(std::string_view command, std::vector<relay::RelayArg> args, relay::RelayMessage& reply);
    // The reply to the last request answered with a truth value (a write, an
    // open): the relay's error code and detail when it failed.
    const relay::RelayMessage& last_reply() const { return last_reply_; }

private:
    bool connect_once(std::string& why);
    bool authenticate(std::string& why);
    bool send_and_receive(const std::string& bytes, relay::RelayMessage& reply, bool& dropped,
                          std::size_t reply_limit = relay::kMaxMessageBytes);
    int byte_reply(const relay::RelayMessage& request);

    RelayEndpoint endpoint_;
    SocketClient socket_;
    std::string key_;
    std::string last_error_;
    bool started_relay_ = false;
    bool attach_failed_ = false;
    relay::RelayMessage last_reply_;
};

// True once a relay client of this program has started the relay and until it has been
// asked to end: the program ends it when it ends.
bool relay_started_by_this_program();

// True when `command` is a recalculation: "[" ... "CALCULATE.NOW" ... "]"
// with only "[" before and "(", ")" and "]" after, 1 to 4092 characters.
bool is_calculate_now(const std::string& command);

}  // namespace jov

// The relay on TCP 127.0.0.1 against peers that are not the program: a Python client that
// holds the key and checks the relay's proof with its own HMAC, clients without the key (they
// get a random nonce and nothing else), and a peer that sends a huge message before its proof
// (cut off after a few KB, the relay's memory unchanged).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/spreadsheet/relay/relay_fixture.h"

namespace jov::relaytest {
namespace {

// Lets the kernel choose the port: the socket is bound to port 0, asked which port it got, and
// closed so that the relay can bind that number itself. SetUp passes the result on the relay's
// command line, and the Python scripts connect to it.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port is the request for any unused port.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    // Goes in as the size of the buffer and comes back as the size of the address written.
    socklen_t len = sizeof in;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    ::close(fd);
    // The port is stored in network byte order: bytes 0x9C 0x40 mean 40000, but a little-endian
    // host would read them as 16540 without the swap.
    return ntohs(in.sin_port);
}

// The relay on a TCP port, without a Calc (it attaches to a pipe nobody offers): proofs and
// limits need none.
class RelayOnTcp : public ::testing::Test {
protected:
    void SetUp() override {
        port = free_port();
        relay = RelayProcess::launch({"--port", std::to_string(port), "--attach", "pipe,name=jov_relay_test_no_office"});
        // Skipping here leaves out the test body, but TearDown still runs and frees the relay
        // object.
        if (!relay->skip_reason.empty()) GTEST_SKIP() << relay->skip_reason;
    }
    void TearDown() override {
        if (!relay) return;
        // Only a positive pid names one process; kill with 0 or -1 would signal the whole process
        // group or every process it may reach.
        if (relay->pid > 0) {
            ::kill(relay->pid, SIGTERM);
            // Reaps the child and holds TearDown until it has ended, so its directory is not
            // removed while it still runs.
            waitpid(relay->pid, nullptr, 0);
            relay->pid = -1;
        }
        relay->remove_dir();
        delete relay;
    }
    // A Python script with the peer's helpers, the port, the key and the relay's process id.
    bool python(const std::string& body) {
        // The helpers come before the body, which can therefore use them. connect() retries
        // because the relay may not listen yet: 600 tries with 0.05 s between them give it about
        // 30 s. The 20 s timeout stays on the socket, so a silent relay raises an error instead of
        // hanging the test. closed() takes both an orderly end and a reset as closed; a byte that
        // arrives makes it false.
        return run_python("import sys, socket, time\nsys.path.insert(0, '" + std::string(JOV_SOURCE_DIR) +
                          "/tests/support')\nimport relay_wire as w\nPORT = " + std::to_string(port) +
                          "\nKEY = '" + relay->key + "'\nPID = " + std::to_string(relay->pid) +
                          "\n"
                          "def connect():\n"
                          "    for _ in range(600):\n"
                          "        try:\n"
                          "            return socket.create_connection(('127.0.0.1', PORT), timeout=20)\n"
                          "        except OSError:\n"
                          "            time.sleep(0.05)\n"
                          "    raise SystemExit('the relay does not listen')\n"
                          "def closed(s):\n"
                          "    try:\n"
                          "        return s.recv(1) == b''\n"
                          "    except ConnectionResetError:\n"
                          "        return True\n" +
                          body);
    }
    int port = 0;
    // Owned by the fixture: set in SetUp, deleted in TearDown.
    RelayProcess* relay = nullptr;
};

// Both proofs cover the same two nonces in the same order, client's first; the role word "client"
// or "relay" makes them differ, so one side's proof cannot be sent back as its own.
TEST_F(RelayOnTcp, APeerWithTheKeyAndTheRelayProveThemselvesToEachOther) {
    EXPECT_TRUE(python(R"PY(
s = connect()
mine = w.nonce()
s.sendall(w.message("Authenticate", [("t", mine)]))
cmd, args = w.read_message(s)
assert cmd == "Authenticate" and len(args) == 1 and args[0][0] == w.TEXT, args
theirs = args[0][1]
assert len(theirs) == 64 and theirs != mine
s.sendall(w.message("Authenticate", [("t", w.proof(KEY, "client", mine, theirs))]))
cmd, args = w.read_message(s)
assert args[0] == (w.BYTE, 1), args
# The relay's proof, checked with Python's own HMAC-SHA256.
assert args[1] == (w.TEXT, w.proof(KEY, "relay", mine, theirs)), args
s.sendall(w.message("GetScreenUpdating", []))
cmd, args = w.read_message(s)
assert cmd == "GetScreenUpdating" and args == [(w.BYTE, 1)], (cmd, args)
)PY"));
}

// In the replay part both connections send the same client nonce, so the relay's nonce is all that
// differs. The proof is correct for the first connection and is sent only on the second.
TEST_F(RelayOnTcp, APeerWithoutTheKeyGetsNothingButANonce) {
    EXPECT_TRUE(python(R"PY(
# The old form (the key itself as the one argument) and a command before any proof: no answer
# but a refusal, and the connection is closed.
s = connect()
s.sendall(w.message("Authenticate", [("t", KEY)]))
cmd, args = w.read_message(s)
assert args == [(w.BYTE, 0)], args
assert closed(s)
s = connect()
s.sendall(w.message("StartSpreadsheet", [("t", "/bin/sh")]))
assert closed(s)
# A nonce gets the relay's nonce and no proof of anything; a guessed proof is refused.
s = connect()
mine = w.nonce()
s.sendall(w.message("Authenticate", [("t", mine)]))
cmd, args = w.read_message(s)
assert len(args) == 1 and args[0][0] == w.TEXT and len(args[0][1]) == 64, args
s.sendall(w.message("Authenticate", [("t", w.proof("0" * 32, "client", mine, args[0][1]))]))
cmd, args = w.read_message(s)
assert args == [(w.BYTE, 0)], args
assert closed(s)
# Replaying the proof of another connection does not pass either: the relay's nonce is new.
s = connect()
s.sendall(w.message("Authenticate", [("t", mine)]))
cmd, first = w.read_message(s)
good = w.proof(KEY, "client", mine, first[0][1])
t = connect()
t.sendall(w.message("Authenticate", [("t", mine)]))
cmd, second = w.read_message(t)
assert second[0][1] != first[0][1]
t.sendall(w.message("Authenticate", [("t", good)]))
cmd, args = w.read_message(t)
assert args == [(w.BYTE, 0)], args
)PY"));
}

// The first message is sent without its last byte, so the chunks continue its text. A relay that
// read everything would take all 1024 chunks (64 MB); the 12 MB limit, 192 chunks, leaves room for
// bytes the kernel buffers without the relay reading them. Only a closed connection ends the loop
// quietly: a relay that stopped reading but kept the socket open would run into the 20 s timeout,
// which is not caught. VmRSS is in kB, so the allowed growth is 8 MB.
TEST_F(RelayOnTcp, AHugeMessageBeforeTheProofIsCutOffAtOnce) {
    EXPECT_TRUE(python(R"PY(
def rss_kb():
    for line in open("/proc/%d/status" % PID):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
s = connect()
before = rss_kb()
# A text argument that never ends: the relay stops reading after a few KB (before, it held up
# to 16 MB of one text, and 4M arguments of them).
sent = 0
chunk = b"A" * 65536
try:
    s.settimeout(20)
    s.sendall(w.message("Authenticate", [("t", "")])[:-1])
    while sent < 64 * 1024 * 1024:
        s.sendall(chunk)
        sent += len(chunk)
except (BrokenPipeError, ConnectionResetError):
    pass
assert sent < 12 * 1024 * 1024, "the relay took %d bytes" % sent
assert closed(s)
after = rss_kb()
assert after - before < 8 * 1024, (before, after)
# The relay still serves a peer that proves itself.
s = connect()
mine = w.nonce()
s.sendall(w.message("Authenticate", [("t", mine)]))
cmd, args = w.read_message(s)
s.sendall(w.message("Authenticate", [("t", w.proof(KEY, "client", mine, args[0][1]))]))
cmd, args = w.read_message(s)
assert args[0] == (w.BYTE, 1), args
)PY"));
}

}  // namespace
}  // namespace jov::relaytest

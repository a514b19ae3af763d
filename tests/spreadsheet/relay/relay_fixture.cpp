/*
 * Starts the real relay on a socket in a fresh temporary folder and talks to it as a client.
 * launch makes the folder, writes the key file and spawns the process; open retries the connection
 * until the relay listens and then exchanges proofs, after which call sends one request and
 * decodes one reply. stop has to run before remove_dir, because it reaches the relay through the
 * socket in that folder.
 */
#include "tests/spreadsheet/relay/relay_fixture.h"

#include "spreadsheet/link/relay_auth.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace jov::relaytest {

namespace r = jov::relay;

// The script goes through a temporary file, so its quotes and newlines need no shell quoting. An
// uncaught Python exception gives a non-zero exit status and so false.
bool run_python(const std::string& script) {
    char path[] = "/tmp/jov_relay_py_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    ::write(fd, script.data(), script.size());
    ::close(fd);
    std::string cmd = std::string("/usr/bin/python3 ") + path;
    int rc = std::system(cmd.c_str());
    ::unlink(path);
    return rc == 0;
}

RelayConnection::~RelayConnection() { close(); }

void RelayConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 here a second close does nothing, so connect, its error path and the destructor can
    // each call it.
    fd_ = -1;
}

bool RelayConnection::connect(const std::string& socket_path) {
    close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the last byte is left out of the copy, so the path stays terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

bool RelayConnection::send_bytes(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE would end the whole test
        // program.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool RelayConnection::call(const RelayMessage& request, RelayMessage& reply) {
    std::string bytes;
    if (fd_ < 0 || !r::encode_message(request, bytes) || !send_bytes(bytes)) return false;
    // The decoder lives outside the loop because a stream socket may deliver one reply in several
    // pieces.
    r::MessageDecoder decoder(r::MessageKind::Reply);
    char buf[4096];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Each pass polls anew, so the 90 s count from the last bytes received, not from the
        // request.
        if (::poll(&p, 1, 90000) <= 0) return false;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        std::size_t used = 0;
        r::DecodeStatus s = decoder.feed(buf, static_cast<std::size_t>(n), used);
        if (s == r::DecodeStatus::Invalid) return false;
        if (s == r::DecodeStatus::Complete) {
            reply = decoder.take();
            return true;
        }
    }
}

bool RelayConnection::closed_by_peer() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char c;
    // recv gives 0 only at end of stream. A byte still waiting is consumed and gives false, as
    // does 10 s of silence.
    return ::recv(fd_, &c, 1, 0) == 0;
}

// Returns an object in each case: when a program is missing or the spawn fails, skip_reason is set
// and pid stays -1, so callers look at skip_reason first.
RelayProcess* RelayProcess::launch(const std::vector<std::string>& extra) {
    auto* rp = new RelayProcess;
    const std::string relay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) {
        rp->skip_reason = "LibreOffice (soffice) is not installed; the relay needs a real Calc";
        return rp;
    }
    if (access(relay.c_str(), X_OK) != 0) {
        rp->skip_reason = "jov-sheetrelay was not built";
        return rp;
    }
    char tmpl[] = "/tmp/jov_relay_test_XXXXXX";
    rp->dir = mkdtemp(tmpl);
    rp->socket_path = rp->dir + "/relay.sock";
    const std::string key_file = rp->dir + "/relay.key";
    {
        // The stream's block ends before the spawn, so the key is written out by the time the
        // relay starts.
        std::ofstream k(key_file);
        k << "5f1c0e9a7b3d4c2e8f6a1b0c9d8e7f6a";
    }
    ::chmod(key_file.c_str(), 0600);
    // open computes the proofs from this copy, so it must equal the text in the key file.
    rp->key = "5f1c0e9a7b3d4c2e8f6a1b0c9d8e7f6a";
    std::vector<std::string> args = {relay, "--socket", rp->socket_path, "--key-file", key_file,
                                     "--profile", rp->dir + "/profile"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete by now: a later insert could
    // move them and leave the pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Success means only that the process was created; open waits until it listens.
    if (posix_spawn(&pid, relay.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        rp->skip_reason = "jov-sheetrelay could not be started";
        return rp;
    }
    rp->pid = pid;
    return rp;
}

RelayProcess& RelayProcess::shared() {
    // The initialiser runs once, and later calls get the same object, skipped or not. It is not
    // deleted, so the exit handler can still use it.
    static RelayProcess* p = [] {
        RelayProcess* rp = launch({});
        if (rp->pid > 0)
            std::atexit([] {
                RelayProcess::shared().stop();
                RelayProcess::shared().remove_dir();
            });
        return rp;
    }();
    return *p;
}

std::vector<int> RelayProcess::office_processes() const {
    // The Calc a relay starts listens on a pipe named after the relay's process id.
    const std::string mark = "jov_sheetrelay_" + std::to_string(pid) + "_";
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline", std::ios::binary);
        // The arguments in cmdline are separated by NUL bytes; reading to the end of the stream
        // keeps them all in one string.
        std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The underscore that ends mark keeps relay 12 from matching the Calc of relay 123.
        if (cmdline.find(mark) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

bool RelayProcess::open(RelayConnection& c) {
    // The relay listens at once; Calc answers a second or two later, and the first reply waits
    // for it (much longer on a busy machine).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!c.connect(socket_path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The exchange of proofs; the relay's proof is checked too.
    const std::string nonce = r::make_auth_nonce();
    RelayMessage reply;
    if (!c.call(r::make_request(r::kCmdAuthenticate, {RelayArg::str(nonce)}), reply) || reply.args.size() != 1 ||
        reply.args[0].type != r::kArgText)
        return false;
    // Copied out because the next call overwrites reply.
    const std::string relay_nonce = reply.args[0].text;
    if (!c.call(r::make_request(r::kCmdAuthenticate, {RelayArg::str(r::auth_proof(key, true, nonce, relay_nonce))}),
                reply))
        return false;
    // The relay must both accept the client's proof (byte 1) and send its own, which is computed
    // with false in place of true over the same key and nonces.
    return reply.args.size() == 2 && reply.args[0].type == r::kArgByte && reply.args[0].byte_value == 1 &&
           reply.args[1].text == r::auth_proof(key, false, nonce, relay_nonce);
}

void RelayProcess::stop() {
    if (pid <= 0) return;
    RelayConnection c;
    if (open(c)) {
        RelayMessage reply;
        RelayMessage q = r::make_request(r::kCmdCloseServer, {RelayArg::byte(1)});
        q.word2 = 12345;
        c.call(q, reply);
    }
    // 200 checks 50 ms apart give the relay about 10 s to leave by itself. waitpid also reaps it,
    // so no zombie stays behind; after that comes SIGTERM and a wait without limit.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; return; }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void RelayProcess::remove_dir() {
    // rfind from position 0 tests the prefix, so rm -rf runs only on names of the form launch
    // makes, and an empty dir, as after a skipped launch, is left alone.
    if (dir.rfind("/tmp/jov_relay_test_", 0) == 0) std::system(("rm -rf '" + dir + "'").c_str());
}

RelayMessage call(RelayConnection& c, std::string_view command, std::vector<RelayArg> args) {
    RelayMessage reply;
    // EXPECT does not end the test: without a reply the caller goes on with a default message.
    EXPECT_TRUE(c.call(r::make_request(command, std::move(args)), reply)) << "no reply to " << command;
    return reply;
}

RelayArg text(std::string_view s) { return RelayArg::str(s); }
RelayArg num(double v) { return RelayArg::real(v); }

}  // namespace jov::relaytest

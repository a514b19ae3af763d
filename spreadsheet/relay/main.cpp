// jov-sheetrelay: serves the program's spreadsheet link from LibreOffice Calc.
//
//   jov-sheetrelay [--socket PATH | --port N] [--key-file PATH] [--attach CONNECTION]
//                  [--office DIR|PROGRAM] [--profile DIR]
//
// Without --attach the relay starts a headless Calc of its own on a private pipe and ends it
// when it ends; with --attach ("pipe,name=x" or "socket,host=localhost,port=2002") it works in
// a Calc the user runs with a matching --accept. The Calc it starts keeps its settings in
// --profile (default: "office-profile" in the link's private folder); two relays running at once
// need two profiles. When Calc cannot be started, or ends, the relay keeps listening and starts
// it again for the next request.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/relay/calc_session.h"
#include "spreadsheet/relay/relay_server.h"

namespace {

volatile int g_stop = 0;

void on_signal(int) { g_stop = 1; }

// One office profile serves one Calc at a time. A relay that ends stops listening before its
// Calc has ended; a relay started meanwhile on the same profile waits here until that Calc is
// gone (the lock goes with the process that holds it), at most kProfileWait.
constexpr std::chrono::seconds kProfileWait{60};

void lock_profile(const std::string& profile_dir) {
    if (profile_dir.empty()) return;
    const std::string path = profile_dir + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto until = std::chrono::steady_clock::now() + kProfileWait;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES) &&
           std::chrono::steady_clock::now() < until && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The descriptor stays open for the relay's life: closing it would give the lock up.
}

int usage() {
    std::fprintf(stderr,
                 "usage: jov-sheetrelay [--socket PATH | --port N] [--key-file PATH] "
                 "[--attach CONNECTION] [--office DIR] [--profile DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, key_file, attach, profile, office = JOV_OFFICE_PROGRAM_DIR;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--socket") { if (!value(socket_path)) return usage(); }
        else if (a == "--key-file") { if (!value(key_file)) return usage(); }
        else if (a == "--attach") { if (!value(attach)) return usage(); }
        else if (a == "--office") { if (!value(office)) return usage(); }
        else if (a == "--profile") { if (!value(profile)) return usage(); }
        else if (a == "--port") {
            if (!value(v)) return usage();
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (*end || p <= 0 || p > 65535) return usage();
            port = static_cast<int>(p);
        } else {
            return usage();
        }
    }

    std::string error;
    std::string dir = jov::relay::relay_private_dir(&error);
    if (dir.empty() && ((socket_path.empty() && port == 0) || key_file.empty())) {
        std::fprintf(stderr, "jov-sheetrelay: %s\n", error.c_str());
        return 1;
    }
    if (socket_path.empty() && port == 0) socket_path = jov::relay::relay_default_socket_path(dir);
    if (key_file.empty()) key_file = jov::relay::relay_key_path(dir);
    std::string key = jov::relay::load_or_create_relay_key(key_file, &error);
    if (key.empty()) {
        std::fprintf(stderr, "jov-sheetrelay: %s\n", error.c_str());
        return 1;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    jov::sheetrelay::CalcSession calc;
    jov::sheetrelay::RelayServer server(calc);
    jov::sheetrelay::ServerOptions so;
    so.socket_path = socket_path;
    so.port = port;
    so.key = key;
    // Listen first: a program that connects while Calc starts waits for its first reply.
    if (!server.listen(so, error)) {
        std::fprintf(stderr, "jov-sheetrelay: %s\n", error.c_str());
        return 1;
    }
    // --office names the office's program folder or its soffice program (through any links).
    jov::sheetrelay::CalcOptions co = jov::sheetrelay::office_location(office);
    co.attach = attach;
    co.profile_dir = profile;
    if (profile.empty() && !dir.empty()) co.profile_dir = dir + "/office-profile";
    if (attach.empty()) lock_profile(co.profile_dir);
    // A Calc that cannot be started now is tried again by the next request (or started from
    // another program by StartSpreadsheet); until then requests answer why it failed.
    if (!calc.start(co, error)) std::fprintf(stderr, "jov-sheetrelay: %s\n", error.c_str());
    server.run(&g_stop);
    calc.shutdown();
    return 0;
}

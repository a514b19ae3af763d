// What the spreadsheet-link tests of the jov program share: the programs they start, the reason
// to skip when Calc or the relay is missing, a batch run of `jov /DA` in a test folder, and a relay
// of the test's own that outlives each run so that the test can look into Calc afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "spreadsheet/link/relay_client.h"

namespace jov::sheet_link_test {

inline const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
inline const std::string kJov = std::string(JOV_BINARY_DIR) + "/app/jov";
inline constexpr const char* kSoffice = "/usr/lib/libreoffice/program/soffice";

inline std::string skip_reason()
{
    if (access(kSoffice, X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    if (access("/usr/bin/python3", X_OK) != 0) return "python3 is missing";
    return {};
}

struct BatchRun {
    int status = -1;
    std::string log;
    std::string err;
};

// "jov /DA program out.log" in the folder, with the folder's private runtime folder and an
// empty profile.
inline BatchRun run_jov(const std::string& folder, const std::string& runtime, const std::string& program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int err = open((folder + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(err, 2);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("JOV_PROFILE", (folder + "/Jov.ini").c_str(), 1);
        unsetenv("DISPLAY");
        execl(kJov.c_str(), kJov.c_str(), "/DA", program.c_str(), "out.log", static_cast<char*>(nullptr));
        _exit(127);
    }
    BatchRun r;
    int raw = 0;
    if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    read_whole_file(folder + "/out.log", r.log);
    read_whole_file(folder + "/.stderr", r.err);
    return r;
}

// A relay of the test's own on the runtime folder's socket, connected.
class OwnRelay {
public:
    explicit OwnRelay(const std::string& runtime)
    {
        const std::string dir = runtime + "/jov";
        mkdir(dir.c_str(), 0700);
        endpoint_.socket_path = relay::relay_default_socket_path(dir);
        endpoint_.key_path = relay::relay_key_path(dir);
        endpoint_.timeout_ms = 60000;
        std::string error;
        const int pid = start_detached_process(
            kRelay, {"--socket", endpoint_.socket_path, "--key-file", endpoint_.key_path, "--profile", dir + "/office-profile"},
            dir + "/relay.log", &error);
        EXPECT_GT(pid, 0) << error;
        client_ = std::make_unique<RelayClient>(endpoint_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!client_->connect() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(client_->connected()) << client_->last_error();
    }
    ~OwnRelay()
    {
        if (client_->connected()) client_->close_server();
    }
    OwnRelay(const OwnRelay&) = delete;
    OwnRelay& operator=(const OwnRelay&) = delete;

    RelayClient& client() { return *client_; }
    const RelayEndpoint& endpoint() const { return endpoint_; }

    // The cells of sheet Inputs as Calc holds them now: formulas, or constants as typed.
    std::vector<std::string> formulas(const std::string& book, const std::string& range)
    {
        relay::RelayMessage reply;
        EXPECT_TRUE(client_->call(relay::kCmdReadFormulas,
                                  {relay::RelayArg::str(book), relay::RelayArg::str("Inputs"), relay::RelayArg::str(range)},
                                  reply));
        std::vector<std::string> out;
        for (const relay::RelayArg& a : reply.args) out.push_back(a.type == relay::kArgText ? a.text : "?");
        return out;
    }
    double value(const std::string& book, const std::string& cell) { return client_->read_range(book, "Inputs", cell, -1); }

    // Whether Calc has the workbook open.
    bool is_open(const std::string& book)
    {
        relay::RelayMessage reply;
        return client_->call(relay::kCmdFindWorkbook, {relay::RelayArg::str(book)}, reply) && reply.args.size() == 1 &&
               reply.args[0].type == relay::kArgByte && reply.args[0].byte_value == 1;
    }

private:
    RelayEndpoint endpoint_;
    std::unique_ptr<RelayClient> client_;
};

}  // namespace jov::sheet_link_test

// The automation server's cost over its socket beside the same calls made in-process.
//
// The program writes a workspace holding a report grid of 10,000 rows by 20 columns, starts
// "jov /Automation" on a private runtime folder and talks to it as a client does (one JSON-RPC
// line per call on the Unix socket). In the same run it makes the same calls on a connection
// object of its own (the object layer without the socket) and reads the grid's cells in a plain
// loop. It prints the median time of 10,000 property reads each way and the time of Data on the
// grid each way, with their ratios, and the goals: a property read over the socket under 100
// microseconds (median), Data over the socket within 3 times the in-process call. It fails when
// the two ways answer differently.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/document_kinds.h"
#include "automation/objects.h"
#include "automation/protocol.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "grids/grid_doc.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;
using Clock = std::chrono::steady_clock;

constexpr int kReads = 10000;
constexpr int kRows = 10000;
constexpr int kCols = 20;
constexpr int kGridRounds = 5;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A client of the socket: one request line out, one answer line back.
class SocketClient {
public:
    explicit SocketClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SocketClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::string Call(const std::string& line) {
        std::string out = line + "\n";
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return {};
            sent += static_cast<std::size_t>(n);
        }
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string answer = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return answer;
            }
            char chunk[1 << 16];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

std::string request(int id, const char* method, std::int64_t handle, const char* name,
                    const automation::Json& args = automation::Json::array()) {
    return automation::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method},
                            {"params", {{"handle", handle}, {"name", name}, {"args", args}}}}
        .dump();
}

// The result of an answer line; exits when it is an error.
automation::Json result_of(const std::string& answer) {
    automation::Json message = automation::Json::parse(answer, nullptr, false);
    if (message.is_discarded() || !message.contains("result")) {
        std::fprintf(stderr, "unexpected answer: %.200s\n", answer.c_str());
        std::exit(1);
    }
    return message["result"];
}

// Opens the workspace on a "connection" (a function from a request line to its answer) and
// returns the handles of its workspace and grid objects.
template <typename Call>
std::pair<std::int64_t, std::int64_t> open_grid(Call&& call, const std::string& path) {
    result_of(call(request(1, "call", 1, "OpenWorkspace", {path})));
    const std::int64_t ws = result_of(call(request(2, "get", 1, "Workspace")))["handle"];
    const std::int64_t grid = result_of(call(request(3, "get", ws, "Results", {"Big grid"})))["handle"];
    return {ws, grid};
}

}  // namespace

int main() {
    const std::string folder = std::filesystem::temp_directory_path() / ("jov-bench-automation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder + "/runtime");
    std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::string workspace_path = folder + "/grid.da";

    // The workspace this program keeps open, which the in-process connection acts on.
    WorkspacePlace open_workspace;
    WorkspaceHolder workspaces(open_workspace);
    error_state.batch_mode = 1;
    install_default_settings_context();
    DocumentHost host(&workspaces);
    install_host(&host);
    register_program_documents();
    {
        CJovDoc& workspace = workspaces.OpenNew();
        auto grid = std::make_unique<CGridDoc>();
        grid->key = workspace.NewSubDocKey();
        grid->title = "Big grid";
        grid->AddSheet("Sheet 1", kRows, 1, kCols, 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 0; c < kCols; ++c) grid->SetCellNumber(0, r, c, r * 0.5 + c, 0);
        workspace.AddDocument(std::move(grid));
        if (!workspace.OnSaveDocument(workspace_path)) {
            std::fprintf(stderr, "could not write %s\n", workspace_path.c_str());
            return 1;
        }
        workspaces.Close();
    }
    error_state.batch_mode = 0;

    // The server, in its own process.
    const pid_t server = ::fork();
    if (server == 0) {
        ::setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(JOV_BINARY_DIR "/app/jov", "jov", "/Automation", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    const std::string socket_path = folder + "/runtime/jov/automation.sock";
    std::unique_ptr<SocketClient> client;
    for (int i = 0; i < 600 && !(client && client->ok()); ++i) {
        ::usleep(50000);
        client = std::make_unique<SocketClient>(socket_path);
    }
    if (!client || !client->ok()) {
        std::fprintf(stderr, "the automation server did not start\n");
        ::kill(server, SIGTERM);
        return 1;
    }

    automation::Connection local(1, workspaces);
    auto in_process = [&](const std::string& line) { return local.Handle(line); };
    auto over_socket = [&](const std::string& line) { return client->Call(line); };
    const auto [local_ws, local_grid] = open_grid(in_process, workspace_path);
    const auto [remote_ws, remote_grid] = open_grid(over_socket, workspace_path);

    // Property reads, alternating the two ways so that the machine's load falls on both.
    std::vector<double> socket_reads, local_reads;
    socket_reads.reserve(kReads);
    local_reads.reserve(kReads);
    const std::string remote_read = request(9, "get", remote_ws, "PolicyTree");
    const std::string local_read = request(9, "get", local_ws, "PolicyTree");
    for (int i = 0; i < kReads; ++i) {
        auto t0 = Clock::now();
        const std::string a = client->Call(remote_read);
        auto t1 = Clock::now();
        const std::string b = local.Handle(local_read);
        auto t2 = Clock::now();
        if (a != b) {
            std::fprintf(stderr, "the answers differ: %s / %s\n", a.c_str(), b.c_str());
            return 1;
        }
        socket_reads.push_back(micros(t1 - t0));
        local_reads.push_back(micros(t2 - t1));
    }

    // Data of the grid each way, and the cells read in a plain loop.
    std::vector<double> socket_grid, local_grid_times, loop_grid;
    double checksum_loop = 0.0;
    for (int round = 0; round < kGridRounds; ++round) {
        auto t0 = Clock::now();
        const automation::Json a = result_of(client->Call(request(10, "get", remote_grid, "Data", {0})));
        auto t1 = Clock::now();
        const automation::Json b = result_of(local.Handle(request(10, "get", local_grid, "Data", {0})));
        auto t2 = Clock::now();
        CGridDoc* doc = nullptr;
        for (const auto& d : workspaces.Workspace()->documents())
            if ((doc = dynamic_cast<CGridDoc*>(d.get())) != nullptr) break;
        double sum = 0.0;
        for (int r = 0; r < doc->Sheet(0).Rows(); ++r)
            for (int c = 0; c < kCols; ++c) sum += doc->CellValue(0, r, c);
        auto t3 = Clock::now();
        checksum_loop = sum;
        if (a != b || a.size() != static_cast<std::size_t>(kRows + 1) || a[kRows][kCols - 1] != kRows * 0.5 + kCols - 1) {
            std::fprintf(stderr, "the grids differ\n");
            return 1;
        }
        socket_grid.push_back(micros(t1 - t0) / 1000.0);
        local_grid_times.push_back(micros(t2 - t1) / 1000.0);
        loop_grid.push_back(micros(t3 - t2) / 1000.0);
    }
    client.reset();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);

    const double read_socket = median(socket_reads), read_local = median(local_reads);
    const double grid_socket = median(socket_grid), grid_local = median(local_grid_times), grid_loop = median(loop_grid);
    std::printf("property read, median of %d: socket %.1f us, in-process %.1f us, ratio %.2f\n", kReads,
                read_socket, read_local, read_socket / read_local);
    std::printf("Data of %d x %d, median of %d: socket %.1f ms, in-process %.1f ms, ratio %.2f; plain loop %.3f ms (sum %.0f)\n",
                kRows, kCols, kGridRounds, grid_socket, grid_local, grid_socket / grid_local, grid_loop, checksum_loop);
    std::printf("goal: property read under 100 us: %s; Data within 3x in-process: %s\n",
                read_socket < 100.0 ? "met" : "missed", grid_socket <= 3.0 * grid_local ? "met" : "missed");
    return 0;
}

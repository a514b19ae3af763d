// The live spreadsheet link's cost over its floor: 1,000 iterations of (10 single-cell writes,
// recalculate, one 10-cell read) through the program's relay client against the real relay and
// its headless Calc, beside the same iteration done directly on Calc in this process, with the
// calls the relay itself makes (the relay's floor). Prints the time per iteration of each and
// their ratio; the goal is at most 1.5. Fails when a value read differs from the one worked out
// here.
//
// The machine's speed drifts, so the iterations come in 5 alternating rounds of 200 and the
// ratio is the median of the rounds' ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <time.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef JOV_HAVE_SHEETRELAY
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/relay/calc_session.h"
#endif

extern char** environ;

#ifndef JOV_HAVE_SHEETRELAY
int main() {
    std::puts("sheetlink: the relay is not built here (no office SDK)");
    return 0;
}
#else

namespace {

constexpr int kRounds = 5;
constexpr int kPerRound = 200;
constexpr int kCells = 10;

// Driver i of iteration j, and the metric k that the workbook's formula makes of the drivers.
double driver(int j, int i) { return j + 0.25 * i; }
double metric(int j, int k) {
    double sum = 0;
    for (int i = 0; i < kCells; ++i) sum += driver(j, i);
    return 2 * driver(j, k) + sum;
}

bool check(int j, const std::vector<double>& got) {
    if (got.size() != static_cast<std::size_t>(kCells)) return false;
    for (int k = 0; k < kCells; ++k)
        if (std::fabs(got[k] - metric(j, k)) > 1e-9 * std::max(1.0, std::fabs(metric(j, k)))) return false;
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// CPU seconds this process has used.
double own_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// CPU seconds (user and system) another process has used, from /proc.
double process_cpu(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) {
        std::puts("sheetlink: LibreOffice is not installed");
        return 0;
    }
    char tmpl[] = "/tmp/jov_bench_sheetlink_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string book = dir + "/Bench.xlsx";
    // Drivers in B1:B10; C_k = 2 * B_k + SUM(B1:B10).
    std::ofstream(dir + "/make.py")
        << "import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Model'\n"
           "for k in range(1, 11):\n    ws['B%d' % k] = 0\n    ws['C%d' % k] = '=2*B%d+SUM($B$1:$B$10)' % k\n"
           "wb.save('" << book << "')\n";
    if (std::system(("/usr/bin/python3 " + dir + "/make.py").c_str()) != 0) {
        std::puts("sheetlink: openpyxl could not write the workbook");
        return 1;
    }
    fs::copy_file(book, dir + "/Floor.xlsx");
    const std::string floor_book = dir + "/Floor.xlsx";

    // The floor: Calc in this process, with the relay's own calls.
    jov::sheetrelay::CalcSession calc;
    jov::sheetrelay::CalcOptions co;
    co.program_dir = JOV_OFFICE_PROGRAM_DIR;
    co.profile_dir = dir + "/floor-profile";
    std::string error;
    if (!calc.start(co, error) || !calc.open_workbook(floor_book)) {
        std::printf("sheetlink: Calc did not start: %s\n", error.c_str());
        return 1;
    }

    // The relay, started as the program starts it, and the program's client.
    const std::string relay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
    std::vector<std::string> args = {relay, "--socket", dir + "/relay.sock", "--key-file", dir + "/relay.key",
                                     "--profile", dir + "/relay-profile"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, relay.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::puts("sheetlink: jov-sheetrelay could not be started");
        return 1;
    }
    jov::RelayEndpoint ep;
    ep.socket_path = dir + "/relay.sock";
    ep.key_path = dir + "/relay.key";
    jov::RelayClient client(ep);
    for (int i = 0; i < 300 && !client.connect(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!client.connected() || client.open_workbook(book) != 1) {
        std::printf("sheetlink: the relay did not answer: %s\n", client.last_error().c_str());
        kill(pid, SIGTERM);
        return 1;
    }

    std::vector<std::string> cells;
    for (int i = 0; i < kCells; ++i) cells.push_back("B" + std::to_string(i + 1));
    bool ok = true;
    std::vector<double> ratios;
    double total_client = 0, total_floor = 0, client_cpu = 0, relay_cpu = 0, floor_cpu = 0;
    int j = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double floor_cpu0 = own_cpu();
        auto t = std::chrono::steady_clock::now();
        for (int n = 0; n < kPerRound; ++n, ++j) {
            for (int i = 0; i < kCells; ++i)
                calc.write(floor_book, "Model", cells[i], {jov::sheetrelay::CellValue::of(driver(j, i))});
            calc.calculate_all();
            std::vector<jov::sheetrelay::CellValue> got;
            std::int32_t rows = 0, cols = 0;
            calc.read(floor_book, "Model", "C1:C10", got, rows, cols);
            std::vector<double> values;
            for (auto& v : got) values.push_back(v.number);
            ok = ok && check(j, values);
        }
        const double floor_s = seconds_since(t);
        floor_cpu += own_cpu() - floor_cpu0;
        j -= kPerRound;
        const double cpu0 = own_cpu(), relay0 = process_cpu(pid);
        t = std::chrono::steady_clock::now();
        for (int n = 0; n < kPerRound; ++n, ++j) {
            for (int i = 0; i < kCells; ++i) {
                const double v = driver(j, i);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &v, sizeof bits);
                client.write_value(book, "Model", cells[i], bits);
            }
            client.calculate_now("[CALCULATE.NOW()]");
            client.read_range(book, "Model", "C1:C10", -1);
            ok = ok && check(j, jov::sheet_link_results().values);
        }
        const double client_s = seconds_since(t);
        client_cpu += own_cpu() - cpu0;
        relay_cpu += process_cpu(pid) - relay0;
        total_floor += floor_s;
        total_client += client_s;
        ratios.push_back(client_s / floor_s);
    }
    std::sort(ratios.begin(), ratios.end());
    {
        // The bare exchange: a request the relay answers without Calc.
        auto t = std::chrono::steady_clock::now();
        jov::relay::RelayMessage reply;
        for (int n = 0; n < 2000; ++n) client.call(jov::relay::kCmdGetScreenUpdating, {}, reply);
        std::printf("  one exchange without Calc:      %8.3f ms\n", 1e3 * seconds_since(t) / 2000);
    }
    const int iterations = kRounds * kPerRound;
    std::printf("sheetlink: %d iterations of 10 cell writes, recalculation, one 10-cell read\n", iterations);
    std::printf("  in the relay's process (floor): %8.3f ms per iteration\n", 1e3 * total_floor / iterations);
    std::printf("  through client and relay:       %8.3f ms per iteration\n", 1e3 * total_client / iterations);
    std::printf("  ratio (median of %d rounds):     %8.2f (goal: at most 1.5)\n", kRounds, ratios[kRounds / 2]);
    // What the program and the relay themselves cost: the rest of the difference is waiting for
    // the other processes to be scheduled.
    std::printf("  CPU per iteration: floor %7.3f ms; client %7.3f ms and relay %7.3f ms (Calc's not counted)\n",
                1e3 * floor_cpu / iterations, 1e3 * client_cpu / iterations, 1e3 * relay_cpu / iterations);
    if (!ok) std::puts("sheetlink: a value read differs from the one worked out by hand");

    client.close_server();
    waitpid(pid, nullptr, 0);
    calc.shutdown();
    fs::remove_all(dir);
    return ok ? 0 : 1;
}

#endif

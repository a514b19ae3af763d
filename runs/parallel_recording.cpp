#include "runs/parallel_recording.h"

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/pool_ahead.h"
#include "core/pump.h"
#include "core/system_memory.h"
#include "core/util.h"
#include "engine/analysis.h"
#include "engine/host.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "results/results_lifecycle.h"
#include "runs/prepare.h"
#include "runs/run_driver.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kPidExtension[] = ".PID";
constexpr char kCommandExtension[] = ".CMD";
constexpr char kResultExtension[] = ".CSV";
// A result file is written under this name beside its final one and renamed once whole.
constexpr char kPartialResultTail[] = ".part";

bool ends_with_ci(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    const std::string_view end = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(end[i])) !=
            std::toupper(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// A text from outside as the session log may show it: control bytes become '?'.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string range_text(const EndpointRange& r) {
    return std::to_string(r.first) + "-" + std::to_string(r.last);
}

// The decimal integer at the start of a command line, as the command file's rules read it.
std::int32_t read_decimal(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    long long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The pool memory the records of `range` take (each record a chunk with its size word, at least
// the pool's smallest chunk).
std::uint64_t record_memory(const RunContext& context, const EndpointRange& range) {
    if (range.first > range.last) return 0;
    std::uint32_t events = 0;
    std::uint32_t attributes = 1;
    EndpointDatabase::RecordLayoutOf(context.compiled_model, events, attributes);
    const std::uint64_t payload = sizeof(EndpointRecord) + 8ull * (attributes - 1) + 2ull * events;
    const std::uint64_t chunk = std::max<std::uint64_t>(kPoolMinChunk, (payload + 4 + 7) & ~7ull);
    return chunk * (static_cast<std::uint64_t>(range.last) - range.first + 1);
}

// Fills pool memory with pages on a thread of its own while it lives (pool_fill_ahead); its end
// stops the filling and waits for the thread.
class MemoryAhead {
public:
    explicit MemoryAhead(std::uint64_t bytes) {
        if (bytes == 0) return;
        try {
            thread_ = std::async(std::launch::async, [this, bytes] { pool_fill_ahead(bytes, stop_); });
        } catch (const std::system_error&) {
            // Only a head start: without a thread the recording faults its pages in itself.
        }
    }
    ~MemoryAhead() {
        stop_ = true;
        if (thread_.valid()) thread_.wait();
    }
    MemoryAhead(const MemoryAhead&) = delete;
    MemoryAhead& operator=(const MemoryAhead&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::future<void> thread_;
};

// A server writes its result on one more thread per this many records, as cores are idle.
constexpr std::uint32_t kRecordsPerWritingThread = 1 << 15;

// The cores no other thread is running on now, by the kernel's count of runnable threads (this
// one among them): at least one.
unsigned idle_cores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return 1;
    double load[3];
    unsigned running = 0;
    unsigned threads = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %u/%u", &load[0], &load[1], &load[2], &running, &threads);
    std::fclose(f);
    if (got != 5 || running == 0) return 1;
    return running >= cores ? 1 : cores - running + 1;
}

// Removes the folder's files whose names end in `extension` (any case) and begin with `prefix`;
// with `free_only` those only that no writer holds. Raises when one of them cannot be removed.
void remove_files_ending_in(const std::string& folder, const std::string& extension,
                            bool free_only = false, std::string_view prefix = {}) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) raise_error_text("Unable to read the working directory " + folder + ": " + error.message() + ".");
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!ends_with_ci(name, extension) || name.rfind(prefix, 0) != 0) continue;
        std::error_code type_error;
        if (!entry.is_regular_file(type_error)) continue;
        if (free_only && !file_is_free(entry.path().string())) continue;
        if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT)
            raise_error_text("Unable to delete " + entry.path().string() + ": " +
                             std::strerror(errno) + ".");
    }
}

}  // namespace

FolderPoll::FolderPoll(const std::string& folder) {
    changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Not the reads or the opens of a look at the folder (both sides open the files they look
    // at), which would end every wait at once.
    if (changes_ >= 0 &&
        ::inotify_add_watch(changes_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
        ::close(changes_);
        changes_ = -1;
    }
}

FolderPoll::~FolderPoll() {
    if (changes_ >= 0) ::close(changes_);
}

bool FolderPoll::Wait() {
    pump_sleep_until_readable(next_ms_, changes_);
    if (changes_ >= 0) {
        // The changes are only a wake-up: the caller looks at the files themselves.
        alignas(inotify_event) char events[4096];
        while (::read(changes_, events, sizeof events) > 0) {
        }
    }
    pump_messages_check_cancel(0);
    next_ms_ = std::min(next_ms_ * 2, kRecordingPollLongestMs);
    return pump_state.cancel_requested == 0;
}

std::string recording_folder() {
    std::string folder = profile_get_string("PathParallelEndptRecdr", "");
    engine_host.engine_host_settings.parallel_recorder_path_set = folder.empty() ? 0 : 1;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::uint32_t recording_time_out_ms() {
    const int seconds = profile_get_int(kRecordingTimeOutKey, 0);
    if (seconds <= 0) return 0;
    return static_cast<std::uint32_t>(std::min(seconds, kMostRecordingTimeOutSeconds)) * 1000u;
}

std::vector<EndpointRange> split_endpoint_ranges(std::int32_t n, std::int32_t k) {
    std::vector<EndpointRange> ranges;
    if (k <= 0) return ranges;
    const std::int32_t share = n / k;
    std::int32_t first = 1;
    for (std::int32_t i = 0; i < k; ++i) {
        const std::int32_t size = i == 0 ? share + n % k : share;
        ranges.push_back({first, first + size - 1});
        first += size;
    }
    return ranges;
}

std::string format_record_command(const RecordCommand& command) {
    return "record\n" + command.title + "\n" + std::to_string(command.range.first) + "\n" +
           std::to_string(command.range.last) + "\n";
}

bool is_plain_file_name(std::string_view title) {
    if (title.empty() || title == "." || title == "..") return false;
    return title.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

CommandCheck parse_record_command(std::string_view text, RecordCommand& out) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 4) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (lines.size() < 4) return CommandCheck::kNotRecord;
    std::string_view verb = lines[0];
    while (!verb.empty() && std::isspace(static_cast<unsigned char>(verb.front()))) verb.remove_prefix(1);
    while (!verb.empty() && std::isspace(static_cast<unsigned char>(verb.back()))) verb.remove_suffix(1);
    if (!ends_with_ci(verb, "record") || verb.size() != 6) return CommandCheck::kNotRecord;
    out.title = std::string(lines[1]);
    out.range = {read_decimal(lines[2]), read_decimal(lines[3])};
    return is_plain_file_name(out.title) ? CommandCheck::kRecord : CommandCheck::kTitleOutsideFolder;
}

std::string pid_file_name(const std::string& computer, long pid) {
    return "JOV_" + computer + "_" + std::to_string(pid) + kPidExtension;
}

std::string command_file_name(const std::string& pid_file) {
    return pid_file.substr(0, pid_file.size() - (sizeof kPidExtension - 1)) + kCommandExtension;
}

std::string result_file_name(const std::string& pid_file, const EndpointRange& range) {
    return pid_file.substr(0, pid_file.size() - (sizeof kPidExtension - 1)) + "_endpoints_" +
           range_text(range) + kResultExtension;
}

std::string computer_name() {
    char buffer[261] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return is_plain_file_name(buffer) ? std::string(buffer) : std::string();
}

int write_locked_file(const std::string& path, std::string_view text) {
    FileWriteLock lock;
    if (const int error = lock.lock(path, true); error != 0) return error;
    const int write_error = lock.write(text);
    const int close_error = lock.release();
    return write_error != 0 ? write_error : close_error;
}

// ---- Server ------------------------------------------------------------------------------------

EndpointServer::EndpointServer(ServerHooks hooks) : hooks_(std::move(hooks)) {}

EndpointServer::~EndpointServer() { Stop(); }

void EndpointServer::Stop() {
    pid_lock_.release();
    pid_path_.clear();
}

bool EndpointServer::Announce(const std::string& folder) {
    const std::string computer = computer_name();
    const std::string path =
        computer.empty() ? std::string() : folder + pid_file_name(computer, ::getpid());
    // The lock is kept from step to step; the file is made again when it went missing.
    if (!path.empty() && path == pid_path_ && pid_lock_.is_locked() && file_exists(path)) return true;
    Stop();
    if (path.empty() || pid_lock_.lock(path, true) != 0 ||
        pid_lock_.write(std::to_string(::getpid())) != 0) {
        pid_lock_.release();
        return false;
    }
    pid_path_ = path;
    return true;
}

bool EndpointServer::RunStep() {
    const std::string folder = recording_folder();
    if (folder.empty()) {
        session_log_write(kNoRecordingFolder);
        Stop();
        return false;
    }
    if (OpenWorkspace() != nullptr && !(hooks_.close_workspace && hooks_.close_workspace())) {
        Stop();
        return false;
    }
    if (!Announce(folder)) {
        session_log_write(kControlFileError);
        Stop();
        return false;
    }
    session_log_write("waiting for command ... ");
    pump_state.theRunStatus.SetText(("Watching " + folder).c_str());
    const std::string command_path = command_file_name(pid_path_);
    bool ready = false;
    FolderPoll poll(folder);
    while (!ready) {
        ready = file_is_free(command_path);
        if (!ready && !poll.Wait()) break;
    }
    if (!ready) {
        session_log_write("cancelled\r\n");
        if (::unlink(pid_path_.c_str()) != 0) {
            session_log_write("error deleting pid file\r\n");
        } else if (hooks_.after_cancel) {
            hooks_.after_cancel();
        }
        Stop();
        return false;
    }
    session_log_write("received\r\n");
    std::string text;
    const int read_error = read_whole_file(command_path, text, kMaxCommandFileSize);
    const bool deleted = ::unlink(command_path.c_str()) == 0;
    RecordCommand command;
    const CommandCheck check = read_error == 0 && deleted ? parse_record_command(text, command)
                                                          : CommandCheck::kNotRecord;
    if (check == CommandCheck::kTitleOutsideFolder) {
        session_log_write("Refused the record command: \"" + printable(command.title) +
                          "\" names no file in the working directory.\r\n");
    }
    if (check != CommandCheck::kRecord) {
        if (check == CommandCheck::kNotRecord) session_log_write("compile error\r\n");
        Stop();
        return false;
    }
    return Record(folder, command);
}

bool EndpointServer::Record(const std::string& folder, const RecordCommand& command) {
    // Whatever way the command ends, the workspace is closed without a question.
    struct Closer {
        EndpointServer& server;
        CJovInputDoc* model = nullptr;
        ~Closer() {
            CJovDoc* open = server.OpenWorkspace();
            if (model && open && open->mainModel == model)
                clear_model_results(*model, false, true, true, false, true);
            if (!server.OpenWorkspace() || !server.hooks_.close_workspace) return;
            const int batch = error_state.batch_mode;
            error_state.batch_mode = 1;
            server.hooks_.close_workspace();
            error_state.batch_mode = batch;
        }
    } closer{*this};
    if (!hooks_.open_workspace || !hooks_.open_workspace(folder + command.title) ||
        !OpenWorkspace()) {
        Stop();
        return false;
    }
    CJovDoc& workspace = *OpenWorkspace();
    if (workspace.mainModel == nullptr) workspace.SelectMainModel(true, nullptr);
    CJovInputDoc* model = workspace.mainModel;
    if (model == nullptr) {
        Stop();
        return false;
    }
    closer.model = model;
    clear_model_results(*model, false, true, true, false, true);
    RunContext* prepared = nullptr;
    try {
        prepared =
            prepare_analysis_run(workspace, kFirstRunContext, false, false, kReplayNone, false);
        if (prepared != nullptr && prepared->compiled_model->main_sequence == nullptr)
            prepared = nullptr;
    } catch (const JovError&) {
        // Reported by the error path; ends the step like a failed preparation.
    }
    if (!prepared) {
        session_log_write("compile error\r\n");
        Stop();
        return false;
    }
    RunContext& context = *prepared;
    RunBinding binding(context);
    RunOptions& options = *context.run_options;
    options.record_endpoints = 1;
    options.evaluation_method = 1;
    options.policy_summary = 0;
    options.policy_tree = 0;
    options.value_of_information = 0;
    options.risk_profile = 0;
    options.value_correlations = 0;
    context.rollback_state.output.show_endpoints = 0;
    context.rollback_state.flags.fast_sequence = 0;
    context.rollback_state.flags.simulation_mode = 0;
    context.distribution_intervals = 0;

    EndpointDatabase& db = context.endpoint_database;
    db.Clear();
    db.flags = kEndpointsRecording | kEndpointsRange | kEndpointsParallelServer;
    db.range_first = static_cast<std::uint32_t>(std::max(command.range.first, 0));
    db.range_last = static_cast<std::uint32_t>(std::max(command.range.last, 0));
    db.cancel_file = folder + kCancelFileName;

    pump_state.theRunStatus.SetText("Running ...");
    workspace.lastRunTime = static_cast<std::int32_t>(current_time());
    AnalysisRequest request;
    request.method = AnalysisMethod::kFullEnumeration;
    request.outputs.risk_profile = false;
    request.outputs.record_policy = false;
    request.outputs.policy_depth = 0;
    request.outputs.tree_display_levels = 0;
    bool complete = false;
    {
        // While the run records, a thread beside it fills with pages the memory its records
        // will take from the pools: each fresh page would otherwise cost the recording a fault
        // and the clearing of the page.
        MemoryAhead ahead(record_memory(context, command.range));
        try {
            run_decision_analysis(&workspace, context, request);
            complete = true;
        } catch (const JovError&) {
            // Reported by the error path, or silent for a cancel.
        }
    }
    const bool by_cancel_file = !complete && file_is_free(db.cancel_file);
    db.cancel_file.clear();
    db.flags &= ~kEndpointsParallelServer;
    if (by_cancel_file) {
        session_log_write("The run was cancelled by the client.\r\n");
        return true;
    }
    const std::string result = folder + result_file_name(pid_path_.substr(folder.size()), command.range);
    bool written = false;
    if (complete) {
        pump_state.theRunStatus.SetText("Writing endpoints ...");
        // Written beside its final name under the lock and renamed once whole, the lock kept
        // until after the rename: a server that stops half-way never leaves a result file that
        // looks complete. The file is read at once and removed, so it is not flushed to disk
        // (a server whose computer fails loses its range to another server either way).
        const std::string partial = result + kPartialResultTail;
        FileWriteLock lock;
        // On the cores idle now: a server that finishes after the others (the client's reading
        // waits for it) writes its result on many threads, servers that finish together on one
        // each.
        const unsigned threads =
            std::min(idle_cores(), std::max(1u, static_cast<unsigned>(db.endpoint_count / kRecordsPerWritingThread)));
        written = lock.lock(partial, true) == 0 && db.ExportTextTo(lock, threads) == 1 &&
                  ::rename(partial.c_str(), result.c_str()) == 0;
        if (!written) ::unlink(partial.c_str());
        written = lock.release() == 0 && written;
        if (!written) ::unlink(result.c_str());
    }
    if (!written) {
        session_log_write("The endpoints " + range_text(command.range) +
                          " were not recorded; this server stops.\r\n");
        Stop();
        return false;
    }
    return true;
}

// ---- Client ------------------------------------------------------------------------------------

namespace {

struct Server {
    std::string pid_file;  // path
    bool alive = true;
    bool busy = false;
    bool timed_out = false;  // kept a range past the time-out: given nothing more
    bool stopped = false;    // its process is stopped (a server of this computer)
    std::uint32_t stopped_since = 0;  // tick count when it was first seen stopped
};

// How long a server of this computer may stay stopped (SIGSTOP, a debugger) with a range before
// the range goes to another server, or the recording fails when no other server is left: a
// stopped process records nothing, whatever time-out the profile sets or leaves out.
constexpr std::uint32_t kStoppedServerTimeOutMs = 15000;

struct Assignment {
    EndpointRange range;
    std::size_t server = 0;
    std::string result;  // path
    bool done = false;
    std::uint32_t sent = 0;  // tick count when its command was written
};

// Removes a PID file that nobody holds a lock on, of a server that is gone: of this computer
// only when its process no longer runs; of another computer (whose processes cannot be seen)
// under a lock of its own, so that a server announcing itself meanwhile keeps its file.
// Returns whether it was removed.
bool remove_stale_pid_file(const std::string& path, const std::string& name) {
    const std::string own_prefix = "JOV_" + computer_name() + "_";
    if (!computer_name().empty() && name.rfind(own_prefix, 0) == 0) {
        const std::string digits =
            name.substr(own_prefix.size(), name.size() - own_prefix.size() - (sizeof kPidExtension - 1));
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    }
    FileWriteLock lock;
    if (lock.lock(path, false) != 0) return false;
    const bool removed = ::unlink(path.c_str()) == 0;
    lock.release();
    return removed;
}

// The workspace's file name, when the file lies in the folder; raises otherwise.
std::string workspace_title_in(const CJovDoc& workspace, const std::string& folder) {
    const std::string path = workspace.pathName;
    std::error_code error;
    const std::filesystem::path file(path);
    if (path.empty() || !std::filesystem::equivalent(file.parent_path(), folder, error))
        raise_error_text("The workspace must be saved in the working directory " + folder +
                         " before servers can record its endpoints.");
    return file.filename().string();
}

void send_command(const Server& server, const std::string& title, Assignment& a,
                  const std::string& folder) {
    const RecordCommand command{title, a.range};
    // The command is written under another name and renamed into place whole: a server polls
    // for its command file and would otherwise find it created but not yet locked or written.
    const std::string path = command_file_name(server.pid_file);
    const std::string writing = path + ".new";
    if (write_locked_file(writing, format_record_command(command)) != 0 ||
        ::rename(writing.c_str(), path.c_str()) != 0) {
        ::unlink(writing.c_str());
        raise_error_text(kRecordCommandNotCreated);
    }
    a.result = folder + result_file_name(server.pid_file.substr(folder.size()), a.range);
}

// Whether the server is a process of this computer that is stopped: it still holds its PID file
// but records nothing. Servers of other computers cannot be seen and count as running.
bool server_is_stopped(const Server& s) {
    const std::string name = std::filesystem::path(s.pid_file).filename().string();
    const std::string own_prefix = "JOV_" + computer_name() + "_";
    if (computer_name().empty() || name.rfind(own_prefix, 0) != 0 || name.size() < own_prefix.size() + (sizeof kPidExtension - 1))
        return false;
    const std::string digits =
        name.substr(own_prefix.size(), name.size() - own_prefix.size() - (sizeof kPidExtension - 1));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::string stat;
    if (read_file_head("/proc/" + digits + "/stat", 512, stat) != 0) return false;
    // "pid (command) state ...": the command may hold ")" itself, so the last one ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state == 'T' || state == 't';
}

std::string stopped_time_text() { return std::to_string(kStoppedServerTimeOutMs / 1000) + " s"; }

std::string server_name(const Server& s) {
    const std::string name = std::filesystem::path(s.pid_file).filename().string();
    return name.substr(0, name.size() - (sizeof kPidExtension - 1));
}

}  // namespace

void record_endpoints_with_servers(CJovDoc& workspace, RunContext& context) {
    const double count = sequence_fields(*context.compiled_model).path_count;
    const std::int32_t n = count >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(count);
    const std::string folder = recording_folder();
    if (folder.empty()) {
        show_warning(kNoRecordingFolder);
        raise_error_text(nullptr);
    }
    const std::string title = workspace_title_in(workspace, folder);
    remove_files_ending_in(folder, kCommandExtension);
    remove_files_ending_in(folder, kResultExtension);
    // What a server stopped half-way through writing its result left behind.
    remove_files_ending_in(folder, std::string(kResultExtension) + kPartialResultTail, true);
    // And the temporary file its export writes first (".<result>.part.<pid>.<n>.tmp").
    remove_files_ending_in(folder, ".tmp", true, ".JOV_");

    // The servers: PID files whose servers still hold them, in name order.
    std::vector<Server> servers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!ends_with_ci(name, kPidExtension) || name.size() <= sizeof kPidExtension) continue;
        if (file_lock_state(entry.path().string()) != FileLockState::held) {
            const bool removed = remove_stale_pid_file(entry.path().string(), name);
            session_log_write("Skipped " + printable(name) + ": its server is no longer running" +
                              (removed ? "; its PID file was removed.\r\n" : ".\r\n"));
            continue;
        }
        servers.push_back({folder + name, true, false});
    }
    std::sort(servers.begin(), servers.end(),
              [](const Server& a, const Server& b) { return a.pid_file < b.pid_file; });
    if (servers.empty()) raise_error_text(kNoEndpointServers);

    const std::int32_t k = static_cast<std::int32_t>(servers.size());
    char text[96];
    std::snprintf(text, sizeof text, "Despatching commands to %d servers ...", k);
    pump_state.theRunStatus.SetText(text);
    // Watching from before the first command: a result that comes at once is not missed.
    FolderPoll poll(folder);
    std::vector<Assignment> assignments;
    const std::vector<EndpointRange> ranges = split_endpoint_ranges(n, k);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        Assignment a{ranges[i], i, {}, false, pump_tick_count()};
        send_command(servers[i], title, a, folder);
        servers[i].busy = true;
        assignments.push_back(a);
    }

    const std::uint32_t start = pump_tick_count();
    // A server that has not delivered its range this long after its command (0: no limit)
    // loses the range to a server that is idle.
    const std::uint32_t time_out_ms = recording_time_out_ms();
    pump_state.theRunStatus.SetText("Waiting for servers ...");
    // Each complete result is read on a thread of its own as soon as it is there, and the sets
    // read are merged in range order on this thread, each as soon as it and those before it
    // are in: reading the servers' text is what the client spends its time on, and the reads
    // go on together while later servers still record. The sets are merged into a set of their
    // own, which replaces the context's set only once it is whole: a recording that fails or is
    // cancelled leaves the set recorded before as it was.
    EndpointDatabase& db = context.endpoint_database;
    EndpointDatabase recorded;
    recorded.run_context = db.run_context;
    struct Reading {
        std::unique_ptr<EndpointDatabase> part;
        std::string failure;
        // Found on the reading thread, so that the merge need not walk the records again.
        RecordOrder order;
        std::future<int> read;
    };
    // While the servers record, a thread maps and fills the memory each result will be read
    // into, in range order: fresh memory costs a page fault per page, which a read would
    // otherwise pay once the result is in. A read whose memory is being made waits for it; one
    // whose memory was not begun yet makes its own.
    std::uint32_t event_count = 0;
    std::uint32_t attribute_count = 1;
    EndpointDatabase::RecordLayoutOf(context.compiled_model, event_count, attribute_count);
    enum : int { kNotBegun, kReserving, kTaken };
    const auto memory_state = std::make_unique<std::atomic<int>[]>(assignments.size());
    std::vector<std::promise<void>> memory_made(assignments.size());
    std::vector<std::shared_future<void>> memory_ready;
    // Declared after the memory states the reading threads use: on every way out, a failed
    // merge included, the readings' futures wait for their threads before those states go.
    std::vector<Reading> readings(assignments.size());
    std::size_t merged = 0;  // results merged, in range order
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        readings[i].part = std::make_unique<EndpointDatabase>();
        readings[i].part->run_context = db.run_context;
        memory_state[i] = kNotBegun;
        memory_ready.push_back(memory_made[i].get_future().share());
    }
    std::atomic<bool> stop_reserving{false};
    std::future<void> reserving = std::async(std::launch::async, [&] {
        // At most half the memory the system has to spare: a set larger than that is read
        // into memory the reads map themselves, as far as the system gives it.
        std::uint64_t budget = available_memory() / 2;
        for (std::size_t i = 0; i < assignments.size(); ++i) {
            const EndpointRange& range = assignments[i].range;
            int expected = kNotBegun;
            if (!stop_reserving && range.first <= range.last &&
                memory_state[i].compare_exchange_strong(expected, kReserving)) {
                try {
                    budget -= readings[i].part->ReserveImportMemory(
                        event_count, attribute_count, static_cast<std::uint64_t>(range.last) - range.first + 1,
                        budget);
                } catch (...) {
                    // Only a head start: the read maps what it needs itself.
                }
                memory_state[i] = kTaken;
            }
            memory_made[i].set_value();
        }
    });
    // Every way out waits for the thread, which stops after the region it is filling.
    struct StopReserving {
        std::atomic<bool>& stop;
        std::future<void>& thread;
        ~StopReserving() {
            stop = true;
            if (thread.valid()) thread.wait();
        }
    } stop_reserving_guard{stop_reserving, reserving};
    // A read shares the cores with the results not read yet: those being read, those still
    // being recorded (perhaps on this machine) and itself. A result that comes in after most
    // others were read gets more threads.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto unread = [&]() {
        unsigned count = 0;
        for (std::size_t i = merged; i < assignments.size(); ++i) {
            const Reading& r = readings[i];
            const bool empty = assignments[i].range.first > assignments[i].range.last;
            const bool read = r.read.valid() && r.read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            if (!empty && !read) ++count;
        }
        return std::max(1u, count);
    };
    const auto start_reading = [&](std::size_t i) {
        Reading& r = readings[i];
        if (r.read.valid() || assignments[i].range.first > assignments[i].range.last) return;
        // The file is removed once read, here rather than on the merging thread: removing a large
        // file takes time.
        r.read = std::async(std::launch::async,
                            [part = r.part.get(), path = assignments[i].result, why = &r.failure,
                             order = &r.order, threads = std::max(1u, cores / unread()),
                             state = &memory_state[i], memory = memory_ready[i]] {
                                int expected = kNotBegun;
                                if (!state->compare_exchange_strong(expected, kTaken)) memory.wait();
                                int read = 0;
                                try {
                                    read = part->ImportText(path, false, true, why, threads);
                                    if (read == 1) *order = part->CheckRecordOrder();
                                } catch (...) {
                                    if (why->empty()) *why = "The file could not be read.";
                                    read = 0;
                                }
                                ::unlink(path.c_str());
                                return read;
                            });
    };
    bool first = true;
    // Merges the sets read so far; with `wait`, waits for each read still going on. While
    // servers still record it merges only reads that are over, so that the folder keeps being
    // watched and each finished file is read as soon as it is complete.
    const auto merge_ready = [&](bool wait) {
        for (std::size_t i = merged; i < assignments.size(); ++i)
            if (assignments[i].done) start_reading(i);
        for (; merged < assignments.size() && assignments[merged].done; ++merged) {
            const Assignment& a = assignments[merged];
            Reading& r = readings[merged];
            // An empty share has no endpoints to merge.
            if (!r.read.valid()) {
                ::unlink(a.result.c_str());
                continue;
            }
            if (!wait && r.read.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
            pump_state.theRunStatus.SetText("Merging endpoints ...");
            const bool read = r.read.get() == 1;
            const bool fits = read && (first || recorded.SameLayout(*r.part));
            if (fits) recorded.AdoptImported(*r.part, !first, &r.order);
            r.part.reset();
            if (!fits) {
                if (!r.failure.empty()) session_log_write(r.failure + "\r\n");
                raise_error_text("Endpoint recording failed: the endpoints " + range_text(a.range) +
                                 " could not be merged.");
            }
            first = false;
        }
    };
    for (;;) {
        if (!poll.Wait()) {
            write_locked_file(folder + kCancelFileName, "cancel\n");
            raise_engine_error(kErrRunCancelled);
        }
        std::size_t missing = 0;
        for (Assignment& a : assignments) {
            if (a.done) continue;
            a.done = file_is_free(a.result);
            if (a.done) servers[a.server].busy = false;
        }
        const std::uint32_t now = pump_tick_count();
        for (Server& s : servers) {
            s.alive = s.alive && file_lock_state(s.pid_file) == FileLockState::held;
            const bool stopped = s.alive && s.busy && !s.timed_out && server_is_stopped(s);
            if (stopped && !s.stopped) s.stopped_since = now;
            s.stopped = stopped;
        }
        const auto stuck = [now](const Server& s) {
            return s.stopped && now - s.stopped_since >= kStoppedServerTimeOutMs;
        };
        for (Assignment& a : assignments) {
            if (a.done) continue;
            ++missing;
            const bool late = (time_out_ms > 0 && now - a.sent >= time_out_ms) || stuck(servers[a.server]);
            if (servers[a.server].alive && !late) continue;
            // Its server stopped, or keeps the range past the time-out (it may hang or be
            // stopped): a server that has finished records it instead.
            Server& gone = servers[a.server];
            auto idle = std::find_if(servers.begin(), servers.end(), [](const Server& s) {
                return s.alive && !s.busy && !s.timed_out;
            });
            if (idle != servers.end()) {
                session_log_write("The server " + server_name(gone) +
                                  (!gone.alive    ? " stopped"
                                   : stuck(gone) ? " is suspended and did not deliver within " + stopped_time_text()
                                                 : " did not deliver within the time-out") +
                                  "; the endpoints " + range_text(a.range) + " go to " +
                                  server_name(*idle) + ".\r\n");
                // A late server gets no more ranges; what it still writes is not read.
                if (gone.alive) gone.timed_out = true;
                a.server = static_cast<std::size_t>(idle - servers.begin());
                a.sent = pump_tick_count();
                send_command(*idle, title, a, folder);
                idle->busy = true;
                continue;
            }
            if (gone.alive && stuck(gone)) {
                // Suspended, with no other server that could take its range now or later.
                const bool other = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
                    return &s != &gone && s.alive && !s.timed_out && !stuck(s);
                });
                if (!other)
                    raise_error_text("Endpoint recording failed: the server " + server_name(gone) +
                                     " is suspended and did not deliver the endpoints " + range_text(a.range) +
                                     " within " + stopped_time_text() +
                                     ", and no other server is left to record them.");
            }
            if (gone.alive) continue;
            const bool any_alive = std::any_of(servers.begin(), servers.end(),
                                               [](const Server& s) { return s.alive; });
            if (!any_alive) {
                raise_error_text("Endpoint recording failed: the server " + server_name(gone) +
                                 " stopped before it recorded the endpoints " + range_text(a.range) +
                                 ", and no other server is left to record them.");
            }
        }
        merge_ready(missing == 0);
        std::snprintf(text, sizeof text, "Waiting for (%d of %d) servers ...",
                      static_cast<int>(missing), k);
        pump_state.theRunStatus.SetText(text);
        if (missing == 0) break;
    }
    // The whole set replaces the one recorded before; every share empty: the set holds nothing,
    // not what an earlier run left.
    if (first) {
        db.Clear();
    } else {
        db.AdoptImported(recorded, false);
    }
    // The set was recorded for this model, not imported from a file of the user's.
    db.origin_flags &= ~kEndpointsImported;
    if (context.rollback_state.output.log_completion) {
        const double seconds =
            log_state.plain_log_mode ? 0.0 : (pump_tick_count() - start) / 1000.0;
        std::snprintf(text, sizeof text, "\r\nEndpoint recording complete.\r\nElapsed time: %.3lfs\r\n",
                      seconds);
        session_log_write(text);
    }
}

}  // namespace jov

// Parallel endpoint recording: several Jov processes record the endpoints of one model through a
// shared working folder (the profile's "PathParallelEndptRecdr"), talking only through files.
//
// A server announces itself with a PID file "JOV_<computer>_<pid>.PID", on which it holds an
// exclusive lock for as long as it serves: a PID file nobody holds a lock on belongs to a
// server that is gone. It waits for its command file (".PID" replaced by ".CMD"), opens the
// workspace the command names in the folder, records the endpoints of its range with a full
// tree enumeration and writes them as "JOV_<computer>_<pid>_endpoints_<first>-<last>.CSV".
// The client splits the model's endpoints into one consecutive range per server, writes the
// command files, waits for the result files and merges them into the model's endpoint database.
//
// Every file is written under a lock: a file counts as complete once it exists and its writer
// no longer holds its lock. A result file appears under its name only once it is whole (the
// next client removes a partial one that no server holds any more). A
// server that stops before its range is recorded is noticed by its PID file: its range goes to
// a server that has finished, and when none is left the recording fails with a message that
// names the range. Nothing partial is merged. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace jov {

class CJovDoc;

struct RunContext;

inline constexpr char kNoRecordingFolder[] =
    "No working directory for parallel endpoint recording (set one in Home | Run | Info).\r\n";
inline constexpr char kNoEndpointServers[] =
    "No available Jov servers found for parallel endpoint recording.";
inline constexpr char kRecordCommandNotCreated[] =
    "Could not create record command (possibly some other client is using the servers).";
inline constexpr char kControlFileError[] =
    "Error writing control file for parallel endpoint recording.\r\n";
inline constexpr char kRecordingComplete[] = "Endpoint recording complete.";
inline constexpr char kCancelFileName[] = "CANCEL.CMD";
inline constexpr char kWaitingForCommand[] = "Waiting for command";
inline constexpr char kRecordingEndpoints[] = "Recording endpoints";

// Both sides look at the folder again after a short wait that doubles from the first to the
// longest while nothing changes: a file that appears is seen within some milliseconds
// without either side spinning. Where the system reports changes in the folder (those made
// on this computer), a wait ends as soon as a file in it is written, renamed into it or
// removed, so that a command or a result is taken at once.
inline constexpr std::uint32_t kRecordingPollFirstMs = 2;
inline constexpr std::uint32_t kRecordingPollLongestMs = 20;
// A wait between two looks at the folder: each call sleeps, pumping messages, and doubles the
// next sleep up to kRecordingPollLongestMs; a change in the folder ends the sleep early.
class FolderPoll {
public:
    explicit FolderPoll(const std::string& folder);
    ~FolderPoll();
    FolderPoll(const FolderPoll&) = delete;
    FolderPoll& operator=(const FolderPoll&) = delete;
    // Waits one step; false once a cancel is requested.
    bool Wait();

private:
    std::uint32_t next_ms_ = kRecordingPollFirstMs;
    int changes_ = -1;  // the folder's change notifications; -1: none, plain sleeps
};

// The profile value (section "Jov") that bounds, in seconds, how long the client leaves a range
// with its server before it gives the range to a server that is idle; 0 or missing: no bound.
inline constexpr char kRecordingTimeOutKey[] = "ParallelServerTimeout";
// The longest time-out taken: a week.
inline constexpr int kMostRecordingTimeOutSeconds = 7 * 24 * 3600;
// The time-out from the profile in milliseconds; 0: none.
std::uint32_t recording_time_out_ms();

// The most bytes of a command file a server reads.
inline constexpr std::uint64_t kMaxCommandFileSize = 65536;

// The working folder from the profile, ending in "/"; empty when none is set. Also keeps in the
// engine host's settings whether one is set.
std::string recording_folder();

// One server's share of the endpoints, numbered from 1 in the order the full tree enumeration
// visits them; both ends included (first > last: an empty share).
struct EndpointRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool operator==(const EndpointRange&) const = default;
};
// n endpoints over k servers: the first gets n / k + n % k, every other n / k, consecutively
// from endpoint 1. k must be positive.
std::vector<EndpointRange> split_endpoint_ranges(std::int32_t n, std::int32_t k);

// The four lines of a command file.
struct RecordCommand {
    std::string title;  // the workspace file's name in the folder
    EndpointRange range;
};
std::string format_record_command(const RecordCommand& command);

enum class CommandCheck {
    kRecord,              // a record command
    kNotRecord,           // line 1 is not "record", or a line is missing
    kTitleOutsideFolder,  // the title names no file directly inside the folder
};
// Reads a command file's text: line 1 "record" (blanks around it and case ignored), line 2 the
// title, lines 3 and 4 the range as decimal integers (leading blanks skipped, an optional
// sign, digits up to the first other character; none gives 0).
CommandCheck parse_record_command(std::string_view text, RecordCommand& out);
// Whether `title` is a plain file name: not empty, not "." or "..", without "/", "\" or NUL.
bool is_plain_file_name(std::string_view title);

// The file names of a server in the folder.
std::string pid_file_name(const std::string& computer, long pid);
std::string result_file_name(const std::string& pid_file, const EndpointRange& range);
// The command file of a PID file: ".PID" replaced by ".CMD".
std::string command_file_name(const std::string& pid_file);

// The system's computer name; empty when it cannot be read.
std::string computer_name();

// Writes `text` as a new file at `path` under the file's lock (created anew or truncated).
// Returns 0, EAGAIN when another process holds the file's lock, or another error number.
int write_locked_file(const std::string& path, std::string_view text);

// What a server asks of the program around it.
struct ServerHooks {
    // The open workspace, or null.
    std::function<CJovDoc*()> workspace;
    // Closes the open workspace without asking to save it; false when it stays open.
    std::function<bool()> close_workspace;
    // Opens the workspace file at the path; false when it could not be read.
    std::function<bool(const std::string& path)> open_workspace;
    // After a wait ended by a cancel: the program shows a new empty workspace.
    std::function<void()> after_cancel;
};

// The server role. The program calls RunStep from its event loop for as long as it returns
// true; the server holds its PID file's lock from its first step until it stops.
class EndpointServer {
public:
    explicit EndpointServer(ServerHooks hooks);
    ~EndpointServer();
    EndpointServer(const EndpointServer&) = delete;
    EndpointServer& operator=(const EndpointServer&) = delete;

    // One cycle: announce, wait for a command (or a cancel), record the range and write the
    // result file. Reports in the session log and the run status. True when the server goes on
    // serving; false when it stopped (no folder, a cancel while waiting, a command it refused,
    // a workspace it could not open or run, or a range it could not record). A run abandoned
    // because of the folder's cancel file goes on serving.
    bool RunStep();
    // The PID file's path while the server holds it; empty otherwise.
    const std::string& PidFile() const { return pid_path_; }

private:
    CJovDoc* OpenWorkspace() const { return hooks_.workspace ? hooks_.workspace() : nullptr; }
    bool Announce(const std::string& folder);
    void Stop();
    // Runs the command; true when the server goes on serving.
    bool Record(const std::string& folder, const RecordCommand& command);

    ServerHooks hooks_;
    FileWriteLock pid_lock_;
    std::string pid_path_;
};

// The client role, on the compiled model of `context` (prepared for a run): splits its
// endpoints over the servers of the folder, waits for them and merges their results into the
// context's endpoint database. Returns when every endpoint is merged; raises an engine error
// otherwise (a cancel writes the folder's cancel file first and raises "Run cancelled.").
void record_endpoints_with_servers(CJovDoc& workspace, RunContext& context);

}  // namespace jov

// The automation objects and one client connection's table of them.
//
// A client reaches the program through handles: ids in its connection's table, each naming
// one object the server handed out (the application, a workspace, a model, a result, a node, a
// tree node). A handle lives until the client releases it or disconnects. Every call names a
// handle; the table finds its object, the member table (member_table.h) checks the member and
// its arguments, and the object checks that what it stands for still exists before it acts: a
// document closed or a node deleted since fails with "No valid document reference", a
// workspace closed or replaced with "No workspace loaded". No object holds a pointer it has
// not checked first.
//
// The members act on the open workspace, which each connection's application object reaches
// through the holder the server gave the connection, and on the run drivers, on the one
// thread of the server. Failures are AutomationError exceptions carrying the member's text;
// most also become the application's LastError.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/member_table.h"
#include "automation/protocol.h"

namespace jov {
class CJovDoc;
class CJovSubDoc;
class WorkspaceHolder;
}

namespace jov::automation {

// A member's failure: its text, and whether it becomes LastError.
class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const std::string& text, bool store = true, int code = kErrException)
        : std::runtime_error(text), store_last_error(store), error_code(code) {}
    bool store_last_error;
    int error_code;
};

// The file formats of a result's picture.
enum class PictureFormat { kPng, kSvg, kBmp };

// What the server process lends the objects: where queued runs wait, the main window, and the
// desktop's views that draw a result's picture. A host without windows draws nothing and has
// its main window hidden.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    // A queued run was added; the server runs it from its event loop.
    virtual void RunQueued() = 0;
    // The end of the program with `code` (Exit), once the current call has been answered.
    virtual void Quit(int code) = 0;
    // The picture of the result document drawn `width` x `height` pixels (0: the view's own
    // size) into the file at `path`: 0 when written, kNoPicture when the document has none
    // (nothing written), else the error number of the failed write.
    static constexpr int kNoPicture = -1;
    virtual int SavePicture(CJovSubDoc& /*doc*/, int /*width*/, int /*height*/, PictureFormat /*format*/,
                            const std::string& /*path*/) {
        return kNoPicture;
    }
    // The same picture on the clipboard; false when the document has no picture.
    virtual bool CopyPicture(CJovSubDoc& /*doc*/, int /*width*/, int /*height*/) { return false; }
    // The main window's show state as a show command (0 hidden, 1 normal, 2 minimised, 3
    // maximised), and the window shown by a show command (Show).
    virtual int ShowState() { return 0; }
    virtual void Show(int /*command*/) {}
    // Puts the text on the clipboard as plain text; false when the process has no clipboard.
    virtual bool PutClipboardText(const std::string& text) {
        (void)text;
        return false;
    }
};

class Connection;
class ApplicationObject;

// The program-wide state of the server: the counter that tells workspaces apart and the
// queue of runs. Owned by the server; one per process.
struct ServerState {
    // Moves on each time the open workspace is replaced or closed through the server, so that
    // objects of an earlier workspace know they are stale.
    std::uint64_t workspace_serial = 1;
    AutomationHost* host = nullptr;

    // A queued run: its job id, the connection that asked (0 when it is gone), and the work.
    struct Job {
        std::uint64_t id = 0;
        std::uint64_t connection = 0;
        std::string request;
        std::function<void()> work;
    };
    std::deque<Job> queue;
    std::uint64_t next_job = 1;

    // Runs the oldest queued job; `notify` receives its connection, id, success and text.
    // False when nothing was queued.
    bool RunNextJob(const std::function<void(std::uint64_t connection, std::uint64_t job, bool ok,
                                             const std::string& error)>& notify);
};
ServerState& server_state();

// The base of every automation object.
class AutoObject : public std::enable_shared_from_this<AutoObject> {
public:
    explicit AutoObject(InterfaceId id, std::shared_ptr<ApplicationObject> app)
        : interface_(id), app_(std::move(app)) {}
    virtual ~AutoObject() = default;
    InterfaceId Interface() const { return interface_; }
    ApplicationObject& App() const { return *app_; }
    const std::shared_ptr<ApplicationObject>& AppPtr() const { return app_; }

    enum class Access { kGet, kPut, kCall };
    // Runs a member that the table knows, with its arguments converted to the listed types
    // (`value` is the put's value). Returns the result as JSON (null for none).
    virtual Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                        const Json& value) = 0;

protected:
    // Writes the API call log line "RIVOVE <class>::<member> <argument>".
    void Log(const std::string& member, const std::string& argument = {}) const;

private:
    InterfaceId interface_;
    std::shared_ptr<ApplicationObject> app_;
};

// The application object's settings and error state (one per connection: each connection is
// one activation of the program's application class).
class ApplicationObject : public AutoObject {
public:
    // An application object over `workspaces`, where the server keeps its open workspace.
    explicit ApplicationObject(WorkspaceHolder& workspaces) : AutoObject(kApplication, nullptr), workspaces_(workspaces) {}
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                const Json& value) override;
    void LogApiCall(const std::string& member, const std::string& argument) const;

    int log_api_calls = 0;
    int display_run_status = 0;  // started by an automation client: no status display
    int run_asynchronous = 0;
    std::string last_error;
    std::string post_run_macro;
    // 1: the workbooks' macros that this client's calls ask for may run (macro_consent.h).
    int allow_excel_macros = 0;
    std::uint32_t rot_cookie = 0;

    // The open workspace, or null; and where the server keeps it, to open or close one.
    CJovDoc* Workspace() const;
    WorkspaceHolder& Workspaces() const { return workspaces_; }

private:
    WorkspaceHolder& workspaces_;
};

// One client connection: its handle table.
class Connection {
public:
    // A connection whose objects act on the workspace `workspaces` keeps.
    Connection(std::uint64_t id, WorkspaceHolder& workspaces);
    ~Connection();
    std::uint64_t Id() const { return id_; }

    // Answers one request line; empty for a notification (no id).
    std::string Handle(std::string_view line);
    // The same for a request already decoded.
    Json Dispatch(const Request& request);

    // Adds an object and returns its handle value ({"handle":N,"interface":...}), or null.
    Json Hand(std::shared_ptr<AutoObject> object);
    AutoObject* Find(std::int64_t handle) const;
    std::size_t HandleCount() const { return handles_.size(); }
    const std::shared_ptr<ApplicationObject>& Application() const { return app_; }

    static constexpr std::int64_t kApplicationHandle = 1;

private:
    std::uint64_t id_;
    std::shared_ptr<ApplicationObject> app_;
    std::map<std::int64_t, std::shared_ptr<AutoObject>> handles_;
    std::int64_t next_handle_ = 2;
};

// The describe answer: every interface, or the one named ("" all); null when unknown.
Json describe(const std::string& interface_name);

// The rows of a grid sheet that Data returns, given the label filter (empty: every row): the
// fixed rows and the data rows whose first cell is a text in the filter. The array is as long
// as the rows taken, however many filter entries there are.
struct GridSheetView {
    int rows = 0;
    int fixed_rows = 0;
    std::function<bool(int row, std::string& first_text)> first_cell_text;
};
std::vector<int> grid_rows_taken(const GridSheetView& sheet, const std::vector<std::string>& filter);

// MonteSeed put: the state words the seed n gives (s = -n, computed without overflow for
// INT32_MIN) and half of it for the library generator.
struct SeedWords {
    std::int32_t engine;
    std::int32_t library;
};
SeedWords seed_words(std::int32_t n);

}  // namespace jov::automation

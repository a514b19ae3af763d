/*
 * Answers automation requests by running members on objects that stand for the application, the
 * workspace and its models, results and nodes. A request line enters Connection::Handle, is
 * decoded, and is checked in Dispatch against the member tables before the Invoke of the object
 * behind the handle switches on the member's dispid. Objects handed out stay in the connection's
 * table and reach the client as handle numbers. They hold raw document pointers, so a shared
 * workspace serial and a key are compared before use. Run members execute at once or wait in the
 * server queue for RunNextJob, and their failures travel as AutomationError.
 */
#include "automation/objects.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/errors.h"
#include "core/number_display.h"
#include "core/pool.h"
#include "core/log.h"
#include "engine/collector.h"
#include "engine/run_context.h"
#include "grids/grid_doc.h"
#include "grids/grid_export.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"
#include "platform/files.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "runs/pool_strings.h"
#include "runs/prepare.h"
#include "runs/run_driver.h"
#include "runs/sensitivity_run.h"
#include "runs/tornado_run.h"
#include "workspace/program_text.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace {

constexpr char kNoWorkspace[] = "No workspace loaded";
constexpr char kNoDocument[] = "No valid document reference";
constexpr char kNoModels[] = "No models or driver programs found.";
constexpr char kInvalidOption[] = "Invalid option.";
constexpr char kReadOnly[] = "Unable to write read-only property.";
constexpr char kOnlyModels[] = "Property or method only valid for Models";
constexpr int kReleaseNumber = 90200;

// ---- Argument conversion --------------------------------------------------------------------
std::int32_t as_long(const Json& v) {
    // A JSON number written with a decimal point is held as floating, so 2.0 is refused here just
    // as text is.
    if (!v.is_number_integer()) throw AutomationError("Type mismatch: a whole number was expected.", false, kErrInvalidParams);
    const std::int64_t n = v.get<std::int64_t>();
    // Reading 64 bits first lets a value such as 2147483648 be refused; narrowed straight to 32
    // bits it would turn into -2147483648.
    if (n < INT32_MIN || n > INT32_MAX) throw AutomationError("Type mismatch: the number is out of range.", false, kErrInvalidParams);
    return static_cast<std::int32_t>(n);
}
double as_double(const Json& v) {
    // Integers pass this test as well, so a client may send 5 where 5.0 is meant.
    if (!v.is_number()) throw AutomationError("Type mismatch: a number was expected.", false, kErrInvalidParams);
    return v.get<double>();
}
std::string as_text(const Json& v) {
    if (!v.is_string()) throw AutomationError("Type mismatch: a text was expected.", false, kErrInvalidParams);
    return v.get<std::string>();
}
// Calls the converters just for the error they raise and drops their results. kULong goes through
// as_long too, so it has the signed 32-bit range, and a type without a case here passes unchecked.
void check_type(ValueType t, const Json& v) {
    switch (t) {
        case ValueType::kLong: case ValueType::kULong: as_long(v); break;
        case ValueType::kDouble: as_double(v); break;
        case ValueType::kText: as_text(v); break;
        default: break;
    }
}

// A raised JovError inside a member (for instance a failed file write) ends it with its text.
[[noreturn]] void fail(const std::string& text, bool store = true) { throw AutomationError(text, store); }

// Batch mode for the length of a member's work, off again on every way out.
struct BatchGuard {
    // The destructor writes 0 instead of the earlier value, so guards do not nest: when an inner
    // guard ends, batch mode is off for the outer one too.
    BatchGuard() { error_state.batch_mode = 1; }
    ~BatchGuard() { error_state.batch_mode = 0; }
    // A copy would switch batch mode off when it died, while the first guard's work was still
    // going on.
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;
};

// The pointer is compared by address and is read only once it has been found in the workspace's
// own list, so a pointer to a closed document can be passed in. The key then tells apart a new
// document that was allocated at the address of an old one.
bool document_in_workspace(const CJovSubDoc* doc, std::int32_t key) {
    if (theWorkspaceDoc == nullptr || doc == nullptr) return false;
    for (const auto& d : theWorkspaceDoc->documents())
        if (d.get() == doc) return doc->key == key;
    return false;
}

// The node's per-state table: three doubles per value entry; a double whose top 16 bits are
// all ones is unset.
constexpr std::size_t kStateItemBytes = 24;
// This bit pattern is a NaN, so no ordinary number can be mistaken for the mark.
constexpr std::uint64_t kUnsetDouble = 0xFFFF000000000000ull;
// Reads slot `index` of the per-state table. False means there is no table, no value entry or an
// unset slot, and `out` is then left as it was. The index must lie within the table, which for one
// value entry has slots 0 to 2.
bool state_double(const ModelNode& node, int index, double& out) {
    if (node.tables[2] == nullptr || node.table_entries[1] < 1) return false;
    std::uint64_t bits;
    // The table is a char block without a promise of alignment for doubles, hence the byte copy.
    // Index 1 reads bytes 8 to 15.
    std::memcpy(&bits, node.tables[2] + 8 * index, sizeof bits);
    // The shift leaves the top 16 bits: kUnsetDouble gives 0xFFFF and counts as unset, while 1.0
    // gives 0x3FF0 and is taken. The lower 48 bits play no part.
    if ((bits >> 48) == 0xFFFF) return false;
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// Looks for the address in the list of every node kind. The pointer asked about is compared but
// not followed, so it may belong to a node that has been deleted.
bool node_in_model(const CDrawDoc& doc, const ModelNode* node) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n != nullptr; n = n->next)
            if (n == node) return true;
    return false;
}

// Same test as node_in_model, over the single list of tree nodes.
bool tree_node_in_model(const CDrawDoc& doc, const TreeNode* node) {
    for (const TreeNode* t = doc.tree_first; t != nullptr; t = t->next)
        if (t == node) return true;
    return false;
}

// ---- Objects bound to a workspace document ---------------------------------------------------
// What a model, result, node or tree node object remembers of its document, to find out
// before each use whether it still stands.
struct DocumentRef {
    // Borrowed: the workspace owns the document and can delete it at any time between two
    // requests, so go through Check before following this pointer.
    CJovSubDoc* doc = nullptr;
    std::int32_t key = 0;
    // The workspace counter at the time of binding. Opening, creating or closing a workspace
    // raises it, so an older reference fails even if a new document happens to have the same
    // address and key.
    std::uint64_t serial = 0;
    // A null document binds with key 0, and Check then fails with kNoDocument.
    void Bind(CJovSubDoc* d) {
        doc = d;
        key = d ? d->key : 0;
        serial = server_state().workspace_serial;
    }
    // The document check: "No workspace loaded", then "No valid document reference".
    CJovSubDoc& Check() const {
        if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
        // The cheap tests come first and cut off the search: a reference with an old serial is
        // refused without walking the document list.
        if (doc == nullptr || serial != server_state().workspace_serial || !document_in_workspace(doc, key))
            fail(kNoDocument);
        return *doc;
    }
};

std::shared_ptr<AutoObject> make_model_object(const std::shared_ptr<ApplicationObject>& app, CJovInputDoc* doc);
std::shared_ptr<AutoObject> make_result_object(const std::shared_ptr<ApplicationObject>& app, CJovSubDoc* doc);
std::shared_ptr<AutoObject> make_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                             ModelNode* node);
std::shared_ptr<AutoObject> make_tree_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                                  TreeNode* node);
std::shared_ptr<AutoObject> make_workspace_object(const std::shared_ptr<ApplicationObject>& app);

// ---- Workspace object ---------------------------------------------------------------------
class WorkspaceObject : public AutoObject {
public:
    // Binds to the workspace that is current now. The run options are fields of this object, so
    // another object from the Workspace property starts with the default options and does not
    // share the ones set here.
    explicit WorkspaceObject(std::shared_ptr<ApplicationObject> app) : AutoObject(kWorkspace, std::move(app)) {
        workspace_ = theWorkspaceDoc;
        serial_ = server_state().workspace_serial;
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CJovDoc& CheckWorkspace() const {
        // The address alone is not enough, because a new workspace may be allocated where the old
        // one was; the serial tells them apart.
        if (workspace_ == nullptr || theWorkspaceDoc != workspace_ || serial_ != server_state().workspace_serial)
            fail(kNoWorkspace);
        return *workspace_;
    }
    // Every run needs a current workspace with a main model; this gives back the model so that the
    // caller need not look it up again.
    CJovInputDoc& CheckRunPreconditions() const {
        CJovDoc& w = CheckWorkspace();
        if (w.mainModel == nullptr) fail(kNoModels);
        return *w.mainModel;
    }
    // Runs a request now, or queues it when the application runs asynchronously.
    Json Request(Connection& c, const std::string& name, void (WorkspaceObject::*body)());
    // The common frame of the run bodies; `work` does the body's own checks and the run.
    void RunFrame(int context_choice, const char* generic_error, bool rearm_seed,
                  const std::function<void(RunContext&, CJovInputDoc&)>& work);
    void ExecuteDecisionAnalysis();
    void ExecuteMonteCarloSimulation();
    void ExecuteTornado();
    void ExecuteOptionValue();
    void ExecuteRainbow();
    void ResetMonteSeed();
    int UsedPolicyLevels(const CompiledModel& model);

    CJovDoc* workspace_ = nullptr;
    std::uint64_t serial_ = 0;
    // Options (the run options the run requests copy into the model's).
    int policy_tree_ = 1, policy_summary_ = 0, evaluation_method_ = 0, value_of_info_ = 0;
    // distribution_ is 0 for no risk profile, and 1 to 6 are handed to the collector less one.
    // distribution_intervals_ may also be -1, which leaves the number to the run body.
    int value_correlations_ = 0, fat_policy_ = 0, distribution_intervals_ = 500, distribution_ = 1;
    // A negative policy_levels_ stands for as many levels as the model has; see UsedPolicyLevels.
    // initial_alternatives_ starts at 2, which the run bodies treat as on, while a put stores 0 or
    // 1.
    int distribution_index_ = 0, record_endpoints_ = 0, policy_levels_ = -1, initial_alternatives_ = 2;
    // graph_format_ keeps -1 until a client sets it, and its setter takes just 0 or 1, so -1
    // cannot be restored by a put.
    int samples_initial_ = 1000, samples_restart_ = 100, graph_format_ = -1;
    int ts_from_ = 0, ts_periods_ = 0, ts_initial_ = 0;
    // Filled from the arguments of RunTornado and RunRainbow right before the run is requested,
    // and checked inside the run bodies.
    int tornado_type_ = 0, tornado_opt_ = 0, rainbow_count_ = 1;
    // Elements 0 and 1 belong to the two values a rainbow run can vary; with rainbow_count_ at 1
    // the run ignores element 1.
    double rainbow_low_[2] = {0, 0}, rainbow_high_[2] = {0, 0}, rainbow_step_[2] = {0, 0};
    std::string rainbow_name_[2];
    std::string data_report_values_;
};

// The session log file the clients set (LogFile).
std::string log_file_name;

// ---- Model object -----------------------------------------------------------------------------
class ModelObject : public AutoObject {
public:
    ModelObject(std::shared_ptr<ApplicationObject> app, CJovInputDoc* doc) : AutoObject(kModel, std::move(app)) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    // The cast holds because this class is bound to CJovInputDoc pointers alone, and the check has
    // just shown that the pointer still names the same document.
    CJovInputDoc& Check() const { return static_cast<CJovInputDoc&>(ref_.Check()); }
    DocumentRef ref_;
};

// ---- Result object -----------------------------------------------------------------------------
class ResultObject : public AutoObject {
public:
    ResultObject(std::shared_ptr<ApplicationObject> app, CJovSubDoc* doc) : AutoObject(kResult, std::move(app)) {
        ref_.Bind(doc);
        // The count is taken once, when the object is made. It does not follow later changes of
        // the document, which is why CheckSheet also asks the grid itself.
        if (auto* out = dynamic_cast<CJovOutputDoc*>(doc)) sheet_count_ = out->GetSheetCount();
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CJovSubDoc& Check() const { return ref_.Check(); }
    // The sheet check against the stored count and the grid's real sheets.
    CGridDoc& CheckSheet(int sheet) const;
    DocumentRef ref_;
    // -1 marks a document that is not an output document, and CheckSheet refuses a negative count.
    // A client can overwrite the value through dispid 11.
    int sheet_count_ = -1;
    int display_[2] = {0, 0};
};

// ---- Node and tree-node objects ---------------------------------------------------------
class NodeObject : public AutoObject {
public:
    // The id is read from the node at once, so the node must not be null; make_node_object sees to
    // that.
    NodeObject(std::shared_ptr<ApplicationObject> app, CDrawDoc* doc, ModelNode* node)
        : AutoObject(kNode, std::move(app)), node_(node), object_id_(node->object_id) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CDrawDoc& Doc() const {
        auto& d = static_cast<CDrawDoc&>(ref_.Check());
        // The order matters: object_id may be read only after the search has shown that the node
        // still exists. The id then catches a new node that took over the address of a deleted
        // one.
        if (!node_in_model(d, node_) || node_->object_id != object_id_) fail(kNoDocument);
        return d;
    }
    DocumentRef ref_;
    ModelNode* node_;
    std::uint32_t object_id_;
};

class TreeNodeObject : public AutoObject {
public:
    TreeNodeObject(std::shared_ptr<ApplicationObject> app, CDrawDoc* doc, TreeNode* node)
        : AutoObject(kTreeNode, std::move(app)), node_(node) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CDrawDoc& Doc() const {
        auto& d = static_cast<CDrawDoc&>(ref_.Check());
        if (!tree_node_in_model(d, node_)) fail(kNoDocument);
        return d;
    }
    DocumentRef ref_;
    TreeNode* node_;
};

// A null document gives a null object, which Connection::Hand turns into a null result for the
// client instead of an error.
std::shared_ptr<AutoObject> make_model_object(const std::shared_ptr<ApplicationObject>& app, CJovInputDoc* doc) {
    return doc ? std::make_shared<ModelObject>(app, doc) : nullptr;
}
std::shared_ptr<AutoObject> make_result_object(const std::shared_ptr<ApplicationObject>& app, CJovSubDoc* doc) {
    return doc ? std::make_shared<ResultObject>(app, doc) : nullptr;
}
std::shared_ptr<AutoObject> make_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                             ModelNode* node) {
    return node ? std::make_shared<NodeObject>(app, doc, node) : nullptr;
}
std::shared_ptr<AutoObject> make_tree_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                                  TreeNode* node) {
    return node ? std::make_shared<TreeNodeObject>(app, doc, node) : nullptr;
}
std::shared_ptr<AutoObject> make_workspace_object(const std::shared_ptr<ApplicationObject>& app) {
    return std::make_shared<WorkspaceObject>(app);
}

// The kinds of result document that Results searches and ActiveReports lists, in order.
constexpr int kResultKindOrder[] = {32, 40, 34, 33, 64, 35, 36, 84, 85, 82, 83, 37, 38, 39, 41, 42, 18, 16};

// The outer loop runs over the kinds, so documents come out grouped by kind in table order and,
// within a kind, in workspace order. A title shared by documents of kinds 33 and 34 therefore
// finds the one of kind 34 first. Documents of kinds not in the table, such as models, are left
// out.
std::vector<CJovSubDoc*> result_documents(const CJovDoc& w) {
    std::vector<CJovSubDoc*> out;
    for (int kind : kResultKindOrder)
        for (const auto& d : w.documents())
            if (w.GetSubDocKind(d.get()) == kind) out.push_back(d.get());
    return out;
}

std::string upper(std::string s) {
    // std::toupper is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// A new bar chart of the workspace for a tornado or option value run, belonging to the model.
CBarGraphDoc& new_chart(CJovDoc& workspace, const CJovInputDoc& model) {
    auto made = std::make_unique<CBarGraphDoc>();
    // The key and the owning model's key are set before the chart is added. After that the
    // workspace owns it, and callers hold just a reference until CloseDocument.
    made->key = workspace.NewSubDocKey();
    made->main_model_key = model.key;
    return static_cast<CBarGraphDoc&>(workspace.AddDocument(std::move(made)));
}

// Runs `fill` on a new chart; a failed run closes the half-made chart and passes on.
void run_on_new_chart(CJovDoc& workspace, const CJovInputDoc& model, const std::function<void(CBarGraphDoc&)>& fill) {
    CBarGraphDoc& chart = new_chart(workspace, model);
    try {
        fill(chart);
    } catch (...) {
        workspace.CloseDocument(&chart);
        // Rethrowing keeps the type of the exception, which RunFrame needs in order to choose
        // between the specific text and the generic one.
        throw;
    }
}

// Gives the extension with its dot, or nothing. A dot counts only after the last slash:
// "a/report.csv" gives ".csv", while in "out.d/report" the dot at 3 lies before the slash at 5 and
// the result is empty.
std::string extension_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

}  // namespace

// ---- Server state -------------------------------------------------------------------------
ServerState& server_state() {
    // One state for the whole process, made at first use, so all connections share the job queue
    // and the workspace serial.
    static ServerState state;
    return state;
}

// Runs the oldest waiting job and tells `notify` how it ended. The result says whether there was a
// job to run, not whether it succeeded, so a caller can loop until it gets false.
bool ServerState::RunNextJob(const std::function<void(std::uint64_t, std::uint64_t, bool, const std::string&)>& notify) {
    if (queue.empty()) return false;
    // The job leaves the queue before it runs, so work that queues further requests cannot disturb
    // it and a failing job is not tried again.
    Job job = std::move(queue.front());
    queue.pop_front();
    bool ok = true;
    std::string error;
    try {
        // Catching AutomationError is enough for the queued runs, because RunFrame turns a
        // JovError or a lack of memory during the run into one.
        job.work();
    } catch (const AutomationError& e) {
        ok = false;
        error = e.what();
    }
    // Runs before the notification, so its effects are in place when the client hears of the
    // success.
    if (ok && job.after_success) job.after_success();
    // The connection number is 0 here if the client went away while the job waited; see the
    // Connection destructor.
    if (notify) notify(job.connection, job.id, ok, error);
    return true;
}

// The engine takes the negated seed and the library half of it, rounded towards zero: 7 gives -7
// and -3. For INT32_MIN the negation, 2147483648, is held at 2147483647 and the half is
// 1073741823.
SeedWords seed_words(std::int32_t n) {
    // -INT32_MIN has no 32-bit value: the seed is held at the largest one.
    const std::int64_t wide = -static_cast<std::int64_t>(n);
    const std::int32_t s = static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
    return {s, s / 2};
}

// Returns the row numbers to show: all of them for an empty filter, otherwise the fixed rows and
// those whose first cell equals a filter entry exactly. With one fixed row, the filter "A" and
// first cells "", "A", "B", "A", rows 0, 1 and 3 are taken.
std::vector<int> grid_rows_taken(const GridSheetView& sheet, const std::vector<std::string>& filter) {
    std::vector<int> rows;
    for (int r = 0; r < sheet.rows; ++r) {
        bool take = filter.empty() || r < sheet.fixed_rows;
        if (!take) {
            std::string first;
            // The callback may be unset, and it returns false for a cell without text; in both
            // cases, as with an empty text, the row is not taken.
            if (sheet.first_cell_text && sheet.first_cell_text(r, first) && !first.empty())
                take = std::find(filter.begin(), filter.end(), first) != filter.end();
        }
        if (take) rows.push_back(r);
    }
    return rows;
}

// ---- Logging --------------------------------------------------------------------------------
void ApplicationObject::LogApiCall(const std::string& member, const std::string& argument) const {
    // The LogAPICalls option switches these lines on, separately for each connection's application
    // object.
    if (log_api_calls == 0) return;
    session_log_write("RIVOVE " + member + " " + argument + "\n");
}

void AutoObject::Log(const std::string& member, const std::string& argument) const {
    // Indexed by interface_, so the order must follow the interface numbering; a new interface
    // needs its name at the matching place.
    static const char* const kClass[] = {"CJovApplication", "CJovModel", "CJovResult", "CJovWorkspace",
                                         "CJovNode", "CJovTreeNode", "CJovPortfolioGroup", "CJovPortfolioElement"};
    // app_ is null in the application object itself, and then this object is the
    // ApplicationObject, which makes the downcast valid.
    const ApplicationObject& app = app_ ? *app_ : static_cast<const ApplicationObject&>(*this);
    app.LogApiCall(std::string(kClass[interface_]) + "::" + member, argument);
}

namespace {
// The implementation name of a member for the log line: Get/Set before properties.
std::string log_name(const MemberInfo& m, AutoObject::Access access, bool application) {
    if (m.kind == MemberKind::kMethod) return m.name;
    // A put of LogFile is logged as "put_LogFile" on the application, whereas the other objects
    // give names of the form "SetX" and "GetX". Methods keep their plain name.
    if (application) return std::string(access == AutoObject::Access::kPut ? "put_" : "get_") + m.name;
    return std::string(access == AutoObject::Access::kPut ? "Set" : "Get") + m.name;
}
}  // namespace

// ---- Application object ---------------------------------------------------------------------
Json ApplicationObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args,
                               const Json& value) {
    const bool put = access == Access::kPut;
    std::string logged;
    // These three members have a text as their first argument that is worth logging. Dispatch has
    // already checked the number and types of the arguments, so at(0) exists.
    if (m.dispid == 3 || m.dispid == 7 || m.dispid == 15) logged = as_text(args.at(0));
    // Exit logs itself after the CloseWorkspace it performs.
    if (m.dispid != 8) Log(log_name(m, access, true), logged);
    ServerState& server = server_state();
    switch (m.dispid) {
        case 1: {  // Warning: no one to show a box to; the text goes to the session log.
            show_warning(as_text(args.at(0)));
            return nullptr;
        }
        case 2: return kReleaseNumber;
        case 3: {  // OpenWorkspace
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            // Raised before the file is opened, so objects of the earlier workspace stop working
            // even when the opening fails.
            ++server.workspace_serial;
            if (open_workspace_file(path) == nullptr) fail("Invalid file name or unable to open file");
            return nullptr;
        }
        case 4: {  // CloseWorkspace
            BatchGuard batch;
            // Closing without a workspace succeeds quietly and leaves the serial alone.
            if (theWorkspaceDoc != nullptr) {
                ++server.workspace_serial;
                close_workspace();
            }
            return nullptr;
        }
        case 5: {  // NewWorkspace
            ++server.workspace_serial;
            open_new_workspace();
            return nullptr;
        }
        case 6: {  // SaveWorkspace
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            if (theWorkspaceDoc->pathName.empty()) fail("File unnamed or unable to save file");
            BatchGuard batch;
            bool saved = false;
            // A save can fail by returning false or by raising a JovError; both end in the same
            // message for the client.
            try {
                saved = theWorkspaceDoc->OnSaveDocument(theWorkspaceDoc->pathName);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            return nullptr;
        }
        case 7: {  // SaveWorkspaceAs
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            BatchGuard batch;
            const std::string path = as_text(args.at(0));
            bool saved = false;
            try {
                saved = theWorkspaceDoc->OnSaveDocument(path);
            } catch (const JovError&) {
                saved = false;
            }
            if (!saved) fail("File unnamed or unable to save file");
            // The new name is adopted after a successful write, so a failed save leaves the
            // workspace under its old name.
            theWorkspaceDoc->pathName = path;
            return nullptr;
        }
        case 8: {  // Exit
            const int code = as_long(args.at(0));
            {
                BatchGuard batch;
                const MemberInfo* close = find_member(kApplication, "CloseWorkspace");
                // Going through the member instead of calling close_workspace directly brings
                // along its log line and the new serial, so that remaining objects no longer
                // match.
                Invoke(c, *close, Access::kCall, Json::array(), nullptr);
            }
            Log("Exit");
            // Without a host, Exit closes the workspace and returns, and the process goes on.
            if (server.host) server.host->Quit(code);
            return nullptr;
        }
        case 9: return last_error;
        case 10: {  // LogFile
            if (!put) return log_file_name;
            const std::string path = as_text(value);
            // An empty path is the way to stop logging to a file.
            if (path.empty()) {
                close_session_log_file();
                log_file_name.clear();
                return nullptr;
            }
            // Setting the same path again leaves the open file as it is instead of closing and
            // reopening it.
            if (path == log_file_name) return nullptr;
            close_session_log_file();
            // Cleared before the new file is tried, so after a failed opening the property reads
            // as empty and a second put of the same path is not mistaken for no change.
            log_file_name.clear();
            if (open_session_log_file(path) != 0) fail("Could not open log file");
            log_file_name = path;
            return nullptr;
        }
        case 11: case 12: {
            std::string text = as_text(args.at(0));
            // The two members differ in the line end alone: dispid 11 writes the text as given, so
            // a client can build one line from several calls.
            if (m.dispid == 12) text += "\r\n";
            session_log_write(text);
            return nullptr;
        }
        case 13: {  // ErrorsToLog
            if (!put) return error_state.log_mode;
            const int v = as_long(value);
            if (v < 0 || v > 2) fail("ErrorsToLog needs to be 0, 1 or 2.");
            error_state.log_mode = v;
            return nullptr;
        }
        case 14: {  // Show: the automation server has no main window.
            if (!put) return 0;
            fail("The automation server has no main window to show.");
        }
        case 15: {  // Options
            if (as_text(args.at(0)) != "LogAPICalls") fail(kInvalidOption);
            if (!put) return log_api_calls;
            log_api_calls = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        }
        case 16: {  // Workspace
            if (theWorkspaceDoc == nullptr) fail(kNoWorkspace);
            return c.Hand(make_workspace_object(c.Application()));
        }
        case 17:
            if (!put) return display_run_status;
            display_run_status = as_long(value);
            return nullptr;
        case 18:
            if (!put) return run_asynchronous;
            // WorkspaceObject::Request looks at this when a run is asked for; changing it has no
            // effect on runs that are already queued.
            run_asynchronous = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        case 19:
            if (!put) return post_run_macro;
            post_run_macro = as_text(value);
            return nullptr;
        case 26: rot_cookie = static_cast<std::uint32_t>(c.Id()); return nullptr;
        case 27: rot_cookie = 0; return nullptr;
        default: break;
    }
    fail("Not implemented.");
}

// ---- Workspace object -----------------------------------------------------------------------
int WorkspaceObject::UsedPolicyLevels(const CompiledModel& model) {
    // Works out how many policy levels a run uses and stores adjustments in policy_levels_, where
    // the client can read them. For a model four levels deep, -1 gives 4, 1 is raised to 2 and 6
    // is cut to 4. The const_cast is needed because sequence_fields takes a changeable model.
    const int levels = sequence_fields(const_cast<CompiledModel&>(model)).max_decision_depth;
    // Without a policy tree, or with at most one level of decisions, there is nothing to draw and
    // the result is 0.
    if (policy_tree_ == 0 || levels <= 1) policy_levels_ = 0;
    if (policy_levels_ == 1) policy_levels_ = 2;
    return policy_levels_ < 0 ? levels : std::min(policy_levels_, levels);
}

void WorkspaceObject::ResetMonteSeed() {
    Log("ResetMonteSeed");
    // Tells RunFrame that the seed already comes from the clock, so it need not be set anew after
    // the run.
    workspace_globals.clock_seeding = true;
    // The mask keeps 31 bits, so the value fits in 32 bits after negation. Like the engine word
    // from seed_words for a positive seed, it is not above zero.
    const std::int32_t s = static_cast<std::int32_t>(-(std::time(nullptr) & 0x7fffffff));
    auto set = [&](RunContext& ctx, bool both) {
        ctx.engine_random_state[0] = s;
        ctx.library_random_state[0] = s / 2;
        // Each context has two state words for each generator. The contexts of the main model get
        // both, the default context just the first.
        if (both) {
            ctx.engine_random_state[1] = s;
            ctx.library_random_state[1] = s / 2;
        }
    };
    if (theWorkspaceDoc && theWorkspaceDoc->mainModel) {
        set(theWorkspaceDoc->mainModel->run_contexts[0], true);
        set(theWorkspaceDoc->mainModel->run_contexts[1], true);
    }
    set(default_run_context(), false);
}

void WorkspaceObject::RunFrame(int context_choice, const char* generic_error, bool rearm_seed,
                               const std::function<void(RunContext&, CJovInputDoc&)>& work) {
    // Raises before batch mode is switched on, so at this point there is nothing to undo.
    CJovInputDoc& model = CheckRunPreconditions();
    error_state.batch_mode = 1;
    // Errors are kept as text while the run unwinds and are raised at the end; thrown directly,
    // they would skip the clean-up below.
    std::string own_error;
    bool ok = false;
    try {
        // A nonzero result means the model was prepared. The run also needs a compiled model with
        // a main sequence; if one is missing, `ok` stays false and the caller's generic text is
        // raised.
        if (prepare_analysis_run(context_choice, false, false, kReplayNone, false) != 0 &&
            current_run_context != nullptr && current_run_context->compiled_model != nullptr &&
            current_run_context->compiled_model->main_sequence != nullptr) {
            work(*current_run_context, model);
            ok = true;
        }
    } catch (const AutomationError& e) {
        own_error = e.what();
    } catch (const JovError&) {
        // Reported by the engine's error path.
    } catch (const std::bad_alloc&) {
        own_error = "Insufficient memory.";
    }
    // Done after success and failure alike, so no later code finds a pointer to the context of a
    // finished run.
    current_run_context = nullptr;
    error_state.batch_mode = 0;
    // A seed put through MonteSeed serves for one such run: the put clears clock_seeding, the run
    // uses the seed, and this line goes back to the clock. To repeat a simulation, a client sets
    // the seed again before each run.
    if (rearm_seed && !workspace_globals.clock_seeding) ResetMonteSeed();
    // A message raised by the body wins over the generic one. A JovError leaves both `own_error`
    // empty and `ok` false, so it ends in the generic text.
    if (!own_error.empty()) fail(own_error);
    if (!ok) fail(generic_error);
}

void WorkspaceObject::ExecuteDecisionAnalysis() {
    // The false argument makes RunFrame leave a client's seed in place, so it still counts for a
    // later simulation.
    RunFrame(kFirstRunContext, "Error running decision analysis.", false, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        if (compiled.settings.requires_monte_carlo)
            fail("Cannot run a Decision Analysis because this model contains continuous chance nodes. Try running a Monte Carlo simulation instead.");
        RunOptions& options = model.run_options;
        options.risk_profile = distribution_ != 0 ? 1 : 0;
        // Without a distribution there are 0 intervals; -1 stands for 500, and 200 stays 200. The
        // number goes into the model's options and into the context that is already prepared.
        options.distribution_intervals = distribution_ == 0 ? 0 : distribution_intervals_ == -1 ? 500 : distribution_intervals_;
        ctx.distribution_intervals = options.distribution_intervals;
        // The collector counts its modes from 0, so a distribution_ of 3 becomes mode 2.
        if (distribution_ != 0) set_collect_mode(ctx.distribution_collector, distribution_ - 1, distribution_index_, distribution_index_);
        find_first_sequence_event(ctx);
        options.initial_alternatives_profile = initial_alternatives_ != 0 ? 1 : 0;
        // Endpoints of an earlier run must go first, or they would stand beside the new ones.
        ctx.endpoint_database.Clear();
        // Endpoints are recorded with evaluation method 1 alone; with another method the client's
        // flag has no effect.
        options.record_endpoints = evaluation_method_ == 1 && record_endpoints_ != 0 ? 1 : 0;
        options.fat_policy = fat_policy_;
        options.policy_tree = policy_tree_;
        // Kept in a local because it is needed again after the run, to decide on the policy tree
        // document.
        const int levels = UsedPolicyLevels(compiled);
        options.policy_levels = levels;
        options.policy_summary = policy_summary_;
        options.value_correlations = value_correlations_;
        options.value_of_information = value_of_info_;
        options.evaluation_method = evaluation_method_;
        AnalysisRequest request;
        // Policies have to be recorded during the run if either the tree or the summary is to be
        // made from them afterwards.
        request.outputs.record_policy = levels != 0 || policy_summary_ != 0;
        request.outputs.policy_depth = kPolicyDepthOfModel;
        // From here on the body uses the model, the request and its own locals, and no longer
        // `ctx` or `compiled`.
        current_run_context = nullptr;
        if (!run_decision_analysis_command(request)) fail("Error running decision analysis.");
        if (theWorkspaceDoc != nullptr) {
            // `levels` is 0 for a model with a single level of decisions, so no tree document is
            // made then, even with the policy tree option on.
            if (policy_tree_ != 0 && levels != 0) make_policy_tree_document(*theWorkspaceDoc, model);
            if (policy_summary_ != 0) make_policy_summary_document(*theWorkspaceDoc, model);
        }
    });
}

void WorkspaceObject::ExecuteMonteCarloSimulation() {
    // The true argument limits a client's seed to this one simulation; RunFrame returns to the
    // clock afterwards.
    RunFrame(kFirstRunContext, "Error running Monte Carlo simulation.", true, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        if (!compiled.settings.requires_monte_carlo)
            fail("Cannot run a Monte Carlo simulation because this model does not contain any continuous chance nodes. Try running a Decision Analysis by discrete tree simulation instead.");
        RunOptions& options = model.run_options;
        options.samples_initial = samples_initial_;
        options.samples_restart = samples_restart_;
        options.risk_profile = distribution_ != 0 ? 1 : 0;
        if (distribution_ != 0) {
            // With -1 the model decides: without decisions all samples are kept and no intervals
            // are needed, and with decisions the samples are gathered into 500 intervals. An
            // explicit number turns the keeping of all samples off.
            if (distribution_intervals_ == -1) {
                options.all_samples = compiled.settings.has_decisions ? 0 : 1;
                options.distribution_intervals = compiled.settings.has_decisions ? 500 : 0;
            } else {
                options.all_samples = 0;
                options.distribution_intervals = distribution_intervals_;
            }
            // Still -1 here if the client did not choose a format.
            options.distribution_graph_format = graph_format_;
            set_collect_mode(ctx.distribution_collector, distribution_ - 1, distribution_index_, distribution_index_);
        } else {
            options.all_samples = 0;
            options.distribution_intervals = 0;
        }
        options.initial_alternatives_profile = initial_alternatives_ != 0 ? 1 : 0;
        options.fat_policy = fat_policy_;
        options.policy_tree = policy_tree_;
        options.policy_summary = policy_summary_;
        options.policy_levels = UsedPolicyLevels(compiled);
        options.value_correlations = value_correlations_;
        options.value_of_information = value_of_info_;
        current_run_context = nullptr;
        if (!run_decision_analysis_command()) fail("Error running Monte Carlo simulation.");
    });
}

void WorkspaceObject::ExecuteTornado() {
    // The sensitivity charts run in the second context, while the decision analysis and the Monte
    // Carlo simulation use the first.
    RunFrame(kSecondRunContext, "Error running Tornado.", true, [this](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        // Earlier results in this context are released before the bars are run.
        if (compiled.settings.has_decisions || compiled.settings.has_chance_events) ctx.ReleaseResults(true, true);
        ctx.distribution_collector.results_present = 0;
        TornadoRequest request;
        request.method = apply_evaluation_method(ctx);
        if (tornado_type_ == 37) {
            // Must come before the cast: a driver program can be the main model as well, and it
            // has no nodes to read ranges from.
            if (!model.IsModel()) fail("Value tornado only supported for Models.");
            auto& draw = static_cast<CDrawDoc&>(model);
            // A symbol gets a bar if it is a value with cells and none of the three flag bits, has
            // a model node of the same name, holds a constant and has both ends of its range set.
            // The others are passed over without an error.
            for (Symbol* s = compiled.symbol_list; s != nullptr; s = s->next) {
                if (s->kind != kKindValue || (s->value_flags & (0x10u | 0x1000u | 0x2000u)) != 0 || s->cells == nullptr)
                    continue;
                const std::string name(s->name_view());
                ModelNode* node = nullptr;
                // The break below leaves just the inner loop; the test on `node` in this line ends
                // the outer one, so the first match in kind order stands.
                for (int k = 0; k < kNodeKindCount && node == nullptr; ++k)
                    for (ModelNode* n = draw.node_first[k]; n != nullptr; n = n->next)
                        if (n->GetName(false) == name) { node = n; break; }
                if (node == nullptr) continue;
                // `cells` holds either the cells themselves or pointers to them, depending on the
                // flag. In both layouts the first one is taken.
                ValueCell* cell = (s->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(s->cells)[0]
                                                                       : static_cast<ValueCell*>(s->cells);
                // A cell with code is calculated, not constant, so it has no fixed value to move
                // between the ends of a range.
                if (cell == nullptr || cell->code != nullptr) continue;
                // The node's sensitivity range: the first two doubles of its per-state table.
                double range[2];
                // Both ends are needed: a node on which a client set just the low end gets no bar.
                if (node->tables[2] == nullptr || !state_double(*node, 0, range[0]) || !state_double(*node, 1, range[1]))
                    continue;
                TornadoInput input;
                input.title = input.label = name;
                input.symbol = s;
                input.cell = cell;
                // The order is low, base, high, with the present value of the cell in the middle.
                input.values[0] = range[0];
                input.values[1] = static_cast<double>(cell->value);
                input.values[2] = range[1];
                request.inputs.push_back(input);
            }
            // Without a value that has a range there is no bar to run.
            if (request.inputs.empty()) fail("Error running Tornado.");
            // The chart is made after the inputs have been found, so a model without usable ranges
            // leaves no empty chart behind.
            run_on_new_chart(*theWorkspaceDoc, model, [&](CBarGraphDoc& chart) {
                set_up_tornado_chart(chart, request);
                run_value_tornado(ctx, chart, request);
            });
        } else if (tornado_type_ == 38) {
            for (Event* e = compiled.event_list; e != nullptr; e = e->next) {
                // An event without states has no first or last state to run.
                if (e->kind != kEventChance || e->state_count < 1) continue;
                TornadoInput input;
                input.title = input.label = std::string(e->name, e->name_length);
                input.event = e;
                input.states[0] = 0;
                // The base state is the default if it is a valid index, otherwise the middle one,
                // the lower of two when the count is even: 3 states give (3+1)/2-1 = 1, 4 states
                // also give 1, and a single state gives 0.
                input.states[1] = e->default_state >= 0 && e->default_state < e->state_count
                                      ? e->default_state : (e->state_count + 1) / 2 - 1;
                input.states[2] = e->state_count - 1;
                request.inputs.push_back(input);
            }
            if (request.inputs.empty()) fail("Error running Tornado.");
            request.chance_events = true;
            // For this type the option is an on/off flag, whereas type 39 reads it as one of three
            // modes.
            request.initial_alternatives = tornado_opt_ != 0;
            run_on_new_chart(*theWorkspaceDoc, model, [&](CBarGraphDoc& chart) {
                set_up_tornado_chart(chart, request);
                run_tornado(ctx, chart, request, false);
            });
        } else if (tornado_type_ == 39) {
            if (tornado_opt_ < 0 || tornado_opt_ > 2) fail("Invalid tornado option.");
            EventTornadoRequest request39;
            request39.mode = tornado_opt_ == 0 ? kEventTornadoDeterministic
                           : tornado_opt_ == 1 ? kEventTornadoProbabilistic : kEventTornadoCombination;
            request39.method = request.method;
            CJovInputDoc* doc = &model;
            // Lets the event tornado have the model compiled into the context it passes in. The
            // captured pointer is used during the run, while the model is still held by this body.
            request39.compile = [doc](RunContext& c) { return prepare_input_compile(*doc, true, c); };
            run_on_new_chart(*theWorkspaceDoc, model,
                             [&](CBarGraphDoc& chart) { run_event_tornado(ctx, chart, request39); });
        } else {
            // RunTornado stores whatever type it is given, so an unknown one is found here, after
            // the model has been prepared.
            fail("Invalid tornado type.");
        }
    });
}

void WorkspaceObject::ExecuteOptionValue() {
    RunFrame(kSecondRunContext, "Error running option value.", true, [](RunContext& ctx, CJovInputDoc& model) {
        CompiledModel& compiled = *ctx.compiled_model;
        bool maximising = false, minimising = false, missing_default = false;
        // Walks the event nodes of the sequence, not the event list, because the verb that tells
        // maximising from minimising belongs to the node.
        for (const EventNode* n = compiled.sequence.event_nodes; n != nullptr; n = n->next_in_model) {
            if (n->event == nullptr || n->event->kind != kEventDecision) continue;
            maximising = maximising || n->verb == kVerbMaxDecision;
            minimising = minimising || n->verb == kVerbMinDecision;
        }
        // A negative default_state means that no default was chosen. One decision without a
        // default is enough to refuse the run.
        for (Event* e = compiled.event_list; e != nullptr; e = e->next)
            missing_default = missing_default || (e->kind == kEventDecision && e->default_state < 0);
        // The two flags are equal when both directions occur or when neither does, so this one
        // comparison demands exactly one direction.
        if (!compiled.settings.has_decisions || maximising == minimising)
            fail("Model must have one or more decisions and can't have both minimized and maximized decisions.");
        if (missing_default) fail("For option value chart, all decisions must have defaults.");
        ctx.distribution_collector.results_present = 0;
        OptionValueRequest request;
        request.method = apply_evaluation_method(ctx);
        run_on_new_chart(*theWorkspaceDoc, model,
                         [&](CBarGraphDoc& chart) { run_option_value_chart(ctx, chart, request); });
    });
}

void WorkspaceObject::ExecuteRainbow() {
    // RunFrame checks this again; doing it here first means that a missing workspace or model is
    // reported ahead of a wrong count.
    CheckRunPreconditions();
    if (rainbow_count_ != 1 && rainbow_count_ != 2) fail("Rainbow count must be 1 or 2");
    RunFrame(kSecondRunContext, "Error running rainbow.", true, [this](RunContext& ctx, CJovInputDoc&) {
        CompiledModel& compiled = *ctx.compiled_model;
        RainbowRequest request;
        for (int d = 0; d < rainbow_count_; ++d) {
            // Searches on past a symbol of the right name that is not constant, so the first one
            // that meets all conditions is used.
            for (Symbol* s = compiled.symbol_list; s != nullptr; s = s->next) {
                if (s->kind != kKindValue || (s->value_flags & (0x10u | 0x1000u | 0x2000u)) != 0) continue;
                if (std::string(s->name_view()) != rainbow_name_[d] || s->cells == nullptr) continue;
                ValueCell* cell = (s->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(s->cells)[0]
                                                                       : static_cast<ValueCell*>(s->cells);
                if (cell == nullptr || cell->code != nullptr) continue;
                request.symbol[d] = s;
                request.cell[d] = cell;
                request.name[d] = rainbow_name_[d];
                break;
            }
            // The symbol is still null if the name is unknown or if its value is calculated, which
            // is why the message names both.
            if (request.symbol[d] == nullptr) fail("Rainbow value not found or not constant");
        }
        ctx.policy_store_in_use = &ctx.own_policy_store;
        for (int d = rainbow_count_ - 1; d >= 0; --d) {
            double low = rainbow_low_[d], high = rainbow_high_[d];
            const double step = rainbow_step_[d];
            // The number of points, with the count of steps rounded to the nearest. From 0 to 10,
            // a step of 2.5 gives 4 + 1.5 = 5.5, so 5 points; a step of 3 gives 3.33 + 1.5 = 4.83,
            // so 4. A step of 0 means one point.
            const int steps = step != 0.0 ? static_cast<int>((high - low) / step + 1.5) : 1;
            // Catches a step that leads away from the end: from 10 to 0 with step 1 the sum is
            // -8.5, so there are no points.
            if (steps < 1) fail("Rainbow value not found or not constant");
            // Pulls the end back to the last point that is reached: 0 to 10 in steps of 3 stops at
            // 9. With a single point the end falls on the start.
            if (high > low + (steps - 1) * step) high = low + (steps - 1) * step;
            request.from[d] = low;
            request.to[d] = high;
            request.step[d] = step;
            request.count[d] = steps;
        }
        // The unused second direction counts as one point, so a run with one value is a grid one
        // point wide.
        if (rainbow_count_ == 1) request.count[1] = 1;
        request.method = apply_evaluation_method(ctx);
        run_rainbow(ctx, request, *theWorkspaceDoc);
    });
}

Json WorkspaceObject::Request(Connection& c, const std::string& name, void (WorkspaceObject::*body)()) {
    Log(name);
    ApplicationObject& app = App();
    // In direct mode an error leaves through the caller and is answered by Connection::Handle.
    if (app.run_asynchronous == 0) {
        (this->*body)();
        return nullptr;
    }
    // A queued request keeps its object alive until it has run, and waits behind the others.
    ServerState& server = server_state();
    ServerState::Job job;
    // The number goes back to the client as the answer and later to `notify` in RunNextJob, so the
    // client can match the end of a run to its request.
    job.id = server.next_job++;
    job.connection = c.Id();
    job.request = name;
    // The body reads the options when it runs, not when it is queued, so puts made on this object
    // in the meantime count for the run.
    job.work = [self = shared_from_this(), body] {
        try {
            (static_cast<WorkspaceObject*>(self.get())->*body)();
        } catch (const AutomationError& e) {
            // A queued run does not pass through Connection::Handle, which records last_error for
            // direct calls, so it is recorded here.
            if (e.store_last_error) self->App().last_error = e.what();
            // Passed on so that RunNextJob marks the job as failed and hands the text to the
            // client.
            throw;
        }
    };
    server.queue.push_back(std::move(job));
    if (server.host) server.host->RunQueued();
    return Json{{"job", server.queue.back().id}};
}


// The option members answer without looking at the workspace, so they can be read and set on an
// object whose workspace is gone; the run members check it when they start.
Json WorkspaceObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    // Stores 1 for a nonzero number, so a client that puts 5 reads back 1.
    auto flag = [&](int& field) -> Json {
        Log(name);
        if (!put) return field;
        field = as_long(value) != 0 ? 1 : 0;
        return nullptr;
    };
    auto plain = [&](int& field) -> Json {
        Log(name);
        if (!put) return field;
        field = as_long(value);
        return nullptr;
    };
    // The old value stays if the new one is refused, because the test comes before the store.
    auto ranged = [&](int& field, bool ok_fn(int), const char* text) -> Json {
        Log(name);
        if (!put) return field;
        const int v = as_long(value);
        if (!ok_fn(v)) fail(text);
        field = v;
        return nullptr;
    };
    // Guards the index into the two-element rainbow arrays, for reading as well as writing.
    auto rainbow_index = [&]() {
        const int i = as_long(args.at(0));
        if (i != 0 && i != 1) fail("Rainbow index must be 0 or 1");
        return i;
    };
    switch (m.dispid) {
        case 1: {
            Log(name);
            const std::string& path = CheckWorkspace().pathName;
            // The title is the file name without its folder and last extension: "/a/plan.v2.dat"
            // gives "plan.v2".
            return path.empty() ? std::string("Untitled") : std::filesystem::path(path).stem().string();
        }
        case 2: return Request(c, "RunDecisionAnalysis", &WorkspaceObject::ExecuteDecisionAnalysis);
        case 3: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            if (w.mainModel == nullptr) fail(kNoModels);
            return c.Hand(make_model_object(c.Application(), w.mainModel));
        }
        case 4: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            const std::string title = as_text(args.at(0));
            // Two passes over the documents, models first and programs second, so a model wins
            // over a program of the same title wherever the two stand in the workspace.
            for (int pass = 0; pass < 2; ++pass)
                for (const auto& d : w.documents()) {
                    const int kind = w.GetSubDocKind(d.get());
                    const bool wanted = pass == 0 ? kind == kKindModel : (kind == kKindProgram || kind == kKindDriverProgram);
                    if (wanted && d->title == title)
                        return c.Hand(make_model_object(c.Application(), static_cast<CJovInputDoc*>(d.get())));
                }
            return nullptr;
        }
        case 5: {
            const std::string title = as_text(args.at(0));
            Log(name, title);
            CJovDoc& w = CheckWorkspace();
            for (CJovSubDoc* d : result_documents(w))
                if (d->title == title) return c.Hand(make_result_object(c.Application(), d));
            return nullptr;
        }
        case 6: {  // Options: the number-format settings
            const std::string option = as_text(args.at(0));
            Log(name, option);
            // The program's number display, used by every output and kept with the workspace.
            NumberDisplaySettings& d = number_display;
            // Each option is tied to its field and its limits, so a new one needs just a row, plus
            // a line below if another setting is derived from it.
            struct Row { const char* name; std::int32_t* field; int low, high; };
            Row rows[] = {{"DecimalPlaces", &d.decimal_places, 0, 12},
                          {"ZeroEquivalent", &d.zero_equivalent_exponent, 1, 15},
                          {"OutputScaling", &d.scaling_exponent, 0, 12},
                          {"ProbsAsPercents", &d.probabilities_as_percents, INT32_MIN, INT32_MAX},
                          {"DecimalPlacesProbs", &d.probability_decimal_places, 0, 12}};
            for (Row& r : rows) {
                if (option != r.name) continue;
                if (!put) return *r.field;
                int v = as_long(value);
                // INT32_MIN as the lower limit marks an on/off option, whose value is reduced to 0
                // or 1 before the range test.
                if (r.low == INT32_MIN) v = v != 0 ? 1 : 0;
                if (v < r.low || v > r.high) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "Invalid setting. Value must be greater than or equal to %d and less than or equal to %d.",
                                  r.low, r.high);
                    fail(text);
                }
                *r.field = v;
                // The outputs also use values derived from the exponents, so they are set
                // together: a zero exponent of 3 gives a threshold of 0.001, and a scaling
                // exponent of 3 a factor of 0.001.
                if (r.field == &d.zero_equivalent_exponent) d.zero_threshold = std::pow(10.0, -v);
                if (r.field == &d.scaling_exponent && v != 0) d.scale_factor = std::pow(10.0, -v);
                if (theWorkspaceDoc != nullptr) theWorkspaceDoc->NoteDocumentChange();
                return nullptr;
            }
            fail(kInvalidOption);
        }
        case 7: case 8: {  // CreateProgram, ImportProgram
            const std::string text_or_path = as_text(args.at(0));
            const std::string title = as_text(args.at(1));
            const int driver = as_long(args.at(2));
            Log(name, m.dispid == 7 ? title : text_or_path);
            CJovDoc& w = CheckWorkspace();
            std::string text = text_or_path;
            // The file is read before the program is added, so a failed import leaves no empty
            // program in the workspace. For CreateProgram the argument itself is the text.
            if (m.dispid == 8 && read_whole_file(text_or_path, text, kMaxProgramFileSize) != 0)
                fail("Could not import program");
            CEditTextDoc& program = w.AddProgram(title.empty() ? "Program" : title);
            program.SetText(text);
            if (m.dispid == 8) program.source_path = text_or_path;
            if (driver != 0) program.status |= kProgramDriver;
            // A driver program becomes the main model if there is none yet; it does not push out
            // an existing one.
            if (driver != 0 && w.mainModel == nullptr) w.SetMainModel(&program);
            w.NoteDocumentChange();
            return nullptr;
        }
        case 9: Log(name); CheckWorkspace().UpdateAllOutputViews(); return nullptr;
        case 10: return flag(policy_tree_);
        case 11: return flag(policy_summary_);
        case 12: return ranged(evaluation_method_, [](int v) { return v >= 0 && v <= 2; }, "Invalid evaluation method (must be 0-2)");
        case 13: return flag(value_of_info_);
        case 14: return flag(value_correlations_);
        case 15: {
            // The put succeeds in any case, but the option falls back to 0 unless the default
            // context holds a compiled model with at least two attributes. A client finds out by
            // reading the property.
            Json r = flag(fat_policy_);
            if (put && fat_policy_ != 0) {
                const CompiledModel* cm = default_run_context().compiled_model;
                if (cm == nullptr || cm->main_sequence == nullptr ||
                    sequence_fields(*const_cast<CompiledModel*>(cm)).attribute_count < 2)
                    fat_policy_ = 0;
            }
            return r;
        }
        // -1 is allowed next to the range 0 to 10000; the run bodies replace it by their own
        // choice.
        case 16: return ranged(distribution_intervals_, [](int v) { return v == -1 || (v >= 0 && v <= 10000); }, "Invalid number of distribution intervals");
        case 17: return ranged(distribution_, [](int v) { return v >= 0 && v <= 6; }, "Invalid distribution value (must be 0-6)");
        case 18: return plain(distribution_index_);
        case 19: return flag(record_endpoints_);
        case 20: return plain(policy_levels_);
        case 21: {
            Log(name);
            if (!put) return initial_alternatives_;
            initial_alternatives_ = as_long(value) != 0 ? 1 : 0;
            return nullptr;
        }
        case 22: return Request(c, "RunMonteCarloSimulation", &WorkspaceObject::ExecuteMonteCarloSimulation);
        case 23:
            // The run body takes no arguments, so they are handed over in fields. They are checked
            // during the run.
            tornado_type_ = as_long(args.at(0));
            tornado_opt_ = as_long(args.at(1));
            return Request(c, "RunTornado", &WorkspaceObject::ExecuteTornado);
        case 24: return Request(c, "RunOptionValue", &WorkspaceObject::ExecuteOptionValue);
        case 25: return ranged(samples_initial_, [](int v) { return v >= 1; }, "Invalid Monte Carlo simulation parameters");
        case 26: return ranged(samples_restart_, [](int v) { return v >= 1; }, "Invalid Monte Carlo simulation parameters");
        case 27: return ranged(graph_format_, [](int v) { return v == 0 || v == 1; }, "Invalid Monte Carlo simulation parameters");
        case 29: return plain(ts_from_);
        case 30: return plain(ts_periods_);
        case 31: return plain(ts_initial_);
        case 32: case 33: case 34: {
            Log(name);
            const int i = rainbow_index();
            // The three members share one path and differ in the array; `i` has already been
            // limited to 0 or 1.
            double* field = m.dispid == 32 ? rainbow_low_ : m.dispid == 33 ? rainbow_high_ : rainbow_step_;
            if (!put) return field[i];
            field[i] = as_double(value);
            return nullptr;
        }
        case 35:
            rainbow_count_ = as_long(args.at(0));
            return Request(c, "RunRainbow", &WorkspaceObject::ExecuteRainbow);
        case 36: {
            Log(name);
            const int i = rainbow_index();
            if (!put) return rainbow_name_[i];
            rainbow_name_[i] = as_text(value);
            return nullptr;
        }
        case 37: {  // MonteSeed
            Log(name);
            // This reads the engine's own state word, so right after a put of 7 it gives -7.
            if (!put) return default_run_context().engine_random_state[0];
            const SeedWords w = seed_words(as_long(value));
            auto set = [&](RunContext& ctx, bool both) {
                ctx.engine_random_state[0] = w.engine;
                ctx.library_random_state[0] = w.library;
                if (both) {
                    ctx.engine_random_state[1] = w.engine;
                    ctx.library_random_state[1] = w.library;
                }
            };
            // The main model's contexts are seeded if there is one; without it just the default
            // context takes the seed.
            if (theWorkspaceDoc && theWorkspaceDoc->mainModel) set(theWorkspaceDoc->mainModel->run_contexts[0], true);
            set(default_run_context(), false);
            if (theWorkspaceDoc && theWorkspaceDoc->mainModel) set(theWorkspaceDoc->mainModel->run_contexts[1], true);
            // Marks the seed as the client's, which makes RunFrame go back to the clock after the
            // next run that asks for it.
            workspace_globals.clock_seeding = false;
            return nullptr;
        }
        case 38: ResetMonteSeed(); return nullptr;
        case 41: data_report_values_ = as_text(args.at(0)); [[fallthrough]];
        case 28: case 39: {
            Log(name);
            CheckRunPreconditions();
            fail(m.dispid == 28 ? "Error running time series." : m.dispid == 39 ? "Error running portfolio analysis."
                                                                              : "Error running portfolio data report.");
        }
        case 43: {
            Log(name);
            CJovDoc& w = CheckWorkspace();
            bool is_grid = false;
            int sheets = -1;
            CJovOutputDoc* d = w.FindOutputByKey(as_long(args.at(0)), true, 0, &is_grid, &sheets);
            // An unknown key gives a null result and not an error.
            return d ? c.Hand(make_result_object(c.Application(), d)) : Json(nullptr);
        }
        case 48: {  // ActiveReports
            Log(name);
            Json rows = Json::array();
            // Each row is a pair of title and key. The key tells apart reports with equal titles
            // and can be passed to dispid 43.
            for (CJovSubDoc* d : result_documents(CheckWorkspace())) rows.push_back(Json::array({d->title, d->key}));
            return rows;
        }
        case 49: Log(name, as_text(args.at(0))); return nullptr;
        case 50: Log(name); return nullptr;
        default: break;
    }
    Log(name);
    CheckWorkspace();
    fail("The portfolio and database members are not available in this version of the automation server.");
}

// ---- Model object -----------------------------------------------------------------------------
Json ModelObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    Log(name, m.dispid == 2 && put ? as_text(value) : std::string());
    if (m.dispid == 10) fail(kInvalidOption);
    CJovInputDoc& doc = Check();
    // Check has just shown that there is a workspace, so the pointer can be followed here.
    CJovDoc& w = *theWorkspaceDoc;
    const int kind = w.GetSubDocKind(&doc);
    switch (m.dispid) {
        case 1: return static_cast<std::uint32_t>(kind);
        case 2:
            if (!put) return doc.title;
            if (as_text(value).empty()) fail("Models must have a non-empty name.");
            doc.title = as_text(value);
            w.NoteDocumentChange();
            return nullptr;
        case 3:
            if (kind != kKindModel && kind != kKindDriverProgram && kind != kKindFaultTree)
                fail("This type of document cannot be main.");
            w.SetMainModel(&doc);
            return nullptr;
        case 4: {
            BatchGuard batch;
            // `doc` must not be used after this. The object itself stays in the handle table, and
            // its next use fails in Check because the document is no longer in the list.
            w.CloseDocument(&doc);
            return nullptr;
        }
        // This member and the next two read the first run context, where decision analysis and
        // Monte Carlo results are kept.
        case 5: return doc.run_contexts[0].expected_value;
        case 6: return doc.run_contexts[0].certain_equivalent;
        case 7: return doc.run_contexts[0].distribution_collector.results_present;
        case 8: case 9: {
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            // References to the chosen path and its flag, so the code below serves both includes.
            std::string& path = m.dispid == 8 ? draw.include_path_1 : draw.include_path_2;
            bool& has = m.dispid == 8 ? draw.has_include_1 : draw.has_include_2;
            if (!put) return has ? path : std::string();
            path = as_text(value);
            // An empty path switches the include off, and reading it then gives an empty text.
            has = !path.empty();
            // The model's program changes with its includes: it is compiled again at the next run.
            draw.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 11: {
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            const std::string wanted = as_text(args.at(0));
            // This order decides when nodes of different kinds share a name: decisions first,
            // values last. A node matches by its stored name or by the one GetName gives, and
            // kinds not listed here are not found.
            for (int k : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
                for (ModelNode* n = draw.node_first[k]; n != nullptr; n = n->next)
                    if ((n->name != nullptr && wanted == n->name) || n->GetName(false) == wanted)
                        return c.Hand(make_node_object(c.Application(), &draw, n));
            return nullptr;
        }
        case 12: {
            BatchGuard batch;
            session_log_line(nullptr, "Clearing: ", doc.title.c_str());
            // Both contexts are emptied, then the recorded endpoints. The documents already made
            // from the results are separate and are removed by the last call.
            doc.run_contexts[0].ReleaseResults(true, true);
            doc.run_contexts[1].ReleaseResults(true, true);
            doc.run_contexts[0].endpoint_database.Clear();
            w.DeleteModelOutputs(&doc, doc.key, false, false);
            return nullptr;
        }
        default: break;
    }
    fail("Not implemented.");
}

// ---- Result object ----------------------------------------------------------------------------
CGridDoc& ResultObject::CheckSheet(int sheet) const {
    // Gives the document as a grid once the sheet number has been checked, so callers can use the
    // number on it directly.
    CJovSubDoc& d = Check();
    auto* grid = dynamic_cast<CGridDoc*>(&d);
    // Output documents that are not grids can have a count as well, so the type is tested along
    // with it.
    if (sheet_count_ < 0 || grid == nullptr) fail("Property is only available for grids.");
    // The stored count may have been set above the grid's own: the real count bounds it too.
    if (sheet < 0 || sheet >= sheet_count_ || sheet >= grid->GetSheetCount()) fail("Invalid sheet index.");
    return *grid;
}

Json ResultObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    (void)c;
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    Log(name, m.dispid == 5 ? as_text(args.at(0)) : std::string());
    if (m.dispid == 5) fail(kInvalidOption);
    // Handled ahead of Check, so the count can be read even after the document was closed. A put
    // is taken as it is; CheckSheet limits the sheet numbers later.
    if (m.dispid == 11) {
        if (!put) return sheet_count_;
        sheet_count_ = as_long(value);
        Log("OnNumSheetsChanged");
        return nullptr;
    }
    CJovSubDoc& doc = Check();
    CJovDoc& w = *theWorkspaceDoc;
    const int kind = w.GetSubDocKind(&doc);
    switch (m.dispid) {
        case 1: return kind;
        case 2:
            if (!put) return doc.title;
            if (as_text(value).empty()) fail("Results must have a non-empty name.");
            doc.title = as_text(value);
            w.NoteDocumentChange();
            return nullptr;
        case 3: {
            BatchGuard batch;
            w.CloseDocument(&doc);
            return nullptr;
        }
        case 6: {  // Export
            const std::string path = as_text(args.at(0));
            const int sheet = as_long(args.at(1));
            const std::string ext = upper(extension_of(path));
            const bool policy = kind == 33 || kind == 34;
            // Policy documents, kinds 33 and 34, are written as text; the others as XML or CSV.
            // The extension was put in capitals, so "a.csv" and "a.CSV" count the same.
            if (policy ? ext != ".TXT" : (ext != ".XML" && ext != ".CSV"))
                fail("Unknown file extension/type for export");
            // A negative sheet asks for the whole report, which works for XML but not for CSV,
            // where one sheet must be named. A sheet beyond the count is refused for both.
            if (kind == 18 && (sheet >= sheet_count_ || (ext == ".CSV" && sheet < 0)))
                fail("A valid sheet must be specified for export");
            BatchGuard batch;
            try {
                // The type of the document picks the writer. Mind the results when adding one:
                // write_file_atomic reports success with 0, the bar chart with true and the others
                // with 1.
                if (auto* summary = dynamic_cast<CPolicySummaryDoc*>(&doc)) {
                    if (write_file_atomic(path, policy_summary_text(summary->summary)) != 0) fail("Could not write " + path);
                } else if (auto* distrib = dynamic_cast<CDistribDoc*>(&doc)) {
                    if (distrib->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* sens = dynamic_cast<CSensDoc*>(&doc)) {
                    if (sens->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* bar = dynamic_cast<CBarGraphDoc*>(&doc)) {
                    if (!bar->Export(path)) fail("Could not write " + path);
                } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(&doc)) {
                    if (bubble->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* grid = dynamic_cast<CGridDoc*>(&doc)) {
                    // An endpoint database, kind 16, is exported as a whole whatever the sheet
                    // argument; a report uses it, and a negative one means all sheets.
                    const int written = kind == 16 ? export_endpoint_database(*grid, path, true)
                                                   : export_report(*grid, sheet, sheet < 0, path);
                    if (written != 1) fail("Could not write " + path);
                } else {
                    fail("Export of this kind of result is not available in this version of the automation server.");
                }
            } catch (const JovError&) {
                session_log_line(nullptr, "Caught exception in CJovResult::Export", nullptr);
            }
            return nullptr;
        }
        case 8: {  // ShowDistStatistics
            auto* distrib = dynamic_cast<CDistribDoc*>(&doc);
            // Both tests are needed: the cast finds the type that can write statistics, and the
            // kind narrows it to risk profiles.
            if (distrib == nullptr || kind != 32) fail("Property or method only valid for Risk Profiles");
            BatchGuard batch;
            try {
                distrib->WriteStatistics(false);
            } catch (const JovError&) {
                session_log_line(nullptr, "Caught exception in CJovResult::ShowDistStatistics", nullptr);
            }
            return nullptr;
        }
        case 9: case 10: case 12: case 13: {
            const int sheet = as_long(args.at(0));
            CGridDoc& grid = CheckSheet(sheet);
            return m.dispid == 9 ? grid.GetDataRows(sheet) : m.dispid == 10 ? grid.GetDataCols(sheet)
                 : m.dispid == 12 ? grid.GetFixedRows(sheet) : grid.GetFixedCols(sheet);
        }
        case 14: {  // Data
            const int sheet = as_long(args.at(0));
            CGridDoc& grid = CheckSheet(sheet);
            const GridSheet& s = grid.Sheet(sheet);
            // Describes the sheet in the form grid_rows_taken wants, which keeps the choice of
            // rows free of the grid classes.
            GridSheetView view;
            view.rows = s.Rows();
            view.fixed_rows = s.fixed_rows;
            // Says false for a sheet without columns or a first cell that holds no text. It
            // captures locals by reference, so the view must not outlive this case.
            view.first_cell_text = [&](int row, std::string& text) {
                if (s.Cols() == 0 || (grid.CellFlags(sheet, row, 0) & kCellText) == 0) return false;
                text = grid.CellTextRef(sheet, row, 0);
                return true;
            };
            Json rows = Json::array();
            // The empty filter takes every row, the fixed ones included, so headings come first in
            // the answer.
            for (int r : grid_rows_taken(view, {})) {
                Json row = Json::array();
                for (int col = 0; col < s.Cols(); ++col) {
                    // The cell's flag decides what the client gets: a JSON text for a text cell, a
                    // number for the rest.
                    if (grid.CellFlags(sheet, r, col) & kCellText)
                        row.push_back(grid.CellTextRef(sheet, r, col));
                    else
                        row.push_back(grid.CellValue(sheet, r, col));
                }
                rows.push_back(std::move(row));
            }
            return rows;
        }
        case 16: {
            const int v = as_long(args.at(0));
            // The false argument keeps this message out of last_error, though the client still
            // receives it.
            if (v != 0 && v != 1) fail("Value for CJovResult::ShowLegend must be 0 or 1.", false);
            return nullptr;
        }
        case 19: {
            const int i = as_long(args.at(0));
            if (i != 0 && i != 1) fail("Incorrect index given for JovResult::GetDisplaySize. Must be 0 or 1.", false);
            if (!put) return display_[i];
            display_[i] = as_long(value);
            return nullptr;
        }
        case 20: return 0;
        default: break;
    }
    fail("Pictures, reductions and portfolio display filters are not available in this version of the automation server.");
}

// ---- Node object ------------------------------------------------------------------------------
Json NodeObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    Log(name, m.dispid == 2 && put ? as_text(value) : std::string());
    CDrawDoc& doc = Doc();
    ModelNode& node = *node_;
    // The continuous bit is looked at for chance nodes alone; on another kind it is ignored.
    const bool continuous = node.kind == kChanceNode && (node.flags & kNodeContinuous) != 0;
    switch (m.dispid) {
        case 1: return node.kind;
        case 2: {
            if (!put) return node.name ? std::string(node.name) : std::string();
            const std::string text = as_text(value);
            if (text.empty()) fail("Nodes must have a non-empty name.");
            if (!assign_pool_string(&node.name, text, doc.pool)) fail("Insufficient memory.");
            // The length field has 16 bits, so it is held at 32767 for a longer name.
            node.name_length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 3: {
            if (theWorkspaceDoc->GetSubDocKind(&doc) != kKindModel) fail(kOnlyModels);
            const int k = as_long(args.at(0));
            int count = 0;
            // The list is counted first because the number asked for runs from its far end.
            for (TreeNode* t = node.first_tree_node; t != nullptr; t = t->model_next) ++count;
            if (k < 1 || k > count) return nullptr;
            TreeNode* t = node.first_tree_node;
            // Tree nodes are numbered from 1 at the end of the list: of three, number 3 is the
            // first in the list, and number 1 is reached after two steps. A number outside 1 to
            // `count` gave null above.
            for (int number = count; number > k; --number) t = t->model_next;
            return c.Hand(make_tree_node_object(c.Application(), &doc, t));
        }
        case 4: case 5: {
            const int which = m.dispid == 4 ? 0 : 1;
            if (which == 0 && continuous) fail("Continuous Chances nodes do not have set probabilities.");
            if (which == 0 && node.kind != kChanceNode) fail("Property or method only valid for chance nodes");
            const int index = as_long(args.at(0));
            // Limits the index before it is used on the table, both for reading and for writing.
            if (index < 0 || index >= node.table_entries[which]) fail("Invalid index for Probabilities/Values");
            if (!put) return table_entry(node, which, index);
            const std::string text = as_text(value);
            if (node.tables[which] == nullptr || node.table_bytes[which] == 0 || node.table_entries[which] == 0)
                fail("Can't set Probabilities/Values for node without data");
            // The entries lie packed in one block, so a text of another length cannot be put in
            // place: the whole table is unpacked, one entry is replaced, and it is stored again.
            auto texts = decode_string_table(node.tables[which], node.table_entries[which], node.table_bytes[which]);
            if (!texts) fail("Can't set Probabilities/Values for node without data");
            (*texts)[static_cast<std::size_t>(index)] = text;
            if (!store_string_table(doc.pool, node, which, *texts, node.table_entries[which]))
                fail("Insufficient memory.");
            // The model changed: it is saved with the workspace and compiled again at the next run.
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 6: {
            if (node.kind == kValueNode || continuous)
                fail("Property or method only valid for event nodes (decision, discrete chance, controlled)");
            if (!put) return node.default_state;
            const int v = as_long(value);
            // -1 stands for no default and is allowed; a node with 3 states takes -1 to 2. An
            // option value run refuses decisions left at -1.
            if (v < -1 || v >= node.state_count) fail("Invalid state index");
            node.default_state = v;
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 7: case 8: {
            const int slot = m.dispid == 7 ? 0 : 1;
            if (!put) {
                double v = 0.0;
                // An end that was not set reads as 0.0.
                return state_double(node, slot, v) ? v : 0.0;
            }
            // With exactly one value entry the per-state table is a single item of 24 bytes, which
            // is the size made below.
            if (node.table_entries[1] != 1)
                fail("SensLow/SensHigh only valid for unconditioned value nodes with a single value");
            if (node.tables[2] == nullptr) {
                // The per-state table is made with every double unset.
                void* block = pool_alloc(doc.pool, static_cast<std::uint32_t>(kStateItemBytes));
                if (block == nullptr) fail("Insufficient memory.");
                node.tables[2] = static_cast<char*>(block);
                // All three doubles are marked unset, so after a put of one end the other still
                // counts as missing and a value tornado skips the node until both are there.
                for (int k = 0; k < 3; ++k) std::memcpy(node.tables[2] + 8 * k, &kUnsetDouble, 8);
            }
            const double v = as_double(value);
            std::memcpy(node.tables[2] + 8 * slot, &v, sizeof v);
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 9: return node.GetName(false);
        default: break;
    }
    fail("Not implemented.");
}

namespace {

constexpr char kInvalidBranchStates[] = "Invalid state(s) for branch control/block";
// Flag bits on the children of a tree node: the first marks the child that holds the controlled
// state, the second a child with a blocked branch.
constexpr std::uint32_t kTreeControlledChild = 0x8000;
constexpr std::uint32_t kTreeBlockedChild = 0x10000;

// The branch entries of a tree node: its children's branch arrays, child by child.
template <typename Visit>
void for_each_branch(TreeNode& node, Visit&& visit) {
    // Reading and writing both go through this order, so the positions in a BranchBlock text that
    // is read match those in a text that is put. The visitor gets the entry by reference and may
    // change it, but it cannot end the walk.
    for (TreeNode* child = node.first_child; child != nullptr; child = child->next_sibling)
        for (int i = 0; i < child->branch_count && child->branches != nullptr; ++i) visit(*child, child->branches[i]);
}

// A decimal integer as the branch texts are read: leading blanks skipped, digits up to the
// first other character, none reading as 0.
long read_item(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // One sign is allowed after the blanks. " -3" reads as -3, "12x" as 12 and an empty text as 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    // The limit stops before a tenth digit: the value is at most 99999999 when a digit is added,
    // so the result cannot pass 999999999 and fits a 32-bit long.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

Json TreeNodeObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    (void)c;
    (void)args;
    const bool put = access == Access::kPut;
    Log(log_name(m, access, false));
    CDrawDoc& doc = Doc();
    TreeNode& node = *node_;
    // Without a model node there are 0 states, so BranchControl then accepts nothing but -1.
    const int state_count = node.model_node != nullptr ? node.model_node->state_count : 0;
    switch (m.dispid) {
        case 1: return node.tree_kind;
        case 2: {
            if (!put) return node.text_block && node.text_block->text ? std::string(node.text_block->text) : std::string();
            const std::string text = as_text(value);
            if (text.empty()) fail("Tree Nodes must have a non-empty name.");
            const std::string old = node.text_block && node.text_block->text ? node.text_block->text : "";
            if (node.text_block && !assign_pool_string(&node.text_block->text, text, doc.pool)) fail("Insufficient memory.");
            // The name is shared: the model node and all other tree nodes that stand for it are
            // renamed too, or the tree would show different names for one node.
            if (ModelNode* model = node.model_node) {
                if (!assign_pool_string(&model->name, text, doc.pool)) fail("Insufficient memory.");
                model->name_length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
                for (TreeNode* t = model->first_tree_node; t != nullptr; t = t->model_next) {
                    if (t == &node || t->text_block == nullptr) continue;
                    // An equal text is left alone, which saves making another string in the pool.
                    if (t->text_block->text == nullptr || text != t->text_block->text)
                        if (!assign_pool_string(&t->text_block->text, text, doc.pool)) fail("Insufficient memory.");
                }
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 3: {  // BranchControl
            if (!put) {
                // Finds the child marked as controlled and returns its entry that is still
                // switched on. With state 2 chosen, a child with entries 1 and 2 holds -2 and 2,
                // and 2 is returned.
                for (TreeNode* child = node.first_child; child != nullptr; child = child->next_sibling) {
                    if ((child->flags & kTreeControlledChild) == 0) continue;
                    for (int i = 0; i < child->branch_count && child->branches != nullptr; ++i)
                        if (child->branches[i] >= 0) return child->branches[i];
                }
                return -1;
            }
            const int chosen = as_long(value);
            // -1 lifts the control; otherwise the state must exist, so 3 states allow 0 to 2.
            if (chosen < -1 || chosen > state_count - 1) fail(kInvalidBranchStates);
            // Must come before the marking: complementing an entry twice gives the old value back,
            // so a branch still switched off by an earlier put would be switched on.
            node.ClearChildMarks();
            if (chosen != -1) {
                for_each_branch(node, [&](TreeNode& child, std::int16_t& entry) {
                    // A switched-off branch keeps its state number as a complement: 2 becomes -3
                    // and 0 becomes -1. Plain negation would leave state 0 unchanged, and it could
                    // not be told from one that is on.
                    if (entry == chosen) child.flags |= kTreeControlledChild;
                    else entry = static_cast<std::int16_t>(~entry);
                });
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 4: {  // BranchBlock
            if (node.tree_kind != 0) fail("Property or method only valid for decision nodes");
            if (!put) {
                std::string text;
                bool any = false;
                for_each_branch(node, [&](TreeNode&, std::int16_t& entry) {
                    // One item for each branch, 1 for blocked and 0 for open, such as "0,1,0" for
                    // three branches with the middle one blocked.
                    text += entry < 0 ? "1," : "0,";
                    any = any || entry < 0;
                });
                // With nothing blocked the answer is an empty text and not a row of zeros; a put
                // of that empty text lifts all blocks.
                if (!any) return std::string();
                text.pop_back();
                return text;
            }
            std::string rest = as_text(value);
            node.ClearChildMarks();
            if (rest.empty()) {
                doc.UpdateStatusFlags(0, 0, 1, 1);
                return nullptr;
            }
            int k = 0, blocked = 0;
            bool short_text = false;
            // Takes the text apart item by item along the branches. `k` counts the items used and
            // `blocked` the branches that were switched off.
            for_each_branch(node, [&](TreeNode& child, std::int16_t& entry) {
                // The walk cannot be ended early, so after a short text the remaining branches are
                // passed over here.
                if (short_text) return;
                std::string item;
                const std::size_t comma = rest.find(',');
                if (comma != std::string::npos) {
                    item = rest.substr(0, comma);
                    rest.erase(0, comma + 1);
                } else if (k < state_count - 1) {
                    // The text ran out before the last state. With 3 states, "0,1" fails at k = 1,
                    // where no comma is left though a third item is due.
                    short_text = true;
                    return;
                } else {
                    // The last item has no comma behind it. The text is then empty, so a further
                    // branch would read as 0 and stay open.
                    item = rest;
                    rest.clear();
                }
                // A nonzero number blocks the branch, not just 1.
                if (read_item(item) != 0) {
                    entry = static_cast<std::int16_t>(~entry);
                    child.flags |= kTreeBlockedChild;
                    ++blocked;
                }
                ++k;
            });
            // A block must leave a real choice: at least one state blocked and at least two open.
            // With 3 states, one may be blocked; two would leave a single alternative.
            if (short_text || blocked == 0 || state_count - blocked < 2) {
                // Some branches may already be marked by now, so the marks are taken off before
                // the error is raised.
                node.ClearChildMarks();
                fail(kInvalidBranchStates);
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        default: break;
    }
    fail("Not implemented.");
}

// ---- Connection -------------------------------------------------------------------------------
Connection::Connection(std::uint64_t id) : id_(id), app_(std::make_shared<ApplicationObject>()) {
    // The application object has a fixed handle from the start, so a client can call it without
    // asking for it first. Dispatch does not let it be released.
    handles_[kApplicationHandle] = app_;
}

Connection::~Connection() {
    // Queued runs of a connection that went still run; nobody hears of them.
    for (ServerState::Job& job : server_state().queue)
        if (job.connection == id_) job.connection = 0;
    // The application object's final release: its log line, then no session log file stays open.
    app_->LogApiCall("CJovApplication::FinalRelease", "");
    close_session_log_file();
    // The name must go along with the file: the LogFile member does nothing when the path equals
    // the stored name, so a later client could not open the same file again.
    log_file_name.clear();
}

Json Connection::Hand(std::shared_ptr<AutoObject> object) {
    if (!object) return nullptr;
    // Numbers are not used twice, so a released handle cannot come to mean a newer object.
    const std::int64_t h = next_handle_++;
    // Has to be read before the move in the next line, which leaves `object` empty.
    const char* iface = interface_info(object->Interface()).name;
    handles_[h] = std::move(object);
    return Json{{"handle", h}, {"interface", iface}};
}

AutoObject* Connection::Find(std::int64_t handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.get();
}

// An empty name describes all interfaces. The answer comes from the same tables Dispatch checks
// requests against, so the two agree.
Json describe(const std::string& interface_name) {
    Json out = Json::array();
    for (const InterfaceInfo& i : interfaces()) {
        if (!interface_name.empty() && interface_name != i.name) continue;
        Json members = Json::array();
        for (const MemberInfo& m : i.members) {
            Json params = Json::array();
            for (int p = 0; p < m.param_count; ++p)
                params.push_back({{"name", m.params[p].name}, {"type", value_type_name(m.params[p].type)}});
            members.push_back({{"dispid", m.dispid},
                               {"name", m.name},
                               {"kind", m.kind == MemberKind::kMethod ? "method" : "property"},
                               {"type", value_type_name(m.type)},
                               {"access", m.kind == MemberKind::kMethod ? "call" : m.writable ? "read/write" : "read-only"},
                               {"params", params}});
        }
        out.push_back({{"interface", i.name}, {"coclass", i.coclass}, {"members", members}});
    }
    // Null marks an unknown name, which Dispatch turns into an error.
    if (!interface_name.empty() && out.empty()) return nullptr;
    return out;
}

Json Connection::Dispatch(const Request& r) {
    // Describing needs no object, so this comes before the handle is looked up.
    if (r.op == Operation::kDescribe) {
        Json d = describe(r.interface_name);
        if (d.is_null()) throw AutomationError("Unknown interface: " + r.interface_name, false, kErrUnknownName);
        return d;
    }
    if (r.op == Operation::kRelease) {
        // The application handle is tested first, so the erase is not reached for it. Releasing a
        // handle twice gives the same error as one that was not handed out.
        if (r.handle == kApplicationHandle || handles_.erase(r.handle) == 0)
            throw AutomationError("Invalid handle.", false, kErrBadHandle);
        return nullptr;
    }
    AutoObject* object = Find(r.handle);
    if (object == nullptr) throw AutomationError("Invalid handle.", false, kErrBadHandle);
    const MemberInfo* m = find_member(object->Interface(), r.name);
    if (m == nullptr) throw AutomationError("Unknown name.", false, kErrUnknownName);
    AutoObject::Access access = r.op == Operation::kGet ? AutoObject::Access::kGet
                              : r.op == Operation::kPut ? AutoObject::Access::kPut : AutoObject::Access::kCall;
    // Properties must be read or put and methods called. The two sides are compared as truth
    // values, and the message says which way is right.
    if ((m->kind == MemberKind::kMethod) != (access == AutoObject::Access::kCall))
        throw AutomationError(m->kind == MemberKind::kMethod ? "Member is a method: use call."
                                                             : "Member is a property: use get or put.",
                              false, kErrInvalidParams);
    if (access == AutoObject::Access::kPut && !m->writable) throw AutomationError(kReadOnly);
    // The count comes before the types, because the loop below indexes the arguments by parameter
    // number.
    if (static_cast<int>(r.args.size()) != m->param_count)
        throw AutomationError("Wrong number of arguments.", false, kErrInvalidParams);
    // Checking here means that a wrong type is reported before Invoke has logged or changed
    // anything.
    for (int p = 0; p < m->param_count; ++p) check_type(m->params[p].type, r.args[static_cast<std::size_t>(p)]);
    if (access == AutoObject::Access::kPut) check_type(m->type, r.value);
    return object->Invoke(*this, *m, access, r.args, r.value);
}

// Turns one request line into one answer line. The errors caught here become error answers, and a
// request without an id is carried out but answered with an empty text.
std::string Connection::Handle(std::string_view line) {
    DecodeResult decoded = decode_request(line);
    // Answered before the id is asked for, since a line that could not be decoded has nothing else
    // to report.
    if (!decoded.ok) return encode_error(decoded.request.id, decoded.error_code, decoded.error_text);
    const Request& r = decoded.request;
    Json result;
    try {
        result = Dispatch(r);
    } catch (const AutomationError& e) {
        // Just failures of the member itself are remembered as last_error; wrong handles, names or
        // arguments carry other codes and leave the earlier text in place.
        if (e.store_last_error && e.error_code == kErrException) app_->last_error = e.what();
        return r.has_id ? encode_error(r.id, e.error_code, e.what()) : std::string();
    } catch (const JovError& e) {
        // An engine error that a member let through is recorded like a failure of the member
        // itself.
        app_->last_error = e.text();
        return r.has_id ? encode_error(r.id, kErrException, e.text()) : std::string();
    } catch (const std::bad_alloc&) {
        return r.has_id ? encode_error(r.id, kErrException, "Insufficient memory.") : std::string();
    }
    return r.has_id ? encode_result(r.id, result) : std::string();
}

}  // namespace jov::automation

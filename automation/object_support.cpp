/*
 * Checks and converts what clients send, and verifies that the documents and nodes their objects
 * point at still exist. Objects bind a DocumentRef when they are made and call Check before each
 * use, which compares the workspace serial, the document's address and its key. Failures leave as
 * AutomationError exceptions. The server state is one process-wide instance whose job queue
 * RunNextJob empties one job at a time. The remaining helpers order result documents, derive
 * seeds, filter grid rows and write the API call log.
 */
#include "automation/object_support.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "core/log.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "workspace/workspace.h"

namespace jov::automation {

std::string log_file_name;

// ---- Argument conversion --------------------------------------------------------------------
std::int32_t as_long(const Json& v) {
    // A JSON number with a fraction part is refused even when it is whole, such as 2.0. Argument
    // errors are thrown with the store flag off, whereas fail sets it by default.
    if (!v.is_number_integer()) throw AutomationError("Type mismatch: a whole number was expected.", false, kErrInvalidParams);
    const std::int64_t n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw AutomationError("Type mismatch: the number is out of range.", false, kErrInvalidParams);
    return static_cast<std::int32_t>(n);
}
double as_double(const Json& v) {
    // Integers pass as well: 3 becomes 3.0.
    if (!v.is_number()) throw AutomationError("Type mismatch: a number was expected.", false, kErrInvalidParams);
    return v.get<double>();
}
std::string as_text(const Json& v) {
    if (!v.is_string()) throw AutomationError("Type mismatch: a text was expected.", false, kErrInvalidParams);
    return v.get<std::string>();
}
// The converted values are dropped; the conversions are called for the exception they throw on a
// mismatch. Types not listed pass unchecked.
void check_type(ValueType t, const Json& v) {
    switch (t) {
        case ValueType::kLong: case ValueType::kULong: as_long(v); break;
        case ValueType::kDouble: as_double(v); break;
        case ValueType::kText: as_text(v); break;
        default: break;
    }
}

void fail(const std::string& text, bool store) { throw AutomationError(text, store); }

bool document_in_workspace(const CJovDoc* workspace, const CJovSubDoc* doc, std::int32_t key) {
    if (workspace == nullptr || doc == nullptr) return false;
    // The pointer is compared with the live documents first and dereferenced for its key only once
    // found, so a dangling doc is not read.
    for (const auto& d : workspace->documents())
        if (d.get() == doc) return doc->key == key;
    return false;
}

bool state_double(const ModelNode& node, int index, double& out) {
    if (node.tables[2] == nullptr || node.table_entries[1] < 1) return false;
    const double v = read_state_double(node.tables[2], 0, index);
    // An unset double leaves out untouched, so the caller's initial value survives.
    if (is_unset_state_double(v)) return false;
    out = v;
    return true;
}

bool node_in_model(const CDrawDoc& doc, const ModelNode* node) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n != nullptr; n = n->next)
            if (n == node) return true;
    return false;
}

bool tree_node_in_model(const CDrawDoc& doc, const TreeNode* node) {
    for (const TreeNode* t = doc.tree_first; t != nullptr; t = t->next)
        if (t == node) return true;
    return false;
}

void DocumentRef::Bind(CJovSubDoc* d) {
    doc = d;
    key = d ? d->key : 0;
    // The serial ties the reference to the workspace open now, so it fails after a change of
    // serial even if address and key happen to match. A null document binds too, but Check refuses
    // it.
    serial = server_state().workspace_serial;
}

CJovDoc* ApplicationObject::Workspace() const { return workspaces_.Workspace(); }

CJovSubDoc& DocumentRef::Check(const CJovDoc* workspace) const {
    if (workspace == nullptr) fail(kNoWorkspace);
    if (doc == nullptr || serial != server_state().workspace_serial || !document_in_workspace(workspace, doc, key))
        fail(kNoDocument);
    return *doc;
}

// The kinds of result document that Results searches and ActiveReports lists, in order.
namespace {
constexpr int kResultKindOrder[] = {32, 40, 34, 33, 64, 35, 36, 84, 85, 82, 83, 37, 38, 39, 41, 42, 18, 16};

}  // namespace

std::vector<CJovSubDoc*> result_documents(const CJovDoc& w) {
    std::vector<CJovSubDoc*> out;
    // Kinds form the outer loop, so the result is grouped by kind and keeps workspace order within
    // one: documents of kinds 40, 32, 40 come out as 32, 40, 40. Kinds outside the table are left
    // out.
    for (int kind : kResultKindOrder)
        for (const auto& d : w.documents())
            if (w.GetSubDocKind(d.get()) == kind) out.push_back(d.get());
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char is required, since toupper is undefined for negative values other
    // than EOF.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string extension_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" gives "", while "a/b.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}


// ---- Server state -------------------------------------------------------------------------
ServerState& server_state() {
    static ServerState state;
    return state;
}

bool ServerState::RunNextJob(const std::function<void(std::uint64_t, std::uint64_t, bool, const std::string&)>& notify) {
    if (queue.empty()) return false;
    // The job leaves the queue before it runs, so its work may queue further jobs and a failing
    // job is not run again.
    Job job = std::move(queue.front());
    queue.pop_front();
    bool ok = true;
    std::string error;
    try {
        job.work();
    } catch (const std::exception& e) {
        ok = false;
        error = e.what();
    }
    if (notify) notify(job.connection, job.id, ok, error);
    // True means that a job was taken, not that it succeeded; success and error text go to notify.
    return true;
}

SeedWords seed_words(std::int32_t n) {
    // -INT32_MIN has no 32-bit value: the seed is held at the largest one.
    const std::int64_t wide = -static_cast<std::int64_t>(n);
    const std::int32_t s = static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
    // The second word is half the first, truncated towards zero: 5 gives -5 and -2.
    return {s, s / 2};
}

std::vector<int> grid_rows_taken(const GridSheetView& sheet, const std::vector<std::string>& filter) {
    std::vector<int> rows;
    for (int r = 0; r < sheet.rows; ++r) {
        // Fixed rows stay whatever the filter says, and an empty filter keeps all rows. Other rows
        // need a non-empty first cell equal to a filter text: with one fixed row, filter "A" and
        // cells "Name", "A", "B", "A", the result is 0, 1, 3.
        bool take = filter.empty() || r < sheet.fixed_rows;
        if (!take) {
            std::string first;
            if (sheet.first_cell_text && sheet.first_cell_text(r, first) && !first.empty())
                take = std::find(filter.begin(), filter.end(), first) != filter.end();
        }
        if (take) rows.push_back(r);
    }
    return rows;
}

// ---- Logging --------------------------------------------------------------------------------
void ApplicationObject::LogApiCall(const std::string& member, const std::string& argument) const {
    if (log_api_calls == 0) return;
    session_log_write("RIVOVE " + member + " " + argument + "\n");
}

void AutoObject::Log(const std::string& member, const std::string& argument) const {
    // Indexed by interface_, so the order must match the interface constants; a new interface
    // needs its name here.
    static const char* const kClass[] = {"CJovApplication", "CJovModel", "CJovResult", "CJovWorkspace",
                                         "CJovNode", "CJovTreeNode", "CJovPortfolioGroup", "CJovPortfolioElement"};
    // A null app_ is taken to mean that this object is the application itself, so any other class
    // must be built with its application or the cast is invalid.
    const ApplicationObject& app = app_ ? *app_ : static_cast<const ApplicationObject&>(*this);
    app.LogApiCall(std::string(kClass[interface_]) + "::" + member, argument);
}

std::string log_name(const MemberInfo& m, AutoObject::Access access, bool application) {
    // Methods keep their bare name; only properties get a prefix for the direction of access.
    if (m.kind == MemberKind::kMethod) return m.name;
    if (application) return std::string(access == AutoObject::Access::kPut ? "put_" : "get_") + m.name;
    return std::string(access == AutoObject::Access::kPut ? "Set" : "Get") + m.name;
}

}  // namespace jov::automation

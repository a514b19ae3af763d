// What the automation objects share inside this folder: the fixed texts, the conversion of a
// call's JSON arguments, the error path, batch mode around a member's work, the checks that a
// document, node or tree node still exists, and the factories of the objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/objects.h"
#include "core/errors.h"
#include "database/select_delete.h"
#include "model/state_items.h"

namespace jov {
class CDrawDoc;
class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;
class Portfolio;
struct ModelNode;
struct PortfolioElement;
struct PortfolioGroup;
struct TreeNode;
}  // namespace jov

namespace jov::automation {

inline constexpr char kNoWorkspace[] = "No workspace loaded";
inline constexpr char kNoDocument[] = "No valid document reference";
inline constexpr char kNoModels[] = "No models or driver programs found.";
inline constexpr char kInvalidOption[] = "Invalid option.";
inline constexpr char kReadOnly[] = "Unable to write read-only property.";
inline constexpr char kOnlyModels[] = "Property or method only valid for Models";
inline constexpr int kReleaseNumber = 90200;

// A call's arguments as the member table types them; a mismatch refuses the call.
std::int32_t as_long(const Json& v);
double as_double(const Json& v);
std::string as_text(const Json& v);
void check_type(ValueType t, const Json& v);

// Ends the member with its text, which becomes LastError when `store` is set.
[[noreturn]] void fail(const std::string& text, bool store = true);

// Batch mode for the length of a member's work, off again on every way out.
struct BatchGuard {
    BatchGuard() { error_state.batch_mode = 1; }
    ~BatchGuard() { error_state.batch_mode = 0; }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;
};

// Whether the open workspace `workspace` (null: none) still holds the document, with the key
// it had.
bool document_in_workspace(const CJovDoc* workspace, const CJovSubDoc* doc, std::int32_t key);
// Whether the node (tree node) is still one of the model's.
bool node_in_model(const CDrawDoc& doc, const ModelNode* node);
bool tree_node_in_model(const CDrawDoc& doc, const TreeNode* node);

// Double `index` of the first entry of the node's per-state table; false when unset.
bool state_double(const ModelNode& node, int index, double& out);

// What a model, result, node or tree node object remembers of its document, to find out
// before each use whether it still stands.
struct DocumentRef {
    CJovSubDoc* doc = nullptr;
    std::int32_t key = 0;
    std::uint64_t serial = 0;
    void Bind(CJovSubDoc* d);
    // The document check against the open workspace `workspace` (null: none): "No workspace
    // loaded", then "No valid document reference".
    CJovSubDoc& Check(const CJovDoc* workspace) const;
};

// New objects for the documents and records (null for none).
std::shared_ptr<AutoObject> make_workspace_object(const std::shared_ptr<ApplicationObject>& app);
std::shared_ptr<AutoObject> make_model_object(const std::shared_ptr<ApplicationObject>& app, CJovInputDoc* doc);
std::shared_ptr<AutoObject> make_result_object(const std::shared_ptr<ApplicationObject>& app, CJovSubDoc* doc);
std::shared_ptr<AutoObject> make_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                             ModelNode* node);
std::shared_ptr<AutoObject> make_tree_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                                  TreeNode* node);

std::shared_ptr<AutoObject> make_portfolio_group_object(const std::shared_ptr<ApplicationObject>& app, CJovDoc& workspace,
                                                       PortfolioGroup* group);
std::shared_ptr<AutoObject> make_portfolio_element_object(const std::shared_ptr<ApplicationObject>& app, CJovDoc& workspace,
                                                         PortfolioElement* element);

// The workspace object's portfolio and database members (workspace_portfolio.cpp). The
// workspace object lends its two checks: the open workspace, and the workspace with its main
// model.
struct WorkspaceChecks {
    std::function<CJovDoc&()> workspace;
    std::function<CJovInputDoc&()> main_model;
};
Json invoke_workspace_portfolio(Connection& c, const ApplicationObject& app, const MemberInfo& m,
                                AutoObject::Access access, const Json& args, const Json& value,
                                const WorkspaceChecks& checks);

// The project IDs an element's project-ID text gives (the IDs kept after "|IDS|" left out),
// parsed in the parser's `mode` (0 reporting every fault, 1 quiet) with batch mode on; false
// when the text is invalid. A query or file of a workspace file that was not allowed
// (AllowWorkspaceQueries off) fails the member with the reason.
bool element_project_ids(Portfolio& portfolio, const PortfolioElement& element, std::vector<std::int32_t>& ids,
                         int mode);
// While it lives, project-ID texts are the client's own (an argument or a value it gives), whose
// queries and files need no consent of the workspace's.
class ClientProjectIds {
public:
    explicit ClientProjectIds(Portfolio& portfolio);
    ~ClientProjectIds();
    ClientProjectIds(const ClientProjectIds&) = delete;
    ClientProjectIds& operator=(const ClientProjectIds&) = delete;

private:
    Portfolio& portfolio_;
    bool saved_;
};
// The rows of DBSelectData as the client receives them: an array of rows, each an array of
// values (null, a number, or a text; a date and time as "YYYY-MM-DD HH:MM:SS").
Json select_rows_json(const db::SelectResult& rows);
// The label under which the portfolio's reports and charts name project `id` of a database
// element: the element's name (its group's when it has none) and "(#id)", as "North (#7)".
std::string project_label(const PortfolioElement& element, std::int32_t id);

// The result object's display filters (result_display_filters.cpp): the checks after the
// document check, then the work on the bar chart, bubble chart or grid.
void display_projects(CJovSubDoc& doc, const std::string& projects, int new_value);
void display_categories(CJovSubDoc& doc, const std::string& types, const std::string& cats, int new_value);
// A comma-separated list of integers as those two members take it.
bool parse_id_list(const std::string& text, std::vector<int>& out);

// The implementation name of a member for the log line: Get/Set (get_/put_ for the
// application) before a property's name.
std::string log_name(const MemberInfo& m, AutoObject::Access access, bool application);

// The result documents Results searches and ActiveReports lists, kind by kind in their order.
std::vector<CJovSubDoc*> result_documents(const CJovDoc& w);
std::string upper(std::string s);
// The extension of the path's file name with its dot, or "".
std::string extension_of(const std::string& path);

// The session log file the clients set (LogFile); empty when none.
extern std::string log_file_name;

}  // namespace jov::automation

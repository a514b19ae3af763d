// The project tree over the open workspace: the workspace as the root; its models, fault trees
// and driver programs under it; under each of these the programs it includes, its endpoint
// database and its outputs; and the folders "Other output", "Unreferenced programs" and
// "Command" for what belongs to no model. Items carry their label, icon and bold state as
// values, so that a view only draws them. Renaming, duplicating, deleting and reordering act on
// the workspace and keep the tree in step. No window. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;
class CEditTextDoc;

// Folder codes, also the folders' item data.
inline constexpr int kFolderUnreferencedPrograms = 380;
inline constexpr int kFolderOtherOutput = 381;
inline constexpr int kFolderCommand = 382;

// The kind the tree gives a stored risk profile (data set).
inline constexpr int kKindDataSet = 17;
inline constexpr int kKindEndpointGrid = 16;

// Icon resource numbers.
inline constexpr int kIconRoot = 103;
inline constexpr int kIconModel = 5084;
inline constexpr int kIconDriverProgram = 5080;  // also the unreferenced programs
inline constexpr int kIconIncludedProgram = 488;
inline constexpr int kIconCommand = 5081;
inline constexpr int kIconFaultTree = 5086;
inline constexpr int kIconOtherOutput = 490;
inline constexpr int kIconDataSet = 412;
inline constexpr int kIconEndpointGrid = 549;
inline constexpr int kIconEndpointDatabase = 605;

// The markers around the label of a document whose compiled model is current (Windows-1252
// right- and left-pointing double angle quotation marks, with a space inside).
inline constexpr char kOpeningMarker[] = "\xBB\xBB ";
inline constexpr char kClosingMarker[] = " \xAB\xAB";

// Longest title an include slot of a model holds.
inline constexpr std::size_t kMaxIncludeTitle = 255;

// The icon of an item of a sub-document kind; 0 for a kind without an icon of its own.
int project_tree_icon(int kind);

// An item's time stamp (seconds, 0 for none) as the properties show it, in local time: "N/A"
// for 0, "Mar 5 3:07 PM" within the current year, "Mar 5 2019" before or after it.
std::string format_item_date(std::int64_t stamp);

struct ProjectTreeItem {
    enum class Type { kRoot, kDocument, kDataSet, kEndpointDatabase, kFolder };
    Type type = Type::kDocument;
    CJovSubDoc* document = nullptr;       // a document, or the grid showing an endpoint database
    const std::uint8_t* data_set = nullptr;  // the block of a stored risk profile
    CJovInputDoc* owner = nullptr;        // an endpoint database: whose it is
    int folder = 0;                       // a folder's code
    std::string label;
    int icon = 0;
    bool bold = false;
    ProjectTreeItem* parent = nullptr;
    std::vector<std::unique_ptr<ProjectTreeItem>> children;

    int IndexInParent() const;
};

class ProjectTree {
public:
    explicit ProjectTree(CJovDoc* workspace) : workspace_(workspace) {}

    // Empties the tree and builds it again from the workspace; recounts the programs'
    // references.
    void Rebuild();
    const ProjectTreeItem* root() const { return root_.get(); }
    ProjectTreeItem* root() { return root_.get(); }

    // The first item (pre-order) of the document, under an item of `parent` when given
    // (a document, or a folder by its code through `folder`).
    ProjectTreeItem* FindItem(const CJovSubDoc* document, const CJovSubDoc* parent = nullptr,
                              int folder = 0) const;
    ProjectTreeItem* FindDataSetItem(const std::uint8_t* block) const;
    ProjectTreeItem* FindFolder(int code) const;

    // Renames the item's document or data set. Refused (false, the label restored) when the
    // text is empty, when the item cannot be renamed, when another document already bears the
    // title (ignoring case) or when the title does not fit an include slot. A program that
    // models include is asked about: Yes rewrites their include slots, No unlinks them,
    // Cancel keeps the old title.
    bool RenameItem(ProjectTreeItem* item, const std::string& text);
    // Copies a model or fault tree: titled "<base> - copy" made unique, after the source at
    // the root, the main model from then on. Null for anything else.
    CJovInputDoc* DuplicateItem(ProjectTreeItem* item);
    // Deletes what the item stands for (a document, a data set); false when refused or not
    // deletable.
    bool DeleteItem(ProjectTreeItem* item);
    // Drag and drop: moves `dragged` next to its sibling `target` (before it or after it).
    // Only siblings reorder; an item never moves into itself and keeps its children. The
    // models of the workspace take the order of their items.
    bool MoveItem(ProjectTreeItem* dragged, ProjectTreeItem* target, bool insert_before);

    // Refreshes the markers and bold state of the document's item.
    void UpdateItem(const CJovSubDoc* document);

    // Whether a document's compiled model is current (the markers show it); by default its
    // compiled time is set and not older than its last definition change.
    std::function<bool(const CJovInputDoc&)> is_current;
    // The delete question for a document or data set not produced by a run; empty: yes.
    std::function<bool(const std::string& name, const std::string& kind)> confirm_delete;

private:
    ProjectTreeItem* insert(ProjectTreeItem* parent, std::size_t position,
                            std::unique_ptr<ProjectTreeItem> item);
    ProjectTreeItem* add_document(ProjectTreeItem* parent, CJovSubDoc* doc, int icon);
    // `charts`: also the bubble and X-Y charts (the portfolio's), which a model's list leaves out.
    void add_outputs(ProjectTreeItem* parent, std::int32_t key, bool charts = false);
    ProjectTreeItem* ensure_folder(int code);
    std::string document_label(const CJovSubDoc* doc) const;
    bool current(const CJovSubDoc* doc) const;
    std::size_t root_position(int kind) const;

    CJovDoc* workspace_;
    std::unique_ptr<ProjectTreeItem> root_;
};

}  // namespace jov

/*
 * Builds the project tree shown for a workspace and carries out the edits made in it. The
 * workspace holds the truth: Rebuild throws the items away and derives them again from the
 * documents, include slots, data sets and endpoint databases, counting on the way how often models
 * name each program. Renaming, duplicating and deleting change the workspace first and then
 * rebuild or relabel the tree. After a rebuild, item pointers taken before it are dead, while
 * document and data block pointers identify things across rebuilds. Without a workspace the tree
 * stays empty.
 */
#include "workspace/project_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "core/errors.h"
#include "workspace/document_services.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// The kind of the fault-tree document that keeps a run's minimal cut sets.
constexpr int kCutSetsKind = 66;
// Output kinds in the order they are listed under their owner (data sets first).
constexpr int kOutputOrder[] = {32, 40, 65, 66, 34, 33, 64, 35, 36, 84, 85,
                                82, 83, 37, 38, 39, 41, 42, 18, 16};

struct IconRow {
    int kind;
    int icon;
};
constexpr IconRow kIcons[] = {
    {1, kIconModel},          {2, kIconIncludedProgram}, {3, kIconFaultTree},
    {4, kIconDriverProgram},  {5, kIconCommand},         {16, kIconEndpointGrid},
    {17, kIconDataSet},       {18, 613},                 {32, 5082},
    {33, 5087},               {34, 5089},                {35, 5083},
    {36, 5095},               {37, 5078},                {38, 5078},
    {39, 5079},               {40, 5091},                {41, 611},
    {42, 607},                {64, 5094},                {65, 5092},
    {66, 489},                {80, 5093},                {81, 546},
    {82, 558},                {83, 559},                 {84, 599},
    {85, 600},
};

// Folds case byte by byte with tolower, so in the C locale multi-byte characters have to match
// exactly. The casts are needed because tolower is undefined for negative values other than EOF.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string root_label(const CJovDoc* w) {
    if (!w) return "Workspace";
    if (w->embedded) return w->embedFileName + " (embedded)";
    if (w->pathName.empty()) return "Workspace";
    const auto slash = w->pathName.find_last_of("/\\");
    return slash == std::string::npos ? w->pathName : w->pathName.substr(slash + 1);
}

// `end` selects the end slot instead of the start slot. Without the service each slot reads as
// empty, which Rebuild takes as no program linked.
std::string include_name(const CJovInputDoc& model, bool end) {
    const auto& get = workspace_services.model.include_name;
    return get ? get(model, end) : std::string();
}

}  // namespace

int project_tree_icon(int kind) {
    for (const IconRow& r : kIcons)
        if (r.kind == kind) return r.icon;
    return 0;
}

// Searches the siblings by address, so the result holds only until the parent's children change.
// The root has no parent and gives -1.
int ProjectTreeItem::IndexInParent() const {
    if (!parent) return -1;
    for (std::size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Tells whether a runnable document's compiled form still matches its definition. The `is_current`
// hook decides when set; otherwise a compile time of 0 means no, and so does one before the last
// change of definition.
bool ProjectTree::current(const CJovSubDoc* doc) const {
    auto* input = dynamic_cast<const CJovInputDoc*>(doc);
    if (!input) return false;
    const int kind = workspace_->GetSubDocKind(doc);
    if (kind < kKindModel || kind > kKindDriverProgram) return false;
    if (is_current) return is_current(*input);
    return input->compiled_time != 0 && !time_before(input->compiled_time, input->definition_time);
}

std::string ProjectTree::document_label(const CJovSubDoc* doc) const {
    if (current(doc)) return kOpeningMarker + doc->title + kClosingMarker;
    return doc->title;
}

// Hands ownership to `parent` and sets the back link. A position past the end appends. The
// returned pointer stays valid when siblings are inserted or moved, since the vector holds owning
// pointers and not the items.
ProjectTreeItem* ProjectTree::insert(ProjectTreeItem* parent, std::size_t position,
                                     std::unique_ptr<ProjectTreeItem> item) {
    item->parent = parent;
    position = std::min(position, parent->children.size());
    auto it = parent->children.insert(parent->children.begin() + static_cast<long>(position),
                                      std::move(item));
    return it->get();
}

ProjectTreeItem* ProjectTree::add_document(ProjectTreeItem* parent, CJovSubDoc* doc, int icon) {
    auto item = std::make_unique<ProjectTreeItem>();
    item->type = ProjectTreeItem::Type::kDocument;
    item->document = doc;
    item->label = document_label(doc);
    item->icon = icon;
    item->bold = doc == workspace_->mainModel;
    return insert(parent, parent->children.size(), std::move(item));
}

// Lists what belongs to the runnable with `key`: first its data sets, then its output documents by
// kind, and within a kind in workspace order. Key 0 stands for outputs without a model.
void ProjectTree::add_outputs(ProjectTreeItem* parent, std::int32_t key, bool charts) {
    const DistribList& list = workspace_->distribList;
    for (int i = 0; i < list.GetCount(); ++i) {
        if (list.GetModelKey(i) != key || list.IsUnlistedKind(i)) continue;
        auto item = std::make_unique<ProjectTreeItem>();
        item->type = ProjectTreeItem::Type::kDataSet;
        // The block's address is the item's identity. Renaming and deleting look up its index
        // again, because indexes shift when a set is removed.
        item->data_set = list.GetData(i);
        item->label = "{" + list.GetName(i) + "}";
        item->icon = kIconDataSet;
        insert(parent, parent->children.size(), std::move(item));
    }
    std::vector<int> kinds(std::begin(kOutputOrder), std::end(kOutputOrder));
    if (charts) kinds.insert(kinds.end(), {80, 81});  // bubble and X-Y charts
    for (int kind : kinds) {
        // Going through the documents once per kind is what groups them; a single pass would leave
        // workspace order.
        for (const auto& d : workspace_->documents()) {
            // The cut sets of a fault tree are kept in a fault-tree document of their own.
            if (!dynamic_cast<const CJovOutputDoc*>(d.get()) && kind != kCutSetsKind) continue;
            if (d->main_model_key != key || workspace_->GetSubDocKind(d.get()) != kind) continue;
            if (kind == kKindEndpointGrid) {
                // The live grid of a model shows its endpoint database item instead.
                bool live = false;
                for (const auto& m : workspace_->documents())
                    if (auto* in = dynamic_cast<const CJovInputDoc*>(m.get()))
                        live = live || in->endpoint_view_doc == d.get();
                if (live) continue;
            }
            add_document(parent, d.get(), project_tree_icon(kind));
        }
    }
}

ProjectTreeItem* ProjectTree::FindFolder(int code) const {
    if (!root_) return nullptr;
    for (const auto& c : root_->children)
        if (c->type == ProjectTreeItem::Type::kFolder && c->folder == code) return c.get();
    return nullptr;
}

// Returns the index just behind the last root child whose rank is not above that of `kind`. With
// two models, a driver program and a folder, a fault tree goes to 2 and a driver program to 3.
std::size_t ProjectTree::root_position(int kind) const {
    // Models, then fault trees, then driver programs, then the folders.
    auto rank = [this](const ProjectTreeItem& item) {
        if (item.type != ProjectTreeItem::Type::kDocument) return 4;
        switch (workspace_->GetSubDocKind(item.document)) {
        case kKindModel: return 1;
        case kKindFaultTree: return 2;
        case kKindDriverProgram: return 3;
        default: return 4;
        }
    };
    const int wanted = kind == kKindModel ? 1 : kind == kKindFaultTree ? 2 : kind == kKindDriverProgram ? 3 : 4;
    std::size_t at = 0;
    for (std::size_t i = 0; i < root_->children.size(); ++i)
        if (rank(*root_->children[i]) <= wanted) at = i + 1;
    return at;
}

// Creates the folder on first demand, so a folder without content does not show. Positions keep
// the order Other output, Unreferenced programs, Command, whichever is asked for first.
ProjectTreeItem* ProjectTree::ensure_folder(int code) {
    if (ProjectTreeItem* f = FindFolder(code)) return f;
    auto item = std::make_unique<ProjectTreeItem>();
    item->type = ProjectTreeItem::Type::kFolder;
    item->folder = code;
    std::size_t at = root_->children.size();
    switch (code) {
    case kFolderOtherOutput:
        item->label = "Other output";
        item->icon = kIconOtherOutput;
        at = root_position(kKindDriverProgram);
        break;
    case kFolderUnreferencedPrograms:
        item->label = "Unreferenced programs";
        item->icon = kIconDriverProgram;
        if (ProjectTreeItem* other = FindFolder(kFolderOtherOutput))
            at = static_cast<std::size_t>(other->IndexInParent()) + 1;
        else
            at = root_position(kKindDriverProgram);
        break;
    default:
        item->label = "Command";
        item->icon = kIconCommand;
        break;
    }
    return insert(root_.get(), at, std::move(item));
}

// Order matters here: models come first because they set the reference counts that the
// unreferenced folder reads, and runnables come before command programs, which are hung under
// their model's item. Items held by callers are destroyed.
void ProjectTree::Rebuild() {
    root_.reset();
    if (!workspace_) return;
    CJovDoc& w = *workspace_;
    for (const auto& d : w.documents())
        if (d->IsProgram()) static_cast<CEditTextDoc*>(d.get())->model_reference_count = 0;

    root_ = std::make_unique<ProjectTreeItem>();
    root_->type = ProjectTreeItem::Type::kRoot;
    root_->label = root_label(workspace_);
    root_->icon = kIconRoot;

    // Adds a root item with its children in a fixed order: included programs, endpoint database,
    // outputs. The cast to CJovInputDoc relies on the caller passing just models, fault trees and
    // driver programs.
    auto add_runnable = [&](CJovSubDoc* doc, int kind) {
        ProjectTreeItem* item = add_document(root_.get(), doc, project_tree_icon(kind));
        auto* input = static_cast<CJovInputDoc*>(doc);
        if (kind == kKindModel) {
            const std::string start = include_name(*input, false);
            const std::string end = include_name(*input, true);
            CEditTextDoc* first = nullptr;
            for (int slot = 0; slot < 2; ++slot) {
                const std::string& name = slot == 0 ? start : end;
                if (name.empty()) continue;
                CEditTextDoc* program = w.FindProgramByName(name);
                if (!program) continue;
                // Counts slots, not models: a program named by both the start and the end slot of
                // one model counts 2 though it is shown once.
                ++program->model_reference_count;
                if (program == first) continue;  // one item when both slots name it
                first = program;
                add_document(item, program, kIconIncludedProgram);
            }
        }
        if (kind != kKindFaultTree) {
            const EndpointDatabase& db = input->run_contexts[0].endpoint_database;
            if (db.flags & kEndpointsComplete) {
                auto ep = std::make_unique<ProjectTreeItem>();
                ep->type = ProjectTreeItem::Type::kEndpointDatabase;
                ep->owner = input;
                if (input->endpoint_view_doc) {
                    // With a view document the item borrows its title but keeps the type
                    // kEndpointDatabase, so FindItem and UpdateItem, which look for kDocument,
                    // pass over it.
                    ep->document = input->endpoint_view_doc;
                    ep->label = input->endpoint_view_doc->title;
                    ep->icon = kIconEndpointGrid;
                } else {
                    ep->label = (db.origin_flags & kEndpointsImported)
                                    ? "{Imported Endpoint Database}"
                                    : "{Endpoint Database}";
                    ep->icon = kIconEndpointDatabase;
                }
                insert(item, item->children.size(), std::move(ep));
            }
        }
        add_outputs(item, doc->key);
    };
    for (int kind : {kKindModel, kKindFaultTree, kKindDriverProgram})
        for (const auto& d : w.documents()) {
            if (w.GetSubDocKind(d.get()) != kind) continue;
            if (kind == kKindModel && (d->GetEntryFlags() & kEntryGlobalDrivers)) continue;
            // The tree a model owns for its fault-tree modules has no window: its model shows it.
            const auto& embedded_in = workspace_services.fault_tree_import.embedded_in;
            if (kind == kKindFaultTree && embedded_in && embedded_in(static_cast<CJovInputDoc&>(*d), nullptr)) continue;
            add_runnable(d.get(), kind);
        }

    if (w.ModelHasOutputs(0)) add_outputs(ensure_folder(kFolderOtherOutput), 0);
    // The portfolio is no model: its outputs are listed with the other outputs without one.
    const auto& portfolio_key = workspace_services.portfolio.key;
    const std::int32_t portfolio = portfolio_key ? portfolio_key(w) : 0;
    // A runnable with this key has already listed the outputs through add_runnable, so the test
    // keeps them from showing twice.
    if (portfolio != 0 && !w.FindRunnableByKey(portfolio) && w.ModelHasOutputs(portfolio))
        add_outputs(ensure_folder(kFolderOtherOutput), portfolio, true);
    for (const auto& d : w.documents()) {
        if (w.GetSubDocKind(d.get()) != kKindProgram || d.get() == w.mainModel) continue;
        auto* program = static_cast<CEditTextDoc*>(d.get());
        if (program->model_reference_count < 1)
            add_document(ensure_folder(kFolderUnreferencedPrograms), program, kIconDriverProgram);
    }
    for (const auto& d : w.documents()) {
        if (w.GetSubDocKind(d.get()) != kKindCommandProgram) continue;
        // The owner can be missing, or be a document the tree leaves out; either way the command
        // goes to the Command folder.
        CJovInputDoc* model =
            d->main_model_key != 0 ? w.FindRunnableByKey(d->main_model_key) : nullptr;
        ProjectTreeItem* parent = model ? FindItem(model) : nullptr;
        if (!parent) parent = ensure_folder(kFolderCommand);
        // Commands lead their parent's children, in the order of the programs.
        std::size_t at = 0;
        // Skips the commands already there: for command A, an included program and a data set, a
        // new command B goes to index 1.
        while (at < parent->children.size() && parent->children[at]->document &&
               w.GetSubDocKind(parent->children[at]->document) == kKindCommandProgram)
            ++at;
        auto item = std::make_unique<ProjectTreeItem>();
        item->document = d.get();
        item->label = document_label(d.get());
        item->icon = kIconCommand;
        insert(parent, at, std::move(item));
    }
}

// Returns the first match in display order. A program can have an item under several models, so
// `parent` or `folder` narrows the search; null and 0 accept any place.
ProjectTreeItem* ProjectTree::FindItem(const CJovSubDoc* document, const CJovSubDoc* parent,
                                       int folder) const {
    if (!root_ || !document) return nullptr;
    std::vector<ProjectTreeItem*> stack{root_.get()};
    while (!stack.empty()) {
        ProjectTreeItem* item = stack.back();
        stack.pop_back();
        if (item->document == document && item->type == ProjectTreeItem::Type::kDocument) {
            const ProjectTreeItem* p = item->parent;
            const bool parent_ok = (!parent || (p && p->document == parent)) &&
                                   (folder == 0 || (p && p->folder == folder));
            if (parent_ok) return item;
        }
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return nullptr;
}

// Matches the address of the block, not the name, so sets with equal names stay apart.
ProjectTreeItem* ProjectTree::FindDataSetItem(const std::uint8_t* block) const {
    if (!root_ || !block) return nullptr;
    std::vector<ProjectTreeItem*> stack{root_.get()};
    while (!stack.empty()) {
        ProjectTreeItem* item = stack.back();
        stack.pop_back();
        if (item->type == ProjectTreeItem::Type::kDataSet && item->data_set == block) return item;
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return nullptr;
}

// Relabels without rebuilding, so item pointers stay valid. The walk does not stop at the first
// hit, because one program can be listed under several models.
void ProjectTree::UpdateItem(const CJovSubDoc* document) {
    if (!root_) return;
    std::vector<ProjectTreeItem*> stack{root_.get()};
    while (!stack.empty()) {
        ProjectTreeItem* item = stack.back();
        stack.pop_back();
        if (item->type == ProjectTreeItem::Type::kDocument && item->document == document) {
            item->label = document_label(document);
            item->bold = item->parent == root_.get() && document == workspace_->mainModel;
        }
        for (auto& c : item->children) stack.push_back(c.get());
    }
}

// Returns false when nothing was renamed. Where a document title is turned down by a check or by
// the user, the label is set back from the document's title.
bool ProjectTree::RenameItem(ProjectTreeItem* item, const std::string& text) {
    if (!item || !workspace_) return false;
    CJovDoc& w = *workspace_;
    if (item->type == ProjectTreeItem::Type::kDataSet) {
        const int index = w.distribList.IndexOfData(item->data_set);
        if (index < 0 || text.empty()) return false;
        if (text != w.distribList.GetName(index)) {
            // Copied before SetName replaces it, because FindRiskProfileDoc is given the old name.
            const std::string old = w.distribList.GetName(index);
            w.distribList.SetName(index, text);
            w.FindRiskProfileDoc(item->data_set, old, false, false);
            w.MarkRiskProfileSeries(nullptr, item->data_set, true);
        }
        item->label = "{" + w.distribList.GetName(index) + "}";
        return true;
    }
    if (item->type != ProjectTreeItem::Type::kDocument || !item->document || text.empty())
        return false;
    CJovSubDoc* doc = item->document;
    // Include slots bind programs by title: a title that another document bears (in any
    // case) or that a slot cannot hold would bind them to the wrong program.
    if (text.size() > kMaxIncludeTitle) {
        show_warning("The title is too long: titles can have at most 255 characters.");
        item->label = document_label(doc);
        return false;
    }
    // Titles have to be unique within a title group only, so documents of different groups may
    // share one.
    const int group = kind_title_group(w.GetSubDocKind(doc));
    for (const auto& d : w.documents()) {
        const int other = w.GetSubDocKind(d.get());
        if (other == kKindUnknown || kind_title_group(other) != group) continue;
        // Leaving out the document itself allows a change of case alone, such as `plant` to
        // `Plant`.
        if (d.get() != doc && same_ignoring_case(d->title, text)) {
            show_warning("The title \"" + text + "\" is already used by another document.");
            item->label = document_label(doc);
            return false;
        }
    }
    auto* program = doc->IsProgram() ? static_cast<CEditTextDoc*>(doc) : nullptr;
    // IDNO covers programs that nothing refers to: no question is asked and no slot is touched.
    int answer = IDNO;
    const bool had_references = program && program->model_reference_count > 0;
    if (had_references) {
        answer = ask_yes_no_cancel(
            "This program is linked to one or more models. Would you like the link references updated to reflect the new name?");
        if (answer == IDCANCEL) {
            item->label = document_label(doc);
            return false;
        }
    }
    // Needed after the title has changed, to recognise the slots that still hold the old name.
    const std::string old_title = doc->title;
    doc->title = text;
    w.lastChangeTime = stored_now();
    if (program && had_references && answer == IDYES) {
        // Both slots of a model that name the program follow it.
        const auto& set = workspace_services.model.set_include_name;
        for (const auto& d : w.documents()) {
            if (w.GetSubDocKind(d.get()) != kKindModel || !set) continue;
            auto* model = static_cast<CJovInputDoc*>(d.get());
            for (bool end : {false, true})
                if (include_name(*model, end) == old_title) set(*model, end, text);
        }
    }
    if (program) {
        // Links follow the include slots: relinking, unlinking and filing under
        // "Unreferenced programs" all come from the rebuilt tree.
        Rebuild();
        // Rebuild has destroyed `item`, so the caller has to find the program's item again.
        return true;
    }
    UpdateItem(doc);
    return true;
}

// Copies a model or fault tree, makes the copy the main model and returns it; null for other items
// or for kinds that cannot be created. The document is carried over through its archive form, then
// gets its own title, key and times.
CJovInputDoc* ProjectTree::DuplicateItem(ProjectTreeItem* item) {
    if (!item || !workspace_ || item->type != ProjectTreeItem::Type::kDocument) return nullptr;
    CJovDoc& w = *workspace_;
    CJovSubDoc* source = item->document;
    const int kind = w.GetSubDocKind(source);
    if (kind != kKindModel && kind != kKindFaultTree) return nullptr;
    const int type = block_type_of(*source);
    const BlockKind* k = find_block_kind(type);
    if (!k || !k->create || k->classes.empty()) return nullptr;
    const ArchiveClass* cls = k->class_of ? k->class_of(*source) : k->classes.front();
    std::unique_ptr<CJovSubDoc> copy = k->create(*cls);
    if (!copy) return nullptr;
    // The defaults go in first, so whatever Serialize reads afterwards replaces them.
    copy->TakeWorkspaceDefaults(&w);
    // The copy is made through the document's own stored form.
    Archive out(kWorkspaceVersion);
    source->Serialize(out);
    // `in` reads the bytes held by `out`, so `out` has to live as long. Both use one version,
    // which makes the layouts agree.
    Archive in(std::span<const std::uint8_t>(out.bytes()), kWorkspaceVersion);
    copy->Serialize(in);
    copy->SetEntryFlags(source->GetEntryFlags() & ~kEntryWindowBits);
    // The include slots come along, so that the copy's programs gain their references.
    if (const auto& set = workspace_services.model.set_include_name; set && kind == kKindModel)
        for (bool end : {false, true})
            set(*static_cast<CJovInputDoc*>(copy.get()), end,
                include_name(*static_cast<CJovInputDoc*>(source), end));

    std::string base = source->title;
    // Cutting at the first " - copy" keeps suffixes from piling up: a copy of `Plant - copy 2`
    // goes to GetDefaultSubDocName as `Plant - copy`.
    if (const auto at = base.find(" - copy"); at != std::string::npos) base.resize(at);
    copy->title = w.GetDefaultSubDocName(copy.get(), base + " - copy", false);
    // Outputs find their owner by key, so sharing the source's key would list its outputs under
    // the copy too.
    copy->key = w.NewSubDocKey();
    copy->main_model_key = source->main_model_key;
    auto* added = static_cast<CJovInputDoc*>(&w.AddDocument(std::move(copy)));
    added->definition_time = added->change_time = stored_now();
    // A fault tree the model owns is copied for the copy, linked to the copy's nodes.
    if (const auto& copy_owned = workspace_services.model.copy_owned; copy_owned && kind == kKindModel) {
        try {
            copy_owned(*static_cast<CJovInputDoc*>(source), *added);
        } catch (...) {
            w.CloseDocument(added);
            throw;
        }
    }

    // The copy follows its source in the workspace (and its file).
    bool after = false;
    // Collected first because moving changes the list being walked. With A, B, C and the copy A2,
    // B and C are moved to the end in turn, which gives A, A2, B, C.
    std::vector<CJovSubDoc*> later;
    for (const auto& d : w.documents()) {
        if (after && d.get() != added) later.push_back(d.get());
        if (d.get() == source) after = true;
    }
    for (CJovSubDoc* d : later) w.MoveDocumentToEnd(d);
    w.SetMainModel(added);
    w.lastChangeTime = stored_now();
    Rebuild();
    return added;
}

// Returns false when the item cannot be deleted or the user declines; true means the tree was
// rebuilt and `item` is gone.
bool ProjectTree::DeleteItem(ProjectTreeItem* item) {
    if (!item || !workspace_) return false;
    CJovDoc& w = *workspace_;
    switch (item->type) {
    case ProjectTreeItem::Type::kRoot:
    case ProjectTreeItem::Type::kFolder:
        return false;
    case ProjectTreeItem::Type::kEndpointDatabase:
        if (!item->owner) return false;
        item->owner->run_contexts[0].endpoint_database.Clear();
        Rebuild();
        return true;
    case ProjectTreeItem::Type::kDataSet: {
        const int index = w.distribList.IndexOfData(item->data_set);
        if (index < 0) return false;
        // A set for which HasKind holds is removed without a question.
        if (!w.distribList.HasKind(index) && confirm_delete &&
            !confirm_delete(w.distribList.GetName(index), "Risk Profile Dataset"))
            return false;
        // Comes before RemoveAt, while the block is still in the list.
        w.FindRiskProfileDoc(item->data_set, std::string(), false, true);
        w.distribList.RemoveAt(index);
        Rebuild();
        return true;
    }
    case ProjectTreeItem::Type::kDocument:
        break;
    }
    CJovSubDoc* doc = item->document;
    if (!doc) return false;
    if (doc->IsProgram()) {
        auto* program = static_cast<CEditTextDoc*>(doc);
        if (program->model_reference_count > 0) {
            // The item's parent supplies a model title for the question. Under a folder there is
            // none, and the general wording is used.
            const ProjectTreeItem* parent = item->parent;
            const bool named = parent && parent->type == ProjectTreeItem::Type::kDocument;
            const std::string text =
                named ? "This program is linked to one or more models including:\n\n\t" +
                            parent->document->title +
                            ".\n\nDeleting it will require you to update any model linked to the program before the model can be run.\n\nContinue?"
                      : "This program is linked to one or more models. Deleting it will require you to update any model linked to the program before the model can be run.\n\nContinue?";
            if (!ask_yes_no(text)) return false;
            program->status |= kProgramDeleteConfirmed;
        }
        if (!program->SaveModified()) return false;
    } else if (confirm_delete) {
        const char* word = kind_default_word(w.GetSubDocKind(doc));
        if (!confirm_delete(doc->title, word ? word : "")) return false;
    }
    // Noted before CloseDocument, after which `doc` must not be used.
    const bool was_main = doc == w.mainModel;
    w.CloseDocument(doc);
    // Picks a new main model only if closing has left none.
    if (was_main && !w.mainModel) w.SelectMainModel(true, nullptr);
    w.lastChangeTime = stored_now();
    Rebuild();
    return true;
}

// Reorders siblings in the tree, then writes the new order of models back to the workspace. Other
// kinds keep their workspace order, so their new place lasts until the next Rebuild.
bool ProjectTree::MoveItem(ProjectTreeItem* dragged, ProjectTreeItem* target,
                           bool insert_before) {
    if (!dragged || !target || dragged == target || !dragged->parent) return false;
    ProjectTreeItem* parent = dragged->parent;
    // Only siblings reorder: nothing is dropped into another parent, so an item never lands
    // inside itself, and it moves whole with its children.
    if (target->parent != parent) return false;
    const int from = dragged->IndexInParent();
    const int to_index = target->IndexInParent();
    // Refuses drops that change nothing: in A, B, C, dragging B before C or after A.
    if (insert_before ? to_index == from + 1 : to_index + 1 == from) return false;
    std::unique_ptr<ProjectTreeItem> owned = std::move(parent->children[from]);
    parent->children.erase(parent->children.begin() + from);
    // Looked up again because the erase may have shifted the target. Dragging A behind C in A, B,
    // C leaves B, C with C at 1, so A goes in at 2.
    int at = target->IndexInParent() + (insert_before ? 0 : 1);
    parent->children.insert(parent->children.begin() + at, std::move(owned));

    // The models keep the tree's order in the workspace and its file.
    if (workspace_) {
        bool moved = false;
        for (const auto& c : parent->children) {
            if (c->type != ProjectTreeItem::Type::kDocument || !c->document) continue;
            if (workspace_->GetSubDocKind(c->document) != kKindModel) continue;
            // Sending each model to the end in tree order leaves them in that order.
            workspace_->MoveDocumentToEnd(c->document);
            moved = true;
        }
        if (moved) workspace_->lastChangeTime = stored_now();
        if (workspace_->mainModel) UpdateItem(workspace_->mainModel);
    }
    return true;
}

}  // namespace jov

namespace jov {

// Shows local time: dates of this year with the time of day, such as `Mar 5 2:07 PM`, others with
// the year, such as `Mar 5 2019`. A stamp of 0, or one localtime_r cannot convert, gives `N/A`.
std::string format_item_date(std::int64_t stamp) {
    if (stamp == 0) return "N/A";
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t at = static_cast<std::time_t>(stamp);
    const std::time_t now = std::time(nullptr);
    std::tm when{};
    std::tm today{};
    if (localtime_r(&at, &when) == nullptr || localtime_r(&now, &today) == nullptr) return "N/A";
    char text[64];
    if (when.tm_year == today.tm_year) {
        // 12-hour clock without a leading zero: 0 and 12 are both 12.
        const int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
        std::snprintf(text, sizeof text, "%s %d %d:%02d %s", kMonths[when.tm_mon], when.tm_mday,
                      hour, when.tm_min, when.tm_hour < 12 ? "AM" : "PM");
    } else {
        std::snprintf(text, sizeof text, "%s %d %d", kMonths[when.tm_mon], when.tm_mday,
                      when.tm_year + 1900);
    }
    return text;
}

}  // namespace jov

/*
 * Brings documents, risk-profile data or endpoints from another file into the open workspace.
 * ListContents comes first: it records the path and extension, reads a .da file into a separate
 * source workspace, and fills the entries whose indices the import calls take. ImportDocuments
 * then moves the chosen documents out of the source, giving each a free key and settling titles,
 * main model and include counts, and afterwards fetches embedded fault trees. ImportEndpoints
 * instead copies or merges one endpoint database into the target document. Both normally finish by
 * closing the source, which frees whatever was not moved, so another import from a .da file needs
 * a new listing.
 */
#include "workspace/import.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <span>
#include <utility>

#include "core/errors.h"
#include "platform/files.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/program_text.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// The cast to unsigned char is required because tolower is undefined for negative values, which a
// signed char gives for bytes from 0x80 up.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Looks at the first run context alone, the same one ImportEndpoints copies from, and accepts only
// a database marked complete.
bool holds_endpoints(const CJovInputDoc& doc) {
    return (doc.run_contexts[0].endpoint_database.flags & kEndpointsComplete) != 0;
}

const FaultTreeImportServices& trees() { return workspace_services.fault_tree_import; }

// With no callback filled in, every tree counts as standing alone. A null model asks about
// embedding in general, a given one about that model only.
bool embedded_in_model(const CJovInputDoc& tree, const CJovInputDoc* model = nullptr) {
    return trees().embedded_in && trees().embedded_in(tree, model);
}

// Replaces the first "%s" only and inserts the value as plain text, so a percent sign in a file
// extension has no effect.
std::string replace_placeholder(const char* format, const std::string& value) {
    std::string text = format;
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// The list boxes keep their entries sorted by text, ignoring case.
bool entry_before(const ImportEntry& a, const ImportEntry& b) {
    return lower(a.text) < lower(b.text);
}

}  // namespace

// The target matters to endpoint imports alone; ImportEndpoints returns false without one.
WorkspaceImport::WorkspaceImport(CJovDoc& workspace, ImportMode mode, CJovInputDoc* target)
    : workspace_(workspace), mode_(mode), target_(target) {}

WorkspaceImport::~WorkspaceImport() { CloseSource(); }

// Destroys the source with all documents still in it. The entries keep their raw pointers to those
// documents, so code that follows them checks source_ first.
void WorkspaceImport::CloseSource() {
    source_.reset();
}

// Returns false only when the file is refused or cannot be read. A file that offers nothing for
// this mode still gives true, with an empty list.
bool WorkspaceImport::ListContents(const std::string& path) {
    CloseSource();
    entries_.clear();
    preselected_ = -1;
    path_ = path;
    const std::filesystem::path p(path);
    extension_ = lower(p.extension().string());
    const std::string name = p.stem().string();
    const bool endpoints = mode_ == ImportMode::kEndpoints;

    if (extension_ != ".da") {
        // A single-document file is not opened here: the extension alone decides, and the one
        // entry stands for the file itself and carries no document. Reading waits until the import
        // call.
        if (!endpoints && ((extension_ == ".jov" && mode_ == ImportMode::kPrograms) ||
                           (extension_ == ".inf" && mode_ == ImportMode::kModels))) {
            entries_.push_back({(extension_ == ".jov" ? "Program - " : "Model - ") + name});
            preselected_ = 0;
        } else if (endpoints && (extension_ == ".csv" || extension_ == ".xml")) {
            entries_.push_back({"Endpoint Database - " + name});
            preselected_ = 0;
        }
        return true;
    }

    if (!workspace_.pathName.empty() && lower(workspace_.pathName) == lower(path)) {
        show_warning("Unable to import from the currently open file.");
        path_.clear();
        return false;
    }

    // The source workspace is read apart from the open one: its documents take their keys
    // from it.
    {
        // The load goes into a local workspace that becomes source_ only when complete, so a file
        // that fails halfway leaves no partly filled source behind.
        auto source = std::make_unique<CJovDoc>();
        bool ok = false;
        try {
            std::string data;
            read_workspace_file(path, data);
            load_workspace(*source, std::span(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size()));
            ok = true;
        } catch (const JovError&) {
            // Reported where it was raised.
        } catch (const std::bad_alloc&) {
            show_warning("Unexpected error opening workspace file.");
        }
        if (!ok) return false;
        source_ = std::move(source);
    }

    // Only endpoints require the current file version; documents from an older file remain
    // importable.
    if (endpoints && source_->fileVersion != kWorkspaceVersion) {
        show_warning("Unable to import endpoints from previous file versions.");
        CloseSource();
        path_.clear();
        return false;
    }

    CJovDoc& src = *source_;
    for (const auto& owned : src.documents()) {
        CJovSubDoc* doc = owned.get();
        const int kind = src.GetSubDocKind(doc);
        auto* input = dynamic_cast<CJovInputDoc*>(doc);
        if (kind == kKindModel && (mode_ == ImportMode::kModels || endpoints)) {
            if (doc->GetEntryFlags() & kEntryGlobalDrivers) continue;
            if (endpoints) {
                if (input && holds_endpoints(*input))
                    entries_.push_back({"Endpoint Database linked to " + doc->title, doc});
            } else {
                entries_.push_back({"Model - " + doc->title, doc});
            }
        } else if (doc->IsProgram() && (mode_ == ImportMode::kPrograms || endpoints)) {
            auto* program = static_cast<CEditTextDoc*>(doc);
            if (endpoints) {
                if (holds_endpoints(*program))
                    entries_.push_back({"Endpoint Database linked to " + doc->title, doc});
            } else {
                entries_.push_back(
                    {(program->IsCommandProgram() ? "Command - " : "Program - ") + doc->title,
                     doc});
            }
        } else if (kind == kKindFaultTree && mode_ == ImportMode::kFaultTrees) {
            // A model's own trees come with their model; library modules with their library.
            if (input && (embedded_in_model(*input) ||
                          (trees().from_library && trees().from_library(*input))))
                continue;
            entries_.push_back({"Fault Tree - " + doc->title, doc});
        }
    }
    if (mode_ == ImportMode::kRiskProfileData) {
        for (int i = 0; i < src.distribList.GetCount(); ++i)
            entries_.push_back({"Risk Profile Data - " + src.distribList.GetName(i), nullptr, i});
    }
    // Selections are indices into this sorted order, so sorting must come before the list is used.
    // A data set keeps its original position in data_set, which the sort does not change.
    std::stable_sort(entries_.begin(), entries_.end(), entry_before);
    if (endpoints && entries_.size() == 1) preselected_ = 0;
    return true;
}

// Keeps the key if it is free, otherwise tries lower numbers first and goes upward only when none
// above 0 is left. With 6 and 7 taken, 7 becomes 5; with 1 and 2 taken, 2 becomes 3. A key of 0
// never counts as taken and comes back unchanged.
std::int32_t WorkspaceImport::MakeFreeKey(std::int32_t key) const {
    // Every document of the open workspace counts, not only the runnable ones: results and
    // other documents are found by their keys too, and a key must stay unique.
    auto taken = [this](std::int32_t k) {
        if (k == 0) return false;
        for (const auto& d : workspace_.documents())
            if (d->key == k) return true;
        return false;
    };
    std::int32_t candidate = key;
    while (candidate > 0 && taken(candidate)) --candidate;
    if (candidate <= 0) {
        candidate = key;
        while (taken(candidate)) ++candidate;
    }
    return candidate;
}

// Hands ownership from the source to the open workspace. The document object itself stays where it
// is in memory, so callers go on using their raw pointer to finish it. When the source releases
// nothing, the workspace and imported_ are left as they were.
void WorkspaceImport::move_document(CJovSubDoc* doc) {
    std::unique_ptr<CJovSubDoc> owned = source_->ReleaseDocument(doc);
    if (!owned) return;
    // The title and key are chosen in the open workspace, before the document joins it. A
    // tree embedded in a model keeps its title: the model's nodes name it.
    auto* input = dynamic_cast<CJovInputDoc*>(owned.get());
    const bool embedded = input && source_->GetSubDocKind(doc) == kKindFaultTree &&
                          embedded_in_model(*input);
    if (!embedded) {
        const std::string title =
            workspace_.GetDefaultSubDocName(owned.get(), owned->title, false);
        if (!title.empty()) owned->title = title;
    }
    // Must happen before AddDocument: once inside the workspace, the document would be found by
    // the search itself and its own key would look taken.
    owned->key = MakeFreeKey(owned->key);
    workspace_.AddDocument(std::move(owned));
    imported_.push_back(doc);
}

// Works as the counterpart of finish_program, so the order of import does not matter: a model
// arriving after its program is counted here, and one arriving before it is counted when the
// program comes. A model naming the same program at start and end adds 2. Each finished model also
// becomes the main model, so the last one imported keeps that place.
void WorkspaceImport::finish_model(CJovInputDoc& model) {
    model.definition_time = model.change_time = stored_now();
    workspace_.SetMainModel(&model);
    // The programs its include slots name gain one reference per slot.
    const auto& include_name = workspace_services.model.include_name;
    if (!include_name) return;
    for (bool end : {false, true}) {
        const std::string name = include_name(model, end);
        if (name.empty()) continue;
        if (CEditTextDoc* program = workspace_.FindProgramByName(name))
            ++program->model_reference_count;
    }
}

void WorkspaceImport::finish_program(CEditTextDoc& program) {
    program.definition_time = program.change_time = stored_now();
    // A program that can run by itself becomes the main model and returns before the include count
    // below, which is for programs that models include.
    if (program.IsDriverProgram() || program.HasSequence()) {
        program.status |= kProgramDriver;
        workspace_.SetMainModel(&program);
        return;
    }
    // Models of the open workspace that already include it by its (possibly new) title.
    const auto& include_name = workspace_services.model.include_name;
    if (!include_name) return;
    for (const auto& d : workspace_.documents()) {
        if (workspace_.GetSubDocKind(d.get()) != kKindModel) continue;
        auto* model = dynamic_cast<CJovInputDoc*>(d.get());
        if (!model) continue;
        for (bool end : {false, true})
            if (include_name(*model, end) == program.title) ++program.model_reference_count;
    }
}

// An embedded tree does not become the main model, so bringing in a model's trees leaves that
// model in place.
void WorkspaceImport::finish_fault_tree(CJovInputDoc& tree) {
    tree.definition_time = tree.change_time = stored_now();
    if (!embedded_in_model(tree)) workspace_.SetMainModel(&tree);
}

// Returns 2 when there is nothing to ask, 1 for Yes and 0 for No. Only models and fault trees of
// an open source can lead to the question.
int WorkspaceImport::AskEmbeddedModules(CJovSubDoc* document) {
    if (!document || !source_) return 2;
    auto* input = dynamic_cast<CJovInputDoc*>(document);
    if (!input) return 2;
    const int kind = source_->GetSubDocKind(document);
    const char* what = nullptr;
    if (kind == kKindModel) {
        // The search runs from the trees to their model, since embedding is asked of the tree; the
        // first match is enough.
        for (const auto& d : source_->documents()) {
            auto* tree = dynamic_cast<CJovInputDoc*>(d.get());
            if (tree && source_->GetSubDocKind(tree) == kKindFaultTree &&
                embedded_in_model(*tree, input)) {
                what = "model";
                break;
            }
        }
    } else if (kind == kKindFaultTree) {
        // A module node that refers to no tree is a null in this list and still makes it
        // non-empty, so an unresolved module also raises the question.
        if (trees().modules && !trees().modules(*input).empty()) what = "fault tree";
    }
    if (!what) return 2;
    return ask_yes_no(replace_placeholder(
               "The %s you are importing contains embedded modules. The embedded modules also will be imported even if you haven't selected them. Continue?",
               what))
               ? 1
               : 0;
}

// Returns true only if the tree was moved by this call. A tree already in the open workspace, or
// not in the source, gives false, so a module reached by two paths is imported once. The tests
// compare pointers only and do not look into the tree.
bool WorkspaceImport::MoveModule(CJovInputDoc* tree) {
    if (!tree || !source_) return false;
    for (const auto& d : workspace_.documents())
        if (d.get() == tree) return false;
    bool in_source = false;
    for (const auto& d : source_->documents()) in_source = in_source || d.get() == tree;
    if (!in_source) return false;
    // The tree has to be in the open workspace before it is attached, because the callback looks
    // for the owning model and its nodes there.
    move_document(tree);
    finish_fault_tree(*tree);
    if (trees().attach_to_owner_model) trees().attach_to_owner_model(*tree, workspace_);
    return true;
}

// Follows embedding to any depth by calling itself for each tree it moves. Trees that embed one
// another cannot make it run forever, since MoveModule refuses a tree the second time.
void WorkspaceImport::ImportModules(CJovSubDoc* document) {
    auto* input = dynamic_cast<CJovInputDoc*>(document);
    if (!input || !source_) return;
    const bool is_tree = input->IsFaultTree();
    if (!is_tree) {
        // A model: its embedded trees, one after another, each with the trees it embeds.
        for (;;) {
            // The search starts afresh after each move, because moving a tree takes it out of the
            // list being walked and would upset a loop still running over it.
            CJovInputDoc* found = nullptr;
            for (const auto& d : source_->documents()) {
                auto* tree = dynamic_cast<CJovInputDoc*>(d.get());
                if (tree && source_->GetSubDocKind(tree) == kKindFaultTree &&
                    embedded_in_model(*tree, input)) {
                    found = tree;
                    break;
                }
            }
            // A failed move must end the loop: the tree would still be in the source, and the next
            // search would find it again.
            if (!found || !MoveModule(found)) return;
            ImportModules(found);
        }
    }
    if (!trees().modules) return;
    for (CJovInputDoc* module : trees().modules(*input)) {
        if (!module) {
            // Only noted here; ImportDocuments asks the library loader once, after all modules
            // held by the source have been moved.
            missing_module_ = true;
            continue;
        }
        if (MoveModule(module)) ImportModules(module);
    }
}

// Returns false only when the user answers No. True does not mean that something was imported;
// imported_ and imported_data_sets_ tell what was.
bool WorkspaceImport::ImportDocuments(std::vector<int> selected) {
    imported_.clear();
    imported_data_sets_.clear();
    missing_module_ = false;
    // Puts the selection in list order without repeats or stray indices: 3, 1, 3, 99 out of five
    // entries becomes 1, 3. Later steps index entries_ without checking again, and a document
    // chosen twice would otherwise be moved twice.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::erase_if(selected,
                  [this](int i) { return i < 0 || i >= static_cast<int>(entries_.size()); });

    // One question for all: No imports nothing.
    bool modules_wanted = mode_ == ImportMode::kFaultTrees;
    if (mode_ == ImportMode::kFaultTrees || mode_ == ImportMode::kModels) {
        for (int index : selected) {
            const int answer = AskEmbeddedModules(entries_[static_cast<std::size_t>(index)].document);
            if (answer == 0) {
                // Nothing has been moved at this point, so declining leaves the open workspace
                // untouched.
                CloseSource();
                return false;
            }
            // The first Yes covers the remaining selections, so the user is not asked again.
            if (answer == 1) {
                modules_wanted = true;
                break;
            }
        }
    }

    if (extension_ != ".da") {
        if (extension_ == ".jov" && mode_ == ImportMode::kPrograms) {
            // Such a file has a single entry, so the loop runs at most once.
            for (std::size_t n = 0; n < selected.size(); ++n) {
                // This read only tests that the file is readable and within the size limit; its
                // text is dropped and LoadFile reads the file itself.
                std::string text;
                if (read_whole_file(path_, text, kMaxProgramFileSize) != 0)
                    continue;  // no program for it
                auto program = make_document<CEditTextDoc>(&workspace_);
                program->workspace = &workspace_;
                program->LoadFile(path_);
                const std::string stem = std::filesystem::path(path_).stem().string();
                program->title = workspace_.GetDefaultSubDocName(program.get(), stem, false);
                program->key = workspace_.NewSubDocKey();
                // The pointer is empty after the move, so the steps that follow use the reference
                // AddDocument returns.
                auto& added = static_cast<CEditTextDoc&>(workspace_.AddDocument(std::move(program)));
                imported_.push_back(&added);
                finish_program(added);
            }
        } else if (extension_ == ".inf" && mode_ == ImportMode::kModels) {
            const auto& read = workspace_services.model.read_model_file;
            for (std::size_t n = 0; n < selected.size() && read; ++n) {
                std::unique_ptr<CJovInputDoc> model;
                try {
                    model = read(workspace_, path_);
                } catch (const JovError&) {
                    // Reported where it was raised; no model is made.
                }
                if (!model) continue;
                const std::string stem = std::filesystem::path(path_).stem().string();
                model->workspace = &workspace_;
                model->title = workspace_.GetDefaultSubDocName(model.get(), stem, false);
                model->key = workspace_.NewSubDocKey();
                auto& added = static_cast<CJovInputDoc&>(workspace_.AddDocument(std::move(model)));
                imported_.push_back(&added);
                finish_model(added);
            }
        } else if (!extension_.empty()) {
            // Also reached by a known extension in the wrong mode: a .jov file chosen while
            // importing models is turned down here.
            show_warning(replace_placeholder("Unable to import from %s files.", extension_));
        }
        workspace_.lastChangeTime = stored_now();
        CloseSource();
        return true;
    }
    if (!source_) return true;

    // Database links of the imported models need the open workspace's data source.
    int models = 0;
    bool without_database = false;
    bool links_moved = false;
    const auto& has_database_links = workspace_services.model.has_database_links;
    const DatabaseInfo* database =
        workspace_services.portfolio.database_info ? workspace_services.portfolio.database_info(workspace_)
                                                   : nullptr;
    try {
        for (int index : selected) {
            const ImportEntry& entry = entries_[static_cast<std::size_t>(index)];
            if (!entry.document && entry.data_set >= 0) {
                // Data sets are copied, not moved. The copy keeps its model key only if a runnable
                // document of the open workspace has that key; otherwise 0 is stored, so the set
                // never refers to a key found nowhere.
                const DistribList& from = source_->distribList;
                const std::int32_t key = from.GetModelKey(entry.data_set);
                CJovInputDoc* owner = key != 0 ? workspace_.FindRunnableByKey(key) : nullptr;
                const int added = workspace_.distribList.AddCopy(
                    from.GetData(entry.data_set), from.GetName(entry.data_set),
                    from.GetCreatedTime(entry.data_set), owner ? key : 0, 0, 0, 0, -1);
                imported_data_sets_.push_back(added);
                continue;
            }
            CJovSubDoc* doc = entry.document;
            if (!doc) continue;
            const int kind = source_->GetSubDocKind(doc);
            if (kind == kKindModel) {
                move_document(doc);
                auto& model = *static_cast<CJovInputDoc*>(doc);
                finish_model(model);
                // Checked after the move because the links must fit the open workspace's data
                // source. The outcome is only remembered, giving one message after the loop
                // however many models are affected.
                if (has_database_links && has_database_links(model)) {
                    if (database == nullptr || database->dataSourceName.empty())
                        without_database = true;
                    else if (const auto& relink = workspace_services.model.relink_database_source;
                             relink && relink(model, database->dataSourceName))
                        links_moved = true;
                }
                // The number picks the wording of the warnings: "The model" after one, "A model"
                // after several.
                ++models;
            } else if (kind == kKindFaultTree) {
                move_document(doc);
                finish_fault_tree(*static_cast<CJovInputDoc*>(doc));
            } else if (doc->IsProgram()) {
                move_document(doc);
                finish_program(*static_cast<CEditTextDoc*>(doc));
            }
        }
        // Runs after all selected documents have moved, so trees find their owning model in place.
        // A module that was also selected itself is then already there and is skipped, and its own
        // modules follow on its own turn.
        if (modules_wanted)
            for (int index : selected)
                if (CJovSubDoc* doc = entries_[static_cast<std::size_t>(index)].document)
                    ImportModules(doc);
    } catch (const JovError&) {
        // What was taken stays; the rest closes with the source.
    }
    if (missing_module_ && trees().load_modules_from_library) {
        // The modules no tree of the source held come from their library files.
        for (CJovInputDoc* tree : trees().load_modules_from_library(workspace_))
            imported_.push_back(tree);
    }
    CloseSource();
    if (without_database)
        show_warning(std::string(models < 2 ? "The " : "A ") +
                     "model you imported has database initialization links and no\ndatabase has been specified. Go to Data | Database | Setup to specify the database.");
    else if (links_moved)
        show_warning(std::string(models < 2 ? "The " : "A ") +
                     "model you imported has database initialization links. These links have been moved to\nthe current database as defined in Data | Database | Setup. You may need to review node data.");
    workspace_.lastChangeTime = stored_now();
    return true;
}

// Returns true only when endpoints reached the target's first run context. With merge they join
// those already there; without it they replace them.
bool WorkspaceImport::ImportEndpoints(int selected, bool merge) {
    imported_.clear();
    imported_data_sets_.clear();
    bool result = false;
    if (!target_) return false;
    EndpointDatabase& to = target_->run_contexts[0].endpoint_database;
    const bool chosen = selected >= 0 && selected < static_cast<int>(entries_.size());

    if (extension_ != ".da") {
        if (extension_ == ".csv") {
            if (chosen) result = to.ImportText(path_, merge, false) != 0;
        } else if (!extension_.empty()) {
            show_warning(
                replace_placeholder("Unable to import endpoints from %s files.", extension_));
        }
    } else if (source_ && chosen) {
        // Filled for a merge only, as the copy to go back to. Running out of memory while making
        // it leaves attempted false, so the target is not touched.
        EndpointDatabase previous;
        bool attempted = false;
        try {
            if (merge) previous.CopyFrom(to);
            CJovSubDoc* doc = entries_[static_cast<std::size_t>(selected)].document;
            auto* input = dynamic_cast<CJovInputDoc*>(doc);
            if (input) {
                const EndpointDatabase& from = input->run_contexts[0].endpoint_database;
                bool fits = true;
                if (merge) {
                    // Merging needs equal numbers of events and attributes, and both are compared
                    // so that the user sees each mismatch. A plain replacement accepts any
                    // numbers.
                    if (from.event_count != to.event_count) {
                        show_warning("Number of events do not match. Cannot merge endpoints.");
                        fits = false;
                    }
                    if (from.attribute_count != to.attribute_count) {
                        show_warning(
                            "Number of attributes do not match. Cannot merge endpoints.");
                        fits = false;
                    }
                }
                if (fits) {
                    // Set just before the target is first changed. A merge refused for its counts
                    // leaves it false, and the existing endpoints stay as they are.
                    attempted = true;
                    if (merge)
                        result = to.Merge(from);
                    else {
                        to.CopyFrom(from);
                        result = true;
                    }
                }
            }
        } catch (const JovError&) {
            result = false;
        } catch (const std::bad_alloc&) {
            show_warning(engine_error_text(kErrInsufficientMemory));
            result = false;
        }
        if (attempted) {
            if (result) {
                to.origin_flags |= kEndpointsImported;
                // The complete mark is what holds_endpoints looks for, so the imported endpoints
                // can in turn be offered by a later import.
                to.flags |= kEndpointsComplete;
            } else if (merge) {
                // A failed merge gets its earlier endpoints back. A failed replacement has no copy
                // to return to, so it is emptied instead of being left partly filled.
                to.CopyFrom(previous);
            } else {
                to.Clear();
            }
        }
    }
    CloseSource();
    // Only a successful import counts as a change to the workspace.
    if (result) workspace_.lastChangeTime = stored_now();
    return result;
}

}  // namespace jov

// Import from another workspace file, or from one program text file or endpoint file, into the
// open workspace. A workspace file is read into a second, temporary workspace (the source);
// chosen models, programs and fault trees are moved out of it into the open workspace, with a
// new title and key where theirs clash; stored risk profiles are copied; endpoints are copied
// or merged into the endpoint database of a target model. The dialog around it belongs to the
// desktop program. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;
class CEditTextDoc;

enum class ImportMode { kModels, kPrograms, kFaultTrees, kRiskProfileData, kEndpoints };

// One entry of the list of what a source holds.
struct ImportEntry {
    std::string text;                // "Model - Base", "Endpoint Database linked to Base" ...
    CJovSubDoc* document = nullptr;  // a document of the source workspace; null otherwise
    int data_set = -1;               // an element of the source's stored risk profiles
};

class WorkspaceImport {
public:
    // `target` receives the endpoints in endpoints mode.
    WorkspaceImport(CJovDoc& workspace, ImportMode mode, CJovInputDoc* target = nullptr);
    ~WorkspaceImport();
    WorkspaceImport(const WorkspaceImport&) = delete;
    WorkspaceImport& operator=(const WorkspaceImport&) = delete;

    // Lists what `path` holds, sorted by text. A workspace file is read into the source
    // workspace; a program text, model record or endpoint file gives one entry whether or not
    // it exists. Returns false (with the list empty) when the path was refused; the warning
    // has been shown.
    bool ListContents(const std::string& path);
    const std::vector<ImportEntry>& entries() const { return entries_; }
    // The source path listed last; emptied when the listing refused it.
    const std::string& path() const { return path_; }
    // The entry to select at once (endpoints mode with exactly one entry); -1 none.
    int preselected() const { return preselected_; }

    // Imports the entries at `selected` (indexes into entries(), taken in list order) in the
    // models, programs, fault-tree and risk-profile modes. Closes the source. A model or fault
    // tree that embeds fault trees as modules brings them along, after one question; false
    // (nothing imported) when the answer is No.
    bool ImportDocuments(std::vector<int> selected);
    // Endpoints mode: copies (or with `merge` merges) the endpoints of the entry into the
    // target's endpoint database. True when the target took them. Closes the source.
    bool ImportEndpoints(int selected, bool merge);

    // The key an imported document takes: `key` when no document of the open workspace has
    // it, else the nearest free key below it, else above it.
    std::int32_t MakeFreeKey(std::int32_t key) const;
    void CloseSource();

    // Whether to import the modules the document embeds: 0 No, 1 Yes, 2 nothing to ask.
    int AskEmbeddedModules(CJovSubDoc* document);
    // Moves the fault trees the document embeds, and theirs in turn, into the open workspace.
    void ImportModules(CJovSubDoc* document);
    // Moves one fault tree of the source into the open workspace; false when it is there
    // already (or not in the source).
    bool MoveModule(CJovInputDoc* tree);
    // Whether a module node met while importing modules referred to no tree.
    bool missing_module() const { return missing_module_; }

    // What the last import moved or made, in order, and the stored-profile indexes it added.
    const std::vector<CJovSubDoc*>& imported() const { return imported_; }
    const std::vector<int>& imported_data_sets() const { return imported_data_sets_; }
    CJovDoc* source() const { return source_.get(); }

private:
    void finish_model(CJovInputDoc& model);
    void finish_program(CEditTextDoc& program);
    void finish_fault_tree(CJovInputDoc& tree);
    void move_document(CJovSubDoc* doc);

    CJovDoc& workspace_;
    ImportMode mode_;
    CJovInputDoc* target_;
    std::string path_;
    std::string extension_;  // lower case, with its dot
    std::unique_ptr<CJovDoc> source_;
    std::vector<ImportEntry> entries_;
    int preselected_ = -1;
    bool missing_module_ = false;
    std::vector<CJovSubDoc*> imported_;
    std::vector<int> imported_data_sets_;
};

}  // namespace jov

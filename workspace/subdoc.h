// The three bases of every document that lives in a workspace: `CJovSubDoc` (identity, owner,
// change time, value scale and the common header of its stored data), `CJovInputDoc` (what can
// be compiled and run: run contexts, compiled model, run options and their stored block) and
// `CJovOutputDoc` (results: second model key, objective index and the output header).
//
// Every stored number is a 32-bit little-endian word written through the archive; the file
// version in use is the archive's format version. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_context.h"
#include "platform/archive.h"

namespace jov {

// Bit of a document's advanced flags: risk tolerance and utility functions are set per branch of
// the decision tree.
inline constexpr std::int32_t kAdvancedUtilityByBranch = 0x4;

class CJovDoc;

class CJovSubDoc {
public:
    CJovSubDoc();
    virtual ~CJovSubDoc() = default;
    CJovSubDoc(const CJovSubDoc&) = delete;
    CJovSubDoc& operator=(const CJovSubDoc&) = delete;

    // Stores or loads the document's data through the archive's direction.
    virtual void Serialize(Archive& ar);
    // The common header: a count of words, then the value scale as its low and high word.
    virtual void SerializeLoad(Archive& ar);
    virtual void SerializeStore(Archive& ar);
    virtual bool IsModel() const { return false; }
    virtual bool IsFaultTree() const { return false; }
    virtual bool IsProgram() const { return false; }

    // The document's own flag word, kept in its directory entry in the workspace file.
    virtual std::uint32_t GetEntryFlags() const { return 0; }
    virtual void SetEntryFlags(std::uint32_t /*flags*/) {}

    // What a document made for `workspace` starts with: a key no document of the workspace
    // holds, the workspace's main model as its own (a result document also the time of the
    // workspace's last run). Without a workspace it keeps its construction time as its key.
    virtual void TakeWorkspaceDefaults(const CJovDoc* workspace);

    std::string title;
    std::int32_t main_model_key = 0;  // the model this document belongs to; 0: none
    std::int32_t key = 0;             // unique in the workspace; 0 is never valid
    std::int32_t change_time = 0;     // last change of the contents (seconds)
    double value_scale = 1.0;         // display factor of the document's values
    CJovDoc* workspace = nullptr;     // the workspace that holds the document
    // How the document's split window lays out its panes, as the workspace file keeps it in
    // the directory entry's window bits (split by columns, first or second pane only).
    std::uint32_t window_bits = 0;
    // Set by a document whose reading stopped short after it told the user why: the workspace
    // reader then leaves it out and goes on with the next block.
    bool load_failed = false;
};

// A new document of kind T made for `workspace` (null: for none), with the defaults a document
// of that workspace starts with; the caller adds it to the workspace, or keeps it apart.
template <class T>
std::unique_ptr<T> make_document(const CJovDoc* workspace) {
    auto made = std::make_unique<T>();
    made->TakeWorkspaceDefaults(workspace);
    return made;
}

// A model, program or fault tree: what a run can be made of. Its first run context serves
// decision analyses, the second repeated and replayed runs; both share the compiled model and
// the run options.
class CJovInputDoc : public CJovSubDoc {
public:
    CJovInputDoc();
    ~CJovInputDoc() override;

    // The common header (version 4 and later), then the run-options block.
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    // Computing these may scan the document's text, hence not const.
    virtual bool RequiresSimulation() { return false; }
    // -1: no count available.
    virtual int CountEvents() { return -1; }
    virtual int CountObjectives() { return 1; }
    virtual std::string GetObjectiveName(int /*index*/) const { return {}; }
    // flags = (flags | set_bits) & ~clear_bits on the document's status word; the touch
    // arguments move its change and definition times. The base has no status word.
    virtual void UpdateStatusFlags(std::uint32_t /*set_bits*/, std::uint32_t /*clear_bits*/,
                                   int /*touch_change*/, int /*touch_definition*/) {}
    // The compiled model holds a program, or the first run context recorded endpoints.
    bool HasMemoryToClear() const;

    RunContext run_contexts[2];
    CompiledModel compiled_model;
    RunOptions run_options;
    RunContext* current_context;
    std::int32_t advanced_flags = 0;  // kAdvancedUtilityByBranch, ...
    std::uint32_t dde_timeout_ms = 20000;  // spreadsheet time-out of the model's links
    std::int32_t reset_sheet_values = 1;
    std::int32_t disable_sheet_screen_updating = 0;
    std::int32_t open_workbooks_read_only = 0;
    std::int32_t time_series[3] = {0, -1, -1};
    // Last change that makes compiled programs out of date (seconds).
    std::int32_t definition_time = 0;
    // When the compiled model was last compiled successfully from this document (seconds);
    // 0 while it holds no compiled program. A run context is ready to run while it is set.
    std::int32_t compiled_time = 0;
    // The document was last compiled by a program run (1) or a model run (0).
    std::int32_t program_run = 0;
    // Result documents of the model's runs (owned by the workspace; null: none): the policy
    // tree the run preparation made, the one made from the policy data after a decision
    // analysis, and the document that shows the recorded endpoints.
    CJovSubDoc* policy_tree_doc = nullptr;
    CJovSubDoc* second_policy_tree_doc = nullptr;
    CJovSubDoc* endpoint_view_doc = nullptr;
};

// A result document.
class CJovOutputDoc : public CJovSubDoc {
public:
    // The common header, then a count and the second model key and objective index.
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    // A portfolio run can update it ("Non-updatable" deletion keeps it).
    virtual bool IsUpdatableOutput() const { return false; }
    // Closed, not detached, when its model goes (linked policy documents, linked charts).
    virtual bool ClosesWithModel() const { return false; }
    // Sheets of a grid document (grids override it); other results have none.
    virtual int GetSheetCount() const { return -1; }
    // Risk-profile charts override these: whether the result holds run data (0) or not, and,
    // dropping the profiles that are gone, whether it still shows one. Other results count as
    // holding data and stay.
    virtual int GetDataState() const { return 1; }
    virtual bool DropMissingProfiles() { return true; }
    // Result documents never carry the project tree's modified mark.
    bool IsItemModified() const { return false; }

    std::int32_t second_model_key = 0;
    std::int32_t objective_index = 0;  // 0-based
};

// Words of the stored run-options block of an input document.
inline constexpr std::uint32_t kRunOptionsBlockWords = 72;
// Option bits of the first word of the run-options and settings blocks.
void store_option_bits(const RunOptions& options, std::uint32_t& bits);
void load_option_bits(RunOptions& options, std::uint32_t bits);

// Unsigned 32-bit ordering of stored keys and times, so that they stay ordered past 2038.
inline bool time_before(std::int32_t a, std::int32_t b) {
    return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
}
// The current time as a stored int32 field (its low 32 bits).
std::int32_t stored_now();

}  // namespace jov

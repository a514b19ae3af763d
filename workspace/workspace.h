// The workspace document and the sub-documents that batch runs use: the one open workspace
// (`CJovDoc`, reached through `theWorkspaceDoc`), the input-document base that owns the run
// contexts, compiled model and run options of a model or program, the program document
// (`CEditTextDoc`) and the workspace's stored risk profiles (`DistribList`).
//
// This is the document data only: no windows and no workspace file. The workspace owns every
// sub-document; exactly one workspace is open at a time (open_new_workspace replaces it).
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_display.h"
#include "engine/run_context.h"
#include "workspace/program_text.h"
#include "workspace/text_editor.h"

namespace jov {

// ---- Sub-documents --------------------------------------------------------------------------
class CJovSubDoc {
public:
    virtual ~CJovSubDoc() = default;
    virtual bool IsProgram() const { return false; }
    virtual bool IsModel() const { return false; }
    virtual bool IsFaultTree() const { return false; }

    std::string title;
    std::int32_t key = 0;  // the sub-document key, unique in the workspace
};

// A model, program or fault tree: what a run can be made of. Its first run context serves
// decision analyses, the second repeated and replayed runs; both share the compiled model and
// the run options.
class CJovInputDoc : public CJovSubDoc {
public:
    CJovInputDoc();
    ~CJovInputDoc() override;
    CJovInputDoc(const CJovInputDoc&) = delete;
    CJovInputDoc& operator=(const CJovInputDoc&) = delete;

    RunContext run_contexts[2];
    CompiledModel compiled_model;
    RunOptions run_options;
    RunContext* current_context;
    std::int32_t change_time = 0;          // last change that needs a compile (seconds)
    std::uint32_t dde_timeout_ms = 20000;  // spreadsheet time-out of the model's links
    // When the compiled model was last compiled successfully from this document (seconds);
    // 0 while it holds no compiled program. A run context is ready to run while it is set.
    std::int32_t compiled_time = 0;
    // The document was last compiled by a program run (1) or a model run (0).
    std::int32_t program_run = 0;
};

// Status bits of a program document.
inline constexpr std::uint32_t kProgramCommand = 0x1;
inline constexpr std::uint32_t kProgramDeleteConfirmed = 0x1000;
inline constexpr std::uint32_t kProgramDriver = 0x1000000;

// A program, driver program or command program in the modelling language. Its text lives in
// the editor state; the kind and the command options are bits of the status word there.
class CEditTextDoc : public CJovInputDoc {
public:
    CEditTextDoc();
    bool IsProgram() const override { return true; }
    bool IsCommandProgram() const { return (status & kProgramCommand) != 0; }
    bool IsDriverProgram() const { return (status & kProgramDriver) != 0; }

    // Replaces the text with the text part of a stored program block: its lines (LF or CR LF
    // ends, a last line without one), followed by the block's end mark, a form feed and CR LF.
    // One end mark is taken off the end (a last form feed followed by nothing but line ends);
    // every other form feed belongs to the text. A plain text without the mark is taken whole.
    void SetText(std::string_view text);
    // The text as a stored block holds it before its end mark: every line followed by CR LF.
    const std::string& Text() const;
    // Replaces the text with the program file at `path`, which becomes the source path.
    void LoadFile(const std::string& path);
    // Starts a text capture holding the text, for the compiler's scanner.
    void CaptureText() const { capture_program_text(editor); }
    // Columns per tab stop of the editor, which the scanner takes so that error columns are
    // the editor's columns.
    int TabSize() const { return editor.tab_size; }
    // Whether the text has at least one line.
    bool HasText() const { return editor.line_count > 0; }
    // Records an error at `line` (from 1) and display column `column` and shows it in the
    // editor: undo mark, the line at the top with the caret on the column, then centred.
    void ShowErrorPosition(int line, int column);
    // Before a command run: refuses an empty text ("No commands to execute."), cancels the
    // selection and starts the capture of the text for the command interpreter.
    bool BeginCommandRun();
    // Asked before the program's window closes, which deletes the program: true lets it go.
    // A driver program that is the only runnable document stays ("A Workspace must have at
    // least one model in it."); otherwise the user confirms, unless the delete was confirmed
    // before (kProgramDeleteConfirmed). A deleted main model hands that role on.
    bool SaveModified();
    // The compiler's error display for program documents: `program`, else the open workspace's program titled `source`, shows the error at its line and
    // column. Nothing happens when there is no such document.
    static void ShowErrorLocation(CEditTextDoc* program, const std::string& source, int line, int column);
    // Sets and clears status bits; a touch stamps the change time and marks the compiled
    // program out of date. Nothing happens while a bulk change stores its lines.
    void UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits, int touch_change,
                           int touch_definition);
    // "Obj Fn %d" with index + 1.
    std::string GetObjectiveName(int index) const;

    // What a scan of the text (or the compile that replaces it) found.
    struct ScanResults {
        std::int32_t requires_simulation = 0;
        std::int32_t has_sequence = 0;
        std::int32_t event_count = -1;      // "chance" and "decision" keywords
        std::int32_t objective_count = -1;  // objective functions of the sequence header
        std::int32_t attribute_count = -1;
        std::int32_t scan_time = 0;     // seconds; 0 never scanned
        std::int32_t compile_time = 0;  // the compile they were taken from; 0 a text scan
    };
    // Brings the scan results up to date: kept while the text is unchanged since the last
    // scan, taken from a current compile, else read from the text. Errors are silent.
    void ScanProgram();
    bool RequiresSimulation();
    bool HasSequence();
    int CountEvents();
    int CountObjectives();
    int GetAttributeCount();

    TextEditorState editor;
    std::uint32_t& status = editor.status;  // kProgram... and the editor's bits
    std::int32_t& origin = editor.origin;   // 0 typed or loaded, 1 database include, 2 converted
    // How many include slots of models name this program; not stored.
    std::int32_t model_reference_count = 0;
    ScanResults scan;
    std::string source_path;  // the file the text was loaded from, empty when typed
    // Where the last compile or load of the text stopped with an error (line and column from
    // 1); 0 when it succeeded or failed outside the text.
    std::int32_t error_line = 0;
    std::int32_t error_column = 0;

private:
    // A load that failed names its line as the error position (column 1).
    void note_load_error();

    mutable std::string text_;
    mutable bool text_current_ = false;
};

// ---- Stored risk profiles -------------------------------------------------------------------
struct DistribListEntry {
    std::vector<std::uint8_t> block;  // the RiskProfileData bytes
    std::string name;
    std::int32_t time = 0;
    std::int32_t model_key = 0;
    std::int32_t kind = 0;
    std::int32_t sub_index1 = 0;
    std::int32_t sub_index2 = 0;
    std::int32_t id = 0;
};

class DistribList {
public:
    // Files a profile; id -1 takes the next free id. Returns its index in the list.
    int Add(std::vector<std::uint8_t> block, std::string name, std::int32_t time,
            std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
            std::int32_t sub_index2, std::int32_t id);
    // Drops every profile of the model with that key.
    void RemoveModel(std::int32_t model_key);
    void Clear();
    const std::vector<DistribListEntry>& entries() const { return entries_; }

    std::int32_t own_time = 0;

private:
    std::vector<DistribListEntry> entries_;
    std::int32_t next_id_ = 1;
};

// ---- The workspace --------------------------------------------------------------------------
class CJovDoc {
public:
    CJovDoc();
    ~CJovDoc();
    CJovDoc(const CJovDoc&) = delete;
    CJovDoc& operator=(const CJovDoc&) = delete;

    // A new program document owned by the workspace, titled `title` made unique.
    CEditTextDoc& AddProgram(const std::string& title);
    // `base`, or the first of "base 2", "base 3" ... that no sub-document has.
    std::string MakeUniqueTitle(const std::string& base) const;
    // Makes the document the main model; returns whether that changed the main model.
    bool SetMainModel(CJovInputDoc* document);
    // Deletes the stored results (risk profiles) of the model with that key.
    void DeleteModelResults(std::int32_t model_key);
    const std::vector<std::unique_ptr<CJovSubDoc>>& documents() const { return documents_; }

    std::int32_t lastFileTime = 0;
    std::int32_t lastRunTime = 0;
    std::int32_t lastChangeTime = 0;
    CJovInputDoc* mainModel = nullptr;
    // A run preparation or a clearing of results is under way: the main model stays the one
    // to run while it is set.
    std::int32_t busy = 0;
    DistribList distribList;
    std::int32_t advancedFlags = 0;
    std::string comments;
    std::int32_t databasePrompt = 2;
    std::int32_t olderVersion = 0;
    std::int32_t logMaxLines = 1000;
    std::int32_t logClearLines = 100;
    std::int32_t nameChangeMode = 2;
    std::int32_t autoAddNodes = 0;

private:
    std::vector<std::unique_ptr<CJovSubDoc>> documents_;
    std::int32_t next_key_ = 1;
};

// The open workspace, or null.
extern CJovDoc* theWorkspaceDoc;

// Closes the open workspace (if any) and opens a new, empty one.
CJovDoc& open_new_workspace();
// Closes the open workspace; theWorkspaceDoc becomes null.
void close_workspace();

}  // namespace jov

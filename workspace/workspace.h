// The workspace document: the one open workspace (`CJovDoc`, reached through the
// `WorkspaceHolder` a program entry hands down), the program document (`CEditTextDoc`) and the workspace's stored risk
// profiles (`DistribList`). The workspace owns every sub-document, names and finds them (kinds,
// titles, keys, the main model), and reads and writes them all as one workspace file
// (workspace/workspace_file.h). A program keeps one workspace open at a time (opening the next
// through its WorkspaceHolder replaces it). No windows: the frames, views and dialogs belong to the desktop shell.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_display.h"
#include "engine/run_context.h"
#include "platform/archive.h"
#include "workspace/program_text.h"
#include "workspace/registry.h"
#include "workspace/subdoc.h"
#include "workspace/text_editor.h"
#include "workspace/text_undo.h"
#include "workspace/output_views.h"
#include "workspace/window_placement.h"
#include "workspace/workspace_observer.h"

namespace jov {

// Status bits of a program document.
inline constexpr std::uint32_t kProgramCommand = 0x1;
inline constexpr std::uint32_t kProgramStoredOnly = 0x2;  // only a stored file sets it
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

    // The stored block: the input document's part (version 3 on), the text with every line
    // ended by CR LF, then form feed, CR, LF.
    void Serialize(Archive& ar) override;
    // The input document's part, then a count and the origin.
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    // The status word travels as the flag word of the document's directory entry.
    std::uint32_t GetEntryFlags() const override { return status; }
    void SetEntryFlags(std::uint32_t flags) override { status = flags; }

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
    // Empties the text after the clearing question (clear_program_text). A cleared document
    // takes its kind's default title unless it carries kProgramStoredOnly, and counts as made
    // now. Returns 1 when cleared, 0 when the user declined.
    int ClearText();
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
    // The compiler's error display for program documents: `program`, else `workspace`'s program
    // titled `source`, shows the error at its line and column. Nothing happens when there is no
    // such document.
    static void ShowErrorLocation(const CJovDoc* workspace, CEditTextDoc* program,
                                  const std::string& source, int line, int column);
    // Sets and clears status bits; a touch stamps the change time and marks the compiled
    // program out of date. Nothing happens while a bulk change stores its lines.
    void UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits, int touch_change,
                           int touch_definition) override;
    // "Obj Fn %d" with index + 1.
    std::string GetObjectiveName(int index) const override;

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
    bool RequiresSimulation() override;
    bool HasSequence();
    int CountEvents() override;
    int CountObjectives() override;
    int GetAttributeCount();

    TextEditorState editor;
    // The editor's undo history, discarded when the text is replaced. Its window takes the
    // group limit ("EditUndoLevels") when it is made, which turns recording on.
    TextUndoRing undo;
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
// A stored profile block (RiskProfileData): a 46-byte header (signature, layout word 0xF000,
// expected value, largest probability, maximum, minimum, interval count n) and n intervals of
// low, probability, high; little-endian doubles.
inline constexpr std::size_t kProfileHeaderBytes = 46;
inline constexpr std::size_t kProfileIntervalBytes = 24;
inline constexpr std::uint16_t kProfileCurrentLayout = 0xF000;

struct DistribListEntry {
    std::vector<std::uint8_t> block;  // the RiskProfileData bytes
    std::string name;
    std::int32_t time = 0;  // created
    std::int32_t model_key = 0;
    std::int32_t kind = 0;  // 0: no run key
    std::int32_t sub_index1 = 0;
    std::int32_t sub_index2 = 0;
    std::int32_t id = -1;
    std::int32_t use_count = 0;  // chart slots that point at the block
};

// The stored risk profiles in order of insertion. A profile of a run key (model key, kind,
// sub-indexes) replaces the one filed before under the same key. Indexes are 0-based; every
// change stamps own_time with the current time.
class DistribList {
public:
    // Files a profile (taking the block) and returns its index, always the last. A kind other
    // than 0 first removes the profile of the same run key (a negative sub-index matches any);
    // id -1 takes the smallest free id; the name is made unique unless keep_name.
    int Add(std::vector<std::uint8_t> block, std::string name, std::int32_t time,
            std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
            std::int32_t sub_index2, std::int32_t id, bool keep_name = false);
    // Drops every profile of the model with that key.
    void RemoveModel(std::int32_t model_key);
    // Gives the profiles of one model key another.
    void ReassignModel(std::int32_t from, std::int32_t to);
    void Clear();
    const std::vector<DistribListEntry>& entries() const { return entries_; }

    int GetCount() const { return static_cast<int>(entries_.size()); }
    // The block of an element; null outside the list.
    const std::uint8_t* GetData(int index) const;
    const std::uint8_t* FindData(std::int32_t model_key, std::int32_t kind, std::int32_t sub1,
                                 std::int32_t sub2) const;
    // The element whose block is that very block; -1 when none.
    int IndexOfData(const std::uint8_t* block) const;
    // Exact, case-sensitive name; -1 when none.
    int IndexOfName(const std::string& name) const;
    int IndexOfId(std::int32_t id) const;
    // First element of that model key and kind whose sub-indexes equal those given that are
    // not negative; -1 when none.
    int Find(std::int32_t model_key, std::int32_t kind, std::int32_t sub1,
             std::int32_t sub2) const;
    // Accessors that need a valid index raise an error outside the list.
    const std::string& GetName(int index) const;
    // Renames and clears the run key (kind 0, sub-indexes -1).
    void SetName(int index, const std::string& name);
    std::int32_t GetId(int index) const;  // -1 outside the list
    std::int32_t NextFreeId() const;
    std::int32_t GetCreatedTime(int index) const;
    std::int32_t GetModelKey(int index) const;
    void SetModelKey(int index, std::int32_t key);
    std::int32_t GetKind(int index) const;
    bool HasKind(int index) const { return GetKind(index) != 0; }
    // Percentile-chart kinds 9 to 12 have no project-tree item.
    bool IsUnlistedKind(int index) const;
    void SetKey(int index, std::int32_t kind, std::int32_t sub1, std::int32_t sub2);
    std::int32_t GetSubIndex(int index, int which) const;
    std::int32_t GetDataSize(int index) const;
    void AddRef(int index, bool up);
    std::int32_t GetUseCount(int index) const;  // -1 outside the list
    // The name, else name + "1", "2" ... (numbered first: from name + "1"), the first that no
    // element bears, compared ignoring case.
    std::string MakeUniqueName(const std::string& name, bool number_first) const;
    // As Add, storing a copy of the block (header and its n intervals).
    int AddCopy(const std::uint8_t* block, std::string name, std::int32_t time,
                std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                std::int32_t sub_index2, std::int32_t id, bool keep_name = false);
    void RemoveAt(int index);
    void RemoveAll() { Clear(); }
    // The archive form of a block: int32 46, the header, int32 24 n, the intervals.
    void WriteData(Archive& ar, int index) const;
    // Reads a block in its archive form (current or older layout) and files a copy; returns
    // its index. A damaged block raises "Invalid file format.".
    int ReadItem(Archive& ar, std::string name, std::int32_t time, std::int32_t model_key,
                 std::int32_t kind, std::int32_t sub_index1, std::int32_t sub_index2,
                 std::int32_t id);

    std::int32_t own_time = 0;

private:
    const DistribListEntry& at(int index) const;
    void stamp();

    std::vector<DistribListEntry> entries_;
};

// The interval count n of a profile block (0 for a block shorter than its header).
std::uint32_t profile_interval_count(const std::uint8_t* block, std::size_t size);

// ---- The workspace --------------------------------------------------------------------------
struct DirectoryEntry;

struct DatabaseInfo;  // workspace/database_settings.h
class Portfolio;      // portfolio/portfolio.h
// The outcome of reading a data source's catalog into a DatabaseInfo.
struct DatabaseCatalogResult {
    bool ok = false;
    bool has_revision_fields = false;
    bool has_review_index_fields = false;
};

class CJovDoc {
public:
    CJovDoc();
    ~CJovDoc();
    CJovDoc(const CJovDoc&) = delete;
    CJovDoc& operator=(const CJovDoc&) = delete;

    // ---- Documents ----
    // A new program document owned by the workspace, titled `title` made unique.
    CEditTextDoc& AddProgram(const std::string& title);
    // Takes a document into the workspace (after the ones it holds).
    CJovSubDoc& AddDocument(std::unique_ptr<CJovSubDoc> document);
    // Closes a document of the workspace: it leaves the list and is destroyed.
    void CloseDocument(CJovSubDoc* document);
    // Takes a document out of the workspace without closing it (an import moves it to another
    // workspace); null when the workspace does not hold it.
    std::unique_ptr<CJovSubDoc> ReleaseDocument(CJovSubDoc* document);
    // Moves a document of the workspace to the end of its list (and of its file).
    void MoveDocumentToEnd(CJovSubDoc* document);
    // Closes every sub-document and empties the stored risk profiles.
    void CloseAllSubDocuments();
    // `base`, or the first of "base 2", "base 3" ... that no sub-document has.
    std::string MakeUniqueTitle(const std::string& base) const;
    // Makes the document the main model; returns whether that changed the main model.
    bool SetMainModel(CJovInputDoc* document);
    // Deletes the stored results (risk profiles) of the model with that key.
    void DeleteModelResults(std::int32_t model_key);
    const std::vector<std::unique_ptr<CJovSubDoc>>& documents() const { return documents_; }
    // Counts every change of the workspace's documents (a status update, a document added or
    // taken out), so that views of them can tell they are out of date.
    std::uint64_t change_count = 0;
    void NoteDocumentChange() { ++change_count; }

    // ---- Observers: the views told of the documents' changes (not owned) ----
    void AddObserver(WorkspaceObserver* observer);
    void RemoveObserver(WorkspaceObserver* observer);
    // Tells every observer of an event of `document`.
    void Notify(DocumentEvent event, const CJovSubDoc* document);
    // Where the desktop's windows of the documents stand, for the file to keep and to show
    // again (not owned); null without a desktop.
    WindowPlaces* windowPlaces = nullptr;
    // The windows the last read of a file found, in file order.
    std::vector<LoadedWindow> loadedWindows;
    // The desktop's windows and tree items of the result documents (not owned); null without
    // a desktop.
    OutputViews* outputViews = nullptr;

    // ---- Registry: kinds, titles, keys, main model, lookups ----
    int GetSubDocKind(const CJovSubDoc* doc) const;
    // A title for `doc` that no document of its kind's group bears, compared ignoring case.
    std::string GetDefaultSubDocName(const CJovSubDoc* doc, const std::string& base,
                                     bool numbered) const;
    // The uniqueness loop: root (`base`, else `word`), then root1, root2 ... among the
    // documents of the title group `group` (see registry.h).
    std::string MakeUniqueTitle(const std::string& base, const std::string& word, int group,
                                bool numbered) const;
    // The current time, raised past every key in use (keys compare as unsigned 32-bit).
    std::int32_t NewSubDocKey() const;
    // Whether a main model exists or can be chosen leaving `exclude` out; chooses it with apply.
    bool SelectMainModel(bool apply, const CJovInputDoc* exclude);
    CJovInputDoc* FindRunnableByKey(std::int32_t key) const;
    // The first model whose start or end include names the program `name` (by its file-name
    // part, exactly); null for an empty name or none.
    CJovInputDoc* FindModelIncludingProgram(const std::string& name) const;
    // The result document whose own key is `key`: among every kind of result with `any_kind`,
    // else among those written as blocks of `block_type` (10 and 32 both stand for policy
    // trees). A grid sets `is_grid` and its sheet count; other results false and -1.
    CJovOutputDoc* FindOutputByKey(std::int32_t key, bool any_kind, int block_type,
                                   bool* is_grid, int* sheet_count) const;
    CEditTextDoc* FindProgramByName(const std::string& name) const;
    // The first document of the title group whose title equals `name` ignoring case.
    CJovSubDoc* FindDocInTemplate(int group, const std::string& name) const;
    std::string GetDisplayText(const std::string& node_id, const std::string& state_id) const;
    static bool IsAbsolutePath(const std::string& path);
    std::string ResolveLinkedPath(const std::string& name) const;
    // The document of a name offset of the file being read or written, and back. Nothing
    // found: the internal-error warning, then an error that ends the load or store.
    CJovSubDoc* FindDocumentForSymbol(std::uint32_t symbol) const;
    std::uint32_t FindSymbolForDocument(const CJovSubDoc* doc) const;

    // ---- Outputs of a model ----
    // Shows `profile` (a block of distribList) in a risk-profile chart: brings up the chart
    // that shows only it, else makes one titled from `name` (or the profile's name), with
    // `second` in slot 1, or with `series` the later profiles of the same run up to `count`;
    // `density` makes a probability chart. Null when the profile is not in the list.
    CJovOutputDoc* CreateRiskProfileDoc(const std::uint8_t* profile, const std::string& name,
                                        const std::uint8_t* second, bool series, int count,
                                        const std::string& subtitle, bool density);
    // The first chart that shows only `profile` (retitling such charts still titled `name`
    // after the profile was renamed); with `remove`, takes the profile out of every chart
    // instead, closing the charts it alone filled, and returns null.
    CJovOutputDoc* FindRiskProfileDoc(const std::uint8_t* profile, const std::string& name,
                                      bool select, bool remove);
    // In every risk-profile chart but `except`, the slots that show `profile` keep it from
    // now on instead of following the next run.
    void MarkRiskProfileSeries(const CJovOutputDoc* except, const std::uint8_t* profile,
                               bool refresh);
    // Whether a stored profile or an output document belongs to `key`.
    bool ModelHasOutputs(std::int32_t key) const;
    // Deletes the outputs of `key` after asking (model: Yes/No; portfolio: All/Non-updatable/
    // Cancel). Returns false when the user stopped it.
    bool DeleteModelOutputs(CJovInputDoc* model, std::int32_t key, bool ask, bool portfolio);
    // What an input document's destructor does to the outputs that belong to it.
    void DetachOutputs(CJovInputDoc& model);
    // Asks the views of every stored kind of result document to update themselves, kind by
    // kind in a fixed order (bubble, X-Y and partial-derivatives charts are left out).
    void UpdateAllOutputViews();

    // ---- Settings block ----
    void WriteSettings(Archive& ar, RunContext& context);
    using LegacySettings = LegacyWorkspaceSettings;
    std::uint32_t ReadSettings(Archive& ar, RunContext& context, LegacySettings& legacy);

    // ---- Database information ----
    // Reads the catalog into `info` when the rules say so (asking first when may_ask and the
    // workspace asks).
    void LoadDatabaseInfo(DatabaseInfo* info, bool may_ask);

    // ---- The file ----
    // Stores or loads the whole workspace file through the archive.
    void Serialize(Archive& ar);
    // Opens a workspace file, or a workbook that embeds one (is_workbook_path).
    bool OnOpenDocument(const std::string& path);
    // Saves to a workspace file, or into a workbook after the embedding question and check.
    bool OnSaveDocument(const std::string& path);
    // The contents of a new workspace: nothing for the first one of a program run; else the
    // session banner and a default model (or a fault tree when new workspaces start with one),
    // which becomes the main model.
    bool OnNewDocument();
    // Reads the workspace embedded in the workbook at `path` through the spreadsheet link.
    bool LoadFromWorkbook(const std::string& path);
    // Writes the workspace (always in the newest version) into the workbook at `path`.
    bool SaveToWorkbook(const std::string& path);
    // Whether the workspace may be stored in `workbook`: 0 yes; 1 no model is linked to it;
    // 2 a model is linked to several workbooks; 3 a model is linked to another one; 4 the
    // workspace has a portfolio.
    int CheckEmbedInWorkbook(const std::string& workbook) const;
    // Reports a file error of an open or save (not in batch mode).
    void ReportSaveLoadException(const std::string& text) const;
    // Save (path given) or Save As (empty path: no prompt here, so it fails).
    bool DoSave(const std::string& path, bool replace);
    // File Save: the older-format question and the question for a file with portfolio global
    // drivers, then the save in the version in use.
    bool OnFileSave();
    bool IsAnythingModified() const;
    // The save question before closing; true: go on closing. Yes saves through `save` when one
    // is given (the desktop's, which asks an untitled workspace for its name), else into the
    // workspace's own file.
    bool SaveModified(const std::function<bool(CJovDoc&)>& save = {});

    std::int32_t lastFileTime = 0;
    std::int32_t lastRunTime = 0;
    std::int32_t lastChangeTime = 0;
    DirectoryEntry* currentEntry = nullptr;
    CJovInputDoc* mainModel = nullptr;
    // A run preparation or a clearing of results is under way: the main model stays the one
    // to run while it is set.
    std::int32_t busy = 0;
    DistribList distribList;
    std::int32_t advancedFlags = 0;
    std::string comments;
    std::int32_t databasePrompt = 2;
    std::int32_t olderVersion = 0;
    std::int32_t opening = 0;
    std::int32_t simpleMetafiles = 0;
    std::int32_t logMaxLines = 1000;
    std::int32_t logClearLines = 100;
    std::int32_t nameChangeMode = 2;
    std::int32_t autoAddNodes = 0;
    std::int32_t closing = 0;
    std::int32_t embedded = 0;
    std::int32_t saveWorkbookOnSave = 0;
    std::int32_t embedMode = 1;
    std::string embedFileName;         // the workbook's name and extension while embedded
    std::string embedReplacementPath;  // a newer workbook chosen while saving; else empty
    // Recovery open: a block that cannot be read is skipped with a warning.
    std::int32_t recoveryOpen = 0;
    // Why the last OnOpenDocument failed (the error's text; empty when it said nothing), for
    // callers that report the failure to someone who saw no box (an automation client).
    std::string openFailure;
    // File state: the version in use (the file's when read, the one to write), the header's
    // extra-flags word, the settings block's flags word and switches.
    std::int32_t fileVersion = 5;
    std::int32_t extraFlags = 0;
    std::uint32_t settingsFlags = 0;
    std::int32_t reservedSetting = 0;
    std::int32_t coloredArrowheads = 0;
    std::int32_t formatSwitch1 = 0;
    std::int32_t formatSwitch2 = 0;
    std::string pathName;  // the workspace file; empty until saved or opened
    std::string portfolioName;
    // The workspace's portfolio definition, made by the portfolio subsystem on first use
    // (portfolio_of); shared_ptr so that this header needs only its declaration.
    std::shared_ptr<Portfolio> portfolio;
    // The run context whose options the settings block carries; null: the workspace's own.
    RunContext* settingsContext = nullptr;
    // Reads a data source's catalog in place of the database link's own reader (the
    // services' read_catalog); empty: that reader.
    std::function<DatabaseCatalogResult(DatabaseInfo&)> read_catalog;
    // The directory of the file being read or written (symbols of Find*ForSymbol).
    std::vector<DirectoryEntry>* directory = nullptr;
    // Reader state: models holding a portfolio's global drivers, kept aside for conversion
    // into programs after the blocks are read; the program made from them; a failed conversion.
    std::vector<CJovInputDoc*> globalDriversModels;
    CEditTextDoc* convertedGlobalDrivers = nullptr;
    bool globalDriversConversionFailed = false;
    // Set by model readers: events were given default states; set-event data was dropped.
    // The messages that say so come once the whole file is read.
    bool defaultStatesSet = false;
    bool setEventDataDropped = false;

    // After the blocks of a file are read: each kept global-drivers model becomes a program
    // and is closed; then, for a file marked for it (extra flags 1), every model gets the
    // program as its data-definition include, with the message that says so.
    void ConvertGlobalDriversModels();
    void FixUpGlobalDriversProgram();
    // The messages the model readers left for the end of a read.
    void ShowPendingModelMessages();

    // The settings block's run context: settingsContext, or the workspace's own.
    RunContext& SettingsContext();

private:
    // After a document left the list: no model or main-model link points at it any more.
    void ForgetDocument(const CJovSubDoc* document);

    std::vector<std::unique_ptr<CJovSubDoc>> documents_;
    std::vector<WorkspaceObserver*> observers_;
    std::unique_ptr<RunContext> own_settings_context_;
    std::unique_ptr<RunOptions> own_settings_options_;
};

// The application's default run context (installed by the run layer): a new workspace's
// settings block reads and writes its options. Null: each workspace keeps its own.
extern RunContext* application_run_context;

// Where a program keeps its open workspace (one at a time): made by the program's entry, which
// hands it to the one WorkspaceHolder over it, or to several that act on the same workspace.
using WorkspacePlace = std::unique_ptr<CJovDoc>;

// What a program entry hands to the layers that act on whichever workspace is open now (the
// automation objects, the desktop's windows and runs): the place the program keeps its open
// workspace, and the desktop's window placement and result views (or none) that a workspace
// it opens, reads or closes holds. Made once by the entry (the desktop session, the batch
// program, the automation server), it outlives everything it is given to.
class WorkspaceHolder {
public:
    explicit WorkspaceHolder(WorkspacePlace& open, WindowPlaces* windows = nullptr, OutputViews* outputs = nullptr)
        : open_(open), windows_(windows), outputs_(outputs) {}
    WorkspaceHolder(const WorkspaceHolder&) = delete;
    WorkspaceHolder& operator=(const WorkspaceHolder&) = delete;

    // The open workspace, or null.
    CJovDoc* Workspace() const { return open_.get(); }
    // The workspace's main model (the document runs act on), or null.
    CJovInputDoc* MainModel() const { return open_ ? open_->mainModel : nullptr; }

    // Closes the open workspace (if any) and opens a new, empty one, which holds the holder's
    // windows and outputs, or the `windows` and `outputs` given.
    CJovDoc& OpenNew() { return OpenNew(windows_, outputs_); }
    CJovDoc& OpenNew(WindowPlaces* windows, OutputViews* outputs);
    // File Open of a workspace: a path that names no file keeps the open workspace and warns;
    // otherwise a new workspace replaces it and reads the file, and the windows the file kept
    // are shown again through its window placement. Null when the file could not be read (the
    // new, empty workspace stays open). `recovery`: a block that cannot be read is skipped
    // with a warning instead of ending the load.
    CJovDoc* OpenFile(const std::string& path, bool recovery = false) {
        return OpenFile(path, recovery, windows_, outputs_);
    }
    CJovDoc* OpenFile(const std::string& path, bool recovery, WindowPlaces* windows, OutputViews* outputs);
    // Closes the open workspace; no workspace is open after it.
    void Close() { open_.reset(); }
    // Closes the open workspace after the save question when `ask_to_save`; false when the
    // user stopped it (the workspace stays open).
    bool Close(bool ask_to_save);

private:
    WorkspacePlace& open_;
    WindowPlaces* windows_;
    OutputViews* outputs_;
};

// Owned by workspace/workspace.cpp: set at program start, cleared by the first new or opened
// workspace, which is left empty.
struct WorkspaceGlobals {
    bool first_workspace = true;
    // Set by the automation's request to seed from the clock, cleared when a seed is set: new
    // input documents seed their random-number generators from the current time.
    bool clock_seeding = false;
};
extern WorkspaceGlobals workspace_globals;

}  // namespace jov

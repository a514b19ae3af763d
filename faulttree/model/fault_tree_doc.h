// The data side of a fault-tree document: its record lists, its pool, and the structure
// operations, connection rules and module links that keep the records consistent. The
// document frame, undo and the file format build on this class; what they need of the screen
// goes through FaultTreeUi.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pool.h"
#include "faulttree/analysis/cut_set_report.h"
#include "faulttree/analysis/formula.h"
#include "faulttree/model/records.h"
#include "platform/log_font.h"
#include "workspace/subdoc.h"

namespace jov {
struct ModelNode;
class CDrawDoc;
}

namespace jov::ft {

// Document flags.
inline constexpr std::uint32_t kDocMiniatureNots = 0x1;
inline constexpr std::uint32_t kDocShowAnnotations = 0x4;
inline constexpr std::uint32_t kDocAutoArrange = 0x8;
inline constexpr std::uint32_t kDocOwnedByModel = 0x10;
inline constexpr std::uint32_t kDocSeriesMarks = 0x40;
inline constexpr std::uint32_t kDocCircuit = 0x100;
inline constexpr std::uint32_t kDocCutSets = 0x200;
inline constexpr std::uint32_t kDocLibraryModule = 0x400;
inline constexpr std::uint32_t kDocMultiSelect = 0x2000;
inline constexpr std::uint32_t kDocUndo = 0x4000;
inline constexpr std::uint32_t kDocLongNames = 0x8000;
inline constexpr std::uint32_t kDocInitialFlags = 0x404C;

// The sub-document kind of a cut-sets document ("Cut Sets").
inline constexpr int kKindCutSets = 66;

// Mode bits used by the module checks.
inline constexpr std::uint32_t kModeVisited = 0x400;
inline constexpr std::uint32_t kModeNotEmbeddable = 0x800;
inline constexpr std::uint32_t kModeBusy = 0x40E3;
inline constexpr std::uint32_t kModeConnecting = 0x40;

// What the structure operations ask of the screen and of the user. The default does nothing
// and chooses nothing; the view and the dialogs install their own.
class FaultTreeUi {
public:
    virtual ~FaultTreeUi() = default;
    virtual void Repaint() {}
    // Selects the node, brings its view forward and shows the message (none when empty);
    // whether the node was visible.
    virtual bool ShowNodeError(FaultTreeNode* node, const std::string& message);
    // Posts Edit Definition (6414) with the notification code.
    virtual void PostEditDefinition(FaultTreeNode* /*node*/, int /*code*/) {}
    // The module input that a connection into the module node feeds, or null.
    virtual FaultTreeNode* ChooseModuleInput(FaultTreeNode* /*module*/,
                                             FaultTreeInputLink* /*linked_already*/) {
        return nullptr;
    }
    // The tree that the next Add Module embeds, among the embeddable ones, or null.
    virtual CFaultTreeDoc* ChooseModule(const std::vector<CFaultTreeDoc*>& /*candidates*/) {
        return nullptr;
    }
    // The hover highlight goes (Escape released over the view); nothing else changes.
    virtual void ClearHover() {}
    // An undo is about to change the tree: the hover highlight and any mouse interaction end.
    virtual void UndoBegins() {}
    // An undo changed the tree: text metrics, scale, extents and scroll bars are made again.
    virtual void UndoEnded() {}
    // The font of the form shown changed: the drawing is rescaled to the new text metrics.
    virtual void RescaleToTextMetrics() {}
    // Moves the node and everything that feeds it by the offset (logical units), gathering the
    // area to repaint; RepaintMoved then repaints what was gathered.
    virtual void MoveNodeAndInputs(FaultTreeNode* /*node*/, double /*dx*/, double /*dy*/) {}
    virtual void RepaintMoved() {}
};

// A LOGFONT as the tree stores it: 60 bytes, the height as the first little-endian i32.
struct FtLogFont {
    std::uint8_t bytes[60] = {};
    std::int32_t Height() const;
    void SetHeight(std::int32_t height);
    // The record's fields: five i32 (height, width, escapement, orientation, weight), eight
    // bytes (italic to pitch and family) and the 32-byte face name.
    LogFont Fields() const;
    static FtLogFont FromFields(const LogFont& font);
};

inline constexpr int kLegendSlots = 16;

// The undo ring of a tree (faulttree/model/undo_ring.h).
struct FtUndoRing;
struct FtUndoRingDeleter {
    void operator()(FtUndoRing* ring) const;
};

// Bits RestoreUndoLevel answers: module links, input links that could not be restored.
inline constexpr std::uint32_t kUndoLostModuleLinks = 0x1;
inline constexpr std::uint32_t kUndoLostInputLinks = 0x10;

class CFaultTreeDoc : public CJovInputDoc {
public:
    CFaultTreeDoc();
    ~CFaultTreeDoc();
    CFaultTreeDoc(const CFaultTreeDoc&) = delete;
    CFaultTreeDoc& operator=(const CFaultTreeDoc&) = delete;

    // ---- Records ----
    FaultTreeNode* NewNodeRecord(std::int32_t name_length);
    FaultTreeConnection* NewConnectionRecord();
    FaultTreeTextBlock* NewTextBlockRecord(std::int32_t text_length);
    FaultTreeInterval* NewIntervalRecord();
    // A copy of the text in the pool (null for null); engine error 4 when out of memory.
    char* CopyText(const char* text);
    void SetShortName(FaultTreeNode* node, const char* name);
    void SetLongName(FaultTreeNode* node, const char* name);
    void SetEntryData(FaultTreeInterval* entry, const char* text);
    // Appends a series interval [from, to] to the document.
    FaultTreeInterval* AddInterval(std::int32_t from, std::int32_t to);

    // ---- Structure ----
    FaultTreeNode* NewNode(bool series, std::int32_t kind);
    FaultTreeConnection* AddConnection(FaultTreeNode* dest, std::uint32_t slot_flags, bool ordered,
                                       FaultTreeInterval* entry, bool entry_only);
    void DeleteConnection(FaultTreeConnection* conn, bool keep, FaultTreeInterval* entry);
    void DeleteNode(FaultTreeNode* node, bool keep);
    void DeleteTextBlock(FaultTreeTextBlock* block);
    void RemoveNode(FaultTreeNode* node, bool keep);
    void RemoveConnection(FaultTreeConnection* conn, bool keep);
    void DeleteModuleLink(FaultTreeModuleLink* link, bool keep);
    void DeleteInputLink(FaultTreeInputLink* link, bool keep);
    void DeleteInputLinks(FaultTreeConnection* conn, bool keep);
    void DeleteInputLinks(FaultTreeInputLink* parent, bool keep);
    void HideInputs(FaultTreeNode* node, bool update_selection);
    void ShowInputs(FaultTreeNode* node, bool select, bool update_selection);
    void UpdateNodeRect(FaultTreeNode* node, bool from_rounded);
    void ComputeNodeBox(FaultTreeNode* node);
    void PropagateSeries(FaultTreeNode* node, FaultTreeConnection* conn);
    // Copies the node's input list into its first probability entry (and back).
    static void SyncProbabilityList(FaultTreeNode* node, bool to_entry);

    // ---- Queries ----
    int FindTopNode(FaultTreeNode** out) const;
    int CountSelectedNodes(bool remember);
    int CountSelectedTextBlocks(bool remember);
    int CountSelectedConnections(bool remember);
    int CountSelection(bool remember, bool update_flag);
    bool IsNameTaken(bool short_names, const FaultTreeNode* except, const char* name) const;
    FaultTreeNode* FindNodeByIdentifier(const char* text, std::string& identifier,
                                        bool include_gates);
    bool HasSeries(FaultTreeNode* node, bool use_top_node);
    bool HasSeriesNodes() const;
    void GetSeriesRange(std::int32_t& first, std::int32_t& last) const;
    bool SameIntervals(const FaultTreeInterval* other) const;
    bool HasAnnotations() const;
    bool IsNotSuccessorOf(const FaultTreeNode* node, const FaultTreeConnection* outgoing) const;
    void ClearMarks(std::uint32_t bits, bool nodes, bool connections);
    // Adds the identifier of each node's long name (else short name) to the list, only those
    // equal to a non-empty filter; 1 when one was added, 2 when none was.
    int FillNodeNameList(std::vector<std::string>& list, const std::string& filter) const;
    // Visits the start node and every visible node feeding it; the nearest (or farthest)
    // strictly better one than best (at best_distance) replaces it.
    void FindExtremeNode(const FaultTreeNode* reference, FaultTreeNode* start, FaultTreeNode*& best,
                         double& best_distance, bool farthest) const;

    // ---- Module embedding and input links ----
    void AddModuleRef(FaultTreeModuleLink* link);
    void RemoveModuleRef(FaultTreeModuleLink* link);
    static void AttachInputLink(FaultTreeInputLink* link);
    static void DetachInputLink(FaultTreeInputLink* link);
    static void AddTargetInputLink(FaultTreeInputLink* link);
    static void RemoveTargetInputLink(FaultTreeInputLink* link);
    // Recomputes the embeddability bits of every tree of the set for this tree being edited;
    // with query_only whether one may be embedded, else lets the user choose (m_pAddModule).
    int CheckModuleTitles(bool query_only, const std::vector<CFaultTreeDoc*>& documents);
    int MarkEmbeddable();
    FaultTreeNode* SelectModuleInput(FaultTreeNode* module, FaultTreeInputLink* linked_already);

    // ---- Model links (a tree owned by a model document) ----
    // The node standing for the model node; with `create`, a scalar value node is made for it
    // when there is none and the model node is marked linked.
    FaultTreeNode* FindNodeForModelNode(ModelNode* model_node, bool create);
    // Removes the model node's node, keeping its links for undo; false when it has none.
    bool RemoveModelNode(ModelNode* model_node);
    // Removes, keeping links for undo, the connection from the other model node's node into the
    // model node's node, when both and the connection exist.
    void RemoveModelArc(ModelNode* model_node, ModelNode* other);
    // Where the model node's node feeds modules: "->" and the input-link texts; 0 when it feeds
    // nothing (text untouched), 1 when `text` was filled.
    int GetModelNodeLinkText(ModelNode* model_node, std::string& text);
    // After a read: the owning model is the first of `models` whose stored id is the tree's,
    // and each node with a stored model node id links to that model's node of the same id
    // (marked linked). Ids that match nothing stay as they are.
    void RelinkOwnerModel(const std::vector<CDrawDoc*>& models);
    CDrawDoc* m_pOwnerModel = nullptr;

    // ---- Connection rules ----
    int CanConnect(FaultTreeNode* dest, bool make, bool select, bool log, bool ordered,
                   bool ignore_entered_data, FaultTreeNode* chosen_input);
    int BeginConnection();

    // ---- Undo ----
    // Takes a snapshot of the whole tree before an edit; false when none was taken (undo off,
    // circuit form, library module, or no memory: then undo is turned off with a warning).
    bool SaveUndo(const char* caption);
    // Drops the snapshot just taken (the edit did not happen).
    void CancelUndo();
    // Restores the tree `count` steps back (negative: one). 0 when nothing was done; the
    // blocking mode or flag bits when an interaction or the form refuses it; else non-zero.
    std::uint32_t Undo(int count);
    // One step of Undo; answers the lost-link bits.
    std::uint32_t RestoreUndoLevel();
    // Empties every level of the ring.
    void ReleaseUndoLevels();
    // Turns undo off and gives the ring back.
    void FreeUndoBuffer();
    // Makes a new empty ring of `levels` levels and turns undo on; false (undo off, with the
    // warning) when it cannot be had.
    bool MakeUndoBuffer(int levels);
    // The caption of the last saved step, or null.
    const char* UndoCaption() const { return m_undoCaption; }
    // Whether the newest level holds a snapshot.
    bool CanUndo() const;

    // ---- Document state the operations touch ----
    void UpdateStatusFlags() { ++m_modifiedCount; }
    void UpdateStatusFlags(std::uint32_t /*set_bits*/, std::uint32_t /*clear_bits*/,
                           int touch_change, int touch_definition) override;
    std::uint32_t ModifiedCount() const { return m_modifiedCount; }
    bool OwnedByModel() const { return (m_flags & kDocOwnedByModel) != 0; }

    // The bytes the tree's data takes when written in the workspace's version (a bound, see
    // ft_count_file_form); the size of the document object without a view or for a library
    // module.
    std::size_t GetDataSize();
    // Whether closing the tree's window may delete it from the workspace: not while another
    // tree embeds it, not when it is the last model, and only when the user confirms. Yes also
    // hands the main model on and stamps the workspace's change time.
    bool SaveModified();
    // Sets the font of the form shown, keeping its zoom: the screen font takes the new height
    // times the zoom, rounded, and the form's font height follows it. With an undo step.
    void SetFont(const FtLogFont& font);
    // The chosen font of the form shown: the circuit-diagram font in circuit form, else the
    // tree's node font.
    const FtLogFont& ShownFont() const { return IsCircuitDiagram() ? m_circuitFont : m_treeFont; }
    // Puts the top node (every top node when there are several) on the grid, whose step is
    // m_gridSize times the tree font height, moving what feeds it along; with an undo step when
    // asked. Nothing happens without a view; a step of 0 moves nothing.
    void SnapToGrid(bool with_undo);
    bool IsCircuitDiagram() const { return (m_flags & kDocCircuit) != 0; }
    // The text an error on `node` is shown with: the tree named as in circuit form or not, for
    // a hidden node the node named, then the message; empty for an empty message.
    std::string NodeErrorText(const FaultTreeNode* node, const std::string& message) const;
    // The nearest node that is not hidden: the node itself, or the first successor along first
    // outgoing connections; null when every one is hidden.
    static FaultTreeNode* FirstShownNode(FaultTreeNode* node);

    FaultTreeUi* m_pView = nullptr;  // null while the document has no view
    FaultTreeNode* m_nodeHead = nullptr;
    FaultTreeNode* m_nodeTail = nullptr;
    FaultTreeConnection* m_connHead = nullptr;
    FaultTreeConnection* m_connTail = nullptr;
    FaultTreeTextBlock* m_textHead = nullptr;
    FaultTreeTextBlock* m_textTail = nullptr;
    FaultTreeModuleLink* m_refByHead = nullptr;
    FaultTreeModuleLink* m_refByTail = nullptr;
    FaultTreeNode* m_pConnectFrom = nullptr;
    FaultTreeNode* m_pTopNode = nullptr;
    std::int32_t m_moduleNameCounter = 0;
    double m_zoom = 1.0;
    FaultTreeModuleLink* m_newModuleLinks = nullptr;
    FaultTreeModuleLink* m_deletedModuleLinks = nullptr;
    FaultTreeInputLink* m_newInputLinks = nullptr;
    FaultTreeInputLink* m_deletedInputLinks = nullptr;
    FaultTreeInterval* m_intervalHead = nullptr;
    FaultTreeInterval* m_intervalTail = nullptr;
    FaultTreeTextBlock* m_pCurText = nullptr;
    FaultTreeConnection* m_pCurConn = nullptr;
    FaultTreeNode* m_pCurNode = nullptr;
    std::uint32_t m_flags = kDocInitialFlags;
    std::uint32_t m_mode = 0;
    std::uint64_t m_stamp = 0;
    std::int32_t m_gateHalfWidth = 8;
    std::int32_t m_nodeHalfHeight = 10;
    std::int32_t m_eventHalfWidth = 32;
    std::int32_t m_annotationWidth = 0;
    std::int32_t m_annotationHeight = 0;
    std::int32_t m_gridSize = 3;
    std::int32_t m_annotationChars = 15;
    std::int32_t m_annotationLines = 4;
    std::uint32_t m_visFlags = 3;
    char* m_undoCaption = nullptr;  // in m_pool
    MemoryPool m_pool;
    std::unique_ptr<FtUndoRing, FtUndoRingDeleter> m_undoBuffer;
    std::int32_t m_undoLevels = 0;
    std::int32_t m_undoIndex = 0;
    std::int32_t m_linkedNodeCount = 0;
    // Next copy numbers of a copy: selected nodes, copied connections, referred-to nodes.
    std::int32_t m_copyNodeNumber = 0;
    std::int32_t m_copyConnNumber = 0;
    std::int32_t m_copyOriginNumber = 0;
    CFaultTreeDoc* m_pAddModule = nullptr;
    // A tree a model owns: kModuleNode while the model waits to place the event of the module
    // in m_pAddModule, else 0.
    std::int32_t m_modelAddMode = 0;
    // Set while the circuit form is being built: errors name it as the circuit diagram.
    bool m_buildingCircuit = false;

    // ---- Stored data and sub-document (faulttree/io) ----
    bool IsFaultTree() const override { return true; }
    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    std::uint32_t GetEntryFlags() const override;
    void SetEntryFlags(std::uint32_t flags) override;
    // Frees every record, text and link of the tree and empties its lists.
    void ClearData();
    // Reads every tree still needed from its library file into a read-only document of the
    // workspace, then resolves the links waiting (with `created`: only those of libraries, and
    // the new documents are collected there).
    static void LoadModuleFromLibrary(CJovDoc& workspace, std::vector<CFaultTreeDoc*>* created);
    // Makes the new, empty target a copy of the source: same records and node stamps, its own
    // tree stamp, the source's settings and run options.
    static void CopyViaTempFile(CFaultTreeDoc& target, CFaultTreeDoc& source);

    char* m_text = nullptr;                   // document text, in m_pool
    char* m_markerLegend[kLegendSlots] = {};  // legend labels, in m_pool
    FtLogFont m_treeFont, m_treeScreenFont, m_circuitFont, m_circuitScreenFont, m_extraFont;
    double m_treeFontHeight = -1.0;
    double m_circuitFontHeight = -1.0;
    // The owning model's id as stored, until the model documents relink it (0: none).
    std::uint32_t m_ownerModelId = 0;
    // The library entry (index + 1 into the pass tables) a library module was read from; 0:
    // a tree of this workspace.
    std::uint32_t m_libraryIndex = 0;

    // ---- A cut-sets document (kDocCutSets) ----
    // The sets of the last generation of its run document (whose key is main_model_key): the
    // participating events in bit order, the sets and their texts in report order.
    std::vector<std::string> m_cutSetEvents;
    std::vector<FoundCutSet> m_cutSets;
    std::vector<CutSetText> m_cutSetTexts;
    std::int32_t m_cutSetCount = 0;
    // The cut set on show (index into m_cutSets), the structure of the top event the sets were
    // generated for and its name, from which the document's circuit is built.
    std::int32_t m_curCutSet = 0;
    FaultTreeFormula m_cutSetFormula;
    std::string m_cutSetTop;

private:
    void FreeNodeTexts(FaultTreeNode* node);
    void LinkIntoEntry(FaultTreeInterval* entry, FaultTreeConnection* conn, bool ordered);
    void HideInputsOf(FaultTreeNode* node);
    void ShowInputsOf(FaultTreeNode* node, bool select);
    void Refuse(const std::string& message, bool log);
    std::uint32_t m_modifiedCount = 0;
};

// The text of a list of input links: each target's long name, else short name, else for a
// module node its embedded tree's title, else "?"; nested links in parentheses; "," between.
std::string ft_append_input_link_text(const FaultTreeInputLink* first);

// The identifier form of a display text, the program's one conversion (core/identifier.h) with
// the first-character rule on: leading blanks skipped, a first character that is not a letter
// becomes 'N', every later character other than a letter or digit becomes the replacement,
// trailing blanks dropped, lines joined by the separator; at most 256 characters.
std::string make_identifier(const char* text, char separator = '_', char replacement = '_');

}  // namespace jov::ft

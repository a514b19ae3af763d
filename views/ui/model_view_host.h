// What a model window (the influence diagram, its canvas and the decision-tree pane) asks of the
// program around it beyond what any window asks of the frame (fw::Shell): the node, instance,
// branch and influence definitions, the event chooser, the in-place text editor, the program
// made from the model, the model's settings sheets and the Manage Values list. The window gets
// it at construction from its document template.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QFont;
class QRect;
class QString;
class QWidget;

namespace jov {

class CDrawDoc;
class CEditTextDoc;
class CJovDoc;
struct ModelArc;
struct ModelNode;
struct TreeNode;

// A request to the event chooser: the nodes of a kind that carry none of the excluded
// strategy-table flags and have at most `max_states` states (-1 any); one of them (none chosen:
// a new node is wanted with `create_new`) or, with `multiple`, several.
struct EventChoice {
    int kind = 0;
    std::uint16_t exclude = 0;
    bool create_new = false;
    bool multiple = false;
    int max_states = -1;
    int max_select = -1;
    int min_select = -1;
};

class ModelViewHost {
public:
    virtual ~ModelViewHost() = default;

    // The open workspace, for a model that does not name its own; null when none is open.
    virtual CJovDoc* Workspace() = 0;

    // The node definition sheet on a node of the model, for the command that asked
    // (kCommandDefineNewNode a node just placed, kCommandDefineNodeData a double-click,
    // kCommandEditObject the Edit command).
    virtual void DefineNode(CDrawDoc& model, ModelNode& node, int command) = 0;
    // The definition of a tree instance's node, opened with the instance (61008 its Instance
    // page, 61009 a double-click on the instance's name block).
    virtual void DefineInstance(CDrawDoc& model, TreeNode& instance, int command) = 0;
    // The branch definition sheet for the branch into the tree node (a double-click on it),
    // and the same opened on its control page.
    virtual void DefineBranch(CDrawDoc& model, TreeNode& child) = 0;
    virtual void ControlBranch(CDrawDoc& model, TreeNode& child) = 0;
    // The influence type of an arc (a double-click on it); the canvas's default influence word
    // may change with it. True when the arc changed.
    virtual bool EditInfluence(CDrawDoc& model, ModelArc& arc, std::uint32_t& defaults) = 0;
    // The event chooser: the chosen nodes (empty with `create_new`: a new node is wanted);
    // false when cancelled.
    virtual bool SelectEvent(CDrawDoc& model, const EventChoice& choice, std::vector<ModelNode*>& chosen) = 0;
    // The in-place text editor laid over the rectangle (global pixels) with the text in the
    // font, multi-line (Enter makes a line); true with the edited text when it ended with OK.
    virtual bool EditInPlace(QWidget* parent, const QRect& rectangle, const QFont& font, QString& text) = 0;

    // A program made from the model: lists it and opens its window.
    virtual void ShowProgram(CEditTextDoc& program) = 0;
    // "Program from Model": the model's program made a program document of the workspace,
    // including the model's database data as a compile does; null when none was made.
    virtual CEditTextDoc* ConvertToProgram(CDrawDoc& model) = 0;
    // The model changed: the frame's modified mark and the ribbon follow.
    virtual void ModelChanged(CDrawDoc& model) = 0;
    // The model's settings sheets: Run Settings, Sensitivity Run Settings, and the model
    // settings (links and decision tree) opened on either page.
    virtual void SettingsSheet(CDrawDoc& model, int command) = 0;
    // The Manage Values list over the value nodes' lines: the line to edit (-1 for none) and,
    // when the list was closed after deleting, the lines deleted.
    struct ValueChoice {
        int edit = -1;
        std::vector<int> deleted;
    };
    virtual ValueChoice ManageValues(const std::vector<std::string>& lines) = 0;
    // The Fault Tree Module command: makes the model's fault tree when it has none and lets the
    // user choose the tree to embed. True when the next value node placed on the diagram
    // becomes that module's event.
    virtual bool EmbedFaultTreeModule(CDrawDoc& model) = 0;
    // The linked-values commands on the model: "Excel Calculation-Linked..." (6276), "Excel
    // Initialization-Linked..." (6277), "Jov Program Calculation-Linked..." (6278, the model
    // having a calculation program), "Database Initialization-Linked..." (6279) and "Create
    // Model from Excel" (6298 on an empty model, 6308 on a new one). The command's undo
    // snapshot is taken and its dialog run; a dialog not ended with OK drops the snapshot (the
    // new model of 6308 is its caller's to discard). After OK the ribbon shows the choice.
    // True after OK.
    virtual bool AddLinkedValues(CDrawDoc&, int) { return false; }
    // "Link Events": the model's decision, chance and controlled nodes linked to single cells of
    // its workbook in one list. "Manage Links": the model's links page.
    virtual void LinkEvents(CDrawDoc&) {}
    virtual void ManageLinks(CDrawDoc&) {}
};

}  // namespace jov

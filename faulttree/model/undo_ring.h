// The undo ring of a fault tree: per level, a checkpoint of the tree's pool, the document's own
// fields as they were, and the order of the input links that hang on its connections (those
// links live in the general pool, which a pool checkpoint does not cover).
#pragma once

#include <string>
#include <vector>

#include "core/pool.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

// Every field of the document that a step restores.
struct FtDocFields {
    FaultTreeNode* nodeHead;
    FaultTreeNode* nodeTail;
    FaultTreeConnection* connHead;
    FaultTreeConnection* connTail;
    FaultTreeTextBlock* textHead;
    FaultTreeTextBlock* textTail;
    FaultTreeNode* connectFrom;
    FaultTreeNode* topNode;
    std::int32_t moduleNameCounter;
    double zoom;
    FaultTreeModuleLink* newModuleLinks;
    FaultTreeModuleLink* deletedModuleLinks;
    FaultTreeInputLink* newInputLinks;
    FaultTreeInputLink* deletedInputLinks;
    FaultTreeInterval* intervalHead;
    FaultTreeInterval* intervalTail;
    FtLogFont treeFont, treeScreenFont, circuitFont, circuitScreenFont, extraFont;
    double treeFontHeight, circuitFontHeight;
    FaultTreeTextBlock* curText;
    FaultTreeConnection* curConn;
    FaultTreeNode* curNode;
    std::uint32_t flags, mode;
    char* text;
    char* markerLegend[kLegendSlots];
    std::uint64_t stamp;
    std::int32_t gateHalfWidth, nodeHalfHeight, eventHalfWidth, annotationWidth,
        annotationHeight, gridSize, annotationChars, annotationLines;
    std::uint32_t visFlags;
    char* undoCaption;
    // The input document's run options and status words.
    RunOptions runOptions;
    std::int32_t advancedFlags;
    std::uint32_t ddeTimeout;
    std::int32_t resetSheetValues, disableSheetScreenUpdating, openWorkbooksReadOnly;
    std::int32_t timeSeries[3];
};

// One list of input links in its order: those of a connection, or the nested ones of a link.
struct FtLinkList {
    void* owner;
    bool connection;
    std::vector<FaultTreeInputLink*> links;
};

struct FtUndoLevel {
    PoolCheckpoint checkpoint;
    FtDocFields fields{};
    std::vector<FtLinkList> topology;
    std::string caption;  // the caption current when the snapshot was taken
    bool has_caption = false;

    bool Holds() const { return (checkpoint.flags & kPoolCheckpointValid) != 0; }
};

struct FtUndoRing {
    std::vector<FtUndoLevel> levels;
};

}  // namespace jov::ft

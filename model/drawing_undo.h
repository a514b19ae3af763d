// Drawing undo of a model document: a ring of levels, each a whole image of the document's
// fields (DrawDocImage) paired with a checkpoint of the document's own pool, so that a restore
// puts every pooled record back at its old address and every pointer in the image stays valid.
// An edit takes a level with a caption before it changes anything; an edit that turns out to
// change nothing drops it again. A fault tree owned by the model is driven in step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pool.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "model/fault_tree_module.h"

namespace jov {

// The most levels a model keeps, and the count taken when the setting is 0.
inline constexpr int kMaxDrawingUndoLevels = 112646;
inline constexpr int kDefaultDrawingUndoLevels = 30;

struct DrawingUndoLevel {
    DrawDocImage image;
    // The run options and the words that follow them, restored with the image.
    RunOptions run_options{};
    std::int32_t advanced_flags = 0;
    std::uint32_t dde_timeout_ms = 0;
    std::int32_t reset_sheet_values = 0;
    std::int32_t disable_sheet_screen_updating = 0;
    std::int32_t open_workbooks_read_only = 0;
    std::int32_t time_series[3] = {};
    // The checkpoint's flags word has kPoolCheckpointValid while the level holds content.
    PoolCheckpoint checkpoint;

    bool Holds() const { return (checkpoint.flags & kPoolCheckpointValid) != 0; }
};

struct DrawingUndoRing {
    std::vector<DrawingUndoLevel> levels;
    ~DrawingUndoRing();
};

// What an undo tells the window of the model afterwards.
struct DrawingUndoOutcome {
    // The restored state has the other canvas active: the window shows that canvas's pane.
    bool switch_to_tree = false;
    bool switch_to_diagram = false;
    // The first run context's endpoint results were dropped: the project tree loses the
    // model's endpoint items (and an attached endpoint document closes).
    bool endpoint_results_dropped = false;
};

// The level count a setting asks for: 0 (or less) means the default; at most the maximum.
int drawing_undo_level_count(int setting);
// Makes a ring of `levels` empty levels (see drawing_undo_level_count) and turns undo on;
// false, with the warning and undo off, when it cannot be had.
bool make_drawing_undo(CDrawDoc& doc, int levels);
// Turns undo off and gives the ring back (the model's canvas is going).
void free_drawing_undo(CDrawDoc& doc);
// Empties every level (the document's pool was released, so no checkpoint can be restored).
void release_drawing_undo_levels(CDrawDoc& doc);

// Takes a level before an edit; the caption names the edit. Nothing while undo is off.
void save_drawing_undo(CDrawDoc& doc, const std::string& caption);
// Drops the level just taken, for an edit that was abandoned after its snapshot.
void cancel_drawing_undo(CDrawDoc& doc);
// Restores the state before the last `count` edits (negative: 1); nothing when that reaches
// a level without content.
DrawingUndoOutcome undo_drawing(CDrawDoc& doc, int count);
// The captions of the edits that can be undone, newest first; null where an edit had none.
std::vector<const char*> drawing_undo_captions(const CDrawDoc& doc);

}  // namespace jov

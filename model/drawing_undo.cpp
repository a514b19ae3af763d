/*
 * Steps a model document back through its edits with a ring of levels. Saving moves the shared
 * undo_index forward one slot, checkpoints the pool, copies the document's fields, and only then
 * stores the new caption. Undoing rolls the pool back to one chosen level, puts that level's
 * fields back and empties the levels it passed, while cancelling just forgets the newest one.
 * make_drawing_undo has to come first, since the save, cancel, undo and caption functions do
 * nothing without a ring. A failed checkpoint or image copy during a save switches undo off
 * altogether.
 */
#include "model/drawing_undo.h"

#include <cstring>
#include <new>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "model/fault_tree_module.h"

namespace jov {

namespace {

// doc_flags bit that mirrors a program-wide option and so survives an undo.
constexpr std::uint32_t kDocProgramOption = 0x800;

const char* const kUndoMemoryWarning = "Insufficient memory for drawing \"Undo\" -- feature disabled";

// The undo_levels test also protects the modulo in save_drawing_undo from a zero divisor.
bool undo_on(const CDrawDoc& doc) {
    return (doc.doc_flags & kDocUndoEnabled) && doc.undo_ring && doc.undo_levels > 0;
}

char* pooled_copy(CDrawDoc& doc, const char* text) {
    return pool_strdup(doc.pool, text, static_cast<std::uint32_t>(std::strlen(text)));
}

// Undo goes off: the fault tree's ring first when warning, then every level and the ring.
void turn_off(CDrawDoc& doc, bool warn) {
    if (warn) {
        if (doc.fault_tree) doc.fault_tree->FreeUndo(doc);
        show_warning(kUndoMemoryWarning);
    }
    free_drawing_undo(doc);
}

// A field saved here needs its counterpart in put_image, or an undo leaves it at its edited value.
// Assigning the image may throw std::bad_alloc, which save_drawing_undo catches.
void take_image(DrawingUndoLevel& level, const CDrawDoc& doc) {
    level.image = static_cast<const DrawDocImage&>(doc);
    level.run_options = doc.run_options;
    level.advanced_flags = doc.advanced_flags;
    level.dde_timeout_ms = doc.dde_timeout_ms;
    level.reset_sheet_values = doc.reset_sheet_values;
    level.disable_sheet_screen_updating = doc.disable_sheet_screen_updating;
    level.open_workbooks_read_only = doc.open_workbooks_read_only;
    std::memcpy(level.time_series, doc.time_series, sizeof level.time_series);
}

void put_image(CDrawDoc& doc, const DrawingUndoLevel& level) {
    static_cast<DrawDocImage&>(doc) = level.image;
    doc.run_options = level.run_options;
    doc.advanced_flags = level.advanced_flags;
    doc.dde_timeout_ms = level.dde_timeout_ms;
    doc.reset_sheet_values = level.reset_sheet_values;
    doc.disable_sheet_screen_updating = level.disable_sheet_screen_updating;
    doc.open_workbooks_read_only = level.open_workbooks_read_only;
    std::memcpy(doc.time_series, level.time_series, sizeof doc.time_series);
}

}  // namespace

DrawingUndoRing::~DrawingUndoRing() {
    // The body runs before the vector is destroyed, so the checkpoints are still there to release.
    for (DrawingUndoLevel& level : levels) pool_release_all(level.checkpoint);
}

int drawing_undo_level_count(int setting) {
    if (setting <= 0) return kDefaultDrawingUndoLevels;
    // A setting of -5 gives 30, 12 stays 12, and 200000 is cut to 112646.
    return setting > kMaxDrawingUndoLevels ? kMaxDrawingUndoLevels : setting;
}

bool make_drawing_undo(CDrawDoc& doc, int levels) {
    free_drawing_undo(doc);
    try {
        auto ring = std::make_unique<DrawingUndoRing>();
        ring->levels.resize(static_cast<std::size_t>(drawing_undo_level_count(levels)));
        // Both allocations are done by now, so a throw leaves the document as free_drawing_undo
        // left it: no ring and zero levels.
        doc.undo_levels = static_cast<std::int32_t>(ring->levels.size());
        doc.undo_ring = std::move(ring);
    } catch (const std::bad_alloc&) {
        show_warning(kUndoMemoryWarning);
        return false;
    }
    doc.undo_index = 0;
    doc.doc_flags |= kDocUndoEnabled;
    return true;
}

void free_drawing_undo(CDrawDoc& doc) {
    doc.doc_flags &= ~kDocUndoEnabled;
    doc.undo_ring.reset();
    doc.undo_levels = 0;
    doc.undo_index = 0;
}

// The ring, its size and undo_index stay as they are, so later edits can go on taking levels.
void release_drawing_undo_levels(CDrawDoc& doc) {
    if (!doc.undo_ring) return;
    for (DrawingUndoLevel& level : doc.undo_ring->levels) pool_release_all(level.checkpoint);
}

void save_drawing_undo(CDrawDoc& doc, const std::string& caption) {
    if (!undo_on(doc)) return;
    // Once the ring is full this lands on the oldest level and overwrites it. In a new ring of 30
    // the first save uses slot 1, because the index moves before it is used.
    doc.undo_index = (doc.undo_index + 1) % doc.undo_levels;
    DrawingUndoLevel& level = doc.undo_ring->levels[static_cast<std::size_t>(doc.undo_index)];
    if (!pool_checkpoint(doc.pool, level.checkpoint)) {
        turn_off(doc, true);
        return;
    }
    try {
        // The image still carries the previous edit's caption; cancel_drawing_undo and
        // drawing_undo_captions rely on that. If the copy throws, the whole ring goes, so a
        // half-filled level can't be restored.
        take_image(level, doc);
    } catch (const std::bad_alloc&) {
        turn_off(doc, true);
        return;
    }
    // Allocated after the checkpoint, so restoring this level frees it again.
    doc.undo_caption = pooled_copy(doc, caption.c_str());
    // A false from SaveUndo ends drawing undo too, this time with no warning shown here.
    if (doc.fault_tree && !doc.fault_tree->SaveUndo(doc, caption))
        turn_off(doc, false);
}

void cancel_drawing_undo(CDrawDoc& doc) {
    if (!undo_on(doc)) return;
    if (doc.undo_caption) pool_free(doc.pool, doc.undo_caption);
    doc.undo_caption = nullptr;
    DrawingUndoLevel& level = doc.undo_ring->levels[static_cast<std::size_t>(doc.undo_index)];
    if (!level.Holds()) return;
    // The caption of the edit before returns from the level's image as a fresh pool copy. The pool
    // itself is not rolled back.
    if (level.image.undo_caption) doc.undo_caption = pooled_copy(doc, level.image.undo_caption);
    level.checkpoint.flags &= ~kPoolCheckpointValid;
    doc.undo_index = doc.undo_index == 0 ? doc.undo_levels - 1 : doc.undo_index - 1;
    if (doc.fault_tree) doc.fault_tree->CancelUndo(doc);
}

DrawingUndoOutcome undo_drawing(CDrawDoc& doc, int count) {
    DrawingUndoOutcome outcome;
    // These values are read now because put_image overwrites the document's fields.
    const bool was_tree = doc.tree_canvas_active;
    const std::uint32_t flags_before = doc.doc_flags;
    const std::uint32_t multi_select = doc.edit_flags & kEditMultiSelect;
    if (count < 0) count = 1;
    if (!undo_on(doc) || count == 0 || count > doc.undo_levels) return outcome;
    // With 5 levels, undo_index 1 and count 3, the target is -1, which wraps to 4; the levels
    // walked are 1, 0 and 4. One wrap is enough because count is at most undo_levels.
    int target = doc.undo_index - count + 1;
    if (target < 0) target += doc.undo_levels;
    // Every level between the newest and the target must hold content.
    for (int k = 0, at = doc.undo_index; k < count; ++k, at = at == 0 ? doc.undo_levels - 1 : at - 1)
        if (!doc.undo_ring->levels[static_cast<std::size_t>(at)].Holds()) return outcome;
    DrawingUndoLevel& level = doc.undo_ring->levels[static_cast<std::size_t>(target)];

    const bool had_endpoints = (doc.run_contexts[0].endpoint_database.flags & kEndpointsComplete) != 0;
    // Only the target, the oldest level asked for, is restored; the newer ones need no rollback of
    // their own.
    pool_rollback(doc.pool, level.checkpoint);
    put_image(doc, level);

    // The compiled program and the runs were made from the state just left: the model must be
    // compiled again before it runs.
    doc.compiled_model.Release();
    doc.run_contexts[0].Reset(false, true);
    doc.run_contexts[1].Reset(true, true);
    outcome.endpoint_results_dropped =
        had_endpoints && !(doc.run_contexts[0].endpoint_database.flags & kEndpointsComplete);

    for (int k = 0, at = doc.undo_index; k < count; ++k, at = at == 0 ? doc.undo_levels - 1 : at - 1)
        doc.undo_ring->levels[static_cast<std::size_t>(at)].checkpoint.flags &= ~kPoolCheckpointValid;
    // In the example above the index goes from 1 to -2 and wraps to 3, so the next save reuses
    // slot 4.
    doc.undo_index -= count;
    if (doc.undo_index < 0) doc.undo_index += doc.undo_levels;

    // Any drag or tool mode ends; the multi-select mode is the user's and stays as it is.
    doc.edit_flags = multi_select;
    doc.cursor_kind = 1;
    doc.doc_flags = (doc.doc_flags & ~kDocProgramOption) | (flags_before & kDocProgramOption);
    if (doc.fault_tree) doc.fault_tree->Undo(doc, count);
    outcome.switch_to_tree = !was_tree && doc.tree_canvas_active;
    outcome.switch_to_diagram = was_tree && !doc.tree_canvas_active;
    doc.Canvas().drawing_undone(outcome);
    return outcome;
}

// The pointers are borrowed from the document's pool, so use them before a cancel or undo frees or
// rolls back those strings.
std::vector<const char*> drawing_undo_captions(const CDrawDoc& doc) {
    std::vector<const char*> captions;
    if (!undo_on(doc)) return captions;
    const char* caption = doc.undo_caption;
    for (int k = 0, at = doc.undo_index; k < doc.undo_levels; ++k, at = at == 0 ? doc.undo_levels - 1 : at - 1) {
        const DrawingUndoLevel& level = doc.undo_ring->levels[static_cast<std::size_t>(at)];
        if (!level.Holds()) break;
        captions.push_back(caption);
        // Each level's image names the edit before its own. After edits A, B and C, the document
        // holds C, C's level holds B and B's level holds A.
        caption = level.image.undo_caption;
    }
    return captions;
}

}  // namespace jov

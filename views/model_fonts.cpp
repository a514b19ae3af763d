/*
 * Finds which font the user is editing and applies a new one to it. set_model_font asks
 * model_font_target again instead of taking a target from the caller, so the change goes to
 * whatever is selected at that moment. Fonts are stored at zoom 1, and the working font is derived
 * from that.
 */
#include "views/model_fonts.h"

#include "core/util.h"
#include "model/canvas.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/records.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// The current selection entry (the one added last) when it is a text block of its own.
TextBlock* selected_text_block(const CDrawDoc& doc) {
    const SelectionEntry* e = doc.sel_added ? doc.sel_added : doc.sel_last;
    if (!e || e->kind != kSelTextBlock) return nullptr;
    auto* b = static_cast<TextBlock*>(e->item);
    return b && !(b->flags & kBlockAttached) ? b : nullptr;
}

// `nominal` at the diagram's zoom, never 0 high.
LogFont at_zoom(const CDrawDoc& doc, const LogFont& nominal) {
    // The sign of the height is kept: -12 at zoom 0.01 gives -0.12, which rounds to 0 and becomes
    // -1. A zoom that is not positive counts as 1.
    LogFont f = nominal;
    const double zoom = doc.infl_zoom > 0 ? doc.infl_zoom : 1.0;
    f.height = round_to_int(nominal.height * zoom);
    if (f.height == 0) f.height = nominal.height < 0 ? -1 : 1;
    return f;
}

}  // namespace

std::optional<ModelFontTarget> model_font_target(CDrawDoc& doc) {
    if (doc.kind_flags != 0 || doc.tree_canvas_active) return std::nullopt;
    ensure_diagram_font(doc);
    if (TextBlock* b = selected_text_block(doc)) {
        if (b->flags & kBlockOnTree) return std::nullopt;
        // A block without a font of its own reports the node font.
        return ModelFontTarget{"Text Block", b->nominal_font.height != 0 ? b->nominal_font : doc.infl_base_font, b};
    }
    return ModelFontTarget{"Nodes", doc.infl_base_font, nullptr};
}

bool set_model_font(CDrawDoc& doc, const LogFont& font) {
    const std::optional<ModelFontTarget> target = model_font_target(doc);
    if (!target || font.height == 0) return false;
    save_drawing_undo(doc, "Update Font(s)");
    if (TextBlock* b = target->block) {
        b->nominal_font = font;
        b->font = at_zoom(doc, font);
        measure_text_block(doc.Canvas(), *b);
    } else {
        doc.infl_base_font = font;
        ensure_diagram_font(doc);
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                // Boxes and arc paths depend on the label size, so both are dropped before
                // measuring; measure_diagram_nodes would skip a node still flagged as measured.
                n->role_flags &= ~kRoleMeasured;
                invalidate_node_arcs(n);
            }
        measure_diagram_nodes(doc);
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

}  // namespace jov

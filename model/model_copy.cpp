// Whole-model operations: copying one model into a new document, converting a model into a
// program document, and taking the workspace's attribute list.
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/util.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "model/record_file.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Origin of a program document made from a model.
constexpr std::int32_t kProgramConverted = 2;

}  // namespace

void CDrawDoc::TakeWorkspaceAttributes(const std::vector<std::string>& names) {
    doc_flags &= ~kDocTakeAttributes;
    attribute_count = static_cast<std::int32_t>(names.size());
    objective_text = names.empty() ? std::string() : names.front();
    attribute_names.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) attribute_names += "\r\n";
        attribute_names += names[i];
    }
    UpdateStatusFlags(0, 0, 1, 0);
}

void CDrawDoc::UsePortfolioAttributes() {}

void CDrawDoc::CopyFrom(CDrawDoc& source) {
    tree_canvas_active = false;
    ClearModel(false);
    // The records go through the model record format, as a save and a load would take them;
    // the bytes stay in memory.
    const std::vector<unsigned char> records = write_model_records(source, kWorkspaceVersion);
    infl_vis_flags = source.infl_vis_flags;
    infl_grid_size = source.infl_grid_size;
    tree_vis_flags = source.tree_vis_flags;
    tree_grid_size = source.tree_grid_size;
    infl_unit = source.infl_unit;
    read_model_records(*this, records.data(), records.size(), kWorkspaceVersion);
    // The zoom of each canvas follows the source's.
    infl_zoom = source.infl_zoom;
    tree_zoom = source.tree_zoom;
    tree_canvas_active = false;

    run_options.CopyFrom(source.run_options);
    advanced_flags = source.advanced_flags;
    dde_timeout_ms = source.dde_timeout_ms;
    reset_sheet_values = source.reset_sheet_values;
    tree_init_grouping = source.tree_init_grouping;
    kind_flags = source.kind_flags;
    doc_flags = source.doc_flags;
    model_options = source.model_options;
    tree_options = source.tree_options;
    main_model_key = source.main_model_key;
    // A fault tree the source owns is copied for this model, its events linked to this
    // model's nodes.
    if (source.fault_tree) source.fault_tree->CopyTree(source, *this);

    key = static_cast<std::int32_t>(current_time());
    modified_time = source.modified_time;
    saved_time = source.modified_time;
}

CEditTextDoc* CDrawDoc::ConvertToProgramDoc(bool report_errors, int& cancelled, bool /*open_window*/, bool quiet,
                                           int option, GenerationLinks* links) {
    cancelled = 0;
    try {
        GenerateOptions options;
        options.collect = report_errors;
        options.fresh_data = option != 0;
        options.links = links;
        const GeneratedProgram program = generate_program(*this, options);
        if (program.result == 2) cancelled = 1;
        if (program.result != 1) return nullptr;
        if (!workspace) raise_error_text("Error creating program from model.");
        CEditTextDoc& made = workspace->AddProgram(title);
        made.SetText(program.text);
        if (!(doc_flags & kDocGlobalDrivers)) {
            made.status |= kProgramDriver;
            made.origin = kProgramConverted;
        }
        if (report_errors && program.error_flag)
            show_warning(
                "Errors found during conversion. Resulting program may contain errors. Please see the Session Log.");
        return &made;
    } catch (const JovError&) {
        if (!quiet) show_warning("Error creating program from model.");
        return nullptr;
    }
}

}  // namespace jov

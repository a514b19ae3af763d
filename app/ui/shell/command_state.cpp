/*
 * Turns the live workspace, its documents and their run contexts into the plain records that the
 * update rules read. BuildCommandState is the entry: it resets the context, then calls FactsOf for
 * the main model and for the active document, and FactsOf calls branch_facts for the selected tree
 * branches of a model. The context's document pointers lead into the same LiveCommandState, so
 * that record must outlive the use of the context. The facts are a snapshot: a later change in a
 * document shows only after another build.
 */
#include "app/ui/shell/command_state.h"

#include <cstdint>

#include "engine/host.h"

#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "results/distribution_document.h"
#include "views/branch_commands.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// A selected branch as the get/pay and branch-control rules read it: its parent.
BranchFacts branch_facts(const TreeNode* branch) {
    BranchFacts b;
    const TreeNode* parent = branch->parent;
    b.has_parent = parent != nullptr;
    // A parent without a model node fails both the model-node and the continuous test, while the
    // controlled test below reads the tree node itself and can still hold.
    const ModelNode* m = parent != nullptr ? parent->model_node : nullptr;
    b.parent_is_model_node = m != nullptr;
    b.parent_continuous = m != nullptr && m->kind == kChanceNode && (m->flags & kNodeContinuous) != 0;
    b.parent_controlled = parent != nullptr && parent->tree_kind == kControlledNode;
    // The low 31 bits of the parent's address serve as the group number, which keeps it a
    // non-negative int. Two branches of one parent get the same number, and it has no meaning
    // beyond this snapshot.
    b.sibling_group = static_cast<int>(reinterpret_cast<std::uintptr_t>(parent) & 0x7FFFFFFF);
    const TreeNode* marked = branch->FindMarkedBranchNode(true, false);
    b.marked_found = marked != nullptr;
    b.marked_sticky = marked != nullptr && (marked->flags & kTreeAutoMark) != 0;
    const TreeNode* plain = branch->FindMarkedBranchNode(false, false);
    b.plain_marked_found = plain != nullptr;
    b.plain_marked_sticky = plain != nullptr && (plain->flags & kTreeAutoMark) != 0;
    return b;
}

}  // namespace

DocFacts FactsOf(CJovSubDoc& document) {
    DocFacts f;
    if (auto* program = dynamic_cast<CEditTextDoc*>(&document)) {
        f.kind = DocKind::Program;
        f.command_program = program->IsCommandProgram();
        f.driver_program = program->IsDriverProgram();
    } else if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(&document)) {
        f.kind = DocKind::FaultTree;
        f.library_module = (tree->m_flags & ft::kDocLibraryModule) != 0;
        f.circuit_diagram = tree->IsCircuitDiagram();
        f.cut_sets = (tree->m_flags & ft::kDocCutSets) != 0;
    } else if (auto* model = dynamic_cast<CDrawDoc*>(&document)) {
        f.kind = DocKind::Model;
        f.policy_flags = static_cast<int>(model->kind_flags);
        f.attributes = model->attribute_count;
        f.has_tree_root = model->tree_first != nullptr;
        f.empty = model->IsEmpty(true, false);
        f.focus_on_tree = model->tree_canvas_active;
        // The remembered branch counts only while the selection still holds it; otherwise
        // last_branch stays unset.
        if (model->last_tree_branch != nullptr && model->FindSelected(kSelTreeBranch, model->last_tree_branch))
            f.last_branch = branch_facts(model->last_tree_branch);
        // Walking back from the tail gives the order the field promises, last selected first. The
        // kind test must come before the cast, since the list also carries other kinds of item.
        for (const SelectionEntry* e = model->sel_last; e != nullptr; e = e->prev)
            if (e->kind == kSelTreeBranch) f.selected_branches.push_back(branch_facts(static_cast<const TreeNode*>(e->item)));
        // Read only when the call returns true; otherwise the grouping keeps its default, Mixed.
        bool per_state = false;
        if (tree_selection_branching(*model, per_state))
            f.grouping = per_state ? BranchGrouping::Asymmetric : BranchGrouping::Grouped;
    } else if (auto* distribution = dynamic_cast<CDistribDoc*>(&document)) {
        f.kind = DocKind::Distribution;
        f.percentile_chart = distribution->IsPercentileChart();
    } else if (dynamic_cast<CJovOutputDoc*>(&document) != nullptr) {
        f.kind = DocKind::Result;
    } else {
        // No case above yields DocKind::Grid, so a document that matches none of the casts is
        // reported as Other.
        f.kind = DocKind::Other;
    }
    // A separate test, not part of the chain above, because it adds to the kind already found.
    // Documents that are not input documents keep the defaults: options 0, one objective.
    if (auto* input = dynamic_cast<CJovInputDoc*>(&document)) {
        if (workspace_services.model.workbook_links) {
            std::string book;
            f.workbook_link = workspace_services.model.workbook_links(*input, book) > 0;
        }
        const RunOptions& o = input->run_options;
        f.risk_profile = o.risk_profile;
        f.init_dec_alts = o.initial_alternatives_profile;
        f.value_correlations = o.value_correlations;
        f.policy_tree = o.policy_tree;
        f.policy_summary = o.policy_summary;
        f.voic = o.value_of_information;
        f.record_endpoints = o.record_endpoints;
        f.objectives = input->CountObjectives();
        f.requires_simulation = input->RequiresSimulation();
        f.endpoints_recorded = input->run_contexts[0].endpoint_database.endpoint_count != 0;
    }
    return f;
}

void BuildCommandState(LiveCommandState& out, CJovDoc* workspace, CJovSubDoc* active,
                       bool has_frame, bool running, int quantity_index) {
    CommandContext& c = out.context;
    // The record may be filled more than once, so old pointers must go first. Facts left from an
    // earlier build then stay unreachable behind null pointers.
    c = CommandContext{};
    c.has_frame = has_frame;
    c.quantity_index = quantity_index;
    c.workspace_open = workspace != nullptr;
    c.recording_folder = engine_host.profile_settings.path_parallel_endpt_recdr;
    if (workspace != nullptr) {
        c.workspace_embedded = workspace->embedded != 0;
        // The database link's settings belong to the portfolio, when one is installed.
        if (const auto& info = workspace_services.portfolio.database_info)
            if (const DatabaseInfo* settings = info(*workspace)) c.data_source = settings->dataSourceName;
        if (CJovInputDoc* main = workspace->mainModel) {
            out.main_model = FactsOf(*main);
            c.main_model = &out.main_model;
            for (const RunContext& context : main->run_contexts)
                running = running || context.rollback_state.flags.run_in_progress != 0;
        }
    }
    // Stored after the loop, which can only raise the flag: a caller's false becomes true when one
    // run context is in progress, and a caller's true stays.
    c.run_in_progress = running;
    if (active != nullptr) {
        out.active = FactsOf(*active);
        c.active = &out.active;
    }
}

}  // namespace jov

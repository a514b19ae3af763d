/*
 * Answers the engine's requests from the workspace the holder has open, which is looked up at each
 * request, so a change of workspace takes effect at once. For override checks, begin must come
 * before locate, because the two share one problem record.
 */
#include "runs/document_host.h"

#include <cstdint>

#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "model/override_problems.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

std::string DocumentHost::editor_title(const CEditTextDoc* program) {
    return program ? program->title : std::string();
}

const CJovDoc* DocumentHost::Workspace() const { return workspaces_ ? workspaces_->Workspace() : nullptr; }

bool DocumentHost::capture_workspace_program(const std::string& title) {
    const CJovDoc* workspace = Workspace();
    if (!workspace) return false;
    CEditTextDoc* program = workspace->FindProgramByName(title);
    if (!program) return false;
    // The compile that reads the include binds its context.
    feed_program_text(bound_run_context(), *program);
    return true;
}

void DocumentHost::show_error_location(CEditTextDoc* program, const std::string& source, int,
                                       int line, int column) {
    CEditTextDoc::ShowErrorLocation(Workspace(), program, source, line, column);
}

void DocumentHost::close_policy_windows(CJovInputDoc* attached_model, int) {
    if (attached_model) drop_policy_tree(*attached_model);
}

void DocumentHost::begin_override_check(CJovSubDoc* document) {
    // Starts a new record with no node and a count of 0; a document that is not a model leaves the
    // old record alone.
    if (auto* model = dynamic_cast<CDrawDoc*>(document)) model_override_problems() = ModelOverrideProblems{model, nullptr, 0};
}

void DocumentHost::locate_override_problem(CJovSubDoc* document, const char* name, int /*is_event*/) {
    auto* model = dynamic_cast<CDrawDoc*>(document);
    ModelOverrideProblems& problems = model_override_problems();
    if (!model || !name || problems.doc != model) return;
    // The problem counts even when its name matches no node, and the last node found is then kept.
    ++problems.count;
    if (ModelNode* node = model->FindNode(name)) problems.node = node;
}

}  // namespace jov

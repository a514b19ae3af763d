#include "runs/document_host.h"

#include <cstdint>

#include "core/log.h"
#include "core/textbuf.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

std::string DocumentHost::editor_title(const CEditTextDoc* program) {
    return program ? program->title : std::string();
}

bool DocumentHost::capture_workspace_program(const std::string& title) {
    if (!theWorkspaceDoc) return false;
    CEditTextDoc* program = theWorkspaceDoc->FindProgramByName(title);
    if (!program) return false;
    feed_program_text(*program);
    return true;
}

void DocumentHost::show_error_location(CEditTextDoc* program, const std::string& source, int,
                                       int line, int column) {
    CEditTextDoc::ShowErrorLocation(program, source, line, column);
}

void DocumentHost::close_policy_windows(CJovInputDoc* attached_model, int) {
    if (attached_model) drop_policy_tree(*attached_model);
}

}  // namespace jov

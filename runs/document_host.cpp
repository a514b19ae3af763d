#include "runs/document_host.h"

#include <cstdint>

#include "core/log.h"
#include "core/textbuf.h"
#include "workspace/workspace.h"

namespace jov {

std::string DocumentHost::editor_title(const CEditTextDoc* program) {
    return program ? program->title : std::string();
}

bool DocumentHost::capture_workspace_program(const std::string& title) {
    if (!theWorkspaceDoc) return false;
    for (const auto& d : theWorkspaceDoc->documents()) {
        if (!d->IsProgram() || d->title != title) continue;
        const std::string& text = static_cast<const CEditTextDoc&>(*d).Text();
        text_capture_begin(static_cast<std::uint32_t>(text.size()) + 0x1000, 0x10000);
        log_state.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        return true;
    }
    return false;
}

}  // namespace jov

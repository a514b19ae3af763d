/*
 * Answers the program's questions: ask_prompt takes the default answer in batch or automation mode
 * and otherwise passes the request to the host, and ask_delete_sub_doc builds on it.
 */
#include "core/prompt.h"

#include "core/errors.h"
#include "core/host_interface.h"

namespace jov {

int prompt_default_answer(const PromptRequest& request) {
    if (request.default_answer != 0) return request.default_answer;
    switch (request.style) {
    case PromptStyle::YesNoCancel:
        return kPromptDefaultYes;
    case PromptStyle::DeleteSubDoc:
        return kPromptDelete;
    case PromptStyle::Buttons:
        break;
    }
    // Reached by the Buttons style, which leaves the switch through its break.
    return kPromptYes;
}

int ask_prompt(PromptRequest& request) {
    if (error_state.batch_mode || error_state.started_for_automation)
        return prompt_default_answer(request);
    return host().ask_prompt(request);
}

bool ask_delete_sub_doc(const std::string& name, const std::string& kind) {
    PromptRequest request;
    request.style = PromptStyle::DeleteSubDoc;
    request.document_name = name;
    request.kind_text = kind;
    // Cancel and kPromptCloseWorkspace both come back as false.
    return ask_prompt(request) == kPromptDelete;
}

}  // namespace jov

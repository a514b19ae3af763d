// The Comments command: the comments of the workspace or of the active model, edited in the
// comments dialog. With a model active the user chooses which.
#include <QPointer>

#include "app/ui/main_frame.h"
#include "app/ui/run_setup_dialogs.h"
#include "core/prompt.h"
#include "core/util.h"
#include "framework/document.h"
#include "model/draw_doc.h"
#include "workspace/workspace.h"

namespace jov {

// From the choice onwards a null model stands for the workspace, and the caption, the initial text
// and the place of storage all follow from that one pointer.
void CMainFrame::OnComments() {
    CJovDoc* workspace = theWorkspaceDoc;
    if (workspace == nullptr) return;
    // Stays null when there is no view, no document or a document of another type; the question is
    // then skipped and the workspace comments are edited.
    CDrawDoc* model = nullptr;
    if (fw::View* view = ActiveView())
        if (fw::Document* document = view->GetDocument()) model = dynamic_cast<CDrawDoc*>(document->SubDoc());
    if (model != nullptr) {
        PromptRequest question;
        question.button_count = 3;
        question.question = "Would you like to edit the Workspace comments or this model's comments?";
        question.caption = "Edit Comments";
        question.first_option = "&Model";
        question.yes_text = "&Workspace";
        const int answer = ask_prompt(question);
        if (answer == kPromptCancel) return;
        // The Model button needs no branch of its own: an answer that is neither cancel nor yes
        // leaves the pointer set.
        if (answer == kPromptYes) model = nullptr;
    }
    const std::string caption = model ? "Comments for: " + model->title : std::string("Workspace Comments");
    CCommentsDlg dialog(caption, model ? model->comments_text : workspace->comments, this);
    // Cancelling leaves both text and change time alone, while accepting stamps the time even if
    // the text is the same.
    if (dialog.exec() != QDialog::Accepted) return;
    if (model) {
        model->comments_text = dialog.Text();
        model->change_time = static_cast<std::int32_t>(current_time());
    } else {
        workspace->comments = dialog.Text();
        workspace->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
}

}  // namespace jov

// The Comments command: the comments of the workspace or of the active model, edited in the
// comments dialog. With a model or fault tree active the user chooses which.
#include <QPointer>

#include "app/ui/shell/main_frame.h"
#include "app/ui/run/run_setup_dialogs.h"
#include "core/pool.h"
#include "core/prompt.h"
#include "core/util.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/document.h"
#include "model/draw_doc.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

// Settles on one target and carries the choice in two pointers: the model if set, else the tree if
// set, else the workspace. Loading and storing test them in the same order and must stay in step,
// or text would be saved to another target than it came from. Cancelling either dialog leaves all
// comments and change times as they were.
void CMainFrame::OnComments() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return;
    CJovSubDoc* active = nullptr;
    if (fw::View* view = ActiveView())
        if (fw::Document* document = view->GetDocument()) active = document->SubDoc();
    CDrawDoc* model = dynamic_cast<CDrawDoc*>(active);
    ft::CFaultTreeDoc* tree = dynamic_cast<ft::CFaultTreeDoc*>(active);
    // A tree read from a module library is read-only: its comments are not offered.
    if (tree != nullptr && (tree->m_flags & ft::kDocLibraryModule) != 0) tree = nullptr;
    // With another kind of document active, or a library tree dropped above, no question is asked
    // and the workspace comments open directly.
    if (model != nullptr || tree != nullptr) {
        PromptRequest question;
        question.button_count = 3;
        question.question = model ? "Would you like to edit the Workspace comments or this model's comments?"
                                  : "Would you like to edit the Workspace comments or this fault tree's comments?";
        question.caption = "Edit Comments";
        question.first_option = model ? "&Model" : "&Fault Tree";
        question.yes_text = "&Workspace";
        const int answer = ask_prompt(question);
        if (answer == kPromptCancel) return;
        // Clearing both pointers selects the workspace; the first option leaves them alone, so the
        // model or tree remains the target.
        if (answer == kPromptYes) model = nullptr, tree = nullptr;
    }
    std::string text = workspace->comments;
    std::string caption = "Workspace Comments";
    if (model != nullptr) {
        text = model->comments_text;
        caption = "Comments for: " + model->title;
    } else if (tree != nullptr) {
        text = tree->m_text ? tree->m_text : "";
        caption = "Comments for: " + tree->title;
    }
    CCommentsDlg dialog(caption, text, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto now = static_cast<std::int32_t>(current_time());
    if (model) {
        model->comments_text = dialog.Text();
        model->change_time = now;
    } else if (tree) {
        // The new copy is made before the old text is released. Empty text is stored as null,
        // which the loading step above reads back as an empty string.
        char* copy = dialog.Text().empty() ? nullptr : tree->CopyText(dialog.Text().c_str());
        if (tree->m_text) pool_free(tree->m_pool, tree->m_text);
        tree->m_text = copy;
        tree->change_time = now;
    } else {
        workspace->comments = dialog.Text();
        workspace->lastChangeTime = now;
    }
}

}  // namespace jov

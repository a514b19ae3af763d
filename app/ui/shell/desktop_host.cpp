/*
 * Puts a run's and a workspace's questions to the user as dialogs over the main frame, and passes
 * status, log and error output on to that frame's windows. Several questions are built as a
 * PromptRequest, and the button pressed is then translated into the code that particular question
 * promises its caller. Asking for a fault tree's final output takes more steps: the event is
 * chosen first, then perhaps a period, and then the expression is edited and compiled. The main
 * frame is looked up anew on each call, and the output functions do nothing when there is none.
 */
#include "app/ui/shell/desktop_host.h"

#include <filesystem>

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/prompt_dialogs.h"
#include "app/ui/run/run_status_dialog.h"

#include <QStatusBar>

#include "core/errors.h"
#include "core/prompt.h"
#include "engine/run_context.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_dialogs.h"
#include "framework/application.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "framework/text.h"
#include "lang/model_get_pay.h"
#include "model/records.h"
#include "nodedef/ui/model_getpay_dialog.h"
#include "nodedef/ui/small_dialogs.h"
#include "workspace/ui/program_view.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

// The base gets the session's address and this class keeps a reference to it, so the session must
// outlive the host.
DesktopHost::DesktopHost(const DesktopSession& session) : fw::GuiHost<DocumentHost>(&session), session_(session) {}
// Defined here and not in the header, which only forward-declares CWaitDlg: the unique_ptr needs
// the complete type to delete the box.
DesktopHost::~DesktopHost() = default;

void DesktopHost::show_status_text(const std::string& text) {
    CMainFrame* frame = theMainFrame.data();
    if (frame == nullptr) return;
    frame->statusBar()->showMessage(fw::to_qstring(text));
    // repaint() draws at once instead of waiting for the event loop, so the text appears even
    // while a long run keeps the loop from turning.
    frame->repaint();
}

void DesktopHost::open_wait_box(const std::string& text) {
    // Opening a box while one is open replaces it: the new box is built first, then the assignment
    // destroys the old one.
    wait_box_ = std::make_unique<CWaitDlg>(text, theMainFrame.data());
    // Nothing here enters an event loop for the box, so its painting has to be pumped before the
    // caller goes on with its work.
    fw::gui_paint_messages();
}

// Does nothing when no box is open, so open and close calls need not be balanced.
void DesktopHost::close_wait_box() { wait_box_.reset(); }

// Yes gives IDYES and the extra button gives kPromptYesAll. Every other answer counts as IDCANCEL.
int DesktopHost::ask_yes_all(const std::string& text, const std::string& title,
                             const std::string& extra_button) {
    PromptRequest request;
    request.button_count = 3;
    request.question = text;
    request.caption = title;
    request.first_option = extra_button;
    const int answer = run_prompt_dialog(request, theMainFrame.data());
    if (answer == kPromptYes) return IDYES;
    return answer == kPromptFirstOption ? kPromptYesAll : IDCANCEL;
}

// The request belongs to the caller and is handed on by reference, so what the dialog writes into
// it, such as the state of its check box, can be read after the call.
int DesktopHost::ask_prompt(PromptRequest& request) {
    return run_prompt_dialog(request, theMainFrame.data());
}

namespace {

// The identifier of a fault-tree node's name, else of the model node it stands for; "" for a
// node without either.
std::string fault_tree_node_identifier(const ft::FaultTreeNode& node) {
    if (node.HasName()) return ft::node_reference_name(&node);
    if (node.modelNode) return static_cast<const ModelNode*>(node.modelNode)->GetName(false);
    return {};
}

// The event whose probability a run of the fault tree calculates, written into `target` ("" when
// the tree has none): the one selected node when it is named or refers to another, else the
// top node. A tree with series data is calculated for one period, which the user chooses;
// false when the user cancels that.
bool fault_tree_target(ft::CFaultTreeDoc& tree, std::string& target) {
    const int selected = tree.CountSelectedNodes(true);
    ft::FaultTreeNode* current = tree.m_pCurNode;
    // A node with neither a name nor a model node has an empty identifier and cannot serve as the
    // target by itself.
    auto named = [](const ft::FaultTreeNode* n) { return n->HasName() || n->modelNode != nullptr; };
    ft::FaultTreeNode* event = nullptr;
    if (selected == 1 && current && (named(current) || current->IsReference())) {
        // A reference is replaced by its base node, because the probability belongs to the event
        // and not to the place that refers to it.
        event = current->IsReference() ? current->BaseNode() : current;
    } else {
        ft::FaultTreeNode* top = nullptr;
        if (tree.FindTopNode(&top) == 1 && top && named(top)) event = top;
    }
    // Tells the user only when one node was selected and the top node took its place. A reference
    // also differs from its event, but there the base node is what was meant, so no message is
    // due.
    if (event && current && selected == 1 && current != event && !current->IsReference())
        show_message("Selected node is unnamed. Calculating probability for top node.", MB_ICONINFORMATION);
    // Having no event is not a cancel: the target stays as it was and the caller goes on to its
    // dialog.
    if (!event) return true;
    target = fault_tree_node_identifier(*event);
    if (tree.HasSeries(event, true)) {
        std::int32_t first = 0, last = 0;
        tree.GetSeriesRange(first, last);
        ft::CFTSelectPeriod period(first, last, "Select period for calculation", theMainFrame.data());
        if (period.exec() != QDialog::Accepted) return false;
        // The period is added as an index: an event Pump with period 3 becomes "Pump[3]".
        target += "[" + std::to_string(period.Period()) + "]";
    }
    return true;
}

}  // namespace

// Returns 1 for Yes, 2 for ignoring all, and 0 for No or any other way out of the dialog.
int DesktopHost::ask_missing_linked_event(const std::string& text, bool& dont_check_again) {
    PromptRequest request;
    request.button_count = 3;
    request.question = text;
    request.caption = "Missing Linked Event";
    request.first_option = "Yes, ignore &all";
    request.cancel_text = "&No";
    request.show_check = true;
    request.check_text = "Don't check this model again (can be reset in Model | Settings)";
    request.check_state = dont_check_again ? 1 : 0;
    const int answer = run_prompt_dialog(request, theMainFrame.data());
    // The box is read back whichever button was pressed, so the user can answer No and still stop
    // the check for this model.
    dont_check_again = request.check_state != 0;
    if (answer == kPromptYes) return 1;
    return answer == kPromptFirstOption ? 2 : 0;
}

// True only when the user accepted an expression and it compiled into the context's model. A
// context without a compiled model, a cancelled period or a cancelled dialog gives false.
bool DesktopHost::edit_get_pay(RunContext& context) {
    if (!context.compiled_model) return false;
    ExpressionPickers pickers;
    // Without a run document the pickers stay empty. The lambda keeps the bare document pointer,
    // which has to stay valid while the dialog below is open.
    if (CJovInputDoc* document = context.run_document)
        pickers.pick = [document](QLineEdit* field, bool function) {
            return edit_link_text_for_control(*document, field, function ? kPickFunction : kPickVariable, 0, {}, true,
                                              0, 0, theMainFrame.data());
        };
    CModelGetPayDlg dialog(pickers, theMainFrame.data());
    dialog.m_pCompiled = context.compiled_model;
    // A fault tree calculates the probability of one event: the one selected, else its top.
    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(context.run_document)) {
        dialog.m_strCaption = "Event for Probability Calculation";
        ft::FaultTreeNode* top = nullptr;
        // The preferred name is that of the top node even if another event is selected; the
        // selection goes into the target on the next line.
        if (tree->FindTopNode(&top) == 1 && top) dialog.m_strPreferred = ft::node_reference_name(top);
        // The period is asked for before the dialog opens, and cancelling it ends the whole edit.
        if (!fault_tree_target(*tree, dialog.m_strTarget)) return false;
    }
    if (theMainFrame) theMainFrame->activateWindow();
    if (dialog.exec() != QDialog::Accepted) return false;
    return compile_get_pay_expression(*context.compiled_model, dialog.m_strGetPay);
}

void DesktopHost::run_status_command(int command) {
    // The command is dropped when no run-status window is open.
    if (RunStatusWindow* window = current_run_status_window()) window->OnRunStatusCommand(command);
}

// Any answer but IDYES, such as a box closed without a choice, is turned into IDNO, so the caller
// has just two cases to handle.
int DesktopHost::ask_workspace_consent(const std::string& text) {
    // Through the installed host, so that no batch state answers in the person's place.
    return host().show_message_box(text, MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2) == IDYES ? IDYES : IDNO;
}

// On entry replacement_path holds the newer workbook's path. It is left as it is when the result
// is 2 and emptied for 3 and 1, so a path that is still set means embedding there.
int DesktopHost::ask_reembed_newer_workbook(const std::string& workbook, std::string& replacement_path) {
    CJovDoc* workspace = session_.Workspace();
    // An embedMode of 0 means that the newer file is taken without a question.
    if (workspace != nullptr && workspace->embedMode == 0) return 2;
    // Only the file names go into the question: "C:/work/plan2.xlsx" is shown as "plan2.xlsx".
    const std::string newer = std::filesystem::path(replacement_path).filename().string();
    const std::string embedded = std::filesystem::path(workbook).filename().string();
    PromptRequest request;
    request.button_count = 3;
    request.caption = "Embed File";
    request.question = newer + " is open in Excel and is a more recent version of " + embedded +
                       " (probably due to a File | Save As from Excel).\r\n\r\nEmbed in the new file?";
    request.first_option = "&Keep old";
    request.show_check = true;
    request.check_text =
        "&Always embed in the new file when more recent found (can be changed in File | Options | Workspace).";
    // The question goes through the installed host (batch runs answer it by default).
    const int answer = jov::ask_prompt(request);
    if (answer == kPromptYes) {
        // The check box counts only together with Yes. Ticked with another button it changes
        // nothing, since the setting can only say to embed in the newer file.
        if (request.check_state != 0 && workspace != nullptr) workspace->embedMode = 0;
        return 2;
    }
    replacement_path.clear();
    return answer == kPromptFirstOption ? 3 : 1;
}

// Returns the path to open, or an empty string when the user declines the question or leaves the
// file dialog.
std::string DesktopHost::choose_library_file(const std::string& path, bool missing) {
    if (!missing)
        return jov::ask_yes_no("The library file \"" + path +
                               "\" lies outside the workspace's folder.\r\n\r\nOpen it?")
                   ? path
                   : std::string();
    fw::CJovFileDialog dialog(true, "da", path, false, "Jov Project Files (*.da)|*.da||");
    return dialog.DoModal() == 1 ? dialog.PathName() : std::string();
}

int DesktopHost::choose_from_list(const std::string& caption, const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) items << fw::to_qstring(line);
    CSelectFromListDlg dialog(caption, std::string(), items, theMainFrame.data());
    // The result is the dialog's chosen index, or -1 when it was cancelled.
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}

void DesktopHost::activate_main_model() {
    // Only a window the main model has comes forward: a run opens none for a document shown
    // nowhere (a hidden program), which would then take the place of the active window.
    CJovDoc* workspace = session_.Workspace();
    fw::Application* app = fw::Application::Instance();
    // The main model is only looked up once the frame, the workspace, its main model and the
    // application are all known to exist.
    if (!theMainFrame || workspace == nullptr || workspace->mainModel == nullptr || app == nullptr) return;
    const fw::Document* document = app->FindDocument(workspace->mainModel);
    if (document != nullptr && document->FirstView() != nullptr) theMainFrame->ActivateMainModel();
}

void DesktopHost::show_error_location(CEditTextDoc* program, const std::string& source,
                                      int in_include, int line, int column) {
    // The base goes first and handles the error's position; what follows only brings the editor
    // forward.
    DocumentHost::show_error_location(program, source, in_include, line, column);
    // The document the error was shown in, found as the base finds it.
    CEditTextDoc* document = program;
    // The lookup by source name is needed only when the caller passed no program. If it finds none
    // either, no window is raised.
    if (CJovDoc* workspace = session_.Workspace(); document == nullptr && workspace != nullptr)
        document = workspace->FindProgramByName(source);
    if (document != nullptr && theMainFrame) show_program_view(*theMainFrame, *document);
}

void DesktopHost::append_to_log_pane(std::string_view text, const LogCharFormat* format,
                                     int pane_flag) {
    // Without a main frame the text is dropped, not kept for later.
    if (CMainFrame* frame = theMainFrame.data()) frame->AppendSessionLog(text, format, pane_flag);
}

}  // namespace jov

/*
 * Connects one program document to its editor widget and carries out the menu commands that act on
 * it. The constructor binds a ProgramEditView to the document's own editor state and undo ring, so
 * the view holds no copy of the text. A static command table routes each id to the edit, document
 * or print handler, and OnUpdateCommand decides from the document, the workspace, the log focus
 * and the clipboard what is enabled or checked. Work outside the text, such as the project tree,
 * the session log, settings sheets and dialogs, goes through the host. Activating a driver
 * program's view also makes that program the workspace's main model.
 */
#include "workspace/ui/program_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPrinter>
#include <QVBoxLayout>

#include "core/errors.h"
#include "engine/run_context.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/doc_template.h"
#include "framework/frame.h"
#include "lang/compiled_model.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "results/results_lifecycle.h"
#include "runs/command_run.h"
#include "workspace/document_settings.h"
#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The clear-results question unless the model's don't-ask mark is set; 1 when cleared.
int clear_results(CJovInputDoc& model) {
    return clear_model_results(model, model.run_options.clear_outputs_silently == 0, true, true,
                               false, true);
}

}  // namespace

// Switching off may ask first and also gives up the main model role; switching on is refused while
// model_reference_count is not zero. A command that ends in a refusal or a No answer leaves the
// driver bit as it was.
void CEditTextView::ToggleDriver() {
    CEditTextDoc& document = *doc_;
    CJovDoc* workspace = document.workspace;
    if (document.IsDriverProgram()) {
        // Without a workspace this is false, so the bit is cleared with no question asked.
        const bool has_outputs = workspace != nullptr && workspace->ModelHasOutputs(document.key);
        if (!has_outputs || ask_yes_no(kDriverOffQuestion)) {
            document.status &= ~kProgramDriver;
            if (workspace != nullptr && workspace->mainModel == &document) {
                // The results go while the document is still the main model, and the false skips a
                // second question. mainModel is then set to null before SelectMainModel runs, so
                // that call does not find this document still in the role.
                clear_model_results(document, false, true, true, false, true);
                workspace->mainModel = nullptr;
                workspace->SelectMainModel(true, nullptr);
            }
            host_.TreeChanged();
        }
    } else if (document.model_reference_count != 0) {
        show_warning(kReferencedDriverWarning);
    } else {
        document.status |= kProgramDriver;
        host_.TreeChanged();
    }
    // Reached on every branch, including the refused and the declined one.
    document.UpdateStatusFlags(0, 0, 1, 0);
}

// Chooses whose results to clear, first match first: a driver program's own, those of the model
// that includes the program, those of a command program's parent, and otherwise the program's own
// if it has been compiled. For example, a driver program that is also referenced clears only its
// own.
void CEditTextView::ClearMemory() {
    CEditTextDoc& document = *doc_;
    CJovDoc* workspace = document.workspace;
    CJovInputDoc* target = nullptr;
    if (document.IsDriverProgram()) {
        clear_results(document);
        return;
    }
    if (document.model_reference_count != 0) {
        if (workspace == nullptr) return;
        // The including model is looked up by title, whereas a command program's parent below is
        // looked up by key.
        target = workspace->FindModelIncludingProgram(document.title);
        if (target == nullptr) return;
    } else if (document.IsCommandProgram()) {
        if (workspace == nullptr) return;
        target = workspace->FindRunnableByKey(document.main_model_key);
        if (target == nullptr) return;
        // A runnable that is not a model is cleared directly and never reaches the portfolio test
        // below.
        if (!target->IsModel()) {
            clear_results(*target);
            return;
        }
    } else {
        if (!compiled_model_is_empty(document.compiled_model)) clear_results(document);
        return;
    }
    // A portfolio model's results are the portfolio's risk-profile data.
    const auto* drawing = dynamic_cast<const CDrawDoc*>(target);
    // Both branches that get here have returned on a null workspace and a null target, so the
    // dereferences hold. The cast gives null for a target that is not a drawing, which then takes
    // the ordinary clearing.
    if (drawing != nullptr && (drawing->doc_flags & kDocTakeAttributes) != 0 &&
        portfolio_of(*workspace).ContainsModel(*target)) {
        portfolio_of(*workspace).ClearRiskProfileData(*workspace, true);
        return;
    }
    clear_results(*target);
}

CEditTextView::CEditTextView(fw::Document* document, ProgramViewHost& host, QWidget* parent)
    : View(document, parent),
      doc_(dynamic_cast<CEditTextDoc*>(document != nullptr ? document->SubDoc() : nullptr)),
      host_(host) {
    // The cast gives null for a missing document as well as for a subdocument of another type. The
    // check must come before the lines below, which dereference doc_.
    if (doc_ == nullptr) raise_error_text("The program view needs a program document.");
    doc_->undo.SetLimit(doc_->editor, document_settings.edit_undo_levels);
    // Qt deletes the editor with this view, its parent. The editor keeps references to the
    // document's state and ring, so the document has to outlive it.
    editor_ = new ProgramEditView(doc_->editor, doc_->undo, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor_);
    // Focus given to the view lands in the editor, which show_program_view relies on when it calls
    // setFocus.
    setFocusProxy(editor_);
    editor_->installEventFilter(this);
    // Commands the editor's keys run reach the document's title and change time as typing
    // does; the view only repaints.
    connect(editor_, &ProgramEditView::TextChanged, this, [this] {
        if (fw::Document* d = GetDocument()) d->UpdateAllViews(this);
    });
}

// The table is built on the first call and shared by all views of this class, so it holds only ids
// and member pointers, nothing about one document.
const fw::CommandTable& CEditTextView::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        for (int id : {kEditClear, kEditCopy, kEditCut, kEditPaste, kEditSelectAll, kCommandUndo,
                       kEditRedo, kCommandFrameUndo, kFindSelection, kCommandRun, kCommandEcho,
                       kCommandFormulas, kCommandClear, kInsertValue, kInsertEvent, kTextFind,
                       kTextFindNext, kTextReplace})
            t.OnRange(id, id, &CEditTextView::OnEditCommand);
        for (int id : {kProgramDriverToggle, kClearMemory, kRunSettings, kSensitivitySettings,
                       kProgramLinks, kProgramSequence, kClearOutput, kClearOutputSilently})
            t.OnRange(id, id, &CEditTextView::OnDocumentCommand);
        t.OnRange(kFilePrint, kFilePrint, &CEditTextView::OnPrint)
            .OnRange(kFilePrintPreview, kFilePrintPreview, &CEditTextView::OnPrint);
        // Some ids here, such as kEditRepeat and kCommandZoomFull, have no handler above; they are
        // listed so that the default case of OnUpdateCommand disables them. A new id added to this
        // list needs its own case there, or it stays disabled.
        for (int id : {kEditClear, kEditClearAll, kEditCopy, kEditCut, kEditFind, kEditPaste,
                       kEditPasteLink, kEditRepeat, kEditReplaceAll, kEditReplace, kEditSelectAll, kCommandUndo,
                       kEditRedo, kCommandFrameUndo, kProgramDriverToggle, kClearMemory, kCommandRun,
                       kCommandEcho, kCommandFormulas, kCommandClear, kRunSettings,
                       kSensitivitySettings, kProgramLinks, kProgramSequence, kClearOutput,
                       kClearOutputSilently, kCommandZoomFull, kCommandZoomPrevious,
                       kCommandZoomSlider, kCommandZoomTo, kStatusPaneCoordinates,
                       kInsertValue, kInsertEvent, kTextFind, kTextFindNext, kTextReplace})
            t.OnUpdate(id, &CEditTextView::OnUpdateCommand);
        return t;
    }();
    return table;
}

void CEditTextView::OnEditCommand(int id) {
    // The clipboard commands go to the session log while it has the focus.
    if ((id == kEditClear || id == kEditCut || id == kEditCopy || id == kEditPaste) &&
        host_.LogFocus() >= 0) {
        // Returns before the editor is touched, so the program text and its selection stay as they
        // are.
        host_.LogCommand(id);
        return;
    }
    try {
        switch (id) {
        case kEditClear: editor_->DeleteSelection(); break;
        case kEditCopy: editor_->Copy(); break;
        case kEditCut: editor_->Cut(); break;
        case kEditPaste: editor_->Paste(); break;
        case kEditSelectAll: editor_->SelectAll(); break;
        case kCommandUndo:
        case kCommandFrameUndo: editor_->Undo(); break;
        case kEditRedo: editor_->Redo(); break;
        case kFindSelection: editor_->FindSelection(); break;
        case kInsertValue:
        case kInsertEvent: InsertEventValue(id == kInsertValue); break;
        case kTextFind:
        case kTextFindNext:
        case kTextReplace:
            // The callback lets the find and replace code redraw the text and caret after changing
            // the editor state directly.
            host_.FindReplace(*doc_, id, [this] { editor_->Refresh(); });
            break;
        case kCommandRun:
            // The command program runs against its parent model in its workspace; its Clear
            // option empties the session log first. The run may have added results to the
            // project tree.
            if (doc_->workspace == nullptr) break;
            // The callback empties the log by the same LogCommand route that the Clear command
            // takes when the log has the focus.
            run_text_edit_command(*doc_->workspace, *doc_, id, [this] { host_.LogCommand(kEditClear); });
            host_.TreeChanged();
            break;
        default:
            // Echo, Formulas and Clear toggle the command program's options.
            text_edit_command(doc_->editor, id);
            break;
        }
    } catch (const JovError&) {
        // Shown by the error path; the editor keeps what the command stored.
    }
    // Runs after a caught error too, because the command may have changed the editor state before
    // it failed.
    editor_->viewport()->update();
}

// Print and preview share this path and differ only in the first argument of run_print_dialog. The
// text, font and tab size are read once, before the dialog opens.
void CEditTextView::OnPrint(int id) {
    const fw::PrintMargins margins = host_.PageMargins();
    const std::string text = program_text(doc_->editor);
    const QFont font = editor_->TextFont();
    const int tab_size = text_edit_tab_size(doc_->editor);
    fw::rendering_flags[fw::kPrintingFlag] = 1;
    try {
        fw::run_print_dialog(
            id == kFilePrintPreview,
            [&](QPrinter& printer) { fw::print_text(&printer, text, font, margins, tab_size); },
            this);
    } catch (const JovError&) {
        // Shown by the error path (the printer could not be reached).
    }
    // A JovError is caught above, so the printing flag is reset after a failed print as well.
    fw::rendering_flags[fw::kPrintingFlag] = 0;
}

// Compiles the parent model, lets the host offer its events or values, and types the chosen name
// at the caret as one undoable step. A JovError raised here is caught by OnEditCommand.
void CEditTextView::InsertEventValue(bool value_mode) {
    // The events and values are those of the program's parent model in its workspace.
    if (doc_->workspace == nullptr) return;
    RunContext& context = compile_command_parent(*doc_->workspace, *doc_);
    std::string name;
    {
        // The inner braces end the binding as soon as the choice is made, before the editor is
        // changed.
        RunBinding binding(context);
        name = host_.ChooseEventValue(context, value_mode);
    }
    // A longer name is cut to the limit, which counts bytes, not characters.
    if (name.size() > kMaxInsertedName) name.resize(kMaxInsertedName);
    editor_->InsertText(name);
}

void CEditTextView::OnDocumentCommand(int id) {
    CJovDoc* workspace = doc_->workspace;
    try {
        switch (id) {
        case kProgramDriverToggle: ToggleDriver(); break;
        case kClearMemory: ClearMemory(); break;
        case kClearOutput:
        case kClearOutputSilently:
            if (workspace != nullptr)
                workspace->DeleteModelOutputs(doc_, doc_->key, id == kClearOutput, false);
            // The tree is refreshed even when there is no workspace and nothing was deleted.
            host_.TreeChanged();
            break;
        default:
            // The run settings, sensitivity, links and sequence ids all arrive here, and the host
            // tells them apart by id.
            host_.SettingsSheet(*doc_, id);
            break;
        }
    } catch (const JovError&) {
        // Shown by the error path.
    }
}

void CEditTextView::OnUpdateCommand(fw::CommandState& state) {
    CEditTextDoc& d = *doc_;
    const bool command = d.IsCommandProgram();
    CJovDoc* workspace = d.workspace;
    switch (state.id) {
    case kProgramDriverToggle:
        // A command program is never a driver program.
        if (command) d.status &= ~kProgramDriver;
        // Read after the bit has been cleared above, so a command program shows no check mark.
        state.SetCheck(d.IsDriverProgram());
        state.Enable(!command);
        break;
    case kClearMemory:
        // For command and referenced programs the results belong to another model, which is not
        // examined here, so the command is offered without knowing whether there is anything to
        // clear.
        state.Enable(command || d.model_reference_count != 0 || d.HasMemoryToClear());
        break;
    case kTextFind:
    case kTextFindNext:
    case kTextReplace: state.Enable(true); break;
    case kCommandRun:
    case kInsertValue:
    case kInsertEvent: state.Enable(command); break;
    case kCommandEcho:
    case kCommandFormulas:
    case kCommandClear: {
        const std::uint32_t bit = state.id == kCommandEcho       ? kEditEcho
                                  : state.id == kCommandFormulas ? kEditFormulas
                                                                 : kEditClearLog;
        state.Enable(command);
        state.SetCheck(command && (d.status & bit) != 0);
        break;
    }
    case kRunSettings:
    case kSensitivitySettings: state.Enable(d.IsDriverProgram() && !command); break;
    case kProgramLinks:
    case kProgramSequence: state.Enable(!command); break;
    case kClearOutput:
    case kClearOutputSilently:
        // Either results in memory or outputs held by the workspace are enough, but only for a
        // driver program; without a workspace only memory counts.
        state.Enable(d.IsDriverProgram() &&
                     (d.HasMemoryToClear() ||
                      (workspace != nullptr && workspace->ModelHasOutputs(d.key))));
        break;
    case kEditClear:
    case kEditCopy:
    case kEditCut: {
        const int log = host_.LogFocus();
        if (log >= 0)
            state.Enable(log > 0);
        else
            state.Enable(editor_->hasFocus() && d.editor.anchor_line >= 0);
        break;
    }
    case kEditPaste: {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        // Only text counts: a clipboard holding just an image leaves Paste disabled.
        state.Enable(clipboard != nullptr && !clipboard->text().isEmpty());
        break;
    }
    case kEditSelectAll: state.Enable(d.editor.line_count > 0); break;
    case kEditRedo: state.Enable(d.undo.CanRedo(d.editor)); break;
    case kCommandUndo:
    case kCommandFrameUndo: state.Enable(true); break;
    case kCommandZoomTo:
    case kStatusPaneCoordinates:
        // No zoom and no pointer position in a text.
        host_.ClearStatusPane(state.id);
        state.Enable(false);
        break;
    case kCommandZoomSlider:
        // The pane reads 100 while the slider itself is disabled, since a text has no zoom.
        host_.SetZoomPane(100);
        state.Enable(false);
        break;
    default:
        // The drawing commands and the other edit commands have nothing to act on here.
        state.Enable(false);
        break;
    }
}

void CEditTextView::OnUpdate(fw::View*, int) { editor_->Refresh(); }

bool CEditTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::FocusIn) {
            // The event is not consumed, so the editor still receives its focus after the tree
            // selection has moved.
            host_.SelectInTree(*doc_);
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
            fw::ShowHelpTopic(doc_->IsCommandProgram() ? kCommandProgramHelpTopic
                                                   : kProgramHelpTopic);
            // Returning true stops F1 here, so the editor's key handling does not see it.
            return true;
        }
    }
    return View::eventFilter(watched, event);
}

// Brings the document's view to the front, opening one only if there is none. Returns null when
// there is no application, no template with a view for the document, or no view could be opened.
fw::View* show_program_view(fw::MainFrameBase& frame, CEditTextDoc& document) {
    fw::Application* app = fw::Application::Instance();
    fw::DocTemplate* doc_template = app != nullptr ? app->TemplateFor(document) : nullptr;
    if (doc_template == nullptr || !doc_template->HasView()) return nullptr;
    fw::Document& d = doc_template->DocumentFor(&document);
    fw::View* view = d.FirstView() != nullptr ? d.FirstView() : doc_template->OpenView(frame, d);
    if (view == nullptr) return nullptr;
    frame.ActivateView(view);
    // The null source means that no view is named as the origin of the update.
    d.UpdateAllViews(nullptr);
    view->setFocus();
    return view;
}

void CEditTextView::OnActivateView(bool active) {
    if (active) {
        host_.ShowCommandTab(doc_->IsCommandProgram());
        CJovDoc* workspace = doc_->workspace;
        // The main model is left alone while the workspace is opening or busy, and when this
        // program already holds the role, which also spares a needless tree refresh.
        if (workspace != nullptr && workspace->opening == 0 && workspace->busy == 0 &&
            doc_->IsDriverProgram() && workspace->mainModel != doc_) {
            workspace->SetMainModel(doc_);
            host_.TreeChanged();
        }
    }
    // The base class is told of deactivation as well, for which nothing above runs.
    View::OnActivateView(active);
}

}  // namespace jov

/*
 * Builds the main window and carries commands, runs and document activation through it. Create
 * sets up the status bar, ribbon and panes in an order where later steps use pointers set by
 * earlier ones; the log, tree and document methods rely on it having succeeded. The command table
 * routes ids to the frame's methods, and update handlers set whether those commands are enabled.
 * Work run under a dialog goes through run_under, which pairs DisableFrame with EnableFrame; the
 * two share the enabled flag and the remembered focus. Title, tree, activation and closing read
 * the workspace from the session at each call, so no copy of it can go stale here.
 */
#include "app/ui/shell/main_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cfenv>
#include <filesystem>

#include "app/ui/shell/cancel_dialog.h"
#include "app/ui/shell/command_icons.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/ribbon_definition.h"
#include "app/ui/run/run_status_dialog.h"
#include "app/ui/shell/status_panes.h"
#include "app/ui/shell/window_list.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/user_library.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/ribbon_bar.h"
#include "framework/text.h"
#include "platform/profile.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

// Does not own the frame: a QPointer turns null by itself when the object it points to is
// destroyed, so test it before use during start-up and shut-down.
QPointer<CMainFrame> theMainFrame;

namespace {

constexpr int kPaneWidth = 300;
// The project tree's share of the left column's height; the session log gets the rest.
constexpr double kWorkspacePaneShare = 0.55;
constexpr int kCoordinatesWidth = 150;
constexpr int kZoomSliderWidth = 130;
constexpr int kStatusPadding = 8;
constexpr char kFrameTitle[] = "Jov";
constexpr char kUntitled[] = "Untitled";

// User-function libraries are told of each change of the frame's state.
constexpr int kWindowEnabled = 0;
constexpr int kWindowDisabled = 1;
constexpr int kWindowHidden = 3;
constexpr int kWindowShown = 4;

// Works without an application object or a registered action too: the button then appears with its
// caption and tip but runs no command.
QToolButton* status_button(QWidget* parent, int id, const char* caption, const char* tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("StatusPane%1").arg(id));
    button->setAutoRaise(true);
    // The button shows the command's action, which the update pass enables.
    if (fw::Application* app = fw::Application::Instance()) {
        if (QAction* action = app->Action(id)) {
            // The action is shared, so this tip also changes what other widgets showing the same
            // action display.
            action->setToolTip(QString::fromLatin1(tip));
            button->setDefaultAction(action);
        }
    }
    // Must follow setDefaultAction, which copies the action's own text and tooltip onto the button
    // and would replace the short caption.
    button->setText(QString::fromLatin1(caption));
    button->setToolTip(QString::fromLatin1(tip));
    button->setContentsMargins(kStatusPadding, 0, kStatusPadding, 0);
    return button;
}

// Runs `work` with `window` as the run-status window and the frame disabled, and puts
// everything back on every way out.
template <class Dialog>
void run_under(CMainFrame& frame, Dialog& dialog, const std::function<void()>& work) {
    // Cleared before the dialog exists: a request left from an earlier run must not stop this one,
    // and clearing it any later could wipe out a request made in the new dialog.
    pump_state.cancel_requested = 0;
    frame.DisableFrame();
    dialog.Create();
    struct Restore {
        CMainFrame& frame;
        Dialog& dialog;
        ~Restore() {
            frame.activateWindow();
            frame.EnableFrame();
            dialog.Destroy();
            frame.ShowAndNotify();
        }
    } restore{frame, dialog};
    // The work starts from clean floating-point flags: what the window system's arithmetic
    // left there is no fault of the work, whose engine reads them after its steps.
    std::feclearexcept(FE_ALL_EXCEPT);
    // The destructor of `restore` runs when this returns and also while an exception unwinds, so
    // an error reaches the caller with the frame enabled again and the dialog gone. Destructors
    // are noexcept by default, so nothing called from that one may let an exception out.
    work();
}

}  // namespace

// Only the log limits and the session reference are set here; the widgets stay null until Create.
// The session is held by reference and must outlive the frame.
CMainFrame::CMainFrame(DesktopSession& session)
    : log_line_limit(kDefaultLogLineLimit), log_lines_to_clear(kDefaultLogLinesToClear), session_(session) {
    setObjectName("MainFrame");
}

// Called from this body and not left to the base destructor, because virtual calls made here still
// reach this class's overrides and the members are still alive.
CMainFrame::~CMainFrame() { DestroyOnce(); }

// The table is built on the first call and then shared by all frames, so it may hold member
// pointers but nothing taken from one particular frame.
const fw::CommandTable& CMainFrame::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        // Handlers bound with On take no argument, while those bound with OnRange take the command
        // id. That is why some ranges have the same id at both ends: OnImport or OnUpdateReport
        // need the id to tell their commands apart. A range covers each number between its ends,
        // so bold and italic (6304 and 6305) can share one, but underline (6309) needs its own, or
        // 6306 to 6308 would be caught as well.
        t.On(kCommandLogClearAll, &CMainFrame::OnLogClearAll)
            .On(kCommandLogCut, &CMainFrame::OnLogCut)
            .On(kCommandLogCopy, &CMainFrame::OnLogCopy)
            .On(kCommandLogPaste, &CMainFrame::OnLogPaste)
            .On(kCommandLogSelectAll, &CMainFrame::OnLogSelectAll)
            .On(kCommandLogUndo, &CMainFrame::OnLogUndo)
            .On(kCommandLogDelete, &CMainFrame::OnLogDelete)
            .On(kCommandComments, &CMainFrame::OnComments)
            .On(kCommandDockPane, &CMainFrame::OnDockLogPane)
            .OnUpdate(kCommandDockPane, &CMainFrame::OnUpdateDockLogPane)
            .On(kCommandLogFont, &CMainFrame::OnLogFont)
            .On(kCommandFrameUndo, &CMainFrame::OnUndo)
            .On(kCommandUndo, &CMainFrame::OnUndoButton)
            .OnRange(kCommandSelectParameter, kCommandSelectParameter,
                     &CMainFrame::OnSelectParameter)
            .OnRange(kCommandSelectParameters, kCommandSelectParameters,
                     &CMainFrame::OnSelectParameter)
            .OnRange(kCommandUpdateThisReport, kCommandUpdateThisReport,
                     &CMainFrame::OnUpdateReport)
            .OnRange(kCommandTreeUpdateReport, kCommandTreeUpdateReport,
                     &CMainFrame::OnUpdateReport)
            .On(kCommandPageSetup, &CMainFrame::OnPageSetup)
            .On(kCommandFilePageSetup, &CMainFrame::OnPageSetup)
            .OnRange(kCommandFontBold, kCommandFontItalic, &CMainFrame::OnFontButton)
            .OnRange(kCommandFontUnderline, kCommandFontUnderline, &CMainFrame::OnFontButton)
            .On(kCommandColourPopup, &CMainFrame::OnColorApply)
            .On(kCommandAutomaticColour, &CMainFrame::OnColorAutomatic)
            .On(kCommandMoreColours, &CMainFrame::OnMoreColors)
            .OnRange(kCommandColourSelector, kCommandColourSelector, &CMainFrame::OnColorPick)
            .OnRange(kCommandColourSelector2, kCommandColourSelector2, &CMainFrame::OnColorPick)
            .OnUpdate(kCommandLogCut, &CMainFrame::OnUpdateLogEdit)
            .OnUpdate(kCommandLogCopy, &CMainFrame::OnUpdateLogEdit)
            .OnUpdate(kCommandLogPaste, &CMainFrame::OnUpdateLogEdit)
            .OnUpdate(kCommandLogUndo, &CMainFrame::OnUpdateLogEdit)
            .OnUpdate(kCommandLogDelete, &CMainFrame::OnUpdateLogEdit)
            .On(kCommandMoreWindows, &CMainFrame::OnMoreWindows)
            .OnRange(kCommandArrangeIcons, kCommandTile, &CMainFrame::OnArrangeWindows)
            .OnUpdateRange(kCommandArrangeIcons, kCommandTile, &CMainFrame::OnUpdateArrangeWindows)
            .On(kCommandTreeDock, &CMainFrame::OnDockWorkspacePane)
            .OnUpdate(kCommandTreeDock, &CMainFrame::OnUpdateDockWorkspacePane)
            .On(kCommandTreeDelete, &CMainFrame::OnDeleteItem)
            .On(kCommandTreeRename, &CMainFrame::OnRenameItem)
            .On(kCommandTreeDuplicate, &CMainFrame::OnDuplicateItem)
            .On(kCommandDuplicateFaultTree, &CMainFrame::OnDuplicateActive)
            .On(kCommandDuplicateModel, &CMainFrame::OnDuplicateActive)
            .On(kCommandTreeExport, &CMainFrame::OnExportItem)
            .On(kCommandTreeProperties, &CMainFrame::OnItemProperties)
            .OnUpdate(kCommandTreeProperties, &CMainFrame::OnUpdateItemProperties)
            .OnUpdate(kCommandTreeDelete, &CMainFrame::OnUpdateTreeSelection)
            .OnUpdate(kCommandTreeRename, &CMainFrame::OnUpdateTreeSelection)
            .OnUpdate(kCommandTreeExport, &CMainFrame::OnUpdateExportItem)
            .OnRange(kCommandTreeNewModel, kCommandTreeNewCommand, &CMainFrame::OnTreeNewDocument)
            .OnUpdateRange(kCommandTreeNewModel, kCommandTreeNewCommand,
                           &CMainFrame::OnUpdateTreeNewDocument)
            .OnRange(kCommandImportModels, kCommandImportPrograms, &CMainFrame::OnImport)
            .OnRange(kCommandImportFaultTrees, kCommandImportFaultTrees, &CMainFrame::OnImport)
            .OnRange(kCommandImportRiskProfiles, kCommandImportRiskProfiles, &CMainFrame::OnImport)
            .OnRange(kCommandLoadEndpoints, kCommandLoadEndpoints, &CMainFrame::OnImport);
        // These loops add update handlers that serve many ids each; such a handler learns which
        // command is asked about from the state's id.
        for (int id : {kCommandUndo, kCommandHighlightItem, kCommandSelectParameter,
                       kCommandAutomaticColour, kCommandMoreColours, kCommandColourPopup,
                       kCommandColourSelector, kCommandColourSelector2})
            t.OnUpdate(id, &CMainFrame::OnUpdateRibbonCommand);
        for (int id : kFrameWorkspaceControls) t.OnUpdate(id, &CMainFrame::OnUpdateRibbonCommand);
        for (int id : {kCommandDuplicateFaultTree, kCommandDuplicateModel, kCommandUpdateThisReport,
                       kCommandTreeUpdateReport, kCommandPageSetup, kCommandFilePageSetup,
                       kCommandComments})
            t.OnUpdate(id, &CMainFrame::OnUpdateFrameCommand);
        return t;
    }();
    return table;
}

// Call once, before the services that use the log, the tree or the ribbon. On false the panes have
// not been made, so those pointers are still null and the frame is not usable.
bool CMainFrame::Create() {
    setWindowTitle(QString::fromLatin1(kFrameTitle));

    // Status bar: the prompt area, then the coordinates and zoom panes.
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    coordinates_ = new QLabel(QStringLiteral("X: , Y: "), bar);
    coordinates_->setObjectName(QStringLiteral("StatusPane%1").arg(kStatusPaneCoordinates));
    coordinates_->setMinimumWidth(kCoordinatesWidth);
    coordinates_->setContentsMargins(kStatusPadding, 0, kStatusPadding, 0);
    bar->addPermanentWidget(coordinates_);
    auto* zoom_label = new QLabel(QStringLiteral("Zoom:"), bar);
    zoom_label->setObjectName("StatusPaneZoomLabel");
    zoom_label->setAlignment(Qt::AlignCenter);
    bar->addPermanentWidget(zoom_label);
    // These buttons look up their actions while being made, so the application's actions must be
    // registered by now for a click to run the command.
    QToolButton* zoom_to = status_button(bar, kCommandZoomTo, "1000%", "Adjust zoom level");
    QToolButton* zoom_full =
        status_button(bar, kCommandZoomFull, "Full", "Zoom so that document fits in the window");
    QToolButton* zoom_previous =
        status_button(bar, kCommandZoomPrevious, "Prev", "Return to the previous zoom");
    for (QToolButton* b : {zoom_to, zoom_full, zoom_previous}) bar->addPermanentWidget(b);
    zoom_slider_ = new CJovZoomSlider(bar);
    zoom_slider_->setObjectName(QStringLiteral("StatusPane%1").arg(kCommandZoomSlider));
    zoom_slider_->setFixedWidth(kZoomSliderWidth);
    zoom_slider_->setToolTip(QStringLiteral("Zoom"));
    // The slider's two end buttons step the zoom as a click on the slider's line does.
    const auto slider_step = [&](const char* object, const char* text, const char* tip, int action) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(object));
        button->setAutoRaise(true);
        button->setText(QString::fromLatin1(text));
        button->setToolTip(QString::fromLatin1(tip));
        // The inner lambda copies the slider pointer and the action because the click comes long
        // after Create has returned and its locals are gone. With the slider as the connection's
        // context, Qt drops the connection when the slider is destroyed.
        connect(button, &QToolButton::clicked, zoom_slider_,
                [slider = zoom_slider_, action] { slider->triggerAction(static_cast<QAbstractSlider::SliderAction>(action)); });
        return button;
    };
    QToolButton* zoom_out =
        slider_step("StatusPaneZoomOut", "-", "Zoom Out", QAbstractSlider::SliderSingleStepSub);
    QToolButton* zoom_in =
        slider_step("StatusPaneZoomIn", "+", "Zoom In", QAbstractSlider::SliderSingleStepAdd);
    bar->addPermanentWidget(zoom_out);
    bar->addPermanentWidget(zoom_slider_);
    bar->addPermanentWidget(zoom_in);
    // Each entry pairs a pane's id and menu text with the widgets that make it up. The slider and
    // its two end buttons form one entry because they are of use only together.
    InstallStatusPaneMenu(bar, {{kStatusPaneCoordinates, coordinates_->text(), {coordinates_}},
                                {-1, zoom_label->text(), {zoom_label}},
                                {kCommandZoomTo, QStringLiteral("1000%"), {zoom_to}},
                                {kCommandZoomFull, QStringLiteral("&Full"), {zoom_full}},
                                {kCommandZoomPrevious, QStringLiteral("&Prev"), {zoom_previous}},
                                {kCommandZoomSlider, QStringLiteral("&Zoom Slider"),
                                 {zoom_out, zoom_slider_, zoom_in}}});

    // The ribbon's place above the document windows; the ribbon fills it.
    ribbon_ = new QWidget(this);
    ribbon_->setObjectName("Ribbon");
    ribbon_->setLayout(new QVBoxLayout);
    ribbon_->layout()->setContentsMargins(0, 0, 0, 0);
    // QMainWindow lays this widget out in the menu bar's place, across the top and above the dock
    // areas, so the panes do not push the ribbon aside.
    setMenuWidget(ribbon_);
    try {
        // A ribbon definition that can't be read ends the creation with a message. Other
        // exceptions are not caught here and go on to the caller.
        ribbon_model_ = std::make_unique<fw::RibbonModel>(LoadRibbonModel());
    } catch (const fw::RibbonDefinitionError&) {
        show_message("Can't load ribbon", MB_ICONINFORMATION);
        return false;
    }
    // The bar works on the model by reference, so the model is made first and must not be replaced
    // while the bar is in use.
    ribbon_bar_ = new fw::RibbonBar(*ribbon_model_, ribbon_);
    ribbon_->layout()->addWidget(ribbon_bar_);
    // The open workspace's portfolio is always at hand.
    ribbon_bar_->ShowTab(kTabPortfolio, true);
    UseCommandIcons();
    ribbon_bar_->SetIcons([](int id) { return CommandIcon(id); });
    // Has an effect only from here on: before the bar exists ShowRecentFiles returns without doing
    // anything.
    ShowRecentFiles();
    CreateGalleries();
    MakeUndoList();

    // The two panes, the project tree above the session log on the left.
    workspace_view_ = new CWorkspacePaneView(session_, this);
    workspace_view_->setObjectName("WorkspaceView");
    workspace_view_->Create();
    // Tree() is null until CreateChild has run, so the pane view's Create has to come first. The
    // frame keeps a plain pointer; the pane view is the tree's parent and deletes it.
    tree_ = workspace_view_->Tree();
    log_ = new CLogEdit(this);
    QDockWidget* workspace_pane = AddPane(kPaneWorkspaceManager, QStringLiteral("Workspace Manager"),
                                          workspace_view_, Qt::LeftDockWidgetArea);
    QDockWidget* log_pane =
        AddPane(kPaneSessionLog, QStringLiteral("Session Log"), log_, Qt::LeftDockWidgetArea);
    // Both panes were added to the left area; the split puts the log directly below the project
    // tree.
    splitDockWidget(workspace_pane, log_pane, Qt::Vertical);
    // The centre may have little height before the window is first laid out, so at least 400 is
    // assumed. With 400 the tree gets 220 and the log 180; the log's part is a subtraction, so
    // rounding never loses a pixel.
    const int height = std::max(centralWidget()->height(), 400);
    resizeDocks({workspace_pane, log_pane},
                {static_cast<int>(height * kWorkspacePaneShare),
                 height - static_cast<int>(height * kWorkspacePaneShare)},
                Qt::Vertical);
    resizeDocks({workspace_pane}, {kPaneWidth}, Qt::Horizontal);

    UpdateFrameTitle();
    // Connected last because OnActivateApp may rebuild the project tree, which must exist by then.
    // Each state other than active counts as inactive. With the frame as context the connection
    // ends with it, so the captured pointer can't dangle.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });
    return true;
}

QWidget* CWorkspacePaneView::CreateChild() {
    tree_ = new CProjectTreeView(session_, this);
    tree_->setObjectName("ProjectTree");
    return tree_;
}

// Defined here and not in the header because turning the pointer into a QTreeView needs the full
// class, which the header only declares.
QTreeView* CMainFrame::ProjectTree() const { return tree_; }

void CMainFrame::ShowRecentFiles() {
    if (ribbon_bar_) ribbon_bar_->ShowRecentFiles(recent_files_, kCommandRecentFirst);
}

// The stored text is the base64 form that OnDestroy writes. An empty entry, as on a first start,
// returns false before anything is touched, which leaves the arrangement made by Create.
bool CMainFrame::RestoreStoredLayout(const DesktopSettings& settings) {
    if (settings.pane_layout.empty()) return false;
    return RestoreLayout(QByteArray::fromBase64(QByteArray::fromStdString(settings.pane_layout)));
}

// ---- Session log ------------------------------------------------------------------------------

void CMainFrame::AppendSessionLog(std::string_view text, const LogCharFormat* format,
                                  int caret_at_start) {
    // The limits are read at each append, so a changed value counts from the next text on. With
    // the defaults, an append that brings the log to 1001 lines removes the first 100 and leaves
    // 901.
    log_->AppendLog(text, format, caret_at_start != 0, log_line_limit, log_lines_to_clear);
}

void CMainFrame::OnLogClearAll() {
    // While a workspace file is being read for import, the log's text has to survive a Clear All.
    if (workspace_set_aside) return;
    log_->SelectAllText();
    // Removing through a cursor is an ordinary edit of the document, which Undo can take back
    // while the document records undo steps; QTextEdit::clear() would drop the undo history too.
    log_->textCursor().removeSelectedText();
}
void CMainFrame::OnLogCut() { log_->cut(); }
void CMainFrame::OnLogCopy() { log_->copy(); }
void CMainFrame::OnLogPaste() { log_->paste(); }
void CMainFrame::OnLogSelectAll() { log_->SelectAllText(); }
void CMainFrame::OnLogUndo() { log_->undo(); }
// textCursor() returns a copy, but the copy edits the same document, so the removal shows in the
// log. With no selection nothing happens.
void CMainFrame::OnLogDelete() { log_->textCursor().removeSelectedText(); }

// Serves the five ids registered for it. Clear All and Select All are not among them and so get no
// state from here.
void CMainFrame::OnUpdateLogEdit(fw::CommandState& state) {
    const bool selection = log_->textCursor().hasSelection();
    switch (state.id) {
    case kCommandLogCut:
    case kCommandLogCopy:
    case kCommandLogDelete:
        state.Enable(selection);
        break;
    case kCommandLogPaste:
        state.Enable(log_->canPaste());
        break;
    case kCommandLogUndo:
        state.Enable(log_->document()->isUndoAvailable());
        break;
    default:
        break;
    }
}

void CMainFrame::OnMoreWindows() {
    CJovWindowList list(MdiArea(), this);
    list.exec();
}

void CMainFrame::OnArrangeWindows(int id) {
    // Cascade and Tile place free-standing windows, so the documents are first shown that way;
    // Arrange Icons leaves the mode as it is.
    if (id != kCommandArrangeIcons) show_as_windows(MdiArea());
    if (id == kCommandCascade) {
        // The back window first, so that the front one ends up last, lowest and on top.
        QList<QMdiSubWindow*> windows = open_windows(MdiArea());
        std::reverse(windows.begin(), windows.end());
        cascade_windows(MdiArea(), windows);
    } else if (id == kCommandTile) {
        tile_windows(MdiArea(), open_windows(MdiArea()), true);
    } else {
        // Reached for any id of the registered range that is neither Cascade nor Tile.
        arrange_minimized_windows(MdiArea());
    }
}

// Arrange Icons depends on minimized windows, the other commands on open ones; the text given is
// the reason shown when the command is disabled.
void CMainFrame::OnUpdateArrangeWindows(fw::CommandState& state) {
    if (state.id == kCommandArrangeIcons) {
        bool minimized = false;
        // A hidden window does not count even if it is minimized: with one hidden minimized window
        // and one normal one, the command stays disabled.
        for (QMdiSubWindow* window : MdiArea()->subWindowList())
            minimized |= !window->isHidden() && window->isMinimized();
        state.EnableOr(minimized, QStringLiteral("No window is minimized"));
        return;
    }
    state.EnableOr(!open_windows(MdiArea()).isEmpty(), QStringLiteral("No window is open"));
}

// ---- Runs ---------------------------------------------------------------------------------------

void CMainFrame::RunWithStatusDialog(const std::function<void()>& work, const char* title,
                                     const char* status_text, bool compact, bool icon,
                                     bool depth_slider, RunContext* context) {
    // The options below must be set before run_under, which creates the dialog's window as one of
    // its first steps. The dialog lives on this stack frame, so the work must not keep a pointer
    // to it after returning.
    CRunStatusDlg dialog(this, context);
    dialog.caption = title;
    dialog.initial_text = status_text ? status_text : kRunStatusDefaultText;
    dialog.compact = compact;
    dialog.animate = icon;
    dialog.tree_levels = depth_slider;
    run_under(*this, dialog, work);
}

void CMainFrame::RunWithCancelDialog(const std::function<void()>& work, const char* title) {
    CCancelDlg dialog(this);
    dialog.caption = title;
    run_under(*this, dialog, work);
}

void CMainFrame::SetFrameInput(bool enabled) {
    // The frame's own parts, not the dialogs that stand over it.
    for (QObject* child : children()) {
        // Going through the direct children is enough, since Qt passes the enabled state down to
        // their descendants. Layouts, actions and other children that are no widgets come out of
        // the cast as null and are skipped.
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow()) widget->setEnabled(enabled);
    }
    // Kept in the frame's own flag because the frame widget itself is never disabled here;
    // EnableFrame, DisableFrame and IsFrameEnabled go by it.
    enabled_ = enabled;
}

void CMainFrame::EnableFrame() {
    // Read before SetFrameInput sets the flag. Without it, enabling a frame that was not disabled
    // would move the focus to an old place.
    const bool was_disabled = !enabled_;
    SetFrameInput(true);
    ActivatePendingWindow();
    // Disabled widgets lost the keyboard focus (and a box shown meanwhile could not give it
    // back): it returns to where it was, or to the active window when another one came to
    // the front meanwhile (a compile error shows its program).
    if (was_disabled) {
        QWidget* view = ActiveView();
        // Three cases. If another view became active during the work, it gets the focus. If the
        // view is the same or there is none, the focus returns to the remembered widget. If that
        // widget was destroyed meanwhile, its QPointer is null and the active view, if any, is
        // used.
        QWidget* target = view != nullptr && view != view_before_disable_ ? view
                          : focus_before_disable_ ? focus_before_disable_.data()
                                                  : view;
        if (target != nullptr && target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
    }
    notify_user_libraries_window(kWindowEnabled);
}

void CMainFrame::DisableFrame() {
    // A second DisableFrame before the frame is enabled must not overwrite what the first one
    // remembered: by then the focus has left the disabled widgets.
    if (enabled_) {
        QWidget* focus = QApplication::focusWidget();
        // A focus outside the frame, such as in a dialog, is not remembered, because isAncestorOf
        // holds only for widgets in the same window. EnableFrame then falls back on the active
        // view.
        focus_before_disable_ = focus != nullptr && isAncestorOf(focus) ? focus : nullptr;
        view_before_disable_ = ActiveView();
    }
    SetFrameInput(false);
    notify_user_libraries_window(kWindowDisabled);
}

void CMainFrame::HideFrame() {
    hide();
    notify_user_libraries_window(kWindowHidden);
}

void CMainFrame::ShowAndNotify() {
    // The attribute lets show() bring the frame back without making it the active window. It is
    // taken off again at once so that later shows activate as usual.
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    notify_user_libraries_window(kWindowShown);
}

// ---- Documents and panes ---------------------------------------------------------------------

void CMainFrame::ActivateDocument(CJovSubDoc* document) {
    // Finds the framework document for `document`, opens a view if it has none, and then activates
    // the first view. It gives up silently when there is no application, when the document's kind
    // has no view, or when the view can't be opened.
    fw::Application* app = fw::Application::Instance();
    if (app == nullptr || document == nullptr) return;
    fw::Document* doc = app->FindDocument(document);
    if (doc == nullptr || doc->FirstView() == nullptr) {
        // A document without a window gets one when its kind has a view.
        fw::DocTemplate* doc_template = app->TemplateFor(*document);
        if (doc_template == nullptr || !doc_template->HasView()) return;
        doc = &doc_template->DocumentFor(document);
        if (doc_template->OpenView(*this, *doc) == nullptr) return;
    }
    ActivateView(doc->FirstView());
}

void CMainFrame::ActivateMainModel() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return;
    // A main model already chosen is kept. The pointer is tested again afterwards because the
    // selection may find nothing to choose, and that is the case the warning reports.
    if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    if (workspace->mainModel == nullptr) {
        show_warning(kNoRunnableDocuments);
        return;
    }
    ActivateDocument(workspace->mainModel);
}

void CMainFrame::ShowPane(int session_log) {
    MainFrameBase::ShowPane(session_log ? kPaneSessionLog : kPaneWorkspaceManager);
}

void CMainFrame::RebuildProjectTree() { tree_->ShowWorkspace(session_.Workspace()); }

// Without a workspace the title is just "Jov". A workspace with no path gives "Jov - Untitled",
// and one at /work/plant.x with unsaved changes gives "Jov - plant.x*". Call it again after the
// path or the modified state changes; it does not watch them.
void CMainFrame::UpdateFrameTitle() {
    QString title = QString::fromLatin1(kFrameTitle);
    if (CJovDoc* workspace = session_.Workspace()) {
        const std::string name =
            workspace->pathName.empty()
                ? std::string(kUntitled)
                : std::filesystem::path(workspace->pathName).filename().string();
        title += QStringLiteral(" - ") + fw::to_qstring(name);
        // The unsaved-changes mark.
        if (workspace->IsAnythingModified()) title += QLatin1Char('*');
    }
    setWindowTitle(title);
}

// Runs at each change of the application's state, so the cheap tests come first and the workbook
// is looked for only for an embedded workspace. The finder is tested too, since calling an empty
// std::function throws.
void CMainFrame::OnActivateApp(bool active) {
    CJovDoc* workspace = session_.Workspace();
    if (!active || workspace == nullptr || !workspace->embedded || !find_workspace_workbook)
        return;
    std::string found;
    if (find_workspace_workbook(workspace->pathName, found) != kWorkbookFoundElsewhere) return;
    std::string replacement = found;
    if (host().ask_reembed_newer_workbook(workspace->pathName, replacement) != 2) return;
    workspace->embedFileName = std::filesystem::path(found).filename().string();
    // The path must change before the two calls below, because the title is made from it.
    workspace->pathName = found;
    RebuildProjectTree();
    UpdateFrameTitle();
}

// ---- Placement and shut-down -----------------------------------------------------------------

WindowPlacement CMainFrame::CurrentPlacement() const {
    // The normal rectangle also while the frame is maximised or minimised.
    const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    // The right and bottom edges are one past the last pixel, unlike QRect::right(). A frame at
    // left 100 and 1024 wide gives right 1124, and ApplyPlacement gets back 1124 - 100 = 1024;
    // with QRect::right() the frame would shrink by a pixel at each restart.
    WindowPlacement p;
    p.left = normal.left();
    p.top = normal.top();
    p.right = normal.left() + normal.width();
    p.bottom = normal.top() + normal.height();
    p.maximized = isMaximized();
    return p;
}

void CMainFrame::ApplyPlacement(const WindowPlacement& p) {
    // An empty rectangle leaves the frame's present size alone. The geometry is set before the
    // frame is maximized so that restoring it later returns to this rectangle.
    if (!p.IsRectEmpty()) setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
    if (p.maximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

bool CMainFrame::QueryClose() {
    // With an application object, the decision covers whatever it has to save. Without one,
    // closing is allowed when there is no workspace or nothing is modified; SaveModified is called
    // only for unsaved changes, and its answer decides.
    if (CJovApp* app = CJovApp::Instance()) return app->SaveAllModified();
    CJovDoc* workspace = session_.Workspace();
    return workspace == nullptr || !workspace->IsAnythingModified() || workspace->SaveModified();
}

void CMainFrame::OnDestroy() {
    // Must run while the frame and its panes still exist, since both the placement and the layout
    // are read from them.
    const WindowPlacement p = CurrentPlacement();
    profile_put_int("MainFrameTop", p.top);
    profile_put_int("MainFrameBottom", p.bottom);
    profile_put_int("MainFrameRight", p.right);
    profile_put_int("MainFrameLeft", p.left);
    profile_put_int("MainFrameMax", p.maximized ? 1 : 0);
    // The layout is binary, so it is stored as base64 to fit a text entry.
    profile_put_string("CurrentLayout", SaveLayout().toBase64().toStdString());
}

}  // namespace jov

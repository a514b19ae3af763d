/*
 * Carries out what windows ask of the main frame: status text, zoom, ribbon tabs and selectors,
 * choosers, tips and cancellable work. Calls reach the frame through the application object, and
 * most are built to cope with its absence by doing nothing or returning a neutral value. Selector
 * changes go in two steps: first the ribbon model's controls are changed, in every place where the
 * command appears, then the ribbon is told to show them. Reading a selector uses the first of
 * those places.
 */
#include "app/ui/shell/desktop_shell.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QStatusBar>
#include <QStringList>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>

#include "workspace/desktop_settings.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/ribbon_selectors.h"
#include "app/ui/hosts/link_text_picker.h"
#include "framework/ribbon_bar.h"
#include "framework/ribbon_model.h"
#include "platform/profile.h"

namespace jov {

namespace {

// Every place of command `id` on the ribbon.
std::vector<fw::RibbonControl*> places_of(const CJovApp& app, int id) {
    // With no frame or no ribbon model the list is empty, so callers need to test only for that.
    fw::RibbonModel* ribbon = app.Frame() ? app.Frame()->RibbonState() : nullptr;
    return ribbon != nullptr ? ribbon->ControlsWithId(id) : std::vector<fw::RibbonControl*>();
}

}  // namespace

QWidget* DesktopShell::Window() { return app_.Frame(); }

void DesktopShell::SetStatusText(const QString& text) {
    if (CMainFrame* frame = app_.Frame()) frame->statusBar()->showMessage(text);
}

void DesktopShell::ShowZoom(int percent, bool with_pane) {
    CMainFrame* frame = app_.Frame();
    // The cast gives null both for a missing slider and for a widget of another class, and then
    // there is nothing to show.
    auto* slider = frame ? qobject_cast<CJovZoomSlider*>(frame->ZoomSlider()) : nullptr;
    if (!slider) return;
    if (with_pane)
        slider->SetZoom(percent);
    else
        slider->SetSliderPos(percent);
    // ShowZoom runs many times but the slider is connected once. Each further connection would
    // zoom the view one more time for a single move of the slider.
    if (slider_connected_) return;
    slider_connected_ = true;
    // Moving the slider zooms the active view by the slider's steps; a dragged thumb snaps to
    // 100 % near it.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider, frame](int action) {
        // The view is looked up at each action, so the slider acts on the view active at that
        // moment and not on the one active when it was connected.
        fw::View* view = frame->ActiveView();
        if (!view) return;
        // Qt emits actionTriggered after setting the slider position but before updating the
        // value, so sliderPosition() has to be read here; value() would still be the old one.
        view->OnZoomSlider(slider->StepZoom(ZoomScrollCode(action), slider->sliderPosition()));
    });
}

int DesktopShell::AskZoom(int percent) {
    CJovZoomDialog dialog(percent, app_.Frame());
    // -1 stands for a cancelled dialog, so it must not be taken as a percentage.
    return dialog.exec() == QDialog::Accepted ? dialog.GetZoom() : -1;
}

void DesktopShell::ShowContextTab(int tab, bool show, bool select) {
    // A main tab is always shown: it is only selected, and the contextual tabs stay as they are.
    if (IsContextTab(tab)) app_.ShowContextTab(tab, show ? 1 : 0);
    CMainFrame* frame = app_.Frame();
    // A tab that is being hidden is never selected, whatever the select argument says.
    if (show && select && frame && frame->Ribbon()) frame->Ribbon()->SelectTab(tab);
}

std::string DesktopShell::SelectorText(int id) {
    const std::vector<fw::RibbonControl*> found = places_of(app_, id);
    return found.empty() ? std::string() : found.front()->text;
}

int DesktopShell::SelectorEntry(int id) {
    const std::vector<fw::RibbonControl*> found = places_of(app_, id);
    // -1 means that the command has no place on the ribbon, or that its text is not one of the
    // entries, as ShowSelectorText records it.
    return found.empty() ? -1 : found.front()->current;
}

void DesktopShell::ShowSelectorText(int id, const std::string& text) {
    for (fw::RibbonControl* c : places_of(app_, id)) {
        // A text that is one of a combo's entries chooses that entry.
        const int entry = c->Find(text);
        if (entry >= 0) {
            c->Select(entry);
        } else {
            // Free text has no entry, so the index is cleared along with it. With the entries 10
            // and 12, the text 12 selects an entry, while 11 gives index -1 and the text 11.
            c->current = -1;
            c->text = text;
        }
    }
    // The ribbon is refreshed once, after all places hold the new state.
    ShowSelectors();
}

void DesktopShell::ShowSelectorEntry(int id, int entry) {
    for (fw::RibbonControl* c : places_of(app_, id))
        if (entry < static_cast<int>(c->entries.size())) c->Select(entry);
    ShowSelectors();
}

// Gives the first place of the command, or null when it has none, so the caller must test the
// result.
fw::RibbonControl* DesktopShell::Control(int id) {
    const std::vector<fw::RibbonControl*> found = places_of(app_, id);
    return found.empty() ? nullptr : found.front();
}

void DesktopShell::ShowSelectors() {
    if (CMainFrame* frame = app_.Frame(); frame && frame->Ribbon()) frame->Ribbon()->ShowSelectors();
}

void DesktopShell::UpdateCommands() { app_.UpdateCommands(); }

int DesktopShell::ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                                 const std::string& help_topic) {
    QStringList items;
    for (const std::string& line : lines) items << QString::fromStdString(line);
    CSelectFromListDlg dialog(caption, std::string(), items, app_.Frame());
    // The topic has to be set before exec(), which returns only when the dialog is closed.
    dialog.m_strHelpTopic = help_topic;
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}

// Returns the chosen rows in ascending order. Cancel, and OK with nothing selected, both give an
// empty list.
std::vector<int> DesktopShell::ChooseSeveralFromList(const std::string& caption,
                                                     const std::vector<std::string>& lines) {
    QStringList items;
    for (const std::string& line : lines) items << QString::fromStdString(line);
    // The dialog lives on the stack and owns the widgets and the model created below, which are
    // deleted with it on every return.
    QDialog dialog(app_.Frame());
    dialog.setObjectName(QStringLiteral("ChooseSeveralDialog"));
    dialog.setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* model = new QStringListModel(items, &dialog);
    auto* list = new QListView(&dialog);
    list->setObjectName(QStringLiteral("ChoiceList"));
    list->setModel(model);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A QStringListModel's items are editable by default, so editing is turned off to keep a
    // double click from changing the text.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    std::vector<int> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) chosen.push_back(index.row());
    // The selection model does not promise list order: clicking row 4 and then row 1 may give 4,
    // 1, which becomes 1, 4 here.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

fw::PrintMargins DesktopShell::PageMargins() {
    const PageSettings& page = app_.Session().Settings().page;
    return {page.left, page.top, page.right, page.bottom};
}

bool DesktopShell::TipsOn() { return app_.Session().Settings().tips_enabled != 0; }

void DesktopShell::SetTips(bool on) {
    DesktopSettings& settings = app_.Session().Settings();
    settings.tips_enabled = on ? 1 : 0;
    // The settings object is changed first and the same value is written to the profile, so the
    // running program and the stored setting agree.
    profile_put_int("Tips", settings.tips_enabled);
}

// The work is carried out in both cases; without a frame it runs directly, with no dialog to
// cancel it.
void DesktopShell::RunWithCancel(const std::function<void()>& work, const char* message) {
    if (CMainFrame* frame = app_.Frame())
        frame->RunWithCancelDialog(work, message);
    else
        work();
}

void DesktopShell::ActivateDocument(CJovSubDoc* document) {
    if (CMainFrame* frame = app_.Frame()) frame->ActivateDocument(document);
}

void DesktopShell::WorkspaceChanged() {
    if (CMainFrame* frame = app_.Frame()) {
        frame->RebuildProjectTree();
        frame->UpdateFrameTitle();
    }
}

}  // namespace jov

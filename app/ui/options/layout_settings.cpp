/*
 * Builds the layout page, checks it when it is left, and moves its values between a LayoutPage
 * record and the open document. run_layout_settings fills the record from the document's flag
 * words and sizes, shows the sheet, and on OK reads the record back through Page()->Values(). In
 * between, OnKillActive reads the controls, which it finds by object name, and replaces the page's
 * record once CheckLayoutPage accepts the values. Storing then differs by document type: program,
 * fault tree or model, tried in that order.
 */
#include "app/ui/options/layout_settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The constructor names the controls with this and OnKillActive looks them up with it, so both
// must use the same ids. For example, 1026 gives "Layout1026".
QString control_name(int id) { return QStringLiteral("Layout%1").arg(id); }

}  // namespace

// The page keeps its own copy of the values, so the caller's record stays as it was whatever the
// user types.
COptionsLayout::COptionsLayout(const LayoutPage& values, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Layout"), parent), values_(values) {
    SetHelpTopic("IDD_OPTIONS_LAYOUT");
    // Only the fault tree gets the short page. A program gets the same rows as a model, including
    // the diagram and tree groups.
    const bool fault_tree = values_.target == LayoutPage::For::FaultTree;
    auto* layout = new QVBoxLayout(this);

    auto* diagram = new QGroupBox(fault_tree ? QStringLiteral("Fault Tree") : QStringLiteral("Influence Diagram"), this);
    diagram->setObjectName(QStringLiteral("Layout63355"));
    auto* df = new QFormLayout(diagram);
    layout->addWidget(diagram);

    // Adds one row and returns its control as a plain QWidget. The callers static_cast the result,
    // so `edit` must agree with the cast: true for a QLineEdit, false for a QCheckBox.
    auto put = [&](QWidget* box, QFormLayout* form, int id, const char* label, bool edit) -> QWidget* {
        QWidget* w = nullptr;
        if (edit) {
            auto* e = new QLineEdit(box);
            form->addRow(QString::fromUtf8(label), e);
            w = e;
        } else {
            // The check box carries its own label, so it takes the whole row instead of a label
            // and field pair.
            auto* c = new QCheckBox(QString::fromUtf8(label), box);
            form->addRow(c);
            w = c;
        }
        w->setObjectName(control_name(id));
        return w;
    };
    auto* show_grid = static_cast<QCheckBox*>(put(diagram, df, kLayoutShowGrid, "Sho&w grid", false));
    auto* grid = static_cast<QLineEdit*>(put(diagram, df, kLayoutGridSize, "Grid size &relative to character height (1-10):", true));
    auto* snap = static_cast<QCheckBox*>(put(diagram, df, kLayoutSnap, "Snap to &grid", false));
    if (fault_tree) {
        auto* note = new QLabel(QStringLiteral("Snaps top node to grid when auto-arrange is on"), diagram);
        note->setObjectName(QStringLiteral("Layout63356"));
        df->addRow(note);
    }
    show_grid->setChecked(values_.show_grid);
    grid->setText(QString::number(values_.grid_size));
    snap->setChecked(values_.snap);

    // These controls are not created at all for a fault tree. OnKillActive therefore has to cope
    // with lookups that find nothing.
    if (!fault_tree) {
        auto* same = static_cast<QCheckBox*>(put(diagram, df, kLayoutSameSize, "Make all nodes the same si&ze", false));
        same->setChecked(values_.same_size);

        auto* tree = new QGroupBox(QStringLiteral("Decision Tree"), this);
        auto* tf = new QFormLayout(tree);
        auto* tree_grid_box = static_cast<QCheckBox*>(put(tree, tf, kLayoutTreeShowGrid, "Show gri&d", false));
        auto* tree_grid = static_cast<QLineEdit*>(put(tree, tf, kLayoutTreeGridSize, "Grid size relative to character &height (1-10):", true));
        auto* tree_snap = static_cast<QCheckBox*>(put(tree, tf, kLayoutTreeSnap, "Sna&p to grid", false));
        tree_grid_box->setChecked(values_.tree_show_grid);
        tree_grid->setText(QString::number(values_.tree_grid_size));
        tree_snap->setChecked(values_.tree_snap);
        layout->addWidget(tree);

        auto* program = new QGroupBox(QStringLiteral("Program"), this);
        auto* pf = new QFormLayout(program);
        auto* tabs = static_cast<QLineEdit*>(put(program, pf, kLayoutTabSize, "&Tab size:", true));
        tabs->setText(QString::number(values_.tab_size));
        layout->addWidget(program);
    }

    auto* defaults = new QCheckBox(fault_tree ? QStringLiteral("Use these settings for new fault trees")
                                              : QStringLiteral("Use these settings for new models/programs"),
                                   this);
    defaults->setObjectName(control_name(kLayoutSaveDefaults));
    defaults->setChecked(values_.save_defaults);
    layout->addWidget(defaults);
    layout->addStretch(1);
}

// Works on a copy, so a page that is refused leaves values_ as last accepted. The copy also
// supplies the numbers whose fields do not exist on this page.
bool COptionsLayout::OnKillActive() {
    LayoutPage v = values_;
    // A box that is not on the page reads as unchecked, as the same-size box does for a fault
    // tree.
    auto check = [this](int id) {
        auto* c = findChild<QCheckBox*>(control_name(id));
        return c != nullptr && c->isChecked();
    };
    // An edit that does not hold an integer keeps the page, with the focus on it.
    auto number = [this](int id, int& out) {
        auto* e = findChild<QLineEdit*>(control_name(id));
        // A missing field counts as success and leaves `out` alone, so a fault tree keeps the tree
        // grid and tab sizes it was opened with.
        if (e == nullptr) return true;
        bool ok = false;
        // Surrounding spaces are accepted, but an empty field or a text such as "3.5" clears ok.
        const int n = e->text().trimmed().toInt(&ok);
        if (!ok) {
            show_warning("Please enter an integer.");
            e->setFocus();
            return false;
        }
        out = n;
        return true;
    };
    v.show_grid = check(kLayoutShowGrid);
    v.snap = check(kLayoutSnap);
    v.same_size = check(kLayoutSameSize);
    v.tree_show_grid = check(kLayoutTreeShowGrid);
    v.tree_snap = check(kLayoutTreeSnap);
    v.save_defaults = check(kLayoutSaveDefaults);
    // The || stops at the first field that fails, so the user sees one warning and the focus stays
    // on that field.
    if (!number(kLayoutGridSize, v.grid_size) || !number(kLayoutTreeGridSize, v.tree_grid_size) ||
        !number(kLayoutTabSize, v.tab_size))
        return false;
    // Ranges come after parsing: a grid size of "0" is an integer and passes number(), then fails
    // here because the range is 1 to 10.
    const PageCheck c = CheckLayoutPage(v);
    if (!c.ok) {
        show_warning(c.message);
        // c.focus is a control id from CheckLayoutPage, which must match the ids used to name the
        // controls here.
        if (auto* w = findChild<QWidget*>(control_name(c.focus))) w->setFocus();
        return false;
    }
    values_ = v;
    return true;
}

// The page is created with the sheet as its Qt parent, so page_ is a plain pointer that this class
// does not delete. Page() must not be used after the sheet is gone.
CLayoutSettingsSheet::CLayoutSettingsSheet(const QString& document_title, const LayoutPage& values,
                                           QWidget* parent)
    : fw::PropertySheet(QStringLiteral("Layout Settings - ") + document_title, parent),
      page_(new COptionsLayout(values, this)) {
    AddPage(page_);
}

// A null document gives false, because dynamic_cast of a null pointer yields null in each test.
bool layout_settings_applies(const CJovSubDoc* document) {
    if (auto* program = dynamic_cast<const CEditTextDoc*>(document))
        return program->IsDriverProgram() && !program->IsCommandProgram();
    if (auto* tree = dynamic_cast<const ft::CFaultTreeDoc*>(document))
        return (tree->m_flags & ft::kDocLibraryModule) == 0 && !tree->IsCircuitDiagram();
    if (auto* model = dynamic_cast<const CDrawDoc*>(document))
        return (model->kind_flags & (kPolicyTree | kPolicySummary)) == 0;
    return false;
}

bool run_layout_settings(CJovSubDoc& document, QWidget* parent) {
    // Besides refusing unsuitable documents, this guarantees that the document is one of the three
    // types handled below.
    if (!layout_settings_applies(&document)) return false;
    const QString title = QString::fromStdString(document.title);
    // Rows the document does not hold show their initial values.
    LayoutPage values;

    if (auto* program = dynamic_cast<CEditTextDoc*>(&document)) {
        values.target = LayoutPage::For::Program;
        values.tab_size = program->editor.tab_size;
        CLayoutSettingsSheet sheet(title, values, parent);
        if (sheet.exec() != QDialog::Accepted) return false;
        // v refers to the record inside the page, so it must be used while the sheet is still in
        // scope.
        const LayoutPage& v = sheet.Page()->Values();
        // The list is empty unless the user ticked the defaults box, so the call needs no
        // condition of its own.
        ApplyProfileWrites(LayoutDefaults(v));
        // The old size goes into the editor's undo history.
        text_edit_set_tab_size_recorded(program->editor, program->undo, v.tab_size);
        program->UpdateStatusFlags(0, 0, 1, 0);
        return true;
    }

    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(&document)) {
        values.target = LayoutPage::For::FaultTree;
        values.show_grid = (tree->m_visFlags & 1) != 0;
        values.snap = (tree->m_visFlags & 2) != 0;
        values.grid_size = tree->m_gridSize;
        CLayoutSettingsSheet sheet(title, values, parent);
        if (sheet.exec() != QDialog::Accepted) return false;
        const LayoutPage& v = sheet.Page()->Values();
        ApplyProfileWrites(LayoutDefaults(v));
        // Replaces bits 1 and 2 and keeps the rest. For example, old flags 5 with the grid off and
        // snap on give (5 & ~3) | 2 = 6.
        const std::uint32_t flags = (tree->m_visFlags & ~3u) | (v.show_grid ? 1u : 0u) | (v.snap ? 2u : 0u);
        // Must be worked out before the two assignments below overwrite the old values.
        const bool changed = flags != tree->m_visFlags || v.grid_size != tree->m_gridSize;
        tree->m_visFlags = flags;
        tree->m_gridSize = v.grid_size;
        // With auto-arrange on, the tree's view arranges it again when it is next drawn.
        if (changed && (tree->m_flags & ft::kDocAutoArrange) == 0 && v.snap) tree->SnapToGrid(false);
        tree->UpdateStatusFlags(0, 0, 1, 0);
        return true;
    }

    // The program and fault tree branches have returned and the check at the top let through just
    // three types, so this reference cast cannot throw.
    auto& model = dynamic_cast<CDrawDoc&>(document);
    // The old layout serves twice: it fills the page, and StoreLayout later compares against it
    // and takes the unrelated flag bits from it.
    const ModelLayout before{model.infl_vis_flags, model.infl_grid_size, model.tree_vis_flags,
                             model.tree_grid_size};
    values.target = LayoutPage::For::Model;
    values.show_grid = (before.influence_flags & 1) != 0;
    values.snap = (before.influence_flags & 2) != 0;
    values.same_size = (before.influence_flags & 4) != 0;
    values.grid_size = before.influence_grid;
    values.tree_show_grid = (before.tree_flags & 1) != 0;
    values.tree_snap = (before.tree_flags & 2) != 0;
    values.tree_grid_size = before.tree_grid;
    // The undo step is saved while the model still has its old layout. Cancelling the sheet
    // withdraws the step, under the same undo_ring condition, so no empty step remains.
    if (model.undo_ring) save_drawing_undo(model, "Layout Settings");
    CLayoutSettingsSheet sheet(title, values, parent);
    if (sheet.exec() != QDialog::Accepted) {
        if (model.undo_ring) cancel_drawing_undo(model);
        return false;
    }
    const LayoutPage& v = sheet.Page()->Values();
    ApplyProfileWrites(LayoutDefaults(v));
    bool changed = false;
    const ModelLayout after = StoreLayout(v, before, changed);
    model.infl_vis_flags = after.influence_flags;
    model.infl_grid_size = after.influence_grid;
    model.tree_vis_flags = after.tree_flags;
    model.tree_grid_size = after.tree_grid;
    model.UpdateStatusFlags(0, 0, 1, 0);
    // Runs after the new flags and grid sizes are in the model, and is skipped when OK changed
    // none of them.
    if (changed) model.SnapToGridIfSet(false, false);
    return true;
}

}  // namespace jov

/*
 * Inserts a variable, function or attribute name into one of the ribbon's expression boxes, and
 * sets how a branch's get/pay is displayed. An insertion finds the active model and the box, asks
 * the current name picker for a name, splices it in with InsertName and then signals an edit, so
 * that the box's own handler stores the text. The picker is shared state that set_name_picker can
 * replace. The get/pay functions map between command ids and node flags in both directions, which
 * keeps the command and its check mark in step.
 */
#include "app/ui/hosts/expression_insert.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_refill.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/command.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

namespace {


// The desktop's choosers: the variable chooser on the model, the function templates, or the
// attributes in the list chooser.
std::optional<std::string> dialog_pick(NameKind kind, CDrawDoc& model,
                                       const std::vector<std::string>& offers) {
    QWidget* parent = QApplication::activeWindow();
    std::string chosen;
    if (kind == NameKind::kAttribute) {
        CSelectFromListDlg dialog(offers, parent);
        dialog.m_strCaption = "Select Attribute";
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.m_strSelected;
    } else {
        chosen = edit_link_text_for_control(
            model, nullptr, kind == NameKind::kFunction ? kPickFunction : kPickVariable, 0,
            std::string(), false, 0, 0, parent);
    }
    // The choosers leave or return an empty string when nothing was picked, so empty is taken as a
    // cancel.
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

// A function-local static, so the picker is set up on first use and every caller shares the same
// one.
NamePicker& name_picker() {
    static NamePicker picker = dialog_pick;
    return picker;
}

// The model of the frame's active window, unless it is a derived document.
CDrawDoc* insert_target_model(const CMainFrame* frame) {
    if (!frame) return nullptr;
    fw::View* view = frame->ActiveView();
    fw::Document* document = view ? view->GetDocument() : nullptr;
    auto* model = document ? dynamic_cast<CDrawDoc*>(document->SubDoc()) : nullptr;
    // Only a model whose kind_flags are all clear is accepted, so the commands built on this do
    // nothing for the others.
    return model && model->kind_flags == 0 ? model : nullptr;
}

// The names a model offers: its nodes' identifiers, or its attributes'.
std::vector<std::string> variable_names(const CDrawDoc& model) {
    std::vector<std::string> out;
    fill_node_name_list(model, out, std::string(), false, false, 0);
    return out;
}

// Makes one name per attribute, filling gaps with numbered defaults. Example: names "Cost\r\nTime"
// with a count of 3 give the identifiers made from Cost and Time, then "Attribute3". Lines beyond
// the count are ignored.
std::vector<std::string> attribute_names(const CDrawDoc& model) {
    std::vector<std::string> out;
    std::vector<std::string> lines;
    std::string line;
    // The added newline closes the last line, which would otherwise be lost.
    for (char c : model.attribute_names + "\n") {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A model with a count of 0 still offers one name.
    const int count = std::max(model.attribute_count, 1);
    char buffer[32];
    for (int i = 0; i < count; ++i) {
        // An empty names text still yields one blank line above, so it is tested separately to
        // reach the default name.
        if (!model.attribute_names.empty() && i < static_cast<int>(lines.size())) {
            out.push_back(ft::make_identifier(lines[static_cast<std::size_t>(i)].c_str()));
        } else {
            std::snprintf(buffer, sizeof buffer, "Attribute%d", i + 1);
            out.push_back(buffer);
        }
    }
    return out;
}

}  // namespace

// Passing an empty picker restores the desktop dialogs, so the stored picker can always be called.
void set_name_picker(NamePicker picker) { name_picker() = picker ? std::move(picker) : NamePicker(dialog_pick); }

std::optional<std::string> pick_name(NameKind kind, CDrawDoc& model,
                                     const std::vector<std::string>& offers) {
    return name_picker()(kind, model, offers);
}

// Replaces the range from start to end with the name and puts the caret right after it. Example:
// "a+b" with range 2 to 3 and the name "cost" gives "a+cost" and caret 6. A text of "0" or
// "(none)" is a placeholder and is replaced whole, whatever the range.
std::string InsertName(const std::string& text, int start, int end, const std::string& name, int& caret) {
    if (text == "0" || text == "(none)") {
        caret = static_cast<int>(name.size());
        return name;
    }
    const int size = static_cast<int>(text.size());
    start = std::clamp(start, 0, size);
    // Clamped against the adjusted start, so a reversed range becomes a plain insertion at start.
    end = std::clamp(end, start, size);
    caret = start + static_cast<int>(name.size());
    return text.substr(0, static_cast<std::size_t>(start)) + name + text.substr(static_cast<std::size_t>(end));
}

// Searches from start for an opening parenthesis and then for a comma after it. When either is
// missing it returns false and leaves from and to untouched, so the caller's own values stand.
bool FunctionParameterSelection(const std::string& text, int start, int& from, int& to) {
    const std::size_t open = text.find('(', static_cast<std::size_t>(std::max(start, 0)));
    if (open == std::string::npos) return false;
    const std::size_t comma = text.find(',', open + 1);
    if (comma == std::string::npos) return false;
    from = static_cast<int>(open) + 1;
    to = std::max(from, static_cast<int>(comma) - 1);
    return true;
}

// Show has no flag of its own: it is the absence of both, hence 0. GetPayDisplayCommand reads the
// flags back and must stay the inverse of this.
std::uint32_t GetPayDisplayFlags(int id) {
    return id == kGetPayHide ? kTreeContinuousBranch : id == kGetPayIndicator ? kTreeDollarBranch : 0u;
}

std::string GetPayDisplayCaption(int id, bool multiple) {
    std::string caption = id == kGetPayHide        ? "Hide Get/Pay"
                          : id == kGetPayIndicator ? "Show Get/Pay Indicator"
                                                   : "Show Get/Pay";
    if (multiple) caption += "s";
    return caption;
}

// The hide flag is tested first, so it wins if a node carries both.
int GetPayDisplayCommand(std::uint32_t node_flags) {
    if (node_flags & kTreeContinuousBranch) return kGetPayHide;
    if (node_flags & kTreeDollarBranch) return kGetPayIndicator;
    return kGetPayShow;
}

// Gives up without changing anything when the model, the ribbon or the box is missing, or when the
// user cancels the picker.
void insert_into_expression(CMainFrame* frame, int id) {
    CDrawDoc* model = insert_target_model(frame);
    fw::RibbonBar* bar = frame ? frame->Ribbon() : nullptr;
    if (model == nullptr || bar == nullptr) return;
    int target = kRibbonObjective;
    if (id == kInsertToleranceVariable || id == kInsertToleranceFunction) target = kRibbonRiskTolerance;
    if (id == kInsertGetPayVariable || id == kInsertGetPayFunction) target = kRibbonGetPay;
    // Outside the get/pay case, the group depends on the selected tab, so that the box on show is
    // the one edited.
    const int group = target == kRibbonGetPay                    ? kRibbonGroupGetPay
                      : bar->SelectedTab() == kTabDecisionTree ? kRibbonGroupObjectiveTree
                                                               : kRibbonGroupObjectiveDiagram;
    // Group and box are found by object name, so these patterns must match the names the ribbon
    // gives its widgets. The box is searched for within its group, not in the whole ribbon.
    QWidget* group_widget = bar->findChild<QWidget*>(QStringLiteral("RibbonGroup%1").arg(group));
    auto* box = group_widget ? group_widget->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(target))
                             : nullptr;
    // A combo box that is not editable has no line edit, which ends the command here as well.
    QLineEdit* edit = box ? box->lineEdit() : nullptr;
    if (edit == nullptr) return;

    NameKind kind = NameKind::kVariable;
    std::vector<std::string> offers;
    if (id == kInsertObjectiveAttribute) {
        kind = NameKind::kAttribute;
        offers = attribute_names(*model);
    } else if (id == kInsertObjectiveFunction || id == kInsertToleranceFunction || id == kInsertGetPayFunction) {
        kind = NameKind::kFunction;
    } else {
        offers = variable_names(*model);
    }
    const std::optional<std::string> name = pick_name(kind, *model, offers);
    if (!name) return;

    const std::string old_text = edit->text().toStdString();
    // Without a selection, start and end are both the cursor position, so the name is inserted and
    // nothing is replaced.
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int end = edit->hasSelectedText() ? start + static_cast<int>(edit->selectedText().size()) : start;
    int caret = 0;
    const std::string text = InsertName(old_text, start, end, *name, caret);
    // InsertName leaves the caret at the end of the name, so stepping back by its length gives
    // where it begins, also when a placeholder was replaced and that is 0.
    const int inserted_at = caret - static_cast<int>(name->size());
    // The box's text is stored as an edit of it: the box's own handler takes the undo step
    // with its caption and writes the model.
    edit->setText(QString::fromStdString(text));
    box->setFocus();
    // Setting the text from code does not raise this signal, so without the explicit emit the new
    // text would show in the box but never reach its handler.
    Q_EMIT edit->editingFinished();
    int from = caret;
    int to = caret;
    // The result can be ignored: if no parameter is found, from and to both stay at the caret and
    // nothing is selected.
    if (id == kInsertGetPayFunction) FunctionParameterSelection(text, inserted_at, from, to);
    // After the refills the store asked for, the caret (or the parameter) is shown.
    QTimer::singleShot(0, edit, [edit, from, to] {
        // Runs from the event loop once the current handling is done. The edit is also the timer's
        // context object, so the call is dropped if the edit is destroyed first.
        edit->setCursorPosition(to);
        if (to > from) edit->setSelection(from, to - from);
        else edit->setCursorPosition(from);
    });
    if (target == kRibbonGetPay) {
        model->tree_canvas_active = true;
        model->Canvas().invalidate_tree_canvas();
    }
}

// The flags go on the parent of the last selected branch, not on the branch itself. Returns false,
// with nothing changed, when there is no such parent.
bool set_get_pay_display(CMainFrame* frame, int id) {
    CDrawDoc* model = insert_target_model(frame);
    TreeNode* branch = model ? model->last_tree_branch : nullptr;
    TreeNode* parent = branch ? branch->parent : nullptr;
    if (parent == nullptr) return false;
    model->SetBranchDisplayFlags(parent, GetPayDisplayFlags(id), true,
                                 GetPayDisplayCaption(id, model->HasMultipleSelection(true)));
    return true;
}

void update_get_pay_display(const CMainFrame* frame, fw::CommandState& state) {
    CDrawDoc* model = insert_target_model(frame);
    TreeNode* branch = model ? model->last_tree_branch : nullptr;
    TreeNode* parent = branch ? branch->parent : nullptr;
    state.Enable(parent != nullptr);
    // The parent's flags map to exactly one command, so at most one of the three display commands
    // is checked at a time.
    state.SetCheck(parent != nullptr && GetPayDisplayCommand(parent->flags) == state.id);
}

}  // namespace jov

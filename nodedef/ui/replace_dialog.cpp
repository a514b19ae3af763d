/*
 * Searches and replaces text in either an editor document or the cells of a grid, through one
 * dialog with two constructors. The two free functions at the end turn a command into a dialog,
 * and Start then either runs a single search unseen or lets the dialog open. Each button goes
 * through Search, which reads the fields and hands the work to the text engine or to SearchGrid,
 * depending on whether a grid was given. Choices pass from one dialog to the next through the
 * object behind find_settings(): Build and the constructors read it, and reject writes it back on
 * closing.
 */
#include "nodedef/ui/replace_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "framework/report_ctrl.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "workspace/text_edit_find.h"
#include "workspace/text_undo.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// "^p" stands for a line break.
std::string with_line_breaks(const std::string& text) {
    // Scans left to right, so "a^pb" becomes a, CR, LF, b. A "^" followed by anything else, or
    // standing last, is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'p') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

FindSettings& find_settings() {
    // Constructed on the first call and handed out by reference, so what one dialog writes is what
    // the next one reads.
    static FindSettings settings;
    return settings;
}

CReplaceDlg::CReplaceDlg(CEditTextDoc& target, bool find_only, bool repeat,
                         std::function<void()> changed, QWidget* parent)
    : fw::Dialog(parent, kReplaceHelp),
      target_(&target),
      find_only_(find_only),
      repeat_(repeat),
      changed_(std::move(changed)) {
    // Has to come first, because it creates the fields filled below. It reads find_only_, which
    // the initialiser list has already set.
    Build();
    // The search text: the editor's one-line selection when there is one.
    std::string search = text_edit_get_selection(target.editor);
    if (search.empty()) search = find_settings().search;
    find_->setText(fw::to_qstring(search));
    // The editor's own replacement text wins; the remembered one fills in only when that is empty.
    const std::string& own = target.editor.replacement_text;
    replace_->setText(fw::to_qstring(own.empty() ? find_settings().replacement : own));
}

CReplaceDlg::CReplaceDlg(fw::ReportCtrl& grid, bool find_only, bool repeat, QWidget* parent)
    : fw::Dialog(parent, kReplaceHelp), grid_(&grid), find_only_(find_only), repeat_(repeat) {
    Build();
    find_->setText(fw::to_qstring(find_settings().search));
    replace_->setText(fw::to_qstring(find_settings().replacement));
    // The search block: the selected block, else the focused cell; in data rows.
    const int heading = grid.HeaderRows();
    if (grid.HasBlockSelection()) {
        const fw::ReportBlock b = grid.Block();
        first_row_ = std::max(0, b.top - heading);
        last_row_ = std::max(0, b.bottom - heading);
        first_col_ = b.left;
        last_col_ = b.right;
    } else {
        const QPoint focus = grid.FocusedCell();
        // Equal first and last values are how SearchGrid recognises a single cell, which marks a
        // starting point and not a bound.
        first_row_ = last_row_ = std::max(0, focus.y() - heading);
        first_col_ = last_col_ = std::max(0, focus.x());
    }
    cur_row_ = first_row_;
    cur_col_ = first_col_;
}

void CReplaceDlg::Build() {
    setWindowTitle(find_only_ ? "Find" : "Find and Replace");
    find_ = new QLineEdit(this);
    replace_ = new QLineEdit(this);
    match_case_ = new QCheckBox("Match &case", this);
    whole_word_ = new QCheckBox("&Whole word only", this);
    from_beginning_ = new QCheckBox("Search from &beginning", this);
    find_next_ = new QPushButton("&Find Next", this);
    replace_one_ = new QPushButton("&Replace", this);
    replace_all_ = new QPushButton("Replace &All", this);
    auto* close = new QPushButton("Close", this);
    find_next_->setDefault(true);

    auto* fields = new QGridLayout;
    auto* find_label = new QLabel("F&ind what:", this);
    find_label->setBuddy(find_);
    auto* replace_label = new QLabel("Re&place with:", this);
    replace_label->setBuddy(replace_);
    fields->addWidget(find_label, 0, 0);
    fields->addWidget(find_, 0, 1);
    fields->addWidget(replace_label, 1, 0);
    fields->addWidget(replace_, 1, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addWidget(match_case_);
    left->addWidget(whole_word_);
    left->addWidget(from_beginning_);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {find_next_, replace_one_, replace_all_, close}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(buttons);
    // The widgets are hidden, not left out, so Search can still read the replacement field in the
    // find form.
    if (find_only_) {
        // The find form has no replacement.
        for (QWidget* w : std::initializer_list<QWidget*>{replace_label, replace_, replace_one_,
                                                          replace_all_})
            w->hide();
    }

    // The remembered choices; match case not yet chosen is on for replacing only.
    const FindSettings& s = find_settings();
    from_beginning_->setChecked(s.from_beginning != 0);
    match_case_->setChecked(s.match_case == 2 ? !find_only_ : s.match_case != 0);
    whole_word_->setChecked(s.whole_word != 0);

    connect(find_next_, &QPushButton::clicked, this, [this] { Search(Kind::FindNext); });
    connect(replace_one_, &QPushButton::clicked, this, [this] { Search(Kind::Replace); });
    connect(replace_all_, &QPushButton::clicked, this, [this] { Search(Kind::ReplaceAll); });
    connect(close, &QPushButton::clicked, this, &CReplaceDlg::reject);
}

bool CReplaceDlg::Start() {
    if (repeat_) {
        // A remembered "Search from beginning" would send every repeat back to the top instead of
        // onwards from the current position.
        from_beginning_->setChecked(false);
        Search(Kind::FindNext);
        // Calls the base class directly, as a repeat run has no choices to store. The false
        // returned next tells the caller not to open the dialog.
        QDialog::reject();
        return false;
    }
    if (!find_only_ && !find_->text().isEmpty()) {
        replace_->setFocus();
        replace_->selectAll();
    } else {
        find_->setFocus();
    }
    return true;
}

void CReplaceDlg::Search(Kind kind) {
    const std::string search = with_line_breaks(fw::to_bytes(find_->text()));
    const std::string replacement = with_line_breaks(fw::to_bytes(replace_->text()));
    int count = 0;
    int found = 0;
    if (grid_) {
        found = SearchGrid(kind, search, replacement, count) ? 1 : 0;
    } else {
        try {
            // The two flags made from kind are all and replace: Find Next passes false and false,
            // Replace false and true, Replace All true and true.
            found = text_edit_find_recorded(target_->editor, target_->undo,
                                            from_beginning_->isChecked(), search,
                                            match_case_->isChecked(), whole_word_->isChecked(),
                                            kind == Kind::ReplaceAll, kind != Kind::FindNext,
                                            replacement, count);
        } catch (const JovError&) {
            // Shown by the error path; the editor keeps what the search did.
        }
    }
    // Runs whether or not something was found. The grid constructor leaves the callback empty, and
    // calling an empty std::function would throw.
    if (changed_) changed_();
    if (kind == Kind::ReplaceAll) {
        if (count == 0) {
            show_message(kTextNotFound, MB_ICONINFORMATION);
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%d occurrence(s) replaced.", count);
            show_message(text, MB_ICONINFORMATION);
        }
    } else if (found == 0) {
        show_message(kTextNotFound, MB_ICONINFORMATION);
    }
}

bool CReplaceDlg::SearchGrid(Kind kind, const std::string& search, const std::string& replacement, int& count) {
    fw::ReportCtrl& grid = *grid_;
    if (search.empty() || !grid.model()) return false;
    const bool match_case = match_case_->isChecked();
    const bool whole_word = whole_word_->isChecked();
    const bool from_beginning = from_beginning_->isChecked();
    const int heading = grid.HeaderRows();
    // A selected block of just one cell counts as no block, so the search then runs on through the
    // grid.
    const bool block = first_row_ != last_row_ || first_col_ != last_col_;
    // A block bounds every row of the walk; a single cell searches on to the grid's end.
    const int last_row = block ? last_row_ : grid.BodyRows() - 1;
    const int last_col = block ? last_col_ : grid.model()->columnCount() - 1;
    const int first_col = block ? first_col_ : grid.FirstDataColumn();
    // Replace All and "Search from beginning" start at the top of the block or the grid; Find
    // Next and Replace go on from the cell of the last hit.
    const bool from_top = from_beginning || kind == Kind::ReplaceAll;
    // With a block over rows 3 to 6 and the last hit in row 5, Find Next starts at row 5 and
    // Replace All at row 3.
    const int first_row = from_top ? (block ? first_row_ : 0) : cur_row_;
    for (int row = first_row; row <= last_row; ++row) {
        // Only the first row resumes at the current column. With block columns 1 to 4 and the
        // position at row 5, column 3, the walk visits columns 3 and 4 of row 5, then row 6 from
        // column 1.
        const int start_col = row == first_row && !from_top ? cur_col_ : first_col;
        for (int col = start_col; col <= last_col; ++col) {
            const std::string text = fw::to_bytes(grid.CellText(heading + row, col));
            std::size_t from = 0;
            // Lets Find Next step through several hits in one cell. Searching "ab" in "abab" gives
            // a hit at 0 and stores offset 2, then a hit at 2 and stores 4; from 4 nothing is left
            // and the walk moves to the next cell.
            if (kind == Kind::FindNext && !from_beginning && row == cur_row_ && col == cur_col_) {
                if (cur_offset_ >= 0)
                    from = static_cast<std::size_t>(cur_offset_);
                else if (repeat_)
                    continue;  // Find Next again passes over the focused cell
            }
            // A replacement may have shortened the cell since the offset was stored, leaving it
            // beyond the end of the text.
            if (from > text.size()) continue;
            const std::size_t at = find_model_text(text, search, from, match_case, whole_word);
            if (at == std::string::npos) continue;
            if (kind != Kind::FindNext) {
                // Only cells that can be edited take a replacement.
                int replaced = 0;
                const std::string changed = replace_model_text(text, search, replacement, 0, match_case, whole_word,
                                                               kind == Kind::ReplaceAll, replaced);
                // A cell that refuses the text adds nothing to the count, and the walk goes on to
                // the next one.
                if (!grid.SetCellText(heading + row, col, fw::to_qstring(changed))) continue;
                count += replaced;
                grid.viewport()->update();
            }
            // Replace All leaves the current position alone, so a later Find Next resumes where it
            // would have before.
            if (kind == Kind::ReplaceAll) continue;
            cur_row_ = row;
            cur_col_ = col;
            if (kind == Kind::FindNext) {
                cur_offset_ = static_cast<int>(at + search.size());
                grid.FocusCell(heading + row, col);
                grid.scrollTo(grid.model()->index(heading + row, col));
            }
            return true;
        }
    }
    // Find Next and Replace get here only without a hit, so for them the result is false.
    return kind == Kind::ReplaceAll && count > 0;
}

void CReplaceDlg::reject() {
    if (!repeat_) {
        FindSettings& s = find_settings();
        // The texts are stored as typed, with "^p" unconverted, so they reappear that way. The
        // find form keeps the earlier replacement, since its own field is hidden.
        if (!find_only_) s.replacement = fw::to_bytes(replace_->text());
        const std::string search = fw::to_bytes(find_->text());
        // An empty field does not erase the last search text, on which Find Next depends to
        // repeat.
        if (!search.empty()) s.search = search;
        s.from_beginning = from_beginning_->isChecked() ? 1 : 0;
        // Stores 0 or 1, which ends the "not chosen yet" state 2; from then on both forms open
        // with the same setting.
        s.match_case = match_case_->isChecked() ? 1 : 0;
        s.whole_word = whole_word_->isChecked() ? 1 : 0;
    }
    QDialog::reject();
}

void find_replace_in_text(CEditTextDoc& target, int command, std::function<void()> changed,
                          QWidget* parent) {
    // Without a remembered search text, Find Next opens the find form instead. The remembered text
    // only decides whether to repeat: the constructor still prefers the editor's selection as the
    // text to look for.
    const bool repeat = command == kFindNextCommand && !find_settings().search.empty();
    CReplaceDlg dialog(target, command != kReplaceCommand, repeat, std::move(changed), parent);
    if (dialog.Start()) dialog.exec();
}

void find_replace_in_grid(fw::ReportCtrl& grid, int command, QWidget* parent) {
    // Replacing needs cells that can be edited.
    if (command == kReplaceCommand && grid.editTriggers() == QAbstractItemView::NoEditTriggers) return;
    const bool repeat = command == kFindNextCommand && !find_settings().search.empty();
    CReplaceDlg dialog(grid, command != kReplaceCommand, repeat, parent);
    if (dialog.Start()) dialog.exec();
}

}  // namespace jov

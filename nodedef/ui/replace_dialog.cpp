#include "app/ui/replace_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "core/errors.h"
#include "framework/text.h"
#include "workspace/text_edit_find.h"
#include "workspace/text_undo.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// "^p" stands for a line break.
std::string with_line_breaks(const std::string& text) {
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
    static FindSettings settings;
    return settings;
}

CReplaceDlg::CReplaceDlg(CEditTextDoc& target, bool find_only, bool repeat,
                         std::function<void()> changed, QWidget* parent)
    : fw::Dialog(parent, kReplaceHelp),
      target_(target),
      find_only_(find_only),
      repeat_(repeat),
      changed_(std::move(changed)) {
    setWindowTitle(find_only ? "Find" : "Find and Replace");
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
    // The search text: the editor's one-line selection when there is one.
    std::string search = text_edit_get_selection(target_.editor);
    if (search.empty()) search = s.search;
    find_->setText(fw::to_qstring(search));
    const std::string& own = target_.editor.replacement_text;
    replace_->setText(fw::to_qstring(own.empty() ? s.replacement : own));

    connect(find_next_, &QPushButton::clicked, this, [this] { Search(Kind::FindNext); });
    connect(replace_one_, &QPushButton::clicked, this, [this] { Search(Kind::Replace); });
    connect(replace_all_, &QPushButton::clicked, this, [this] { Search(Kind::ReplaceAll); });
    connect(close, &QPushButton::clicked, this, &CReplaceDlg::reject);
}

bool CReplaceDlg::Start() {
    if (repeat_) {
        from_beginning_->setChecked(false);
        Search(Kind::FindNext);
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
    try {
        found = text_edit_find_recorded(target_.editor, target_.undo,
                                        from_beginning_->isChecked(), search,
                                        match_case_->isChecked(), whole_word_->isChecked(),
                                        kind == Kind::ReplaceAll, kind != Kind::FindNext,
                                        replacement, count);
    } catch (const JovError&) {
        // Shown by the error path; the editor keeps what the search did.
    }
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

void CReplaceDlg::reject() {
    if (!repeat_) {
        FindSettings& s = find_settings();
        if (!find_only_) s.replacement = fw::to_bytes(replace_->text());
        const std::string search = fw::to_bytes(find_->text());
        if (!search.empty()) s.search = search;
        s.from_beginning = from_beginning_->isChecked() ? 1 : 0;
        s.match_case = match_case_->isChecked() ? 1 : 0;
        s.whole_word = whole_word_->isChecked() ? 1 : 0;
    }
    QDialog::reject();
}

void find_replace_in_text(CEditTextDoc& target, int command, std::function<void()> changed,
                          QWidget* parent) {
    const bool repeat = command == kFindNextCommand && !find_settings().search.empty();
    CReplaceDlg dialog(target, command != kReplaceCommand, repeat, std::move(changed), parent);
    if (dialog.Start()) dialog.exec();
}

}  // namespace jov

/*
 * Builds the find and replace form and turns each button press into one FindReplaceArgs for the
 * model's FindReplace, whose outcome goes to the result label. The handlers work together through
 * restart_: changing the text or an option sets it, and the next Search then clears the marks,
 * puts the opening selection back and clears the flag. The constructor saves that selection once,
 * Search may restore it many times, and done() restores it a last time before freeing it.
 */
#include "views/ui/model_find.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

std::string utf8(const QLineEdit* edit) {
    const QByteArray bytes = edit->text().toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// "^p" stands for a line break.
std::string line_breaks(std::string text) {
    // The replacement is as long as the mark, so the search can go on two characters further: in
    // "a^pb" the hit at 1 becomes a line break and the scan resumes at 3, on "b".
    for (std::size_t at = text.find("^p"); at != std::string::npos; at = text.find("^p", at + 2))
        text.replace(at, 2, "\r\n");
    return text;
}

}  // namespace

CModelFindDlg::CModelFindDlg(CDrawDoc& model, bool replace_form, std::function<void()> changed, QWidget* parent)
    : fw::Dialog(parent, kModelFindHelp), model_(model), changed_(std::move(changed)), replace_form_(replace_form) {
    setWindowTitle(replace_form ? QStringLiteral("Find and Replace") : QStringLiteral("Find"));
    setObjectName(QStringLiteral("ModelFindDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    find_ = new QLineEdit(this);
    // Both forms create the replacement field and buttons, and the find form just hides them, so
    // the other methods can use these pointers without a check.
    replace_ = new QLineEdit(this);
    fields->addRow(QStringLiteral("F&ind what:"), find_);
    fields->addRow(QStringLiteral("Re&place with:"), replace_);
    layout->addLayout(fields);
    auto* options = new QGridLayout;
    match_case_ = new QCheckBox(QStringLiteral("Match &case"), this);
    whole_word_ = new QCheckBox(QStringLiteral("&Whole word only"), this);
    from_beginning_ = new QCheckBox(QStringLiteral("Search from &beginning"), this);
    names_ = new QCheckBox(QStringLiteral("Search in node &names"), this);
    data_ = new QCheckBox(QStringLiteral("Search in node &data"), this);
    linked_ = new QCheckBox(QStringLiteral("Include E&xcel/DB linked"), this);
    dimensions_ = new QCheckBox(QStringLiteral("Search in node dim&ensions"), this);
    comments_ = new QCheckBox(QStringLiteral("Search in node co&mments"), this);
    get_pays_ = new QCheckBox(QStringLiteral("Search in &get/pay expressions"), this);
    names_->setChecked(true);
    data_->setChecked(true);
    get_pays_->setChecked(true);
    // Match case is on for a replace and off for a find until the user chooses.
    match_case_->setChecked(replace_form);
    options->addWidget(match_case_, 0, 0);
    options->addWidget(whole_word_, 1, 0);
    options->addWidget(from_beginning_, 2, 0);
    options->addWidget(names_, 0, 1);
    options->addWidget(data_, 1, 1);
    options->addWidget(linked_, 2, 1);
    options->addWidget(dimensions_, 0, 2);
    options->addWidget(comments_, 1, 2);
    options->addWidget(get_pays_, 2, 2);
    layout->addLayout(options);
    result_ = new QLabel(this);
    layout->addWidget(result_);
    auto* buttons = new QDialogButtonBox(this);
    find_next_ = buttons->addButton(QStringLiteral("&Find Next"), QDialogButtonBox::ActionRole);
    replace_one_ = buttons->addButton(QStringLiteral("&Replace"), QDialogButtonBox::ActionRole);
    replace_all_ = buttons->addButton(QStringLiteral("Replace &All"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    find_next_->setDefault(true);
    if (!replace_form) {
        replace_->hide();
        fields->labelForField(replace_)->hide();
        replace_one_->hide();
        replace_all_->hide();
    }
    connect(find_next_, &QPushButton::clicked, this, [this] { Search(Kind::FindNext); });
    connect(replace_one_, &QPushButton::clicked, this, [this] { Search(Kind::Replace); });
    connect(replace_all_, &QPushButton::clicked, this, [this] { Search(Kind::ReplaceAll); });
    // Close has the reject role, so it ends in done() by way of reject(), and the selection is put
    // back on that path too.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Changed options start the search over.
    for (QCheckBox* box : {match_case_, whole_word_}) connect(box, &QCheckBox::toggled, this, [this] { restart_ = true; });
    // These boxes use clicked, which setChecked doesn't emit, so unticking the data box from
    // OnFindTextChanged doesn't run this handler.
    for (QCheckBox* box : {names_, data_, linked_, dimensions_, comments_, get_pays_})
        connect(box, &QCheckBox::clicked, this, &CModelFindDlg::OnSearchInChanged);
    connect(find_, &QLineEdit::textChanged, this, &CModelFindDlg::OnFindTextChanged);
    // Where to search is the selection the dialog opened on: a hit shown changes the selection,
    // and a search that starts over, and the closing dialog, put that selection back.
    whole_model_ = model_.sel_first == nullptr || model_.CountSelectedNodes(true) == 0;
    // No selected node gives whole_model_, one node gives neither flag, and three give
    // selection_only_. Both are fixed here because later hits change the selection.
    selection_only_ = !whole_model_ && model_.CountSelectedNodes(true) > 1;
    model_.SaveSelection();
}

void CModelFindDlg::done(int result) {
    // The selection comes back before changed_ runs, so the callback sees the model as it was when
    // the dialog opened.
    model_.RestoreSelection();
    model_.FreeSavedSelection();
    if (changed_) changed_();
    fw::Dialog::done(result);
}

void CModelFindDlg::OnSearchInChanged() {
    // The box for linked data isn't counted, as it names no place to search by itself. With none
    // of the five ticked, the search buttons are off.
    const bool any = names_->isChecked() || data_->isChecked() || comments_->isChecked() || get_pays_->isChecked() ||
                     dimensions_->isChecked();
    find_next_->setEnabled(any);
    replace_one_->setEnabled(any && replace_form_);
    replace_all_->setEnabled(any && replace_form_);
    restart_ = true;
}

void CModelFindDlg::OnFindTextChanged() {
    restart_ = true;
    const bool semicolon = find_->text().contains(QLatin1Char(';'));
    // The box is unticked as well as disabled, because Search reads its tick and not its enabled
    // state. When the semicolon goes, the box can be used again but stays unticked.
    if (semicolon) data_->setChecked(false);
    data_->setEnabled(!semicolon);
}

void CModelFindDlg::Search(Kind kind) {
    // Leaves restart_ and the last result text as they were.
    if (find_->text().isEmpty()) return;
    FindReplaceArgs args;
    args.whole_model = whole_model_;
    args.selection_only = selection_only_;
    // The "from beginning" box has no handler of its own; it is read here and unticked after the
    // search, so it counts for one search only.
    args.restart = restart_ || from_beginning_->isChecked();
    if (args.restart) {
        model_.ClearMarks();
        model_.RestoreSelection();
    }
    args.names = names_->isChecked();
    args.data = data_->isChecked() ? 1 : 0;
    args.dimensions = dimensions_->isChecked();
    args.include_linked = linked_->isChecked();
    args.comments = comments_->isChecked();
    args.get_pays = get_pays_->isChecked();
    args.find_text = line_breaks(utf8(find_));
    args.match_case = match_case_->isChecked();
    args.whole_word = whole_word_->isChecked();
    // Find Next sets only show_hits, Replace sets only replace, and Replace All sets replace and
    // all.
    args.replace = kind != Kind::FindNext;
    args.all = kind == Kind::ReplaceAll;
    args.replace_text = line_breaks(utf8(replace_));
    args.show_hits = kind == Kind::FindNext;
    args.with_undo = true;
    std::string found_in;
    int found = 0;
    try {
        found = model_.FindReplace(found_in, args);
    } catch (const JovError&) {
        // A JovError is shown like a search without a hit, except after Replace All, where the
        // label gives args.count. Other exceptions pass through.
        found = 0;
    }
    // Cleared after an error too, so the next press continues unless an option or the text changes
    // first.
    restart_ = false;
    from_beginning_->setChecked(false);
    if (kind == Kind::ReplaceAll)
        result_->setText(QStringLiteral("%1 occurrence(s) replaced.").arg(args.count));
    else if (found)
        result_->setText(QStringLiteral("Found in: ") + QString::fromUtf8(found_in.c_str()));
    else
        result_->setText(QString::fromLatin1(kModelTextNotFound));
    if (changed_) changed_();
}

}  // namespace jov

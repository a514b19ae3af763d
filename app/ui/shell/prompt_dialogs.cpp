/*
 * Asks the user a question in a modal dialog and returns the id of the button that ended it.
 * run_prompt_dialog picks one of three dialogs by the request's style, copies the request's texts
 * and flags into it and runs it. Each button ends its dialog through done() with its own id, and a
 * result of 0 is turned into the cancel answer. For the two styles with a check box, the box's
 * state travels in with the request and back out to it. Fixed pixel geometry is used throughout,
 * so hiding a button or the check box means moving the others by hand.
 */
#include "app/ui/shell/prompt_dialogs.h"

#include "app/ui/shell/command_ids.h"
#include "framework/application.h"
#include "framework/text.h"

namespace jov {

namespace {

constexpr char kDefaultCheckText[] = "&Use response as default";
constexpr char kPromptDefaultHelp[] = "IDD_PROMPT_DEFAULT";
constexpr char kDeleteSubdocHelp[] = "IDD_ASK_CLOSE_SUBDOC";

// The parent owns the button, so nothing here deletes it. The object name carries the id, which
// lets a button be found by it. Auto-default is turned off because QDialog would otherwise let the
// focused button take over Enter from the one marked default.
QPushButton* make_button(QWidget* parent, const char* text, int id, QRect rect) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QStringLiteral("Button%1").arg(id));
    b->setGeometry(rect);
    b->setAutoDefault(false);
    return b;
}

// The geometry set here must come before set_check_text, which wraps to the widget's current
// width.
QCheckBox* make_check(QWidget* parent, QRect rect) {
    auto* c = new QCheckBox(QString::fromLatin1(kDefaultCheckText), parent);
    c->setObjectName("Check");
    c->setGeometry(rect);
    return c;
}

// A check box's caption broken into lines that fit its width (a check box does not wrap).
void set_check_text(QCheckBox* check, const QString& text) {
    const QFontMetrics metrics(check->font());
    // Two font heights are held back for the box beside the text: a check box 400 pixels wide with
    // a font height of 16 leaves 368 for each line.
    const int width = check->width() - metrics.height() * 2;
    QString wrapped;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Greedy wrapping: with 368 to fill, a line of 350 that the next word would take to 380 is
        // closed and the word starts a new one. The test for an empty line lets a single word
        // wider than the limit stand whole, without a blank line before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            wrapped += line + QLatin1Char('\n');
            line = word;
        } else {
            line = candidate;
        }
    }
    // The loop appends a line only when the next word overflows it, so the last one is still
    // pending here.
    check->setText(wrapped + line);
}

QLabel* make_question(QWidget* parent, const char* text, QRect rect) {
    auto* q = new QLabel(QString::fromLatin1(text), parent);
    q->setObjectName("Question");
    q->setWordWrap(true);
    q->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    q->setGeometry(rect);
    return q;
}

}  // namespace

// ---- CPromptDlg -------------------------------------------------------------------------------

CPromptDlg::CPromptDlg(int kind, const std::string& question, const std::string& caption,
                       const std::string& first_option, const std::string& second_option,
                       const std::string& yes_text, const std::string& cancel_text,
                       int show_check, const std::string& check_text, QWidget* parent)
    : fw::Dialog(parent), kind_(kind), show_check_(show_check != 0) {
    // All four buttons are made at their four-button positions whatever the kind; LayOut then
    // hides and moves what this kind doesn't need.
    setObjectName("PromptDialog");
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 300, 110).size());
    setWindowTitle(fw::to_qstring(caption));
    question_ = make_question(this, "Ask your question here?", at(7, 7, 286, 55));
    question_->setText(fw::to_qstring(question));
    check_ = make_check(this, at(7, 68, 286, 18));
    yes_ = make_button(this, "Yes", kPromptYes, at(21, 89, 56, 14));
    yes_->setDefault(true);
    first_ = make_button(this, "Opt &1", kPromptFirstOption, at(88, 89, 56, 14));
    second_ = make_button(this, "Opt &2", kPromptSecondOption, at(155, 89, 56, 14));
    cancel_ = make_button(this, "Cancel", kPromptCancel, at(222, 89, 56, 14));
    // The kind acts as the number of buttons: 2 is Yes and Cancel, 3 adds the first option, 4 the
    // second. With 3, the second option keeps its placeholder text and is hidden.
    if (kind_ >= 3) first_->setText(fw::to_qstring(first_option));
    if (kind_ >= 4) second_->setText(fw::to_qstring(second_option));
    if (!yes_text.empty()) yes_->setText(fw::to_qstring(yes_text));
    if (!cancel_text.empty()) cancel_->setText(fw::to_qstring(cancel_text));
    if (show_check_) set_check_text(check_, fw::to_qstring(check_text));

    // Follows every click on the box, so the caller sees the last state even when the prompt is
    // cancelled.
    connect(check_, &QCheckBox::toggled, this, [this](bool on) { check_state = on ? 1 : 0; });
    connect(yes_, &QPushButton::clicked, this, [this] { done(kPromptYes); });
    connect(first_, &QPushButton::clicked, this, [this] { done(kPromptFirstOption); });
    connect(second_, &QPushButton::clicked, this, [this] { done(kPromptSecondOption); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kPromptCancel); });
    LayOut();
}

// Gives the button even when LayOut has hidden it, and null for an id this dialog doesn't use.
QPushButton* CPromptDlg::Button(int id) const {
    switch (id) {
    case kPromptYes:
        return yes_;
    case kPromptFirstOption:
        return first_;
    case kPromptSecondOption:
        return second_;
    case kPromptCancel:
        return cancel_;
    default:
        return nullptr;
    }
}

void CPromptDlg::showEvent(QShowEvent* event) {
    // The check box takes the state the caller set.
    const QSignalBlocker block(check_);
    // Any nonzero state checks the box. Signals are blocked so that the toggled handler doesn't
    // write check_state back while it is being applied.
    check_->setChecked(check_state != 0);
    fw::Dialog::showEvent(event);
}

// Runs once, at the end of the constructor: it needs the buttons' initial geometry, and the upward
// shift is relative, so a second run would move them again.
void CPromptDlg::LayOut() {
    const int w = width();
    const int b = yes_->width();
    if (kind_ == 2) {
        first_->hide();
        second_->hide();
        // Equal gaps at both edges and between the buttons. For a width of 300 and buttons of 56,
        // the gap is (300 - 112) / 3 = 62, placing Yes at 62 and Cancel at 56 + 124 = 180.
        const int g = (w - 2 * b) / 3;
        yes_->move(g, yes_->y());
        cancel_->move(b + 2 * g, cancel_->y());
    } else if (kind_ == 3) {
        second_->hide();
        // The same with three buttons: (300 - 168) / 4 = 33 puts them at 33, 122 and 211.
        const int g = (w - 3 * b) / 4;
        yes_->move(g, yes_->y());
        first_->move(b + 2 * g, first_->y());
        cancel_->move(2 * b + 3 * g, cancel_->y());
    }
    if (!show_check_) {
        check_->hide();
        check_->setEnabled(false);
        const int up = check_->height();
        // The buttons take up the room of the missing check box. isHidden() is asked rather than
        // isVisible(), which is false for every child until the dialog is shown.
        for (QPushButton* button : {yes_, first_, second_, cancel_})
            if (!button->isHidden()) button->move(button->x(), button->y() - up);
    }
}

void CPromptDlg::OnCommandHelp() {
    if (fw::Application* app = fw::Application::Instance())
        app->RouteCommand(kCommandHelpIndex);
}

// ---- CPromptDefaultDlg ------------------------------------------------------------------------

CPromptDefaultDlg::CPromptDefaultDlg(QWidget* parent) : fw::Dialog(parent) {
    setObjectName("PromptDefaultDialog");
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 300, 98).size());
    setWindowTitle(QStringLiteral("Jov"));
    yes_ = make_button(this, "&Yes", kPromptDefaultYes, at(59, 77, 50, 14));
    yes_->setDefault(true);
    no_ = make_button(this, "&No", kPromptNo, at(125, 77, 50, 14));
    cancel_ = make_button(this, "Cancel", kPromptCancel, at(191, 77, 50, 14));
    check_ = make_check(this, at(7, 55, 286, 18));
    question_ = make_question(this, "Question", at(7, 7, 286, 44));
    // Yes and No store the box's state, while Cancel and Escape leave check_state as the caller
    // set it.
    connect(yes_, &QPushButton::clicked, this, [this] {
        check_state = check_->isChecked() ? 1 : 0;
        done(kPromptDefaultYes);
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        check_state = check_->isChecked() ? 1 : 0;
        done(kPromptNo);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kPromptCancel); });
}

QPushButton* CPromptDefaultDlg::Button(int id) const {
    switch (id) {
    case kPromptDefaultYes:
        return yes_;
    case kPromptNo:
        return no_;
    case kPromptCancel:
        return cancel_;
    default:
        return nullptr;
    }
}

// The caller fills the public fields after construction, so they are applied here, just before the
// dialog runs. An empty check_text keeps the default caption from make_check.
int CPromptDefaultDlg::exec() {
    check_->setChecked(check_state != 0);
    if (!check_text.empty()) set_check_text(check_, fw::to_qstring(check_text));
    if (!show_cancel) {
        cancel_->hide();
        // No takes the place of Cancel, which keeps the pair centred: Yes starts 59 units from the
        // left and No ends at 191 + 50 = 241 of 300, also 59 from the edge.
        no_->move(cancel_->pos());
    }
    question_->setText(fw::to_qstring(question));
    return fw::Dialog::exec();
}

void CPromptDefaultDlg::OnCommandHelp() {
    // The caller's topic wins; the dialog's own is used when none was given.
    fw::ShowHelpTopic(help_topic.empty() ? std::string(kPromptDefaultHelp) : help_topic);
}

// ---- CDeleteSubdocDlg -------------------------------------------------------------------------

CDeleteSubdocDlg::CDeleteSubdocDlg(QWidget* parent) : fw::Dialog(parent, kDeleteSubdocHelp) {
    setObjectName("DeleteSubdocDialog");
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 330, 65).size());
    setWindowTitle(QStringLiteral("Confirm Delete/Close"));
    question_ = make_question(this, "", at(7, 7, 316, 30));
    delete_ = make_button(this, "", kPromptDelete, at(15, 44, 90, 14));
    close_workspace_ = make_button(this, "&Close Workspace", kPromptCloseWorkspace,
                                   at(120, 44, 90, 14));
    cancel_ = make_button(this, "Cancel", kPromptCancel, at(225, 44, 90, 14));
    connect(delete_, &QPushButton::clicked, this, [this] { done(kPromptDelete); });
    connect(close_workspace_, &QPushButton::clicked, this,
            [this] { done(kPromptCloseWorkspace); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kPromptCancel); });
}

QPushButton* CDeleteSubdocDlg::Button(int id) const {
    switch (id) {
    case kPromptDelete:
        return delete_;
    case kPromptCloseWorkspace:
        return close_workspace_;
    case kPromptCancel:
        return cancel_;
    default:
        return nullptr;
    }
}

// The texts depend on fields set after construction, so they are put together here.
int CDeleteSubdocDlg::exec() {
    question_->setText(QStringLiteral("Do you want to delete \"%1\"?").arg(fw::to_qstring(name_text)));
    // The button is disabled as well as hidden, leaving Delete and Cancel where they were. The
    // title drops "Close" since only deletion is offered.
    if (delete_only) {
        close_workspace_->setEnabled(false);
        close_workspace_->hide();
        setWindowTitle(QStringLiteral("Confirm Delete"));
    }
    // The ampersand makes D the shortcut; a kind_text of "Model" reads "Delete Model".
    delete_->setText(QStringLiteral("&Delete ") + fw::to_qstring(kind_text));
    delete_->setDefault(true);
    delete_->setFocus();
    return fw::Dialog::exec();
}

// ---- The host's entry ------------------------------------------------------------------------

int run_prompt_dialog(PromptRequest& r, QWidget* parent) {
    switch (r.style) {
    case PromptStyle::Buttons: {
        CPromptDlg dialog(r.button_count, r.question, r.caption, r.first_option, r.second_option,
                          r.yes_text, r.cancel_text, r.show_check ? 1 : 0,
                          r.check_text.empty() ? std::string(kDefaultCheckText) : r.check_text,
                          parent);
        // Must be set before exec(), since the box takes its state when the dialog is shown.
        dialog.check_state = r.check_state;
        const int answer = dialog.exec();
        r.check_state = dialog.check_state;
        // QDialog gives 0 when it is rejected without a button, as by Escape, so callers need to
        // test only for kPromptCancel.
        return answer == 0 ? kPromptCancel : answer;
    }
    case PromptStyle::YesNoCancel: {
        CPromptDefaultDlg dialog(parent);
        dialog.question = r.question;
        dialog.check_text = r.check_text;
        dialog.check_state = r.check_state;
        dialog.help_topic = r.help_topic;
        dialog.show_cancel = r.show_cancel ? 1 : 0;
        const int answer = dialog.exec();
        r.check_state = dialog.check_state;
        // This holds with Cancel hidden too: a caller that offers just Yes and No can still get
        // kPromptCancel.
        return answer == 0 ? kPromptCancel : answer;
    }
    case PromptStyle::DeleteSubDoc: {
        CDeleteSubdocDlg dialog(parent);
        dialog.kind_text = r.kind_text;
        dialog.name_text = r.document_name;
        // Always set here, so kPromptCloseWorkspace is not an answer this style gives.
        dialog.delete_only = 1;
        const int answer = dialog.exec();
        return answer == 0 ? kPromptCancel : answer;
    }
    }
    // Reached only by a style outside the cases above, which counts as cancelled without showing
    // anything.
    return kPromptCancel;
}

}  // namespace jov

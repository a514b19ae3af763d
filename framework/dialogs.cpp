/*
 * Converts dialog units to pixels from a widget's font, passes F1 to one shared help handler, and
 * runs a tabbed sheet whose pages can refuse to be left. The tab widget reports a change after
 * making it, so the sheet keeps the last accepted index in shown_ and goes back to it on a
 * refusal. OK asks just the active page, then lets every page store its values.
 */
#include "framework/dialogs.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace jov::fw {

namespace {

std::function<void(const std::string&)>& help_handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// The average character width of the font, measured over the letters as the dialog units of
// the platforms that define them do.
int base_unit_x(const QWidget& widget) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(widget.font());
    // The 52 letters are divided by 26 and then halved with rounding: a width of 390 gives 15,
    // then (15 + 1) / 2 = 8 for an average of 7.5.
    return (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
}

int base_unit_y(const QWidget& widget) { return QFontMetrics(widget.font()).height(); }

}  // namespace

int DialogUnitsX(const QWidget& widget, int units) { return units * base_unit_x(widget) / 4; }
int DialogUnitsY(const QWidget& widget, int units) { return units * base_unit_y(widget) / 8; }

// Each size is truncated separately: with a base unit of 7, x = 1 and width = 1 give 1 pixel each,
// while 2 units give 3.
QRect DialogRect(const QWidget& widget, int x, int y, int width, int height) {
    return QRect(DialogUnitsX(widget, x), DialogUnitsY(widget, y), DialogUnitsX(widget, width),
                 DialogUnitsY(widget, height));
}

void SetHelpTopicHandler(std::function<void(const std::string&)> handler) {
    help_handler() = std::move(handler);
}

void ShowHelpTopic(const std::string& topic) {
    if (help_handler()) help_handler()(topic);
}

Dialog::Dialog(QWidget* parent, std::string help_topic)
    : QDialog(parent), help_topic_(std::move(help_topic)) {}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        OnCommandHelp();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Dialog::OnCommandHelp() {
    if (!help_topic_.empty()) ShowHelpTopic(help_topic_);
}

void PropertySheet::OnCommandHelp() {
    const PropertyPage* page = ActivePage();
    if (page != nullptr && !page->HelpTopic().empty())
        ShowHelpTopic(page->HelpTopic());
    else
        Dialog::OnCommandHelp();
}

PropertyPage::PropertyPage(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {}

PropertySheet::PropertySheet(const QString& title, QWidget* parent, bool apply)
    : Dialog(parent), tabs_(new QTabWidget(this)) {
    setWindowTitle(title);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Apply emits neither accepted nor rejected, so the sheet stays open; its action has to be
    // connected through ApplyButton().
    if (apply) apply_ = buttons->addButton(QDialogButtonBox::Apply);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    connect(tabs_, &QTabWidget::currentChanged, this, &PropertySheet::OnTabChanging);
}

void PropertySheet::AddPage(PropertyPage* page) {
    // The page must be stored before addTab: the first tab added emits currentChanged, and
    // OnTabChanging looks the page up by that index.
    pages_.push_back(page);
    tabs_->addTab(page, page->Title());
}

PropertyPage* PropertySheet::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[index] : nullptr;
}

PropertyPage* PropertySheet::ActivePage() const { return Page(tabs_->currentIndex()); }

void PropertySheet::SetActivePage(int index) { tabs_->setCurrentIndex(index); }

void PropertySheet::OnTabChanging(int index) {
    // A page that refuses to be left is shown again.
    if (PropertyPage* old = Page(shown_); old && index != shown_ && !old->OnKillActive()) {
        // Unblocked, going back would re-enter this method and call OnSetActive on a page that was
        // never left.
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(shown_);
        return;
    }
    shown_ = index;
    if (PropertyPage* page = Page(index)) page->OnSetActive();
}

void PropertySheet::accept() {
    if (PropertyPage* page = ActivePage(); page && !page->OnKillActive()) return;
    // This includes pages that were never shown, so OnOK can't rely on an earlier OnSetActive.
    for (PropertyPage* page : pages_) page->OnOK();
    Dialog::accept();
}

}  // namespace jov::fw

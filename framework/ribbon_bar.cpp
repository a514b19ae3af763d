/*
 * Builds a ribbon of Qt widgets from a RibbonModel and keeps the two in step. The constructor
 * makes the quick-access row, the File menu and one page per tab; MakeGroup, MakeControl and
 * MakeMenu fill the pages, and CommandAction ties buttons and menu items to the application's
 * commands. A choice in a combo box or gallery is written to the model, ShowSelectors then refills
 * the widgets from it, and a signal goes out last. The bar keeps references and pointers into the
 * model, so the model must outlive it and must not move its groups or controls.
 */
#include "framework/ribbon_bar.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <functional>
#include <utility>

#include "framework/application.h"
#include "framework/text.h"

namespace jov::fw {

namespace {

constexpr int kSmallRows = 3;  // small controls stack three to a column
// The least width of a large button and of a collapsed group's button.
constexpr int kLargeButtonWidth = 64;
// A gallery without sizes of its own in the definition, its items before a painter sets theirs,
// and the button that opens its drop-down.
constexpr int kGalleryWidth = 240;
constexpr int kGalleryHeight = 65;
constexpr QSize kGalleryItemSize(72, 24);
constexpr int kGalleryButtonWidth = 14;

QString q(const std::string& s) { return QString::fromStdString(s); }

// A caption as a label shows it: "&&" is one "&", a single "&" marks the access key.
QString label_text(const std::string& s) {
    // "Cut && P&aste" becomes "Cut & Paste". The extra step of i takes the pair as one, and the
    // length test keeps a single "&" at the very end from reading past the text; it is dropped
    // like any other.
    QString out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += QChar::fromLatin1(s[i]);
    }
    return out;
}

// Tells MakeGroup which controls fill a whole column. A plain button or pop-up is large only as
// the first control of its group, while a split button, button pop-up or gallery is large wherever
// it stands.
bool is_large(const RibbonControl& c, bool first) {
    return c.kind == RibbonKind::Split || c.kind == RibbonKind::ButtonPopup ||
           c.kind == RibbonKind::Gallery ||
           (first && (c.kind == RibbonKind::Button || c.kind == RibbonKind::Popup));
}

// The glyph of a group's option button: the corner of a box with an arrow pointing out of it
// towards the lower right, drawn in the palette's text colour.
QIcon option_glyph(const QPalette& palette) {
    QIcon icon;
    // Both sizes are drawn from one set of coordinates on a 9 by 9 grid: the scale is 1 for 9
    // pixels and 2 for 18. The larger picture serves screens with two pixels to the unit.
    for (int size : {9, 18}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const qreal unit = size / 9.0;
        painter.scale(unit, unit);
        painter.setRenderHint(QPainter::Antialiasing, size > 9);
        QPen pen(palette.color(QPalette::WindowText), 1.0);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // The pen is one unit wide, so a line centred on 0.5 covers just the strip from 0 to 1;
        // the flat caps keep it from growing past its ends.
        painter.drawLine(QPointF(0.5, 0), QPointF(0.5, 7));  // the box's left side
        painter.drawLine(QPointF(0, 0.5), QPointF(7, 0.5));  // its top
        painter.drawLine(QPointF(3, 3), QPointF(8, 8));      // the arrow's shaft
        painter.setBrush(palette.color(QPalette::WindowText));
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(QPolygonF({QPointF(9, 9), QPointF(4.5, 9), QPointF(9, 4.5)}));
        // Painting ends before the pixmap is handed on, as a pixmap should not be copied while a
        // painter is open on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A tab's groups in a row. When the row is wider than the page, groups collapse from the right,
// each into one button whose pop-up holds the group's controls, until the row fits; they come
// back as the page widens. The page asks for no width of its own, so the window sets it.
class RibbonPage : public QWidget {
public:
    // The vector belongs to the bar, which reads it in GroupPlaces and SetIcons while the page
    // fills it, so it must stay at its address as long as the page is used. The stretch added here
    // remains the last item and takes the spare width, which packs the groups to the left.
    RibbonPage(std::vector<RibbonGroupPlace>& places, QWidget* parent)
        : QWidget(parent), places_(places) {
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(2, 2, 2, 2);
        row_->setSpacing(4);
        row_->setSizeConstraint(QLayout::SetNoConstraint);
        row_->addStretch(1);
    }

    // Gives the group two widgets in the row, the collapsed button and right after it the open
    // frame. The frame must already hold its controls, because the connections that close the
    // pop-up are made here, for the tool buttons found in it at this moment.
    void AddGroup(const RibbonGroup& group, QWidget* frame) {
        RibbonGroupPlace place;
        place.group = &group;
        place.frame = frame;
        auto* button = new QToolButton(this);
        button->setObjectName(frame->objectName() + QStringLiteral("Collapsed"));
        button->setText(q(group.caption));  // a button reads "&&" as one "&", as the definition writes it
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(kLargeButtonWidth);
        button->hide();
        auto* popup = new QFrame(button, Qt::Popup);
        popup->setObjectName(frame->objectName() + QStringLiteral("Popup"));
        popup->setFrameShape(QFrame::StyledPanel);
        auto* popup_layout = new QVBoxLayout(popup);
        popup_layout->setContentsMargins(2, 2, 2, 2);
        connect(button, &QToolButton::clicked, popup, [button, popup] {
            // The size is settled before the position, because the limit needs the pop-up's width.
            // On a screen from 0 to 1919 a pop-up 300 wide under a button at 1700 moves to 1619. A
            // pop-up wider than the screen starts at the left edge, as the outer max has the last
            // word.
            popup->adjustSize();
            QPoint at = button->mapToGlobal(QPoint(0, button->height()));
            if (const QScreen* screen = button->screen()) {
                const QRect room = screen->availableGeometry();
                at.setX(std::max(room.left(), std::min(at.x(), room.right() - popup->width())));
            }
            popup->move(at);
            popup->show();
        });
        // A command run from the pop-up closes it, as a menu closes.
        for (auto* control : frame->findChildren<QToolButton*>())
            connect(control, &QToolButton::triggered, popup, &QWidget::hide);
        place.collapsed = button;
        place.popup = popup;
        // While no group is collapsed, the first goes in at 0 and 1 and pushes the stretch to 2,
        // the second goes in at 2 and 3.
        const int at = row_->count() - 1;  // before the stretch
        row_->insertWidget(at, button);
        row_->insertWidget(at + 1, frame);
        places_.push_back(place);
    }

    // A least width of 0 lets the parent make the page narrower than its groups; the resize that
    // follows is what folds them.
    QSize minimumSizeHint() const override { return {0, RowHeight()}; }
    // The width with all groups open, whatever is folded now, since a frame is asked for its own
    // hint even while it sits in its pop-up.
    QSize sizeHint() const override {
        const QMargins m = row_->contentsMargins();
        int width = m.left() + m.right();
        for (const auto& p : places_) width += p.frame->sizeHint().width() + row_->spacing();
        return {width, RowHeight()};
    }

    // Collapses as many groups, from the right, as the page's width needs.
    void Fit() {
        // Tries 0, 1, 2 and more collapsed groups from scratch, so the same loop folds and
        // unfolds. With frames of 200, 150 and 100, buttons of 64 and spacing 4, the open row
        // needs 458. In a room of 430 the second try gives 200 + 4 + 150 + 4 + 64 = 422, so only
        // the last group folds. If no try fits, collapsed ends at n and the whole row is folded.
        const QMargins m = row_->contentsMargins();
        const int room = width() - m.left() - m.right();
        const size_t n = places_.size();
        size_t collapsed = 0;
        for (; collapsed < n; ++collapsed) {
            int total = 0;
            for (size_t i = 0; i < n; ++i) {
                const RibbonGroupPlace& p = places_[i];
                total += i + collapsed >= n ? p.collapsed->sizeHint().width() : p.frame->sizeHint().width();
                if (i > 0) total += row_->spacing();
            }
            if (total <= room) break;
        }
        for (size_t i = 0; i < n; ++i) Collapse(places_[i], i + collapsed >= n);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Fit();
    }

private:
    // Takes the frames' height even when they are folded away, so the ribbon does not change
    // height as groups collapse.
    int RowHeight() const {
        int height = 0;
        for (const auto& p : places_) height = std::max(height, p.frame->sizeHint().height());
        const QMargins m = row_->contentsMargins();
        return height + m.top() + m.bottom();
    }

    // Moves the frame between the row and its pop-up; its parent widget is the only record of the
    // state. The early return matters because Fit calls this for each group on each resize, and a
    // needless move would take the frame out of its layout and back.
    void Collapse(RibbonGroupPlace& p, bool collapse) {
        if (RibbonBar::IsCollapsed(p) == collapse) return;
        if (collapse) {
            p.popup->layout()->addWidget(p.frame);
            // Changing a widget's parent hides it, so it has to be shown again; inside a closed
            // pop-up it appears only when the pop-up opens.
            p.frame->show();
            p.collapsed->show();
        } else {
            // The pop-up closes first, or it could stay open with nothing in it. The collapsed
            // button never leaves the row, so the place after it is the group's old place,
            // whatever its neighbours have done.
            p.popup->hide();
            row_->insertWidget(row_->indexOf(p.collapsed) + 1, p.frame);
            p.frame->show();
            p.collapsed->hide();
        }
    }

    std::vector<RibbonGroupPlace>& places_;
    QHBoxLayout* row_;
};

}  // namespace

// The widgets are built before the tab signals are connected, so adding pages sends no
// TabSelected. ShowSelectors comes last because it fills the combo boxes, edits, galleries and
// labels that MakeControl has collected by then.
RibbonBar::RibbonBar(RibbonModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("RibbonBar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The quick-access toolbar above the tabs.
    quick_ = new QWidget(this);
    quick_->setObjectName("RibbonQuickAccess");
    auto* quick_layout = new QHBoxLayout(quick_);
    quick_layout->setContentsMargins(2, 2, 2, 2);
    quick_layout->setSpacing(2);
    for (const auto& c : model_.quick_access()) {
        auto* b = new QToolButton(quick_);
        b->setObjectName(QStringLiteral("RibbonQuick%1").arg(c.id));
        b->setDefaultAction(CommandAction(c.id, label_text(c.caption)));
        // SetIcons finds the button's picture by this property; a button without it keeps its size
        // and style there.
        b->setProperty("image", c.id);
        b->setAutoRaise(true);
        if (!c.tip.empty()) b->setToolTip(q(c.tip));
        b->installEventFilter(this);
        if (c.kind == RibbonKind::Split) {
            b->setPopupMode(QToolButton::MenuButtonPopup);
            b->setMenu(new QMenu(b));
        }
        quick_layout->addWidget(b);
        controls_.emplace(c.id, b);
    }
    quick_layout->addStretch(1);
    layout->addWidget(quick_);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("RibbonTabs");
    tabs_->setDocumentMode(true);
    layout->addWidget(tabs_);

    // The File button sits before the tabs and opens the File menu.
    file_button_ = new QToolButton(tabs_);
    file_button_->setObjectName("RibbonFileButton");
    file_button_->setText(QStringLiteral("&FILE"));
    file_button_->setPopupMode(QToolButton::InstantPopup);
    file_menu_ = new QMenu(file_button_);
    file_menu_->setObjectName("RibbonFileMenu");
    for (const auto& c : model_.file_menu()) {
        if (c.kind == RibbonKind::Recent) {
            recent_menu_ = file_menu_->addMenu(q(c.caption));
            recent_menu_->setObjectName("RibbonRecentMenu");
            // Stays disabled until ShowRecentFiles has an entry to put in it.
            recent_menu_->setEnabled(false);
            continue;
        }
        file_menu_->addAction(CommandAction(c.id, q(c.caption)));
    }
    file_button_->setMenu(file_menu_);
    tabs_->setCornerWidget(file_button_, Qt::TopLeftCorner);

    for (const auto& tab : model_.tabs()) {
        auto& places = places_[tab.id];
        auto* page = new RibbonPage(places, tabs_);
        page->setObjectName(QStringLiteral("RibbonTab%1").arg(tab.id));
        // MakeGroup runs first and returns a filled frame that is still a child of the bar;
        // AddGroup's layout then takes it over into the page.
        for (const auto& group : tab.groups) page->AddGroup(group, MakeGroup(group));
        int index = tabs_->addTab(page, q(tab.caption));
        tabs_->setTabVisible(index, tab.visible);
        if (tab.context_colour != 0) tabs_->setTabToolTip(index, q(tab.context_caption));
        pages_[tab.id] = page;
    }
    // The last ordinary tab in use, where hiding a contextual tab returns to.
    const auto remember = [this] {
        // A tab with a context colour is passed over, so last_main_tab_ keeps the ordinary tab
        // that was shown before it.
        const int id = SelectedTab();
        if (const RibbonTab* tab = model_.FindTab(id); tab && tab->context_colour == 0) last_main_tab_ = id;
    };
    connect(tabs_, &QTabWidget::currentChanged, this, remember);
    // A group's pop-up belongs to its page: another page shown, it closes (a pop-up whose
    // edit box kept it open would otherwise stay drawn over the new page).
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        for (auto& [id, places] : places_)
            for (RibbonGroupPlace& p : places)
                if (p.popup != nullptr && p.popup->isVisible()) p.popup->hide();
    });
    // Connected after the two handlers above, and Qt runs them in that order: a listener to
    // TabSelected finds last_main_tab_ up to date and the old pop-ups closed. Changes made by
    // SelectTab and ShowTab are not reported.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        if (!program_selects_) Q_EMIT TabSelected(SelectedTab());
    });
    // The first tab became current before the connections existed, so the starting tab is noted by
    // hand.
    remember();
    ShowSelectors();
}

// Makes a separate action for each place a command appears in and files it under the id, where
// Actions, SetIcons and later lookups find it. The text stays the place's own; state flows from
// the shared command to this action, and a click flows the other way through RouteCommand.
QAction* RibbonBar::CommandAction(int id, const QString& caption) {
    // A control of its own (its caption may differ from the command's other places) that
    // runs the command through the routing and mirrors the state the update pass gives it.
    auto* local = new QAction(caption, this);
    // SetSplitFace searches a split button's menu by this property.
    local->setProperty("command", id);
    actions_.emplace(id, local);
    connect(local, &QAction::triggered, this, [id] {
        if (Application* app = Application::Instance()) app->RouteCommand(id);
    });
    Application* app = Application::Instance();
    // Without an application, or for an id that is not positive, there is no shared command to
    // follow and the action keeps its own state.
    if (!app || id <= 0) return local;
    QAction* command = app->Action(id);
    // The first place to ask for a command registers it, so that the ones after it share the same
    // state.
    if (!command) command = app->RegisterCommand(id, caption);
    auto mirror = [local, command] {
        // The caption is left out on purpose, as each place has its own. Checkable is set before
        // the mark, since only a checkable action shows one.
        local->setEnabled(command->isEnabled());
        local->setStatusTip(command->statusTip());
        local->setCheckable(command->isCheckable());
        if (command->isCheckable()) local->setChecked(command->isChecked());
    };
    mirror();
    // The local action is the receiver, so the connection ends with it.
    connect(command, &QAction::changed, local, mirror);
    // A click toggles a checkable button by itself; the command's state decides its mark (a
    // click on a marked radio button leaves it marked).
    connect(local, &QAction::triggered, local, [local, command] {
        // This handler was connected after the one that routes the command, so it reads the state
        // the command has once it has run. For a marked radio item, Qt has just removed the mark
        // and the command still holds it, so it comes back.
        if (local->isCheckable()) local->setChecked(command->isChecked());
    });
    return local;
}

namespace {

// Fills a colour grid with one swatch per colour of the control's entries (RGB, red in the low
// byte), 8 to a row; a click makes the swatch's colour the control's and runs `pick`.
void fill_colour_grid(QWidget* grid, const RibbonControl& control, const std::function<void(int colour)>& pick) {
    constexpr int kCell = 18;
    constexpr int kPerRow = 8;
    // Works on a copy of the list, because deleting a child takes it out of the grid's own list.
    // The layout is a child too, but not a widget, so it survives and is filled again.
    const QObjectList children = grid->children();
    for (QObject* child : children)
        if (child->isWidgetType()) delete child;
    auto* layout = qobject_cast<QGridLayout*>(grid->layout());
    for (std::size_t i = 0; i < control.entries.size(); ++i) {
        const RibbonEntry& e = control.entries[i];
        const auto rgb = static_cast<std::uint32_t>(e.data);
        // Data 0x00804020 gives red 32, green 64 and blue 128.
        const QColor colour(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
        auto* swatch = new QToolButton(grid);
        swatch->setObjectName(QStringLiteral("RibbonColour%1_%2").arg(control.id).arg(i));
        swatch->setFixedSize(kCell, kCell);
        swatch->setAutoRaise(true);
        swatch->setCheckable(true);
        // A negative current means that no colour is chosen, and then no swatch is marked. The top
        // byte of the entry's data takes no part in the comparison.
        swatch->setChecked(control.current >= 0 && static_cast<std::uint32_t>(control.current) == (rgb & 0xFFFFFFu));
        swatch->setToolTip(QString::fromStdString(e.text));
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid gray; margin: 2px; }"
                                             "QToolButton:checked { border: 2px solid black; margin: 1px; }")
                                  .arg(colour.name()));
        // With the top byte cut off the value lies between 0 and 0xFFFFFF, so it cannot be
        // mistaken for the negative "none chosen".
        const int value = static_cast<int>(rgb & 0xFFFFFFu);
        // The handler copies pick, which is only a reference here and may be gone by the time of a
        // click.
        QObject::connect(swatch, &QToolButton::clicked, grid, [pick, value] { pick(value); });
        // Entry 10 lands in row 1, column 2.
        layout->addWidget(swatch, static_cast<int>(i) / kPerRow, static_cast<int>(i) % kPerRow);
    }
}

}  // namespace

// Turns a bar of the model into a menu whose items run their commands. A bar id the model does not
// know gives an empty menu, not null, so callers can attach the result without a test.
QMenu* RibbonBar::MakeMenu(int bar_id, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // An item with a tip of its own shows it while the pointer rests on it.
    menu->setToolTipsVisible(true);
    if (const auto* b = model_.FindBar(bar_id)) {
        for (const auto& item : b->items) {
            if (item.kind == RibbonKind::Windows) continue;  // filled by the frame
            if (item.kind == RibbonKind::ColourSelector) {
                // The command is known to the update pass, which fills the grid's colours.
                CommandAction(item.id, q(item.caption));
                // A grid of colour swatches, laid out afresh each time the menu opens.
                auto* grid = new QWidget(menu);
                grid->setObjectName(QStringLiteral("RibbonColourGrid%1").arg(item.id));
                auto* layout = new QGridLayout(grid);
                layout->setContentsMargins(2, 2, 2, 2);
                layout->setSpacing(0);
                auto* action = new QWidgetAction(menu);
                action->setDefaultWidget(grid);
                menu->addAction(action);
                const int id = item.id;
                // The colour is stored in each bar item with this id before the command is routed,
                // so the command's handler already reads the new one. The menu is closed first, so
                // it is not left open over whatever the command shows.
                const auto pick = [this, id, menu](int colour) {
                    for (RibbonControl* c : model_.BarItemsWithId(id)) c->current = colour;
                    menu->close();
                    if (Application* app = Application::Instance()) app->RouteCommand(id);
                };
                // The controls are looked up on each opening, as their entries, current colour and
                // enabled state may have changed since. Rebuilding here and not after a pick also
                // means that no swatch is deleted during its own click.
                connect(menu, &QMenu::aboutToShow, grid, [this, grid, id, pick] {
                    const std::vector<RibbonControl*> controls = model_.BarItemsWithId(id);
                    if (controls.empty()) return;
                    fill_colour_grid(grid, *controls.front(), pick);
                    grid->setEnabled(controls.front()->enabled);
                    grid->adjustSize();
                });
                continue;
            }
            QAction* a = CommandAction(item.id, q(item.caption));
            if (!item.tip.empty()) {
                a->setToolTip(q(item.tip));
                // A menu shows the tips of its items only when asked to.
                menu->setToolTipsVisible(true);
            }
            menu->addAction(a);
        }
    }
    return menu;
}

// Lays the controls out in columns from left to right: a large one takes a column of its own,
// small ones fill a column from the top. A split button followed by four small buttons gives
// column 0 to the split button, rows 0 to 2 of column 1 to the next three and row 0 of column 2 to
// the last.
QWidget* RibbonBar::MakeGroup(const RibbonGroup& group) {
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("RibbonGroup%1").arg(group.id));
    frame->setFrameShape(QFrame::StyledPanel);
    // A fixed width keeps the frame at its size hint, which is the number Fit adds up.
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(3, 3, 3, 1);
    outer->setSpacing(1);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    outer->addLayout(grid, 1);

    int column = 0;
    int row = 0;
    bool first = true;
    for (const auto& c : group.controls) {
        QWidget* w = MakeControl(c, frame);
        if (is_large(c, first)) {
            // SetIcons gives the buttons in this list 32 pixel icons with the text below. A
            // gallery is large too, but it is not a tool button and stays out.
            if (auto* b = qobject_cast<QToolButton*>(w)) large_.push_back(b);
            // A column with one or two small controls is left as it is, and the large control
            // starts the next one.
            if (row > 0) {
                ++column;
                row = 0;
            }
            grid->addWidget(w, 0, column, kSmallRows, 1);
            ++column;
        } else {
            grid->addWidget(w, row, column);
            if (++row == kSmallRows) {
                row = 0;
                ++column;
            }
        }
        first = false;
        // Controls without a positive id still show but cannot be found through Controls.
        if (c.id > 0) controls_.emplace(c.id, w);
    }

    auto* caption_row = new QHBoxLayout;
    auto* caption = new QLabel(label_text(group.caption), frame);
    caption->setAlignment(Qt::AlignCenter);
    caption_row->addWidget(caption, 1);
    // The option button gets no image property, so SetIcons leaves its 9 pixel icon size and its
    // style alone.
    if (group.option_id > 0) {
        auto* option = new QToolButton(frame);
        option->setObjectName(QStringLiteral("RibbonOption%1").arg(group.id));
        QAction* action = CommandAction(group.option_id, q(group.option_tip));
        action->setIcon(option_glyph(palette()));
        option->setDefaultAction(action);
        option->setToolButtonStyle(Qt::ToolButtonIconOnly);
        option->setIconSize(QSize(9, 9));
        option->setToolTip(q(group.option_tip + (group.option_description.empty()
                                                      ? std::string()
                                                      : "\n" + group.option_description)));
        option->setAutoRaise(true);
        caption_row->addWidget(option);
        controls_.emplace(group.option_id, option);
    }
    outer->addLayout(caption_row);
    return frame;
}

// Makes the widget for one control and connects it to its command or its selector signals. Combo
// boxes, edits and galleries come back inside a holder widget, so a caller that needs the inner
// box has to look for it by its object name. Kinds without a case of their own become tool
// buttons.
QWidget* RibbonBar::MakeControl(const RibbonControl& c, QWidget* parent) {
    const QString name = QStringLiteral("RibbonControl%1").arg(c.id);
    const QString tip = q(c.description.empty() ? c.tip : c.tip + "\n" + c.description);
    switch (c.kind) {
        case RibbonKind::Combo: {
            auto* holder = new QWidget(parent);
            auto* row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            if (!c.caption.empty()) row->addWidget(new QLabel(label_text(c.caption), holder));
            auto* box = new QComboBox(holder);
            box->setObjectName(name);
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            // At least the width the definition gives, and wide enough for its entries in the
            // font at hand, so that no entry shows cut off.
            if (c.width > 0) box->setMinimumWidth(c.width);
            box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            box->setToolTip(tip);
            row->addWidget(box);
            const int id = c.id;
            // This signal comes from the user's choice and not from setCurrentIndex, so refilling
            // the box does not look like a choice.
            connect(box, qOverload<int>(&QComboBox::activated), this,
                    [this, id](int index) { Choose(id, index); });
            connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, id, box] {
                // ShowSelectors may be changing this box right now; its half-filled state must not
                // go back into the model.
                if (showing_) return;
                const std::string text = box->currentText().toStdString();
                for (RibbonControl* place : model_.ControlsWithId(id)) {
                    // Typing over the chosen entry leaves no entry chosen.
                    if (place->current >= 0 && place->current < static_cast<int>(place->entries.size()) &&
                        place->entries[static_cast<size_t>(place->current)].text != text)
                        place->current = -1;
                    place->text = text;
                }
                Q_EMIT SelectorEdited(id, box->currentText());
            });
            if (Application* app = Application::Instance()) {
                // The box is no action and cannot mirror one, so it follows only the enabled state
                // of the shared command. Without an application it stays enabled.
                QAction* command = app->Action(id) ? app->Action(id) : app->RegisterCommand(id, tip);
                box->setEnabled(command->isEnabled());
                connect(command, &QAction::changed, box, [box, command] { box->setEnabled(command->isEnabled()); });
            }
            // Keeps the control's address, so that ShowSelectors can read its present entries and
            // text.
            combos_.emplace_back(&c, box);
            return holder;
        }
        case RibbonKind::Edit: {
            auto* holder = new QWidget(parent);
            auto* row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new QLabel(label_text(c.caption), holder));
            auto* edit = new QLineEdit(holder);
            edit->setObjectName(name);
            if (c.width > 0) edit->setFixedWidth(c.width);
            row->addWidget(edit);
            const int id = c.id;
            connect(edit, &QLineEdit::editingFinished, this, [this, id, edit] {
                if (showing_) return;
                // The text goes to all places of the command, but the other edit boxes show it
                // only at the next ShowSelectors.
                for (RibbonControl* place : model_.ControlsWithId(id)) place->text = edit->text().toStdString();
                Q_EMIT SelectorEdited(id, edit->text());
            });
            // Enabled as the update pass enables its command, as a combo box is.
            if (Application* app = Application::Instance()) {
                QAction* command = app->Action(id) ? app->Action(id) : app->RegisterCommand(id, label_text(c.caption));
                edit->setEnabled(command->isEnabled());
                connect(command, &QAction::changed, edit, [edit, command] { edit->setEnabled(command->isEnabled()); });
            }
            edits_.emplace_back(&c, edit);
            return holder;
        }
        case RibbonKind::Label: {
            auto* label = new QLabel(label_text(c.caption), parent);
            label->setObjectName(name);
            // Kept because ShowSelectors writes the caption again from the model.
            labels_.emplace_back(&c, label);
            return label;
        }
        case RibbonKind::Gallery: return MakeGallery(c, parent);
        default: break;
    }

    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    // An icon id of its own goes before the command id when SetIcons looks for the picture.
    b->setProperty("image", c.icon != 0 ? c.icon : c.id);
    QString caption = q(c.caption.empty() ? c.tip : c.caption);
    // A pop-up only opens its menu and gets no default action; for that reason SetIcons has to set
    // its picture on the button itself.
    if (c.kind == RibbonKind::Popup || c.kind == RibbonKind::ButtonPopup) {
        b->setText(caption);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setMenu(MakeMenu(c.bar, b));
    } else if (c.kind == RibbonKind::ColourPopup) {
        b->setText(caption.isEmpty() ? QStringLiteral("Colors") : caption);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setMenu(MakeMenu(c.bar, b));
    } else {
        b->setDefaultAction(CommandAction(c.id, caption));
        if (c.kind == RibbonKind::Split) {
            b->setPopupMode(QToolButton::MenuButtonPopup);
            b->setMenu(MakeMenu(c.bar, b));
            // SetSplitFace finds the button here. Two split buttons with one id share the slot,
            // and the one made last has it.
            splits_[c.id] = b;
        }
    }
    // Comes after setDefaultAction, which puts the action's tip on the button.
    if (!tip.isEmpty()) b->setToolTip(tip);
    // A change of the command's state resets the button's tooltip to the command's text: the
    // control's own tip comes back after it.
    if (!tip.isEmpty() && b->defaultAction() != nullptr)
        connect(b->defaultAction(), &QAction::changed, b, [b, tip] { b->setToolTip(tip); });
    // Lets eventFilter add the status tip while the button's command is disabled.
    b->installEventFilter(this);
    const bool large = c.kind == RibbonKind::Split || c.kind == RibbonKind::ButtonPopup;
    // A plain button that is large by being first starts with text only, and gets the large style
    // from SetIcons once it has an icon.
    b->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextOnly);
    if (large) b->setMinimumWidth(kLargeButtonWidth);
    return b;
}

namespace {

// A list that lays a gallery's items out in rows, each in a cell of the item size.
QListWidget* gallery_list(QWidget* parent, const QString& name) {
    // Items are chosen by a click alone: nothing stays selected, so the same item can be picked
    // again and the list shows no choice of its own. The cell size set here holds until
    // SetItemPainter gives another.
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setUniformItemSizes(true);
    list->setSpacing(0);
    list->setGridSize(kGalleryItemSize);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);  // the item under the pointer is drawn selected
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFrameShape(QFrame::Box);
    return list;
}

}  // namespace

// Keeps two lists with the same entries, one in the ribbon and one in the drop-down. ShowSelectors
// fills them together, so a row number means the same entry in both.
QWidget* RibbonBar::MakeGallery(const RibbonControl& c, QWidget* parent) {
    // The items in the ribbon, one row in view, and beside them the button that drops down
    // all of them.
    const QString name = QStringLiteral("RibbonControl%1").arg(c.id);
    const int width = c.width > 0 ? c.width : kGalleryWidth;
    const int height = c.height > 0 ? c.height : kGalleryHeight;
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QListWidget* items = gallery_list(holder, name + QStringLiteral("Items"));
    items->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list and the button share the width: with the default 240 the list gets 226 and the
    // button 14.
    items->setFixedSize(width - kGalleryButtonWidth, height);
    row->addWidget(items);

    auto* more = new QToolButton(holder);
    more->setObjectName(name + QStringLiteral("More"));
    more->setArrowType(Qt::DownArrow);
    more->setFixedSize(kGalleryButtonWidth, height);
    more->setPopupMode(QToolButton::InstantPopup);
    auto* popup = new QMenu(more);
    popup->setObjectName(name + QStringLiteral("Popup"));
    QListWidget* popup_items = gallery_list(popup, name + QStringLiteral("PopupItems"));
    // With the default height of 65 the drop-down list is at least 2 * 60 = 120 high.
    popup_items->setMinimumSize(width, 2 * (height - 5));
    auto* action = new QWidgetAction(popup);
    action->setDefaultWidget(popup_items);
    popup->addAction(action);
    more->setMenu(popup);
    row->addWidget(more);
    if (!c.tip.empty()) holder->setToolTip(q(c.tip));

    const int id = c.id;
    connect(items, &QListWidget::itemClicked, this,
            [this, id, items](QListWidgetItem* item) { Choose(id, items->row(item)); });
    connect(popup_items, &QListWidget::itemClicked, this,
            [this, id, popup, popup_items](QListWidgetItem* item) {
                // The row is read before Choose, because Choose refills the lists and so deletes
                // the clicked item.
                const int index = popup_items->row(item);
                popup->close();
                Choose(id, index);
            });
    // Captions until the application gives the gallery a painter of its own.
    for (QListWidget* list : {items, popup_items})
        list->setItemDelegate(new RibbonItemDelegate(c, kGalleryItemSize, nullptr, list));
    // The lists are still empty here; the constructor's ShowSelectors gives them their items.
    galleries_.push_back({&c, items, popup_items, popup});
    return holder;
}

// The single way in for a choice from a combo box or a gallery. Model and widgets are both up to
// date before SelectorChosen goes out, so a listener can read either. While ShowSelectors is at
// work the call is dropped.
void RibbonBar::Choose(int id, int index) {
    if (showing_) return;
    // Every place of the command shows the same choice.
    for (RibbonControl* place : model_.ControlsWithId(id)) place->Select(index);
    ShowSelectors();
    Q_EMIT SelectorChosen(id, index);
}

// Gives all places of the command a delegate that draws their items with the painter. Ids that no
// combo box or gallery has are passed over without effect.
void RibbonBar::SetItemPainter(int id, QSize size, RibbonItemPainter painter) {
    for (auto& [control, box] : combos_) {
        if (control->id != id) continue;
        box->setItemDelegate(new RibbonItemDelegate(*control, size, painter, box));
        // The drop-down is made as wide as an item or as the definition asks, whichever is more.
        if (size.width() > 0)
            box->view()->setMinimumWidth(std::max(size.width(), control->drop_width));
    }
    for (Gallery& g : galleries_) {
        if (g.control->id != id) continue;
        for (QListWidget* list : {g.items, g.popup_items}) {
            list->setItemDelegate(new RibbonItemDelegate(*g.control, size, painter, list));
            list->setGridSize(size);
        }
        // The drop-down shows as many items in a row as the ribbon, three rows deep when
        // there are that many.
        if (size.width() > 0) {
            const int frame = 2 * g.popup_items->frameWidth();
            // The outer test for a positive width guards this division. With a list 226 wide, a
            // frame of 1 and items 72 wide, (226 - 2) / 72 gives 3 columns, which need 218, so a
            // drop-down of 240 stays as it is. An item 300 wide still counts as one column and
            // widens it to 302.
            const int columns = std::max(1, (g.items->width() - frame) / size.width());
            g.popup_items->setMinimumWidth(std::max(g.popup_items->minimumWidth(),
                                                    columns * size.width() + frame));
        }
    }
}

// Gives the first gallery made with this id, or null; the two lookups below work the same way.
QListWidget* RibbonBar::GalleryItems(int id) const {
    for (const Gallery& g : galleries_)
        if (g.control->id == id) return g.items;
    return nullptr;
}

QListWidget* RibbonBar::GalleryPopupItems(int id) const {
    for (const Gallery& g : galleries_)
        if (g.control->id == id) return g.popup_items;
    return nullptr;
}

QMenu* RibbonBar::GalleryPopup(int id) const {
    for (const Gallery& g : galleries_)
        if (g.control->id == id) return g.popup;
    return nullptr;
}

// Searches the pages for the current one, and gives 0 when the ribbon has no current page.
int RibbonBar::SelectedTab() const {
    QWidget* page = tabs_->currentWidget();
    for (const auto& [id, widget] : pages_)
        if (widget == page) return id;
    return 0;
}

// Changes the tab for the program, so TabSelected stays silent, but the handlers that note the
// last ordinary tab and close pop-ups still run. An unknown id changes nothing.
void RibbonBar::SelectTab(int tab_id) {
    auto it = pages_.find(tab_id);
    if (it == pages_.end()) return;
    // A hidden tab is never made current: its page would show with no tab to name it.
    if (!tabs_->isTabVisible(tabs_->indexOf(it->second))) return;
    // The earlier value is put back instead of a plain false, so a call made inside another one
    // does not end the outer one's silence.
    const bool before = std::exchange(program_selects_, true);
    tabs_->setCurrentWidget(it->second);
    program_selects_ = before;
}

// Hiding the current tab makes Qt choose another one; the flag keeps that change from being
// reported as the user's. The model is set first, so it agrees with the tab bar when the handlers
// run.
void RibbonBar::ShowTab(int tab_id, bool show) {
    auto it = pages_.find(tab_id);
    if (it == pages_.end()) return;
    if (RibbonTab* tab = model_.FindTab(tab_id)) tab->visible = show;
    const bool before = std::exchange(program_selects_, true);
    tabs_->setTabVisible(tabs_->indexOf(it->second), show);
    program_selects_ = before;
}

// Lists the widgets of the command in the quick-access row and the groups, option buttons
// included. Menu items have no widget and are found only through Actions. An unknown id gives an
// empty list.
std::vector<QWidget*> RibbonBar::Controls(int id) const {
    std::vector<QWidget*> out;
    auto [first, last] = controls_.equal_range(id);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

std::vector<QAction*> RibbonBar::Actions(int id) const {
    std::vector<QAction*> out;
    auto [first, last] = actions_.equal_range(id);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

// Works in stages that depend on each other: actions get their icons first and pass them to their
// buttons, pop-up buttons get theirs next, and only then are size and style chosen, by whether a
// button has an icon. An id without an icon leaves what was there.
void RibbonBar::SetIcons(const RibbonIconLookup& icon_of) {
    for (auto& [id, action] : actions_)
        if (QIcon icon = icon_of(id); !icon.isNull()) action->setIcon(icon);
    // Buttons without a command of their own (pop-ups) take their image id's.
    for (QToolButton* b : findChildren<QToolButton*>()) {
        // Collapsed group buttons, gallery buttons and the File button have no image property and
        // are left out here.
        if (b->defaultAction() != nullptr || !b->property("image").isValid()) continue;
        if (QIcon icon = icon_of(b->property("image").toInt()); !icon.isNull()) b->setIcon(icon);
    }
    for (QToolButton* b : findChildren<QToolButton*>()) {
        // A button that still has no icon keeps the text style from MakeControl, so it never shows
        // as an empty square.
        if (b->icon().isNull() || !b->property("image").isValid()) continue;
        const bool large = std::find(large_.begin(), large_.end(), b) != large_.end();
        b->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
        // Quick-access buttons show the icon alone, whatever their kind.
        if (b->parentWidget() == quick_)
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        else
            b->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    }
    // A collapsed group shows the image of its first control that has one.
    for (auto& [tab, places] : places_)
        for (RibbonGroupPlace& p : places) {
            // The search stops at the first control whose lookup gives an icon. If there is none,
            // the button shows its caption only.
            for (const RibbonControl& c : p.group->controls) {
                QIcon icon = icon_of(c.icon != 0 ? c.icon : c.id);
                if (icon.isNull()) continue;
                p.collapsed->setIcon(icon);
                p.collapsed->setIconSize(QSize(32, 32));
                break;
            }
        }
    for (auto& [id, page] : pages_) {
        // Icons change the size hints, so the parent is told and the groups are fitted again
        // without waiting for a resize. The cast holds because pages_ is filled only with
        // RibbonPage objects, in the constructor.
        page->updateGeometry();
        static_cast<RibbonPage*>(page)->Fit();
    }
}

// An unknown tab gives a shared empty list, so the returned reference is valid in both cases.
const std::vector<RibbonGroupPlace>& RibbonBar::GroupPlaces(int tab_id) const {
    static const std::vector<RibbonGroupPlace> none;
    auto it = places_.find(tab_id);
    return it == places_.end() ? none : it->second;
}

bool RibbonBar::IsCollapsed(const RibbonGroupPlace& place) {
    // There is no separate flag that could drift from the real place of the frame;
    // RibbonPage::Collapse changes the answer by moving it.
    return place.frame->parentWidget() == place.popup;
}

// Rebuilds the selectors from the model and writes nothing back. The flag is up for the whole
// pass, because the boxes go through empty and half-filled states that Choose and the editing
// handlers must not take for input.
void RibbonBar::ShowSelectors() {
    showing_ = true;
    for (auto& [control, box] : combos_) {
        box->clear();
        for (const auto& e : control->entries) box->addItem(q(e.text));
        // Choosing the entry also puts its text into the edit line, so the model's own text has to
        // be set after it; otherwise a typed text that is no entry would be lost. An index of -1
        // chooses nothing.
        box->setCurrentIndex(control->current);
        box->setEditText(q(control->text));
        // A text wider than the box shows from its start.
        box->lineEdit()->setCursorPosition(0);
        if (control->drop_width > 0) box->view()->setMinimumWidth(control->drop_width);
    }
    for (auto& [control, edit] : edits_) edit->setText(q(control->text));
    for (Gallery& g : galleries_)
        for (QListWidget* list : {g.items, g.popup_items}) {
            list->clear();
            for (const auto& e : g.control->entries) {
                // The item is appended by its constructor and carries no text: its row number is
                // what ties it to the entry.
                auto* item = new QListWidgetItem(list);
                if (!e.tip.empty()) item->setToolTip(to_qstring(e.tip));
            }
        }
    // A label's caption may name what its group acts on.
    for (auto& [control, label] : labels_) label->setText(label_text(control->caption));
    showing_ = false;
}

// Makes another item of a split button's menu the one its main part runs. The button takes the
// action itself, so its text, icon and enabled state come along. An unknown id, or a face that is
// not in the menu, leaves the button as it was.
void RibbonBar::SetSplitFace(int id, int face) {
    auto it = splits_.find(id);
    if (it == splits_.end() || !it->second->menu()) return;
    for (QAction* a : it->second->menu()->actions()) {
        // The menu's actions run their commands; the face takes the chosen one's.
        if (a->property("command").toInt() == face) {
            it->second->setDefaultAction(a);
            return;
        }
    }
}

// Replaces the items of the recent-files menu. Nothing happens when the File menu's definition has
// no such submenu.
void RibbonBar::ShowRecentFiles(const RecentFileList& list, int first) {
    if (!recent_menu_) return;
    recent_menu_->clear();
    const auto& entries = list.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The shown numbers start at 1 and the commands at first: with first = 500, the third file
        // reads "&3" and its path and runs command 502. The digit after the "&" is the access key.
        QString text = QStringLiteral("&%1 %2").arg(i + 1).arg(q(entries[i]));
        QAction* a = CommandAction(first + static_cast<int>(i), text);
        a->setText(text);
        recent_menu_->addAction(a);
    }
    recent_menu_->setEnabled(!entries.empty());
}

// Adds the status tip below the tip of a button whose command is disabled, by showing the text
// itself and returning true so that Qt does not show its own tip over it. Enabled buttons, and
// disabled ones without a status tip, keep the usual behaviour.
bool RibbonBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* button = qobject_cast<QToolButton*>(watched);
        QAction* action = button ? button->defaultAction() : nullptr;
        if (action && !action->isEnabled() && !action->statusTip().isEmpty()) {
            // A button without a tip falls back to the action's text, so the status tip is not
            // left without a first line.
            const QString tip = button->toolTip().isEmpty() ? action->text() : button->toolTip();
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               tip + QLatin1Char('\n') + action->statusTip(), button);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace jov::fw

/*
 * Holds the dialogs of the fault-tree window and the helpers they share. Each dialog fills its
 * fields from the document or the arguments in its constructor and checks the input in its own
 * accept or search method, which returns without closing while something is wrong. The name and
 * legend dialogs write straight into the document; the module and input dialogs record a choice
 * for the caller to read. The find dialog works on the shared find state, which carries the last
 * text, options and hit from one search to the next.
 */
#include "faulttree/ui/ft_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/io/ft_data.h"
#include "framework/file_dialog.h"
#include "faulttree/ui/ft_paint.h"
#include "faulttree/ui/ft_view_text.h"

namespace jov::ft {

namespace {

// OK and Cancel under a dialog's fields; OK runs the dialog's own accept.
QDialogButtonBox* ok_cancel_buttons(QDialog& dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // QDialog::accept is virtual, so connecting to the base method still runs the override of the
    // dialog passed in. An override keeps its dialog open by returning without calling the base.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

// Counted in QString characters, not bytes; the UTF-8 text stored from a field can be longer than
// this.
constexpr int kLegendTextLimit = 1023;

QString to_q(const char* text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// ---- Node names ------------------------------------------------------------------------------

CFTNodeNameDlg::CFTNodeNameDlg(CFaultTreeDoc& doc, FaultTreeNode& node, QWidget* parent)
    : QDialog(parent), doc_(doc), node_(node) {
    setWindowTitle(QStringLiteral("Node Names"));
    setObjectName(QStringLiteral("FaultTreeNodeNames"));
    auto* form = new QFormLayout(this);
    short_ = new QLineEdit(node.HasShortName() ? to_q(node.shortName) : QString(), this);
    short_->setObjectName(QStringLiteral("ShortName"));
    long_ = new QLineEdit(to_q(node.longName), this);
    long_->setObjectName(QStringLiteral("LongName"));
    form->addRow(QStringLiteral("&Short name:"), short_);
    form->addRow(QStringLiteral("&Long name:"), long_);
    form->addRow(ok_cancel_buttons(*this));
}

void CFTNodeNameDlg::accept() {
    // An empty short name is allowed and skips both checks below; it goes to the document as an
    // empty string, whereas an empty long name is passed as null.
    const std::string typed = short_->text().trimmed().toStdString();
    const std::string name = typed.empty() ? std::string() : make_identifier(typed.c_str());
    // When make_identifier changes the text, the corrected form is put in the field and the dialog
    // stays open, so the user sees the name and has to confirm it with another OK.
    if (!name.empty() && name != typed) {
        show_warning("A short name is an identifier: letters, digits and '_', beginning with a letter.");
        short_->setText(QString::fromStdString(name));
        return;
    }
    // The node itself goes along with the name, so that leaving its own short name as it was does
    // not count as a clash.
    if (!name.empty() && doc_.IsNameTaken(true, &node_, name.c_str())) {
        show_warning("The short name \"" + name + "\" is used by another node.");
        return;
    }
    doc_.SetShortName(&node_, name.c_str());
    const std::string long_name = long_->text().trimmed().toStdString();
    doc_.SetLongName(&node_, long_name.empty() ? nullptr : long_name.c_str());
    // The node's rectangle is updated after both names are set, since it has to fit the new texts.
    doc_.UpdateNodeRect(&node_, false);
    QDialog::accept();
}

// ---- Find ------------------------------------------------------------------------------------

CFTFind::CFTFind(CFaultTreeDoc& doc, const std::vector<CFaultTreeDoc*>& trees, QWidget* parent)
    : fw::Dialog(parent, "IDD_FT_FIND"), doc_(doc), trees_(trees) {
    setWindowTitle(QStringLiteral("Find"));
    setObjectName(QStringLiteral("FaultTreeFind"));
    const FtFindState& state = ft_find_state();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QFormLayout;
    text_ = new QLineEdit(state.hasLastFind ? QString::fromStdString(state.lastFind) : QString(), this);
    text_->setObjectName(QStringLiteral("FindText"));
    row->addRow(QStringLiteral("Text to &Find:"), text_);
    layout->addLayout(row);
    auto* look = new QGroupBox(QStringLiteral("Look In"), this);
    auto* look_layout = new QGridLayout(look);
    // The order of the labels is the order of the flag bits: box k stands for bit k, both here and
    // in Search. Moving a label alone would change what the remembered flags mean. The boxes fill
    // columns of three, so k = 4 lands in row 1, column 1.
    static const char* const labels[6] = {"&Short Names", "&Long Names", "&Values", "&Comments", "A&nnotations",
                                          "Te&xt Blocks"};
    for (int k = 0; k < 6; ++k) {
        look_[k] = new QCheckBox(QString::fromLatin1(labels[k]), look);
        look_[k]->setChecked((state.flags & (1u << k)) != 0);
        look_layout->addWidget(look_[k], k % 3, k / 3);
    }
    layout->addWidget(look);
    auto* search = new QGroupBox(QStringLiteral("Search"), this);
    auto* search_layout = new QVBoxLayout(search);
    current_ = new QRadioButton(QStringLiteral("C&urrent Module Only"), search);
    all_ = new QRadioButton(QStringLiteral("All &Modules"), search);
    (state.flags & kFindAllModules ? all_ : current_)->setChecked(true);
    search_layout->addWidget(current_);
    search_layout->addWidget(all_);
    layout->addWidget(search);
    match_case_ = new QCheckBox(QStringLiteral("Match Cas&e"), this);
    match_case_->setChecked((state.flags & kFindMatchCase) != 0);
    layout->addWidget(match_case_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* first = buttons->addButton(QStringLiteral("Se&lect First"), QDialogButtonBox::AcceptRole);
    first->setObjectName(QStringLiteral("SelectFirst"));
    first->setDefault(true);
    QPushButton* every = buttons->addButton(QStringLiteral("Select &All"), QDialogButtonBox::ActionRole);
    every->setObjectName(QStringLiteral("SelectAll"));
    buttons->addButton(QDialogButtonBox::Cancel);
    // The buttons are wired through their own clicked signals and the box's accepted signal is
    // left unconnected. The dialog therefore closes only when Search itself accepts, and stays
    // open after an empty or failed search.
    connect(first, &QPushButton::clicked, this, [this] { Search(false); });
    connect(every, &QPushButton::clicked, this, [this] { Search(true); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Runs in two passes: the first looks for one hit in any of the trees and stops there, which is
// all Select First needs; the second, for Select All, goes through the trees again and marks each
// hit. Text and options are stored only after a hit.
void CFTFind::Search(bool select_all) {
    FtFindState& state = ft_find_state();
    const std::string text = text_->text().toStdString();
    if (text.empty()) {
        show_warning("No find text");
        return;
    }
    std::uint32_t flags = 0;
    for (int k = 0; k < 6; ++k)
        if (look_[k]->isChecked()) flags |= 1u << k;
    if (flags == 0) {
        show_warning("At least one area to \"Look In\" must be specified");
        return;
    }
    if (all_->isChecked()) flags |= kFindAllModules;
    if (match_case_->isChecked()) flags |= kFindMatchCase;
    // The search overwrites the position in the shared state, so a copy is kept and put back when
    // nothing is found; a failed search then leaves the previous hit and text as they were.
    const FtFindState kept = state;
    state.doc = nullptr;
    state.node = nullptr;
    state.textBlock = nullptr;
    // The trees searched: this one first, then (all modules) the others in workspace order.
    std::vector<CFaultTreeDoc*> order{&doc_};
    // With trees A, B, C, D and this dialog on C, the order becomes C, D, A, B. Trees flagged as
    // owned by a model are left out, except for the dialog's own tree, which is already in the
    // list.
    if (flags & kFindAllModules) {
        auto at = std::find(trees_.begin(), trees_.end(), &doc_);
        for (auto it = at == trees_.end() ? trees_.begin() : at + 1; it != trees_.end(); ++it)
            if (!((*it)->m_flags & kDocOwnedByModel)) order.push_back(*it);
        for (auto it = trees_.begin(); it != at && it != trees_.end(); ++it)
            if (!((*it)->m_flags & kDocOwnedByModel)) order.push_back(*it);
    }
    bool found = false;
    for (CFaultTreeDoc* tree : order) {
        // Cleared before each tree, so that the search starts afresh there and does not go on from
        // a position in another tree.
        state.doc = nullptr;
        if (ft_find_next(*tree, text, flags)) {
            found = true;
            break;
        }
    }
    if (!found) {
        state = kept;
        show_warning("Find text \"" + text + "\" not found");
        return;
    }
    state.flags = flags;
    state.lastFind = text;
    state.hasLastFind = true;
    selected_all_ = select_all;
    if (select_all) {
        // Across all modules every tree's window drops its hover highlight first, so that only
        // the selection marks what was found.
        if (flags & kFindAllModules)
            for (CFaultTreeDoc* tree : trees_)
                if (tree->m_pView) tree->m_pView->ClearHover();
        for (CFaultTreeDoc* tree : order) {
            state.doc = nullptr;
            if (!ft_find_next(*tree, text, flags)) continue;
            // The first hit is remembered as the end mark for the loop below. A hit is either a
            // node or a text block, so both pointers are kept and compared.
            const FaultTreeNode* first_node = state.node;
            const FaultTreeTextBlock* first_block = state.textBlock;
            // The loop ends when there is no further hit or when the first one comes round again;
            // without that comparison a search that wraps would never stop. With a single match,
            // the second call returns the same hit and the loop ends after one marking.
            do {
                if (state.node) state.node->flags |= kNodeSelected;
                if (state.textBlock) state.textBlock->flags |= kTextSelected;
            } while (ft_find_next(*tree, text, flags) && (state.node != first_node || state.textBlock != first_block));
            // The selected flags were set directly on the nodes and blocks, so the tree has to
            // count its selection anew before it is repainted.
            tree->CountSelection(true, true);
            if (tree->m_pView) tree->m_pView->Repaint();
        }
        // After Select All no single hit is current, so the position is cleared while the text and
        // options stay for the next search.
        state.doc = nullptr;
        state.node = nullptr;
        state.textBlock = nullptr;
    }
    QDialog::accept();
}

// ---- Legend ----------------------------------------------------------------------------------

FaultTreeTextBlock* ft_legend_block(CFaultTreeDoc& doc, bool create) {
    // Only the head of the list is examined: the legend block is kept first, and the code below
    // inserts a new one there. Putting another block in front of it would hide it from this test
    // and lead to a second legend.
    if (doc.m_textHead && (doc.m_textHead->flags & kTextLegend)) return doc.m_textHead;
    if (!create) return nullptr;
    FaultTreeTextBlock* t = doc.NewTextBlockRecord(0);
    if (!t) raise_engine_error(kErrInsufficientMemory);
    // The new block goes in front. An old head gets its back link set; in an empty list there is
    // none, so the tail takes the block instead. The old head must be read before it is replaced.
    t->next = doc.m_textHead;
    (doc.m_textHead ? doc.m_textHead->prev : doc.m_textTail) = t;
    doc.m_textHead = t;
    t->flags = kTextLegend | kTextBorder;
    t->fontHeight = doc.m_treeFontHeight;
    return t;
}

CFTLegendDlg::CFTLegendDlg(CFaultTreeDoc& doc, bool show_border, bool show_legend, QWidget* parent)
    : fw::Dialog(parent, "IDD_FT_LEGEND"), doc_(doc) {
    setWindowTitle(QStringLiteral("Marker Legend"));
    setObjectName(QStringLiteral("FaultTreeLegend"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (int t = 0; t < kLegendSlots; ++t) {
        QPixmap swatch(16, 16);
        // A new pixmap has undefined contents, so it is cleared before the marker is drawn on it.
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.setRenderHint(QPainter::Antialiasing);
        ft_draw_marker(p, t, 1, 1, 15, 15);
        p.end();
        auto* picture = new QLabel(this);
        picture->setPixmap(swatch);
        edits_[t] = new QLineEdit(to_q(doc.m_markerLegend[t]), this);
        edits_[t]->setMaxLength(kLegendTextLimit);
        edits_[t]->setObjectName(QStringLiteral("Legend%1").arg(t));
        // Four blocks of four: 0-3 top left, 4-7 top right, 8-11 bottom left, 12-15 bottom right.
        const int block = t / 4, row = (block / 2) * 4 + t % 4, column = (block % 2) * 2;
        // Slot 6 is in block 1, which gives row 2 and column 2, with its field in column 3; slot
        // 13 is in block 3 and gives row 5 and column 2.
        grid->addWidget(picture, row, column);
        grid->addWidget(edits_[t], row, column + 1);
    }
    layout->addLayout(grid);
    border_ = new QCheckBox(QStringLiteral("&Show Border"), this);
    border_->setChecked(show_border);
    legend_ = new QCheckBox(QStringLiteral("&Show Legend"), this);
    legend_->setChecked(show_legend);
    layout->addWidget(legend_);
    layout->addWidget(border_);
    layout->addWidget(ok_cancel_buttons(*this));
}

bool CFTLegendDlg::ShowBorder() const { return border_->isChecked(); }
bool CFTLegendDlg::ShowLegend() const { return legend_->isChecked(); }

// Stores the texts slot by slot in the document's pool. An emptied field frees its text and leaves
// null, which the constructor shows as an empty field again; an unchanged text keeps its
// allocation. The two check boxes are not stored here but read through ShowBorder and ShowLegend.
void CFTLegendDlg::accept() {
    for (int t = 0; t < kLegendSlots; ++t) {
        const std::string text = edits_[t]->text().left(kLegendTextLimit).toStdString();
        char*& slot = doc_.m_markerLegend[t];
        if (text.empty()) {
            if (slot) pool_free(doc_.m_pool, slot);
            slot = nullptr;
            continue;
        }
        if (slot && text == slot) continue;
        // The size is that of the UTF-8 bytes plus the terminator: "Débit" has 5 characters but 6
        // bytes, so 7 are allocated. The old text is freed only after the allocation has
        // succeeded, so a failure leaves this slot unchanged.
        auto* copy = static_cast<char*>(pool_alloc(doc_.m_pool, static_cast<std::uint32_t>(text.size() + 1)));
        if (!copy) {
            show_warning("Insufficient memory.");
            return;
        }
        std::memcpy(copy, text.c_str(), text.size() + 1);
        if (slot) pool_free(doc_.m_pool, slot);
        slot = copy;
    }
    QDialog::accept();
}

// ---- Module choice ---------------------------------------------------------------------------

namespace {
constexpr char kLocalSource[] = "(Local)";
constexpr char kLibraryFilter[] = "Jov Project Files (*.da)|*.da||";
}  // namespace

// An empty library path stands for the local trees, and accept goes by that path rather than by
// the text in the source box. The dialog opens on the local list.
CFTModuleDlg::CFTModuleDlg(const std::vector<std::string>& titles, QWidget* parent,
                           const std::vector<std::string>& libraries)
    : fw::Dialog(parent, "IDD_FT_EMBED_MODULE"), titles_(titles) {
    setWindowTitle(QStringLiteral("Select Module"));
    setObjectName(QStringLiteral("FaultTreeModule"));
    auto* layout = new QVBoxLayout(this);
    auto* source_box = new QGroupBox(QStringLiteral("&Source"), this);
    auto* source_row = new QHBoxLayout(source_box);
    source_ = new QComboBox(source_box);
    source_->setEditable(true);
    // Typed paths are not added as entries, so index 0 remains the local source and the later ones
    // the given libraries, as TakeSource expects.
    source_->setInsertPolicy(QComboBox::NoInsert);
    source_->setMinimumContentsLength(30);
    source_->addItem(QString::fromLatin1(kLocalSource));
    for (const std::string& l : libraries) source_->addItem(QString::fromStdString(l));
    browse_ = new QPushButton(QStringLiteral("&Browse..."), source_box);
    update_ = new QPushButton(QStringLiteral("&Update"), source_box);
    source_row->addWidget(source_, 1);
    source_row->addWidget(browse_);
    source_row->addWidget(update_);
    layout->addWidget(source_box);
    auto* modules_box = new QGroupBox(QStringLiteral("&Modules"), this);
    auto* modules = new QVBoxLayout(modules_box);
    list_ = new QListWidget(modules_box);
    modules->addWidget(list_);
    layout->addWidget(modules_box);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(source_, &QComboBox::activated, this, [this](int index) { TakeSource(index); });
    // A typed source no longer matches the modules listed, so the list is emptied until Update
    // reads the new one. The signal comes only from the user's typing, so setEditText in ListLocal
    // and Browse does not set it off.
    connect(source_->lineEdit(), &QLineEdit::textEdited, this, [this] { list_->clear(); });
    connect(update_, &QPushButton::clicked, this, [this] { Update(); });
    connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
    layout->addWidget(ok_cancel_buttons(*this));
    ListLocal();
}

void CFTModuleDlg::ListLocal() {
    library_path_.clear();
    source_->setEditText(QString::fromLatin1(kLocalSource));
    list_->clear();
    // Listed by name, each name once: trees of one name could not be told apart.
    for (std::size_t n = 0; n < titles_.size(); ++n) {
        // A name the list has no memory for ends the listing; the names before it stay.
        try {
            const QString title = QString::fromStdString(titles_[n]);
            if (!list_->findItems(title, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
                show_warning("Some modules have duplicate names -- cannot present selection list");
                list_->clear();
                return;
            }
            // The pointer owns the item until the list takes it over, so an exception before that
            // does not leak it.
            auto item = std::make_unique<QListWidgetItem>(title);
            // The position in the titles is stored with the item because sorting moves the rows:
            // titles "Pump", "Motor" are shown with "Motor" first, yet its item still holds 1.
            item->setData(Qt::UserRole, static_cast<int>(n));
            list_->addItem(item.release());
        } catch (const std::bad_alloc&) {
            show_warning("All modules could not be listed");
            break;
        }
    }
    list_->sortItems();
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void CFTModuleDlg::ListLibrary() {
    list_->clear();
    // Reached when Update finds the source box empty: the dialog falls back to the local trees.
    if (library_path_.empty()) {
        ListLocal();
        return;
    }
    std::vector<std::string> names;
    try {
        names = ft::list_library_modules(library_path_);
    } catch (const JovError&) {
        // Shown by the error path; the list stays empty.
        return;
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto* item = new QListWidgetItem(QString::fromStdString(names[n]));
        // The item keeps the module's place in the library's own listing, which accept hands to
        // take_library; the row would be wrong after sorting.
        item->setData(Qt::UserRole, static_cast<int>(n));
        list_->addItem(item);
    }
    list_->sortItems();
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void CFTModuleDlg::TakeSource(int index) {
    if (index < 0) return;
    if (index == 0) {
        ListLocal();
        return;
    }
    library_path_ = source_->itemText(index).toStdString();
    ListLibrary();
}

void CFTModuleDlg::Update() {
    const std::string text = source_->currentText().toStdString();
    if (text == kLocalSource) {
        library_path_.clear();
        return;
    }
    library_path_ = text;
    ListLibrary();
}

void CFTModuleDlg::Browse() {
    fw::CJovFileDialog dialog(true, "da", {}, false, kLibraryFilter);
    if (dialog.DoModal() != 1) return;
    // The chosen path goes through the source box and Update, just as if the user had typed it and
    // pressed the button.
    source_->setEditText(QString::fromStdString(dialog.PathName()));
    Update();
}

// The callbacks can refuse the choice, and then the dialog stays open for another one. A local
// choice is accepted even when no callback is set, but a library module needs take_library, since
// there is no other way to bring it in.
void CFTModuleDlg::accept() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return;
    if (library_path_.empty()) {
        if (take_local && !take_local(item->data(Qt::UserRole).toInt())) return;
        library_chosen_ = false;
        QDialog::accept();
        return;
    }
    const int position = item->data(Qt::UserRole).toInt();
    if (!take_library || !take_library(library_path_, position)) return;
    library_chosen_ = true;
    QDialog::accept();
}

bool accept_module_intervals(CFaultTreeDoc& module, const CFaultTreeDoc& host) {
    // The tests run in this order because the top node is usable only once FindTopNode has
    // returned 1. The user is asked only if that node has series and the intervals differ from the
    // host's; otherwise the module is accepted at once.
    FaultTreeNode* top = nullptr;
    if (module.FindTopNode(&top) != 1 || !module.HasSeries(top, true) || module.SameIntervals(host.m_intervalHead))
        return true;
    return ask_yes_no(
        "The selected module has different series intervals from this fault tree. If you embed this module, the series intervals in it will need to be made consistent with this fault tree before running. Continue?");
}

// Gives the position in the titles for a local choice, and -1 when a library module was taken or
// nothing is selected.
int CFTModuleDlg::Chosen() const {
    const QListWidgetItem* item = list_->currentItem();
    return library_chosen_ || item == nullptr ? -1 : item->data(Qt::UserRole).toInt();
}

namespace {

// Prefers the long name, then the short one, else gives an empty text. The list is filled with
// these names and accept finds the node again by comparing them, so both must use this function.
std::string input_name(const FaultTreeNode& n) {
    if (n.longName && n.longName[0]) return n.longName;
    return n.HasShortName() ? std::string(n.shortName) : std::string();
}

// Lends a window's choices to a tree that has no window while it asks one level down.
class BorrowedUi {
public:
    BorrowedUi(CFaultTreeDoc& doc, FaultTreeUi* ui) : doc_(doc), saved_(doc.m_pView) {
        // A tree with a view of its own keeps it. The destructor puts the saved pointer back in
        // either case, null included, so the object has to live for as long as the question is
        // open.
        if (!doc_.m_pView) doc_.m_pView = ui;
    }
    ~BorrowedUi() { doc_.m_pView = saved_; }
    BorrowedUi(const BorrowedUi&) = delete;
    BorrowedUi& operator=(const BorrowedUi&) = delete;

private:
    CFaultTreeDoc& doc_;
    FaultTreeUi* saved_;
};

}  // namespace

// Lists the nodes of the embedded tree that can serve as input. Without an embedded tree the list
// stays empty, and accept then does nothing.
CFTSelectModuleInput::CFTSelectModuleInput(FaultTreeNode& module, FaultTreeInputLink* links, FaultTreeUi* ui,
                                           QWidget* parent)
    : fw::Dialog(parent, "IDD_FT_SEL_MODULE_INP"), module_(module), links_(links), ui_(ui) {
    setWindowTitle(QStringLiteral("Select Module Input"));
    setObjectName(QStringLiteral("FaultTreeModuleInput"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setSortingEnabled(true);
    layout->addWidget(list_);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(ok_cancel_buttons(*this));
    const CFaultTreeDoc* embedded = module.moduleLink ? module.moduleLink->target : nullptr;
    if (!embedded) return;
    for (const FaultTreeNode* n = embedded->m_nodeHead; n; n = n->next) {
        // A node is offered when bit 1 of its marks is set and it either has something on its out
        // list or is itself a module.
        if (!(n->marks & 1u) || (!n->outHead && n->kind != kModuleNode)) continue;
        // A name the list has no memory for ends the listing; the names before it stay.
        try {
            const QString name = QString::fromStdString(input_name(*n));
            if (!list_->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
                show_warning(kDuplicateInputNames);
                // Accept identifies the node by its name alone, so two equal names would be
                // ambiguous. The flag makes exec return Rejected without showing the dialog, as
                // the warning has already been given.
                duplicates_ = true;
                list_->clear();
                return;
            }
            auto item = std::make_unique<QListWidgetItem>(name);
            list_->addItem(item.release());
        } catch (const std::bad_alloc&) {
            show_warning("All input nodes could not be listed");
            break;
        }
    }
}

int CFTSelectModuleInput::exec() {
    if (duplicates_) return QDialog::Rejected;
    return QDialog::exec();
}

void CFTSelectModuleInput::accept() {
    const QListWidgetItem* item = list_->currentItem();
    CFaultTreeDoc* embedded = module_.moduleLink ? module_.moduleLink->target : nullptr;
    if (!item || !embedded) return;
    const std::string name = item->text().toStdString();
    FaultTreeNode* chosen = nullptr;
    for (FaultTreeNode* n = embedded->m_nodeHead; n && !chosen; n = n->next)
        if ((n->marks & 1u) && input_name(*n) == name) chosen = n;
    if (!chosen) return;
    // A chosen module needs a further choice inside it, so its owner asks the same question one
    // level down. Each answer is stored in nextChosenInput, which builds a chain from module to
    // module that ends with null at an ordinary node.
    if (chosen->kind == kModuleNode && chosen->moduleLink && chosen->moduleLink->owner) {
        // Finds the existing link to the chosen module, so that the question below receives the
        // links already made beneath it, or null if there are none.
        FaultTreeInputLink* link = links_;
        while (link && link->targetNode != chosen) link = link->next;
        chosen->nextChosenInput = &module_;
        CFaultTreeDoc& owner = *chosen->moduleLink->owner;
        owner.m_pConnectFrom = chosen;
        BorrowedUi borrowed(owner, ui_);
        chosen->nextChosenInput = owner.SelectModuleInput(chosen, link ? link->childHead : nullptr);
        // Cancelling the inner question leaves this dialog open with nothing chosen, so the user
        // can pick another input.
        if (!chosen->nextChosenInput) return;
    } else {
        chosen->nextChosenInput = nullptr;
    }
    chosen_ = chosen;
    QDialog::accept();
}

CFTSelectPeriod::CFTSelectPeriod(int first, int last, const std::string& prompt, QWidget* parent)
    : fw::Dialog(parent, "IDD_FT_SEL_PERIOD") {
    setWindowTitle(QStringLiteral("Select Period"));
    setObjectName(QStringLiteral("FaultTreeSelectPeriod"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt.empty() ? QStringLiteral("Select a period for the circuit diagram")
                                                : QString::fromStdString(prompt),
                                 this));
    auto* row = new QFormLayout;
    spin_ = new QSpinBox(this);
    // A last period before the first one shrinks the range to a single value: 3 and 1 give 3 to 3.
    spin_->setRange(first, std::max(first, last));
    spin_->setValue(first);
    row->addRow(QStringLiteral("Pe&riod:"), spin_);
    layout->addLayout(row);
    layout->addWidget(ok_cancel_buttons(*this));
}

int CFTSelectPeriod::Period() const { return spin_->value(); }

}  // namespace jov::ft

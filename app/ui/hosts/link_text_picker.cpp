/*
 * Lets the user pick a name and writes it into an edit box. The request decides the source:
 * function templates go to the list chooser, while names from a model's nodes, its included
 * programs, its compiled symbols or a fault tree go to the variable chooser. Names in included
 * programs are found by scanning for declarations, without compiling. Callers set a dialog's
 * public fields after constructing it and before running it, and read the result fields once it
 * was accepted.
 */
#include "app/ui/hosts/link_text_picker.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/text.h"
#include "lang/compiled_model.h"
#include "lang/function_templates.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/text_scan.h"
#include "lang/words.h"
#include "model/draw_doc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// ---- Declared names of a program text ------------------------------------------------------

struct ScannedToken {
    int code;
    std::string text;
};

// The tokens of the text, line by line, up to and including `sequence`.
std::vector<ScannedToken> scan_tokens(std::string_view text) {
    std::vector<ScannedToken> out;
    Scanner scanner;
    ScanGuard guard(scanner);
    // Kept outside the loop so that a comment left open on one line can carry on into the next.
    bool open = false;
    std::size_t at = 0;
    // For the text a, newline, b, of size 3, the starts are 0 and 2; the next start is 4 and ends
    // the loop. An empty text still passes once, with an empty line.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        at = end + 1;
        // Lines ending in CR LF lose the CR here, since the split is made at the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!cut_comments(line, open)) continue;
        scan_reset(scanner);
        scan_set_text(scanner, line);
        while (scan_peek_token(scanner) != kTokenEnd) {
            const int code = scan_next_token(scanner);
            // The text is copied because the scanner's current token changes with the next scan.
            out.push_back({code, std::string(scanner.current.view())});
            if (code == kKwSequence) return out;
        }
    }
    return out;
}

// The keywords that a declared name may follow directly.
bool is_declaration_word(int code) {
    return code == kKwValue || code == kKwArray || code == kKwConst || code == kKwSeries ||
           code == kKwString || code == kKwBinary;
}

// Walks the tokens one statement at a time and takes at most one name from each. It keeps a
// reference to the tokens, which must outlive it.
class NameReader {
public:
    explicit NameReader(const std::vector<ScannedToken>& t) : t_(t) {}

    // Looks at the first word of each statement and skips the rest. From "value a = b; array c =
    // 1;" it takes a and c, but not b, which is only used.
    void Read(std::vector<std::string>& names) {
        while (i_ < t_.size()) {
            const int code = t_[i_].code;
            if (code == kKwSequence) return;
            if (is_declaration_word(code)) {
                ++i_;
                Declared(names);
            } else if (code == kKwInteger || code == kKwProb) {
                ++i_;
                // The declaration word after integer or prob is optional, so both "integer a = 1;"
                // and "integer value a = 1;" give a.
                if (is_declaration_word(Code(i_))) ++i_;
                Declared(names);
            } else if (code == kKwExcel || code == kKwLotus) {
                Linked(names);
            }
            SkipStatement();
        }
    }

private:
    // Past the end this gives kTokenEnd, so the lookahead elsewhere needs no bounds checks.
    int Code(std::size_t at) const { return at < t_.size() ? t_[at].code : kTokenEnd; }

    // The name of a declaration at i_, unless a qualifier follows the keyword or the name
    // stands alone before ";".
    void Declared(std::vector<std::string>& names) {
        // Returning without a name is enough, because Read then skips the whole statement.
        if (Code(i_) == kOpLParen) {
            const int q = Code(i_ + 1);
            if (q == kOpLess || q == kOpGreater || q == kOpStar) return;
        }
        // "value a = 1;" gives a, while "value a;" gives nothing.
        if (Code(i_) != kTokenName || Code(i_ + 1) == kOpSemicolon) return;
        names.push_back(t_[i_].text);
        ++i_;
    }

    // excel(a, b) or lotus(a, b), then the name, `value` and the name, or `prob` or `integer`
    // with an optional `value` and the name; a linked chance event is skipped.
    void Linked(std::vector<std::string>& names) {
        std::size_t j = i_ + 1;
        // With excel at token 0, the parenthesis is at 1, the arguments at 2 and 4, the comma at
        // 3, the closing parenthesis at 5, and the name part starts at 6. Each argument must be a
        // single token. On another shape i_ stays put and the statement is skipped.
        if (Code(j) != kOpLParen || Code(j + 2) != kOpComma || Code(j + 4) != kOpRParen) return;
        i_ = j + 5;
        const int next = Code(i_);
        if (next == kKwChance) return;
        if (next == kKwValue) {
            ++i_;
        } else if (next == kKwProb || next == kKwInteger) {
            ++i_;
            if (Code(i_) == kKwValue) ++i_;
        }
        Declared(names);
    }

    // Steps past the semicolon but stops on sequence without consuming it, so that Read sees it
    // and ends.
    void SkipStatement() {
        while (i_ < t_.size() && t_[i_].code != kOpSemicolon && t_[i_].code != kKwSequence) ++i_;
        if (i_ < t_.size() && t_[i_].code == kOpSemicolon) ++i_;
    }

    const std::vector<ScannedToken>& t_;
    std::size_t i_ = 0;
};

// ---- Dialog helpers -------------------------------------------------------------------------

QPushButton* add_ok_cancel(QDialog& dialog, QBoxLayout& layout) {
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch();
    layout.addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Returned so that the caller can disable the button while nothing is chosen.
    return ok;
}

}  // namespace

// Returns 1 when names were appended, and 2 after a warning when the text cannot be scanned or
// declares nothing. The names are gathered apart first, so a failure leaves the caller's list as
// it was.
int list_program_names(std::string_view text, std::vector<std::string>& names) {
    std::vector<std::string> found;
    try {
        // The temporary token list lives until the end of this full expression, long enough for
        // the reader that refers to it.
        NameReader(scan_tokens(text)).Read(found);
    } catch (const JovError&) {
        show_warning(kIncludeUnreadable);
        return 2;
    }
    if (found.empty()) {
        show_warning(kIncludeEmpty);
        return 2;
    }
    names.insert(names.end(), found.begin(), found.end());
    return 1;
}

// Appends node names by kind and then the names declared in included programs. Returns 0 as soon
// as one program cannot be listed, with the names found so far left in the list. Duplicates are
// not removed.
int fill_node_name_list(const CDrawDoc& model, std::vector<std::string>& list,
                        const std::string& exclude, bool with_programs, bool without_nodes,
                        int which_programs, bool constants_only) {
    if (!without_nodes)
        for (int kind : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
            for (const ModelNode* node = model.node_first[kind]; node; node = node->next) {
                if (node->flags & kNodeCollection) continue;
                if (constants_only && !(node->flags & kNodeConstant)) continue;
                // The exclusion is compared with the identifier made from the node's name, so it
                // has to be given in that form, with the same case.
                const std::string name =
                    ft::make_identifier(node->GetName(false).c_str(), '_', '_');
                if (!exclude.empty() && name == exclude) continue;
                list.push_back(name);
            }
    // The included programs are the programs of the model's own workspace.
    const CJovDoc* workspace = model.workspace;
    if (!with_programs || workspace == nullptr) return 1;
    // A choice of 0 allows only the first include, 2 only the second, and 1 both. Each must also
    // be switched on in the model.
    const std::pair<bool, const std::string*> programs[] = {
        {which_programs != 2 && model.has_include_1, &model.include_path_1},
        {which_programs != 0 && model.has_include_2, &model.include_path_2}};
    for (auto [wanted, name] : programs) {
        if (!wanted || name->empty()) continue;
        const CEditTextDoc* program = workspace->FindProgramByName(*name);
        // An include whose program is not in the workspace is passed over without counting as a
        // failure.
        if (program == nullptr) continue;
        if (list_program_names(program->Text(), list) != 1) return 0;
    }
    return 1;
}

// Names come in the order of the compiled symbol list. A document that is not an input document
// gives an empty list.
std::vector<std::string> compiled_value_names(const CJovSubDoc& doc) {
    std::vector<std::string> names;
    const auto* input = dynamic_cast<const CJovInputDoc*>(&doc);
    if (input == nullptr) return names;
    // Kinds 77 to 79 are the compiler's own symbols; strings, aliases and values flagged 0x10
    // are no names an expression may use.
    constexpr std::uint32_t kHiddenValue = 0x10 | kValueString | kValueAlias;
    for (const Symbol* symbol = input->compiled_model.symbol_list; symbol; symbol = symbol->next) {
        if (symbol->kind >= 77 && symbol->kind <= 79) continue;
        // One of the hidden bits is enough to leave a symbol out.
        if (symbol->value_flags & kHiddenValue) continue;
        names.emplace_back(symbol->name_view());
    }
    return names;
}

std::vector<std::string> fault_tree_name_list(const ft::CFaultTreeDoc& tree, const std::string& exclude) {
    std::vector<std::string> names;
    tree.FillNodeNameList(names, std::string());
    // Removes every exact match, with case taken into account.
    if (!exclude.empty()) std::erase(names, exclude);
    return names;
}

// ---- The list chooser -----------------------------------------------------------------------

CSelectFromListDlg::CSelectFromListDlg(std::vector<std::string> items, QWidget* parent)
    : fw::Dialog(parent, "IDD_SELECT_FROM_LIST"),
      items_(std::move(items)),
      entries_(new fw::RowModel<Entry>(
          {}, {[](const Entry& entry, int role) {
              return role == Qt::DisplayRole ? QVariant(fw::to_qstring(entry.shown)) : QVariant();
          }},
          this)) {
    // A default title, which Start replaces when the caller has set a caption.
    setWindowTitle(QStringLiteral("Select Function"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("SelectList1701"));
    list_->setModel(entries_);
    // The filter sees key presses before the list does, so the letter search in eventFilter takes
    // precedence over the view's own.
    list_->installEventFilter(this);
    layout->addWidget(list_);
    auto* tools = new QHBoxLayout;
    select_all_ = new QPushButton(QStringLiteral("Select &All"), this);
    delete_ = new QPushButton(QStringLiteral("&Delete"), this);
    auto* legends = new QVBoxLayout;
    collapsed_legend_ = new QLabel(QStringLiteral("* = in a collapsed collection"), this);
    hidden_legend_ = new QLabel(QStringLiteral("** = hidden"), this);
    legends->addWidget(collapsed_legend_);
    legends->addWidget(hidden_legend_);
    copy_ = new QPushButton(QStringLiteral("&Copy List to Clipboard"), this);
    tools->addWidget(select_all_);
    tools->addWidget(delete_);
    tools->addLayout(legends);
    tools->addStretch();
    tools->addWidget(copy_);
    layout->addLayout(tools);
    auto* row = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok_->setDefault(true);
    row->addStretch();
    row->addWidget(ok_);
    row->addWidget(close_);
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    connect(ok_, &QPushButton::clicked, this, &CSelectFromListDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSelectFromListDlg::reject);
    // Close ends the dialog without going through accept, so the selected text and row are not
    // stored.
    connect(close_, &QPushButton::clicked, this, [this] { done(kClosed); });
    connect(select_all_, &QPushButton::clicked, this, &CSelectFromListDlg::OnSelectAll);
    connect(delete_, &QPushButton::clicked, this, &CSelectFromListDlg::OnDelete);
    connect(copy_, &QPushButton::clicked, this, &CSelectFromListDlg::OnCopyList);
    resize(fw::DialogRect(*this, 0, 0, 250, 350).size());
    // A view gets a new selection model with setModel, so these connections must come after it.
    // Both signals are needed because the single-choice test looks at the current row and the
    // multiple-choice test at the selection.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CSelectFromListDlg::UpdateOk);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CSelectFromListDlg::UpdateOk);
    connect(list_, &QListView::doubleClicked, this, [this] {
        // In a multiple choice a double click would end the dialog before the selection is
        // complete.
        if (!m_bMultiple) accept();
    });
    // Shown at once with the defaults; the caller's settings apply when the dialog is shown.
    Start();
}

// Builds the list through the other constructor, then sets the caption, initial line and data and
// starts again so that they take effect.
CSelectFromListDlg::CSelectFromListDlg(const std::string& caption, const std::string& prompt,
                                       const QStringList& lines, QWidget* parent)
    : CSelectFromListDlg(
          [&lines] {
              std::vector<std::string> items;
              for (const QString& line : lines) items.push_back(fw::to_bytes(line));
              return items;
          }(),
          parent) {
    m_strCaption = caption;
    if (!items_.empty()) m_strInitial = items_.front();
    // The data of each entry is its position in the given lines. For Beta, Alpha the single-choice
    // list shows Alpha first, yet choosing Beta still yields 0. Such data must not be combined
    // with m_nMarkNodes at 1, for Fill would read it as node pointers.
    for (std::size_t i = 0; i < items_.size(); ++i) m_pItemData.push_back(i);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, new QLabel(fw::to_qstring(prompt), this));
    Start();
}

// Gives the data of the accepted entry as an index, with all bits set standing for none. It tells
// entries apart only if item data was supplied, since every entry otherwise carries 0.
int CSelectFromListDlg::Chosen() const {
    if (m_nSelected < 0 || m_dwSelectedData == ~std::uintptr_t{0}) return -1;
    return static_cast<int>(m_dwSelectedData);
}

void CSelectFromListDlg::showEvent(QShowEvent* event) {
    // Only the first showing applies the settings. Starting again later would refill the list and
    // bring deleted rows back.
    if (!started_) {
        started_ = true;
        Start();
    }
    fw::Dialog::showEvent(event);
}

// Brings the widgets in line with the public fields and refills the list. It runs from the
// constructors and again on the first showing, so it must stay repeatable.
void CSelectFromListDlg::Start() {
    SetHelpTopic(m_strHelpTopic.empty() ? std::string("IDD_SELECT_FROM_LIST") : m_strHelpTopic);
    copy_->setVisible(m_bShowCopy);
    list_->setSelectionMode(m_bMultiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    select_all_->setVisible(m_bMultiple);
    delete_->setVisible(!m_bMultiple && m_bEditMode);
    ok_->setText(m_bEditMode ? QStringLiteral("Edit") : QStringLiteral("OK"));
    close_->setVisible(m_bEditMode);
    collapsed_legend_->setVisible(m_nMarkNodes == 1 && !m_bEditMode);
    hidden_legend_->setVisible(m_nMarkNodes == 1 && !m_bEditMode);
    Fill();
    if (!m_bMultiple) {
        // Without a match the first row is chosen, and in an empty list none.
        int initial = entries_->Count() > 0 ? 0 : -1;
        const QString wanted = fw::to_qstring(m_strInitial);
        for (int i = 0; i < entries_->Count(); ++i)
            if (QString::compare(fw::to_qstring(entries_->At(i).shown), wanted, Qt::CaseInsensitive) == 0) {
                initial = i;
                break;
            }
        if (initial >= 0) list_->setCurrentIndex(entries_->index(initial, 0));
    }
    if (!m_strCaption.empty()) setWindowTitle(fw::to_qstring(m_strCaption));
    // Called directly so that the button is right even if no selection signal came.
    UpdateOk();
}

void CSelectFromListDlg::Fill() {
    // Data is used only when there is one value per item; otherwise every entry gets 0.
    const bool with_data = m_pItemData.size() == items_.size();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Entry entry;
        entry.plain = items_[i];
        entry.shown = items_[i];
        entry.data = with_data ? m_pItemData[i] : 0;
        // In this mode the item data are pointers to model nodes, which must be alive whenever the
        // list is filled. A node in a collapsed collection gets the single star even when it is
        // also hidden.
        if (m_nMarkNodes == 1 && i < m_pItemData.size()) {
            const auto* node = reinterpret_cast<const ModelNode*>(m_pItemData[i]);
            if (node && node->GetCollection(true))
                entry.shown += " *";
            else if (node && (node->flags & kNodeHidden))
                entry.shown += " **";
        }
        // Entries move together with their data, so sorting does not break the link. For b, a, C a
        // sorted multiple choice shows C, a, b and a single choice a, b, C. A multiple choice
        // without sorting keeps the given order.
        if (m_bMultiple && m_bSortMultiple) {
            // Before the first listed entry that is not lower in byte order.
            std::size_t at = 0;
            while (at < entries.size() && entries[at].plain < entry.plain) ++at;
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        } else if (!m_bMultiple) {
            // The single-choice list keeps alphabetical order without regard to case.
            const QString key = fw::to_qstring(entry.shown);
            // The upper bound puts an equal entry after those already present, so equal names keep
            // their given order.
            auto at = std::upper_bound(entries.begin(), entries.end(), key, [](const QString& k, const Entry& e) {
                return QString::compare(k, fw::to_qstring(e.shown), Qt::CaseInsensitive) < 0;
            });
            entries.insert(at, std::move(entry));
        } else {
            entries.push_back(std::move(entry));
        }
    }
    entries_->Assign(std::move(entries));
    // Rows can be selected only once the model holds them. The comparison uses the plain name, so
    // a star does not prevent a match.
    if (m_bMultiple && !m_pPreselect.empty()) {
        for (int i = 0; i < entries_->Count(); ++i)
            if (std::find(m_pPreselect.begin(), m_pPreselect.end(), entries_->At(i).plain) != m_pPreselect.end())
                list_->selectionModel()->select(entries_->index(i, 0), QItemSelectionModel::Select);
    }
    list_->setFocus();
}

bool CSelectFromListDlg::HasSelection() const {
    // In a multiple choice the current row may be unselected, so only the selection counts there.
    if (m_bMultiple) return list_->selectionModel()->hasSelection();
    return list_->currentIndex().isValid();
}

void CSelectFromListDlg::UpdateOk() { ok_->setEnabled(HasSelection()); }

void CSelectFromListDlg::accept() {
    // A double click or the Enter key can arrive here too, so the selection is tested again and
    // the dialog stays open without one.
    if (!HasSelection()) return;
    if (m_bMultiple) {
        m_arrSelectedText.clear();
        m_arrSelectedData.clear();
        QModelIndexList rows = list_->selectionModel()->selectedRows();
        // Qt does not promise an order for the selected rows, so they are sorted to report the
        // choices as the list shows them.
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& index : rows) {
            m_arrSelectedText.push_back(entries_->At(index.row()).shown);
            if (!m_pItemData.empty()) m_arrSelectedData.push_back(entries_->At(index.row()).data);
        }
    } else {
        // This is the row in the sorted list, not the position in the caller's items; the data
        // below is what leads back to the item.
        m_nSelected = list_->currentIndex().row();
        m_strSelected = entries_->At(m_nSelected).shown;
        m_dwSelectedData = entries_->At(m_nSelected).data;
    }
    fw::Dialog::accept();
}

void CSelectFromListDlg::OnSelectAll() {
    list_->selectAll();
    list_->setFocus();
    UpdateOk();
}

// Takes the row out of the list and notes its data in m_arrSelectedData, from which the caller can
// learn what was deleted. A single-choice accept does not clear that record, so it survives OK as
// well as Close.
void CSelectFromListDlg::OnDelete() {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid()) return;
    // The data has to be read before the row is removed.
    m_arrSelectedData.push_back(entries_->At(current.row()).data);
    entries_->Remove(current.row());
    // Dropping the current row makes the user choose again, so a second press cannot delete a
    // neighbour by accident.
    list_->setCurrentIndex(QModelIndex());
    list_->clearSelection();
    UpdateOk();
}

void CSelectFromListDlg::OnCopyList() {
    std::string text;
    // The shown text is copied, stars included, with CR LF after each line.
    for (const Entry& entry : entries_->Rows()) text += entry.shown + "\r\n";
    QGuiApplication::clipboard()->setText(fw::to_qstring(text));
}

bool CSelectFromListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && !m_bMultiple && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only plain or shifted letters are taken. Combinations with Alt or Ctrl pass on, which
        // keeps the button shortcuts working.
        if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && !(key->modifiers() & ~Qt::ShiftModifier)) {
            const QChar letter(static_cast<char16_t>('A' + (key->key() - Qt::Key_A)));
            const int count = entries_->Count();
            // The search starts below the current row and then wraps to the top. With Alpha, Axis
            // and Beta listed and Axis current, the letter A finds nothing from row 2 on and comes
            // round to Alpha.
            const int from = list_->currentIndex().isValid() ? list_->currentIndex().row() + 1 : 0;
            auto starts = [this, letter](int i) {
                const QString text = fw::to_qstring(entries_->At(i).shown);
                return !text.isEmpty() && text.front().toUpper() == letter;
            };
            int found = -1;
            for (int i = from; i < count && found < 0; ++i)
                if (starts(i)) found = i;
            for (int i = 0; i < count && found < 0; ++i)
                if (starts(i)) found = i;
            if (found >= 0) list_->setCurrentIndex(entries_->index(found, 0));
            // The key is consumed even without a match, so the list does not search for it as
            // well.
            return true;
        }
    }
    return fw::Dialog::eventFilter(watched, event);
}

// ---- The variable chooser -------------------------------------------------------------------

CSelectVarDlg::CSelectVarDlg(CJovSubDoc& doc, int mode, QWidget* parent)
    : fw::Dialog(parent, "IDD_SELVARIABLE"),
      doc_(doc),
      model_(dynamic_cast<CDrawDoc*>(&doc)),
      fault_tree_(dynamic_cast<ft::CFaultTreeDoc*>(&doc)),
      mode_(mode),
      names_(new fw::RowModel<QString>(
          {}, {[](const QString& name, int role) {
              return role == Qt::DisplayRole ? QVariant(name) : QVariant();
          }},
          this)) {
    // The list stays empty until exec fills it, which leaves the caller time to set the fields.
    // The model and fault-tree pointers are null when the document is of another kind.
    setWindowTitle(QStringLiteral("Select Variable"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("SelectList1701"));
    list_->setModel(names_);
    layout->addWidget(list_);
    programs_ = new QCheckBox(QStringLiteral("From &programs"), this);
    layout->addWidget(programs_);
    ok_ = add_ok_cancel(*this, *layout);
    resize(fw::DialogRect(*this, 0, 0, 200, 250).size());
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { ok_->setEnabled(current.isValid()); });
    connect(list_, &QListView::doubleClicked, this, &CSelectVarDlg::accept);
    // The clicked signal comes from the user only; setting the check mark in Fill does not trigger
    // a refill.
    connect(programs_, &QCheckBox::clicked, this, &CSelectVarDlg::OnFromPrograms);
}

// Lists the model's names for the current mode and check mark. It returns false when an included
// program could not be listed, though the names found until then are shown.
bool CSelectVarDlg::FillList() {
    std::vector<std::string> names;
    // Without a model there are no nodes or included programs to list.
    const int r = model_ ? fill_node_name_list(*model_, names, m_strExclude, m_bFromPrograms,
                                               mode_ == 3, m_nWhichPrograms,
                                               mode_ == 1 && m_bFlaggedOnly)
                         : 1;
    ShowNames(names);
    return r == 1;
}

void CSelectVarDlg::ShowNames(const std::vector<std::string>& names) {
    std::vector<QString> rows;
    for (const std::string& name : names) rows.push_back(fw::to_qstring(name));
    // This order depends on case, so capitals come before small letters, unlike the single-choice
    // list.
    std::stable_sort(rows.begin(), rows.end());
    names_->Assign(std::move(rows));
}

void CSelectVarDlg::SelectInitial() {
    int row = names_->Count() > 0 ? 0 : -1;
    if (!m_strInitial.empty()) {
        // The first name that matches ignoring case.
        const QString initial = fw::to_qstring(m_strInitial);
        for (int i = 0; i < names_->Count(); ++i)
            if (names_->At(i).compare(initial, Qt::CaseInsensitive) == 0) {
                row = i;
                break;
            }
    }
    // Row -1 gives an invalid index, which clears the choice and leaves OK disabled.
    list_->setCurrentIndex(names_->index(row, 0));
    ok_->setEnabled(list_->currentIndex().isValid());
    if (!m_strCaption.empty()) setWindowTitle(fw::to_qstring(m_strCaption));
}

// Prepares the list for the mode: 3 offers only program variables, 4 only the names of a fault
// tree, and 1 and 2 share the loop at the end. When it returns false the user has already seen a
// warning, and the dialog is not to be shown.
bool CSelectVarDlg::Fill() {
    if (mode_ == 3) {
        m_bFromPrograms = true;
        programs_->setChecked(true);
        // The box shows where the names come from but cannot be cleared, since this mode has no
        // other source.
        programs_->setEnabled(false);
        if (!FillList()) return false;
        if (names_->Count() == 0) {
            show_warning(kNoIncludedPrograms);
            return false;
        }
        SelectInitial();
        return true;
    }
    if (mode_ == 4) {
        programs_->hide();
        ShowNames(fault_tree_ != nullptr ? fault_tree_name_list(*fault_tree_, m_strExclude)
                                         : std::vector<std::string>());
        if (names_->Count() == 0) {
            show_warning(m_strExclude.empty() ? kNoNamedNodes : kNoOtherNamedNodes);
            return false;
        }
        SelectInitial();
        return true;
    }
    // Mode 1: the nodes first; with none to offer, the programs' variables too. Mode 2: the
    // compiled program's values first; a model without any offers what mode 1 does.
    bool filled = false;
    if (mode_ == 2) {
        programs_->hide();
        ShowNames(compiled_value_names(doc_));
        // Tells the first pass of the loop to judge the compiled names already shown instead of
        // filling the list over them.
        filled = true;
    }
    if (mode_ == 1 && m_bFlaggedOnly) {
        programs_->hide();
        m_bFromPrograms = false;
    }
    programs_->setChecked(m_bFromPrograms);
    // Runs at most twice. If a model's first list is empty and programs were not included, the box
    // is switched on and the list filled again; if it is still empty, the warning ends it.
    for (;;) {
        if (filled) {
            filled = false;
        } else if (!FillList()) {
            return false;
        }
        if (names_->Count() > 0) break;
        if (!m_bFromPrograms && model_ != nullptr) {
            m_bFromPrograms = true;
            programs_->setChecked(true);
            continue;
        }
        show_warning(m_strExclude.empty() ? kNoValues : kNoOtherValues);
        return false;
    }
    SelectInitial();
    return true;
}

// Fills the list first and returns Rejected without opening when there is nothing to choose. The
// result is set too, so that result() agrees with the returned value.
int CSelectVarDlg::exec() {
    if (!Fill()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return fw::Dialog::exec();
}

void CSelectVarDlg::OnFromPrograms() {
    m_bFromPrograms = programs_->isChecked();
    if (!FillList()) {
        show_warning(kUnableToLoadNames);
        reject();
        return;
    }
    // A choice made in the old list does not carry over, and OK waits for a new one.
    list_->setCurrentIndex(QModelIndex());
    ok_->setEnabled(false);
}

void CSelectVarDlg::accept() {
    m_nSelected = list_->currentIndex().row();
    // Without a current row the name is empty, which the picker treats as no choice.
    m_strSelected = m_nSelected >= 0 ? fw::to_bytes(names_->At(m_nSelected)) : std::string();
    fw::Dialog::accept();
}

// ---- The picker -----------------------------------------------------------------------------

std::string edit_link_text_for_control(CJovSubDoc& doc, QLineEdit* control, int request,
                                       int which_programs, const std::string& exclude,
                                       bool use_caret, int start, int end, QWidget* parent,
                                       bool constants_only) {
    // Returns the chosen name, or an empty text when the user cancelled or nothing could be
    // offered. Given a control, it also writes the name into its text.
    std::string chosen;
    if (request == kPickFunction) {
        CSelectFromListDlg dialog(function_templates(), parent);
        if (dialog.exec() != QDialog::Accepted) return {};
        chosen = dialog.m_strSelected;
    } else {
        // A request not named here falls to mode 2, the compiled values.
        const int mode = request == kPickFaultTreeName      ? 4
                         : request == kPickVariable         ? 1
                         : request == kPickProgramVariable ? 3
                                                            : 2;
        CSelectVarDlg dialog(doc, mode, parent);
        // The compiled program's values leave nothing out.
        if (mode != 2) dialog.m_strExclude = exclude;
        if (mode == 1 || mode == 3) dialog.m_nWhichPrograms = which_programs;
        // These fields must be set before exec, because it fills the list from them.
        dialog.m_bFlaggedOnly = mode == 1 && constants_only;
        if (dialog.exec() != QDialog::Accepted) return {};
        chosen = dialog.m_strSelected;
    }
    if (chosen.empty() || control == nullptr) return chosen;
    const QString text = control->text();
    if (use_caret) {
        // With no selection, start and end are both the caret and the name is inserted; with one,
        // the name replaces it.
        start = control->hasSelectedText() ? control->selectionStart() : control->cursorPosition();
        end = start + static_cast<int>(control->selectedText().size());
    }
    // Positions are forced into the text and into order. For a text of length 3, start 5 and end 1
    // both become 3, so the name is appended.
    start = std::clamp(start, 0, static_cast<int>(text.size()));
    end = std::clamp(end, start, static_cast<int>(text.size()));
    const QString inserted = fw::to_qstring(chosen);
    control->setFocus();
    control->setText(text.left(start) + inserted + text.mid(end));
    // Replacing the text moves the caret, so it is placed afterwards. Putting cost over positions
    // 2 to 3 of a+b gives a+cost with the caret at 6.
    control->setCursorPosition(start + static_cast<int>(inserted.size()));
    int from = 0;
    int to = 0;
    // The span is counted within the inserted name, so start is added to it. Leaving the first
    // argument selected lets the user type over it at once.
    if (request == kPickFunction && first_argument_span(fw::to_bytes(inserted), from, to))
        control->setSelection(start + from, to - from);
    return chosen;
}

}  // namespace jov

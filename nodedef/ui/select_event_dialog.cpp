/*
 * Shows a chooser over one of the document's linked node lists. exec() rebuilds the list through
 * Fill() from the public settings, so callers set those first. Changes of the selection or the
 * current row then go through UpdateOk(), which decides whether OK can be pressed. accept() turns
 * view rows back into node pointers through the row model, relying on the order Fill() gave it.
 * The node pointers belong to the document and are neither copied nor freed here.
 */
#include "nodedef/ui/select_event_dialog.h"

#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "framework/text.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

// The name with its lines joined by blanks and a first character that is no letter read as 'N'.
std::string event_entry_text(const ModelNode& node) {
    // A node without a name gives an empty text, which the test below must skip before it looks at
    // text[0].
    std::string text = node.name ? model_name_form(node.name, std::strlen(node.name), true) : std::string();
    // The character is replaced, not preceded: "3rd" becomes "Nrd". The cast matters because
    // std::isalpha is undefined for negative char values.
    if (!text.empty() && !std::isalpha(static_cast<unsigned char>(text[0]))) text[0] = 'N';
    return text;
}

}  // namespace

// The settings still have their defaults here, so everything that depends on them waits for
// Fill().
CSelectEventDlg::CSelectEventDlg(CDrawDoc& doc, QWidget* parent)
    : fw::Dialog(parent, "IDD_TREESELEVENT"), doc_(doc) {
    setWindowTitle(QStringLiteral("Select Event"));
    entries_ = new fw::RowModel<Entry>(
        {}, {[](const Entry& e, int role) {
            return role == Qt::DisplayRole ? QVariant(fw::to_qstring(e.text)) : QVariant();
        }},
        this);
    auto* layout = new QVBoxLayout(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("ChoiceList"));
    list_->setModel(entries_);
    layout->addWidget(list_, 1);
    create_ = new QPushButton(QStringLiteral("Create &New"), this);
    layout->addWidget(create_, 0, Qt::AlignHCenter);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectEventDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSelectEventDlg::reject);
    connect(create_, &QPushButton::clicked, this, &CSelectEventDlg::OnCreateNew);
    layout->addWidget(buttons);
    resize(fw::DialogRect(*this, 0, 0, 250, 210).size());
    // These connections must follow setModel(), which gives the view a new selection model. Both
    // signals are needed because single choice depends on the current row as well as on the
    // selection.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CSelectEventDlg::UpdateOk);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &CSelectEventDlg::UpdateOk);
    connect(list_, &QListView::doubleClicked, this, [this] {
        // The limits on the number of nodes are enforced through the OK button's state, so in
        // multiple choice a double click must not accept.
        if (!m_bMultiple) accept();
    });
}

void CSelectEventDlg::Fill() {
    list_->setSelectionMode(m_bMultiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    std::vector<Entry> entries;
    // A kind out of range leaves the list empty instead of indexing outside node_first.
    if (m_nKind >= 0 && m_nKind < kNodeKindCount) {
        for (ModelNode* n = doc_.node_first[m_nKind]; n; n = n->next) {
            // One shared bit is enough to leave a node out; flags of 0 exclude nothing.
            if (n->role_flags & m_wExcludeFlags) continue;
            // A negative limit means no limit. With a limit of 3, a node with 3 states is offered
            // and one with 4 is not.
            if (m_nMaxStates >= 0 && n->state_count > m_nMaxStates) continue;
            entries.push_back({event_entry_text(*n), n});
        }
    }
    // The list is sorted alphabetically, without regard to case.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // The sort is stable, so texts that differ only in case keep the document's order.
        return QString::compare(fw::to_qstring(a.text), fw::to_qstring(b.text), Qt::CaseInsensitive) < 0;
    });
    // Counted before the move below, after which the vector's contents can no longer be relied on.
    const int offered = static_cast<int>(entries.size());
    entries_->Assign(std::move(entries));

    // One row for each kind; the columns are for an upper limit alone, both limits, a lower limit
    // alone, and no limit to mention.
    static const char* const kinds[3][4] = {
        {"Select up to %d Decisions", "Select %d to %d Decisions", "Select %d or more Decisions", "Select Decision(s)"},
        {"Select up to %d Chances", "Select %d to %d Chances", "Select %d or more Chances", "Select Chance(s)"},
        {"Select up to %d Controlleds", "Select %d to %d Controlleds", "Select %d or more Controlleds",
         "Select Controlled(s)"}};
    const int k = std::clamp(m_nKind, 0, 2);
    char caption[96];
    // An upper limit is mentioned only when it can restrict the choice: a limit of 3 counts with 5
    // nodes offered, but not with 3.
    const bool max_applies = m_bMultiple && m_nMaxSelect >= 0 && m_nMaxSelect < offered;
    if (max_applies && m_nMinSelect < 0)
        std::snprintf(caption, sizeof caption, kinds[k][0], m_nMaxSelect);
    else if (max_applies)
        std::snprintf(caption, sizeof caption, kinds[k][1], m_nMinSelect, m_nMaxSelect);
    else if (m_bMultiple && m_nMinSelect >= 0)
        std::snprintf(caption, sizeof caption, kinds[k][2], m_nMinSelect);
    else
        std::snprintf(caption, sizeof caption, "%s", kinds[k][3]);
    setWindowTitle(QString::fromLatin1(caption));
    create_->setVisible(m_bCreateNew);
    list_->setFocus();
    // New contents or limits can change the answer without a selection signal, so the button is
    // set explicitly.
    UpdateOk();
}

int CSelectEventDlg::exec() {
    Fill();
    return fw::Dialog::exec();
}

void CSelectEventDlg::UpdateOk() {
    if (m_bMultiple) {
        const int n = static_cast<int>(list_->selectionModel()->selectedRows().size());
        // At least one row is needed even without a lower limit. With limits 2 and 4, one row
        // disables OK and two to four rows enable it.
        ok_->setEnabled(n >= 1 && (m_nMaxSelect < 0 || n <= m_nMaxSelect) && (m_nMinSelect < 0 || n >= m_nMinSelect));
    } else {
        // The list's focus alone makes no choice: the current entry must be selected.
        const QModelIndex current = list_->currentIndex();
        ok_->setEnabled(current.isValid() && list_->selectionModel()->isSelected(current));
    }
}

void CSelectEventDlg::OnCreateNew() {
    // The null node with an accepted result tells the caller that a new node is wanted. The base
    // accept() is called directly because the override would store the current row instead.
    m_pSelectedNode = nullptr;
    fw::Dialog::accept();
}

void CSelectEventDlg::accept() {
    if (m_bMultiple) {
        m_arrSelectedNodes.clear();
        QModelIndexList rows = list_->selectionModel()->selectedRows();
        // The selection model promises no order for its rows, so they are sorted to return the
        // nodes in list order.
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        for (const QModelIndex& index : rows) m_arrSelectedNodes.push_back(entries_->At(index.row()).node);
    } else {
        const QModelIndex current = list_->currentIndex();
        m_pSelectedNode = current.isValid() ? entries_->At(current.row()).node : nullptr;
    }
    fw::Dialog::accept();
}

}  // namespace jov

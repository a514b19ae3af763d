/*
 * Offers the nodes that may influence one node and turns the ticks into arcs. The constructor
 * collects and sorts the candidates, then fills the list and nodes_ in step, so a row number finds
 * its node in both UpdateCount and accept. A change of a tick recomputes the count line, and the
 * model stays untouched until accept compares the rows with the existing arcs. The caller has to
 * look at Ready before showing the dialog.
 */
#include "nodedef/ui/conditioning_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "framework/cell_table.h"
#include "nodedef/ui/data_grid.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

namespace {

constexpr char kNoCandidates[] = "There are no events which could condition this node.";

std::uint32_t kind_bits(int kind) {
    return kind == 1 ? kArcValues : kind == 2 ? kArcProbabilities : kArcValues | kArcProbabilities;
}

// One of the kind's bits is enough: for kind 3 an arc that carries only values already counts as
// conditioning, so its row starts ticked and accept leaves it alone while ticked.
bool conditions(const ModelNode* from, const ModelNode* node, int kind) {
    const ModelArc* arc = from->FindArcTo(node);
    return arc && (arc->flags & kind_bits(kind));
}

}  // namespace

CConditioningDlg::CConditioningDlg(ModelNode* node, CDrawDoc* doc, int kind, QWidget* parent)
    : fw::Dialog(parent, "IDD_CONDITIONING"), m_pNode(node), m_pDoc(doc), kind_(kind) {
    setWindowTitle(QStringLiteral("Conditioning: ") + QString::fromStdString(node->GetName(true)));
    heading_ = new QLabel(this);
    count_ = new QLabel(this);
    list_ = new fw::CellTableModel({QString()}, this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("ConditioningList"));
    view_->setModel(list_);
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->setStretchLastSection(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConditioningDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConditioningDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(view_, 1);
    layout->addWidget(count_);
    layout->addWidget(buttons);

    struct Candidate {
        std::string name;
        ModelNode* node;
    };
    std::vector<Candidate> candidates;
    for (int k : {kDecisionNode, kChanceNode, kControlledNode})
        for (ModelNode* n = doc->node_first[k]; n; n = n->next) {
            // A node that this one already influences is left out, since an arc back would close a
            // loop of two.
            if (n == node || node->FindArcTo(n)) continue;
            if (k == kChanceNode && (n->flags & kNodeContinuous)) continue;
            candidates.push_back({n->GetName(true), n});
        }
    // The early return leaves ready_ false and the list empty.
    if (candidates.empty()) {
        show_warning(kNoCandidates);
        return;
    }
    ready_ = true;
    // The list sorts its entries.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
    for (const Candidate& c : candidates) {
        fw::TableRow row;
        row.checkable = true;
        row.checked = conditions(c.node, node, kind);
        row.cells.push_back(text_cell(QString::fromStdString(c.name), false));
        list_->Append(std::move(row));
        nodes_.push_back(c.node);
    }
    view_->setCurrentIndex(list_->index(0, 0));
    view_->setFocus();
    heading_->setText(kind == 3   ? QStringLiteral("The probabilities and values for this node depend on:")
                      : kind == 1 ? QStringLiteral("The values for this node depend on:")
                                  : QStringLiteral("The probabilities for this node depend on:"));
    connect(list_, &QAbstractItemModel::dataChanged, this, [this] { UpdateCount(); });
    UpdateCount();
}

void CConditioningDlg::UpdateCount() {
    const char* prefix = kind_ == 3   ? "Number of probability and value expressions\nrequired:"
                         : kind_ == 2 ? "Number of probability expressions required:"
                                      : "Number of value expressions required:";
    // One expression per state for each combination of the ticked nodes' states: three states here
    // and ticked nodes with two and four give 3 * 2 * 4 = 24. A node without states counts as one,
    // which keeps the product from becoming zero.
    long long count = std::max<int>(1, m_pNode->state_count);
    for (int i = 0; i < list_->Count(); ++i)
        if (list_->Checked(i)) count *= std::max<int>(1, nodes_[static_cast<std::size_t>(i)]->state_count);
    count_->setText(QStringLiteral("%1 %2%3")
                        .arg(QLatin1String(prefix))
                        .arg(count)
                        .arg(kind_ == 3 ? QStringLiteral(" each") : QString()));
}

void CConditioningDlg::accept() {
    const std::uint32_t bits = kind_bits(kind_);
    bool changed = false;
    try {
        for (int i = 0; i < list_->Count(); ++i) {
            ModelNode* from = nodes_[static_cast<std::size_t>(i)];
            const bool ticked = list_->Checked(i);
            const bool conditioning = conditions(from, m_pNode, kind_);
            if (ticked && !conditioning) {
                // A refused connection ends the loop; the later rows are not looked at, and the
                // arcs made so far remain.
                if (!m_pDoc->ConnectNodes(from, m_pNode, bits)) break;
                changed = true;
            } else if (!ticked && conditioning) {
                ModelArc* arc = from->FindArcTo(m_pNode);
                // Only those bits of this kind that the arc has are confirmed and cleared. The
                // confirmation comes first, so a JovError raised in it skips the clearing.
                const std::uint32_t present = arc->flags & bits;
                m_pDoc->ConfirmArcDataLoss(arc, present, 0, true);
                arc->flags &= ~present;
                // An arc may serve other purposes as well: it is removed only when no bit of
                // kArcKindBits or kArcInformation remains, otherwise it stays and the node's
                // independent flag is updated.
                if (!(arc->flags & (kArcKindBits | kArcInformation)))
                    m_pDoc->RemoveArc(arc, 0);
                else
                    m_pNode->UpdateIndependentFlag();
                changed = true;
            }
        }
    } catch (const JovError&) {
        // Shown when raised; the arcs changed before it stay changed, and the dialog closes.
    }
    if (changed) m_pDoc->UpdateStatusFlags(0, 0, 1, 1);
    m_pDoc->Canvas().invalidate_diagram_canvas();
    fw::Dialog::accept();
}

}  // namespace jov

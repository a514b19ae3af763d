// The conditioning dialog of the node data page: the events that could condition the node,
// ticked where they condition its probabilities, its values or both; OK adds and removes the
// influence arcs (reshaping the node's data) to match.
#pragma once

#include "framework/dialogs.h"

class QLabel;
class QTableView;

namespace jov {

class CDrawDoc;
struct ModelNode;

namespace fw {
class CellTableModel;
}

class CConditioningDlg : public fw::Dialog {
    Q_OBJECT
public:
    // kind: 1 values, 2 probabilities, 3 both (the data page's mode).
    CConditioningDlg(ModelNode* node, CDrawDoc* doc, int kind, QWidget* parent = nullptr);

    // False when there was no candidate: the dialog said so and is not to be shown.
    bool Ready() const { return ready_; }
    fw::CellTableModel* Candidates() const { return list_; }
    QLabel* Heading() const { return heading_; }
    QLabel* CountLine() const { return count_; }
    // The count line for the ticked candidates.
    void UpdateCount();

    void accept() override;

private:
    ModelNode* m_pNode;
    CDrawDoc* m_pDoc;
    int kind_;
    bool ready_ = false;
    std::vector<ModelNode*> nodes_;  // per row, in list order
    fw::CellTableModel* list_;
    QTableView* view_;
    QLabel* heading_;
    QLabel* count_;
};

}  // namespace jov

// The event chooser: the decision, chance or controlled nodes of a model, filtered by the
// strategy-table flags and the number of states, for single or multiple choice, with an
// optional "Create &New" way out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QListView;
class QPushButton;

namespace jov {

class CDrawDoc;
struct ModelNode;

class CSelectEventDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CSelectEventDlg(CDrawDoc& doc, QWidget* parent = nullptr);

    int m_nKind = 0;                   // 0 decision, 1 chance, 2 controlled
    std::uint16_t m_wExcludeFlags = 0;  // strategy-table flags of nodes not offered
    bool m_bCreateNew = false;
    bool m_bMultiple = false;
    int m_nMaxStates = -1;
    int m_nMaxSelect = -1;
    int m_nMinSelect = -1;
    ModelNode* m_pSelectedNode = nullptr;           // after OK, single choice (none: Create New)
    std::vector<ModelNode*> m_arrSelectedNodes;     // after OK, multiple choice

    // Lists the nodes and sets the caption; exec() calls it.
    void Fill();
    int exec() override;
    void accept() override;
    void OnCreateNew();

    QListView* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CreateNewButton() const { return create_; }

private:
    struct Entry {
        std::string text;
        ModelNode* node;
    };
    void UpdateOk();

    CDrawDoc& doc_;
    fw::RowModel<Entry>* entries_;
    QListView* list_;
    QPushButton* ok_;
    QPushButton* create_;
};

}  // namespace jov

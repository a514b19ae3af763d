// The node information bar above a node's data on the node data page: it shows the current
// cell in up to four text rows (a probability and a value, or a named distribution's
// parameters and its value), stores what is typed into the cell, and for chance nodes chooses
// the form of the current column: plain probabilities or a named distribution.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace jov {

class CNodeData;
struct NodeCells;
struct ModelNode;

inline constexpr char kMixedInitLink[] = "Can't use init links with a mixed discrete/named distribution";
// The largest cell table a link may leave, in bytes: offsets and texts with their ends.
inline constexpr long long kMaxLinkedTableBytes = 1073741804;

// A text row of the bar: Enter, Up and Down go to the bar (to store the row and move between
// cells), Escape does nothing, and the clipboard keys act on the row itself.
class CNodeInfoEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CNodeInfoEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    QWidget* key_target = nullptr;
    int row = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CNodeInfoDialogBar : public QWidget {
    Q_OBJECT
public:
    // Keys of OnEditChar.
    static constexpr int kEnter = 1;
    static constexpr int kDown = 0x28;
    static constexpr int kUp = 0x26;
    static constexpr int kShowCell = 11109;
    static constexpr int kStoreOnly = -1;

    explicit CNodeInfoDialogBar(QWidget* parent = nullptr);
    // The node data page that embeds the bar: it chooses the link of the L buttons.
    void SetOwnerPage(CNodeData* page) { owner_ = page; }

    // Works on the cells of the node from the cell given; the cells stay the caller's.
    void Attach(ModelNode* node, NodeCells* cells, int cell);
    void Detach();
    bool Attached() const { return cells_ != nullptr; }
    int CurrentCell() const { return current_; }
    bool Sampled() const { return sampled_; }
    int ParameterCount() const { return parameter_count_; }

    // A key typed in row `row` (Enter, Up or Down).
    void OnRowKey(int row, int key);
    // Stores the rows into the current cell, then moves (Enter, Down, Up) or shows the cell.
    void OnEditChar(int key, bool both, int cell);
    // Shows the current cell again from the cells (changed elsewhere), storing nothing.
    void Reload();
    // Shows the form of the distribution named (empty: plain probabilities).
    void ShowNamedDistribution(const std::string& name);
    // Gives the current column the form picked in the distribution-type list.
    void ShowDistributionParams();

    QComboBox* TypeList() const { return type_; }
    CNodeInfoEdit* Row(int i) const { return rows_[i]; }
    // The row of the current cell's value.
    int ValueRow() const;
    QLabel* RowLabel(int i) const { return labels_[i]; }
    QPushButton* ConditioningButton() const { return conditioning_; }
    QPushButton* CopyButton() const { return copy_; }
    QPushButton* WheelButton() const { return wheel_; }
    QPushButton* ExpertsButton() const { return experts_; }
    QPushButton* ReorderButton() const { return reorder_; }
    // "Full &Screen" (command 32828): the data window fills the maximised sheet while checked.
    QPushButton* FullScreenButton() const { return full_screen_; }
    // The "&v" and "&f" buttons of row i: insert a variable or a function into the row.
    QPushButton* InsertButton(int row, bool function) const { return insert_[row][function ? 1 : 0]; }
    // The "&L" button of row 1 (cell table 0) or row 2 (cell table 1).
    QPushButton* LinkButton(int row) const { return link_[row]; }
    // Replaces a whole cell table by one link to the node's workbook or database that covers
    // all its values (row 0: cell table 0, row 1: cell table 1).
    void LinkTable(int row);
    // "&Multiple Experts...": the combined assessment of several experts becomes the first
    // state's probability (the second state's follows from it).
    void OnMultipleExperts();

Q_SIGNALS:
    // The current cell moved, or the cells changed.
    void CellShown(int cell);
    void CellsChanged();
    // A row's "&v" (function false) or "&f" (true) was pressed.
    void InsertRequested(int row, bool function);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool CommitCell(int table);
    // Moves to another row of the same cell.
    void FocusRow(int row);
    void ShowCurrent(int key);
    void FillTypeList();
    int RowsUsed() const;
    void Layout();
    void UpdateExpertsButton();
    void UpdateLinkButtons();

    QPushButton* full_screen_ = nullptr;
    CNodeData* owner_ = nullptr;
    ModelNode* node_ = nullptr;
    NodeCells* cells_ = nullptr;
    int current_ = 0;
    bool sampled_ = false;
    int parameter_count_ = 0;
    int distribution_ = -1;
    int focused_row_ = 0;
    bool first_row_focus_ = true;
    bool filling_ = false;

    QPushButton* conditioning_;
    QPushButton* copy_;
    QPushButton* wheel_;
    QPushButton* experts_;
    QPushButton* reorder_;
    QPushButton* insert_[4][2];
    QPushButton* link_[2];
    QLabel* type_label_;
    QComboBox* type_;
    QLabel* labels_[4];
    CNodeInfoEdit* rows_[4];
};

}  // namespace jov

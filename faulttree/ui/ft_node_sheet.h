// The node definition sheet of a fault tree, "Fault Tree Node Definition: %s": the General page
// (names, scalar or series, annotation, comment) for every node, and the Data page (a row of
// probability, true cost and false cost texts per interval, or of one value) for binary events
// and values. DefineNode opens it on the document's current node and writes the result back.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "framework/dialogs.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QRadioButton;
class QTableView;

namespace jov::ft {

inline constexpr std::size_t kShortNameLimit = 10;

// "Binary N" or "Value N" with the first N no node has as its long name; empty for other kinds.
std::string make_default_node_name(const CFaultTreeDoc& doc, std::int32_t kind);
// The short name made from a long name: its first character and the one after every blank,
// grown from the last word while another node (but `except`) has it, up to 10 characters.
std::string derive_short_name(const CFaultTreeDoc& doc, const FaultTreeNode* except, const std::string& long_name);

class CFTNodeSheet;

class CFTNodeDef : public fw::PropertyPage {
    Q_OBJECT
public:
    CFTNodeDef(CFaultTreeDoc& doc, CFTNodeSheet& sheet, FaultTreeNode* node, QWidget* parent = nullptr);
    // Checks the names and sets the series state of the node; false keeps the sheet open.
    bool Apply();
    int Series() const;

    QLineEdit* LongName() const { return long_; }
    QLineEdit* ShortName() const { return short_; }
    QRadioButton* ScalarButton() const { return scalar_; }
    QRadioButton* SeriesButton() const { return series_; }
    QPlainTextEdit* Annotation() const { return annotation_; }
    QPlainTextEdit* Comment() const { return comment_; }
    QLabel* VariableName() const { return variable_; }

private:
    void OnLongNameChange();
    void OnShortNameChange();
    void UpdateCaption();

    CFaultTreeDoc& doc_;
    CFTNodeSheet& sheet_;
    FaultTreeNode* node_;
    QLineEdit* long_;
    QLineEdit* short_;
    QRadioButton* scalar_;
    QRadioButton* series_;
    QButtonGroup* series_group_;
    QLabel* variable_;
    QPlainTextEdit* annotation_;
    QPlainTextEdit* comment_;
    bool short_typed_ = false;
    bool short_cleared_ = false;
    bool updating_ = false;
};

// The value grid of the Data page: Interval, From, To, then Probability (Value), True Cost and
// False Cost; only the value cells are edited.
class FtNodeValueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        std::string from, to;
        std::string values[kSlotCount];
    };
    explicit FtNodeValueModel(bool value_node, QObject* parent = nullptr)
        : QAbstractTableModel(parent), value_node_(value_node) {}
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return rows_; }
    // Whether the row's probability (or value) is a combined experts' record, and removing
    // that record, which leaves the cell empty for typing.
    bool HasExperts(int row) const;
    void ClearExperts(int row);
    // Stores a combined experts' record as the row's probability (value).
    void SetExperts(int row, const std::string& record);
    int ValueCount() const { return value_node_ ? 1 : kSlotCount; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool value_node_;
    std::vector<Row> rows_;
};

// The first problem of the periods of a series' rows (rows counted from 0), or empty.
std::string check_interval_rows(const std::vector<FtNodeValueModel::Row>& rows);

class CFTNodeData : public fw::PropertyPage {
    Q_OBJECT
public:
    CFTNodeData(CFaultTreeDoc& doc, CFTNodeSheet& sheet, FaultTreeNode* node, QWidget* parent = nullptr);
    void OnSetActive() override;
    // Writes the grid into the node's slots.
    bool Apply();
    bool Shown() const { return shown_; }
    FtNodeValueModel* Model() const { return model_; }
    QTableView* Grid() const { return grid_; }
    QPushButton* ClearExpertsButton() const { return clear_experts_; }
    QPushButton* MultipleExpertsButton() const { return multiple_experts_; }
    // "&Multiple Experts": the current row's probability (value) combined from experts'
    // assessments; a typed value is replaced only when the user agrees.
    void OnMultipleExperts();

private:
    // "Clear &Experts": the current row's experts' record goes; only on a probability (value)
    // cell that holds one.
    void OnClearExperts();
    void UpdateButtons();

    CFaultTreeDoc& doc_;
    CFTNodeSheet& sheet_;
    FaultTreeNode* node_;
    FtNodeValueModel* model_;
    QTableView* grid_;
    QPushButton* clear_experts_;
    QPushButton* multiple_experts_;
    bool shown_ = false;
};

class CFTNodeSheet : public fw::PropertySheet {
    Q_OBJECT
public:
    CFTNodeSheet(CFaultTreeDoc& doc, FaultTreeNode* clicked, QWidget* parent = nullptr);
    CFTNodeDef* General() const { return general_; }
    CFTNodeData* Data() const { return data_; }
    // The caption for a name as typed ("(Unnamed)" when empty).
    void SetCaptionName(const std::string& name);

    void accept() override;

private:
    CFTNodeDef* general_;
    CFTNodeData* data_ = nullptr;
};

// Opens the sheet on the document's current node; true when it closed with OK and the node took
// the sheet's names, texts and values. Cancel undoes what the pages applied.
bool DefineNode(CFaultTreeDoc& doc, QWidget* parent);

}  // namespace jov::ft

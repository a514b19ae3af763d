// The "Select Cut Set" dialog of a cut-sets document: the minimal cut sets 200 rows at a time
// with probability, cost (when the set on show has one) and events named by short, long or
// full names; OK makes the chosen set the one shown on the document's circuit.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dialogs.h"

class QLabel;
class QRadioButton;
class QTableView;
class QToolButton;

namespace jov::ft {

class CFaultTreeDoc;
struct Circuit;

inline constexpr int kCutSetPageRows = 200;

// The rows of one page: each cut set's probability, cost and events as texts.
class CutSetRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        std::int32_t index = 0;  // into the document's sets
        QString probability, cost, events;
    };
    void SetRows(std::vector<Row> rows, bool with_cost);
    const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Row> rows_;
    bool with_cost_ = false;
};

// The events text of a set in a name mode (0 short, 1 long, 2 full): in full mode the set's
// text with the module separators as "_"; otherwise each event's circuit input label (short
// first or long first), "~" kept in front.
std::string cut_set_events_text(const std::string& text, int name_mode, Circuit& circuit);

// The probability as the document shows it: a percentage with the probability decimal places
// when asked, else the plain number.
QString cut_set_probability_text(double probability);

class CFTCutsetViewerDlg : public fw::Dialog {
    Q_OBJECT
public:
    // name_mode: 0 short, 1 long names (as the circuit shows them).
    CFTCutsetViewerDlg(CFaultTreeDoc& doc, Circuit& circuit, int name_mode, QWidget* parent = nullptr);

    QTableView* List() const { return list_; }
    CutSetRowModel& Rows() { return rows_; }
    QLabel* FromText() const { return from_; }
    QLabel* ToText() const { return to_; }
    QToolButton* PrevButton() const { return prev_; }
    QToolButton* NextButton() const { return next_; }
    QRadioButton* NameButton(int mode) const { return names_[mode]; }
    int FirstShown() const { return first_; }
    int SelectedRow() const { return selected_; }

    // Moves a page on (Next) or back (Prev); false when there is none.
    bool PageNext();
    bool PagePrev();
    void FillList();

    void accept() override;

private:
    int NameMode() const;

    CFaultTreeDoc& doc_;
    Circuit& circuit_;
    CutSetRowModel rows_;
    QTableView* list_ = nullptr;
    QLabel* from_ = nullptr;
    QLabel* to_ = nullptr;
    QToolButton* prev_ = nullptr;
    QToolButton* next_ = nullptr;
    QRadioButton* names_[3] = {};
    int selected_ = -1;
    int first_ = 0;
    bool with_cost_ = false;
};

}  // namespace jov::ft

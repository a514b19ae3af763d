// The dialog that combines several experts' fractile assessments of one probability: a list of
// experts by rank, the edits of one entry, Add, Update and Delete, and the combined probability.
// On OK it gives the whole assessment as one text (or none when no expert is left).
#pragma once

#include <optional>
#include <string>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace jov {

class CExpertAggDlg : public fw::Dialog {
    Q_OBJECT
public:
    // The list's columns.
    enum Column { kRank, kName, kP10, kP50, kP90, kOverlap, kExperience, kProbability, kWeight, kColumnCount };
    struct Row {
        QString cells[kColumnCount];
    };

    // `assessment`: the entry's current text when it holds an expert assessment.
    explicit CExpertAggDlg(std::optional<std::string> assessment, QWidget* parent = nullptr);

    // After OK: the assessment text, or nothing when the last expert was removed.
    const std::optional<std::string>& Assessment() const { return assessment_; }
    // The combined probability as shown ("" when it cannot be computed).
    QString Combined() const;
    int ExpertCount() const { return rows_->Count() - 1; }
    const fw::RowModel<Row>& Rows() const { return *rows_; }

    QTreeView* List() const { return list_; }
    QLineEdit* RankEdit() const { return edits_[kRank]; }
    QLineEdit* Edit(Column column) const { return edits_[column]; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* UpdateButton() const { return update_; }
    QPushButton* DeleteButton() const { return delete_; }
    // Selects a list row as a click would.
    void SelectRow(int row);

    bool OnAdd();
    bool OnUpdate();
    void OnDelete();
    void accept() override;

private:
    enum class Check { kAdd, kUpdate, kDelete };
    struct Entry {
        int rank = 0;
        double p10 = 0, p50 = 0, p90 = 0, overlap = 0;
        double mean = 0, experience = 0;
    };
    bool Validate(Check check, Entry& entry);
    void Fail(const char* message, QLineEdit* edit);
    Row RowOf(const Entry& entry) const;
    void Renumber();
    // Runs the combination; false when its total is 0 (with the warning when `warn`).
    bool Combine(bool warn);
    void OnSelectionChanged();
    int SelectedRow() const;
    QString Format(double value) const;

    std::optional<std::string> assessment_;
    fw::RowModel<Row>* rows_ = nullptr;
    QTreeView* list_ = nullptr;
    QLineEdit* edits_[kOverlap + 1] = {};
    QLabel* combined_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* delete_ = nullptr;
    int selected_rank_ = 0;
};

}  // namespace jov

// The statistics dialog of a risk profile chart ("Statistics"): the mean, median, extremes,
// variance, standard deviation, skewness and kurtosis of one shown profile, and the list of
// percentile levels the chart reports, edited in place. In percentile mode ("Specify
// Percentiles") only the list is shown.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dialogs.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace jov {

class CDistribDoc;

inline constexpr int kPercentileListRows = 10;
inline constexpr char kNoLevel[] = "(none)";

// The levels of the list's percent texts, ascending: texts that are empty, "(none)" or not a
// whole number from 1 to 99 give none; duplicates stay.
std::vector<double> collect_percentile_levels(const std::vector<std::string>& texts);

// The two columns of the list: "Percentile" (editable) and "Value".
class PercentileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PercentileListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void SetRow(int row, const std::string& percent, const std::string& value);
    const std::string& Percent(int row) const { return rows_[static_cast<std::size_t>(row)][0]; }
    const std::string& Value(int row) const { return rows_[static_cast<std::size_t>(row)][1]; }
    std::vector<std::string> Percents() const;

    // Called after the user edited a percent.
    std::function<void()> edited;

private:
    std::array<std::array<std::string, 2>, kPercentileListRows> rows_;
};

class CDistribStatsDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `percentile_mode`: only the list, under "Specify Percentiles".
    CDistribStatsDlg(CDistribDoc& document, bool percentile_mode, QWidget* parent = nullptr);

    // 0 unchanged, 2 edited and not applied, 1 applied to the chart.
    int PercentileState() const { return state_; }
    QComboBox* Profiles() const { return combo_; }
    // The eight statistic boxes: mean, median, minimum, maximum, variance, standard
    // deviation, skewness, kurtosis.
    QLineEdit* Statistic(int i) const { return boxes_[static_cast<std::size_t>(i)]; }
    QTableView* List() const { return list_; }
    PercentileListModel* ListModel() const { return model_; }
    QPushButton* UpdateButton() const { return update_; }

    // Refills the statistics and the list from the current profile.
    void RefreshStatistics();
    // Sorts the valid percents to the top and computes their values.
    void UpdatePercentileValues();

    void accept() override;

private:
    void OnProfileChanged();
    void OnUpdate();

    CDistribDoc& doc_;
    bool percentile_mode_;
    const std::uint8_t* profile_ = nullptr;
    int state_ = 0;
    QComboBox* combo_ = nullptr;
    std::array<QLineEdit*, 8> boxes_{};
    QTableView* list_ = nullptr;
    PercentileListModel* model_ = nullptr;
    QPushButton* update_ = nullptr;
};

}  // namespace jov

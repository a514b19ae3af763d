// The risk-profile series page (`CFormatSeries`): which stored risk profile each of the 32
// series of a risk profile chart shows, eight series a page. Picking the first series may switch
// the whole chart between the paired expected-value and certain-equivalent sets. Nothing reaches
// the chart before OK, which packs the chosen profiles into the first slots.
#pragma once

#include <array>
#include <cstdint>

#include "framework/dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace jov {

class CDistribDoc;
class DistribList;

// The slot kind a stored profile of that element kind is shown as; 0 drops the series.
int slot_kind_of_element(int element_kind);

inline constexpr int kSeriesPerPage = 8;
inline constexpr int kSeriesPages = 4;
inline constexpr char kSeriesNone[] = "(none)";

class CFormatSeries : public fw::PropertyPage {
    Q_OBJECT
public:
    explicit CFormatSeries(CDistribDoc& document, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnOK() override;

    // The controls, for the sheet's users and tests.
    QCheckBox* ModelOnlyBox() const { return model_only_box_; }
    QComboBox* SeriesCombo(int series) const { return combos_[static_cast<std::size_t>(series)]; }
    QLabel* SeriesLabel(int row) const { return labels_[static_cast<std::size_t>(row)]; }
    QPushButton* PrevButton() const { return prev_; }
    QPushButton* NextButton() const { return next_; }

    int ModelOnly = 1;
    int ModelKey = 0;
    int SwapAvailable = 0;
    int AllKind3 = 0;
    int AllKind4 = 0;
    int Page = 0;
    int PageCount = kSeriesPages;

private:
    DistribList* List() const;
    void FillAllLists();
    void FillList(int series);
    void ShowPage();
    void OnSeriesChanged(int series);
    void OnFirstSeriesChanged();
    // The workspace element that a list item carries; -1 for "(none)" or a block gone.
    int ElementOfItem(int series, int item) const;

    CDistribDoc& document_;
    QCheckBox* model_only_box_;
    std::array<QComboBox*, 32> combos_{};
    std::array<QLabel*, kSeriesPerPage> labels_{};
    QPushButton* prev_;
    QPushButton* next_;
    bool filling_ = false;
};

// The "Modify Data" sheet of a risk profile chart: the series page alone. True when it ended
// with OK.
bool run_modify_risk_profile_data(CDistribDoc& document, QWidget* parent);

}  // namespace jov

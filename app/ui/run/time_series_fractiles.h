// The settings dialog of a time-series percentiles run: the range of periods, the percentiles
// with their kinds (a point, or the minimum or maximum of a range), the label of the first
// period and the split by initial decision alternatives. The list rules (filling, sorting
// after an edit, the kind commands) are plain functions so they are checked without a screen;
// the list is a view over a row model of the percentile rows, whose values are edited in place.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/row_model.h"
#include "runs/time_series_percentiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace jov {

class CJovInputDoc;
class DesktopSession;
struct RunContext;
struct RunOptions;

inline constexpr char kNoPercentile[] = "(none)";
inline constexpr int kPercentileRows = 31;
// The entry that ends the percentiles a run receives (the largest double, kind point).
inline constexpr double kPercentileEnd = 1.7976931348623157e308;

// One row of the list: its value text (a whole percent or "(none)") and its kind.
struct PercentileRow {
    std::string text = kNoPercentile;
    int kind = kPercentilePoint;
    bool operator==(const PercentileRow&) const = default;
};

const char* PercentileKindText(int kind);
// The number of list rows: 32 / n - 1 with n the alternative count when split by initial
// decision alternatives, else 1.
int PercentileRowCount(bool split, int alternative_count);
// The rows for the stored fractions and kinds (stopping at the end entry), padded with
// "(none)" rows up to `row_count`.
std::vector<PercentileRow> PercentileRowsFrom(const std::vector<double>& fractions,
                                              const std::vector<int>& kinds, int row_count);
// Whether a row holds a percentile: not "(none)" and not 0.
bool RowCounts(const PercentileRow& row);
// The counting rows as fractions and kinds.
void ReadPercentileRows(const std::vector<PercentileRow>& rows, std::vector<double>& fractions,
                        std::vector<int>& kinds);
// The rows after an edit: the counting rows in ascending order with their kinds, then
// "(none)" rows up to 31.
std::vector<PercentileRow> SortPercentileRows(const std::vector<PercentileRow>& rows);
// The text an edit leaves: blanks and every non-digit dropped; an empty result is "(none)";
// a value of 0 or of 100 and more is "(none)" with `warn` set.
std::string CleanPercentileEntry(const std::string& text, bool& warn);
// The kind commands on row `s`: Point, Range Min and Range Max keep at most one range row of
// each kind, the minimum above the maximum; Type steps the row through the kinds.
void SetPercentileKind(std::vector<PercentileRow>& rows, int s, int kind);
void CyclePercentileType(std::vector<PercentileRow>& rows, int s);

// The period labels of the document analysed: a model's attribute names made identifiers
// ("Attribute%d" for a model without names), a program's "Attribute%d", a fault tree's
// "Period %d" counted from the first period.
std::vector<std::string> PeriodLabels(const CJovInputDoc& document, int first_period, int count);
// The first period and the default From and To (0-based) read from the labels: the number at
// the end of the first label with a digit, when the labels after it share its text before
// that number.
struct PeriodDetection {
    int first_period = 0;
    int from = 0;
    int to = 0;
};
PeriodDetection DetectFirstPeriod(const std::vector<std::string>& labels);
// The run settings text: "Evaluation method: " with the method's name, " from endpoints", the
// sample counts of a simulation, and the interval text. On opening a Monte Carlo model's text
// leaves out the replay; once the settings were changed (`after_change`) it names it too.
std::string PercentileRunSettingsText(const RunOptions& options, bool monte_carlo,
                                      bool from_endpoints, bool after_change = false);

inline constexpr int kMenuPercentilePoint = 61237;
inline constexpr int kMenuPercentileRangeMin = 61239;
inline constexpr int kMenuPercentileRangeMax = 61241;

class CTimeSeriesFractilesDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `run`: the run being set up, whose evaluation flags follow the run settings changed here
    // and whose model OK checks for fast sequence evaluation (null: neither); the run settings
    // are those of the session.
    explicit CTimeSeriesFractilesDlg(DesktopSession& session, RunContext* run = nullptr,
                                     QWidget* parent = nullptr);

    // Set by the caller before the dialog runs; after OK they hold the user's choice, the
    // percentiles ending with the end entry.
    int first_time_period = 0;
    int initial_alternatives = 0;
    int show_ev_ce_only = 0;
    int period_count = -1;
    int to = -1;
    int from = -1;
    std::vector<double> percentiles;
    std::vector<int> percentile_kinds;
    int from_endpoints = 0;
    CJovInputDoc* document = nullptr;
    // The number of alternatives of the model's first decision (the caller's, when it
    // qualifies for the split: at most 32 alternatives); 0: the split is not offered.
    int alternative_count = 1;
    bool monte_carlo = false;  // the compiled model requires Monte Carlo simulation

    QComboBox* FromBox() const { return from_box_; }
    QComboBox* ToBox() const { return to_box_; }
    QLineEdit* FirstPeriodEdit() const { return first_edit_; }
    QTableView* List() const { return list_; }
    QCheckBox* SplitBox() const { return split_box_; }
    QCheckBox* EvCeOnlyBox() const { return ev_ce_box_; }
    QPushButton* OkButton() const { return ok_; }
    QLabel* RunSettings() const { return settings_; }
    QPushButton* ChangeButton() const { return change_; }
    std::vector<PercentileRow> Rows() const;

    // The in-place edit of row `row` ended with `text` (cancelled edits never come here).
    void EndEdit(int row, const std::string& text);
    // Point, Range Min, Range Max, Clear and Type on the selected row.
    void OnKindCommand(int command);
    void OnClear();
    void OnType();
    void OnToggleSplit();
    void OnRangeChanged();
    // "&Change": the run settings of the main model (restricted for a replay), then the run
    // settings text again.
    void OnChange();
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DesktopSession& session_;
    void ShowRows(const std::vector<PercentileRow>& rows, int select);
    int SelectedRow() const;
    QComboBox* from_box_ = nullptr;
    QComboBox* to_box_ = nullptr;
    QLineEdit* first_edit_ = nullptr;
    fw::RowModel<PercentileRow>* rows_ = nullptr;
    QTableView* list_ = nullptr;
    QCheckBox* split_box_ = nullptr;
    QCheckBox* ev_ce_box_ = nullptr;
    QPushButton* ok_ = nullptr;
    QLabel* settings_ = nullptr;
    QPushButton* change_ = nullptr;
    RunContext* run_ = nullptr;
    bool filling_ = false;
    bool opened_ = false;
};

}  // namespace jov

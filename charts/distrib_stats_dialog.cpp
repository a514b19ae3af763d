/*
 * Shows the statistics of one chosen risk profile and lets the user edit the percentile levels the
 * chart reports. Percents are kept as text in the list model; collect_percentile_levels turns them
 * into sorted fractions, both to compute their values and to store them in the document on OK. A
 * user's edit runs the edited callback, which sets state_ to 2 until Update or a change of profile
 * applies it. The caller reads state_ once the dialog has closed. The current profile is a plain
 * pointer taken from the document's slots, so that data must outlive the dialog.
 */
#include "charts/distrib_stats_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

#include "core/errors.h"
#include "core/number_display.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"
#include "results/risk_profile_statistics.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kOutOfRange[] = "Please enter an integer between 1 and 99.";

// The text as a whole number the way the list reads it: leading digits, 0 for none.
int leading_number(const std::string& text) {
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops once the number has passed a million, so a long run of digits cannot overflow.
        // Such a number is far above 99 and is refused whatever follows.
        if (value > 1000000) break;
    }
    return static_cast<int>(negative ? -value : value);
}

// Rounds rather than truncates: 0.29 * 100.0 comes out just below 29 in floating point and would
// otherwise print as 28.
std::string whole_percent(double level) { return std::to_string(static_cast<int>(std::lround(level * 100.0))); }

}  // namespace

// Repeated selection: each pass drops the unusable texts it meets and takes the smallest number
// left. "50", "(none)", "5", "50" gives 0.05, 0.5, 0.5 in three passes, and a fourth finds nothing
// left.
std::vector<double> collect_percentile_levels(const std::vector<std::string>& texts) {
    std::vector<double> levels;
    std::vector<bool> taken(texts.size(), false);
    for (;;) {
        int winner = -1;
        int best = 0;
        bool any = false;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (taken[i]) continue;
            any = true;
            const int n = leading_number(texts[i]);
            if (texts[i].empty() || texts[i] == kNoLevel || n < 1 || n > 99) {
                taken[i] = true;
                continue;
            }
            // The strict comparison leaves the earlier of two equal numbers as the winner; the
            // later one is taken in the next pass.
            if (winner < 0 || n < best) {
                winner = static_cast<int>(i);
                best = n;
            }
        }
        // A pass that meets only unusable texts has no winner but marks them all taken, so the
        // next pass ends the loop here.
        if (!any) break;
        if (winner >= 0) {
            taken[static_cast<std::size_t>(winner)] = true;
            levels.push_back(best / 100.0);
        }
    }
    return levels;
}

// ---- The list ---------------------------------------------------------------------------------

PercentileListModel::PercentileListModel(QObject* parent) : QAbstractTableModel(parent) {
    for (auto& r : rows_) r = {kNoLevel, ""};
}

// A valid parent has no children, as Qt expects of a flat table; the same holds for the columns.
int PercentileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kPercentileListRows; }
int PercentileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PercentileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const std::string& text = rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole) return QString::fromStdString(text);
    // Editing starts from the row's number ("(none)" reads 0).
    if (role == Qt::EditRole) return QString::number(leading_number(text));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(index.column() == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant PercentileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Percentile") : QStringLiteral("Value");
}

Qt::ItemFlags PercentileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Values are computed from the percents, so only the first column can be edited; setData
    // refuses the other one too.
    if (index.column() == 0) f |= Qt::ItemIsEditable;
    return f;
}

// Keeps only the digits of the typed text, so "25%" becomes "25". Clearing the cell gives
// "(none)", while text without a digit leaves the percent empty; collect_percentile_levels skips
// both.
bool PercentileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0) return false;
    const std::string typed = value.toString().toStdString();
    std::string digits;
    for (char c : typed)
        if (c >= '0' && c <= '9') digits += c;
    std::string text = kNoLevel;
    if (!typed.empty()) {
        const int n = leading_number(digits);
        // Leading zeros read as nothing: "0050" is 50.
        if (!digits.empty() && (n == 0 || n >= 100)) {
            // The refused number is not kept: text is still "(none)", so the row loses its former
            // percent as well.
            show_warning(kOutOfRange);
        } else {
            text = digits;
        }
    }
    // The value is cleared because it belonged to the old percent; UpdatePercentileValues fills it
    // in again.
    SetRow(index.row(), text, "");
    if (edited) edited();
    return true;
}

// Tells the view that both cells changed but does not call edited, so filling the list from code
// never counts as a user's edit.
void PercentileListModel::SetRow(int row, const std::string& percent, const std::string& value) {
    rows_[static_cast<std::size_t>(row)] = {percent, value};
    Q_EMIT dataChanged(index(row, 0), index(row, 1));
}

std::vector<std::string> PercentileListModel::Percents() const {
    std::vector<std::string> out;
    for (const auto& r : rows_) out.push_back(r[0]);
    return out;
}

// ---- The dialog -------------------------------------------------------------------------------

CDistribStatsDlg::CDistribStatsDlg(CDistribDoc& document, bool percentile_mode, QWidget* parent)
    : fw::Dialog(parent, "IDD_DIST_STATS"), doc_(document), percentile_mode_(percentile_mode) {
    setWindowTitle(percentile_mode ? QStringLiteral("Specify Percentiles") : QStringLiteral("Statistics"));
    auto* outer = new QHBoxLayout(this);
    auto* left = new QWidget(this);
    auto* grid = new QGridLayout(left);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Distribution:"), left), 0, 0);
    combo_ = new QComboBox(left);
    grid->addWidget(combo_, 0, 1);
    // The order must match kStats in RefreshStatistics, since both tables index boxes_. Box i sits
    // in grid row i + 1, below the profile choice, which leaves row 9 for the note.
    static const char* const kNames[8] = {"Mean:", "Median:", "Min:", "Max:", "Variance:", "Standard Deviation:",
                                          "Skewness:", "Kurtosis:"};
    for (int i = 0; i < 8; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(kNames[i]), left), i + 1, 0);
        auto* box = new QLineEdit(left);
        box->setReadOnly(true);
        box->setAlignment(Qt::AlignRight);
        boxes_[static_cast<std::size_t>(i)] = box;
        grid->addWidget(box, i + 1, 1);
    }
    auto* note = new QLabel(QStringLiteral("Distribution statistics have also been written to the log."), left);
    note->setWordWrap(true);
    grid->addWidget(note, 9, 0, 1, 2);
    outer->addWidget(left);

    auto* right = new QVBoxLayout;
    list_ = new QTableView(this);
    model_ = new PercentileListModel(this);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    right->addWidget(list_);
    update_ = new QPushButton(QStringLiteral("&Update Percentile Values"), this);
    right->addWidget(update_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    right->addWidget(buttons);
    outer->addLayout(right);
    // The profile choice is filled even when hidden, so the list still has a profile, the first by
    // name, to compute values from.
    if (percentile_mode) left->hide();

    // The shown profiles by name, sorted.
    combo_->setInsertPolicy(QComboBox::InsertAlphabetically);
    // Profile names come from the list that owns the chart's data: a percentile chart has a
    // private one, other charts use the workspace's.
    const DistribList* list = doc_.IsPercentileChart() ? &doc_.private_list : doc_.WorkspaceList();
    std::vector<std::pair<std::string, const std::uint8_t*>> names;
    for (const ProfileSlot& s : doc_.slots) {
        if ((s.flags & kSlotHidden) || s.data == nullptr || list == nullptr) continue;
        const int index = list->IndexOfData(s.data);
        if (index >= 0) names.emplace_back(list->GetName(index), s.data);
    }
    // Two profiles of the same name stay in slot order.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The item carries the address of the profile's data as an integer, which is turned back into
    // a pointer when the item is chosen.
    for (const auto& [name, data] : names)
        combo_->addItem(QString::fromStdString(name), QVariant::fromValue(reinterpret_cast<quintptr>(data)));
    if (combo_->count() > 0) {
        combo_->setCurrentIndex(0);
        // The change signal is not connected yet, so the first profile has to be set by hand.
        profile_ = reinterpret_cast<const std::uint8_t*>(combo_->itemData(0).value<quintptr>());
    }
    if (doc_.percentile_levels.empty()) doc_.SetDefaultPercentiles();
    for (int i = 0; i < kPercentileListRows; ++i)
        model_->SetRow(i, i < static_cast<int>(doc_.percentile_levels.size())
                              ? whole_percent(doc_.percentile_levels[static_cast<std::size_t>(i)])
                              : std::string(kNoLevel),
                       "");
    list_->selectRow(0);
    RefreshStatistics();
    update_->setEnabled(false);

    // An edit only marks the list as pending and offers Update; nothing is sorted or computed
    // while the user is still typing percents.
    model_->edited = [this] {
        state_ = 2;
        update_->setEnabled(true);
    };
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int) { OnProfileChanged(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CDistribStatsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDistribStatsDlg::reject);
}

void CDistribStatsDlg::RefreshStatistics() {
    if (!percentile_mode_) {
        using Stat = double (*)(const std::uint8_t*);
        // Same order as kNames in the constructor.
        static const Stat kStats[8] = {risk_profile_mean,     risk_profile_median,  risk_profile_min,
                                       risk_profile_max,      risk_profile_variance, risk_profile_std_dev,
                                       risk_profile_skewness, risk_profile_kurtosis};
        for (int i = 0; i < 8; ++i)
            boxes_[static_cast<std::size_t>(i)]->setText(
                profile_ ? QString::fromStdString(fixed_text(kStats[i](profile_), number_display.decimal_places))
                         : QString());
    }
    UpdatePercentileValues();
}

void CDistribStatsDlg::UpdatePercentileValues() {
    // Without a profile the rows stay as typed, unsorted and with no values.
    if (profile_ == nullptr) return;
    // Rewrites the list from the collected levels: 90, "(none)", 10 becomes 10, 90, and "(none)"
    // in the rows after them. The levels come from the rows themselves, so there are never more
    // levels than rows.
    const std::vector<double> levels = collect_percentile_levels(model_->Percents());
    std::vector<double> values;
    risk_profile_percentiles(profile_, levels, values);
    for (int i = 0; i < kPercentileListRows; ++i) {
        if (i < static_cast<int>(levels.size())) {
            const std::size_t k = static_cast<std::size_t>(i);
            model_->SetRow(i, whole_percent(levels[k]),
                           k < values.size() ? fixed_text(values[k], number_display.decimal_places) : std::string());
        } else {
            model_->SetRow(i, kNoLevel, "");
        }
    }
}

void CDistribStatsDlg::OnUpdate() {
    state_ = 1;
    UpdatePercentileValues();
    update_->setEnabled(false);
}

void CDistribStatsDlg::OnProfileChanged() {
    const int i = combo_->currentIndex();
    profile_ = i >= 0 ? reinterpret_cast<const std::uint8_t*>(combo_->itemData(i).value<quintptr>()) : nullptr;
    // The refresh below sorts and computes the edited percents too, so a pending edit counts as
    // applied from here on.
    if (state_ == 2) state_ = 1;
    RefreshStatistics();
}

void CDistribStatsDlg::accept() {
    // Percentile mode stores the list on every OK. The statistics mode stores it only when the
    // edits were applied by Update or a change of profile.
    if (percentile_mode_ || state_ == 1) {
        if (percentile_mode_ && state_ == 2) {
            // Without a profile the list is not sorted; the levels still go in order.
            UpdatePercentileValues();
            state_ = 1;
        }
        doc_.percentile_levels = collect_percentile_levels(model_->Percents());
        doc_.Touch();
    } else {
        // Edits that were never applied are dropped, and 0 tells the caller that the levels did
        // not change.
        state_ = 0;
    }
    fw::Dialog::accept();
}

}  // namespace jov

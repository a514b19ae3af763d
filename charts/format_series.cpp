/*
 * Lets the user choose which stored profile of the workspace each series of a risk profile chart
 * shows. The constructor creates all the combos, stacked four deep in eight rows, and OnInitDialog
 * then fills them from the document's slots. Each combo item carries the address of a profile's
 * data block, and ElementOfItem turns it back into a workspace index when a kind is needed.
 * FillAllLists has to run before a swap, since it sets the flags that OnFirstSeriesChanged tests.
 * The picks stay in the combos until OnOK rewrites the slots.
 */
#include "charts/format_series.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdio>

#include "results/distribution_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kModelOnlyText[] = "&Display risk profile data from this model only";

// Gives null for an index outside the list, such as the -1 of an empty combo, and also for
// "(none)", whose item data is 0.
const std::uint8_t* block_of(const QComboBox* combo, int item) {
    if (item < 0 || item >= combo->count()) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(combo->itemData(item).value<quintptr>());
}

}  // namespace

// Several stored kinds share one slot kind: 1 and 5 both give 2, for example. The result -1 is a
// real slot kind, which OnOK stores and the series swap looks for; only 0 makes OnOK leave the
// profile out.
int slot_kind_of_element(int element_kind) {
    switch (element_kind) {
    case 0: return 1;
    case 1:
    case 5: return 2;
    case 2:
    case 6: return 3;
    case 3:
    case 4:
    case 7:
    case 8: return -1;
    case 13: return 6;
    case 14: return 7;
    case 15: return 4;
    case 16: return 5;
    default: return 0;
    }
}

CFormatSeries::CFormatSeries(CDistribDoc& document, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Data"), parent), document_(document) {
    setObjectName(QStringLiteral("IDD_FORMAT_SERIES"));
    auto* layout = new QVBoxLayout(this);
    model_only_box_ = new QCheckBox(this);
    layout->addWidget(model_only_box_);
    auto* grid = new QGridLayout;
    for (int row = 0; row < kSeriesPerPage; ++row) {
        auto* label = new QLabel(this);
        labels_[static_cast<std::size_t>(row)] = label;
        grid->addWidget(label, row, 0);
        for (int layer = 0; layer < kSeriesPages; ++layer) {
            const int series = layer * kSeriesPerPage + row;
            auto* combo = new QComboBox(this);
            combo->setObjectName(QStringLiteral("Series%1").arg(series + 1));
            combo->setMinimumContentsLength(32);
            combos_[static_cast<std::size_t>(series)] = combo;
            grid->addWidget(combo, row, 1);
            if (layer == 0) label->setBuddy(combo);
            // Changes made by code emit this signal too, so filling_ keeps list filling and the
            // swap itself from being taken as a pick by the user.
            connect(combo, &QComboBox::currentIndexChanged, this, [this, series] {
                if (!filling_) OnSeriesChanged(series);
            });
        }
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    prev_ = new QPushButton(QStringLiteral("<< &Prev"), this);
    next_ = new QPushButton(QStringLiteral("&Next >>"), this);
    buttons->addStretch(1);
    buttons->addWidget(prev_);
    buttons->addWidget(next_);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(model_only_box_, &QCheckBox::clicked, this, [this] { FillAllLists(); });
    connect(prev_, &QPushButton::clicked, this, [this] {
        if (Page > 0) --Page;
        ShowPage();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (Page < PageCount - 1) ++Page;
        ShowPage();
    });
    OnInitDialog();
}

DistribList* CFormatSeries::List() const { return document_.WorkspaceList(); }

int CFormatSeries::ElementOfItem(int series, int item) const {
    const std::uint8_t* block = block_of(combos_[static_cast<std::size_t>(series)], item);
    const DistribList* list = List();
    return block != nullptr && list != nullptr ? list->IndexOfData(block) : -1;
}

void CFormatSeries::OnInitDialog() {
    model_only_box_->setText(QString::fromLatin1(kModelOnlyText));
    // The chart's own workspace holds the model; a chart in none has no model to keep to.
    CJovDoc* workspace = document_.workspace;
    // Zero stands for no usable model: it disables the box and switches off the model filter in
    // FillList.
    ModelKey = 0;
    if (workspace != nullptr && workspace->FindRunnableByKey(document_.ModelKey()) != nullptr)
        ModelKey = document_.ModelKey();
    model_only_box_->setEnabled(ModelKey != 0);
    if (const DistribList* list = List()) {
        // One shown profile of another model is enough to open with the full list; the filter
        // would leave it out and its combo would fall back to "(none)".
        for (const ProfileSlot& s : document_.slots) {
            const int element = s.data != nullptr ? list->IndexOfData(s.data) : -1;
            if (element >= 0 && list->GetModelKey(element) != ModelKey) {
                ModelOnly = 0;
                break;
            }
        }
    }
    model_only_box_->setChecked(ModelOnly != 0);
    FillAllLists();
}

void CFormatSeries::FillAllLists() {
    ModelOnly = model_only_box_->isChecked() ? 1 : 0;
    // Both flags stay 1 when no series is selected or the box is off, and equal flags rule out a
    // swap below. With only kind 3 profiles selected they end as 1 and 0, and the search asks for
    // kind 4.
    AllKind3 = AllKind4 = 1;
    const DistribList* list = List();
    for (int i = 0; i < kProfileSlotCount; ++i) {
        combos_[static_cast<std::size_t>(i)]->setEnabled(true);
        FillList(i);
        if (ModelOnly == 0 || (AllKind3 == 0 && AllKind4 == 0)) continue;
        const int selected = combos_[static_cast<std::size_t>(i)]->currentIndex();
        if (selected <= 0) continue;
        const int element = ElementOfItem(i, selected);
        if (element >= 0) {
            AllKind3 = list->GetKind(element) == 3 ? 1 : 0;
            AllKind4 = list->GetKind(element) == 4 ? 1 : 0;
        } else {
            AllKind3 = AllKind4 = 0;
        }
    }
    SwapAvailable = 0;
    if (ModelOnly != 0 && (AllKind3 != 0) != (AllKind4 != 0) && list != nullptr)
        SwapAvailable = list->Find(document_.ModelKey(), AllKind3 != 0 ? 4 : 3, -1, AllKind3) >= 0 ? 1 : 0;
    ShowPage();
}

void CFormatSeries::FillList(int series) {
    QComboBox* combo = combos_[static_cast<std::size_t>(series)];
    const ProfileSlot& slot = document_.slots[static_cast<std::size_t>(series)];
    filling_ = true;
    combo->clear();
    combo->addItem(QString::fromLatin1(kSeriesNone), QVariant::fromValue<quintptr>(0));
    // The selection comes from the document's slot and not from the combo, so refilling returns
    // the series to what the chart holds. A block the filter left out gives "(none)".
    int selected = 0;
    if (const DistribList* list = List()) {
        for (int i = 0; i < list->GetCount(); ++i) {
            if (ModelOnly != 0 && ModelKey != 0 && list->GetModelKey(i) != ModelKey) continue;
            const std::uint8_t* block = list->GetData(i);
            combo->addItem(QString::fromStdString(list->GetName(i)),
                           QVariant::fromValue(reinterpret_cast<quintptr>(block)));
            if (slot.kind != 0 && slot.data != nullptr && block == slot.data) selected = combo->count() - 1;
        }
    }
    combo->setCurrentIndex(selected);
    filling_ = false;
}

void CFormatSeries::ShowPage() {
    for (int k = 0; k < kSeriesPerPage; ++k) {
        // Numbers run from 1 across the pages: row 3 of page 1 gives 12, the text "Series 1&2" and
        // combo 11. The ampersand makes the last digit the shortcut key, and eight numbers in a
        // row do not share a last digit.
        const int number = kSeriesPerPage * Page + k + 1;
        char text[32];
        std::snprintf(text, sizeof text, "Series %d&%d", number / 10, number % 10);
        labels_[static_cast<std::size_t>(k)]->setText(QString::fromLatin1(text));
        labels_[static_cast<std::size_t>(k)]->setBuddy(combos_[static_cast<std::size_t>(number - 1)]);
    }
    for (int i = 0; i < kProfileSlotCount; ++i) {
        const bool shown = i / kSeriesPerPage == Page;
        combos_[static_cast<std::size_t>(i)]->setEnabled(shown);
        combos_[static_cast<std::size_t>(i)]->setVisible(shown);
    }
    prev_->setEnabled(Page != 0);
    next_->setEnabled(Page < PageCount - 1);
}

void CFormatSeries::OnSeriesChanged(int series) {
    if (series == 0) {
        OnFirstSeriesChanged();
        return;
    }
    SwapAvailable = 0;
}

void CFormatSeries::OnFirstSeriesChanged() {
    const DistribList* list = List();
    const int element = ElementOfItem(0, combos_[0]->currentIndex());
    const int kind = element >= 0 ? list->GetKind(element) : 0;
    const int sub1 = element >= 0 ? list->GetSubIndex(element, 1) : -1;
    const bool other_set = (kind == 3 && AllKind4 != 0) || (kind == 4 && AllKind3 != 0);
    // The swap needs the profile with sub-index 0 of the kind not shown now, and a chart whose
    // first slot has kind -1. A pick that fails one test withdraws the offer as well.
    if (element < 0 || SwapAvailable == 0 || document_.slots[0].kind != -1 || !other_set || sub1 != 0) {
        SwapAvailable = 0;
        return;
    }
    const int new_kind = AllKind3 != 0 ? 4 : 3;
    int counter = 1;
    filling_ = true;
    // j is the sub-index searched for and counter the series to fill, so a missing sub-index
    // leaves no gap: if 2 is not found, 3 goes to the series with index 2.
    for (int j = 1; j < kProfileSlotCount && counter < kProfileSlotCount; ++j) {
        if (document_.slots[static_cast<std::size_t>(counter)].kind != -1) break;
        const int found = list->Find(document_.ModelKey(), new_kind, j, new_kind == 4 ? 1 : 0);
        if (found < 0) continue;
        QComboBox* combo = combos_[static_cast<std::size_t>(counter)];
        const std::uint8_t* block = list->GetData(found);
        for (int item = 0; item < combo->count(); ++item)
            if (block_of(combo, item) == block) {
                combo->setCurrentIndex(item);
                break;
            }
        ++counter;
    }
    for (int i = counter; i < kProfileSlotCount; ++i) combos_[static_cast<std::size_t>(i)]->setCurrentIndex(0);
    filling_ = false;
    // The other set is now the one shown; exchanging the flags lets the user pick from the former
    // set and swap back.
    std::swap(AllKind3, AllKind4);
}

void CFormatSeries::OnOK() {
    const DistribList* list = List();
    int next = 0;
    for (int i = 0; i < kProfileSlotCount; ++i) {
        QComboBox* combo = combos_[static_cast<std::size_t>(i)];
        // next is at most i, so a profile is written only into a slot this loop has already
        // cleared. With picks in series 0, 2 and 5 the slots 0, 1 and 2 are filled.
        document_.SetProfileSlot(i, 0, {}, nullptr, 0, 0);
        document_.slots[static_cast<std::size_t>(i)].flags &= ~kSlotHidden;
        const int element = ElementOfItem(i, combo->currentIndex());
        if (element < 0) continue;
        const int kind = slot_kind_of_element(list->GetKind(element));
        if (kind == 0) continue;
        document_.SetProfileSlot(next++, kind, combo->currentText().toStdString(), list->GetData(element), 0, 0);
    }
    document_.Touch();
    document_.display_flags16 |= kDistribCustomised;
}

bool run_modify_risk_profile_data(CDistribDoc& document, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Modify Data"), parent);
    sheet.SetHelpTopic("IDD_FORMAT_SERIES");
    sheet.AddPage(new CFormatSeries(document, &sheet));
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace jov

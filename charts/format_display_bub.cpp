#include "charts/format_display_bub.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "results/bubble_document.h"

namespace jov {

namespace {

constexpr int kContentProjectAndAlternative = 0;
constexpr int kContentAlternative = 1;
constexpr int kContentProjectId = 2;

}  // namespace

CFormatDisplayBub::CFormatDisplayBub(CBubbleDoc& chart, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Display"), parent), chart_(chart) {
    setObjectName(QStringLiteral("IDD_FORMAT_DISPLAY_BUB"));
    const bool alternatives = (chart.chart_kind & kBubbleAlternativeRatio) != 0;
    const bool plain = chart.IsBubble();
    auto* layout = new QVBoxLayout(this);
    size_label_ = new QLabel(QStringLiteral("Bubble information"), this);
    size_percent_ = new QCheckBox(QStringLiteral("Display as percent"), this);
    size_probability_ = new QCheckBox(QStringLiteral("Probability"), this);
    auto* size_row = new QHBoxLayout;
    size_row->addWidget(size_label_);
    size_row->addWidget(size_percent_);
    size_row->addWidget(size_probability_);
    size_row->addStretch(1);
    layout->addLayout(size_row);
    // Only a plain bubble chart keeps its size format on this page.
    size_label_->setVisible(plain);
    size_percent_->setVisible(plain);
    size_probability_->setVisible(plain);

    layout->addWidget(new QLabel(QStringLiteral("Bubble Captions"), this));
    show_ = new QCheckBox(QStringLiteral("&Show"), this);
    limit_ = new QCheckBox(QStringLiteral("Limit le&ngth to:"), this);
    limit_edit_ = new QLineEdit(this);
    limit_edit_->setValidator(new QIntValidator(-1, 9999, limit_edit_));
    auto* limit_row = new QHBoxLayout;
    limit_row->addWidget(limit_);
    limit_row->addWidget(limit_edit_);
    limit_row->addStretch(1);
    layout->addWidget(show_);
    layout->addLayout(limit_row);
    content_ = new QButtonGroup(this);
    const char* const texts[3] = {alternatives ? "With Pr&oject && Alternative" : "With Pr&oject", "With &Alternative Only",
                                  "With Pro&ject ID"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(texts[i]), this);
        content_->addButton(radio, i);
        layout->addWidget(radio);
    }
    ContentButton(kContentAlternative)->setVisible(alternatives);
    layout->addStretch(1);

    // The page's state from the chart.
    const std::uint32_t options = chart.chart_options;
    const int content = (options & kBubbleAlternativeOnly)   ? kContentAlternative
                        : (options & kBubbleProjectId) ? kContentProjectId
                                                       : kContentProjectAndAlternative;
    ContentButton(content)->setChecked(true);
    show_->setChecked((options & kBubbleCaptionsHidden) == 0);
    limit_->setChecked((options & kBubbleCaptionsLimited) != 0);
    limit_edit_->setText(QString::number(chart.caption_limit));
    size_percent_->setChecked((options & kBubbleSizePercent) != 0);
    size_probability_->setChecked((options & kBubbleSizeProbability) != 0);
    connect(show_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    connect(limit_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    UpdateEnabling();
}

QRadioButton* CFormatDisplayBub::ContentButton(int content) const {
    return qobject_cast<QRadioButton*>(content_->button(content));
}

void CFormatDisplayBub::UpdateEnabling() {
    const bool shown = show_->isChecked();
    limit_->setEnabled(shown);
    ContentButton(kContentProjectAndAlternative)->setEnabled(shown);
    ContentButton(kContentProjectId)->setEnabled(shown);
    ContentButton(kContentAlternative)->setEnabled(shown && (chart_.chart_kind & kBubbleAlternativeRatio) != 0);
    limit_edit_->setEnabled(shown && limit_->isChecked());
}

void CFormatDisplayBub::OnOK() {
    std::uint32_t options = chart_.chart_options;
    const auto set = [&options](std::uint32_t bit, bool on) { options = on ? options | bit : options & ~bit; };
    if (chart_.IsBubble()) set(kBubbleSizePercent, size_percent_->isChecked());
    // Charts from a grid's columns keep their size format: their attributes carry no probability.
    if (chart_.source_flags == 0) set(kBubbleSizeProbability, size_probability_->isChecked());
    set(kBubbleCaptionsHidden, !show_->isChecked());
    set(kBubbleCaptionsLimited, limit_->isChecked());
    options &= ~(kBubbleAlternativeOnly | kBubbleProjectId);
    if (content_->checkedId() == kContentAlternative) options |= kBubbleAlternativeOnly;
    if (content_->checkedId() == kContentProjectId) options |= kBubbleProjectId;
    chart_.chart_options = options;
    bool ok = false;
    const int limit = limit_edit_->text().toInt(&ok);
    if (ok) chart_.caption_limit = limit;
    chart_.Touch();
}

bool run_bubble_label_options(CBubbleDoc& chart, QWidget* parent) {
    fw::PropertySheet sheet(QStringLiteral("Label Options"), parent);
    sheet.SetHelpTopic("IDD_FORMAT_DISPLAY_BUB");
    sheet.AddPage(new CFormatDisplayBub(chart, &sheet));
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace jov

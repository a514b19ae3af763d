/*
 * Asks how an arc's influenced node depends on the influencing event and turns the two check boxes
 * into the arc's type bits. edit_influence_type sets the dialog's public fields, runs it and hands
 * the resulting bits to change_arc_type. The fields must be set before the dialog is shown,
 * because Start reads them once, on the first show. After that the check boxes hold the answer,
 * and UpdatePicture and accept copy them back into the fields.
 */
#include "nodedef/ui/infl_type_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "platform/profile.h"
#include "views/diagram_edit.h"

namespace jov {

namespace {

// Indexed by the influenced node's kind, 0 to 3, as are the two arrays below, so all three must
// keep the same order.
constexpr const char* kCaptions[4] = {"Decision Influence Type", "Chance Influence Type", "Controlled Influence Type",
                                      "Value Influence Type"};
constexpr const char* kDefaultTexts[4] = {
    "Make this the &default decision influence type", "Make this the &default chance influence type",
    "Make this the &default controlled influence type", "Make this the &default value influence type"};
// The values bit of each kind of influenced node.
constexpr std::uint32_t kValuesBits[4] = {kInflDecisionValues, kInflChanceValues, kInflControlledValues,
                                          kInflValueValues};

QString theme_of(int picture) {
    switch (picture) {
    case CInflArcTypeDlg::kPictureBoth: return QStringLiteral("view-list-tree");
    case CInflArcTypeDlg::kPictureValues: return QStringLiteral("accessories-calculator");
    case CInflArcTypeDlg::kPictureProbabilities: return QStringLiteral("view-statistics");
    default: return QStringLiteral("process-stop");
    }
}

}  // namespace

CInflArcTypeDlg::CInflArcTypeDlg(QWidget* parent) : fw::Dialog(parent, "IDD_ARC_TYPE_CHANCE_SIMPLE") {
    setWindowTitle(QStringLiteral("Chance Event Influence Type"));
    auto* layout = new QVBoxLayout(this);
    probabilities_group_ = new QGroupBox(QStringLiteral("Probabilities"), this);
    probabilities_ = new QCheckBox(QStringLiteral("Different &probabilities for each conditioning event state"),
                                   probabilities_group_);
    (new QVBoxLayout(probabilities_group_))->addWidget(probabilities_);
    values_group_ = new QGroupBox(QStringLiteral("Values"), this);
    values_ = new QCheckBox(QStringLiteral("Different &values for each conditioning event state"), values_group_);
    (new QVBoxLayout(values_group_))->addWidget(values_);
    layout->addWidget(probabilities_group_);
    layout->addWidget(values_group_);
    auto* row = new QHBoxLayout;
    icon_ = new QLabel(this);
    make_default_ = new QCheckBox(QStringLiteral("Make this the &default influence type"), this);
    row->addWidget(icon_);
    row->addWidget(make_default_, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CInflArcTypeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CInflArcTypeDlg::reject);
    layout->addWidget(buttons);
    // setChecked does not emit clicked, and Start relies on that: a signal from its first
    // setChecked would run UpdatePicture, which would overwrite m_bDiffValues from the values box
    // before that box is filled.
    connect(probabilities_, &QCheckBox::clicked, this, &CInflArcTypeDlg::UpdatePicture);
    connect(values_, &QCheckBox::clicked, this, &CInflArcTypeDlg::UpdatePicture);
}

void CInflArcTypeDlg::showEvent(QShowEvent* event) {
    if (!started_) Start();
    fw::Dialog::showEvent(event);
}

void CInflArcTypeDlg::Start() {
    started_ = true;
    // With an arc, its present flags replace whatever the caller put in the two fields; without
    // one, the preset fields stand.
    if (m_pArc) {
        m_bDiffValues = (m_pArc->flags & kArcValues) != 0;
        m_bDiffProbs = (m_pArc->flags & kArcProbabilities) != 0;
    }
    // A kind outside 0 to 3, such as the initial -1, keeps the texts set by the constructor.
    if (m_nKind >= 0 && m_nKind < 4) {
        setWindowTitle(QString::fromLatin1(kCaptions[m_nKind]));
        make_default_->setText(QString::fromLatin1(kDefaultTexts[m_nKind]));
    }
    const bool chance = m_nKind == kChanceNode;
    probabilities_group_->setVisible(chance);
    // A chance node that is not discrete gets only the probabilities box, which then answers for
    // its values as well.
    values_group_->setVisible(!chance || m_bDiscreteChance);
    probabilities_->setChecked(m_bDiffProbs);
    values_->setChecked(m_bDiffValues);
    make_default_->setChecked(m_bMakeDefault);
    UpdatePicture();
}

void CInflArcTypeDlg::UpdatePicture() {
    m_bDiffProbs = probabilities_->isChecked();
    m_bDiffValues = values_->isChecked();
    // With only the probabilities box ticked, a discrete chance node shows the probabilities
    // picture, while a chance node that is not discrete shows the one for both, since its single
    // box stands for both.
    const bool chance = m_nKind == kChanceNode;
    if (!m_bDiffProbs && !m_bDiffValues)
        picture_ = kPictureNone;
    else if (!m_bDiffProbs)
        picture_ = kPictureValues;
    else if (!m_bDiffValues)
        picture_ = m_bDiscreteChance ? kPictureProbabilities : kPictureBoth;
    else
        picture_ = chance ? kPictureBoth : kPictureValues;
    icon_->setPixmap(QIcon::fromTheme(theme_of(picture_)).pixmap(32, 32));
}

void CInflArcTypeDlg::accept() {
    m_bDiffProbs = probabilities_->isChecked();
    m_bDiffValues = values_->isChecked();
    m_bMakeDefault = make_default_->isChecked();
    if (m_bMakeDefault && m_pDefaults && m_nKind >= 0 && m_nKind < 4) {
        // Works on a copy of the word and touches only the bits of this kind, so the defaults of
        // the other kinds survive. For kind 3 with the values box ticked, 0x201 becomes 0x1201;
        // with it unticked, 0x1201 becomes 0x201.
        std::uint32_t word = *m_pDefaults;
        const std::uint32_t values_bit = kValuesBits[m_nKind];
        word = m_bDiffValues ? word | values_bit : word & ~values_bit;
        if (m_nKind == kChanceNode)
            word = m_bDiffProbs ? word | kInflChanceProbabilities : word & ~kInflChanceProbabilities;
        *m_pDefaults = word;
        profile_put_int("InflTypeDefaults", static_cast<int>(word));
    }
    fw::Dialog::accept();
}

bool edit_influence_type(CDrawDoc& model, ModelArc& arc, std::uint32_t& defaults, QWidget* parent) {
    ModelNode* to = arc.to;
    CInflArcTypeDlg dialog(parent);
    dialog.m_nKind = to->kind;
    dialog.m_pDefaults = &defaults;
    dialog.m_pArc = &arc;
    // Continuous nodes and nodes with named distributions do not count as discrete.
    dialog.m_bDiscreteChance =
        to->kind == kChanceNode && !(to->flags & (kNodeContinuous | kNodeNamedDistributions));
    if (dialog.exec() != QDialog::Accepted) return false;
    std::uint32_t bits = 0;
    if (to->kind == kChanceNode) {
        // For a chance node that is not discrete the values bit follows the probabilities box, so
        // the arc gets both bits or neither. A discrete one sets each bit from its own box.
        const bool values = dialog.m_bDiscreteChance ? dialog.m_bDiffValues : dialog.m_bDiffProbs;
        if (dialog.m_bDiffProbs) bits |= kArcProbabilities;
        if (values) bits |= kArcValues;
    } else if (dialog.m_bDiffValues) {
        bits |= kArcValues;
    }
    return change_arc_type(model, arc, bits);
}

}  // namespace jov

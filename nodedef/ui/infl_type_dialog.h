// The influence type dialog: whether the influenced node's probabilities, values or both
// differ by the state of the influencing event, optionally kept as the default influence type
// for nodes of that kind (in the model's default word and the profile's "InflTypeDefaults").
#pragma once

#include <cstdint>

#include "framework/dialogs.h"

class QCheckBox;
class QGroupBox;
class QLabel;

namespace jov {

struct ModelArc;

// Bits of the default influence word.
inline constexpr std::uint32_t kInflDecisionValues = 0x1;
inline constexpr std::uint32_t kInflControlledValues = 0x10;
inline constexpr std::uint32_t kInflChanceValues = 0x100;
inline constexpr std::uint32_t kInflChanceProbabilities = 0x200;
inline constexpr std::uint32_t kInflValueValues = 0x1000;

class CDrawDoc;

// Asks what the arc means (a double-click on it in the diagram) and applies the answer: data of
// the influenced node gains or loses the influencing event's dimension (the loss asked about
// first). `defaults` is the model window's default influence word. True when the arc changed.
bool edit_influence_type(CDrawDoc& model, ModelArc& arc, std::uint32_t& defaults, QWidget* parent = nullptr);

class CInflArcTypeDlg : public fw::Dialog {
    Q_OBJECT
public:
    // The picture shown for the answers (the icon resource it stands for).
    enum Picture { kPictureBoth = 401, kPictureNone = 402, kPictureValues = 403, kPictureProbabilities = 404 };

    explicit CInflArcTypeDlg(QWidget* parent = nullptr);

    bool m_bDiffProbs = false;
    bool m_bDiffValues = false;
    bool m_bMakeDefault = false;
    int m_nKind = -1;                      // the influenced node's kind
    std::uint32_t* m_pDefaults = nullptr;  // the model's default influence word
    const ModelArc* m_pArc = nullptr;
    bool m_bDiscreteChance = false;

    QCheckBox* Probabilities() const { return probabilities_; }
    QCheckBox* Values() const { return values_; }
    QCheckBox* MakeDefault() const { return make_default_; }
    QGroupBox* ProbabilitiesGroup() const { return probabilities_group_; }
    QGroupBox* ValuesGroup() const { return values_group_; }
    int ShownPicture() const { return picture_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Start();
    void UpdatePicture();

    QGroupBox* probabilities_group_;
    QGroupBox* values_group_;
    QCheckBox* probabilities_;
    QCheckBox* values_;
    QCheckBox* make_default_;
    QLabel* icon_;
    int picture_ = kPictureNone;
    bool started_ = false;
};

}  // namespace jov

// The influence type dialog: its start values from the arc, what it shows per kind of node,
// the picture for the answers, and the default influence word it keeps (in the model's word and
// the profile) when asked to.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "model/records.h"
#include "nodedef/ui/infl_type_dialog.h"
#include "platform/profile.h"
#include "tests/support/desktop_app.h"

namespace jov {
namespace {

// exec() blocks in its own event loop, so the answers are queued first with a zero timer and run
// inside that loop, when the dialog is already up. `act` must end with accept() or reject();
// otherwise exec() does not return and the test hangs.
template <class F>
int run(CInflArcTypeDlg& dialog, F act) {
    QTimer::singleShot(0, [act] { act(); });
    return dialog.exec();
}

TEST(InflArcType, ChanceInfluenceMadeDefaultSetsBothBits) {
    fixture::TemporaryProfile profile("jov-infl-type-");
    ModelArc arc{};
    arc.flags = kArcProbabilities;
    // The word starts with a bit the chance dialog has no business changing, so the final check
    // also shows that bit surviving.
    std::uint32_t word = kInflDecisionValues;
    CInflArcTypeDlg dialog;
    dialog.m_nKind = kChanceNode;
    dialog.m_bDiscreteChance = true;
    dialog.m_pArc = &arc;
    dialog.m_pDefaults = &word;
    run(dialog, [&dialog] {
        EXPECT_EQ(dialog.windowTitle(), "Chance Influence Type");
        EXPECT_TRUE(dialog.Probabilities()->isChecked());
        EXPECT_FALSE(dialog.Values()->isChecked());
        EXPECT_EQ(dialog.ShownPicture(), CInflArcTypeDlg::kPictureProbabilities);
        // Starting from probabilities alone, the four clicks pass through both, values alone and
        // none. The two clicks after them tick both boxes again, which is the state that accept()
        // stores.
        QTest::mouseClick(dialog.Values(), Qt::LeftButton);
        EXPECT_EQ(dialog.ShownPicture(), CInflArcTypeDlg::kPictureBoth);
        QTest::mouseClick(dialog.Probabilities(), Qt::LeftButton);
        EXPECT_EQ(dialog.ShownPicture(), CInflArcTypeDlg::kPictureValues);
        QTest::mouseClick(dialog.Values(), Qt::LeftButton);
        EXPECT_EQ(dialog.ShownPicture(), CInflArcTypeDlg::kPictureNone);
        QTest::mouseClick(dialog.Probabilities(), Qt::LeftButton);
        QTest::mouseClick(dialog.Values(), Qt::LeftButton);
        dialog.MakeDefault()->setChecked(true);
        EXPECT_EQ(dialog.MakeDefault()->text(), "Make this the &default chance influence type");
        dialog.accept();
    });
    EXPECT_TRUE(dialog.m_bDiffProbs && dialog.m_bDiffValues);
    // 0x1 was there before; 0x100 and 0x200 are the two answers added for a chance node, giving
    // 0x301 in the profile too. The -1 fallback would show up if nothing had been written.
    EXPECT_EQ(word, 0x1u | 0x100u | 0x200u);
    EXPECT_EQ(profile_get_int("InflTypeDefaults", -1), 0x301);
}

TEST(InflArcType, DecisionInfluenceClearsOnlyItsValuesBit) {
    fixture::TemporaryProfile profile("jov-infl-type-");
    ModelArc arc{};
    arc.flags = kArcValues;
    // Of 0x1101 only 0x1 belongs to the decision node's answer, so unticking Values must leave
    // 0x1100.
    std::uint32_t word = 0x1 | 0x100 | 0x1000;
    CInflArcTypeDlg dialog;
    dialog.m_nKind = kDecisionNode;
    dialog.m_pArc = &arc;
    dialog.m_pDefaults = &word;
    run(dialog, [&dialog] {
        EXPECT_EQ(dialog.windowTitle(), "Decision Influence Type");
        // Visibility has to be checked while the dialog is running, since a widget in an unshown
        // window reports itself as not visible.
        EXPECT_FALSE(dialog.ProbabilitiesGroup()->isVisible());
        EXPECT_TRUE(dialog.Values()->isChecked());
        QTest::mouseClick(dialog.Values(), Qt::LeftButton);
        dialog.MakeDefault()->setChecked(true);
        dialog.accept();
    });
    EXPECT_FALSE(dialog.m_bDiffValues);
    EXPECT_EQ(word, 0x100u | 0x1000u);
    EXPECT_EQ(profile_get_int("InflTypeDefaults", -1), 0x1100);

    // Without "make default" nothing is kept.
    CInflArcTypeDlg again;
    again.m_nKind = kValueNode;
    // The word still holds 0x1100 from the first dialog, so any write on accept() would show.
    again.m_pDefaults = &word;
    run(again, [&again] { again.accept(); });
    EXPECT_EQ(word, 0x100u | 0x1000u);
    // A continuous chance node is asked about probabilities alone.
    CInflArcTypeDlg continuous;
    // m_bDiscreteChance is left unset here, unlike in the chance test above, and that is what
    // makes the node continuous.
    continuous.m_nKind = kChanceNode;
    run(continuous, [&continuous] {
        EXPECT_FALSE(continuous.ValuesGroup()->isVisible());
        continuous.reject();
    });
}

}  // namespace
}  // namespace jov

// The Options sheet offscreen: its pages show the settings in force, OK takes the edited
// values to where they live and writes the profile keys, Cancel changes nothing, and a page
// that does not pass its check keeps the sheet open with the check's warning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/ui/options/options_pages_sheet.h"
#include "core/number_display.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "results/bar_graph_doc.h"
#include "platform/profile.h"
#include "tests/support/test_host.h"
#include "workspace/desktop_session.h"
#include "workspace/document_services.h"
#include "workspace/document_settings.h"
#include "workspace/program_text.h"
#include "workspace/text_undo.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class OptionsSheetTest : public ::testing::Test {
protected:
    OptionsSheetTest()
        : saved_documents_(document_settings), saved_numbers_(number_display) {
        profile_ = std::filesystem::temp_directory_path() /
                   ("jov-options-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
        std::filesystem::remove(profile_);
        const char* saved = std::getenv("JOV_PROFILE");
        had_profile_ = saved != nullptr;
        if (saved) saved_profile_ = saved;
        setenv("JOV_PROFILE", profile_.c_str(), 1);
        host_.box = [this](const std::string& text, unsigned) {
            warnings_.push_back(text);
            return 1;
        };
        // A known starting point: the program's own defaults.
        document_settings = DocumentSettings{};
        init_numeric_settings(number_display);
    }
    ~OptionsSheetTest() override {
        document_settings = saved_documents_;
        number_display = saved_numbers_;
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        std::filesystem::remove(profile_);
    }

    // Runs the Options command's sheet; `act` works on it once it is shown (and must close it).
    void RunSheet(std::function<void(COptionsSheet&)> act) {
        bool reached = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<COptionsSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            reached = true;
            act(*sheet);
            // Never leave a modal sheet behind.
            if (sheet->isVisible()) sheet->reject();
        });
        run_options_sheet(session_, nullptr);
        EXPECT_TRUE(reached);
    }
    static QLineEdit* Edit(COptionsSheet& s, int id) { return qobject_cast<QLineEdit*>(s.Control(id)); }
    static void Click(COptionsSheet& s, QDialogButtonBox::StandardButton which) {
        s.findChild<QDialogButtonBox*>()->button(which)->click();
    }
    std::string Profile(const char* key) { return profile_get_string(key, "<none>"); }

    // The session whose settings the sheet shows and takes back; it starts on the program's
    // own defaults.
    DesktopSession session_{workspace_place()};
    fixture::TestHost host_;
    std::vector<std::string> warnings_;
    std::filesystem::path profile_;

private:
    DocumentSettings saved_documents_;
    NumberDisplaySettings saved_numbers_;
    bool had_profile_ = false;
    std::string saved_profile_;
};

TEST_F(OptionsSheetTest, ThePagesShowTheSettingsInForce) {
    document_settings.draw_undo_levels = 12;
    session_.Settings().maximize_pane = 1;
    number_display.decimal_places = 3;
    RunSheet([](COptionsSheet& s) {
        ASSERT_EQ(s.Pages()->count(), 3);
        EXPECT_EQ(s.Pages()->tabText(0), "General");
        EXPECT_EQ(s.Pages()->tabText(1), "Outputs");
        EXPECT_EQ(s.Pages()->tabText(2), "Workspace");
        EXPECT_EQ(s.windowTitle(), "Options");
        EXPECT_EQ(Edit(s, kGeneralDrawUndo)->text(), "12");
        EXPECT_TRUE(qobject_cast<QRadioButton*>(s.Control(63450))->isChecked());  // 1: influence diagram
        // No stored names: the program's own.
        EXPECT_EQ(Edit(s, kGeneralLowName)->text(), "Low");
        EXPECT_EQ(Edit(s, 1011)->text(), "Nominal");
        EXPECT_EQ(Edit(s, 1013)->text(), "High");
        EXPECT_EQ(Edit(s, kGeneralLowProbability)->text(), ".3");
        EXPECT_EQ(Edit(s, kGeneralMiddleProbability)->text(), ".4");
        EXPECT_EQ(Edit(s, kGeneralFirstAlternative)->text(), "Yes");
        EXPECT_EQ(Edit(s, 1023)->text(), "No");
        EXPECT_EQ(Edit(s, kOutputsDecimals)->text(), "3");
        EXPECT_EQ(qobject_cast<QLabel*>(s.Control(62620))->text(), "e.g., 123.457");
        Edit(s, kOutputsDecimals)->setText("1");  // the example follows the field
        EXPECT_EQ(qobject_cast<QLabel*>(s.Control(62620))->text(), "e.g., 123.5");
        Click(s, QDialogButtonBox::Cancel);
    });
}

// A label's "&" marks its mnemonic: the label hands it to its field, and a label with no
// buddy would show the "&" itself ("&Graphic models:" beside its undo-level edit and note).
TEST_F(OptionsSheetTest, EveryMnemonicLabelLeadsToItsField) {
    RunSheet([](COptionsSheet& s) {
        int checked = 0;
        bool graphic = false, code = false;
        for (QLabel* label : s.findChildren<QLabel*>()) {
            const QString text = label->text();
            if (!text.contains(QLatin1Char('&')) || text.contains(QStringLiteral("&&"))) continue;
            ++checked;
            EXPECT_NE(label->buddy(), nullptr) << text.toStdString();
            if (text == QStringLiteral("&Graphic models:")) {
                graphic = true;
                EXPECT_EQ(label->buddy(), Edit(s, kGeneralDrawUndo));
            }
            if (text == QStringLiteral("Jov c&ode:")) {
                code = true;
                EXPECT_EQ(label->buddy(), Edit(s, kGeneralEditUndo));
            }
        }
        EXPECT_TRUE(graphic);
        EXPECT_TRUE(code);
        EXPECT_GT(checked, 10);
        Click(s, QDialogButtonBox::Cancel);
    });
}

TEST_F(OptionsSheetTest, OkWritesTheProfileKeysAndTakesTheValues) {
    RunSheet([](COptionsSheet& s) {
        Edit(s, kGeneralDrawUndo)->setText("7");
        Edit(s, 1011)->setText("  Base  ");
        qobject_cast<QRadioButton*>(s.Control(63451))->setChecked(true);  // decision tree
        qobject_cast<QRadioButton*>(s.Control(63354))->setChecked(true);  // fault tree on New
        Edit(s, kOutputsZero)->setText("6");
        Click(s, QDialogButtonBox::Ok);
        EXPECT_FALSE(s.isVisible());
    });
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(Profile("DrawUndoLevels"), "7");
    EXPECT_EQ(document_settings.draw_undo_levels, 7);
    EXPECT_EQ(Profile("EditUndoLevels"), "<none>");  // unchanged: not written
    EXPECT_EQ(Profile("MaximizePane"), "2");           // the decision tree is stored as 2
    EXPECT_EQ(session_.Settings().maximize_pane, 2);
    EXPECT_EQ(Profile("MainFrameRestorePos"), "1");
    EXPECT_EQ(Profile("DefaultChanceStates"), "Low,Base,High");
    EXPECT_EQ(document_settings.default_chance_states, "Low\r\nBase\r\nHigh");
    EXPECT_EQ(Profile("DefaultProbabilities"), ".3,.4,.3");
    EXPECT_EQ(document_settings.default_probabilities, std::string(".3\0.4\0.3\0", 9));
    EXPECT_EQ(Profile("DefaultDecCtrlStates"), "Yes,No");
    EXPECT_EQ(Profile("FTOnNew"), "1");
    EXPECT_EQ(document_settings.ft_on_new, 1);
    EXPECT_EQ(number_display.zero_equivalent_exponent, 6);
    EXPECT_DOUBLE_EQ(number_display.zero_threshold, 1e-6);

    // The second time the sheet shows what the first stored; FTOnNew unchanged is not written.
    std::filesystem::remove(profile_);
    RunSheet([](COptionsSheet& s) {
        EXPECT_EQ(Edit(s, 1011)->text(), "Base");
        EXPECT_TRUE(qobject_cast<QRadioButton*>(s.Control(63354))->isChecked());
        Click(s, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(Profile("FTOnNew"), "<none>");
    EXPECT_EQ(Profile("DrawUndoLevels"), "<none>");
    EXPECT_EQ(Profile("DefaultChanceStates"), "Low,Base,High");
}

TEST_F(OptionsSheetTest, ANewEditUndoLimitReachesOpenPrograms) {
    CJovDoc& workspace = open_new_workspace();
    workspace.lastFileTime = -1;
    CEditTextDoc& program = workspace.AddProgram("P");
    program.undo.SetLimit(program.editor, 100);
    // Three groups: a word and two other characters.
    for (const char c : std::string("ab;;"))
        text_edit_type_recorded(program.editor, program.undo, c);
    ASSERT_EQ(program.undo.GroupCount(), 3);

    RunSheet([](COptionsSheet& s) {
        Edit(s, kGeneralEditUndo)->setText("2");
        Click(s, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(document_settings.edit_undo_levels, 2);
    EXPECT_EQ(program.undo.Limit(), 2);
    EXPECT_EQ(program.undo.GroupCount(), 2);  // the oldest group (the word) went
    program.undo.Undo(program.editor);
    program.undo.Undo(program.editor);
    EXPECT_EQ(program_text(program.editor), "ab\r\n");

    // 0 switches undo off.
    RunSheet([](COptionsSheet& s) {
        Edit(s, kGeneralEditUndo)->setText("0");
        Click(s, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(program.undo.GroupCount(), 0);
    EXPECT_EQ(program.editor.status & kEditUndoOn, 0u);
    close_workspace();
}

// A new depth of drawing undo gives open models (those keeping an undo history) a new history
// of that depth; an edited number display has every result document's views shown again.
TEST_F(OptionsSheetTest, ANewDrawingUndoDepthAndNumberDisplayReachOpenDocuments) {
    CJovDoc& workspace = open_new_workspace();
    workspace.lastFileTime = -1;
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    ASSERT_TRUE(make_drawing_undo(model, 30));
    auto& plain = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    // The chart kinds are known, as in the running program, so that the chart is found as an output.
    register_bar_chart_documents();
    auto& chart = static_cast<CBarGraphDoc&>(workspace.AddDocument(make_document<CBarGraphDoc>(test_workspace())));
    chart.title = "Chart";
    std::vector<std::string> updated;
    const auto saved = workspace_services.update_output_views;
    workspace_services.update_output_views = [&](CJovSubDoc& d) { updated.push_back(d.title); };

    RunSheet([](COptionsSheet& s) {
        Edit(s, kGeneralDrawUndo)->setText("5");
        Click(s, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(model.undo_levels, 5);
    ASSERT_NE(model.undo_ring, nullptr);
    EXPECT_EQ(model.undo_ring->levels.size(), 5u);
    EXPECT_NE(model.doc_flags & kDocUndoEnabled, 0u);
    // A model without a history (no window yet) gets one when its window opens.
    EXPECT_EQ(plain.undo_ring, nullptr);
    // The number display did not change: nothing was shown again.
    EXPECT_TRUE(updated.empty());

    RunSheet([](COptionsSheet& s) {
        Edit(s, kOutputsDecimals)->setText("3");
        Click(s, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(number_display.decimal_places, 3);
    EXPECT_EQ(updated, (std::vector<std::string>{"Chart"}));
    workspace_services.update_output_views = saved;
    close_workspace();
}

TEST_F(OptionsSheetTest, CancelWritesNothing) {
    RunSheet([](COptionsSheet& s) {
        Edit(s, kGeneralDrawUndo)->setText("9");
        qobject_cast<QCheckBox*>(s.Control(63061))->setChecked(false);
        Click(s, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(std::filesystem::exists(profile_) && std::filesystem::file_size(profile_) > 0);
    EXPECT_EQ(Profile("DrawUndoLevels"), "<none>");
    EXPECT_EQ(document_settings.draw_undo_levels, DocumentSettings{}.draw_undo_levels);
    EXPECT_EQ(session_.Settings().restore_position, 1);
}

TEST_F(OptionsSheetTest, APageThatFailsItsCheckKeepsTheSheetOpen) {
    struct Row {
        const char* what;
        int id;
        const char* text;
        const char* warning;
        int page;
    };
    const std::vector<Row> rows = {
        {"probabilities not summing to 1", kGeneralHighProbability, ".5",
         "The default probabilities must each be in the range 0 to 1 and must sum to 1.", 0},
        {"an undo depth out of range", kGeneralDrawUndo, "101", "Please enter an integer between 1 and 100.", 0},
        {"a field that is no integer", kGeneralLogLines, "many", "Please enter an integer.", 0},
        {"decimal places out of range", kOutputsDecimals, "13", "Please enter an integer between 0 and 12.", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        warnings_.clear();
        RunSheet([&](COptionsSheet& s) {
            Edit(s, r.id)->setText(r.text);
            Click(s, QDialogButtonBox::Ok);
            EXPECT_TRUE(s.isVisible());
            EXPECT_EQ(s.Pages()->currentIndex(), r.page);
            Click(s, QDialogButtonBox::Cancel);
        });
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_EQ(warnings_[0], r.warning);
        EXPECT_EQ(Profile("DefaultProbabilities"), "<none>");
    }
}

}  // namespace
}  // namespace jov

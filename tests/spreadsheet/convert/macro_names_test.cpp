// Names that a workbook marks as macro functions or commands: the profile value
// "FixExcelMacroNames", read at start-up, decides whether they are taken as ordinary names
// without asking. The workbook is a hand-made .xls with one such name and a cell using it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "engine/host.h"
#include "platform/profile.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "tests/spreadsheet/workbook/xls_testing.h"

namespace jov {
namespace {

using namespace xls_testing;

// Answers the macro-name question with a chosen button and keeps every text shown.
class AnsweringHost : public HeadlessHost {
public:
    int answer = IDNO;
    std::vector<std::string> shown;
    int show_message_box(const std::string& text, unsigned style) override {
        shown.push_back(text);
        return (style & MB_YESNOCANCEL) == MB_YESNOCANCEL ? answer : IDOK;
    }
};

class MacroNames : public ::testing::Test {
protected:
    void SetUp() override {
        default_convert_options();
        previous_ = install_host(&host_);
        BookBuilder b;
        b.add_sheet("Calc", 2);
        // Macro1 = 1+2, marked as a function (0x0002) and a command (0x0008).
        b.add_global(0x18, name_body(true, "Macro1", {0x1E, 1, 0, 0x1E, 2, 0, 0x03}, 0x000A));
        // Calc!A2 = Macro1*2.
        b.add(0, 0x0006, formula_body(1, 0, {0x23, 1, 0, 0, 0, 0x1E, 2, 0, 0x05}));
        path_ = dir_.path + "/macro.xls";
        write_file(path_, b.file());
    }
    void TearDown() override {
        install_host(previous_);
        apply_profile_defaults(ProfileSettings{});
        default_convert_options();
    }
    std::string convert_with_profile(int fix) {
        ProfileSettings p;
        p.fix_excel_macro_names = fix;
        apply_profile_defaults(p);
        return convert_workbook_file(path_, "x").program;
    }
    std::size_t questions() const {
        std::size_t n = 0;
        for (const std::string& t : host_.shown)
            if (t.find("\"Macro1\" is marked as the name of a function or command on a macro sheet.") == 0) ++n;
        return n;
    }

    AnsweringHost host_;
    HostInterface* previous_ = nullptr;
    TempDir dir_;
    std::string path_;
};

TEST_F(MacroNames, TheDefaultProfileTakesTheNameAsOrdinaryWithoutAsking) {
    const std::string p = convert_with_profile(1);
    EXPECT_EQ(questions(), 0u);
    EXPECT_NE(p.find("\r\nvalue Macro1 = 1+2;"), std::string::npos) << p;
    EXPECT_NE(p.find("\r\nvalue Calc_A2 = Macro1*2;"), std::string::npos) << p;
}

TEST_F(MacroNames, WithTheProfileValueOffTheUserDecides) {
    // No: an ordinary name after all, and the hint how to mend the workbook.
    host_.answer = IDNO;
    std::string p = convert_with_profile(0);
    EXPECT_EQ(questions(), 1u);
    EXPECT_NE(std::find(host_.shown.begin(), host_.shown.end(),
                        "You may fix an incorrectly marked name by redefining it in Excel."),
              host_.shown.end());
    EXPECT_NE(p.find("\r\nvalue Calc_A2 = Macro1*2;"), std::string::npos) << p;

    // Yes: a macro function, which the program cannot compute: the cell using it is replaced.
    host_.shown.clear();
    host_.answer = IDYES;
    p = convert_with_profile(0);
    EXPECT_EQ(questions(), 1u);
    EXPECT_EQ(p.find("Macro1"), std::string::npos) << p;

    // Cancel ends the conversion.
    host_.answer = IDCANCEL;
    EXPECT_THROW(convert_with_profile(0), JovError);
}

}  // namespace
}  // namespace jov

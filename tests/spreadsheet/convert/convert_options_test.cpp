// The conversion options: their defaults, the stored mask with its inverted prefix bit, the
// header line that lists them, and the program name taken from a workbook path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "spreadsheet/convert/convert_options.h"

namespace jov {
namespace {

class ProfileFile {
public:
    // One file per test process: ctest runs the tests of this file side by side.
    ProfileFile() : path_(testing::TempDir() + "convert_options_profile_" + std::to_string(getpid()) + ".ini") {
        std::remove(path_.c_str());
        setenv(kProfileEnvironmentVariable, path_.c_str(), 1);
    }
    ~ProfileFile() {
        unsetenv(kProfileEnvironmentVariable);
        std::remove(path_.c_str());
    }

private:
    std::string path_;
};

TEST(ConvertOptions, DefaultsAndTheirHeaderLine) {
    ProfileFile profile;
    default_convert_options();
    load_convert_options();  // no value stored: the defaults stay
    EXPECT_EQ(convert_options_mask(convert_options), 0x198);
    EXPECT_EQ(convert_header_text(convert_options),
              "// Options: Embed Unnamed Constants, Embed Unnamed Formulas, Always Prefix with "
              "Sheet Name, Suppress Warnings, Replace with @na\r\n");
    EXPECT_EQ(convert_header_text(convert_options_from_mask(kConvertNoPrefix, {})),
              "// Options: \r\n");
    ConvertOptions all = convert_options_from_mask(0x1FF, {});
    EXPECT_EQ(convert_options_text(all),
              "Range Names to Lower Case, Labels to Jov Strings, Display Command Procedure, "
              "Embed Unnamed Constants, Embed Unnamed Formulas, Ignore Unreferenced Range Names, "
              "Suppress Series, Always Prefix with Sheet Name, Suppress Warnings, Replace with @na");
}

TEST(ConvertOptions, TheProfileKeepsOneMaskWithThePrefixBitInverted) {
    ProfileFile profile;
    default_convert_options();
    convert_options.always_prefix = 0;
    convert_options.lower_case = 1;
    save_convert_options();
    EXPECT_EQ(profile_get_int("Convert", -1), 0x198 | 0x200 | 0x001);
    default_convert_options();
    load_convert_options();
    EXPECT_EQ(convert_options.always_prefix, 0);
    EXPECT_EQ(convert_options.lower_case, 1);
    EXPECT_EQ(convert_options.embed_constants, 1);
    // A stored mask without bit 0x200 reads as prefix on; 0xFFFF leaves the flags alone.
    profile_put_int("Convert", 0x004);
    default_convert_options();
    convert_options.always_prefix = 0;
    load_convert_options();
    EXPECT_EQ(convert_options.always_prefix, 1);
    EXPECT_EQ(convert_options.display_procedure, 1);
    EXPECT_EQ(convert_options.embed_constants, 0);
    profile_put_int("Convert", 0xFFFF);
    load_convert_options();
    EXPECT_EQ(convert_options.display_procedure, 1);
    EXPECT_EQ(convert_options.always_prefix, 1);
}

TEST(ConvertOptions, ProgramNameIsTheLastPartOfThePath) {
    EXPECT_EQ(conversion_program_name("/home/u/books/plan.xlsx"), "plan.xlsx");
    EXPECT_EQ(conversion_program_name("C:\\books\\plan.xls"), "plan.xls");
    EXPECT_EQ(conversion_program_name("plan.xls"), "plan.xls");
    EXPECT_EQ(conversion_program_name("/home/u/books/"), "");
}

}  // namespace
}  // namespace jov

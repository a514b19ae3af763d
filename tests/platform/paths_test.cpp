/*
 * Checks the functions that turn stored path texts into native ones, join them and take them
 * apart. The tests run on literal strings, so no file needs to exist. Where a table drives a test,
 * a failing row streams its input to show which one broke, and the other rows still run.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace jov {
namespace {

// Only a letter before the colon counts as a drive: "C:\models\budget.da" loses "C:", while "1:\x"
// keeps its prefix. Without a slash after the drive the result is relative, and a server path
// keeps both leading slashes.
TEST(Paths, NativePathConvertsStoredWindowsPaths) {
    struct Case {
        const char* stored;
        const char* native;
    } const cases[] = {
        {"C:\\models\\budget.da", "/models/budget.da"},
        {"c:budget.da", "budget.da"},
        {"D:/mixed\\seps/a.jov", "/mixed/seps/a.jov"},
        {"\\\\server\\share\\a.da", "//server/share/a.da"},
        {"sub\\b.jov", "sub/b.jov"},
        {"/home/user/a.da", "/home/user/a.da"},
        {"1:\\x", "1:/x"},  // not a drive letter
        {"C:", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(native_path(c.stored), c.native) << c.stored;
    }
}

// An empty folder adds no separator, since "/a.da" would name a file in the root. An absolute name
// replaces the folder.
TEST(Paths, JoinPutsExactlyOneSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } const cases[] = {
        {"/data", "a.da", "/data/a.da"},
        {"/data/", "a.da", "/data/a.da"},
        {"", "a.da", "a.da"},
        {"/", "a.da", "/a.da"},
        {"rel", "sub/a.da", "rel/sub/a.da"},
        {"/data", "/abs/a.da", "/abs/a.da"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_join(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    }
}

// The extension starts at the last dot of the file name alone, so the dot in "/a.b/noext" does not
// count. The folder of "/x.da" stays "/", not empty, and ".da" is all extension.
TEST(Paths, SplitsIntoFolderNameAndExtension) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file_name;
        const char* extension;
        const char* without_extension;
    } const cases[] = {
        {"/home/u/model.da", "/home/u", "model.da", ".da", "/home/u/model"},
        {"model.tar.gz", "", "model.tar.gz", ".gz", "model.tar"},
        {"/a.b/noext", "/a.b", "noext", "", "/a.b/noext"},
        {"/x.da", "/", "x.da", ".da", "/x"},
        {"dir/", "dir", "", "", "dir/"},
        {".da", "", ".da", ".da", ""},
        {"/ws/Budget RECOVERED 2021-01-05 0907.DA", "/ws", "Budget RECOVERED 2021-01-05 0907.DA",
         ".DA", "/ws/Budget RECOVERED 2021-01-05 0907"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_directory(c.path), c.directory) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
        EXPECT_EQ(path_without_extension(c.path), c.without_extension) << c.path;
    }
}

// A drive path is not absolute in its stored form; native_path has to convert it first.
TEST(Paths, AbsoluteOnlyWithLeadingSlash) {
    EXPECT_TRUE(is_absolute_path("/a"));
    EXPECT_FALSE(is_absolute_path("a/b"));
    EXPECT_FALSE(is_absolute_path("./a"));
    EXPECT_FALSE(is_absolute_path(""));
    EXPECT_FALSE(is_absolute_path("C:\\a"));
}

}  // namespace
}  // namespace jov

// A new model takes its drawing options from the profile as start-up read it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "model/draw_doc.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tests/platform/temp_folder.h"
#include "workspace/document_settings.h"

namespace jov {
namespace {

// Checks that a newly built model takes its drawing options from the global document_settings,
// which each block refills from a profile of its own. ProfileFile writes the given text to a file
// in a temporary folder, points the profile's environment variable at it and restores the variable
// on destruction. The order matters: the file must be in place before read_profile_settings runs,
// and the settings assigned before the CDrawDoc is built.
struct ProfileFile {
    explicit ProfileFile(const std::string& text) {
        const char* old = std::getenv(kProfileEnvironmentVariable);
        // The text is copied because the setenv below may invalidate getenv's pointer. An unset
        // variable leaves saved empty, which the destructor tells apart from one set to "".
        if (old) saved = old;
        path = folder.file("Jov.ini");
        EXPECT_EQ(write_file_atomic(path, text), 0);
        ::setenv(kProfileEnvironmentVariable, path.c_str(), 1);
    }
    ~ProfileFile() {
        if (saved) {
            ::setenv(kProfileEnvironmentVariable, saved->c_str(), 1);
        } else {
            ::unsetenv(kProfileEnvironmentVariable);
        }
    }
    testing::TempFolder folder;
    std::string path;
    std::optional<std::string> saved;
};

TEST(ModelProfileDefaultsTest, NewModelsTakeTheDrawingOptionsOfTheProfile) {
    // These settings outlive the test, so they are put back at the end. The checks between are
    // EXPECT, which does not leave the function on failure.
    const DocumentSettings saved = document_settings;
    {
        ProfileFile profile(
            "[Jov]\n"
            "InflVisFlags=6\n"
            "TreeVisFlags=0\n"
            "InflGridSize=8\n"
            "TreeGridSize=5\n"
            "TreeInitGrouping=1\n"
            "AppendTableName=1\n");
        document_settings = document_settings_from(read_profile_settings());
        CDrawDoc model;
        EXPECT_EQ(model.infl_vis_flags, 6);
        EXPECT_EQ(model.tree_vis_flags, 0);
        EXPECT_EQ(model.infl_grid_size, 8);
        EXPECT_EQ(model.tree_grid_size, 5);
        EXPECT_EQ(model.tree_init_grouping, 1);
        EXPECT_EQ(model.append_table_name, 1);
    }
    {
        // Without the keys the documented defaults hold.
        ProfileFile profile("[Jov]\nTabSize=4\n");
        document_settings = document_settings_from(read_profile_settings());
        CDrawDoc model;
        EXPECT_EQ(model.infl_vis_flags, 1);
        EXPECT_EQ(model.tree_vis_flags, 1);
        EXPECT_EQ(model.infl_grid_size, 3);
        EXPECT_EQ(model.tree_grid_size, 3);
        EXPECT_EQ(model.tree_init_grouping, 0);
        EXPECT_EQ(model.append_table_name, 0);
    }
    document_settings = saved;
}

}  // namespace
}  // namespace jov

// The document operations of a fault tree that the view calls: snapping to the grid (offsets
// worked by hand) and the status flags of an edit; a new tree's grid options from the profile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/model_fixture.h"
#include "workspace/document_settings.h"

namespace jov::ft {
namespace {

struct MoveRecorder : FaultTreeUi {
    struct Move {
        FaultTreeNode* node;
        double dx, dy;
    };
    void MoveNodeAndInputs(FaultTreeNode* node, double dx, double dy) override { moves.push_back({node, dx, dy}); }
    void RepaintMoved() override { ++repaints; }
    std::vector<Move> moves;
    int repaints = 0;
};

class FaultTreeDocument : public ::testing::Test {
protected:
    FaultTreeNode* node(std::int32_t kind, const char* name, double x, double y) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        doc.SetShortName(n, name);
        n->xPos = x;
        n->yPos = y;
        return n;
    }
    void connect(FaultTreeNode* from, FaultTreeNode* to) {
        doc.m_pConnectFrom = from;
        ASSERT_EQ(doc.CanConnect(to, true, false, false, true, false, nullptr), 1);
    }

    CFaultTreeDoc doc;
    MoveRecorder view;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

// Step 3 × 2 = 6: (10.4, −7.6) goes to (12, −6) and (−2.9, 3) to (0, 6) (half a step rounds
// up). One top node moves alone, with what feeds it left to the view; several top nodes move
// each.
TEST_F(FaultTreeDocument, SnapToGridMovesTheTopNodesOntoTheGrid) {
    doc.m_gridSize = 3;
    doc.m_treeFontHeight = 2.0;
    FaultTreeNode* top = node(kOrGate, "TOP", 10.4, -7.6);
    FaultTreeNode* a = node(kBinaryEvent, "A", -2.9, 3.0);
    connect(a, top);
    top->marks = a->marks = 0x3;

    doc.SnapToGrid(false);  // no view: nothing
    EXPECT_EQ(top->marks, 0x3u);

    doc.m_pView = &view;
    doc.SnapToGrid(true);
    ASSERT_EQ(view.moves.size(), 1u);
    EXPECT_EQ(view.moves[0].node, top);
    EXPECT_NEAR(view.moves[0].dx, 1.6, 1e-12);
    EXPECT_NEAR(view.moves[0].dy, 1.6, 1e-12);
    EXPECT_EQ(view.repaints, 1);
    EXPECT_EQ(top->marks, 0x1u);  // bit 0x2 cleared on every node
    EXPECT_EQ(a->marks, 0x1u);
    ASSERT_NE(doc.UndoCaption(), nullptr);
    EXPECT_STREQ(doc.UndoCaption(), "Snap to grid");

    // Two top nodes: both snap.
    FaultTreeNode* b = node(kBinaryEvent, "B", -2.9, 3.0);
    view.moves.clear();
    doc.SnapToGrid(false);
    ASSERT_EQ(view.moves.size(), 2u);
    EXPECT_EQ(view.moves[0].node, top);
    EXPECT_EQ(view.moves[1].node, b);
    EXPECT_NEAR(view.moves[1].dx, 2.9, 1e-12);
    EXPECT_NEAR(view.moves[1].dy, 3.0, 1e-12);

    // A grid of 0 moves nothing.
    doc.m_gridSize = 0;
    view.moves.clear();
    doc.SnapToGrid(false);
    EXPECT_TRUE(view.moves.empty());
}

TEST_F(FaultTreeDocument, StatusFlagsOfAnEdit) {
    const std::uint32_t before = doc.m_flags;
    doc.UpdateStatusFlags(0x1, kDocShowAnnotations, 1, 1);
    EXPECT_EQ(doc.m_flags, (before | 0x1) & ~kDocShowAnnotations);
    EXPECT_NE(doc.definition_time, 0);
    EXPECT_EQ(doc.definition_time, doc.change_time);
    // A tree shown as its circuit changes nothing.
    doc.m_flags |= kDocCircuit;
    const std::uint32_t circuit = doc.m_flags;
    doc.UpdateStatusFlags(0x2000, 0x1, 0, 0);
    EXPECT_EQ(doc.m_flags, circuit);
    EXPECT_TRUE(doc.IsCircuitDiagram());
}

// The profile file named by JOV_PROFILE for the life of the value.
struct ProfileFile {
    explicit ProfileFile(const std::string& text) {
        if (const char* old = std::getenv(kProfileEnvironmentVariable)) saved = old;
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

// The settings are read once, as at start-up; a tree made afterwards takes them.
TEST(FaultTreeProfileDefaults, NewTreesTakeTheGridOptionsOfTheProfile) {
    struct Case {
        const char* profile;
        std::uint32_t vis_flags;
        std::int32_t grid_size;
    };
    const Case cases[] = {
        {"[Jov]\nFTVisFlags=1\nFTGridSize=7\n", 1, 7},
        {"[Jov]\nFTVisFlags=0\nFTGridSize=10\nInflVisFlags=6\nInflGridSize=8\n", 0, 10},
        // Without the keys (the model's keys do not count): grid shown, snap on, size 3.
        {"[Jov]\nInflVisFlags=6\nInflGridSize=8\n", 3, 3},
    };
    const DocumentSettings saved = document_settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ProfileFile profile(c.profile);
        document_settings = document_settings_from(read_profile_settings());
        CFaultTreeDoc doc;
        EXPECT_EQ(doc.m_visFlags, c.vis_flags);
        EXPECT_EQ(doc.m_gridSize, c.grid_size);
    }
    document_settings = saved;
}

}  // namespace
}  // namespace jov::ft

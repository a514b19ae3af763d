// A one-way sensitivity result of a version-1 workspace file: block 9 holds a distribution
// document with the sensitivity series, which becomes a rainbow once the file is read. The
// cells and the policies are worked out by hand from the series.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "results/distribution_document.h"
#include "results/graph_registry.h"
#include "results/sensitivity_document.h"
#include "tests/support/test_host.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

TEST(OlderSensitivityTest, ADistributionDocumentOfBlock9BecomesARainbow) {
    fixture::TestHost host;
    CJovDoc& w = open_new_workspace();
    register_graph_documents();
    const BlockKind* kind = find_block_kind(9);
    ASSERT_NE(kind, nullptr);
    const ArchiveClass* older_class = nullptr;
    for (const ArchiveClass* c : kind->classes)
        if (std::string(c->name) == "CDistribDoc") older_class = c;
    ASSERT_NE(older_class, nullptr);
    std::unique_ptr<CJovSubDoc> made = kind->create(*older_class);
    auto* older = dynamic_cast<CDistribDoc*>(made.get());
    ASSERT_NE(older, nullptr);
    // Four steps from 2 by 0.5 with EV and CE (time-series flag 0x10) and CE shown (0x2); the
    // EV policy changes at step 2, the CE policy at steps 1 and 3.
    older->title = "Sensitivity of Cost";
    older->key = 4321;
    older->SetTitle("Cost", kXTitle);
    older->time_series_flags = 0x12;
    older->time_series.count = 4;
    const double start = 2.0, step = 0.5;
    std::memcpy(older->time_series.settings.data(), &start, 8);
    std::memcpy(older->time_series.settings.data() + 8, &step, 8);
    older->time_series.values = {10, 12, 14, 16, 9, 11, 13, 15};
    older->time_series.marks = {0, 0, 1, 0, 0, 1, 0, 1};
    w.AddDocument(std::move(made));

    for (const WorkspaceLoadHook& hook : workspace_load_hooks()) hook(w, LegacyWorkspaceSettings{});
    CSensDoc* rainbow = nullptr;
    for (const auto& d : w.documents()) {
        EXPECT_EQ(dynamic_cast<CDistribDoc*>(d.get()), nullptr) << "the older document stays";
        if (auto* s = dynamic_cast<CSensDoc*>(d.get())) rainbow = s;
    }
    ASSERT_NE(rainbow, nullptr);
    EXPECT_FALSE(rainbow->IsTwoWay());
    EXPECT_EQ(rainbow->title, "Sensitivity of Cost");
    EXPECT_EQ(rainbow->key, 4321);
    EXPECT_TRUE(rainbow->HasCe());
    EXPECT_TRUE(rainbow->ShowsCe());
    EXPECT_EQ(rainbow->GetTitle(kYTitle), "Certain Equivalent");
    EXPECT_EQ(rainbow->GetTitle(kXTitle), "Cost");
    ASSERT_EQ(rainbow->step_counts[0], 4);
    EXPECT_DOUBLE_EQ(rainbow->starts[0], 2.0);
    EXPECT_DOUBLE_EQ(rainbow->ends[0], 3.5);
    const double ev[4] = {10, 12, 14, 16};
    const double ce[4] = {9, 11, 13, 15};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(rainbow->Cell(i, 0).ev, ev[i]) << i;
        EXPECT_DOUBLE_EQ(rainbow->Cell(i, 0).ce, ce[i]) << i;
    }
    // EV pseudo values 0, 0, 1, 1 and CE pseudo values 0, 1/2, 1/2, 1: steps 0 | 1 | 2 | 3 each
    // differ in one of them.
    EXPECT_NE(rainbow->Cell(0, 0).policy, rainbow->Cell(1, 0).policy);
    EXPECT_NE(rainbow->Cell(1, 0).policy, rainbow->Cell(2, 0).policy);
    EXPECT_NE(rainbow->Cell(2, 0).policy, rainbow->Cell(3, 0).policy);
    // Without policy information the texts say so.
    EXPECT_EQ(rainbow->GetPolicyText(*rainbow->Cell(0, 0).policy), "Sensitivity Results");
    std::string tip;
    ASSERT_EQ(rainbow->GetRainbowFlyover(2.5, 11, tip), 1);
    EXPECT_EQ(tip, "CE: 11   EV: 12\nNo policy information\navailable.");
    close_workspace();
}

}  // namespace
}  // namespace jov

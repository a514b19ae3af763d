// Reconnecting a kept endpoint grid to the program that recorded its endpoints while the
// program still holds recorded endpoints and shows them in no grid: the user keeps them first,
// so the reconnection has its caller show them as the program's endpoint grid, unties that grid
// from the program, titles it with the time and has its caller open its window; then the kept
// grid's endpoints go back into the program's database.
#include "grids/reconnect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "grids/endpoint_grid.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "tests/grids/endpoint_program.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// The caller's windows as a reconnection sees them: the program's endpoints shown as its grid
// (the grid is made, as the desktop's display makes it), and the windows opened, in order.
class ShownWindows : public ReconnectObserver {
public:
    void ShowEndpointGrid(CJovInputDoc& model) override {
        shown_for.push_back(&model);
        show_endpoint_grid(model);
    }
    void OpenWindow(CGridDoc& grid) override { opened.push_back(&grid); }

    std::vector<CJovInputDoc*> shown_for;
    std::vector<CGridDoc*> opened;
};

class ReconnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_endpoint_program_parts(); }

    void SetUp() override {
        workspace_ = &open_new_workspace();
        register_grid_documents();
        host_.box = [this](const std::string& text, unsigned) {
            asked_.push_back(text);
            return answer_;
        };
        path_ =
            fs::temp_directory_path() / ("jov-reconnect-" + std::to_string(::getpid()) + ".csv");
        saved_errors_ = error_state;
        error_state.batch_mode = 0;
    }
    void TearDown() override {
        error_state = saved_errors_;
        std::error_code ignored;
        fs::remove(path_, ignored);
        close_workspace();
    }

    // A program over events A {lo, hi} and B {x, y, z} holding `lines` as its recorded
    // endpoints.
    CEditTextDoc& Program(const std::vector<std::string>& lines) {
        return fixture::endpoint_program(*workspace_,
                                         "sequence: gamble on A then gamble on B then get V", lines,
                                         path_.string());
    }
    static std::vector<std::string> Endpoints(const std::vector<std::string>& rows) {
        std::vector<std::string> lines = {"Number of endpoints," + std::to_string(rows.size()),
                                          "Number of events,2",
                                          "Number of attributes,1",
                                          "A,lo,hi",
                                          "B,x,y,z",
                                          "// Endpoint Data",
                                          "A,B,Probability,Attribute1"};
        lines.insert(lines.end(), rows.begin(), rows.end());
        return lines;
    }
    // The recorded values of the database, in its order.
    static std::vector<double> Values(const EndpointDatabase& db) {
        std::vector<double> v;
        for (const EndpointRecord* r = db.first_record; r; r = r->next) v.push_back(r->value);
        return v;
    }

    CJovDoc* workspace_ = nullptr;
    std::vector<std::string> asked_;
    int answer_ = IDYES;
    fixture::TestHost host_;
    fs::path path_;

private:
    ErrorState saved_errors_{};
};

TEST_F(ReconnectTest, KeptEndpointsAreShownUntiedAndOpenedBeforeTheGridsGoBack) {
    // The grid to reconnect: two endpoints of the program, kept as a grid of their own.
    CEditTextDoc& p = Program(Endpoints({"0,2,0.25,10", "1,0,0.75,4"}));
    p.run_contexts[0].endpoint_database.origin_flags &= ~kEndpointsImported;  // as recorded by a run
    std::unique_ptr<CGridDoc> built = build_endpoint_grid(p, false);
    built->doc_flags &= ~kGridCurrentEndpoints;
    built->endpoint_database = nullptr;
    built->key = workspace_->NewSubDocKey();
    built->main_model_key = p.key;
    built->title = "Kept";
    auto& kept = static_cast<CGridDoc&>(workspace_->AddDocument(std::move(built)));

    // The program now holds three other endpoints and shows them in no grid.
    EndpointDatabase& db = p.run_contexts[0].endpoint_database;
    const std::vector<std::string> recorded = Endpoints({"1,1,0.5,-3", "0,0,0.25,7", "1,2,0.25,1"});
    {
        std::string text;
        for (const std::string& line : recorded) text += line + "\n";
        FILE* f = std::fopen(path_.string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    ASSERT_NE(db.ImportText(path_.string(), false, true), 0);
    db.origin_flags &= ~kEndpointsImported;  // as recorded by a run
    ASSERT_EQ(db.endpoint_count, 3u);
    ASSERT_NE(db.flags & kEndpointsComplete, 0u);
    ASSERT_EQ(p.endpoint_view_doc, nullptr);

    ShownWindows windows;
    EXPECT_NE(reconnect_endpoints(kept, nullptr, false, true, windows), 0);
    ASSERT_EQ(asked_.size(), 1u) << ::testing::PrintToString(asked_);
    EXPECT_EQ(asked_[0],
              "This will clear the current endpoint database. Would you like to save it first?");

    // The recorded endpoints were shown as the program's grid, which then became a grid of
    // its own and had its window opened.
    EXPECT_EQ(windows.shown_for, std::vector<CJovInputDoc*>{&p});
    ASSERT_EQ(windows.opened.size(), 1u);
    CGridDoc* saved = windows.opened[0];
    ASSERT_NE(saved, &kept);
    EXPECT_EQ(saved->title.rfind("Endpoint Database - ", 0), 0u) << saved->title;
    EXPECT_EQ(saved->doc_flags & (kGridCurrentEndpoints | kGridReconnected), 0u);
    EXPECT_EQ(saved->endpoint_database, nullptr);
    EXPECT_EQ(saved->GetDataRows(0), 3);
    EXPECT_EQ(p.endpoint_view_doc, nullptr);
    EXPECT_TRUE(db.release_callback == nullptr);

    // The kept grid's endpoints are the program's again.
    EXPECT_NE(kept.doc_flags & kGridReconnected, 0u);
    EXPECT_EQ(kept.endpoint_database, &db);
    std::vector<double> values = Values(db);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<double>{4, 10}));

    // Clearing the database now leaves the saved grid alone.
    db.Clear();
    bool still_there = false;
    for (const auto& d : workspace_->documents()) still_there = still_there || d.get() == saved;
    EXPECT_TRUE(still_there);
}

// Without the user's Yes nothing is shown or opened: No goes straight to the reconnection,
// Cancel stops it with the program's endpoints as they were.
TEST_F(ReconnectTest, NoOrCancelShowsNothing) {
    for (const int answer : {IDNO, IDCANCEL}) {
        SCOPED_TRACE(answer);
        workspace_ = &open_new_workspace();
        CEditTextDoc& p = Program(Endpoints({"0,2,0.25,10", "1,0,0.75,4"}));
        p.run_contexts[0].endpoint_database.origin_flags &= ~kEndpointsImported;
        std::unique_ptr<CGridDoc> built = build_endpoint_grid(p, false);
        built->doc_flags &= ~kGridCurrentEndpoints;
        built->endpoint_database = nullptr;
        built->key = workspace_->NewSubDocKey();
        built->main_model_key = p.key;
        auto& kept = static_cast<CGridDoc&>(workspace_->AddDocument(std::move(built)));
        EndpointDatabase& db = p.run_contexts[0].endpoint_database;
        ASSERT_NE(db.flags & kEndpointsComplete, 0u);

        answer_ = answer;
        asked_.clear();
        ShownWindows windows;
        const int result = reconnect_endpoints(kept, nullptr, false, true, windows);
        EXPECT_EQ(asked_.size(), 1u) << ::testing::PrintToString(asked_);
        EXPECT_TRUE(windows.shown_for.empty());
        EXPECT_TRUE(windows.opened.empty());
        EXPECT_EQ(result != 0, answer == IDNO);
        EXPECT_EQ((kept.doc_flags & kGridReconnected) != 0, answer == IDNO);
    }
}

}  // namespace
}  // namespace jov

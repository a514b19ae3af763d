// The endpoint grid of a program's endpoints, read from a comma-separated file into its
// compiled first run context: each cell's value and flags worked out by hand from the file's
// lines; the grid joins the workspace as the program's current grid and closes when its
// endpoints are cleared; a cancel during the display stops it.
#include "grids/endpoint_grid.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pump.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "runs/endpoint_block.h"
#include "tests/grids/endpoint_program.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "workspace/workspace_observer.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

using Texts = std::vector<std::string>;

// A clock that moves on by a fixed step at every look, so that every look may pump.
class SteppingClock : public PumpClock {
public:
    uint32_t now_ms() override { return now_ += 1000; }
    void sleep_ms(uint32_t) override {}

private:
    uint32_t now_ = 0;
};

// The grids its workspace says it took out, in order, as the windows of the desktop hear it.
class RemovedGrids : public WorkspaceObserver {
public:
    explicit RemovedGrids(CJovDoc& workspace) : workspace_(&workspace) {
        workspace_->AddObserver(this);
    }
    ~RemovedGrids() override {
        if (workspace_ != nullptr) workspace_->RemoveObserver(this);
    }
    void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) override {
        if (const auto* grid = dynamic_cast<const CGridDoc*>(document);
            grid && event == DocumentEvent::kRemoved)
            grids.push_back(grid);
    }
    void OnWorkspaceClosing(CJovDoc&) override { workspace_ = nullptr; }

    std::vector<const CGridDoc*> grids;

private:
    CJovDoc* workspace_;
};

class EndpointGridTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_endpoint_program_parts(); }

    void SetUp() override {
        workspace_ = &open_new_workspace();
        register_grid_documents();
        host_.box = [this](const std::string& text, unsigned) {
            shown_.push_back(text);
            return 1;
        };
        path_ = fs::temp_directory_path() / ("jov-endpoint-grid-" + std::to_string(::getpid()) + ".csv");
        // Warnings show as boxes, which the test host keeps.
        saved_errors_ = error_state;
        error_state.batch_mode = 0;
    }
    void TearDown() override {
        error_state = saved_errors_;
        std::error_code ignored;
        fs::remove(path_, ignored);
        close_workspace();
    }

    // A driver program over events A {lo, hi} and B {x, y, z}, compiled into its first run
    // context, whose database then reads `lines` as an endpoint file.
    CEditTextDoc& Program(const std::string& sequence, const std::vector<std::string>& lines) {
        return fixture::endpoint_program(*workspace_, sequence, lines, path_.string());
    }
    // The three endpoints of events A and B with one attribute: sorted by their states they are
    // (lo, z), (hi, none) and (hi, x).
    CEditTextDoc& ThreeEndpoints() {
        return Program("sequence: gamble on A then gamble on B then get V",
                       {"Number of endpoints,3", "Number of events,2", "Number of attributes,1",
                        "A,lo,hi", "B,x,y,z", "// Endpoint Data", "A,B,Probability,Attribute1",
                        "0,2,0.25,10", "1,0,0.125,0.5", "1,,0.625,-2.5"});
    }
    static Texts Headings(const CGridDoc& g) {
        Texts out;
        for (int c = 0; c < g.GetFixedCols(0) + g.GetDataCols(0); ++c) out.push_back(g.GetCellText(0, 0, c));
        return out;
    }

    CJovDoc* workspace_ = nullptr;
    std::vector<std::string> shown_;
    fixture::TestHost host_;
    fs::path path_;

private:
    ErrorState saved_errors_{};
};

TEST_F(EndpointGridTest, OneAttributeShowsStatesProbabilityAndValue) {
    CEditTextDoc& p = ThreeEndpoints();
    EndpointDatabase& db = p.run_contexts[0].endpoint_database;
    ASSERT_EQ(db.endpoint_count, 3u);
    db.origin_flags &= ~kEndpointsImported;  // as recorded by a run

    std::unique_ptr<CGridDoc> g = build_endpoint_grid(p, false);
    EXPECT_EQ(g->title, "Endpoint Database");
    EXPECT_EQ(g->doc_flags, kGridEndpointDatabase | kGridCurrentEndpoints);
    EXPECT_EQ(g->endpoint_database, &db);
    ASSERT_EQ(g->GetSheetCount(), 1);
    EXPECT_EQ(g->Sheet(0).name, "Endpoints");
    ASSERT_EQ(g->GetFixedRows(0), 1);
    ASSERT_EQ(g->GetFixedCols(0), 1);
    ASSERT_EQ(g->GetDataRows(0), 3);
    ASSERT_EQ(g->GetDataCols(0), 4);
    EXPECT_EQ(Headings(*g), (Texts{"Endpoint", "A", "B", "Probability", "Objective_Function"}));
    for (int c = 0; c < 5; ++c) EXPECT_EQ(g->CellFlags(0, 0, c), kCellCentred | kCellText) << c;
    // The event columns carry the state names as their labels.
    EXPECT_EQ(g->GetColumnLabel(0, 1, 1), "hi");
    EXPECT_EQ(g->GetColumnLabel(0, 2, 2), "z");

    // Row by row: number, state of A, state of B (-1: none), probability, objective (the value).
    const struct {
        double a, b, probability, value;
    } rows[] = {{0, 2, 0.25, 10}, {1, -1, 0.625, -2.5}, {1, 0, 0.125, 0.5}};
    constexpr std::uint32_t kState = kCellLeft | kCellInteger | kCellColumnLabel;
    constexpr std::uint32_t kNoState = kCellLeft | kCellColumnLabel | kCellEmpty;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const int row = 1 + r;
        EXPECT_EQ(g->CellValue(0, row, 0), r);
        EXPECT_EQ(g->CellFlags(0, row, 0), kCellInteger);
        EXPECT_EQ(g->CellValue(0, row, 1), rows[r].a);
        EXPECT_EQ(g->CellFlags(0, row, 1), kState);
        EXPECT_EQ(g->CellValue(0, row, 2), rows[r].b);
        EXPECT_EQ(g->CellFlags(0, row, 2), rows[r].b < 0 ? kNoState : kState);
        EXPECT_EQ(g->CellValue(0, row, 3), rows[r].probability);
        EXPECT_EQ(g->CellFlags(0, row, 3), kCellProbability);
        EXPECT_EQ(g->CellValue(0, row, 4), rows[r].value);
        EXPECT_EQ(g->CellFlags(0, row, 4), 0u);
        EXPECT_EQ(g->Sheet(0).order[static_cast<std::size_t>(r)], r);
    }

    // Probabilities as percentages; numbering from the database's first endpoint number.
    db.range_first = 7;
    g = build_endpoint_grid(p, true);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(g->CellValue(0, 1 + r, 0), 7 + r);
        EXPECT_EQ(g->CellFlags(0, 1 + r, 3), kCellProbability | kCellPercent);
    }

    // Imported endpoints carry no probability: -1, shown empty.
    db.origin_flags |= kEndpointsImported;
    g = build_endpoint_grid(p, false);
    EXPECT_EQ(g->title, "Imported Endpoint Database");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(g->CellValue(0, 1 + r, 3), -1.0);
        EXPECT_EQ(g->CellFlags(0, 1 + r, 3), kCellProbability | kCellEmpty);
    }
    EXPECT_TRUE(shown_.empty());
}

TEST_F(EndpointGridTest, SeveralAttributesGetColumnsNamedByTheModel) {
    CEditTextDoc& p = Program(
        "sequence( attributes = 3 ): gamble on A then gamble on B then get V, 2, 3",
        {"Number of endpoints,2", "Number of events,2", "Number of attributes,3", "A,lo,hi",
         "B,x,y,z", "// Endpoint Data", "A,B,Attribute1,Attribute2,Attribute3,Probability",
         "0,1,10,1.5,-3,0.4,", "1,2,20,0.25,7,0.6,"});
    ASSERT_EQ(p.run_contexts[0].endpoint_database.attribute_count, 3u);
    p.run_contexts[0].endpoint_database.origin_flags &= ~kEndpointsImported;
    // Per row: A, B, the three attributes, probability; the objective is the first attribute.
    const std::vector<std::vector<double>> rows = {{0, 1, 10, 1.5, -3, 0.4, 10}, {1, 2, 20, 0.25, 7, 0.6, 20}};
    const auto check_cells = [&rows](const CGridDoc& g) {
        ASSERT_EQ(g.GetDataRows(0), 2);
        ASSERT_EQ(g.GetDataCols(0), 7);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 7; ++c) EXPECT_EQ(g.CellValue(0, 1 + r, 1 + c), rows[r][c]) << r << "," << c;
    };
    std::unique_ptr<CGridDoc> g = build_endpoint_grid(p, false);
    EXPECT_EQ(Headings(*g), (Texts{"Endpoint", "A", "B", "Attribute1", "Attribute2", "Attribute3",
                                   "Probability", "Objective_Function"}));
    check_cells(*g);

    // A model names its attributes: its lines in identifier form, then numbered names.
    auto& model = static_cast<CDrawDoc&>(workspace_->AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.attribute_names = "Net gain\r\n2nd cost";
    model.run_contexts[0].endpoint_database.TakeRecordsOf(p.run_contexts[0].endpoint_database);
    model.run_contexts[0].endpoint_database.origin_flags = 0;
    g = build_endpoint_grid(model, false);
    EXPECT_EQ(Headings(*g), (Texts{"Endpoint", "A", "B", "Net_gain", "Nnd_cost", "Attribute3",
                                   "Probability", "Objective_Function"}));
    check_cells(*g);
}

TEST_F(EndpointGridTest, AnObjectiveFunctionIsEvaluatedAtEachEndpoint) {
    // $1 is the first attribute, $2 the second, $0 the endpoint's probability.
    CEditTextDoc& p = Program(
        "sequence( attributes = 2, objective = $1 - 2 * $2 + $0 ): gamble on A then gamble on B then get V, 3",
        {"Number of endpoints,2", "Number of events,2", "Number of attributes,2", "A,lo,hi",
         "B,x,y,z", "// Endpoint Data", "A,B,Attribute1,Attribute2,Probability", "0,1,10,1.5,0.4,",
         "1,2,20,4,0.6,"});
    RunContext& context = p.run_contexts[0];
    const AttributeBuffers before = context.rollback_state.buffers;
    RunContext* const current = bound_run_context();
    std::unique_ptr<CGridDoc> g = build_endpoint_grid(p, false);
    ASSERT_EQ(g->GetDataCols(0), 6);
    // 10 - 2 * 1.5 + 0.4 and 20 - 2 * 4 + 0.6.
    EXPECT_DOUBLE_EQ(g->CellValue(0, 1, 6), 7.4);
    EXPECT_DOUBLE_EQ(g->CellValue(0, 2, 6), 12.6);
    EXPECT_EQ(g->CellFlags(0, 1, 6), 0u);
    // The attributes stay in their own columns; the run context's buffers are as they were.
    EXPECT_EQ(g->CellValue(0, 1, 3), 10);
    EXPECT_EQ(g->CellValue(0, 1, 4), 1.5);
    EXPECT_EQ(context.rollback_state.buffers.path_value, before.path_value);
    EXPECT_EQ(context.rollback_state.buffers.path_probability, before.path_probability);
    EXPECT_EQ(context.rollback_state.buffers.attribute_vector, before.attribute_vector);
    EXPECT_EQ(bound_run_context(), current);
}

TEST_F(EndpointGridTest, TheShownGridClosesWhenItsEndpointsAreCleared) {
    CEditTextDoc& p = ThreeEndpoints();
    EndpointDatabase& db = p.run_contexts[0].endpoint_database;
    // A grid's windows go on its workspace's notice that it was taken out.
    RemovedGrids removed(*workspace_);
    const std::vector<const CGridDoc*>& windows_closed = removed.grids;
    const auto grids = [this] {
        std::vector<CGridDoc*> out;
        for (const auto& d : workspace_->documents())
            if (auto* g = dynamic_cast<CGridDoc*>(d.get())) out.push_back(g);
        return out;
    };

    CGridDoc* g = show_endpoint_grid(p);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(grids(), std::vector<CGridDoc*>{g});
    EXPECT_EQ(p.endpoint_view_doc, g);
    EXPECT_EQ(g->main_model_key, p.key);
    EXPECT_EQ(g->title, "Imported Endpoint Database");
    EXPECT_EQ(g->GetDataRows(0), 3);
    // Shown again: the same grid.
    EXPECT_EQ(show_endpoint_grid(p), g);
    EXPECT_EQ(grids().size(), 1u);
    EXPECT_TRUE(windows_closed.empty());

    db.Clear();
    EXPECT_EQ(windows_closed, std::vector<const CGridDoc*>{g});
    EXPECT_TRUE(grids().empty());
    EXPECT_EQ(p.endpoint_view_doc, nullptr);
    EXPECT_TRUE(db.release_callback == nullptr);
    // Without endpoints there is nothing to show.
    EXPECT_EQ(show_endpoint_grid(p), nullptr);

    // A grid closed by hand leaves the database without a callback.
    CEditTextDoc& q = ThreeEndpoints();
    CGridDoc* other = show_endpoint_grid(q);
    ASSERT_NE(other, nullptr);
    close_endpoint_grid(*other);
    EXPECT_TRUE(grids().empty());
    EXPECT_EQ(q.endpoint_view_doc, nullptr);
    EXPECT_TRUE(q.run_contexts[0].endpoint_database.release_callback == nullptr);
    q.run_contexts[0].endpoint_database.Clear();
    EXPECT_EQ(windows_closed.size(), 2u);
}

TEST_F(EndpointGridTest, AReadWorkspaceTiesTheCurrentGridToItsModelAgain) {
    register_endpoint_block();
    CEditTextDoc& p = ThreeEndpoints();
    const std::int32_t key = p.key;
    CGridDoc* shown = show_endpoint_grid(p);
    ASSERT_NE(shown, nullptr);
    // A copy that still claims to be the current grid of a model that is not there.
    auto copy = make_document<CGridDoc>(test_workspace());
    copy->CopyFrom(*shown);
    copy->key = workspace_->NewSubDocKey();
    copy->title = "Orphan";
    copy->main_model_key = key + 1000;
    copy->endpoint_database = nullptr;
    workspace_->AddDocument(std::move(copy));
    const std::vector<std::uint8_t> bytes = store_workspace(*workspace_);

    workspace_ = &open_new_workspace();
    load_workspace(*workspace_, bytes);
    CJovInputDoc* model = workspace_->FindRunnableByKey(key);
    ASSERT_NE(model, nullptr);
    EndpointDatabase& db = model->run_contexts[0].endpoint_database;
    ASSERT_NE(db.flags & kEndpointsComplete, 0u);
    ASSERT_EQ(db.endpoint_count, 3u);
    CGridDoc* current = nullptr;
    CGridDoc* orphan = nullptr;
    for (const auto& d : workspace_->documents())
        if (auto* g = dynamic_cast<CGridDoc*>(d.get())) (g->title == "Orphan" ? orphan : current) = g;
    ASSERT_NE(current, nullptr);
    ASSERT_NE(orphan, nullptr);
    // The model's grid shows its endpoints again; the orphan is a grid of its own.
    EXPECT_EQ(model->endpoint_view_doc, current);
    EXPECT_EQ(current->endpoint_database, &db);
    EXPECT_EQ(current->doc_flags, kGridEndpointDatabase | kGridCurrentEndpoints);
    EXPECT_EQ(orphan->doc_flags, kGridEndpointDatabase);
    EXPECT_EQ(orphan->main_model_key, 0);
    EXPECT_EQ(orphan->endpoint_database, nullptr);
    EXPECT_EQ(orphan->GetDataRows(0), 3);
    // Clearing the endpoints closes the model's grid as before the save.
    db.Clear();
    std::vector<CGridDoc*> left;
    for (const auto& d : workspace_->documents())
        if (auto* g = dynamic_cast<CGridDoc*>(d.get())) left.push_back(g);
    EXPECT_EQ(left, std::vector<CGridDoc*>{orphan});
    EXPECT_EQ(model->endpoint_view_doc, nullptr);
}

TEST_F(EndpointGridTest, ACancelDuringTheDisplayStopsIt) {
    CEditTextDoc& p = ThreeEndpoints();
    SteppingClock clock;
    PumpClock* before = set_pump_clock(&clock);
    int pumps = 0;
    // The user cancels while the first row is filled.
    host_.pump = [&pumps] {
        ++pumps;
        pump_state.cancel_requested = 1;
    };
    EXPECT_THROW(show_endpoint_grid(p), EndpointDisplayCanceled);
    set_pump_clock(before);
    host_.pump = nullptr;
    pump_state.cancel_requested = 0;
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(shown_, Texts{"Display canceled."});
    EXPECT_EQ(p.endpoint_view_doc, nullptr);
    for (const auto& d : workspace_->documents()) EXPECT_EQ(dynamic_cast<CGridDoc*>(d.get()), nullptr);

    // A cancel left from earlier work does not stop a later display.
    pump_state.cancel_requested = 1;
    EXPECT_NE(show_endpoint_grid(p), nullptr);
    EXPECT_EQ(shown_.size(), 1u);
}

}  // namespace
}  // namespace jov

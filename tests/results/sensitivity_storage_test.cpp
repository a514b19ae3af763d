// Rainbows in the workspace file and their exports.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "results/graph_registry.h"
#include "results/sensitivity_document.h"
#include "tests/results/comma_locale.h"
#include "tests/results/export_checker.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps any CRLF line ends, so the text can be compared byte for byte with an export.
// A file that can't be opened fails the test here and yields an empty string.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(JOV_TEST_DATA) + "/results/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The helpers add documents to whatever `workspace` points at. The pointer owns nothing and has to
// be set again after each open_new_workspace call, as ExpectRefused and the round trip do.
class SensitivityStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // number_display outlives the test, so its settings are kept here and put back in
        // TearDown. Otherwise the tiny threshold would reach tests that run later in the same
        // process.
        saved_ = number_display;
        number_display.zero_threshold = 1e-12;
        register_graph_documents();
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        workspace = &open_new_workspace();
    }
    void TearDown() override {
        close_workspace();
        number_display = saved_;
    }

    template <typename Doc = CSensDoc>
    Doc& Add(const std::string& title) {
        // The workspace takes ownership, so the returned reference is good only as long as the
        // workspace keeps the document.
        auto doc = std::make_unique<Doc>();
        doc->title = title;
        return static_cast<Doc&>(workspace->AddDocument(std::move(doc)));
    }
    static void Decision(CSensDoc& doc) {
        PolicyDecision d;
        d.name = make_name_record("D", 1);
        d.alternatives = {make_name_record("a", 1), make_name_record("b", 1)};
        doc.decisions = {d};
    }
    // One-way, three steps from 0 by 0.5, with CE; the EV and CE policies of the golden files.
    CSensDoc& OneWay() {
        CSensDoc& doc = Add("One");
        doc.content_flags = kSensHasCe;
        const std::int32_t steps[2] = {3, 1};
        const double starts[2] = {0, 0}, ends[2] = {1, 0}, sizes[2] = {0.5, 0};
        doc.SetRanges(steps, starts, ends, sizes, 1);
        Decision(doc);
        doc.AllocResults();
        // With one decision of two alternatives, a policy is one row of two numbers: {1, 0} takes
        // a and {0, 1} takes b. The pointer arrays hold one row per decision, hence one element.
        double a[2] = {1, 0}, b[2] = {0, 1};
        const double* pa[1] = {a};
        const double* pb[1] = {b};
        // The first policy belongs to the expected value, the second to the certain equivalent.
        // The pairs a/a, a/b and b/b all differ, so the three cells give three policies.
        doc.SetResult(0, 0, pa, pa, 10, 5);
        doc.SetResult(1, 0, pa, pb, 20, 15);
        doc.SetResult(2, 0, pb, pb, 30, 25);
        doc.ev_minimum = 10;
        doc.ev_maximum = 30;
        doc.ce_minimum = 5;
        doc.ce_maximum = 25;
        doc.NumberPolicies();
        doc.CalcRanges(1, nullptr, nullptr);
        // The comma and the angle brackets force quoting in the CSV and escaping in the XML.
        doc.SetTitle("Rain, bow <1>", kChartTitle);
        doc.SetTitle("Price", kXTitle);
        // Read after NumberPolicies, so that the count covers the policies of the filled cells.
        doc.series_count = static_cast<std::int32_t>(doc.policies.size());
        doc.ResetSeriesStyles(nullptr);
        return doc;
    }
    // Two-way 2 × 2 without decisions, stored as the two-way class.
    CSensDoc& TwoWay() {
        // The object must really be a CTwoWaySensDoc, not just carry kSensTwoWay: the round trip
        // checks the class of the loaded document as well as its flag.
        CSensDoc& doc = Add<CTwoWaySensDoc>("Two");
        doc.content_flags = kSensTwoWay | kSensNoDecisions;
        const std::int32_t steps[2] = {2, 2};
        const double starts[2] = {1, 10}, ends[2] = {2, 15}, sizes[2] = {1, 5};
        doc.SetRanges(steps, starts, ends, sizes, 0);
        doc.AllocResults();
        // Every cell gets its own value: (0, 1) holds 1 and (1, 0) holds 10, so swapped rows and
        // columns would show. There are no decisions, hence no policies to pass.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) doc.SetResult(r, c, nullptr, nullptr, r * 10 + c, 0);
        doc.NumberPolicies();
        doc.SetTitle("X", kXTitle);
        doc.SetTitle("Y", kYTitle);
        doc.series_count = 1;
        doc.ResetSeriesStyles(nullptr);
        return doc;
    }
    // Reading `stored` into a new workspace fails as a damaged file and keeps nothing.
    void ExpectRefused(const Bytes& stored) {
        // The bytes must be stored before this call, since `workspace` no longer points at the
        // documents they came from.
        workspace = &open_new_workspace();
        try {
            load_workspace(*workspace, stored);
            ADD_FAILURE() << "loaded";
        } catch (const JovError& e) {
            EXPECT_EQ(e.text(), "Invalid file format.");
            EXPECT_TRUE(workspace->documents().empty());
        }
    }
    // The cast to the base class finds one-way and two-way rainbows alike, in document order. The
    // pointers stay owned by the workspace.
    std::vector<CSensDoc*> Rainbows() {
        std::vector<CSensDoc*> out;
        for (const auto& d : workspace->documents())
            if (auto* s = dynamic_cast<CSensDoc*>(d.get())) out.push_back(s);
        return out;
    }

    fixture::TestHost host;
    std::vector<std::string> boxes;
    CJovDoc* workspace = nullptr;
    NumberDisplaySettings saved_{};
};

TEST_F(SensitivityStorageTest, RainbowsRoundTripByteForByte) {
    for (int version : {5, 4, 3}) {
        SCOPED_TRACE(version);
        workspace = &open_new_workspace();
        CSensDoc& one = OneWay();
        // These values differ from the defaults, so their loss can be seen. A version 3 file drops
        // the label and the colour, yet storing what was loaded must still give the same bytes.
        one.policies[1]->label = "Middle";
        one.policies[2]->flags = 1;
        one.policies[2]->own_colour = 0x00FF00;
        TwoWay();
        workspace->fileVersion = version;
        const Bytes first = store_workspace(*workspace);
        workspace = &open_new_workspace();
        load_workspace(*workspace, first);
        // The version is set again before the second store, so that both byte strings are written
        // in the same format.
        workspace->fileVersion = version;
        EXPECT_EQ(store_workspace(*workspace), first);
        const std::vector<CSensDoc*> back = Rainbows();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_FALSE(back[0]->IsTwoWay());
        EXPECT_TRUE(back[1]->IsTwoWay());
        EXPECT_NE(dynamic_cast<CTwoWaySensDoc*>(back[1]), nullptr);
        EXPECT_EQ(dynamic_cast<CTwoWaySensDoc*>(back[0]), nullptr);
        ASSERT_EQ(back[0]->policies.size(), 3u);
        // Comparing addresses shows that the loaded cell points into its own document's policy
        // list and not at a separate copy.
        EXPECT_EQ(back[0]->Cell(2, 0).policy, back[0]->policies[2].get());
        EXPECT_EQ(back[0]->Cell(1, 0).ce, 15);
        EXPECT_EQ(back[0]->policies[1]->label, version >= 4 ? "Middle" : "");
        EXPECT_EQ(back[0]->policies[2]->own_colour, version >= 4 ? 0x00FF00 : 0);
        EXPECT_EQ(back[1]->Cell(1, 1).ev, 11);
    }
}

TEST_F(SensitivityStorageTest, DamagedRainbowBlocksAreRefused) {
    OneWay();
    const Bytes good = store_workspace(*workspace);
    // The last cell written is cell (0, 0): its policy position is the file's last word.
    const std::uint32_t n = get_le32(good.data() + 20);
    std::size_t end = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* e = good.data() + 36 + 52 * i;
        if (get_le32(e) == 9) end = get_le32(e + 16) + get_le32(e + 20);
    }
    // `end` stays 0 when no entry of kind 9 turns up, so this also guards the reads and writes at
    // end - 4.
    ASSERT_GT(end, 4u);
    EXPECT_EQ(get_le32(good.data() + end - 4), 0u);
    // With three policies the valid positions are 0 to 2. The value 3 is the first one past them,
    // and 0xFFFFFFFF is the largest word, or -1 when read as signed.
    for (std::uint32_t bad : {3u, 0xFFFFFFFFu}) {
        Bytes b = good;
        put_le32(b.data() + end - 4, bad);
        ExpectRefused(b);
    }
}

// A grid of many rows and no columns has no cells to read, yet walking its rows took minutes and
// the one-way export read a cell that is not there.
TEST_F(SensitivityStorageTest, RowsWithoutColumnsAreRefused) {
    CSensDoc& doc = Add("Empty");
    doc.content_flags = kSensNoDecisions;
    // The row count still fits a signed 32-bit number, and times zero columns it makes zero cells.
    const std::int32_t steps[2] = {2000000000, 0};
    const double zero[2] = {0, 0};
    doc.SetRanges(steps, zero, zero, zero, 0);
    doc.AllocResults();
    // Storing happens outside the try block of ExpectRefused, so only the load may raise the
    // expected error.
    ExpectRefused(store_workspace(*workspace));
}

TEST_F(SensitivityStorageTest, ExportsMatchTheGoldenTexts) {
    testing_locale::CommaLocale comma;  // numbers keep their decimal point
    CSensDoc& one = OneWay();
    one.rainbow_flags |= kRainbowShowCe;
    // The flag changed after OneWay numbered the cells, so they are numbered again before the
    // numbers are noted.
    one.NumberPolicies();
    const std::vector<std::int32_t> shown = {one.Cell(0, 0).number, one.Cell(1, 0).number,
                                             one.Cell(2, 0).number};
    EXPECT_EQ(one.ExportText(false, 2026), golden("rainbow_one_way.csv"));
    // The view's numbering is back as it was.
    EXPECT_NE(one.rainbow_flags & kRainbowShowCe, 0u);
    EXPECT_EQ((std::vector<std::int32_t>{one.Cell(0, 0).number, one.Cell(1, 0).number,
                                         one.Cell(2, 0).number}),
              shown);
    EXPECT_EQ(one.ExportText(true, 2026), golden("rainbow_one_way.xml"));
    CSensDoc& two = TwoWay();
    EXPECT_EQ(two.ExportText(false, 2026), golden("rainbow_two_way.csv"));
    EXPECT_EQ(two.ExportText(true, 2026), golden("rainbow_two_way.xml"));
}

TEST_F(SensitivityStorageTest, ResultsWithoutPolicyInformationExportNoPolicies) {
    CSensDoc& doc = OneWay();
    doc.content_flags |= kSensNoPolicyInfo;
    const std::string csv = doc.ExportText(false, 2026);
    EXPECT_EQ(csv.find("Policy Information"), std::string::npos);
    // This is the row of cell (1, 0): 0 + 1 * 0.5 gives 0.5, and its expected value is 20.
    EXPECT_NE(csv.find("0.500000000000,20.000000000000,0\r\n"), std::string::npos);
    const std::string xml = doc.ExportText(true, 2026);
    EXPECT_EQ(xml.find("pol_decision"), std::string::npos);
    EXPECT_NE(xml.find("<certain_equivalent>25.000000000000</certain_equivalent>"), std::string::npos);
}

// The awkward text as the title, the axis titles and the decision and alternative names: the XML
// reads back well formed with the texts whole, the CSV as RFC 4180 records with them as whole
// fields.
TEST_F(SensitivityStorageTest, TitlesAndNamesReadBackWholeFromBothKinds) {
    for (const std::string& text : export_check::kAwkwardTexts) {
        // Each text gets newly built documents, so no title or name carries over from the text
        // before.
        for (CSensDoc* doc : {&OneWay(), &TwoWay()}) {
            const bool two_way = doc->IsTwoWay();
            doc->SetTitle(text, kChartTitle);
            doc->SetTitle(text, kXTitle);
            // The two-way rainbow has no decisions, so decisions[0] would be out of range there.
            if (!two_way) {
                doc->decisions[0].name = make_name_record(text);
                doc->decisions[0].alternatives[1] = make_name_record(text);
            }
            const export_check::XmlResult xml = export_check::read_xml(doc->ExportText(true, 2026));
            ASSERT_TRUE(xml.ok) << xml.error;
            EXPECT_TRUE(xml.HasLeaf("top_title", text)) << text;
            EXPECT_TRUE(xml.HasLeaf("x_title", text)) << text;
            if (!two_way) {
                EXPECT_TRUE(xml.HasLeaf("dec_name", text)) << text;
                EXPECT_TRUE(xml.HasLeaf("state_name", text)) << text;
            }
            const export_check::CsvResult csv = export_check::read_csv(doc->ExportText(false, 2026));
            ASSERT_TRUE(csv.ok) << csv.error;
            EXPECT_TRUE(csv.HasRecord({"top_title", text})) << text;
            EXPECT_TRUE(csv.HasRecord({"x_title", text})) << text;
            if (!two_way) {
                EXPECT_TRUE(csv.HasRecord({"Decision", text})) << text;
                // Only the second alternative was renamed, so "a" still opens the record and the
                // awkward text is its second field.
                EXPECT_TRUE(csv.HasRecord({"a", text, ""})) << text;
                EXPECT_TRUE(csv.HasRecord({text, "Expected Value", "Policy"})) << text;
            } else {
                EXPECT_TRUE(csv.HasRecord({text, "Y", "Expected Value", "Policy"})) << text;
            }
        }
    }
}

}  // namespace
}  // namespace jov

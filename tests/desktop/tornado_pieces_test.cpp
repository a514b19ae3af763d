// The pieces of a two-sided tornado bar (both settings move the value the same way from the
// nominal run), each case worked out by hand: where the band of the nominal policy lies and
// which end's piece goes to which policy series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charts/bar_graph_view.h"
#include "results/bar_graph_doc.h"

namespace jov {
namespace {

struct End {
    double low, high;
    std::int32_t key;  // the value table of the run that gave it
};

// A bar of a value tornado whose low and high settings both lie on one side of the nominal
// value; the ends are labelled "low" and "high".
BarItem two_sided_bar(End l, End h) {
    const auto end = [](std::uint32_t flags, End e, const char* label) {
        BarPoint p;
        p.flags = flags | kPointResult;
        p.low = e.low;
        p.high = e.high;
        p.result = e.low;
        p.value_table_key = e.key;
        p.label = label;
        return p;
    };
    BarItem bar;
    bar.title = "X";
    bar.points = {end(kPointLowSetting | kPointLowHalf, l, "low"), end(kPointLowHalf, {0, 0, 0}, ""),
                  end(kPointHighSetting | kPointHighHalf, h, "high")};
    return bar;
}

struct Piece {
    int series;  // 0 low policy change, 1 policy as nominal, 2 high policy change
    double from, to;
    std::string end;  // "low", "high" or "" for the band's blank label
};

TEST(TornadoPiecesTest, ATwoSidedBarIsSplitAtTheExtremesOfItsEnds) {
    struct Case {
        const char* what;
        std::int32_t first_varied_key;  // 0: the chart has no policy data
        End low, high;
        std::vector<Piece> want;
    };
    // The low end reaches 2, the high end 0: lo = 0 (high end), hi = 2 (low end).
    const Case cases[] = {
        {"no policy data: the band spans both ends, each end a mark at its extreme", 0, {2, 5, 0}, {0, 4, 0},
         {{2, 0, 0, "high"}, {1, 0, 2, ""}, {0, 2, 2, "low"}}},
        {"both ends keep the policy", 1, {2, 5, 0}, {0, 4, 0},
         {{2, 0, 0, "high"}, {1, 0, 2, ""}, {0, 2, 2, "low"}}},
        // Both changed: the band is the middle half of 0..2, each end's piece reaches it.
        {"both ends change the policy", 1, {2, 5, 3}, {0, 4, 4},
         {{2, 0, 0.5, "high"}, {1, 0.5, 1.5, ""}, {0, 1.5, 2, "low"}}},
        // Equal lows (1) and values (3): one blank mark at 1, in the series of the changed end.
        {"both ends at one value, the low end changed", 1, {1, 3, 2}, {1, 3, 0}, {{0, 1, 1, ""}}},
        {"both ends at one value, the high end changed", 1, {1, 3, 0}, {1, 3, 2}, {{2, 1, 1, ""}}},
        {"both ends at one value, no change", 1, {1, 3, 0}, {1, 3, 0}, {{1, 1, 1, ""}}},
    };
    for (const Case& c : cases) {
        CBarGraphDoc doc;
        doc.kind = kBarKindValueTornado;
        doc.first_non_nominal_key = c.first_varied_key;
        const BarItem bar = two_sided_bar(c.low, c.high);
        const std::vector<TornadoPiece> got = tornado_pieces(doc, bar, 0.0);
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].series, c.want[i].series) << c.what << " piece " << i;
            EXPECT_DOUBLE_EQ(got[i].from, c.want[i].from) << c.what << " piece " << i;
            EXPECT_DOUBLE_EQ(got[i].to, c.want[i].to) << c.what << " piece " << i;
            if (c.want[i].end.empty())
                EXPECT_EQ(got[i].label, " ") << c.what << " piece " << i;
            else
                EXPECT_EQ(got[i].label.rfind(c.want[i].end + " / ", 0), 0u) << c.what << " piece " << i << ": " << got[i].label;
        }
    }
}

TEST(TornadoPiecesTest, TheBaseIsTakenFromEveryEndOfATwoSidedBar) {
    CBarGraphDoc doc;
    doc.kind = kBarKindValueTornado;
    const std::vector<TornadoPiece> got = tornado_pieces(doc, two_sided_bar({12, 15, 0}, {10, 14, 0}), 10.0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_DOUBLE_EQ(got[0].from, 0.0);
    EXPECT_DOUBLE_EQ(got[1].from, 0.0);
    EXPECT_DOUBLE_EQ(got[1].to, 2.0);
    EXPECT_DOUBLE_EQ(got[2].to, 2.0);
}

}  // namespace
}  // namespace jov

#include "core/markers.h"

#include <gtest/gtest.h>

#include <string>

namespace jov {
namespace {

const std::string kStart(kLabelStartMarker);
const std::string kEnd(kLabelEndMarker);

TEST(LabelMarkers, MarkersAreTheUtf8AngleQuotes) {
    EXPECT_EQ(kStart, "\u00BB\u00BB ");
    EXPECT_EQ(kEnd, " \u00AB\u00AB");
}

TEST(LabelMarkers, AddAndRemove) {
    struct Case {
        const char* name;
        std::string text;
        std::string anchor;
        bool add;
        std::string expected;
    };
    const std::string marked = kStart + "Oil Drilling" + kEnd;
    const Case cases[] = {
        {"add wraps an unmarked label", "Oil Drilling", "Oil Drilling", true, marked},
        {"add leaves a marked label", marked, "Oil Drilling", true, marked},
        {"remove gives the label between the markers", marked, "Oil Drilling", false,
         "Oil Drilling"},
        {"remove leaves an unmarked label", "Oil Drilling", "Oil Drilling", false, "Oil Drilling"},
        // The end marker counts only after the anchor: a name that itself ends like a marker
        // before the anchor does not make the label marked.
        {"end marker before the anchor is ignored", "a \u00AB\u00AB Model", "Model", true,
         kStart + "a \u00AB\u00AB Model" + kEnd},
        {"label with a prefix before the markers", "1: " + marked, "Oil Drilling", false,
         "Oil Drilling"},
        // Without the anchor the search covers the tail of the label from the anchor's length
        // less one on.
        {"missing anchor still finds the end marker in the tail", kStart + "Renamed" + kEnd, "Old",
         false, "Renamed"},
        {"missing anchor longer than the label", "ab", "a much longer anchor", true,
         kStart + "ab" + kEnd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_marked_text(c.text, c.anchor, kStart, kEnd, c.add), c.expected) << c.name;
    }
}

TEST(LabelMarkers, RoundTripRestoresTheLabel) {
    const std::string label = "Plant \u00E9tude";
    const std::string added = replace_marked_text(label, label, kStart, kEnd, true);
    EXPECT_EQ(replace_marked_text(added, label, kStart, kEnd, true), added);
    EXPECT_EQ(replace_marked_text(added, label, kStart, kEnd, false), label);
}

}  // namespace
}  // namespace jov

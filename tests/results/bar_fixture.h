// A fresh open workspace that knows the bar chart kinds, with fixed number settings, and small
// builders of charts for the result-document tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "results/bar_graph_doc.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {

class BarFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* p = std::getenv("JOV_PROFILE")) saved_profile_ = p, had_profile_ = true;
        setenv("JOV_PROFILE", "/nonexistent/jov-results-test.ini", 1);
        host_.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        workspace = &open_new_workspace();
        register_bar_chart_documents();
        saved_numbers_ = number_display;
        number_display.decimal_places = 2;
        number_display.zero_threshold = 1e-9;
        number_display.probability_decimal_places = 0;
        number_display.probabilities_as_percents = 1;
    }
    void TearDown() override {
        number_display = saved_numbers_;
        bar_chart_views() = {};
        close_workspace();
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
    }

    // A new chart owned by the workspace.
    CBarGraphDoc& NewChart() {
        return static_cast<CBarGraphDoc&>(workspace->AddDocument(make_document<CBarGraphDoc>(test_workspace())));
    }
    // A bar of one point from low to high with the flags, inserted into the series.
    BarItem& AddSimpleBar(CBarGraphDoc& d, BarSeries& s, std::int32_t id, const std::string& title,
                          double low, double high, std::uint32_t bar_flags = 0,
                          std::uint32_t point_flags = kPointInRange | kPointResult) {
        BarItem b = d.NewBar(s, 1, id, -1, title, bar_flags, "");
        d.SetBarPoint(b, 0, -1, high, low, high, point_flags, kColourNominalPolicy, "", -1, -1, -1);
        return d.InsertBar(s, std::move(b));
    }
    static std::vector<std::string> Titles(const BarSeries& s) {
        std::vector<std::string> t;
        for (const BarItem& b : s.bars) t.push_back(b.title);
        return t;
    }

    CJovDoc* workspace = nullptr;
    std::vector<std::string> boxes;

private:
    fixture::TestHost host_;
    NumberDisplaySettings saved_numbers_{};
    std::string saved_profile_;
    bool had_profile_ = false;
};

}  // namespace jov

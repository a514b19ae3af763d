// A fresh open workspace that knows the grid documents, and builders of grids for the grid
// tests: a two-sheet report with every optional table, and endpoint grids of known endpoints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "grids/grid_doc.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {

class GridFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* p = std::getenv("JOV_PROFILE")) saved_profile_ = p, had_profile_ = true;
        setenv("JOV_PROFILE", "/nonexistent/jov-grids-test.ini", 1);
        host_.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        workspace = &open_new_workspace();
        register_grid_documents();
        saved_numbers_ = number_display;
    }
    void TearDown() override {
        number_display = saved_numbers_;
        close_workspace();
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
    }

    CGridDoc& NewGrid() {
        auto& g = static_cast<CGridDoc&>(workspace->AddDocument(make_document<CGridDoc>(test_workspace())));
        g.key = workspace->NewSubDocKey();
        return g;
    }

    // Two sheets. "Sales": 2 fixed rows, 1 fixed column, 3 data rows, 2 data columns, numbers,
    // texts, a label cell, row and column labels, a hidden row and a hidden column. "Costs": 1
    // fixed row, no fixed column, 2 data rows, 1 data column. Sort keys, an order, filters,
    // report options, label codes and row keys.
    CGridDoc& Report() {
        CGridDoc& g = NewGrid();
        g.AddSheet("Sales", 3, 2, 2, 1);
        g.AddSheet("Costs", 2, 1, 1, 0);
        g.SetCellText(0, 0, 1, "Region");
        g.SetCellNumber(0, 1, 1, 2024, kCellInteger | kCellCentred);
        g.SetCellText(0, 0, 2, "Total");
        g.SetCellNumber(0, 1, 2, 7.5, 0);
        g.Sheet(0).flags[g.Sheet(0).At(0, 0)] = kCellEmpty;
        g.SetCellText(0, 1, 0, "corner");
        for (int i = 0; i < 3; ++i) {
            g.SetCellText(0, 2 + i, 0, "row " + std::to_string(i));
            g.SetCellNumber(0, 2 + i, 1, 1.25 * i, kCellPercent);
            g.SetCellNumber(0, 2 + i, 2, i, kCellInteger | kCellRowLabel);
        }
        g.AppendRowLabel(0, 0, "fixed-row label");
        g.AppendRowLabel(0, 2, "low");
        g.AppendRowLabel(0, 2, "high");
        g.AppendRowLabel(1, 1, "other sheet");
        g.AppendColumnLabel(0, 2, "north");
        g.AppendColumnLabel(0, 0, "fixed-column label");
        g.Sheet(0).row_states[3] = kRowHidden;
        g.Sheet(0).col_widths = {40, -60, 75};
        g.SetCellText(1, 0, 0, "Cost");
        g.SetCellNumber(1, 1, 0, 3, 0);
        g.SetCellText(1, 2, 0, "text, with comma");
        g.has_sort = true;
        g.Sheet(0).sort_cols = {2, 1, -1};
        g.Sheet(0).sort_dirs = {1, 0, -1};
        g.has_order = true;
        g.Sheet(0).order = {2, 0, 1};
        g.Sheet(1).order = {1, 0};
        g.Sheet(0).filter = "(Col_1 >= 0.5 && Col_12 < 3)";
        g.Sheet(1).filter = "**CUSTOM**Col_1 > 2";
        g.doc_flags = kGridResultsGrid | kGridUpdatable;
        g.options.names = {"NPV", "Cost"};
        g.options.Flag(kGridColumnTotals) = 1;
        g.options.first_year = 2020;
        g.label_codes.selections[0] = "1|0|1|";
        g.label_codes.codes[3] = 9;
        g.row_keys = {"1|2", "3|4", "5|6"};
        g.title = "Data Report: Sales";
        return g;
    }

    std::vector<std::uint8_t> SaveAs(int version) {
        workspace->fileVersion = version;
        return store_workspace(*workspace);
    }
    CJovDoc& Load(const std::vector<std::uint8_t>& bytes) {
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
        return *workspace;
    }
    std::vector<CGridDoc*> Grids() {
        std::vector<CGridDoc*> grids;
        for (const auto& d : workspace->documents())
            if (auto* g = dynamic_cast<CGridDoc*>(d.get())) grids.push_back(g);
        return grids;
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

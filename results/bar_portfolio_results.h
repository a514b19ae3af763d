// The results table a portfolio roll-up chart keeps: per project a row of column values, four
// integers, a name and a category index in each category set; the names of the columns and of
// the category sets, and each set's labels. Stored inside the bar chart's block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive.h"

namespace jov {

// A value whose top 16 bits are all ones marks a project without results.
bool is_missing_value(double value);

struct PortfolioResults {
    // Sized for that many projects, columns and category sets; names empty, values 0.
    PortfolioResults(int projects, int columns, int sets);

    int projects = 0;
    int columns = 0;
    int sets = 0;
    std::int32_t tag = 0;  // the integer kept with the table
    std::vector<std::vector<double>> rows;          // projects x columns
    std::vector<std::vector<std::int32_t>> categories;  // projects x sets
    std::vector<std::string> project_names;
    std::vector<std::int32_t> integers[4];           // one per project each
    std::vector<std::string> column_names;
    std::vector<std::string> set_names;
    std::vector<std::vector<std::string>> set_labels;  // per set

    // The whole block: the three counts, then everything Load reads.
    void Store(Archive& ar) const;
    // Reads the block from the tag on (the counts were read by the caller). Counts and
    // lengths are checked against the bytes left.
    void Load(Archive& ar);
};

}  // namespace jov

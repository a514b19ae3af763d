// The portfolio's results table as a report grid ("Portfolio Results"): one row per project
// with its values and the total row, one column per measure, the category labels beside.
// GUI thread only.
#pragma once

#include <cstdint>

namespace jov {

class CJovDoc;
class CJovSubDoc;
struct PortfolioResults;

CJovSubDoc* build_portfolio_results_grid(CJovDoc& workspace, const PortfolioResults& table,
                                       std::int32_t portfolio_key);

}  // namespace jov

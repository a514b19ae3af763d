// The group and element of the portfolio a user worked with last in the definition window.
// GUI thread only.
#pragma once

namespace jov {

class Portfolio;
struct PortfolioGroup;
struct PortfolioElement;

// The group and element selected last in the definition window, which an Add or Insert of the
// ribbon works with while they are still in the portfolio (else the first group and its first
// element). Held by the desktop for its session; only compared, never read through, until found
// in the portfolio.
class PortfolioSelection {
public:
    void Note(PortfolioGroup* group, PortfolioElement* element);
    PortfolioGroup* Group(const Portfolio& portfolio) const;
    PortfolioElement* Element(const Portfolio& portfolio) const;

private:
    PortfolioGroup* group_ = nullptr;
    PortfolioElement* element_ = nullptr;
};

}  // namespace jov

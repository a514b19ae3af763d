// The workspace's risk-profile charts of its stored profiles: finding the chart that shows
// only one profile, making a new chart for a profile (or a series of a run's profiles), and
// taking a removed profile out of every chart. The workspace reaches these through
// workspace_services.risk_profile_charts, which install_risk_profile_chart_services fills.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace jov {

class CJovDoc;
class CDistribDoc;

// The slot kind that a chart gives the profile at `index` of the workspace list: by the
// element's list kind, for slot 0 (and series slots) or for slot 1.
int risk_profile_slot_kind(const CJovDoc& workspace, int index, bool second_slot);

// A new risk-profile chart of the profile (and `second`, or `count` series); a chart made by a
// portfolio run is filed under the portfolio's key.
CDistribDoc* create_risk_profile_doc(CJovDoc& workspace, const std::uint8_t* profile,
                                     const std::string& name, const std::uint8_t* second,
                                     bool series, int count, const std::string& subtitle,
                                     bool density, bool portfolio_run);

CDistribDoc* find_risk_profile_doc(CJovDoc& workspace, const std::uint8_t* profile,
                                   const std::string& name, bool select, bool remove);

void install_risk_profile_chart_services();

}  // namespace jov

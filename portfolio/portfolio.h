// The workspace's portfolio definition: its name, its keys, its groups (each tied to a model of
// the workspace, with a kind code), its attribute names and the risk-profile data of its last
// run, one pair of profile blocks (expected value, certain equivalent) per project. There is
// one definition per process, like the one open workspace; it is empty (no groups) until a
// portfolio is defined. The workspace reaches it through its PortfolioServices, which
// install_portfolio_services fills. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/settings_record.h"

namespace jov {

class CJovDoc;
class CJovInputDoc;

struct PortfolioGroup {
    std::string name;
    int kind = 0;                  // the group's kind code
    std::int32_t model_key = 0;    // the model the group is tied to (0: none)
};

// One profile pair of a project: RiskProfileData blocks, empty when not made.
struct PortfolioProfilePair {
    std::vector<std::uint8_t> expected_value;
    std::vector<std::uint8_t> certain_equivalent;
};

// The question asked before the portfolio's risk-profile data is cleared; `models` adds the
// note that the unsaved output of its models goes too.
std::string portfolio_clear_question(const std::string& name, bool models);

class Portfolio {
public:
    Portfolio() = default;

    // True when the portfolio has no groups.
    bool IsEmpty() const { return groups.empty(); }
    void GetName(std::string& out) const { out = name; }
    // True when some group is tied to the model.
    bool ContainsModel(const CJovInputDoc& model) const;
    // True when any group has kind code 3.
    bool HasGroupOfKind3() const;
    // Clears the risk-profile data of the last run, the profiles and charts filed under the
    // portfolio's key and the unsaved results of the portfolio's models. With `ask`, and when
    // there is something to clear, asks first. Returns false when the user declined (nothing
    // changed), true otherwise (also when there was nothing to clear).
    bool ClearRiskProfileData(CJovDoc& workspace, bool ask);
    // Empties the definition.
    void Reset() { *this = Portfolio{}; }

    std::string name;
    // The main-model key of the portfolio's outputs, and the second key its charts carry.
    std::int32_t key = 0;
    std::int32_t second_key = 0;
    std::vector<PortfolioGroup> groups;
    std::vector<std::string> attribute_names;
    // The last run's profiles, one pair per project and attribute (project-major).
    std::vector<PortfolioProfilePair> risk_profile_data;
    // The workspace's database-link settings.
    DatabaseInfo Database;
};

// The workspace's portfolio definition, owned by portfolio/portfolio.cpp.
extern Portfolio the_portfolio;

// Fills the workspace's PortfolioServices from the_portfolio. Safe to call more than once.
void install_portfolio_services();

}  // namespace jov

// The PORTFOLIO tab: defining the workspace's portfolio (groups, elements, attributes,
// categories, the portfolio-model mark of a model), running its analysis (each project through
// its group's model, then the roll-up of the total under the roll-up run settings), its report
// (EV/CE data sets, percentile charts over the chosen attributes, the results table), its charts
// (risk/reward, X-Y, productivity ratio, decision alternatives ratio, value range,
// expected/potential value, the portfolio tornado) and the project data commands through the
// database link. A command that cannot act says why in its greyed state. GUI thread only.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CJovDoc;
class Portfolio;
class PortfolioSelection;
struct PortfolioAnalysisMade;
struct RunCommandEnv;
namespace fw {
struct CommandState;
}

// The command ids this file serves.
const std::vector<int>& portfolio_command_ids();

// `selection`: the group and element the definition window and the Add and Insert commands
// worked with last.
void run_portfolio_command(const RunCommandEnv& env, PortfolioSelection& selection, int id);
void update_portfolio_command(const RunCommandEnv& env, fw::CommandState& state);

// Analyze under the status window: the portfolio validated, then the run and its outputs as
// the automation request makes them (analyze_portfolio_with_outputs). Returns false when the
// run did not start or did not complete (the reason has been shown).
bool analyze_portfolio(const RunCommandEnv& env, Portfolio& portfolio, PortfolioAnalysisMade& made);

// The outputs of the last run: `report` the data sets, percentile charts and results table;
// otherwise the charts the output options ask for. Returns the number of documents made.
int make_portfolio_outputs(const RunCommandEnv& env, Portfolio& portfolio, bool report);

// Why a command of the tab is greyed now ("" while it can act).
std::string portfolio_command_reason(const RunCommandEnv& env, int id);

}  // namespace jov

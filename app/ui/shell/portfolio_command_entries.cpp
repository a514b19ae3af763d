// The application's entries for the PORTFOLIO tab's commands.
#include "app/ui/portfolio/portfolio_commands.h"
#include "app/ui/shell/desktop_app.h"

namespace jov {

void CJovApp::OnPortfolioCommand(int id) { run_portfolio_command(run_commands_, portfolio_selection_, id); }

void CJovApp::OnUpdatePortfolioCommand(fw::CommandState& state) { update_portfolio_command(run_commands_, state); }

}  // namespace jov

#include "portfolio/portfolio.h"

#include <algorithm>

#include "core/errors.h"
#include "portfolio/portfolio_block.h"
#include "results/results_lifecycle.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

Portfolio the_portfolio;

namespace {

// The workspace's models that groups of the portfolio are tied to, each once.
std::vector<CJovInputDoc*> portfolio_models(const Portfolio& portfolio, const CJovDoc& workspace) {
    std::vector<CJovInputDoc*> models;
    for (const PortfolioGroup& g : portfolio.groups) {
        if (g.model_key == 0) continue;
        for (const auto& d : workspace.documents()) {
            auto* model = dynamic_cast<CJovInputDoc*>(d.get());
            if (model && model->key == g.model_key &&
                std::find(models.begin(), models.end(), model) == models.end())
                models.push_back(model);
        }
    }
    return models;
}

bool has_filed_profiles(const CJovDoc& workspace, std::int32_t key) {
    if (key == 0) return false;
    for (const DistribListEntry& e : workspace.distribList.entries())
        if (e.kind != 0 && e.model_key == key) return true;
    return false;
}

}  // namespace

std::string portfolio_clear_question(const std::string& name, bool models) {
    std::string text =
        "This will clear any unsaved Risk Profile Data and/or Risk Profile Charts associated "
        "with the portfolio \"" + name + "\".";
    if (models)
        text += " It will also clear any unsaved output associated with models that are part "
                "of the portfolio.";
    return text + "\n\nContinue?";
}

bool Portfolio::ContainsModel(const CJovInputDoc& model) const {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const PortfolioGroup& g) { return g.model_key == model.key; });
}

bool Portfolio::HasGroupOfKind3() const {
    return std::any_of(groups.begin(), groups.end(),
                       [](const PortfolioGroup& g) { return g.kind == 3; });
}

bool Portfolio::ClearRiskProfileData(CJovDoc& workspace, bool ask) {
    const std::vector<CJovInputDoc*> models = portfolio_models(*this, workspace);
    const bool own_data = !risk_profile_data.empty() || has_filed_profiles(workspace, key);
    bool model_output = false;
    for (CJovInputDoc* m : models) model_output = model_output || model_has_results(*m, false);
    if (ask && (own_data || model_output)) {
        if (!ask_yes_no(portfolio_clear_question(name, model_output))) return false;
    }
    risk_profile_data.clear();
    if (key != 0) delete_model_results(workspace, key);
    for (CJovInputDoc* m : models) clear_model_results(*m, false, true, false, false, false);
    return true;
}

void install_portfolio_services() {
    PortfolioServices& s = workspace_services.portfolio;
    s.key = [](const CJovDoc&) { return the_portfolio.key; };
    s.has_groups = [](const CJovDoc&) { return !the_portfolio.IsEmpty(); };
    s.database_info = [](CJovDoc&) { return &the_portfolio.Database; };
    s.clear_risk_profile_data = [](CJovDoc& workspace) {
        the_portfolio.ClearRiskProfileData(workspace, false);
    };
    s.reset = [] { the_portfolio.Reset(); };
    register_portfolio_block();
}

}  // namespace jov

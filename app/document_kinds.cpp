/*
 * Gathers the set-up calls of the separate subsystems into one routine, which a program runs
 * before it opens or stores a workspace, so that the same document kinds are known however it was
 * started.
 */
#include "app/document_kinds.h"

#include "app/model_services.h"
#include "database/connection.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/io/ft_import.h"
#include "faulttree/model/model_owner.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/graph_registry.h"
#include "runs/endpoint_block.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"

namespace jov {

void register_program_documents() {
    register_model_documents();
    register_graph_documents();
    register_bar_chart_documents();
    register_grid_documents();
    ft::register_fault_tree_documents();
    ft::install_fault_tree_import_services();
    register_endpoint_block();
    register_policy_summary_documents();
    register_policy_tree_documents();
    // Assigns the function slots of workspace_services, so a repeated call overwrites them with
    // the same functions.
    install_model_services();
    install_portfolio_services();
    install_database_services();
}

}  // namespace jov

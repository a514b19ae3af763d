// The application's commands on the active window's model, carried out by the model hosts: the
// node definition commands, the name buttons beside the ribbon's expression boxes and the
// get/pay display of the selected branches.
#include "app/ui/hosts/expression_insert.h"
#include "app/ui/hosts/node_definition_commands.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"

namespace jov {

void CJovApp::OnNodeDefinitionCommand(int id) { run_node_definition_command(frame_.get(), id); }

void CJovApp::OnUpdateNodeDefinitionCommand(fw::CommandState& state) {
    update_node_definition_command(frame_.get(), state);
}

void CJovApp::OnInsertIntoExpression(int id) { insert_into_expression(frame_.get(), id); }

void CJovApp::OnGetPayDisplay(int id) {
    if (set_get_pay_display(frame_.get(), id)) UpdateCommands();
}

void CJovApp::OnUpdateGetPayDisplay(fw::CommandState& state) { update_get_pay_display(frame_.get(), state); }

}  // namespace jov

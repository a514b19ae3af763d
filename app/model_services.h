// Fills the workspace's services for model documents from the model subsystem: which programs
// a model includes, whether it holds anything, the display texts of its nodes and its links.
#pragma once

namespace jov {

void install_model_services();

}  // namespace jov

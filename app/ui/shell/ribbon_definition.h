// The desktop program's ribbon definition (app/ui/shell/ribbon.def, compiled in) and the ribbon model
// read from it.
#pragma once

#include <optional>
#include <string_view>

#include "framework/ribbon_model.h"

namespace jov {

// The text of app/ui/shell/ribbon.def.
std::string_view RibbonDefinitionText();

// The number of a name of the command id table (core/command_ids.tbl), nullopt for another name.
std::optional<int> CommandIdByName(std::string_view name);

// A fresh ribbon model read from the compiled-in definition, its ids named by the command id
// table; throws fw::RibbonDefinitionError when it cannot be read.
inline fw::RibbonModel LoadRibbonModel() { return fw::RibbonModel::Parse(RibbonDefinitionText(), CommandIdByName); }

}  // namespace jov

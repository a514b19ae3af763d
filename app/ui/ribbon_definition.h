// The desktop program's ribbon definition (app/ui/ribbon.def, compiled in) and the ribbon model
// read from it.
#pragma once

#include <string_view>

#include "framework/ribbon_model.h"

namespace jov {

// The text of app/ui/ribbon.def.
std::string_view RibbonDefinitionText();

// A fresh ribbon model read from the compiled-in definition; throws fw::RibbonDefinitionError
// when it cannot be read.
inline fw::RibbonModel LoadRibbonModel() { return fw::RibbonModel::Parse(RibbonDefinitionText()); }

}  // namespace jov

// The update rules' state record made from the live program: the open workspace, its main
// model, the document of the active window and whether a run is under way. The record keeps
// the documents' facts beside the context that points at them, so it is neither copied nor
// moved.
#pragma once

#include "app/ui/shell/command_rules.h"

namespace jov {

class CJovDoc;
class CJovSubDoc;

// What the update rules read of one document of the workspace.
DocFacts FactsOf(CJovSubDoc& document);

struct LiveCommandState {
    CommandContext context;
    DocFacts main_model;
    DocFacts active;

    LiveCommandState() = default;
    LiveCommandState(const LiveCommandState&) = delete;
    LiveCommandState& operator=(const LiveCommandState&) = delete;
};

// Fills `out` from `workspace` (null: none open) and the document of the active window
// (null: none). `has_frame` is false in batch mode; `running` is set while a run command is
// under way (a run of the main model's run contexts counts as well). `quantity_index` is the
// current entry of the ribbon's risk-profile quantity selector.
void BuildCommandState(LiveCommandState& out, CJovDoc* workspace, CJovSubDoc* active,
                       bool has_frame, bool running, int quantity_index);

}  // namespace jov

// The buttons beside the ribbon's expression boxes (objective function, risk tolerance and
// branch get/pay) that insert a variable, function or attribute name, and the Show, Hide and
// Indicator choice of the get/pay display of the selected branches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_ids.h"

namespace jov {

class CDrawDoc;
class CMainFrame;
namespace fw {
struct CommandState;
}

// A name button (`id`) beside an expression box of the frame's ribbon: the name the user picks
// for the model of the active window goes into the box's text at its caret or selection, and
// the box stores it as an edit of its own.
void insert_into_expression(CMainFrame* frame, int id);
// Show, Hide or Indicator (`id`) for the get/pay display of the selected branches of the active
// window's model; false when no branch is selected. The radio of the command on for them.
bool set_get_pay_display(CMainFrame* frame, int id);
void update_get_pay_display(const CMainFrame* frame, fw::CommandState& state);

// What a name button asks for.
enum class NameKind { kVariable, kFunction, kAttribute };
// Asks the user for a name of `model`: a variable (`offers` are the model's nodes; the chooser
// can add its programs' variables), a function template, or an attribute from `offers`; none
// when the user cancelled. Tests replace the desktop's dialogs.
using NamePicker = std::function<std::optional<std::string>(
    NameKind, CDrawDoc& model, const std::vector<std::string>& offers)>;
void set_name_picker(NamePicker picker);
std::optional<std::string> pick_name(NameKind kind, CDrawDoc& model,
                                     const std::vector<std::string>& offers);

// The text of an expression box after inserting `name`: it replaces a box showing "0" or
// "(none)", else the selection [start, end) of the text. `caret` is where the caret goes.
std::string InsertName(const std::string& text, int start, int end, const std::string& name, int& caret);
// For a function inserted at `start`: the selection from after the first "(" at or after
// `start` to before the next ","; false (no selection) when either is missing.
bool FunctionParameterSelection(const std::string& text, int start, int& from, int& to);

// The display flags and the undo caption of a get/pay display command.
std::uint32_t GetPayDisplayFlags(int id);
std::string GetPayDisplayCaption(int id, bool multiple);
// The command whose radio is on for a node's flags.
int GetPayDisplayCommand(std::uint32_t node_flags);

}  // namespace jov

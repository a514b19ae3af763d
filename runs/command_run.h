// Running a command program of a workspace (the caller's): its statements run against its parent model,
// the runnable document whose key is the command program's main-model key, which is compiled
// first when its compile is out of date. The Echo and Formulas bits of the command program's
// status word set the run's options. GUI thread only.
#pragma once

#include <functional>

namespace jov {

class CEditTextDoc;
class CJovDoc;
struct RunContext;

// Runs the command program. Returns false when nothing ran ("Unable to find parent model of
// command program.", "No commands to execute.") or the run stopped on an error, which has been
// shown at its line in the editor and logged. With the program's Clear option on,
// `clear_log` (the desktop's session log) is called before the commands run.
bool run_command_document(CJovDoc& workspace, CEditTextDoc& command,
                          const std::function<void()>& clear_log = {});

// Compiles the command program's parent model (in `workspace`) for a run and returns its run
// context. Raises "Unable to find Command Program
// owner." without a parent and "Model is blank." when a model's compile fails; any other
// failed compile has shown its error.
RunContext& compile_command_parent(CJovDoc& workspace, CEditTextDoc& command);

// The editor's commands of a program document: Run runs it as a command program; Echo, Clear
// and Formulas toggle their status bits. Returns 0 when handled, 1 for any other command.
int run_text_edit_command(CJovDoc& workspace, CEditTextDoc& document, int command,
                          const std::function<void()>& clear_log = {});

}  // namespace jov

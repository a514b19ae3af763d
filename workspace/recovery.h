// The recovery copy of the open workspace: the work of a session that hangs or dies survives
// in the user's data folder (recovery_folder), in a file named after the workspace with
// " RECOVERED <date> <time>.DA" (recovery_copy_name), or "unsaved RECOVERED ..." for a
// workspace that has no file yet. The copy is kept on a timer while the session runs, so it is
// never written beside the workspace, where it would sit in the user's own folder.
#pragma once

#include <ctime>
#include <string>

namespace jov {

class CJovDoc;

// The folder of recovery copies: $XDG_DATA_HOME/jov/recovery (default
// ~/.local/share/jov/recovery), made private to the user when it is first written.
std::string recovery_folder();

// Writes the recovery copy of `workspace` for the local time `now` into recovery_folder(). The distribution-moment
// library is told of the recovery's progress (and may cancel it) and of its end. Nothing is
// saved when it was cancelled, when there is no workspace or when the workspace lives in a
// workbook. The workspace itself is left as it was: its file name, its saved state and its
// links do not change. Never raises; returns the path written, or empty when nothing was saved.
std::string save_recovery_copy(CJovDoc* workspace, const std::tm& now);

}  // namespace jov

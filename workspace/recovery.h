// The recovery copy of the open workspace: the work of a session that hangs or dies survives
// in a file beside the workspace's own, named after it with " RECOVERED <date> <time>.DA"
// (recovery_copy_name), or "unsaved RECOVERED ..." in the current folder for a workspace
// that has no file yet.
#pragma once

#include <ctime>
#include <string>

namespace jov {

class CJovDoc;

// Writes the recovery copy of `workspace` for the local time `now`. The distribution-moment
// library is told of the recovery's progress (and may cancel it) and of its end. Nothing is
// saved when it was cancelled, when there is no workspace or when the workspace lives in a
// workbook. The workspace itself is left as it was: its file name, its saved state and its
// links do not change. Never raises; returns the path written, or empty when nothing was saved.
std::string save_recovery_copy(CJovDoc* workspace, const std::tm& now);

}  // namespace jov

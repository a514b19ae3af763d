// Command, pane and control ids of the desktop program's frame: the ids themselves are named by
// the command id table (core/command_ids.tbl).
#pragma once

#include "core/command_ids.h"

namespace jov {

// The frame's own ribbon controls that stay enabled with a workspace open: the font galleries
// and text commands.
inline constexpr int kFrameWorkspaceControls[] = {kGalleryFontNames, kGalleryFontSizes, kCommandFontName,
                                                  kCommandFontSize,  kCommandFontBold,  kCommandFontItalic,
                                                  kCommandFontUnderline};

}  // namespace jov

// The freedesktop icon theme the program's images come from.
#pragma once

#include <QString>

namespace jov::fw {

// Makes `theme` the icon theme when the platform names none, and the fallback theme always, so
// that QIcon::fromTheme finds its images on any platform plugin (offscreen included): the
// folders "icons" under the XDG data folders and the user's ~/.icons are searched.
void UseIconTheme(const QString& theme);

// The file of the installed theme that holds image `name` at `size` pixels, empty if none.
QString IconThemeFile(const QString& theme, const QString& name, int size);

}  // namespace jov::fw

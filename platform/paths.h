// Path helpers. Paths are byte strings with '/' separators. Paths stored by the program on
// other systems (in workspace files, command files, the profile) may hold backslashes and a
// drive letter; native_path turns them into paths of this system.
#pragma once

#include <string>
#include <string_view>

namespace jov {

// Converts a stored path: every backslash becomes '/', and a leading drive letter with its
// colon ("C:") is dropped, so "C:\models\a.da" becomes "/models/a.da" and "C:a.da" becomes
// "a.da". Paths without either are returned unchanged.
std::string native_path(std::string_view stored);

// True when the path starts with '/'.
bool is_absolute_path(std::string_view path);

// Joins a folder and a name with exactly one '/' between them. An empty folder gives the
// name; an absolute name is returned as it stands.
std::string path_join(std::string_view folder, std::string_view name);

// The last component: everything after the last '/' ("" when the path ends in '/').
std::string_view path_file_name(std::string_view path);

// The folder part: everything before the last '/', without that '/'; "/" for a file in the
// root folder; "" when the path has no '/'.
std::string_view path_directory(std::string_view path);

// The extension of the last component: from its last '.' to the end, dot included; "" when
// the last component has no '.'. A name made only of an extension (".da") is all extension.
std::string_view path_extension(std::string_view path);

// The path without the extension of its last component.
std::string_view path_without_extension(std::string_view path);

}  // namespace jov

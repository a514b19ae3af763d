// Where the user points at a moved workbook when a model's linked file cannot be found: the
// desktop program installs a file chooser at start-up; without one (batch mode, automation,
// tests) a missing file cannot be replaced and the check reports it missing.
#pragma once

#include <functional>
#include <string>

namespace jov {

// Takes the path that cannot be found; returns the chosen file, or "" when the user cancels.
using LinkedFileBrowser = std::function<std::string(const std::string& path)>;
void set_linked_file_browser(LinkedFileBrowser browser);
const LinkedFileBrowser& linked_file_browser();

}  // namespace jov

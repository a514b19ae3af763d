// The user guide that HELP and F1 open: which section of the guide tells of a help topic, and
// the page that section begins on, read from the page list the build writes beside the guide
// (one line "<section>\t<page>" per section).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jov {

// The section of the guide for a help topic (a resource name such as "IDR_DECPOLICYGTYPE", or
// "dev_getting_started" for the contents); "getting-started" for a topic the guide does not
// cover on its own.
std::string guide_section_of_topic(const std::string& topic);
// Every section the topics lead to, each once.
std::vector<std::string> guide_sections();
// The page (from 1) on which `section` begins by the page list at `topics_path`; 1 when the
// list cannot be read or does not name the section.
int guide_page_of_section(const std::string& topics_path, const std::string& section);

// The Exec value of the [Desktop Entry] group of a desktop entry file's text, with the
// file's escapes undone; empty when the group has none.
std::string desktop_entry_exec(const std::string& entry_text);
// The words of an Exec value, its quoting undone; nullopt when a quote is left open.
std::optional<std::vector<std::string>> desktop_exec_words(const std::string& exec);

// A program and its arguments, started without a shell.
struct ViewerCommand {
    std::string program;
    std::vector<std::string> arguments;
};
// The command that shows `file` at `page` (from 1) with the PDF viewer whose desktop entry
// has the Exec value `exec`, for the viewers whose way of naming a page is known; nullopt for
// any other viewer (which is given the file alone by the desktop's own opener).
std::optional<ViewerCommand> pdf_viewer_command(const std::string& exec, const std::string& file, int page);

// The Exec value of the user's default PDF viewer (as xdg-mime names it, its desktop entry
// looked for in the applications folders of the XDG data folders); empty when none is found.
std::string default_pdf_viewer_exec();
// Starts the user's default PDF viewer on `file` at `page` when it is one whose way of naming
// a page is known; false when it is not, or cannot be started.
bool start_pdf_viewer_at_page(const std::string& file, int page);

}  // namespace jov

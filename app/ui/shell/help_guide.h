// The user guide that HELP and F1 open: which section of the guide tells of a help topic, and
// the page that section begins on, read from the page list the build writes beside the guide
// (one line "<section>\t<page>" per section).
#pragma once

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

}  // namespace jov

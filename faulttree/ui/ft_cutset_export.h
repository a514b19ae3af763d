// The export of a cut-set document: the name-type question, the file the user chooses and
// the sets written to it as XML or comma-separated text. GUI thread only.
#pragma once

#include <string>

#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

// The name types of the export.
inline constexpr int kExportLongNames = 0;
inline constexpr int kExportShortNames = 1;
inline constexpr int kExportFullNames = 2;

// Asks "Export Name Type": Short gives 1, Long 0, and Full or any other close 2.
int ask_export_name_type();

// The file text of the document's sets for `path`: XML when its extension is ".xml" in any
// case, comma-separated text otherwise. Short and long names are the labels of the run
// document's nodes (found by the document's owner key in its workspace); a piece without a node
// stays as it is.
std::string cut_set_export_text(const CFaultTreeDoc& cut_sets, int name_type, const std::string& path);

// Writes the sets of a cut-set document to a file the user chooses. 1 when a file was written;
// 0 for a document that is not a cut-set document, a cancelled dialog, or a file that cannot
// be created (said in a warning).
int export_cut_sets(const CFaultTreeDoc& cut_sets, int name_type);

}  // namespace jov::ft

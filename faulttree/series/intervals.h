// Defining the series intervals of a fault tree: the rows the user edits are checked, the
// document's interval list is replaced, and every series event and value is adapted to the new
// intervals (entries added or cut, connections of the old last interval carried onto new ones).
#pragma once

#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

// One row of the interval editor: the From and To cells as typed (To only in the last row).
struct IntervalRow {
    std::string from;
    std::string to;
};

// The list dialog and the questions; the view supplies the real ones.
class IntervalEditor {
public:
    virtual ~IntervalEditor() = default;
    // Shows the rows for editing; false when cancelled. The rows come back as edited.
    virtual bool Edit(std::vector<IntervalRow>& rows) = 0;
    // A yes/no question; true for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;
};

// Fits one slot of a series event or value: with `extend`, every document interval gets an
// entry (missing ones appended empty) taking its from and to; then the slot keeps its first
// `keep_count` entries (one when 0), each entry cut losing its connections first. Whether
// entries were cut.
bool fit_slot_entries(CFaultTreeDoc& doc, FaultTreeNode* node, int slot, bool extend, std::size_t keep_count);

// The rows of the document's intervals as the editor shows them.
std::vector<IntervalRow> interval_rows(const CFaultTreeDoc& doc);

// The first problem of the rows as the question to ask, or empty when they may be applied.
std::string check_interval_rows(const std::vector<IntervalRow>& rows);

// Replaces the intervals by the rows (already checked) and adapts every series node.
void apply_interval_rows(CFaultTreeDoc& doc, const std::vector<IntervalRow>& rows);

// The Define Intervals command: edit, check (Yes edits again, No changes nothing), apply.
void DefineIntervals(CFaultTreeDoc& doc, IntervalEditor& editor);

}  // namespace jov::ft

/*
 * Turns the rows of the interval editor into the document's interval list and refits the per-slot
 * entry lists of its series events to match. DefineIntervals alternates between the editor and the
 * row check until the rows pass or the user gives up; the document stays untouched until then.
 * Applying first replaces the list, then lengthens or shortens the slots, and last carries
 * connections from the old last entry onto the entry after it. Slot entries pair with document
 * intervals by position, not by their bounds, so both lists must stay in the same order.
 */
#include "faulttree/series/intervals.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/pool.h"

namespace jov::ft {

namespace {

// Reads the leading number and ignores what follows, so "12x" gives 12 and a cell without a
// leading number gives 0.
long cell_value(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The index counts from 0; an empty list or one with too few entries gives null.
FaultTreeInterval* entry_at(FaultTreeInterval* head, std::size_t index) {
    for (; head && index > 0; --index) head = head->next;
    return head;
}

}  // namespace

// An existing entry keeps its data and connections and merely takes new bounds: with 3 entries and
// 5 document intervals, the first 3 are rewritten and 2 are appended.
bool fit_slot_entries(CFaultTreeDoc& doc, FaultTreeNode* node, int slot, bool extend, std::size_t keep_count) {
    if (extend) {
        FaultTreeInterval* e = node->slotHead[slot];
        for (const FaultTreeInterval* iv = doc.m_intervalHead; iv; iv = iv->next) {
            if (!e) {
                e = doc.NewIntervalRecord();
                if (!e) raise_engine_error(kErrInsufficientMemory);
                // The new entry goes behind the tail, or becomes the head when the slot has none;
                // the tail moves after both links are set.
                e->prev = node->slotTail[slot];
                (node->slotTail[slot] ? node->slotTail[slot]->next : node->slotHead[slot]) = e;
                node->slotTail[slot] = e;
            }
            e->from = iv->from;
            e->to = iv->to;
            e = e->next;
        }
    }
    // A count of 0 and a count of 1 both keep the entry at index 0; a count of 3 keeps up to index
    // 2.
    FaultTreeInterval* keep = entry_at(node->slotHead[slot], keep_count ? keep_count - 1 : 0);
    // A slot shorter than the count has nothing to cut.
    if (!keep) return false;
    bool lost = false;
    // Cutting runs from the tail back to the kept entry, so the entry being cut has a predecessor
    // whenever the body runs.
    while (node->slotTail[slot] != keep) {
        FaultTreeInterval* cut = node->slotTail[slot];
        // The connections must go while the entry still exists, since its list is what finds them.
        while (FaultTreeConnection* c = cut->connHead) {
            doc.DeleteConnection(c, false, cut);
            if (cut->connHead == c) break;  // not found again: leave the rest
        }
        node->slotTail[slot] = cut->prev;
        cut->prev->next = nullptr;
        // The data block is reached through the entry, so it is freed first.
        if (cut->data) pool_free(doc.m_pool, cut->data);
        pool_free(doc.m_pool, cut);
        lost = true;
    }
    return lost;
}

// The To of a row that is not last follows from the next From and is left blank: intervals 1-5 and
// 6-10 give "1" with no To, then "6" and "10".
std::vector<IntervalRow> interval_rows(const CFaultTreeDoc& doc) {
    std::vector<IntervalRow> rows;
    for (const FaultTreeInterval* iv = doc.m_intervalHead; iv; iv = iv->next)
        rows.push_back(IntervalRow{std::to_string(iv->from), iv->next ? "" : std::to_string(iv->to)});
    return rows;
}

// The rows are tested top down and the first problem wins. No rows at all pass, which is how the
// intervals get removed.
std::string check_interval_rows(const std::vector<IntervalRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].from.empty())
            return "\"From\" value of all intervals must be filled in. Edit again? (No cancels.)";
        if (i + 1 == rows.size()) {
            if (rows[i].to.empty())
                return "\"To\" value of last interval must be filled in. Edit again? (No cancels.)";
            if (cell_value(rows[i].to) < cell_value(rows[i].from))
                return "\"To\" value must be greater than or equal to \"From\" value for final interval. Edit "
                       "again? (No cancels.)";
        } else if (!rows[i + 1].from.empty() && cell_value(rows[i + 1].from) <= cell_value(rows[i].from)) {
            return "\"From\" value of next interval must be greater than \"From\" value of previous interval. "
                   "Edit again? (No cancels.)";
        }
    }
    return "";
}

// The rows must have passed check_interval_rows, because nothing is tested again here.
void apply_interval_rows(CFaultTreeDoc& doc, const std::vector<IntervalRow>& rows) {
    // Counted before the list is freed; the connection step below needs it to find the old last
    // entry.
    std::size_t old_count = 0;
    for (FaultTreeInterval* iv = doc.m_intervalHead; iv; iv = iv->next) ++old_count;
    const std::size_t n = rows.size();

    while (FaultTreeInterval* iv = doc.m_intervalHead) {
        doc.m_intervalHead = iv->next;
        pool_free(doc.m_pool, iv);
    }
    doc.m_intervalTail = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t from = static_cast<std::int32_t>(cell_value(rows[i].from));
        // Intervals join without gaps: From values 1 and 6 with a last To of 10 become 1-5 and
        // 6-10.
        const std::int32_t to = static_cast<std::int32_t>(i + 1 == n ? cell_value(rows[i].to)
                                                                     : cell_value(rows[i + 1].from) - 1);
        doc.AddInterval(from, to);
    }
    if (n) doc.m_flags |= kDocSeriesMarks;
    else doc.m_flags &= ~kDocSeriesMarks;

    for (FaultTreeNode* node = doc.m_nodeHead; node; node = node->next) {
        if (!(node->flags & kNodeSeries) || !node->IsEvent()) continue;
        CFaultTreeDoc::SyncProbabilityList(node, true);
        for (int s = 0; s < kSlotCount; ++s) {
            // Without rows nothing is appended and a count of 0 leaves one entry, which turns the
            // slot into a scalar.
            const bool lost = fit_slot_entries(doc, node, s, n > 0, n);
            if (!n && lost && s == 0 && node->slotHead[0]) node->slotHead[0]->from = node->slotHead[0]->to = 0;
        }
        if (!n) node->flags &= ~kNodeSeries;
        CFaultTreeDoc::SyncProbabilityList(node, false);
    }

    // Applies when intervals were added to an existing set; with an old count of 0 there is no old
    // last entry, and the index below would wrap.
    if (n > old_count && old_count > 0) {
        for (FaultTreeNode* node = doc.m_nodeHead; node; node = node->next) {
            if (!(node->flags & kNodeSeries) || !node->IsEvent()) continue;
            for (int s = 0; s < kSlotCount; ++s) {
                FaultTreeInterval* last_old = entry_at(node->slotHead[s], old_count - 1);
                if (!last_old || !last_old->next) continue;
                // The connections are gathered first, so the walk does not depend on a list that
                // AddConnection could change.
                std::vector<FaultTreeConnection*> conns;
                for (FaultTreeConnection* c = last_old->connHead; c; c = c->nextIn) conns.push_back(c);
                for (FaultTreeConnection* c : conns) {
                    // AddConnection is given the target node and entry but no source, so the
                    // source is set here before each call.
                    doc.m_pConnectFrom = c->source;
                    doc.AddConnection(node, c->flags & (kConnTrueCost | kConnFalseCost), false, last_old->next, true);
                }
            }
        }
    }
    doc.UpdateStatusFlags();
    if (doc.m_pView) doc.m_pView->Repaint();
}

void DefineIntervals(CFaultTreeDoc& doc, IntervalEditor& editor) {
    std::vector<IntervalRow> rows = interval_rows(doc);
    for (;;) {
        if (!editor.Edit(rows)) return;
        // Empty rows pass the row check, so turning series nodes into scalars needs its own
        // question. No leaves the document as it was.
        if (rows.empty() && doc.HasSeriesNodes() &&
            !editor.AskYesNo("You have removed all intervals. This will remove all intervals from series nodes and change them to scalars. Continue? (No cancels.)"))
            return;
        const std::string problem = check_interval_rows(rows);
        if (problem.empty()) break;
        if (!editor.AskYesNo(problem)) return;
    }
    apply_interval_rows(doc, rows);
}

}  // namespace jov::ft

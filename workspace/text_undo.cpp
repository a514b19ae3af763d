/*
 * Records the inverse of each editor edit and replays those inverses for undo and redo. An editing
 * function opens a message, adds records around its edit and closes the message, which ends an
 * undo group; the last record of a group carries kUndoGroupEnd. Undo replays the newest group from
 * its last record to its first, and most record kinds check that the caret lands on the position
 * they hold, so the order in which records are added matters. While undoing, the ring also takes a
 * snapshot of the lines each step touches, and Redo applies those snapshots as long as the text
 * has not changed since. Selection changes and caret moves run through the same messages.
 */
#include "workspace/text_undo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/errors.h"
#include "workspace/text_edit_find.h"

namespace jov {

namespace {

// In display form a tab is fill bytes followed by the tab byte in its last column, so with tab
// stops every 3 columns the line "a", tab, "b" is held as a, 0, 9, b.
constexpr char kFill = 0;
constexpr char kTab = 9;
// Numbers appended to the sync warning: 1 when a replayed step leaves the caret away from its
// record's position, 5 when Replay meets a record kind it has no case for.
constexpr int kSyncPosition = 1;
constexpr int kSyncUnknownKind = 5;

// Offsets in the data of a restore step.
constexpr std::size_t kRestoreFirst = 0;
constexpr std::size_t kRestoreCount = 4;
constexpr std::size_t kRestoreAnchorLine = 8;
constexpr std::size_t kRestoreAnchorColumn = 12;
constexpr std::size_t kRestoreEndLine = 16;
constexpr std::size_t kRestoreEndColumn = 20;
constexpr std::size_t kRestoreOverwrite = 24;
constexpr std::size_t kRestoreTabSize = 28;
constexpr std::size_t kRestoreHasLines = 32;
// Nine int32 fields of 4 bytes, the last one starting at 32. A new field needs a larger size here,
// since ReplayTaken allocates exactly this many bytes before it fills them.
constexpr std::size_t kRestoreBytes = 36;

// Carries out the caret movement that the last edit asked for. The deltas are zeroed afterwards so
// that a later call cannot apply the same movement twice; a column that would fall left of the
// line start is held at 0.
void move_by_deltas(TextEditorState& state) {
    text_edit_set_caret(state, state.caret_line() + state.row_delta,
                        std::max(state.caret_text_column() + state.column_delta, 0));
    state.row_delta = state.column_delta = 0;
}

// The sync check of a replay: a record holds the caret position from before its edit, so undoing
// that edit has to end exactly there.
bool at(const TextEditorState& state, const TextUndoRecord& r) {
    return state.caret_line() == r.line && state.caret_text_column() == r.column;
}

// The caret line in display form ("" below the text).
std::string display_line(TextEditorState& state) {
    if (text_edit_seek_caret_line(state) == kNoRecord) return {};
    // Loading overwrites the working line and moves the line cursor. The result is a copy, so it
    // still shows the old line after the next edit.
    text_edit_load_work(state, 0);
    return std::string(state.work.data(), static_cast<std::size_t>(state.work_length));
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

void TextUndoRecord::PutInt(std::size_t offset, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t TextUndoRecord::Int(std::size_t offset) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// Replaces the whole data by a two-byte length, low byte first, and the text. A text of 300 bytes
// starts with 44 and 1, since 44 + 1 * 256 = 300. Any integers put into the record before are
// lost.
void TextUndoRecord::PutText(std::string_view text) {
    data.resize(2 + text.size());
    data[0] = static_cast<std::uint8_t>(text.size() & 0xFF);
    data[1] = static_cast<std::uint8_t>((text.size() >> 8) & 0xFF);
    std::memcpy(data.data() + 2, text.data(), text.size());
}

std::string TextUndoRecord::Text() const {
    if (data.size() < 2) return {};
    // The length is cut to the bytes really present, so a short data block gives a shorter text
    // and no read past its end.
    const std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), data.size() - 2);
    return std::string(reinterpret_cast<const char*>(data.data()) + 2, length);
}

// ---- The ring ----------------------------------------------------------------------------------

void TextUndoRing::SetLimit(TextEditorState& state, int limit) {
    limit_ = std::max(limit, 0);
    if (limit_ == 0) {
        Reset();
        state.status &= ~kEditUndoOn;
        return;
    }
    state.status |= kEditUndoOn;
    while (groups_ > limit_) DropOldestGroup();
}

// Removes records from the old end through the first one that ends a group. Groups go as a whole,
// because replaying only part of one would leave the text in a state it never had between two
// edits. If no record ends a group, the ring is emptied.
void TextUndoRing::DropOldestGroup() {
    while (!records_.empty()) {
        const bool end = (records_.front().flags & kUndoGroupEnd) != 0;
        records_.pop_front();
        if (end) break;
    }
    if (groups_ > 0) --groups_;
}

// Adds a record at the caret's present position with `data_bytes` zero bytes, for the caller to
// fill. Gives null when undo is off, during a replay or when the data is too large, so each caller
// has to test the result. Because the position is the caret's at the time of the call, a record
// added after its edit needs its line and column set by hand.
TextUndoRecord* TextUndoRing::Record(TextEditorState& state, std::uint8_t kind,
                                     std::size_t data_bytes) {
    if (!(state.status & kEditUndoOn) || replaying_) return nullptr;
    if (data_bytes > kMaxUndoData) {
        // An edit that cannot be recorded makes the older records useless too: they fit the text
        // only once this edit has been undone. So the whole ring is emptied, not just this record
        // refused.
        show_warning(kUndoNoMemory);
        Reset();
        return nullptr;
    }
    // A joined record continues the group of the join's first one.
    if (joining_ && join_opened_ && !records_.empty()) records_.back().flags &= ~kUndoGroupEnd;
    const bool newest_ends = !records_.empty() && (records_.back().flags & kUndoGroupEnd);
    // Room is made before the new group opens, and only when one does open. A record that
    // continues an open group never pushes out an old one.
    if (newest_ends && groups_ >= limit_) DropOldestGroup();
    if (joining_) join_opened_ = true;
    const bool empty = records_.empty();
    const bool opens_group = empty || (records_.back().flags & kUndoGroupEnd);
    TextUndoRecord& r = records_.emplace_back();
    r.kind = kind;
    r.line = state.caret_line();
    r.column = state.caret_text_column();
    r.data.assign(data_bytes, 0);
    r.serial = next_serial_++;
    if (empty)
        groups_ = 1;
    else if (opens_group)
        ++groups_;
    return &r;
}

// Records where the caret stood when the message began, not where it is now, so it can be called
// after the move. Outside a message, or after Reset, the present position stays in the record. The
// flag tells EndMessage whether that position was an end of the selection.
TextUndoRecord* TextUndoRing::Mark(TextEditorState& state) {
    TextUndoRecord* r = Record(state, kUndoCaretMark, 0);
    if (r == nullptr) return nullptr;
    if (begin_line_ >= 0) {
        r->line = begin_line_;
        r->column = begin_column_;
    }
    if (state.anchor_line >= 0 &&
        ((r->line == state.anchor_line && r->column == state.anchor_column) ||
         (r->line == state.end_line && r->column == state.end_column)))
        r->flags |= kUndoAtSelection;
    return r;
}

// Joins a typed word character to the group before it when that group also ended in one. Typed key
// by key, "ab cd" makes three groups: "ab", the space and "cd". Record has already counted the new
// record as a group of its own, so the count goes back by one.
void TextUndoRing::MergeWord(TextUndoRecord& record) {
    record.flags |= kUndoWord;
    if (records_.size() < 2 || &records_.back() != &record) return;
    TextUndoRecord& older = records_[records_.size() - 2];
    if ((older.flags & kUndoWord) && (older.flags & kUndoGroupEnd)) {
        older.flags &= ~kUndoGroupEnd;
        --groups_;
    }
}

void TextUndoRing::BeginMessage(const TextEditorState& state) {
    begin_line_ = state.caret_line();
    begin_column_ = state.caret_text_column();
    // The serial of the newest record, 0 for an empty ring, shows later whether the message
    // recorded something. The number of records could not show it, because Record may drop an old
    // group while it adds a record.
    begin_newest_ = records_.empty() ? 0 : records_.back().serial;
    caret_moved_ = false;
}

void TextUndoRing::EndMessage(TextEditorState& state) {
    if (replaying_) return;
    const std::uint64_t newest = records_.empty() ? 0 : records_.back().serial;
    if (newest == begin_newest_ && !caret_moved_) return;
    // The group was already closed while the message ran, so nothing is left to mark or end.
    if (newest != begin_newest_ && (records_.back().flags & kUndoGroupEnd)) return;
    const bool selection = state.anchor_line >= 0;
    // A mark can be shared only if it was made in the same situation, with or without a selection.
    // Otherwise starting or dropping a selection by moving the caret gets a mark of its own.
    const bool mark_matches = newest != 0 && records_.back().kind == kUndoCaretMark &&
                              ((records_.back().flags & kUndoAtSelection) != 0) == selection;
    const bool moved = state.caret_line() != begin_line_ || state.caret_text_column() != begin_column_;
    if ((newest == 0 || (caret_moved_ && !mark_matches)) && begin_line_ >= 0 && moved) Mark(state);
    if (!records_.empty()) records_.back().flags |= kUndoGroupEnd;
}

void TextUndoRing::Reset() {
    records_.clear();
    groups_ = 0;
    // With no starting line, the EndMessage of a message still running adds no caret mark to the
    // emptied ring.
    begin_line_ = -1;
    redo_.clear();
}

// Carries out one record against the present text and returns whether the caret ended where the
// record says. False means that the ring and the text no longer agree. The edits called here
// record nothing, because Undo and Redo set `replaying_` first.
bool TextUndoRing::Replay(TextEditorState& state, const TextUndoRecord& r) {
    switch (r.kind) {
    case kUndoCaretMark:
        text_edit_set_caret(state, r.line, r.column);
        return true;
    case kUndoKeystroke:
    case kUndoReinsertChar: {
        const int ch = r.data.empty() ? 0 : r.data[0];
        // A reinserted character has to push the rest of the line right whatever the present mode
        // is, so overwrite is switched off for it and the old mode is put back at the end of the
        // case.
        const std::uint32_t mode = state.status & kEditOverwrite;
        if (r.kind == kUndoReinsertChar) state.status &= ~kEditOverwrite;
        // In overwrite mode the old character is typed back over the new one. If "x" replaced "b"
        // at column 1, the caret is now at 2: it goes to 1, "b" is typed, and the movement asked
        // for is dropped so that the caret stays at 1, the record's column.
        if (r.kind == kUndoKeystroke && mode && (text_edit_is_text_char(ch) || ch == 9)) {
            text_edit_set_caret(state, state.caret_line(),
                                std::max(state.caret_text_column() - 1, 0));
            text_edit_key(state, ch);
        } else {
            // Kept for a kUndoAtStart record, whose character goes in after the caret: the
            // movement that the key asks for is then not made.
            const std::int32_t line = state.caret_line(), column = state.caret_text_column();
            text_edit_key(state, ch);
            if (!(r.flags & kUndoAtStart))
                move_by_deltas(state);
            else if (state.caret_line() != line)
                // A line split on the window's last row scrolled the view under the caret,
                // which stays where it was in the text.
                text_edit_set_caret(state, line, column);
        }
        state.row_delta = state.column_delta = 0;
        state.status = (state.status & ~kEditOverwrite) | mode;
        return at(state, r);
    }
    case kUndoDeleteRange:
        // The range runs from the position in the data to the record's own position. With
        // kUndoAtStart the caret is placed on the record's position without a check, which may lie
        // beyond the end of the line; otherwise the deletion has to bring it there.
        state.anchor_line = r.Int(0);
        state.anchor_column = r.Int(4);
        state.end_line = r.line;
        state.end_column = r.column;
        text_edit_delete_selection(state);
        if (r.flags & kUndoAtStart) {
            state.row_delta = state.column_delta = 0;
            text_edit_set_caret(state, r.line, r.column);
            return true;
        }
        move_by_deltas(state);
        return at(state, r);
    case kUndoReinsertText: {
        // Puts deleted text back and selects it again, as it was before the deletion. The two
        // flags decide which end gets the caret: by default the anchor stays at the start and the
        // caret goes to the end of the text.
        text_edit_paste_text(state, r.Text());
        const std::int32_t line = state.caret_line(), column = state.caret_text_column();
        state.anchor_line = state.end_line = line;
        state.anchor_column = state.end_column = column;
        if (r.flags & kUndoAtStart) {
            // The caret stays at the start; the anchor goes to the end of the text.
            state.anchor_line += state.row_delta;
            state.anchor_column = column + state.column_delta;
            state.row_delta = state.column_delta = 0;
            return at(state, r);
        }
        // The selection reached beyond the end of its last line, so the end of the pasted text is
        // not the old caret position. The caret is set from the record, and Undo then moves the
        // selection's end to it.
        if (r.flags & kUndoPastEnd) {
            state.row_delta = state.column_delta = 0;
            text_edit_set_caret(state, r.line, r.column);
            return true;
        }
        move_by_deltas(state);
        state.end_line = state.caret_line();
        state.end_column = state.caret_text_column();
        return at(state, r);
    }
    case kUndoRestoreSelection:
        state.anchor_line = r.Int(0);
        state.anchor_column = r.Int(4);
        state.end_line = r.line;
        state.end_column = r.column;
        return at(state, r);
    case kUndoInsertText:
        // The caret stays in front of the inserted text. A caret mark older in the group takes it
        // elsewhere where that is needed.
        text_edit_paste_text(state, r.Text());
        state.row_delta = state.column_delta = 0;
        return at(state, r);
    case kUndoModeSwitch:
        state.status ^= kEditOverwrite;
        return at(state, r);
    case kUndoTabSize:
        state.tab_size = r.Int(0);
        return at(state, r);
    case kUndoSelectionMade:
        text_edit_cancel_selection(state);
        return at(state, r);
    case kUndoRestore:
        // Lines come first, so that the caret is placed in the restored text with the restored tab
        // size. A snapshot of a step that changed no lines skips the replacement and restores only
        // the caret, selection, mode and tab size.
        if (r.Int(kRestoreHasLines) != 0)
            text_edit_replace_lines(state, r.Int(kRestoreFirst), r.Int(kRestoreCount), r.lines);
        state.tab_size = r.Int(kRestoreTabSize);
        state.status = (state.status & ~kEditOverwrite) |
                       (r.Int(kRestoreOverwrite) != 0 ? kEditOverwrite : 0);
        text_edit_set_caret(state, r.line, r.column);
        state.anchor_line = r.Int(kRestoreAnchorLine);
        state.anchor_column = r.Int(kRestoreAnchorColumn);
        state.end_line = r.Int(kRestoreEndLine);
        state.end_column = r.Int(kRestoreEndColumn);
        state.row_delta = state.column_delta = 0;
        return true;
    default:
        show_warning(kUndoSyncError + std::to_string(kSyncUnknownKind));
        Reset();
        return false;
    }
}

// Replays one record and returns a kUndoRestore record that reverses the replay. `ok` is the
// result of Replay; `taken` tells whether the lines found afterwards lie inside the text, without
// which the returned record must not be used.
TextUndoRecord TextUndoRing::ReplayTaken(TextEditorState& state, const TextUndoRecord& r,
                                         bool& ok, bool& taken) {
    // The lines the step can change: a keystroke its caret line and the next (a join, a split
    // or a deleted line), a paste its caret line, a deleted range its lines, a restore step
    // the lines it replaces. A caret below the text changes lines only by adding to the end.
    const std::int32_t lines_before = state.line_count;
    const std::int32_t caret = state.caret_line();
    std::int32_t first = 0, last = 0;  // [first, last) of the text before the step
    bool changes_lines = true;
    switch (r.kind) {
    case kUndoKeystroke:
    case kUndoReinsertChar:
        first = std::min(caret, lines_before);
        last = std::min(caret + 2, lines_before);
        break;
    case kUndoReinsertText:
    case kUndoInsertText:
        first = std::min(caret, lines_before);
        last = std::min(caret + 1, lines_before);
        break;
    case kUndoDeleteRange: {
        const std::int32_t a = r.Int(0), b = r.line;
        first = std::clamp(std::min(a, b), 0, lines_before);
        last = std::clamp(std::max(a, b) + 1, first, lines_before);
        break;
    }
    case kUndoRestore:
        changes_lines = r.Int(kRestoreHasLines) != 0;
        first = std::clamp(r.Int(kRestoreFirst), 0, lines_before);
        last = std::clamp(first + r.Int(kRestoreCount), first, lines_before);
        break;
    default:
        changes_lines = false;
        break;
    }
    // The snapshot is filled before the replay: caret, selection, mode, tab size and the old
    // lines. The data starts as zeros, so kRestoreHasLines stays 0 for a step that changes no
    // lines.
    TextUndoRecord back;
    back.kind = kUndoRestore;
    back.line = state.caret_line();
    back.column = state.caret_text_column();
    back.data.assign(kRestoreBytes, 0);
    back.PutInt(kRestoreAnchorLine, state.anchor_line);
    back.PutInt(kRestoreAnchorColumn, state.anchor_column);
    back.PutInt(kRestoreEndLine, state.end_line);
    back.PutInt(kRestoreEndColumn, state.end_column);
    back.PutInt(kRestoreOverwrite, (state.status & kEditOverwrite) != 0 ? 1 : 0);
    back.PutInt(kRestoreTabSize, state.tab_size);
    if (changes_lines) back.lines = text_edit_lines(state, first, last - first);

    ok = Replay(state, r);
    // The same lines after the step: as many more or fewer as the text gained or lost.
    const std::int32_t after = (last - first) + (state.line_count - lines_before);
    taken = after >= 0 && first + after <= state.line_count;
    if (changes_lines) {
        back.PutInt(kRestoreHasLines, 1);
        back.PutInt(kRestoreFirst, first);
        back.PutInt(kRestoreCount, after);
    }
    return back;
}

// Replays the newest group, record by record, up to the end flag of the group before it. The first
// record carries that flag itself, so it is let through by `first`. The reversing steps become one
// redo group.
void TextUndoRing::Undo(TextEditorState& state) {
    if (records_.empty()) return;
    // A redo group stays good only while the text is the one it was taken on.
    if (!CanRedo(state)) redo_.clear();
    replaying_ = true;
    ReplayGuard guard{*this};
    bool first = true;
    bool taken = true;
    std::vector<TextUndoRecord> steps;
    while (!records_.empty() && (first || !(records_.back().flags & kUndoGroupEnd))) {
        first = false;
        // A copy, because Replay may call Reset, which destroys the ring's own record while it is
        // still in use.
        const TextUndoRecord r = records_.back();
        bool ok = true, step_taken = true;
        TextUndoRecord back = ReplayTaken(state, r, ok, step_taken);
        if (!ok) {
            // An empty ring means that Replay has already warned and reset it for an unknown kind,
            // so a second warning is left out. A caret in the wrong place is reported here and
            // empties the ring, since the older records count on the same text.
            if (!records_.empty()) {
                show_warning(kUndoSyncError + std::to_string(kSyncPosition));
                Reset();
            }
            replaying_ = false;
            return;
        }
        taken = taken && step_taken;
        steps.push_back(std::move(back));
        records_.pop_back();
    }
    if (groups_ > 0) --groups_;
    replaying_ = false;
    // As after every undo in the window, the selection's end follows the caret.
    text_edit_settle_selection(state, false);
    // One step that cannot be reversed spoils the whole group, and the older redo groups can only
    // be applied after this one, so all of them go.
    if (taken) {
        // Redo takes the steps back in the opposite order.
        std::reverse(steps.begin(), steps.end());
        redo_.push_back(std::move(steps));
    } else {
        redo_.clear();
    }
    // Taken after the replay, whose own edits count as changes. Any edit made later raises the
    // count and so ends redo.
    redo_change_count_ = state.change_count;
}

// One count serves all redo groups, because each Undo and Redo that leaves groups behind sets it
// to the text they now apply to.
bool TextUndoRing::CanRedo(const TextEditorState& state) const {
    return !redo_.empty() && redo_change_count_ == state.change_count;
}

void TextUndoRing::Redo(TextEditorState& state) {
    if (!CanRedo(state)) {
        redo_.clear();
        return;
    }
    // The group is moved out of the list first, since a Reset further down clears `redo_`.
    std::vector<TextUndoRecord> group = std::move(redo_.back());
    redo_.pop_back();
    replaying_ = true;
    ReplayGuard guard{*this};
    std::vector<TextUndoRecord> steps;
    bool taken = true;
    for (const TextUndoRecord& r : group) {
        bool ok = true, step_taken = true;
        // Redo steps are kUndoRestore records, for which Replay returns true, so only `taken` is
        // looked at. Each step gives its own reverse, which makes the redone edit undoable again.
        steps.push_back(ReplayTaken(state, r, ok, step_taken));
        taken = taken && step_taken;
    }
    replaying_ = false;
    // The remaining redo groups were taken on the text as it is now, so they stay usable.
    redo_change_count_ = state.change_count;
    if (!taken) {
        // The ring's older steps no longer fit the text.
        Reset();
        return;
    }
    // With recording off the redone text stays, but no undo group is made for it.
    if (steps.empty() || !(state.status & kEditUndoOn)) return;
    // One group of the ring: undo replays the newest first, the last redo step's back first.
    if (!records_.empty() && (records_.back().flags & kUndoGroupEnd) && groups_ >= limit_)
        DropOldestGroup();
    const bool was_empty = records_.empty();
    const bool opens_group = was_empty || (records_.back().flags & kUndoGroupEnd);
    // The steps go in directly and not through Record, which would set a new position and empty
    // data. Fresh serials let a later message tell them from older records.
    for (TextUndoRecord& step : steps) {
        step.serial = next_serial_++;
        records_.push_back(std::move(step));
    }
    records_.back().flags |= kUndoGroupEnd;
    if (was_empty)
        groups_ = 1;
    else if (opens_group)
        ++groups_;
}

// ---- Edits that record --------------------------------------------------------------------------

namespace {

// The stored form of a display-form piece (tab fill dropped).
std::string stored_form(std::string_view display) {
    std::string out;
    for (const char c : display)
        if (c != kFill) out += c;
    return out;
}

// The display index just after the `n`-th tab byte at or after `from` (the line's end when
// there are fewer).
std::int32_t after_tabs(const std::string& display, std::int32_t from, int n) {
    auto i = static_cast<std::size_t>(std::max(from, 0));
    // `n` goes down only at a tab byte, because the test before it fails elsewhere. In the columns
    // a, 0, 9, b, the first tab from column 1 on ends at index 3.
    for (; i < display.size(); ++i)
        if (display[i] == 9 && --n == 0) return static_cast<std::int32_t>(i + 1);
    return static_cast<std::int32_t>(display.size());
}

// An edit that replaced the display columns from `start` of the caret line by others ending
// at `end`: undo deletes them (the caret going to `start`), puts `old_text` back there and
// returns the caret to `caret`.
void record_replaced_columns(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t start, std::int32_t end, const std::string& old_text,
                             std::int32_t caret) {
    // Replay runs these three in reverse: the new columns are deleted, the old text is inserted,
    // the caret goes to `caret`. They are added after the edit, when the caret has already moved,
    // so each position is set by hand.
    if (TextUndoRecord* r = ring.Record(state, kUndoCaretMark, 0)) {
        r->line = line;
        r->column = caret;
    }
    if (TextUndoRecord* r = ring.Record(state, kUndoInsertText, 0)) {
        r->PutText(old_text);
        r->line = line;
        r->column = start;
    }
    if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
        // Puts the caret exactly on `start`, where the insert record, replayed next, expects to
        // find it.
        r->flags |= kUndoAtStart;
        r->line = line;
        r->column = start;
        r->PutInt(0, line);
        r->PutInt(4, end);
    }
}

// The record that takes lines added below the text, or a line padded up to the caret, away
// again: a range from the former end of the text or line to the caret.
void record_padding(TextEditorState& state, TextUndoRing& ring, bool below,
                    std::int32_t length) {
    TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8);
    if (r == nullptr) return;
    // The record keeps the caret position that Record took, beyond the old end, and this flag
    // makes the replay put the caret back there although the padding under it is gone.
    r->flags |= kUndoAtStart;
    if (below) {
        const std::int32_t last = std::max(state.line_count - 1, 0);
        const std::int32_t record = text_edit_record_of_line(state, last);
        r->PutInt(0, last);
        r->PutInt(4, record == kNoRecord
                         ? 0
                         : static_cast<std::int32_t>(text_display_width(
                               text_edit_line_text(state, record), state.tab_size)));
    } else {
        r->PutInt(0, state.caret_line());
        r->PutInt(4, length);
    }
}

}  // namespace

namespace {

// The character edit at the caret with its records, inside a message.
void type_recording(TextEditorState& state, TextUndoRing& ring, int ch) {
    // The line is read before the edit, because the records need the characters that the edit is
    // about to remove.
    const std::string display = display_line(state);
    const std::int32_t line = state.caret_line();
    const std::int32_t column = state.caret_text_column();
    const auto length = static_cast<std::int32_t>(display.size());
    // An empty line and a caret below the text both give an empty display string; the cursor tells
    // them apart.
    const bool below = text_edit_seek_caret_line(state) == kNoRecord;
    const bool overwrite = (state.status & kEditOverwrite) != 0;
    const bool inside = !below && column < length;
    const char under = inside ? display[static_cast<std::size_t>(column)] : 0;
    // The first column of the tab the caret stands in (its fill or its tab byte); in_tab when
    // the tab covers columns left of the caret, which an edit there turns into spaces.
    std::int32_t tab_first = column;
    // Walks left over fill bytes to the tab's first column. In the columns a, 0, 9, b with the
    // caret at 2, column 1 is fill and column 0 is not, so the tab starts at 1.
    if (inside && (under == kFill || under == kTab))
        while (tab_first > 0 && display[static_cast<std::size_t>(tab_first - 1)] == kFill)
            --tab_first;
    // Also true on the first column of a wider tab, where the byte under the caret is fill. A tab
    // of one column counts as an ordinary character here.
    const bool in_tab = inside && (under == kFill || (under == kTab && tab_first < column));
    const auto tab_text = [&](std::int32_t from) {
        return stored_form(std::string_view(display).substr(
            static_cast<std::size_t>(from),
            static_cast<std::size_t>(after_tabs(display, from, 1) - from)));
    };

    if (text_edit_is_text_char(ch) || ch == kKeyTab) {
        const bool tab = ch == kKeyTab;
        if (!inside && tab) {
            // Beyond the end a tab only moves the caret.
            text_edit_type(state, ch);
            ring.CaretMoved();
        } else if (!inside) {
            // Added before the Backspace record, so it is replayed after it. With a line of 3
            // columns and the caret at 6, undo first removes the typed character, which brings the
            // caret from 7 to 6, and then deletes columns 3 to 6.
            if (below || column > length) record_padding(state, ring, below, length);
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) {
                r->data[0] = kKeyBackspace;
                if (std::isalnum(ch)) ring.MergeWord(*r);
            }
            text_edit_type(state, ch);
        } else if (in_tab || (overwrite && tab)) {
            // Inside a tab's columns (or a tab typed over a character) the line changes around
            // the caret: the tab or character comes back whole, with the caret where it was.
            const std::int32_t start = in_tab ? tab_first : column;
            const std::string old_text = in_tab ? tab_text(start) : std::string(1, under);
            text_edit_type(state, ch);
            const std::string now = display_line(state);
            std::int32_t end = 0;
            // Where the changed columns end in the new line: overwriting a tab column with a
            // character changes up to that column, typing a tab over something ends after the new
            // tab, and inserting ends after the old tab, which is the second one when a tab was
            // inserted.
            if (overwrite)
                end = tab ? after_tabs(now, start, 1) : column + 1;
            else
                end = after_tabs(now, start, tab ? 2 : 1);
            record_replaced_columns(state, ring, line, start, end, old_text, column);
        } else if (overwrite) {
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1))
                r->data[0] = static_cast<std::uint8_t>(under);
            text_edit_type(state, ch);
        } else {
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) {
                r->data[0] = kKeyBackspace;
                if (!tab && std::isalnum(ch)) ring.MergeWord(*r);
            }
            text_edit_type(state, ch);
        }
    } else if (ch == kKeyBackspace) {
        // The byte left of the caret is a real character or the last column of a tab. After fill,
        // beyond the line's end, at column 0 or below the text, the key is handled as a caret
        // move.
        if (!below && column > 0 && column <= length &&
            display[static_cast<std::size_t>(column - 1)] != kFill) {
            // Typed again at the caret after the deletion, the character brings the caret back
            // to the record's position.
            const char deleted = display[static_cast<std::size_t>(column - 1)];
            if (TextUndoRecord* r = ring.Record(state, kUndoReinsertChar, 1))
                r->data[0] = static_cast<std::uint8_t>(deleted);
            text_edit_type(state, ch);
        } else {
            text_edit_type(state, ch);
            ring.CaretMoved();
        }
    } else if (ch == kKeyEnter) {
        // Delete typed at the split joins the two lines again. In overwrite mode or below the
        // text, Enter is handled as a caret move and adds no such record.
        if (!below && !overwrite) {
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) r->data[0] = kKeyDelete;
            text_edit_type(state, ch);
            ring.Mark(state);
        } else {
            text_edit_type(state, ch);
            ring.CaretMoved();
        }
    } else if (ch == kKeyDelete) {
        // Only a caret at or beyond the end of a line that has a line after it joins the two. On
        // the last line the key is passed on without a record.
        const bool joins = !below && column >= length &&
                           text_edit_seek_caret_line(state) != state.last_line;
        if (inside && (under == kFill || under == kTab)) {
            // The tab goes and the columns left of the caret become spaces: the tab comes back
            // in their place.
            const std::string old_text = tab_text(tab_first);
            text_edit_type(state, ch);
            record_replaced_columns(state, ring, line, tab_first, column, old_text, column);
        } else if (inside) {
            if (TextUndoRecord* r = ring.Record(state, kUndoReinsertChar, 1)) {
                r->data[0] = static_cast<std::uint8_t>(under);
                // Delete leaves the caret in front of the removed character, so the character
                // comes back without moving it.
                r->flags |= kUndoAtStart;
            }
            text_edit_type(state, ch);
        } else if (joins) {
            if (column > length) {
                // The padding up to the caret goes with the split.
                if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
                    r->flags |= kUndoAtStart;
                    r->PutInt(0, line);
                    r->PutInt(4, length);
                }
            }
            if (TextUndoRecord* r = ring.Record(state, kUndoReinsertChar, 1)) {
                r->data[0] = kKeyEnter;
                r->flags |= kUndoAtStart;
            }
            text_edit_type(state, ch);
        } else {
            text_edit_type(state, ch);
        }
    } else if (ch == kKeyOpenLine) {
        if (!below) {
            ring.Mark(state);
            text_edit_type(state, ch);
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) {
                r->data[0] = kKeyDeleteLine;
                r->line = line + 1;
                r->column = 0;
            }
        } else {
            text_edit_type(state, ch);
            ring.CaretMoved();
        }
    } else if (ch == kKeyCutToEnd) {
        if (inside) {
            // The cut text is recorded in stored form, tabs without their fill, because the replay
            // pastes it and the tabs are expanded again at that place.
            if (TextUndoRecord* r = ring.Record(state, kUndoInsertText, 0)) {
                r->PutText(stored_form(std::string_view(display).substr(static_cast<std::size_t>(column))));
                r->flags |= kUndoAtStart;
            }
        }
        text_edit_type(state, ch);
    } else if (ch == kKeyDeleteLine) {
        if (!below) {
            ring.Mark(state);
            const std::string text = stored_form(display);
            const bool last = line == state.line_count - 1;
            if (!last) {
                // The line comes back as an empty line split off at column 0, then its text.
                auto at_start = [&](TextUndoRecord* r) {
                    if (r == nullptr) return;
                    r->line = line;
                    r->column = 0;
                };
                // An empty line needs no paste, because the replayed Enter alone brings it back.
                if (!text.empty()) {
                    TextUndoRecord* r = ring.Record(state, kUndoInsertText, 0);
                    if (r != nullptr) r->PutText(text);
                    at_start(r);
                }
                TextUndoRecord* r = ring.Record(state, kUndoReinsertChar, 1);
                if (r != nullptr) {
                    r->data[0] = kKeyEnter;
                    r->flags |= kUndoAtStart;
                }
                at_start(r);
                at_start(ring.Record(state, kUndoCaretMark, 0));
            } else if (line > 0) {
                // The last line comes back after the end of the line above it.
                const auto above = static_cast<std::int32_t>(text_display_width(
                    text_edit_line_text(state, text_edit_record_of_line(state, line - 1)),
                    state.tab_size));
                TextUndoRecord* r = ring.Record(state, kUndoInsertText, 0);
                if (r != nullptr) {
                    // The newline in front makes the paste start a new line after the end of the
                    // line above, since there is no following line to push down.
                    r->PutText("\n" + text);
                    r->line = line - 1;
                    r->column = above;
                }
                if (TextUndoRecord* m = ring.Record(state, kUndoCaretMark, 0)) {
                    m->line = line - 1;
                    m->column = above;
                }
            } else {
                // The only line: it comes back with a character that is deleted again, so
                // that an empty line comes back too.
                if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) {
                    r->data[0] = kKeyDelete;
                    r->line = r->column = 0;
                }
                if (TextUndoRecord* r = ring.Record(state, kUndoInsertText, 0)) {
                    r->PutText(" " + text);
                    r->line = r->column = 0;
                }
                if (TextUndoRecord* m = ring.Record(state, kUndoCaretMark, 0)) m->line = m->column = 0;
            }
            text_edit_type(state, ch);
        } else {
            text_edit_type(state, ch);
        }
    } else {
        text_edit_type(state, ch);
    }
}

void delete_selection_recording(TextEditorState& state, TextUndoRing& ring);

}  // namespace

// Types one character as a message of its own. Deleting the selection and typing over it share the
// message, so one undo brings back both the old text and the selection.
void text_edit_type_recorded(TextEditorState& state, TextUndoRing& ring, int ch) {
    ring.BeginMessage(state);
    // Typing over a selection deletes it first; Backspace only deletes it.
    if (state.anchor_line >= 0) {
        // An empty selection has no text to delete, so it is only dropped and Backspace goes on to
        // act as a normal key.
        if (state.anchor_line == state.end_line && state.anchor_column == state.end_column) {
            text_edit_cancel_selection(state);
        } else {
            delete_selection_recording(state, ring);
            if (ch == kKeyBackspace) {
                ring.EndMessage(state);
                return;
            }
        }
    }
    type_recording(state, ring, ch);
    ring.EndMessage(state);
}

void text_edit_type_text_recorded(TextEditorState& state, TextUndoRing& ring, std::string_view text) {
    ring.BeginMessage(state);
    if (state.anchor_line >= 0) {
        if (state.anchor_line == state.end_line && state.anchor_column == state.end_column)
            text_edit_cancel_selection(state);
        else
            delete_selection_recording(state, ring);
    }
    // A plain char may be signed, and a byte from 128 up would arrive as a negative number that
    // text_edit_is_text_char refuses. The unsigned cast passes the two bytes of "é" as 195 and
    // 169.
    for (const char c : text) type_recording(state, ring, static_cast<unsigned char>(c));
    ring.EndMessage(state);
}

// Unlike text_edit_type_text_recorded, this does not delete a selection first; it leaves the
// anchor alone and moves the selection's end to the caret after the text.
void text_edit_insert_text_recorded(TextEditorState& state, TextUndoRing& ring,
                                    std::string_view text) {
    ring.BeginMessage(state);
    // Each character goes in as typed, so one undo takes the whole text back.
    for (const char c : text) type_recording(state, ring, static_cast<unsigned char>(c));
    text_edit_settle_selection(state, false);
    ring.EndMessage(state);
}

void text_edit_toggle_overwrite_recorded(TextEditorState& state, TextUndoRing& ring) {
    ring.BeginMessage(state);
    // The record needs no data: switching the mode once more undoes it, and the position only
    // serves the replay's check.
    ring.Record(state, kUndoModeSwitch, 0);
    state.status ^= kEditOverwrite;
    ring.EndMessage(state);
}

void text_edit_set_tab_size_recorded(TextEditorState& state, TextUndoRing& ring, int tab_size) {
    // An unchanged size would leave a group in the ring that undoes nothing, and a size below 1 is
    // refused.
    if (tab_size < 1 || tab_size == state.tab_size) return;
    ring.BeginMessage(state);
    if (TextUndoRecord* r = ring.Record(state, kUndoTabSize, 4)) r->PutInt(0, state.tab_size);
    state.tab_size = tab_size;
    ring.EndMessage(state);
}

namespace {

// Cancels the selection, recording it so that undo brings it back.
void cancel_selection_recorded(TextEditorState& state, TextUndoRing& ring) {
    if (state.anchor_line < 0) return;
    if (TextUndoRecord* r = ring.Record(state, kUndoRestoreSelection, 8)) {
        r->PutInt(0, state.anchor_line);
        r->PutInt(4, state.anchor_column);
        // The record's position is the selection's end and not the caret read by Record, so the
        // replay succeeds only with the caret at that end.
        r->line = state.end_line;
        r->column = state.end_column;
    }
    text_edit_cancel_selection(state);
}

}  // namespace

// Prepares the selection for a caret move and has to run before the caret moves, since a new
// selection is anchored at the present position. Without shift the selection is dropped unless
// `keep` is set. With shift it goes on if its end is at the caret; otherwise the old one is
// dropped and a new one starts here.
void text_edit_shift_select(TextEditorState& state, TextUndoRing& ring, bool shift, bool keep) {
    ring.CaretMoved();
    const std::int32_t line = state.caret_line(), column = state.caret_text_column();
    if (state.anchor_line >= 0) {
        if (!shift) {
            if (!keep) cancel_selection_recorded(state, ring);
            return;
        }
        if (state.end_line == line && state.end_column == column) return;
        cancel_selection_recorded(state, ring);
    } else if (!shift) {
        return;
    }
    state.anchor_line = state.end_line = line;
    state.anchor_column = state.end_column = column;
}

// Moves the selection's end to the caret after a move. An empty selection is dropped unless a drag
// is going on, because during a drag the anchor must survive the caret coming back to it.
void text_edit_settle_selection(TextEditorState& state, bool dragging) {
    if (state.anchor_line < 0) return;
    state.end_line = state.caret_line();
    state.end_column = state.caret_text_column();
    if (!dragging && state.end_line == state.anchor_line &&
        state.end_column == state.anchor_column)
        text_edit_cancel_selection(state);
}

void text_edit_move_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column, bool shift) {
    ring.BeginMessage(state);
    // The order matters: the anchor is set at the old position, then the caret moves, then the
    // selection's end follows it.
    text_edit_shift_select(state, ring, shift, false);
    text_edit_set_caret(state, line, column);
    text_edit_settle_selection(state, false);
    ring.EndMessage(state);
}

void text_edit_press_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                              std::int32_t column) {
    ring.BeginMessage(state);
    // The old selection has to go first, because text_edit_drag_to sets a new anchor only when
    // there is none.
    cancel_selection_recorded(state, ring);
    text_edit_drag_to(state, ring, line, column);
    ring.EndMessage(state);
}

// Moves the caret and stretches the selection to it. The first call of a drag anchors at the new
// position, not where the caret stood before. It opens no message itself; its callers do.
void text_edit_drag_to(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                       std::int32_t column) {
    text_edit_set_caret(state, line, column);
    ring.CaretMoved();
    if (state.anchor_line < 0) {
        state.anchor_line = state.end_line = state.caret_line();
        state.anchor_column = state.end_column = state.caret_text_column();
    }
    text_edit_settle_selection(state, true);
}

void text_edit_drag_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column) {
    ring.BeginMessage(state);
    text_edit_drag_to(state, ring, line, column);
    ring.EndMessage(state);
}

void text_edit_release_recorded(TextEditorState& state, TextUndoRing& ring) {
    ring.BeginMessage(state);
    // The button is up, so a press that selected nothing loses its empty selection here.
    text_edit_settle_selection(state, false);
    ring.EndMessage(state);
}

namespace {

void delete_selection_recording(TextEditorState& state, TextUndoRing& ring) {
    if (state.anchor_line < 0) return;
    std::int32_t sl = state.anchor_line, sc = state.anchor_column;
    std::int32_t el = state.end_line, ec = state.end_column;
    // A selection made backwards has its end before its anchor. The two are put in text order,
    // because the start decides kUndoAtStart and the end decides kUndoPastEnd.
    if (std::tie(el, ec) < std::tie(sl, sc)) {
        std::swap(sl, el);
        std::swap(sc, ec);
    }
    std::string text = text_edit_selection_text(state);
    // Carriage returns go before the size is tested, so they neither count against the limit nor
    // come back with the paste.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const bool caret_at_start = state.caret_line() == sl && state.caret_text_column() == sc;
    // A range that ends past its last line's end is put back with the caret where it was.
    const std::int32_t end_record = text_edit_record_of_line(state, el);
    const bool past_end =
        end_record == kNoRecord ||
        ec > text_display_width(text_edit_line_text(state, end_record), state.tab_size);
    TextUndoRecord* r = nullptr;
    // The limit is tested here because Record is asked for 0 bytes and the text is put in later;
    // the 2 is the length that PutText writes in front. The deletion still takes place when the
    // text is too large, but the ring is emptied.
    if (text.size() + 2 > kMaxUndoData) {
        show_warning("Deleted block too large for Undo");
        ring.Reset();
    } else {
        // Has to come before the deletion, while the caret is still where undo must bring it back
        // to.
        r = ring.Record(state, kUndoReinsertText, 0);
    }
    if (r != nullptr) {
        r->PutText(text);
        if (caret_at_start) r->flags |= kUndoAtStart;
        if (past_end) r->flags |= kUndoPastEnd;
    }
    text_edit_delete_selection(state);
    move_by_deltas(state);
}

}  // namespace

void text_edit_delete_selection_recorded(TextEditorState& state, TextUndoRing& ring) {
    ring.BeginMessage(state);
    delete_selection_recording(state, ring);
    ring.EndMessage(state);
}

int text_edit_find_recorded(TextEditorState& state, TextUndoRing& ring, bool from_start,
                            const std::string& search, bool match_case, bool whole_word,
                            bool replace_all, bool replace, const std::string& replacement,
                            int& count) {
    ring.BeginMessage(state);
    std::optional<TextUndoRing::Join> join;
    // Made only for replace-all. While a join is on, Record takes off the group end left by the
    // replacement before, so one undo takes back all of them.
    if (replace_all) join.emplace(ring);
    const int result = text_edit_find(state, from_start, search, match_case, whole_word,
                                      replace_all, replace, replacement, count, &ring);
    ring.EndMessage(state);
    return result;
}

// The deletion of the selection and the paste share one message, so a single undo removes the
// pasted text and brings back the selected text.
void text_edit_paste_recorded(TextEditorState& state, TextUndoRing& ring, std::string_view text) {
    ring.BeginMessage(state);
    delete_selection_recording(state, ring);
    const std::int32_t line = state.caret_line(), column = state.caret_text_column();
    text_edit_paste_text(state, text);
    // A paste that asks for no caret movement gets no record, since the range to delete would be
    // empty.
    if (state.row_delta != 0 || state.column_delta != 0) {
        move_by_deltas(state);
        // The pasted range: from where the paste began (the record's position, where its
        // replay leaves the caret) to the caret after it.
        if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
            // The caret after the paste is read from the record before the start overwrites it.
            // Pasting "abc" at column 4 leaves the caret at 7, so the data holds 7 and the record
            // 4: undo deletes columns 4 to 7 and expects the caret at 4.
            r->PutInt(0, r->line);
            r->PutInt(4, r->column);
            r->line = line;
            r->column = column;
        }
    }
    ring.EndMessage(state);
}

}  // namespace jov

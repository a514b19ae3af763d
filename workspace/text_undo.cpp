#include "workspace/text_undo.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/errors.h"
#include "workspace/text_edit_find.h"

namespace jov {

namespace {

constexpr char kFill = 0;
constexpr int kSyncPosition = 1;
constexpr int kSyncUnknownKind = 5;

void move_by_deltas(TextEditorState& state) {
    text_edit_set_caret(state, state.caret_line() + state.row_delta,
                        std::max(state.caret_text_column() + state.column_delta, 0));
    state.row_delta = state.column_delta = 0;
}

bool at(const TextEditorState& state, const TextUndoRecord& r) {
    return state.caret_line() == r.line && state.caret_text_column() == r.column;
}

// The caret line in display form ("" below the text).
std::string display_line(TextEditorState& state) {
    if (text_edit_seek_caret_line(state) == kNoRecord) return {};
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

void TextUndoRecord::PutText(std::string_view text) {
    data.resize(2 + text.size());
    data[0] = static_cast<std::uint8_t>(text.size() & 0xFF);
    data[1] = static_cast<std::uint8_t>((text.size() >> 8) & 0xFF);
    std::memcpy(data.data() + 2, text.data(), text.size());
}

std::string TextUndoRecord::Text() const {
    if (data.size() < 2) return {};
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

void TextUndoRing::DropOldestGroup() {
    while (!records_.empty()) {
        const bool end = (records_.front().flags & kUndoGroupEnd) != 0;
        records_.pop_front();
        if (end) break;
    }
    if (groups_ > 0) --groups_;
}

TextUndoRecord* TextUndoRing::Record(TextEditorState& state, std::uint8_t kind,
                                     std::size_t data_bytes) {
    if (!(state.status & kEditUndoOn) || replaying_) return nullptr;
    const bool newest_ends = !records_.empty() && (records_.back().flags & kUndoGroupEnd);
    if (newest_ends && groups_ >= limit_) DropOldestGroup();
    if (data_bytes > kMaxUndoData) {
        show_warning(kUndoNoMemory);
        Reset();
        return nullptr;
    }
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
    begin_newest_ = records_.empty() ? 0 : records_.back().serial;
    caret_moved_ = false;
}

void TextUndoRing::EndMessage(TextEditorState& state) {
    if (replaying_) return;
    const std::uint64_t newest = records_.empty() ? 0 : records_.back().serial;
    if (newest == begin_newest_ && !caret_moved_) return;
    if (newest != begin_newest_ && (records_.back().flags & kUndoGroupEnd)) return;
    const bool selection = state.anchor_line >= 0;
    const bool mark_matches = newest != 0 && records_.back().kind == kUndoCaretMark &&
                              ((records_.back().flags & kUndoAtSelection) != 0) == selection;
    const bool moved = state.caret_line() != begin_line_ || state.caret_text_column() != begin_column_;
    if ((newest == 0 || (caret_moved_ && !mark_matches)) && begin_line_ >= 0 && moved) Mark(state);
    if (!records_.empty()) records_.back().flags |= kUndoGroupEnd;
}

void TextUndoRing::Reset() {
    records_.clear();
    groups_ = 0;
    begin_line_ = -1;
}

bool TextUndoRing::Replay(TextEditorState& state, const TextUndoRecord& r) {
    switch (r.kind) {
    case kUndoCaretMark:
        text_edit_set_caret(state, r.line, r.column);
        return true;
    case kUndoKeystroke:
    case kUndoReinsertChar: {
        const int ch = r.data.empty() ? 0 : r.data[0];
        const std::uint32_t mode = state.status & kEditOverwrite;
        if (r.kind == kUndoReinsertChar) state.status &= ~kEditOverwrite;
        if (r.kind == kUndoKeystroke && mode && ((ch >= 32 && ch <= 126) || ch == 9)) {
            text_edit_set_caret(state, state.caret_line(),
                                std::max(state.caret_text_column() - 1, 0));
            text_edit_key(state, ch);
        } else {
            text_edit_key(state, ch);
            if (!(r.flags & kUndoAtStart)) move_by_deltas(state);
        }
        state.row_delta = state.column_delta = 0;
        state.status = (state.status & ~kEditOverwrite) | mode;
        return at(state, r);
    }
    case kUndoDeleteRange:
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
    default:
        show_warning(kUndoSyncError + std::to_string(kSyncUnknownKind));
        Reset();
        return false;
    }
}

void TextUndoRing::Undo(TextEditorState& state) {
    if (records_.empty()) return;
    replaying_ = true;
    bool first = true;
    while (!records_.empty() && (first || !(records_.back().flags & kUndoGroupEnd))) {
        first = false;
        const TextUndoRecord r = records_.back();
        if (!Replay(state, r)) {
            if (!records_.empty()) {
                show_warning(kUndoSyncError + std::to_string(kSyncPosition));
                Reset();
            }
            replaying_ = false;
            return;
        }
        records_.pop_back();
    }
    if (groups_ > 0) --groups_;
    replaying_ = false;
}

// ---- Edits that record --------------------------------------------------------------------------

void text_edit_type_recorded(TextEditorState& state, TextUndoRing& ring, int ch) {
    ring.BeginMessage(state);
    const std::string display = display_line(state);
    const std::int32_t column = state.caret_text_column();
    const auto length = static_cast<std::int32_t>(display.size());
    const bool below = text_edit_seek_caret_line(state) == kNoRecord;
    if (ch >= 32 && ch <= 126) {
        if (below || column > length) {
            // The padding or the lines added go again after the character.
            if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
                r->flags |= kUndoAtStart;
                const std::int32_t last = std::max(state.line_count - 1, 0);
                if (below) {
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
        } else if (column < length && display[static_cast<std::size_t>(column)] == kFill) {
            // Inside a tab's columns the line changes around the caret: the tab comes back
            // whole, with the caret where it was.
            std::int32_t start = column;
            while (start > 0 && display[static_cast<std::size_t>(start - 1)] == kFill) --start;
            std::int32_t end = column;
            while (end < length && display[static_cast<std::size_t>(end)] == kFill) ++end;
            if (TextUndoRecord* r = ring.Record(state, kUndoReinsertText, 0)) {
                r->PutText("\t");
                r->flags |= kUndoPastEnd;
            }
            text_edit_type(state, ch);
            if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
                r->flags |= kUndoAtStart;
                r->line = state.caret_line();
                r->column = start;
                r->PutInt(0, state.caret_line());
                r->PutInt(4, end + 1);  // through the tab byte
            }
            ring.EndMessage(state);
            return;
        }
        if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) {
            r->data[0] = 8;
            if (std::isalnum(ch)) ring.MergeWord(*r);
        }
        text_edit_type(state, ch);
    } else if (ch == kKeyBackspace) {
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
        if (!below && !(state.status & kEditOverwrite)) {
            if (TextUndoRecord* r = ring.Record(state, kUndoKeystroke, 1)) r->data[0] = kKeyDelete;
            text_edit_type(state, ch);
            ring.Mark(state);
        } else {
            text_edit_type(state, ch);
            ring.CaretMoved();
        }
    } else {
        text_edit_type(state, ch);
    }
    ring.EndMessage(state);
}

void text_edit_move_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column) {
    ring.BeginMessage(state);
    if (state.anchor_line >= 0) {
        if (TextUndoRecord* r = ring.Record(state, kUndoRestoreSelection, 8)) {
            r->PutInt(0, state.anchor_line);
            r->PutInt(4, state.anchor_column);
            r->line = state.end_line;
            r->column = state.end_column;
        }
        text_edit_cancel_selection(state);
    }
    text_edit_set_caret(state, line, column);
    ring.CaretMoved();
    ring.EndMessage(state);
}

namespace {

void delete_selection_recording(TextEditorState& state, TextUndoRing& ring) {
    if (state.anchor_line < 0) return;
    std::int32_t sl = state.anchor_line, sc = state.anchor_column;
    std::int32_t el = state.end_line, ec = state.end_column;
    if (std::tie(el, ec) < std::tie(sl, sc)) {
        std::swap(sl, el);
        std::swap(sc, ec);
    }
    std::string text = text_edit_selection_text(state);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const bool caret_at_start = state.caret_line() == sl && state.caret_text_column() == sc;
    // A range that ends past its last line's end is put back with the caret where it was.
    const std::int32_t end_record = text_edit_record_of_line(state, el);
    const bool past_end =
        end_record == kNoRecord ||
        ec > text_display_width(text_edit_line_text(state, end_record), state.tab_size);
    TextUndoRecord* r = nullptr;
    if (text.size() + 2 > kMaxUndoData) {
        show_warning("Deleted block too large for Undo");
        ring.Reset();
    } else {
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
    const int result = text_edit_find(state, from_start, search, match_case, whole_word,
                                      replace_all, replace, replacement, count, &ring);
    ring.EndMessage(state);
    return result;
}

void text_edit_paste_recorded(TextEditorState& state, TextUndoRing& ring, std::string_view text) {
    ring.BeginMessage(state);
    delete_selection_recording(state, ring);
    const std::int32_t line = state.caret_line(), column = state.caret_text_column();
    text_edit_paste_text(state, text);
    if (state.row_delta != 0 || state.column_delta != 0) {
        move_by_deltas(state);
        // The pasted range: from where the paste began (the record's position, where its
        // replay leaves the caret) to the caret after it.
        if (TextUndoRecord* r = ring.Record(state, kUndoDeleteRange, 8)) {
            r->PutInt(0, r->line);
            r->PutInt(4, r->column);
            r->line = line;
            r->column = column;
        }
    }
    ring.EndMessage(state);
}

}  // namespace jov

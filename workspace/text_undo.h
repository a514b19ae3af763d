// The program editor's undo history: a ring of records, each holding what makes one step of a
// change undone (mostly the keystroke or text that reverses it), grouped so that every handled
// message closes one group and a run of letters and digits typed one after another is one
// group. Undo replays the newest group through the editor's own edits and discards it; there is
// no redo. The edits that write records are the recording helpers below. GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/text_editor.h"

namespace jov {

// Status bit of the editor: undo on.
inline constexpr std::uint32_t kEditUndoOn = 0x8;
inline constexpr int kDefaultEditUndoLevels = 100;
// The most data bytes one record holds.
inline constexpr std::size_t kMaxUndoData = 131026;

// Record kinds.
inline constexpr std::uint8_t kUndoCaretMark = 0;
inline constexpr std::uint8_t kUndoKeystroke = 1;
inline constexpr std::uint8_t kUndoDeleteRange = 3;
inline constexpr std::uint8_t kUndoReinsertText = 4;
inline constexpr std::uint8_t kUndoRestoreSelection = 5;
inline constexpr std::uint8_t kUndoReinsertChar = 8;
inline constexpr std::uint8_t kUndoInsertText = 9;
inline constexpr std::uint8_t kUndoModeSwitch = 10;
inline constexpr std::uint8_t kUndoTabSize = 11;
inline constexpr std::uint8_t kUndoSelectionMade = 12;

// Record flags.
inline constexpr std::uint8_t kUndoGroupEnd = 0x01;
inline constexpr std::uint8_t kUndoAtStart = 0x02;  // kind-specific (see the replay)
inline constexpr std::uint8_t kUndoPastEnd = 0x04;
inline constexpr std::uint8_t kUndoWord = 0x08;      // a letter or digit was typed
inline constexpr std::uint8_t kUndoAtSelection = 0x10;

inline constexpr char kUndoNoMemory[] = "Insufficient memory for Undo";
inline constexpr char kUndoSyncError[] = "Undo synchronization error ";

struct TextUndoRecord {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::int32_t line = 0;    // absolute caret line when the record was made
    std::int32_t column = 0;  // absolute caret display column
    std::vector<std::uint8_t> data;
    std::uint64_t serial = 0;

    // Data helpers: an int32 at `at`; a uint16 length and its text.
    void PutInt(std::size_t at, std::int32_t value);
    std::int32_t Int(std::size_t at) const;
    void PutText(std::string_view text);
    std::string Text() const;
};

class TextUndoRing {
public:
    // The group limit ("EditUndoLevels"); 0 switches undo off. Sets or clears the undo-on bit.
    void SetLimit(TextEditorState& state, int limit);
    int Limit() const { return limit_; }
    int GroupCount() const { return groups_; }
    const std::deque<TextUndoRecord>& Records() const { return records_; }
    bool Replaying() const { return replaying_; }

    // Appends a record of `kind` with `data_bytes` of data at the caret, or returns null when
    // undo is off or replaying (and, after the warning, when the record would be too large).
    TextUndoRecord* Record(TextEditorState& state, std::uint8_t kind, std::size_t data_bytes);
    // A caret mark at the caret position from when the current message began.
    TextUndoRecord* Mark(TextEditorState& state);
    // A letter or digit typed after another one joins its group.
    void MergeWord(TextUndoRecord& record);

    // The bookkeeping of one handled message: its start, a caret move, and its end, which
    // closes the group.
    void BeginMessage(const TextEditorState& state);
    void CaretMoved() { caret_moved_ = true; }
    void EndMessage(TextEditorState& state);

    // Replays the newest group and discards it.
    void Undo(TextEditorState& state);
    // Discards the whole ring.
    void Reset();

private:
    void DropOldestGroup();
    bool Replay(TextEditorState& state, const TextUndoRecord& r);

    std::deque<TextUndoRecord> records_;  // oldest first
    int groups_ = 0;
    int limit_ = kDefaultEditUndoLevels;
    bool replaying_ = false;
    std::int32_t begin_line_ = -1;
    std::int32_t begin_column_ = 0;
    std::uint64_t begin_newest_ = 0;
    bool caret_moved_ = false;
    std::uint64_t next_serial_ = 1;
};

// ---- Edits that record ------------------------------------------------------------------------
// Each is one handled message: it begins and ends the message on the ring and leaves the caret
// where the edit puts it.

// A character typed in insert mode (printable, Backspace or Enter).
void text_edit_type_recorded(TextEditorState& state, TextUndoRing& ring, int ch);
// A caret move to `line` and `column`.
void text_edit_move_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column);
// Pasting `text` at the caret, over the selection when there is one.
void text_edit_paste_recorded(TextEditorState& state, TextUndoRing& ring, std::string_view text);
// Deleting the selection.
void text_edit_delete_selection_recorded(TextEditorState& state, TextUndoRing& ring);
// One request of the find/replace dialog (text_edit_find).
int text_edit_find_recorded(TextEditorState& state, TextUndoRing& ring, bool from_start,
                            const std::string& search, bool match_case, bool whole_word,
                            bool replace_all, bool replace, const std::string& replacement,
                            int& count);

}  // namespace jov

// The program editor's undo history: a ring of records, each holding what makes one step of a
// change undone (mostly the keystroke or text that reverses it), grouped so that every handled
// message closes one group and a run of letters and digits typed one after another is one
// group. Undo replays the newest group through the editor's own edits and discards it. While it
// replays, each step's effect is taken down as a restore step (the lines it changed as they
// were, and the caret, selection, mode and tab size before it); the steps of one undone group
// form one redo group. Redo replays the newest redo group, and its own restore steps become one
// group of the undo ring again. Any change of the text other than undo and redo forgets the
// redo groups. The edits that write records are the recording helpers below. GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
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
// Written by undo and redo only: puts back a run of lines and the caret, selection, overwrite
// mode and tab size. Data: int32 first line, int32 lines it replaces, int32 anchor line
// (-1 none), anchor column, end line, end column, overwrite bit, tab size, whether it holds
// lines (1) or only the caret's state (0); the lines are in `lines`.
inline constexpr std::uint8_t kUndoRestore = 13;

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
    std::vector<std::string> lines;  // kUndoRestore: the lines it puts back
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

    // While a join lasts, every record after its first one continues the group the first one
    // opened, whatever group ends the edits mark on the way (Replace All: one undo step for
    // every occurrence). The group limit counts the joined group once.
    struct Join {
        TextUndoRing& ring;
        explicit Join(TextUndoRing& r) : ring(r) {
            ring.joining_ = true;
            ring.join_opened_ = false;
        }
        ~Join() { ring.joining_ = false; }
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;
    };

    // Replays the newest group and discards it; the group's restore steps become the newest
    // redo group.
    void Undo(TextEditorState& state);
    // Replays the newest redo group (nothing when the text changed since the last undo or
    // redo); its restore steps become the newest group of the ring.
    void Redo(TextEditorState& state);
    // Whether Redo has a group to replay on the text as it is.
    bool CanRedo(const TextEditorState& state) const;
    int RedoGroupCount() const { return static_cast<int>(redo_.size()); }
    // Discards the whole ring and the redo groups.
    void Reset();

private:
    void DropOldestGroup();
    bool Replay(TextEditorState& state, const TextUndoRecord& r);
    // Replays `r` and returns the restore step that takes its effect back; false in `ok` when
    // the replay failed its check.
    TextUndoRecord ReplayTaken(TextEditorState& state, const TextUndoRecord& r, bool& ok,
                               bool& taken);

    // Ends a replay on every exit; an error in the middle of one (a replayed paste that no
    // longer fits its line) leaves the ring and the redo groups of no use, so both go.
    struct ReplayGuard {
        TextUndoRing& ring;
        int errors = std::uncaught_exceptions();
        ~ReplayGuard() {
            ring.replaying_ = false;
            if (std::uncaught_exceptions() > errors) ring.Reset();
        }
    };

    // Redo groups, oldest first; each holds its steps in the order they are replayed.
    std::vector<std::vector<TextUndoRecord>> redo_;
    std::uint64_t redo_change_count_ = 0;  // the text's change count after the last undo/redo

    std::deque<TextUndoRecord> records_;  // oldest first
    int groups_ = 0;
    int limit_ = kDefaultEditUndoLevels;
    bool replaying_ = false;
    bool joining_ = false;      // a Join lasts
    bool join_opened_ = false;  // ... and its first record is in the ring
    std::int32_t begin_line_ = -1;
    std::int32_t begin_column_ = 0;
    std::uint64_t begin_newest_ = 0;
    bool caret_moved_ = false;
    std::uint64_t next_serial_ = 1;
};

// ---- Edits that record ------------------------------------------------------------------------
// Each is one handled message: it begins and ends the message on the ring and leaves the caret
// where the edit puts it.

// A character typed at the caret: printable, Tab, Backspace, Enter, Delete (127), Ctrl+Enter
// (10), Ctrl+backslash (28) and Ctrl+Delete (31), in insert or overwrite mode.
void text_edit_type_recorded(TextEditorState& state, TextUndoRing& ring, int ch);
// Characters typed at the caret as one undoable step: over a selection, which is deleted
// first (a character beyond ASCII comes as its UTF-8 bytes).
void text_edit_type_text_recorded(TextEditorState& state, TextUndoRing& ring, std::string_view text);
// A name chosen for the text (a value or an event): its characters typed at the caret in one
// message, over no selection (a selection is kept, not deleted).
void text_edit_insert_text_recorded(TextEditorState& state, TextUndoRing& ring,
                                    std::string_view text);
// The Insert key: switches overwrite mode.
void text_edit_toggle_overwrite_recorded(TextEditorState& state, TextUndoRing& ring);
// A new tab size (the layout settings); nothing for a size below 1 or the same size.
void text_edit_set_tab_size_recorded(TextEditorState& state, TextUndoRing& ring, int tab_size);
// A caret move to `line` and `column`. Without `shift` it cancels the selection; with it, it
// extends the selection from the caret, or starts one there.
void text_edit_move_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column, bool shift = false);
// Before a caret move: a selection survives a move without Shift only with `keep`; with
// Shift, a selection whose end is the caret is kept (to be extended), any other is cancelled
// and a new one starts at the caret. Cancelled selections are recorded.
void text_edit_shift_select(TextEditorState& state, TextUndoRing& ring, bool shift, bool keep);
// After a caret move: the selection's end becomes the caret; outside a drag an empty
// selection is dropped.
void text_edit_settle_selection(TextEditorState& state, bool dragging);
// The mouse: pressing the button cancels the selection and starts one at the pointer's cell;
// dragging extends it to the cell; releasing drops it when it is empty. One message each;
// text_edit_drag_to is the drag's step inside a message the caller opened.
void text_edit_press_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                              std::int32_t column);
void text_edit_drag_recorded(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                             std::int32_t column);
void text_edit_drag_to(TextEditorState& state, TextUndoRing& ring, std::int32_t line,
                       std::int32_t column);
void text_edit_release_recorded(TextEditorState& state, TextUndoRing& ring);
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

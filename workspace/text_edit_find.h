// The program editor's range operations that need no window: the selected text as the
// clipboard takes it, and find, replace and replace-all as the find/replace dialog drives them.
// They work on a TextEditorState (workspace/text_editor.h). Search and replacement texts may
// hold escapes: "\t" is a tab, a backslash before any other character stands for it, and a
// backslash at the very end is dropped. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/text_editor.h"

namespace jov {

// ---- Status bits of the find ----------------------------------------------------------------
inline constexpr std::uint32_t kEditIgnoreCase = 0x80;
inline constexpr std::uint32_t kEditWholeWord = 0x10000;
inline constexpr std::uint32_t kEditFindFromStart = 0x800;
inline constexpr std::uint32_t kEditLastMatch = 0x400;       // the last find selected a match
inline constexpr std::uint32_t kEditFindFromSelection = 0x200;

inline constexpr char kNoSearchText[] = "No search text";
inline constexpr char kSearchTextNotFound[] = "Search text not found";
inline constexpr char kNoTextSelected[] = "No text selected";

// Set when a find or replace had to scroll the view (program-wide).
struct TextFindState {
    bool scrolled = false;
};
extern TextFindState text_find_state;

// The escapes of a search or replacement text resolved.
std::string text_edit_unescape(std::string_view text);

// The selected text as the clipboard takes it: the selected part of each line in stored form
// (a tab one byte 9), lines joined by CR LF; empty when nothing is selected.
std::string text_edit_selection_text(const TextEditorState& state);

// Cancels the selection (which also clears the last-match bit).
void text_edit_cancel_selection(TextEditorState& state);

// The text of a one-line selection, which also becomes the search text; without one, the
// search text.
std::string text_edit_get_selection(TextEditorState& state);

// Finds the next occurrence of the search text from the caret (or from the start with the
// from-start bit), selects it and scrolls it into view. With `report`, "Search text not
// found" is shown when there is none; "No search text" is shown always. 1 found, 0 not.
int text_edit_find_next(TextEditorState& state, bool report);

// Replaces a selection that is the search text by the replacement text and leaves the caret at
// its start, the next find skipping the replacement. 1 replaced, 0 not (the reason shown).
// Engine error 44 when the line would pass the column limit.
int text_edit_replace_selection(TextEditorState& state);

// One request of the find/replace dialog: find, replace, or replace all (adding the number of
// replacements made to `count`). 1 on success.
int text_edit_find(TextEditorState& state, bool from_start, const std::string& search,
                   bool match_case, bool whole_word, bool replace_all, bool replace,
                   const std::string& replacement, int& count);

}  // namespace jov

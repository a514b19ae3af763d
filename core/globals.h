// Constant strings that several subsystems compare against or build texts with. They are
// plain character arrays so that they exist from the first moment, before any constructor.
#pragma once

namespace jov {

// Escapes used by the workbook-to-program converter for characters of cell references that
// cannot stand in names ("!", ":", "$"); the converter turns them back.
inline constexpr char bang_escape[] = "_jovbang_";
inline constexpr char colon_escape[] = "_jovcolon_";
inline constexpr char dollar_escape[] = "_jovdlr_";

// The dialogs' texts (number-field characters, file-dialog extensions) are the desktop
// program's: app/dialog_text.h.

}  // namespace jov

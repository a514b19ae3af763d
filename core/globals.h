// Constant strings that several subsystems compare against or build texts with. They are
// plain character arrays so that they exist from the first moment, before any constructor.
#pragma once

namespace jov {

// Escapes used by the workbook-to-program converter for characters of cell references that
// cannot stand in names ("!", ":", "$"); the converter turns them back.
inline constexpr char bang_escape[] = "_jovbang_";
inline constexpr char colon_escape[] = "_jovcolon_";
inline constexpr char dollar_escape[] = "_jovdlr_";

// Characters accepted by number fields of dialogs.
inline constexpr char charset_int_list[] = "0123456789,-";  // lists of whole numbers
inline constexpr char charset_int[] = "0123456789-";        // whole numbers
inline constexpr char charset_real[] = "0123456789.+-Ee";   // real numbers
inline constexpr char charset_digits[] = "0123456789";      // unsigned numbers

// File extensions and the title separator of the file dialogs.
inline constexpr char ext_csv[] = ".csv";
inline constexpr char ext_da[] = ".da";
inline constexpr char ext_inf[] = ".inf";
inline constexpr char ext_jov[] = ".jov";
inline constexpr char ext_xml[] = ".xml";
inline constexpr char title_separator[] = " - ";

}  // namespace jov

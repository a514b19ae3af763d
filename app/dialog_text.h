// Constant texts of the desktop program's dialogs: the characters number fields accept, and the
// file extensions and title separator of the file dialogs.
#pragma once

namespace jov {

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

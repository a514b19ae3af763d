// Texts and numbers at the boundary between the program and Qt. The program keeps its texts
// as bytes (UTF-8 in everything it writes; older files may hold Windows-1252); they become
// QStrings only here, where they reach a widget. Numbers are formatted the C locale's way.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace jov::fw {

// The text as a QString: UTF-8 when its bytes are valid UTF-8, Windows-1252 otherwise.
QString to_qstring(std::string_view text);
// The QString as UTF-8 bytes.
std::string to_bytes(const QString& text);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// printf's "%.*f" of the value with the C locale's decimal point, whatever the user's locale.
QString format_fixed(double value, int decimals);

// Puts the C library's and Qt's number formatting back to the C locale's rules (Qt sets the
// user's locale when the application object is made).
void use_c_number_locale();

}  // namespace jov::fw

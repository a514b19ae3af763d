// The .xlsx formula compiler: formula text of a cell or a defined name into the model's
// wide-form token stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/workbook/workbook.h"

namespace jov {

// Where a formula stands; the anchor cell gives relative offsets and the warning's cell name.
struct FormulaSite {
    std::int32_t sheet_base = -1;  // -1 for a defined name
    std::int32_t row = -1;
    std::int32_t column = -1;
    bool shared = false;  // the formula of a shared block: relative 2D references as offsets
    // For a defined name: the full names of the definedNames part in order (names refer to one
    // another by position in it) and the name being compiled (for the warning).
    const std::vector<std::string>* names = nullptr;
    std::string_view name_text;
};

struct CompiledFormula {
    std::vector<std::uint8_t> tokens;  // cce = tokens.size()
    std::vector<std::uint8_t> extra;   // array constant data
};

inline constexpr int kFormulaNotImplemented = -2;

// Compiles `text`. Returns the number of top-level arguments (0 for empty text), or
// kFormulaNotImplemented after the not-implemented warning has been given (the caller replaces
// the formula). A token that the compiler cannot place at all raises "Unrecognized function,
// operator, operand type, or reference in xlsx/m conversion."; an unclosed "(" or "{", or a
// malformed book number, is "Invalid file format.".
int xlsx_compile_formula(WorkbookModel& m, const FormulaSite& site, std::string_view text,
                         CompiledFormula& out);

// A1 reference "AB12" (upper-case letters, then the row): row and column 0-based; false when
// not a cell of a sheet (at most three letters, column below 16384, row below 1048576). With
// want_row false only the letters are read (they must be followed by a digit).
bool parse_a1_cell_ref(std::string_view text, bool want_row, std::int32_t& row,
                       std::int32_t& column);

// Appends one value item of the array-constant encoding (also the cached values of other
// workbooks): number, string, boolean or error.
void put_number_item(std::vector<std::uint8_t>& out, double value);
bool put_string_item(std::vector<std::uint8_t>& out, std::string_view text);
void put_bool_item(std::vector<std::uint8_t>& out, bool value);
void put_error_item(std::vector<std::uint8_t>& out, std::uint8_t code);

// The binary error code of an error text ("#N/A" 0x2A, "#DIV/0!" 0x07, ...); #N/A for any other.
std::uint8_t error_code_of(std::string_view text);

}  // namespace jov

// Formula translation: a workbook formula, held as its token stream, written as an expression
// of the modelling language. The stream is turned into a tree and the tree written: operators,
// constants, references and the spreadsheet functions that have a counterpart in the language.
// What a reference, a defined name or a series element is called in the program is the
// generator's business; the translation asks it through TranslationSite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jov {

// How an operand that is a range is written: 0 the element that lines up with the formula's
// own cell, 1 the array (or a part of it), 2 the whole range by its name.
inline constexpr int kModeValue = 0;
inline constexpr int kModeArray = 1;
inline constexpr int kModeRange = 2;

// The token codes the translation reads beyond the ordinary ones: a relative area inside a run
// of identical formulas (2D and 3D), a step pattern and a reference into another series.
inline constexpr std::uint8_t kTokenRunArea = 0xFE;
inline constexpr std::uint8_t kTokenRunArea3d = 0xFF;
inline constexpr std::uint8_t kTokenStep = 0xFD;
inline constexpr std::uint8_t kTokenSeriesRef = 0xFC;

// A rectangle of rows and columns (0-based, inclusive).
struct RefRect {
    int first_row = 0;
    int first_col = 0;
    int last_row = 0;
    int last_col = 0;
};

// The state of one writing of formulas, shared by the formulas written inside one another: how
// deep the formula in progress is nested (a formula written inside another is nested), and the
// last nested formula written whose value is a constant, with its text and value, so that the
// formula it was written into can go on with the value.
struct FormulaWriting {
    struct NestedConstant {
        std::string text;
        std::optional<double> value;
    };
    int depth = 0;
    NestedConstant nested_constant;
};

// What the translation needs of the workbook and of the formula's owner (the cell or name
// whose formula is written).
class TranslationSite {
public:
    virtual ~TranslationSite() = default;
    // 8 (BIFF5/7), 9 (BIFF8) or 10 (the wide form of the Open XML reader).
    virtual int level() const = 0;
    // The owner's row and column (0-based); a name gives 0.
    virtual int owner_row() const = 0;
    virtual int owner_col() const = 0;
    // The owner is a formula name: the formula writes its own statement head.
    virtual bool owner_is_formula_name() const = 0;
    // The owner is written as an array formula ("{=...}"): an array-made cell, or a formula
    // over another workbook's area.
    virtual bool owner_is_array_formula() const = 0;
    // The name the statement head of a formula name carries.
    virtual std::string owner_text() const = 0;
    // A single-cell or area reference (2D, 3D, run areas) in the given mode.
    virtual void write_reference(const std::uint8_t* token, int mode, std::string& out) = 0;
    // A defined name (internal or external name token) in the given mode.
    virtual void write_name(const std::uint8_t* token, int mode, std::string& out) = 0;
    // A reference into another group's series.
    virtual void write_series_reference(const std::uint8_t* token, std::string& out) = 0;
    // The first cell of an area reference.
    virtual void write_first_cell(const std::uint8_t* token, std::string& out) = 0;
    // The rows and columns a reference or name operand covers, seen from the owner; false when
    // the operand names nothing with a range (a name that is not a range raises the
    // invalid-format error).
    virtual bool operand_rect(const std::uint8_t* token, RefRect& rect) = 0;
    // Whether an operand (a name: its definition's range) is one column wide.
    virtual bool operand_is_one_column(const std::uint8_t* token) = 0;
    // The rows and columns of the range of a name token; false when it has none.
    virtual bool name_range_size(const std::uint8_t* token, int& rows, int& cols) = 0;
    // When the owner is written once for several columns of a series: the column (0-based)
    // that the formula's own column (`token` null), or the column a single-cell reference
    // names, has at the series' index 0; it moves on by one per index. False otherwise.
    virtual bool series_column(const std::uint8_t* token, int& column_at_index_0) {
        (void)token;
        (void)column_at_index_0;
        return false;
    }
    // Reports a construct that has no counterpart; returns the replacement to write.
    virtual std::string not_implemented() = 0;
    // A 16-bit character was narrowed to '?'.
    virtual void character_replaced() = 0;
    // The writing the formula belongs to: every site of the formulas written inside one
    // another answers the same one.
    virtual FormulaWriting& writing() = 0;
};

// Writes one formula: `tokens` holds `length` bytes of tokens followed by `extra` bytes of
// array constants. A formula written while another is being written (a cell embedded where it
// is used) is put in parentheses when it has an operator.
void write_formula_text(TranslationSite& site, const std::uint8_t* tokens, std::size_t length,
                        std::size_t extra, std::string& out);

// The index expression c + d * floor(([$] - a) / b) of a step pattern.
void write_step_index(unsigned a, unsigned b, unsigned c, unsigned d, std::string& out);

// The shortest text of a number that reads back as the same double ("@na" for a value that
// is not finite).
std::string number_literal(double value);

// The bytes a BIFF8 string takes from its flags byte on (flags, run count, extended size,
// characters, runs, extended data), or 0 when that passes `end`.
std::size_t string_data_length(unsigned count, const std::uint8_t* flags, const std::uint8_t* end);
// The characters of such a string narrowed to single bytes ('?' for a character above 255);
// `replaced` is set when one was narrowed.
std::string string_characters(unsigned count, const std::uint8_t* flags, bool& replaced);

// The value of an RK number: true with `integer` set, or false with `real` set.
bool decode_rk_value(std::uint32_t rk, std::int32_t& integer, double& real);

// The operand count of a fixed-argument function, or -1 when it has none in the table.
int fixed_function_operand_count(int number);

// The size of a token at a format level, or 0 for a code the translation does not know.
std::size_t formula_token_size(int level, const std::uint8_t* token, const std::uint8_t* end);

}  // namespace jov

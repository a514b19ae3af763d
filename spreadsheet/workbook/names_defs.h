// The defined names of a workbook: their definitions as read from NAME records, and the
// resolution that turns each into a range name (one cell or rectangle of one sheet), a formula
// name, or a name that cannot be converted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jov::workbook {

// Definition flags.
inline constexpr std::uint16_t kDefRange = 0x01;
inline constexpr std::uint16_t kDefDependent = 0x02;
inline constexpr std::uint16_t kDefFormula = 0x04;
inline constexpr std::uint16_t kDefNotImplemented = 0x08;
inline constexpr std::uint16_t kDefSpecial = 0x10;
inline constexpr std::uint16_t kDefArea = 0x20;
inline constexpr std::uint16_t kDefSheetLocal = 0x40;
inline constexpr std::uint16_t kDefNotAlnum = 0x80;

// One entry of the BIFF8 EXTERNSHEET table.
struct XtiEntry {
    std::int16_t supbook = 0;
    std::int16_t first_sheet = 0;
    std::int16_t last_sheet = 0;
};

struct NameDefinition {
    std::uint16_t flags = 0;
    std::uint8_t header[6] = {};  // options, key, cch, cce (cch counts the final text)
    std::string text;             // identifier form (with its sheet prefix when sheet-local)
    std::string text_as_read;     // UTF-8
    std::vector<std::uint8_t> formula;  // the tokens (cce bytes) and the rest of the body
    std::uint16_t cce = 0;
    int name_record = -1;         // index into NameTable::records
    bool resolved() const { return (flags & 0xFF3F) != 0; }
};

// A name of the converted program: a range (sheet row base, columns and rows, -1 without a
// range) or a formula name.
struct NameRecord {
    std::string text;
    std::int32_t sheet_base = -1;
    std::int32_t first_col = -1, first_row = -1, last_col = -1, last_row = -1;
    std::uint16_t flags = 0;  // 0 a cell, 1 an area, 0x14 a formula name
    int definition = -1;      // index into NameTable::definitions
};

// What the names need of the book they belong to.
struct NameContext {
    int level = 9;
    bool lower_case = false;
    bool sheet_prefix = false;
    bool suppress_warnings = false;
    bool fix_macro_names = true;
    bool display_warnings = false;  // ask whether to go on after each unsupported name
    // Sheet names in identifier form, in sheet order; row bases and row counts of the sheets.
    std::vector<std::string> sheet_names;
    std::vector<std::int32_t> sheet_bases;
    std::vector<std::int32_t> sheet_rows;
    // BIFF5 workbook-level external sheets: names and self flags.
    std::vector<std::string> extern_names;
    std::vector<bool> extern_self;
    // BIFF8 XTI entries (supbook, first, last) and supbook kinds and sheet counts.
    std::vector<XtiEntry>* xti = nullptr;
    std::vector<std::uint16_t> supbook_kinds;
    std::vector<std::int16_t> supbook_sheets;
    std::int32_t total_rows = 0;
    // Where warnings go (the session log); may be empty.
    std::function<void(const std::string&)> log;
};

class NameTable {
public:
    std::vector<NameDefinition> definitions;
    std::vector<NameRecord> records;
    bool names_resolved = false;

    // Reads one NAME record body. Returns the index of the new definition, or -1 when the record
    // is ignored. Raises "Invalid file format." for a damaged body.
    int read_name_record(const std::uint8_t* body, std::size_t length, const NameContext& ctx);

    // Resolves every definition (once).
    void resolve(NameContext& ctx);

    // The n-th (1-based) definition; raises "Invalid file format." when there is none.
    NameDefinition& definition_at(std::int64_t n);

    // The 1-based definition position of the n-th (1-based) NAME record of the file, which is
    // what formula tokens give; raises "Invalid file format." for a record that made no
    // definition or does not exist.
    std::size_t position_of_record(std::size_t n) const;

private:
    std::vector<int> record_map_;  // NAME record ordinal -> definition index, -1 when ignored
    bool fix_message_shown_ = false;
    bool stop_questions_ = false;
    int scan_definition(std::size_t index, NameContext& ctx, bool final_pass, bool& deferred);
    void not_implemented(const NameDefinition& def, const NameContext& ctx);
};

// The identifier form of a text: the first character becomes 'N' unless it is an ASCII letter,
// every other character '_' unless it is an ASCII letter or digit.
void make_identifier_in_place(std::string& text);

}  // namespace jov::workbook

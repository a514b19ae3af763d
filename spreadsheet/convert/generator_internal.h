// The generator's state and its statement writers, shared by the program text, the formula
// site, the series and the display procedure.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/formula_text.h"

namespace jov {

// States the generator adds to cells and names.
inline constexpr std::uint16_t kGenWritten = 0x02;
inline constexpr std::uint16_t kGenSeriesWritten = 0x04;
inline constexpr std::uint16_t kGenReleasedAgain = 0x08;
inline constexpr std::uint16_t kGenArrayWritten = 0x10;
inline constexpr std::uint16_t kGenReleased = 0x20;
inline constexpr std::uint16_t kGenDeferred = 0x40;
inline constexpr std::uint16_t kGenInFormula = 0x200;
inline constexpr std::uint16_t kGenValueWritten = 0x400;
inline constexpr std::uint16_t kGenDeclared = 0x1000;

// Arrays and series that share their text with a cell's own name, or stand for array formulas
// and their elements, are told apart by a prefix that no cell name begins with.
inline constexpr char kSeriesPrefix[] = "X__";
inline constexpr char kWideArrayPrefix[] = "XX__";

namespace convert_detail {
std::string name_prefix(const NameNode* n);
// The text an array or series is written by: its prefix and its text.
std::string full_name(const NameNode* n);
NameNode* outermost(NameNode* n);
std::int32_t group_index(CellNode* owner);
bool declared(const WorkbookNode* n);
// A text cell's characters ("\0" alone for a shared string of 4096 characters or more).
std::string cell_value_string(const WorkbookModel& m, const CellNode* c, bool& replaced);
}  // namespace convert_detail

class Generator {
public:
    Generator(WorkbookModel& model, std::int32_t rows, std::string& text);
    void run(const std::string& time_text);

    WorkbookModel& m;
    std::int32_t total_rows;
    std::string& out;
    int depth = 0;
    bool cells_deferred = false;
    bool names_deferred = false;
    std::string series_filter;
    bool right_to_left_warned = false;
    std::string cycle_cell;
    std::vector<const NameDefinition*> names_in_progress;
    // Names defined by relative references being written inline, each with the node it is
    // written for (the same name written for another cell, one embedded in it, is no recursion).
    std::vector<std::pair<const NameDefinition*, const WorkbookNode*>> inline_names;
    // The names each array or series encloses, in the order of the chain of all names.
    std::unordered_map<const NameNode*, std::vector<NameNode*>> enclosed;
    void write_enclosed_arrays(const NameNode* outer);
    // The formulas being written, those embedded in another among them.
    FormulaWriting formula_writing;

    void release_node(WorkbookNode* n);
    void visit_referring_nodes(RefLink* list);
    void flush_deferred_releases();
    void write_cell_definition(CellNode* c);
    void write_cell_value(CellNode* c);
    void write_array_definition(NameNode* a);
    void write_formula_name(NameNode* n);
    void write_signed(double v, bool integer_value);
    static std::string name_prefix_array(const NameNode* a);

    // Formula translation for one owner.
    void write_formula_definition(WorkbookNode* owner, const std::uint8_t* tokens,
                                  std::uint32_t length, std::uint32_t extra, bool definition);
    // How one cell is referred to.
    CellNode* write_cell_reference(CellNode* cell, WorkbookNode* owner, const std::uint8_t* token,
                                   std::int32_t sheet_base, std::int32_t row, std::int32_t col,
                                   NameNode* array_def);
    CellNode* write_cell_at(std::int32_t col, std::int32_t sheet_base, std::int32_t row,
                            const std::uint8_t* token, WorkbookNode* owner);
    // An area (or a name's range as an area) in a mode.
    void write_area(WorkbookNode* owner, const std::uint8_t* token, std::int32_t sheet_base,
                    std::int32_t fc, std::int32_t fr, std::int32_t lc, std::int32_t lr,
                    int mode, NameNode* known);
    void write_cached_external_values(WorkbookNode* owner, const std::uint8_t* token);
    void write_series_definition(CellNode* head);
};

// The display command program of the converted sheets.
void write_display_procedure(WorkbookModel& m, const std::string& procedure, std::int32_t rows,
                             std::string& out);

}  // namespace jov

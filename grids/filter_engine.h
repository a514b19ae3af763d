// The engine side of a grid's row filter: a filter program compiled by the program's compiler
// in the run context it is given (the session's run while the engine exists, and no run
// afterwards), its column values given numbers and its "filter" value evaluated row by row.
// GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jov {

// The switch of the filter's fast path; a test turns it off to compare the two ways.
struct GridFilterFastPaths {
    // A row gives new numbers only to the columns the filter reads and whose number changed,
    // and marks only the filter's cell for evaluation, when the program is the plain filter
    // program (the columns read by "filter" alone); otherwise every column is assigned as a
    // command would.
    bool row_values = true;
    // With row_values, a condition of numbers, columns, arithmetic, comparisons, "!", "&&",
    // "||" and "? :" is computed straight from the compiled code; a row whose numbers are not
    // all finite, or whose arithmetic is not, goes through the engine.
    bool direct_rows = true;
};
extern GridFilterFastPaths grid_filter_fast_paths;

struct CodeLeaf;
struct CodeNode;
struct RunContext;
struct Symbol;
struct ValueCell;

class DesktopSession;

class FilterEngine {
public:
    // Compiles and evaluates in `context`, which `session` runs meanwhile.
    FilterEngine(RunContext& context, DesktopSession& session);
    ~FilterEngine();
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // Compiles `text` afresh. A compile error is shown (unless `quiet`) and thrown.
    void Compile(const std::string& text, bool quiet);
    // The column of the line at which the last compile stopped.
    int ErrorColumn() const;
    // Finds the values "Col_1" ... "Col_<last_column>" and "filter"; false without "filter".
    bool Bind(int last_column);
    // Gives column j (from 1) the number columns[j], then evaluates "filter". An evaluation
    // error is shown and thrown.
    double Evaluate(const std::vector<double>& columns);
    // The rows a block computes at once in the filter's direct form.
    static constexpr std::size_t kDirectRows = 256;
    // With the direct form built (after a first Evaluate), the filter of n <= kDirectRows rows,
    // whose column j numbers are columns[j][0 .. n), into out; NaN for a row the engine decides
    // (Evaluate). False, computing nothing, without the direct form.
    bool EvaluateRows(const std::vector<const double*>& columns, std::size_t n, double* out) const;
    // The columns whose numbers later rows need, after a first Evaluate: with the fast path only
    // those the filter reads, otherwise 1 ... last_column.
    std::vector<std::size_t> ColumnsNeeded(int last_column) const;

private:
    bool PlainProgram() const;
    // The direct form of the filter's code; false (nothing built) when some part is not plain.
    bool BuildDirect();
    int DirectStep(CodeNode* node, int slot);
    double Direct(const std::vector<double>& columns) const;
    // The direct form of n rows; n a std::size_t, or a std::integral_constant for a whole block.
    template <class Count>
    void DirectRows(const std::vector<const double*>& columns, Count n, double* out) const;

    void AssignChanged(const std::vector<double>& columns);

    RunContext& context_;
    DesktopSession& session_;
    const int captures_;
    std::vector<Symbol*> symbols_;
    std::vector<ValueCell*> cells_;
    ValueCell* filter_ = nullptr;
    Symbol* filter_symbol_ = nullptr;
    // The fast path: the columns "filter" reads, once a first row was assigned the general way.
    bool fast_ = false;
    bool primed_ = false;
    std::vector<std::size_t> read_;
    struct DirectStepRecord {
        std::int32_t op;  // an opcode, or kDirectNumber / kDirectColumn
        int operands[3];
        std::size_t column;
        double number;
    };
    std::vector<DirectStepRecord> direct_;
    mutable std::vector<double> direct_stack_;
    std::map<std::pair<CodeNode*, int>, CodeLeaf*> direct_leaves_;
    std::map<std::pair<CodeNode*, int>, CodeNode*> direct_children_;
};

}  // namespace jov

#include "grids/filter_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/command.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "grids/grid_filter.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/program.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "workspace/desktop_session.h"

namespace jov {

GridFilterFastPaths grid_filter_fast_paths;

namespace {

// The first cell of a value symbol of the compiled program; null when it is no value.
ValueCell* value_cell(Symbol* symbol) {
    if (symbol == nullptr || symbol->kind != kKwValue || symbol->cell_count < 1 || symbol->cells == nullptr)
        return nullptr;
    return (symbol->value_flags & kValueCellPointers) ? static_cast<ValueCell**>(symbol->cells)[0]
                                                      : static_cast<ValueCell*>(symbol->cells);
}

constexpr std::int32_t kDirectNumber = -1;
constexpr std::int32_t kDirectColumn = -2;
constexpr std::size_t kDirectStepLimit = 256;
// A binary operator of a column and a number is one step: the opcode with this bit.
constexpr std::int32_t kDirectColumnNumber = 0x10000;

// The operand slots of an opcode the direct form computes; empty for any other opcode.
std::vector<int> direct_slots(std::int32_t op) {
    switch (op) {
    case OP_NEG:
    case OP_NOT:
        return {0};
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_LT:
    case OP_GT:
    case OP_LE:
    case OP_GE:
    case OP_EQ:
    case OP_NE:
        return {0, 1};
    case OP_AND:
    case OP_OR:
        return {1, 2};
    case OP_COND:
        return {1, 2, 3};
    default:
        return {};
    }
}

}  // namespace

FilterEngine::FilterEngine(RunContext& context, DesktopSession& session)
    : context_(context), session_(session), captures_(text_sink.text_capture_count) {
    session_.SetRun(&context_);
    context_.policy_store_in_use = nullptr;
}

FilterEngine::~FilterEngine() {
    while (text_sink.text_capture_count > captures_) text_capture_end();
    session_.SetRun(nullptr);
}

void FilterEngine::Compile(const std::string& text, bool quiet) {
    filter_ = nullptr;
    symbols_.clear();
    cells_.clear();
    context_.Reset(true, true);
    // An earlier failed compile may have left no run current; this one needs its context.
    session_.SetRun(&context_);
    scanner_globals.source_marker = SourceMarker{};
    const auto size = static_cast<std::uint32_t>(text.size() + 0x1000);
    text_capture_begin(size, size);
    text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
    compile_generated_program(*context_.compiled_model, kFilterProgramTitle, 1, 0, nullptr,
                              [quiet](const JovError& error) {
                                  if (!quiet && !error.silent()) show_warning(error.text());
                              });
    while (text_sink.text_capture_count > captures_) text_capture_end();
}

int FilterEngine::ErrorColumn() const { return scanner_globals.the_scanner.token_column; }

bool FilterEngine::Bind(int last_column) {
    CompiledModel& model = *context_.compiled_model;
    symbols_.assign(static_cast<std::size_t>(last_column) + 1, nullptr);
    cells_.assign(static_cast<std::size_t>(last_column) + 1, nullptr);
    for (int j = 1; j <= last_column; ++j) {
        symbols_[static_cast<std::size_t>(j)] = model.FindSymbol("Col_" + std::to_string(j));
        cells_[static_cast<std::size_t>(j)] = value_cell(symbols_[static_cast<std::size_t>(j)]);
    }
    filter_symbol_ = model.FindSymbol("filter");
    filter_ = value_cell(filter_symbol_);
    primed_ = false;
    direct_.clear();
    fast_ = filter_ != nullptr && grid_filter_fast_paths.row_values && PlainProgram();
    return filter_ != nullptr;
}

// The columns are plain numbers read only by "filter", which nothing reads: a new number of a
// column then makes only the filter's cell stale.
bool FilterEngine::PlainProgram() const {
    if (filter_symbol_->referrer_list != nullptr || (filter_symbol_->value_flags & kValueCellPointers))
        return false;
    for (std::size_t j = 1; j < symbols_.size(); ++j) {
        const Symbol* s = symbols_[j];
        if (s == nullptr || cells_[j] == nullptr) continue;
        if (s->value_flags & (kValueInteger | kValueProb | kValueCellPointers)) return false;
        for (const CodeLeaf* leaf = s->referrer_list; leaf; leaf = leaf->next_referrer)
            if (leaf->owner != filter_symbol_ || leaf->cell != filter_) return false;
    }
    return true;
}

// The step computing operand `slot` of `node` (node null: the cell's root); -1 when not plain.
int FilterEngine::DirectStep(CodeNode* node, int slot) {
    if (direct_.size() >= kDirectStepLimit) return -1;
    DirectStepRecord step{kDirectNumber, {-1, -1, -1}, 0, 0.0};
    if (auto leaf = direct_leaves_.find({node, slot}); leaf != direct_leaves_.end()) {
        CodeLeaf* l = leaf->second;
        step.op = kDirectColumn;
        step.column = 0;
        for (std::size_t j = 1; j < symbols_.size(); ++j)
            if (symbols_[j] == l->symbol) step.column = j;
        if (step.column == 0 || l->index != 0 || (l->flags & (kLeafRelative | kLeafWhole))) return -1;
    } else if (auto child = direct_children_.find({node, slot}); child != direct_children_.end()) {
        CodeNode* n = child->second;
        const std::vector<int> slots = direct_slots(n->opcode);
        if (slots.empty()) return -1;
        step.op = n->opcode;
        const std::size_t first = direct_.size();
        bool numbers = true;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            step.operands[k] = DirectStep(n, slots[k]);
            if (step.operands[k] < 0) return -1;
            numbers = numbers && direct_[static_cast<std::size_t>(step.operands[k])].op == kDirectNumber;
        }
        if (numbers) {
            // An operator of numbers alone is computed once, here.
            std::vector<DirectStepRecord> steps(direct_.begin() + static_cast<std::ptrdiff_t>(first), direct_.end());
            steps.push_back(step);
            std::swap(steps, direct_);
            const double v = Direct({});
            std::swap(steps, direct_);
            if (!std::isnan(v)) {
                direct_.resize(first);
                step = DirectStepRecord{kDirectNumber, {-1, -1, -1}, 0, v};
            }
        }
        const std::size_t k = direct_.size();
        if (slots.size() == 2 && step.op != OP_AND && step.op != OP_OR && k - first == 2 &&
            direct_[k - 2].op == kDirectColumn && direct_[k - 1].op == kDirectNumber) {
            step.op |= kDirectColumnNumber;
            step.column = direct_[k - 2].column;
            step.number = direct_[k - 1].number;
            direct_.resize(first);
        }
    } else {
        if (node == nullptr || is_tagged(node->slots[slot])) return -1;
        step.number = node->slots[slot];
    }
    direct_.push_back(step);
    return static_cast<int>(direct_.size()) - 1;
}

bool FilterEngine::BuildDirect() {
    direct_.clear();
    direct_leaves_.clear();
    direct_children_.clear();
    if (filter_->flags & kCellInfluenceRecord) return false;
    for (CodeLeaf* l = cell_leaf_chain_of(filter_); l; l = l->next_leaf) {
        if (l->symbol == nullptr) continue;  // a branch marker
        if (l->slot < 0 || l->cell != filter_) return false;
        direct_leaves_[{static_cast<CodeNode*>(l->parent), l->slot}] = l;
        void* parent = l->parent;
        for (auto* n = static_cast<CodeNode*>(parent); n;) {
            if (n->slot < 0) {
                if (n->parent != filter_) return false;
                direct_children_[{nullptr, 0}] = n;
                break;
            }
            direct_children_[{static_cast<CodeNode*>(n->parent), n->slot}] = n;
            n = static_cast<CodeNode*>(n->parent);
        }
    }
    if (!direct_children_.count({nullptr, 0})) return false;
    const int root = DirectStep(nullptr, 0);
    direct_leaves_.clear();
    direct_children_.clear();
    if (root < 0) direct_.clear();
    return !direct_.empty();
}

// NaN when the row's arithmetic is not finite: the engine then decides the row.
double FilterEngine::Direct(const std::vector<double>& columns) const {
    std::vector<const double*> at(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) at[c] = &columns[c];
    double v = 0.0;
    DirectRows(at, std::size_t{1}, &v);
    return v;
}

namespace {

constexpr double kDefer = std::numeric_limits<double>::quiet_NaN();

// Whether x is a number and not infinite, as a comparison (NaN compares false).
inline bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// The block loops: each a plain loop of selects on distinct arrays, which the compiler turns
// into vector code (no branch on a row's values: rows of random truth values would mispredict
// about every other branch). With a count of std::integral_constant, the trip count is known.
template <class Count, class F>
inline void rows_from(double* __restrict r, const double* __restrict a, Count n, F f) {
    for (std::size_t i = 0; i < n; ++i) r[i] = f(a[i]);
}
template <class Count, class F>
inline void rows_in_place(double* __restrict a, Count n, F f) {
    for (std::size_t i = 0; i < n; ++i) a[i] = f(a[i]);
}
template <class Count, class F>
inline void rows_with(double* __restrict a, const double* __restrict b, Count n, F f) {
    for (std::size_t i = 0; i < n; ++i) a[i] = f(a[i], b[i]);
}
template <class Count>
inline void rows_choose(double* __restrict c, const double* __restrict t, const double* __restrict f, Count n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = c[i], a = t[i], b = f[i];
        // The branch not taken may be NaN: it is passed over.
        const double v = x != 0.0 ? a : b;
        c[i] = x != x ? kDefer : v;
    }
}

// Every operation of a row is done whichever way its selects go, and tests combine with & rather
// than &&: the compiler makes selects only of operations it need not skip (a comparison may trap).

// A comparison of x and y as 1 or 0; NaN when x + y is (a NaN operand, or infinities of
// opposite signs): the row is the engine's.
template <class Compare>
inline double compared(double x, double y, Compare compare) {
    const double s = x + y;
    const double truth = compare(x, y) ? 1.0 : 0.0;
    return s == s ? truth : kDefer;
}

// An arithmetic operator f of the stack's top two rows (b given: r = f(r, b)), or of a column and
// a number (r = f(a, number)); a result that is not finite is NaN, as is one of a column whose
// number is not.
template <class Count, class F>
inline void binary_rows(double* r, const double* a, const double* b, double number, Count n, F f) {
    if (b != nullptr)
        rows_with(r, b, n, [f](double x, double y) {
            const double v = f(x, y);
            return finite(v) ? v : kDefer;
        });
    else
        rows_from(r, a, n, [f, number](double x) {
            const double v = f(x, number);
            const bool number_finite = finite(x), result_finite = finite(v);
            return (number_finite & result_finite) ? v : kDefer;
        });
}

// The same for a comparison.
template <class Count, class Compare>
inline void compare_rows(double* r, const double* a, const double* b, double number, Count n, Compare compare) {
    if (b != nullptr)
        rows_with(r, b, n, [compare](double x, double y) { return compared(x, y, compare); });
    else
        rows_from(r, a, n, [compare, number](double x) {
            const double v = compared(x, number, compare);
            return finite(x) ? v : kDefer;
        });
}

}  // namespace

// The steps are in post-order and computed in turn, each over the n rows at once, on a stack of
// row blocks; the branches a condition does not take are computed too (they change nothing),
// and their NaN is passed over as the engine skips them. No step branches on a row's values.
template <class Count>
void FilterEngine::DirectRows(const std::vector<const double*>& columns, Count n, double* out) const {
    direct_stack_.resize(direct_.size() * kDirectRows);
    std::size_t top = 0;
    auto slot = [&](std::size_t k) { return direct_stack_.data() + k * kDirectRows; };
    // A number's block is filled only when a step reads it as a block: a choice between two
    // numbers (as the filter program's "? 0 : -1") reads them as numbers.
    bool lazy[kDirectStepLimit];
    double lazy_number[kDirectStepLimit];
    auto operand = [&](std::size_t k) {
        double* p = slot(k);
        if (lazy[k]) {
            std::fill(p, p + static_cast<std::size_t>(n), lazy_number[k]);
            lazy[k] = false;
        }
        return p;
    };
    bool done = false;  // the last step wrote `out`
    for (std::size_t s = 0; s < direct_.size(); ++s) {
        const DirectStepRecord& step = direct_[s];
        const std::int32_t op = step.op & ~kDirectColumnNumber;
        if (step.op == kDirectNumber) {
            lazy[top] = true;
            lazy_number[top++] = step.number;
        } else if (step.op == kDirectColumn) {
            lazy[top] = false;
            rows_from(slot(top++), columns[step.column], n, [](double x) { return finite(x) ? x : kDefer; });
        } else if (op == OP_NEG) {
            rows_in_place(operand(top - 1), n, [](double x) { return -x; });
        } else if (op == OP_NOT) {
            rows_in_place(operand(top - 1), n, [](double x) {
                const double v = x == 0.0 ? 1.0 : 0.0;
                return x != x ? -x : v;
            });
        } else if (op == OP_AND) {
            // NaN on the right counts only where the left does not decide (is not 0).
            rows_with(operand(top - 2), operand(top - 1), n, [](double x, double y) {
                const bool left = x != 0.0, right = y != 0.0;
                const bool defer = (x != x) | ((y != y) & left);
                const double v = (left & right) ? 1.0 : 0.0;
                return defer ? kDefer : v;
            });
            --top;
        } else if (op == OP_OR) {
            rows_with(operand(top - 2), operand(top - 1), n, [](double x, double y) {
                const bool left = x != 0.0, right = y != 0.0;
                const bool defer = (x != x) | ((y != y) & !left);
                const double v = (left | right) ? 1.0 : 0.0;
                return defer ? kDefer : v;
            });
            --top;
        } else if (op == OP_COND) {
            if (lazy[top - 2] && lazy[top - 1]) {
                const double a = lazy_number[top - 2], b = lazy_number[top - 1];
                auto choose = [a, b](double x) {
                    const double v = x != 0.0 ? a : b;
                    return x != x ? kDefer : v;
                };
                double* c = operand(top - 3);
                // The last step of the whole condition writes the rows' results straight away.
                done = s + 1 == direct_.size() && top == 3;
                if (done)
                    rows_from(out, c, n, choose);
                else
                    rows_in_place(c, n, choose);
            } else {
                double* c = operand(top - 3);
                double* t = operand(top - 2);
                rows_choose(c, t, operand(top - 1), n);
            }
            top -= 2;
        } else {
            // A binary operator: of two operands on the stack, or of a column and a number.
            double* r;
            const double* a;
            const double* b = nullptr;
            if (step.op & kDirectColumnNumber) {
                lazy[top] = false;
                r = slot(top++);
                a = columns[step.column];
            } else {
                r = operand(top - 2);
                a = r;
                b = operand(top - 1);
                --top;
            }
            const double number = step.number;
            switch (op) {
            case OP_ADD: binary_rows(r, a, b, number, n, [](double x, double y) { return x + y; }); break;
            case OP_SUB: binary_rows(r, a, b, number, n, [](double x, double y) { return x - y; }); break;
            case OP_MUL: binary_rows(r, a, b, number, n, [](double x, double y) { return x * y; }); break;
            case OP_DIV: binary_rows(r, a, b, number, n, [](double x, double y) { return x / y; }); break;
            case OP_LT: compare_rows(r, a, b, number, n, [](double x, double y) { return x < y; }); break;
            case OP_GT: compare_rows(r, a, b, number, n, [](double x, double y) { return x > y; }); break;
            case OP_LE: compare_rows(r, a, b, number, n, [](double x, double y) { return x <= y; }); break;
            case OP_GE: compare_rows(r, a, b, number, n, [](double x, double y) { return x >= y; }); break;
            case OP_EQ: compare_rows(r, a, b, number, n, [](double x, double y) { return x == y; }); break;
            case OP_NE: compare_rows(r, a, b, number, n, [](double x, double y) { return x != y; }); break;
            default: std::fill(r, r + static_cast<std::size_t>(n), kDefer); break;
            }
        }
    }
    if (top != 1) {
        std::fill(out, out + static_cast<std::size_t>(n), kDefer);
        return;
    }
    if (!done) {
        const double* r = operand(0);
        std::copy(r, r + static_cast<std::size_t>(n), out);
    }
}

void FilterEngine::AssignChanged(const std::vector<double>& columns) {
    bool changed = false;
    for (std::size_t j : read_) {
        ValueCell* cell = cells_[j];
        if (std::bit_cast<std::uint64_t>(cell->value) == std::bit_cast<std::uint64_t>(columns[j]))
            continue;
        cell->value = columns[j];
        if (!changed) {
            // Only these symbols take state bits from an invalidation of the columns.
            for (std::size_t k : read_) symbols_[k]->state_word &= kLinkStateBits;
            filter_symbol_->state_word &= kLinkStateBits;
            changed = true;
        }
        struct Selective {
            Selective() { evaluator.selective_cache_invalidation = 1; }
            ~Selective() { evaluator.selective_cache_invalidation = 0; }
        } selective;
        invalidate_dependents(context_, symbols_[j], kAllLow, kAllHigh);
    }
}

bool FilterEngine::EvaluateRows(const std::vector<const double*>& columns, std::size_t n, double* out) const {
    if (direct_.empty()) return false;
    // A whole block with its count known to the compiler: its loops become vector code.
    if (n == kDirectRows)
        DirectRows(columns, std::integral_constant<std::size_t, kDirectRows>{}, out);
    else
        DirectRows(columns, n, out);
    return true;
}

std::vector<std::size_t> FilterEngine::ColumnsNeeded(int last_column) const {
    if (fast_ && primed_) return read_;
    std::vector<std::size_t> all;
    for (int j = 1; j <= last_column; ++j) all.push_back(static_cast<std::size_t>(j));
    return all;
}

double FilterEngine::Evaluate(const std::vector<double>& columns) {
    if (!direct_.empty()) {
        const double v = Direct(columns);
        if (!std::isnan(v)) return v;
    }
    if (fast_ && primed_) {
        AssignChanged(columns);
        return evaluate_value(context_, filter_);
    }
    if (fast_) {
        read_.clear();
        for (std::size_t j = 1; j < cells_.size() && j < columns.size(); ++j)
            if (cells_[j] != nullptr && symbols_[j]->referrer_list != nullptr) read_.push_back(j);
        primed_ = true;
        if (grid_filter_fast_paths.direct_rows) BuildDirect();
    }
    for (std::size_t j = 1; j < cells_.size() && j < columns.size(); ++j) {
        ValueCell* cell = cells_[j];
        if (cell == nullptr) continue;
        cell->value = columns[j];
        assign_value(context_, symbols_[j], cell);
        cell->flags |= kCellValid;
    }
    return evaluate_value(context_, filter_);
}

}  // namespace jov

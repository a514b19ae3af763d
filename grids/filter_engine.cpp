#include "grids/filter_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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
    DirectRows(at, 1, &v);
    return v;
}

namespace {

// 1 or 0 from a comparison's setcc, without a branch on the row's values: rows of random truth
// values would mispredict about every other branch.
inline double truth(bool c) { return static_cast<double>(static_cast<int>(c)); }

// `a` where `c` holds, else `b`, as a select on the bits (for the same reason).
inline double pick(bool c, double a, double b) {
    const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

}  // namespace

// The steps are in post-order and computed in turn, each over the n rows at once, on a stack of
// row blocks; the branches a condition does not take are computed too (they change nothing),
// and their NaN is passed over as the engine skips them. No step branches on a row's values.
void FilterEngine::DirectRows(const std::vector<const double*>& columns, std::size_t n, double* out) const {
    constexpr double kDefer = std::numeric_limits<double>::quiet_NaN();
    direct_stack_.resize(direct_.size() * kDirectRows);
    std::size_t top = 0;
    auto slot = [&](std::size_t k) { return direct_stack_.data() + k * kDirectRows; };
    auto finite_or_defer = [&](double x) { return std::isfinite(x) ? x : kDefer; };
    for (const DirectStepRecord& step : direct_) {
        const std::int32_t op = step.op & ~kDirectColumnNumber;
        if (step.op == kDirectNumber) {
            std::fill(slot(top), slot(top) + n, step.number);
            ++top;
        } else if (step.op == kDirectColumn) {
            double* r = slot(top++);
            const double* c = columns[step.column];
            for (std::size_t i = 0; i < n; ++i) r[i] = finite_or_defer(c[i]);
        } else if (op == OP_NEG || op == OP_NOT) {
            double* a = slot(top - 1);
            for (std::size_t i = 0; i < n; ++i)
                a[i] = op == OP_NEG || std::isnan(a[i]) ? -a[i] : truth(a[i] == 0.0);
        } else if (op == OP_AND || op == OP_OR) {
            double* a = slot(top - 2);
            const double* b = slot(top - 1);
            --top;
            for (std::size_t i = 0; i < n; ++i) {
                const bool left = a[i] != 0.0, right = b[i] != 0.0;
                const bool decides = (op == OP_AND) != left;
                const double v = truth(op == OP_AND ? (left & right) : (left | right));
                a[i] = std::isnan(a[i]) || (std::isnan(b[i]) && !decides) ? kDefer : v;
            }
        } else if (op == OP_COND) {
            double* c = slot(top - 3);
            const double* t = slot(top - 2);
            const double* f = slot(top - 1);
            top -= 2;
            for (std::size_t i = 0; i < n; ++i) c[i] = std::isnan(c[i]) ? kDefer : pick(c[i] != 0.0, t[i], f[i]);
        } else {
            // A binary operator: of two operands on the stack, or of a column and a number.
            double* r;
            const double* a;
            const double* b = nullptr;
            if (step.op & kDirectColumnNumber) {
                r = slot(top++);
                a = columns[step.column];
            } else {
                r = slot(top - 2);
                a = r;
                b = slot(top - 1);
                --top;
            }
            const double number = step.number;
            auto each = [&](auto f) {
                if (b) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const double v = f(a[i], b[i]);
                        r[i] = std::isfinite(v) || std::isnan(a[i]) || std::isnan(b[i]) ? v : kDefer;
                    }
                } else {
                    for (std::size_t i = 0; i < n; ++i) {
                        const double v = f(a[i], number);
                        r[i] = std::isfinite(a[i]) && std::isfinite(v) ? v : kDefer;
                    }
                }
            };
            switch (op) {
            case OP_ADD: each([](double x, double y) { return x + y; }); break;
            case OP_SUB: each([](double x, double y) { return x - y; }); break;
            case OP_MUL: each([](double x, double y) { return x * y; }); break;
            case OP_DIV: each([](double x, double y) { return x / y; }); break;
            // A comparison with a NaN operand is NaN: the row is the engine's.
            case OP_LT: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x < y); }); break;
            case OP_GT: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x > y); }); break;
            case OP_LE: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x <= y); }); break;
            case OP_GE: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x >= y); }); break;
            case OP_EQ: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x == y); }); break;
            case OP_NE: each([](double x, double y) { return std::isnan(x + y) ? x + y : truth(x != y); }); break;
            default: std::fill(r, r + n, kDefer); break;
            }
        }
    }
    if (top != 1) {
        std::fill(out, out + n, kDefer);
        return;
    }
    std::copy(slot(0), slot(0) + n, out);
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

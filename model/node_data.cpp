// Changes of a node's state list and data tables, and the reshaping of the tables of the nodes
// it conditions. Tables are decoded into their entry texts, rebuilt in grid order and stored
// anew; a table whose grid cannot be built is dropped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "model/state_items.h"

namespace jov {

namespace {

// The limit includes the node's own dimension, which leaves room for at most fifteen conditioning
// nodes when it has one.
constexpr int kMaxDataDims = 16;
const std::string kDefaultContinuousDatum = "\xFDnormal;0;1;";

bool opens_named_distribution(const std::string& text) {
    return !text.empty() && (static_cast<unsigned char>(text[0]) == kNamedDistribution ||
                             static_cast<unsigned char>(text[0]) == kNamedDistributionAlt);
}

// The name of a node for a data-loss question: identifier form with blanks for '_'.
std::string question_name(const ModelNode* node) {
    std::string s = node->GetName(false);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::string data_loss_question(const ModelNode* x, const ModelNode* n, bool single) {
    char buffer[2048];
    const std::string xs = question_name(x), ns = question_name(n);
    if (single)
        std::snprintf(buffer, sizeof buffer,
                      "Node \"%s\"conditions node \"%s\". Data in %s corresponding to %s's states will be "
                      "deleted. Continue?",
                      xs.c_str(), ns.c_str(), ns.c_str(), xs.c_str());
    else
        std::snprintf(buffer, sizeof buffer,
                      "Node \"%s\"conditions several nodes. Data in conditioned nodes corresponding to %s's "
                      "states will be deleted. Continue?",
                      xs.c_str(), xs.c_str());
    return buffer;
}

int out_arc_count(const ModelNode* node) {
    int n = 0;
    for (ModelArc* a = node->first_out_arc; a; a = a->out_next) ++n;
    return n;
}

// Table 2 holds one item per entry of table 1 and has no count of its own, so it must not outlive
// table 1.
void drop_table(MemoryPool& pool, ModelNode& node, int t) {
    if (node.tables[t]) pool_free(pool, node.tables[t]);
    node.tables[t] = nullptr;
    node.table_entries[t] = 0;
    node.table_bytes[t] = 0;
    if (t == 1 && node.tables[2]) {
        pool_free(pool, node.tables[2]);
        node.tables[2] = nullptr;
    }
}

// The size comes from table_entries[1], so the items must be read before table 1 is stored with a
// new count. The copy is empty when there is no table 2 or no entry.
std::vector<char> read_items(const ModelNode& node) {
    std::vector<char> items;
    if (node.tables[2] && node.table_entries[1] > 0)
        items.assign(node.tables[2], node.tables[2] + static_cast<std::size_t>(node.table_entries[1]) * kStateItemBytes);
    return items;
}

// Replaces table t with the texts (and table 2 with the items when t is 1 and items are
// given); the table is dropped when memory runs out.
void store_table(MemoryPool& pool, ModelNode& node, int t, const std::vector<std::string>& texts, int row,
                 const std::vector<char>* items) {
    if (!store_string_table(pool, node, t, texts, row)) {
        drop_table(pool, node, t);
        return;
    }
    // Null items leave table 2 as it is, while an empty list removes it. If the allocation fails,
    // table 2 stays null and the new table 1 is kept.
    if (t == 1 && items) {
        if (node.tables[2]) pool_free(pool, node.tables[2]);
        node.tables[2] = nullptr;
        if (!items->empty()) {
            node.tables[2] = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(items->size())));
            if (node.tables[2]) std::memcpy(node.tables[2], items->data(), items->size());
        }
    }
}

}  // namespace

// Lists the dimensions in storage order: the sources of the matching in-arcs in arc order, then
// the node itself unless it is a value node. The last one varies fastest. The result is false for
// an unnamed or stateless dimension or past the limit, and dims may then be partly filled.
bool CDrawDoc::GridOf(const ModelNode* node, std::uint32_t kind_mask, std::vector<const ModelNode*>& dims) const {
    dims.clear();
    auto add = [&](const ModelNode* d) {
        if (dims.size() >= kMaxDataDims || d->name_length == 0 || d->state_count <= 0) return false;
        dims.push_back(d);
        return true;
    };
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if ((a->flags & kind_mask) && !add(a->from)) return false;
    if (node->kind != kValueNode && !add(node)) return false;
    return true;
}

// x->state_count must still be the number the stored table was built with, since the grid size is
// computed from it; a mismatch with the decoded entries drops the table. Without keep_flags, x is
// cut down to a single state.
void CDrawDoc::RemoveDataSlices(ModelNode* n, ModelNode* x, int t, bool with_items,
                                const std::vector<std::uint8_t>* keep_flags) {
    std::vector<const ModelNode*> dims;
    const auto old_texts = decode_string_table(n->tables[t], n->table_entries[t], n->table_bytes[t]);
    std::int64_t old_count = 1;
    if (GridOf(n, t == 0 ? kArcProbabilities : kArcValues, dims))
        for (const ModelNode* d : dims) old_count *= d->state_count;
    if (dims.empty() || !old_texts || static_cast<std::int64_t>(old_texts->size()) != old_count) {
        drop_table(pool, *n, t);
        return;
    }
    const std::vector<char> items = with_items && t == 1 ? read_items(*n) : std::vector<char>();
    std::vector<std::string> texts;
    std::vector<char> new_items;
    int new_row = 1;
    // Visits the old cells in grid order, one dimension per level, so the kept texts come out
    // already in the order of the smaller grid.
    std::function<void(std::size_t, std::int64_t)> walk = [&](std::size_t level, std::int64_t index) {
        const ModelNode* d = dims[level];
        std::vector<int> states;
        if (d == x) {
            if (keep_flags) {
                for (int s = 0; s < d->state_count && s < static_cast<int>(keep_flags->size()); ++s)
                    if ((*keep_flags)[static_cast<std::size_t>(s)]) states.push_back(s);
            } else {
                // Keeps the middle state, or the lower of the two middle ones: of 5 states index 2
                // stays, of 4 states index 1.
                states.push_back((d->state_count - 1) / 2);
            }
        } else {
            for (int s = 0; s < d->state_count; ++s) states.push_back(s);
        }
        if (level + 1 == dims.size()) new_row = static_cast<int>(states.size());
        for (int s : states) {
            // Row-major index up to this level: with sizes 2 and 3, state 1 and then state 2 give
            // 1 * 3 + 2 = 5.
            const std::int64_t i = index * d->state_count + s;
            if (level + 1 == dims.size()) {
                texts.push_back((*old_texts)[static_cast<std::size_t>(i)]);
                if (!items.empty()) {
                    const std::size_t at = static_cast<std::size_t>(i) * kStateItemBytes;
                    if (at + kStateItemBytes <= items.size())
                        new_items.insert(new_items.end(), items.begin() + static_cast<std::ptrdiff_t>(at),
                                         items.begin() + static_cast<std::ptrdiff_t>(at + kStateItemBytes));
                }
            } else {
                walk(level + 1, i);
            }
        }
    };
    walk(0, 0);
    store_table(pool, *n, t, texts, new_row, with_items && t == 1 && n->tables[2] ? &new_items : nullptr);
}

// Returns 0 when a table cannot be stored or its items are too short, and 1 otherwise, also when a
// table was dropped because its grid did not fit. The size of x in the old grid comes from
// old_count, not from its state_count.
int CDrawDoc::InsertStateData(ModelNode* n, ModelNode* x, std::uint32_t kind_bits, int, int old_count,
                              const std::vector<std::uint8_t>& match_flags) {
    for (int t : {1, 0}) {
        const std::uint32_t mask = t == 0 ? kArcProbabilities : kArcValues;
        if (!(kind_bits & mask) || !n->tables[t]) continue;
        std::vector<const ModelNode*> dims;
        const auto old_texts = decode_string_table(n->tables[t], n->table_entries[t], n->table_bytes[t]);
        std::vector<int> old_sizes;
        std::int64_t cells = 1;
        if (GridOf(n, mask, dims))
            for (const ModelNode* d : dims) {
                old_sizes.push_back(d == x ? old_count : d->state_count);
                cells *= old_sizes.back();
            }
        if (dims.empty() || !old_texts || static_cast<std::int64_t>(old_texts->size()) != cells) {
            drop_table(pool, *n, t);
            continue;
        }
        const bool continuous_probs = t == 0 && n->kind == kChanceNode && (n->flags & kNodeContinuous);
        const std::vector<char> items = t == 1 ? read_items(*n) : std::vector<char>();
        const bool with_items = t == 1 && n->tables[2];
        std::vector<std::string> texts;
        std::vector<bool> own;
        std::vector<char> new_items;
        int new_row = 1;
        // old_index < 0: everything below is new.
        std::function<void(std::size_t, std::int64_t)> walk = [&](std::size_t level, std::int64_t old_index) {
            const ModelNode* d = dims[level];
            const bool last = level + 1 == dims.size();
            std::vector<int> olds;  // old state per new position, -1 for a new state
            if (d == x) {
                int kept = 0;
                // Kept states take the old positions in turn: flags 1, 0, 1 give 0, -1, 1.
                for (std::size_t j = 0; j < match_flags.size(); ++j) olds.push_back(match_flags[j] ? kept++ : -1);
            } else {
                for (int s = 0; s < d->state_count; ++s) olds.push_back(s);
            }
            const int old_size = old_sizes[level];
            if (last) new_row = static_cast<int>(olds.size());
            // The row's shared named-distribution text, when X is the last dimension.
            std::string row_text;
            bool shared_row = false;
            // If an old row along x opens with a named distribution, the states added to that row
            // receive the same text instead of a blank. Rows that are new as a whole have no old
            // text to share.
            if (last && d == x && old_index >= 0) {
                const std::string& first = (*old_texts)[static_cast<std::size_t>(old_index * old_size)];
                if (opens_named_distribution(first)) {
                    shared_row = true;
                    row_text = first;
                }
            }
            for (int o : olds) {
                // With old_index 2, old_size 3 and old state 1 the cell is 7. A new state here or
                // at an outer level gives -1, which is passed down.
                const std::int64_t i = (old_index >= 0 && o >= 0) ? old_index * old_size + o : -1;
                if (!last) {
                    walk(level + 1, i);
                    continue;
                }
                if (i >= 0) {
                    texts.push_back((*old_texts)[static_cast<std::size_t>(i)]);
                    own.push_back(false);
                    if (with_items) {
                        const std::size_t at = static_cast<std::size_t>(i) * kStateItemBytes;
                        new_items.insert(new_items.end(), items.begin() + static_cast<std::ptrdiff_t>(at),
                                         items.begin() + static_cast<std::ptrdiff_t>(at + kStateItemBytes));
                    }
                } else {
                    // An added cell takes the row's shared text first, then the default
                    // distribution if these are the probabilities of a continuous chance node, and
                    // is otherwise blank.
                    texts.push_back(shared_row ? row_text : continuous_probs ? kDefaultContinuousDatum : std::string());
                    own.push_back(!shared_row);
                    if (with_items) {
                        new_items.resize(new_items.size() + kStateItemBytes);
                        // The address is taken after the resize, which may move the vector's
                        // storage.
                        clear_state_item(new_items.data() + new_items.size() - kStateItemBytes);
                    }
                }
            }
        };
        // The walk copies items without a bounds check, so a table 2 shorter than the old entries
        // has to be turned away first.
        if (with_items && items.size() < old_texts->size() * kStateItemBytes) return 0;
        walk(0, 0);
        const std::int32_t saved_entries = n->table_entries[t];
        if (!store_string_table(pool, *n, t, texts, new_row, &own)) {
            n->table_entries[t] = saved_entries;
            return 0;
        }
        // The old items no longer line up with the enlarged table 1, so they are freed even when
        // the new block cannot be allocated; table 2 is then null.
        if (with_items) {
            char* block = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(new_items.size())));
            if (block) std::memcpy(block, new_items.data(), new_items.size());
            pool_free(pool, n->tables[2]);
            n->tables[2] = block;
        }
    }
    return 1;
}

// Returns 0 when the user declines, 2 when a question was asked and confirmed, and 1 otherwise. An
// ask value other than 1 deletes without a question.
int CDrawDoc::DeleteStateData(ModelNode* n, ModelNode* x, std::uint32_t kind_bits, int, int, int ask,
                              const std::vector<std::uint8_t>& match_flags) {
    int result = 1;
    for (int t : {0, 1}) {
        const std::uint32_t mask = t == 0 ? kArcProbabilities : kArcValues;
        if (!(kind_bits & mask) || !n->tables[t]) continue;
        if (ask == 1) {
            if (!ask_ok_cancel(data_loss_question(x, n, out_arc_count(x) <= 1))) return 0;
            result = 2;
        }
        RemoveDataSlices(n, x, t, t == 1, &match_flags);
    }
    return result;
}

// The tables of x go first, then those of the nodes it points to, up to but not including
// stop_arc; null means no early stop. RemoveDataSlices reads x->state_count, so the caller may
// change that only afterwards.
int CDrawDoc::DeleteStateDataAll(ModelNode* x, int new_count, int ask, ModelArc* stop_arc,
                                 const std::vector<std::uint8_t>& match_flags) {
    const int old_count = x->state_count;
    if (DeleteStateData(x, x, kArcKindBits, new_count, old_count, ask, match_flags) == 0) return 0;
    for (ModelArc* a = x->first_out_arc; a && a != stop_arc; a = a->out_next)
        if (DeleteStateData(a->to, x, a->flags, new_count, old_count, ask, match_flags) == 0) return 0;
    return 1;
}

// The tables and tree are adapted before the names and count are replaced, because those steps
// still work from the old state_count. If the user declines a deletion, the names and count stay
// as they were.
void CDrawDoc::SetNodeStates(ModelNode* node, const std::vector<std::string>& names, int ask) {
    std::string text;
    // The count is taken from the joined text and not from the list, so a name that itself
    // contains a line break counts as more than one state.
    for (const std::string& s : names) text += s + "\r\n";
    int n = 0;
    {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            if (end == start) raise_engine_error(kErrInvalidStateName);
            ++n;
            start = end + 2;
        }
    }
    // Separators stand only between names, so the last one is cut off; an empty list stays empty.
    text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    const bool continuous = node->kind == kChanceNode && (node->flags & kNodeContinuous);
    if (!continuous && n < 2) raise_engine_error(kErrTooFewStates);
    // state_count is a signed 16-bit field, so 32767 is the largest count it can hold.
    if (n > 0x7FFF) raise_engine_error(kErrInsufficientMemory);

    const int old_count = node->state_count;
    const bool had_states = node->state_names != nullptr && old_count > 0;
    // A node that gets its first states has no old names to match and only receives default data.
    // The discrete case passes profile_only, so equal shares are not stored here.
    if (!had_states) {
        if (continuous && !node->tables[0]) node->SetTextTable(pool, kDefaultContinuousDatum.c_str(), 0, 1);
        else if (node->kind == kChanceNode && !continuous) SetDefaultProbabilities(node, n, true);
    }
    // With an unchanged count the tables and tree are left alone, and the new names apply by
    // position, as in a plain rename.
    if (had_states && n != old_count) {
        // Match the old and new lists line by line; only the longer list advances on a mismatch.
        std::vector<std::string> old_names;
        node->GetStateNames(old_names, true);
        std::vector<std::string> new_names;
        {
            std::size_t start = 0;
            for (int i = 0; i < n; ++i) {
                std::size_t end = text.find("\r\n", start);
                if (end == std::string::npos) end = text.size();
                new_names.push_back(text.substr(start, end - start));
                start = end + 2;
            }
        }
        const std::size_t count = static_cast<std::size_t>(std::max(old_count, n));
        std::vector<std::uint8_t> match(count, 0);
        const bool adding = n > old_count;
        std::size_t io = 0, in = 0;
        // Old a, b, c and new a, x, b, c give flags 1, 0, 1, 1; old a, b, c and new a, c give 1,
        // 0, 1. The flags thus run over the new positions when adding and over the old ones when
        // deleting.
        for (std::size_t f = 0; f < count; ++f) {
            if (io < old_names.size() && in < new_names.size() && old_names[io] == new_names[in]) {
                match[f] = 1;
                ++io;
                ++in;
            } else if (adding) {
                ++in;
            } else {
                ++io;
            }
        }
        if (adding) {
            if (!InsertStateData(node, node, kArcKindBits, n, old_count, match))
                raise_engine_error(kErrInsufficientMemory);
            for (ModelArc* a = node->first_out_arc; a; a = a->out_next)
                if (!InsertStateData(a->to, node, a->flags, n, old_count, match)) {
                    // Shrink back what has grown so far: the node and the targets before this arc.
                    std::vector<std::uint8_t> back = match;
                    const std::int16_t saved = node->state_count;
                    // The grown tables have n states along this node, and RemoveDataSlices checks
                    // them against state_count. Without raising it for the call, they would be
                    // dropped as mismatched.
                    node->state_count = static_cast<std::int16_t>(n);
                    DeleteStateDataAll(node, old_count, 2, a, back);
                    node->state_count = saved;
                    raise_engine_error(kErrInsufficientMemory);
                }
            try {
                GrowTreeBranches(node, n, old_count, match);
            } catch (const JovError&) {
                // Shrink the data and the tree back to the old states; the names stay.
                const std::int16_t saved = node->state_count;
                node->state_count = static_cast<std::int16_t>(n);
                DeleteStateDataAll(node, old_count, 2, nullptr, match);
                node->state_count = saved;
                RemoveBranchStates(node, nullptr, nullptr, match);
                throw;
            }
        } else {
            if (!DeleteStateDataAll(node, n, ask, nullptr, match)) return;
            RemoveBranchStates(node, nullptr, nullptr, match);
        }
    }
    // The copy is made before the old list is freed, so state_names does not point at freed memory
    // if the allocation throws.
    char* buffer = pool_strdup_checked(pool, text.data(), static_cast<std::uint32_t>(text.size()));
    if (node->state_names) pool_free(pool, node->state_names);
    node->state_names = buffer;
    node->state_count = static_cast<std::int16_t>(n);
    node->state_names_size = static_cast<std::int32_t>(text.size());
}

// Treats each tree node of the model node by its number of children: several get one more per
// added state, a single one gets a list of all states, and without children nothing is done.
void CDrawDoc::GrowTreeBranches(ModelNode* node, int n, int old_count, const std::vector<std::uint8_t>& match) {
    for (TreeNode* t = node->first_tree_node; t; t = t->model_next) {
        TreeNode* last = nullptr;
        int children = 0;
        for (TreeNode* c = t->first_child; c; c = c->next_sibling) {
            // Existing children are renumbered before endpoints are added, so the new ones,
            // renumbered on their own below, are not moved twice.
            c->RenumberBranchStates(old_count, match);
            last = c;
            ++children;
        }
        if (children > 1) {
            // One endpoint per added state below the last child; its branch is numbered after
            // the old states, so that renumbering puts it at the state's position.
            int added = 0;
            for (std::size_t j = 0; j < match.size(); ++j) {
                if (match[j]) continue;
                TreeNode* e = NewTreeNode(0, 1);
                e->tree_kind = kTreeEndpoint;
                // With old_count 2 and flags 1, 0, 1, 0 the two endpoints start out as 2 and 3,
                // and belong at positions 1 and 3.
                e->branches[0] = static_cast<std::int16_t>(old_count + added++);
                e->parent = t;
                e->ix = last->ix;
                e->x = last->x;
                e->branch_ix = last->branch_ix;
                e->branch_x = last->branch_x;
                e->iy = last->iy - 2 * tree_y_spacing;
                e->y = e->iy;
                e->prev_sibling = last;
                last->next_sibling = e;
                // The next endpoint is linked after this one and placed relative to it, so several
                // added states do not overlap.
                last = e;
                AppendTreeNode(e);
                e->RenumberBranchStates(old_count, match);
            }
        } else if (children == 1 && last->branch_count != n && !(last->flags & kTreeTextBranches)) {
            auto* branches = static_cast<std::int16_t*>(pool_alloc_checked(pool, static_cast<std::uint32_t>(4 * n)));
            for (int i = 0; i < n; ++i) branches[i] = static_cast<std::int16_t>(i);
            // The old list is freed only after the new one is allocated, so an allocation that
            // throws leaves the child unchanged.
            pool_free(pool, last->branches);
            last->branches = branches;
            last->branch_count = static_cast<std::int16_t>(n);
            last->flags &= ~(kTreeBranchControl | kTreeBranchBlock);
        }
    }
}

// Stores data only if table 0 is missing and kNodeIndependent is set, so existing probabilities
// are not overwritten. With profile_only it also needs default probabilities whose state list has
// exactly n states.
void CDrawDoc::SetDefaultProbabilities(ModelNode* node, int n, bool profile_only) {
    if (node->kind != kChanceNode || n < 1) return;
    std::vector<std::string> texts;
    const bool from_profile = n == static_cast<int>(defaults.chance_states.size()) && !defaults.probabilities.empty();
    if (from_profile) {
        texts = defaults.probabilities;
        texts.resize(static_cast<std::size_t>(n));
    } else {
        char buffer[64];
        // For n = 3 this gives "0.333" twice and then a blank. The last entry is left open because
        // the rounded shares need not add up to 1.
        std::snprintf(buffer, sizeof buffer, "%.3f", 1.0 / n);
        texts.assign(static_cast<std::size_t>(n - 1), buffer);
        texts.emplace_back();
    }
    if (node->tables[0] || !(node->flags & kNodeIndependent) || (profile_only && !from_profile)) return;
    // One copy of the distribution is needed per combination of the conditioning states: with 2
    // and 3 states m is 6, and for n = 2 the table gets 12 entries.
    std::int64_t m = 1;
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if (a->flags & kArcProbabilities) m *= a->from->state_count;
    std::vector<std::string> all;
    for (std::int64_t g = 0; g < m; ++g) all.insert(all.end(), texts.begin(), texts.end());
    store_string_table(pool, *node, 0, all, n);
}

// Reads the values in groups of k, one distribution each, and ignores an incomplete group at the
// end. The last value of a group is not used as given but replaced by what remains to 1.
void CDrawDoc::SetProbabilityValues(ModelNode* node, int count, const double* values, int precision) {
    const int k = node->state_count;
    if (k < 1 || count < 0) return;
    std::vector<std::string> texts;
    auto format = [&](double v) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, v);
        return std::string(buffer);
    };
    for (int g = 0; g + k <= count; g += k) {
        double sum = 0;
        for (int j = 0; j < k; ++j) {
            double v = values[g + j];
            if (j == k - 1) {
                v = 1.0 - sum;
            } else if (sum + v > 1.0) {
                v = 1.0 - sum;
            }
            std::string text = format(v);
            // The sum is built from the rounded text, not from v, so the last entry absorbs the
            // rounding: three times 1/3 at precision 2 gives 0.33, 0.33, 0.34.
            sum += std::strtod(text.c_str(), nullptr);
            texts.push_back(std::move(text));
        }
    }
    if (node->tables[0]) pool_free(pool, node->tables[0]);
    node->tables[0] = nullptr;
    node->table_entries[0] = node->table_bytes[0] = 0;
    store_string_table(pool, *node, 0, texts, k);
}

// A node without dimensions loses table 1 altogether, while an array keeps a table of the same
// shape with its cells emptied.
void CDrawDoc::ClearNodeData(ModelNode* node) {
    if (!node->tables[1]) return;
    if (node->dimensions == 0) {
        pool_free(pool, node->tables[1]);
        node->tables[1] = nullptr;
        node->table_entries[1] = node->table_bytes[1] = 0;
        return;
    }
    // A positive instance_count takes the place of rows, and both sizes are at least 1, so the new
    // table has at least one cell.
    const int r = std::max(1, node->instance_count > 0 ? node->instance_count : node->rows);
    const int c = std::max(1, node->columns);
    std::vector<std::string> texts;
    for (int i = 0; i < r * c; ++i) {
        std::string text;
        if (node->instance_count > 0) {
            text = table_entry(*node, 1, i);
            // Only the part after the last ";" is cleared: "a;b;5" becomes "a;b;", and a text
            // without ";" becomes blank.
            const std::size_t semi = text.rfind(';');
            text = semi == std::string::npos ? std::string() : text.substr(0, semi + 1);
        }
        texts.push_back(std::move(text));
    }
    // Stored only after the loop, which still reads the old entries of table 1.
    store_string_table(pool, *node, 1, texts, 1);
}

}  // namespace jov

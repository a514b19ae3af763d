// Changing a node's type (decision, chance, controlled, value; discrete or continuous chance)
// and its state names, reshaping its data tables, its arcs and its tree nodes to match.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "lang/scanner.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "model/state_items.h"

namespace jov {

namespace {

constexpr const char* kDefaultOutcomeNames = "Low\r\nNominal\r\nHigh";
constexpr const char* kDefaultAlternativeNames = "Yes\r\nNo";
// SetContinuousState passes the length 4 as a number, so the two must change together.
constexpr const char* kContinuousState = "cont";

// ModelNode.flags cleared when a node becomes a value node.
constexpr std::uint32_t kClearedOnValue = kNodeDummy | kNodeInteger | kNodeConstant | kNodeStringValue;
constexpr std::uint32_t kClearedOffChance =
    kNodeNamedDistributions | kNodeIndependent | kNodeContinuous | 0x8000;
// FinishKindChange sets these together but clears only kNodeContinuous for a discrete node, so the
// other two outlive the change.
constexpr std::uint32_t kContinuousFlags = kNodeNamedDistributions | kNodeContinuous | 0x8000;
// ModelNode.role_flags of a node whose link data must be refreshed, and of a constant link.
constexpr std::uint32_t kRoleLinkRefresh = 0x1;
constexpr std::uint32_t kRoleConstantLink = 0x400;
// TreeNode.flags cleared when the event's kind changes.
constexpr std::uint32_t kTreeKindBits = kTreeObjective | kTreeMinimize;

// A missing table and one that cannot be decoded both give an empty list, so callers see no
// difference between them.
std::vector<std::string> table_texts(const ModelNode* node, int t) {
    if (!node->tables[t]) return {};
    auto texts = decode_string_table(node->tables[t], node->table_entries[t], node->table_bytes[t]);
    return texts ? *texts : std::vector<std::string>();
}

void free_table(MemoryPool& pool, ModelNode* node, int t) {
    if (node->tables[t]) pool_free(pool, node->tables[t]);
    node->tables[t] = nullptr;
    // Entry and byte counts are reset for tables 0 and 1 only. Table 2 is handled without them:
    // its row count follows from table 1.
    if (t < 2) {
        node->table_entries[t] = 0;
        node->table_bytes[t] = 0;
    }
}

// An empty list removes the table. The row argument is the number of entries that belong to one
// row, in practice the number of states, and is raised to at least 1.
void store_texts(MemoryPool& pool, ModelNode* node, int t, const std::vector<std::string>& texts, int row) {
    if (texts.empty()) {
        free_table(pool, node, t);
        return;
    }
    if (!store_string_table(pool, *node, t, texts, row < 1 ? 1 : row)) raise_engine_error(kErrInsufficientMemory);
}

// The value an entry stands for when it is one number (a leading minus sign allowed), else
// the empty value. An empty entry or one in the old distribution form has none.
double remembered_value(const std::string& text) {
    if (text.empty() || static_cast<unsigned char>(text[0]) == kOldNamedDistribution) return unset_state_double();
    auto scanner = std::make_unique<Scanner>();
    scanner_construct(*scanner);
    scan_open(*scanner);
    // Closes the scanner on each of the early returns below.
    struct Close {
        Scanner& s;
        ~Close() { scan_close(s); }
    } close{*scanner};
    scan_set_text(*scanner, text);
    int kind = scan_next_token(*scanner);
    double sign = 1.0;
    // One minus sign is accepted, and a number must follow it at once.
    if (kind != kTokenNumber && scanner->current.view() == "-") {
        sign = -1.0;
        kind = scan_next_token(*scanner);
    }
    if (kind != kTokenNumber) return unset_state_double();
    const double v = sign * scan_token_number(*scanner);
    // The number has to be the whole entry: "5" and "-5" have a value, "5+1" does not.
    if (scan_peek_token(*scanner) != kTokenEnd) return unset_state_double();
    return v;
}

std::string format_value(double v) {
    char buffer[64];
    // Fifteen significant digits keep a decimal such as 0.1 readable as "0.1".
    std::snprintf(buffer, sizeof buffer, "%.15lg", v);
    return buffer;
}

// The list ends are stored per kind, so this must run while node->kind still names the list the
// node is in.
void unlink_from_kind_list(CDrawDoc& doc, ModelNode* node) {
    const int k = node->kind;
    (node->prev ? node->prev->next : doc.node_first[k]) = node->next;
    (node->next ? node->next->prev : doc.node_last[k]) = node->prev;
    node->next = node->prev = nullptr;
}

bool is_endpoint(const TreeNode* t) { return t->tree_kind == kTreeEndpoint && !t->first_child; }

// The name of a node in a question: its identifier with blanks for '_'.
std::string node_question_name(const ModelNode* node) {
    std::string s = node->GetName(false);
    for (char& c : s)
        if (c == '_') c = ' ';
    return s;
}

}  // namespace

// Returns 1 when the table is gone or was not there, and 0 when the user refused. The confirmed
// flag is carried between calls: once it is 1, further deletions in the same type change ask
// nothing.
int CDrawDoc::ConfirmNodeDataDeletion(ModelNode* node, int table, int& confirmed) {
    if (!node->tables[table]) return 1;
    if (!confirmed) {
        std::string question;
        ModelArc* first = nullptr;
        ModelArc* last = nullptr;
        if (node->HasInfluencedNodes()) {
            first = node->first_out_arc;
            last = node->last_out_arc;
        }
        const std::string self = node_question_name(node);
        // The same first and last arc means a single outgoing arc, so the question can name the
        // node it leads to.
        if (first && first == last) {
            const std::string head = node_question_name(first->to);
            question = "Node \"" + self + "\"conditions node \"" + head + "\". Data in " + head +
                       " corresponding to " + self + "'s states will be deleted. Continue?";
        } else if (first) {
            question = "Node \"" + self + "\"conditions several nodes. Data in conditioned nodes corresponding to " +
                       self + "'s states will be deleted. Continue?";
        } else {
            question = "Change in type will result in node data being deleted. Continue?";
        }
        confirmed = ask_ok_cancel(question) ? 1 : 0;
        if (!confirmed) return 0;
    }
    free_table(pool, node, table);
    // Table 2 holds low and high values that belong to the rows of table 1, so it cannot outlive
    // them.
    if (table == 1) free_table(pool, node, 2);
    return 1;
}

// Leaves default_state alone; ChangeNodeType corrects that at its end.
void CDrawDoc::FreeStateNames(ModelNode* node) {
    if (node->state_names) pool_free(pool, node->state_names);
    node->state_names = nullptr;
    node->state_count = 0;
    node->state_names_size = 0;
}

// A continuous node still has one state, so code that divides or loops by state_count keeps
// working.
void CDrawDoc::SetContinuousState(ModelNode* node) {
    FreeStateNames(node);
    node->state_names = pool_strdup_checked(pool, kContinuousState, 4);
    node->state_names_size = 4;
    node->state_count = 1;
}

// SetStateNames takes the count from here and the text from DefaultOutcomeNames, so the two have
// to agree. Without document defaults they give 3 and "Low", "Nominal", "High".
int CDrawDoc::DefaultOutcomeCount() const {
    return defaults.chance_states.size() == 2 ? 2 : 3;
}

std::string CDrawDoc::DefaultOutcomeNames() const {
    if (defaults.chance_states.empty()) return kDefaultOutcomeNames;
    std::string text;
    for (std::size_t i = 0; i < defaults.chance_states.size(); ++i) {
        if (i) text += "\r\n";
        text += defaults.chance_states[i];
    }
    return text;
}

void CDrawDoc::SetStateNames(ModelNode* node, int kind, int count, const std::string& names) {
    const bool chance = kind == kChanceNode;
    const int outcomes = DefaultOutcomeCount();
    std::string text;
    // A chance node with no names given and the usual count, or a negative one, takes the default
    // outcome names.
    if (chance && (count < 0 || count == outcomes) && names.empty()) {
        text = DefaultOutcomeNames();
    } else if (chance || (count >= 0 && count != 2) || !names.empty()) {
        std::size_t at = 0;
        for (int i = 0; i < count; ++i) {
            if (i) text += "\r\n";
            if (!names.empty()) {
                const std::size_t bar = names.find('|', at);
                text += names.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                // Once the names run out, the position stays at the end and the remaining states
                // get empty names: "A|B" for 3 states gives "A", "B" and "".
                at = bar == std::string::npos ? names.size() : bar + 1;
            } else {
                text += (chance ? "Outcome" : "Alternative") + std::to_string(i + 1);
            }
        }
    } else {
        text = kDefaultAlternativeNames;
    }
    char* copy = pool_strdup_checked(pool, text.data(), static_cast<std::uint32_t>(text.size()));
    if (node->state_names) pool_free(pool, node->state_names);
    node->state_names = copy;
    node->state_names_size = static_cast<std::int32_t>(text.size());
    node->state_count = static_cast<std::int16_t>(count >= 0 ? count : chance ? outcomes : 2);
    // The middle state, or the lower of the two middle ones: index 1 of 3 states, 0 of 2 and 1 of
    // 4.
    node->default_state = (node->state_count - 1) / 2;
}

// Replaces table 0 with normal distributions of standard deviation 1, each written as a marker
// byte followed by "normal;mean;sd;". Without means there is one distribution with mean 0.
void CDrawDoc::SetNormalData(ModelNode* node, const std::string& means) {
    std::vector<std::string> texts;
    auto normal = [](const std::string& mean, const std::string& sd) {
        return std::string(1, static_cast<char>(kNamedDistribution)) + "normal;" + mean + ";" + sd + ";";
    };
    if (means.empty()) {
        texts.push_back(normal("0", "1"));
    } else if (node->kind != kValueNode || means.find('|') == std::string::npos) {
        // A mean without a bar, or one for a node that is not a value node, is taken whole.
        texts.push_back(normal(means, "1"));
    } else {
        std::size_t at = 0;
        // Each mean must be followed by a bar, the last one too: "5|7|" gives two distributions,
        // while text after the last bar is dropped. GiveValueNodeStates builds the list that way
        // and calls this while the node is still a value node.
        for (std::size_t bar = means.find('|'); bar != std::string::npos; bar = means.find('|', at)) {
            texts.push_back(normal(means.substr(at, bar - at), "1"));
            at = bar + 1;
        }
    }
    store_texts(pool, node, 0, texts, 1);
}

// The node joins the list of its new kind and takes the flags of its continuity.
void CDrawDoc::FinishKindChange(ModelNode* node, int new_kind, bool continuous) {
    if (node->kind != new_kind) {
        // The node leaves its old list before its kind changes and joins the new one afterwards,
        // because the lists are kept per kind.
        unlink_from_kind_list(*this, node);
        node->kind = new_kind;
        LinkNode(node);
    }
    if (new_kind == kChanceNode) node->flags |= kNodeIndependent;
    if (continuous) {
        node->flags |= kContinuousFlags;
        node->role_flags &= ~kRoleConstantLink;
    } else {
        // The named distribution flag stays set. A chance node made discrete by
        // SpreadDistributionOverOutcomes needs it so that MakeChanceNodeContinuous can recognise
        // its texts later.
        node->flags &= ~kNodeContinuous;
    }
    node->role_flags &= ~kRoleLinkRefresh;
    anchor_x = node->x;
    anchor_y = node->y;
    Canvas().invalidate_diagram_canvas();
}

// A value node gets states.
void CDrawDoc::GiveValueNodeStates(ModelNode* node, int new_kind, bool continuous,
                                   int& states_changed, int& confirmed, int state_count,
                                   const std::string& state_names) {
    if (continuous) {
        SetContinuousState(node);
        // The values must be read before table 1 is deleted further down, because they live on as
        // the means of the distributions.
        const std::vector<std::string> values = table_texts(node, 1);
        std::string means;
        if (values.size() == 1) {
            means = values[0];
        } else {
            for (const std::string& v : values) means += v + "|";
        }
        SetNormalData(node, means);
        // Keeps ConfirmNodeDataDeletion from asking, since the values have already been turned
        // into means.
        confirmed = 1;
    } else {
        SetStateNames(node, new_kind, state_count, state_names);
    }
    states_changed = 1;
    const int n = node->state_count;
    if (node->tables[1] && continuous) {
        ConfirmNodeDataDeletion(node, 1, confirmed);
    } else if (node->tables[1]) {
        std::vector<std::string> values = table_texts(node, 1);
        std::vector<std::string> grown;
        // Each value is repeated for all states of its row: "5" and "7" with 3 states become 5, 5,
        // 5, 7, 7, 7.
        if (values.size() == 1 || node->first_in_arc) {
            for (const std::string& v : values)
                grown.insert(grown.end(), static_cast<std::size_t>(n), v);
        } else if (static_cast<int>(values.size()) != n) {
            // Without incoming arcs, several values are dealt out one per state. The part up to
            // the first semicolon is dropped and states beyond the list stay empty: "1;10" and
            // "2;20" with 3 states give "10", "20" and "".
            for (int i = 0; i < n; ++i) {
                if (i < static_cast<int>(values.size())) {
                    const std::size_t semi = values[static_cast<std::size_t>(i)].find(';');
                    grown.push_back(semi == std::string::npos
                                        ? values[static_cast<std::size_t>(i)]
                                        : values[static_cast<std::size_t>(i)].substr(semi + 1));
                } else {
                    grown.emplace_back();
                }
            }
        } else {
            // There is already one value for each state.
            grown = values;
        }
        // The low and high values remembered when the node last lost its states.
        if (node->tables[2] && n > 0) {
            // The remembered numbers go into the first and last state of each row: a value of 5
            // with low 1 and high 9 becomes 1, 5, 9 for 3 states.
            const std::size_t rows = grown.size() / static_cast<std::size_t>(n);
            for (std::size_t r = 0; r < rows && r < values.size(); ++r) {
                const double low = read_state_double(node->tables[2], r, 0);
                const double high = read_state_double(node->tables[2], r, 1);
                // With 2 states the low value is not needed. RememberRemovedStateValues keeps
                // entry (n - 1) / 2, which is entry 0 for two states, so the kept value was the
                // low one already.
                if (n > 2 && !is_unset_state_double(low))
                    grown[r * static_cast<std::size_t>(n)] = format_value(low);
                if (!is_unset_state_double(high))
                    grown[r * static_cast<std::size_t>(n) + static_cast<std::size_t>(n) - 1] =
                        format_value(high);
            }
        }
        free_table(pool, node, 2);
        store_texts(pool, node, 1, grown, n);
    }
    // Also covers a node that had no table 1; releasing an absent table does nothing.
    free_table(pool, node, 2);
    if (new_kind == kChanceNode) {
        // Arcs that conditioned the values of the former value node now condition its
        // probabilities as well.
        for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
            if (a->flags & kArcValues) a->flags |= kArcProbabilities;
        node->flags |= kNodeIndependent;
    }
    node->flags &= ~kClearedOnValue;
    if (node->flags & kNodeMetric) {
        node->flags &= ~kNodeMetric;
        if (node->comment) pool_free(pool, node->comment);
        node->comment = nullptr;
    }
    // The old shape does not fit the new tables. With instance_count at 0, HasData and CountCells
    // no longer read the entries as instance ranges.
    node->dimensions = node->rows = node->columns = node->instance_count = 0;
}

// The node's tree nodes in an edited tree: a value node loses what hangs below them, a
// continuous node keeps one branch each.
bool CDrawDoc::ReshapeEditedTreeNodes(ModelNode* node, int new_kind, bool continuous) {
    // Nothing has to be asked or changed when the node is in no tree or the document uses the
    // default tree. False means that the user refused.
    if (!node->first_tree_node || (doc_flags & kDocDefaultTree)) return true;
    if (new_kind == kValueNode) {
        if (!ask_ok_cancel(engine_error_text(kErrReferencesRemoved))) {
            return false;
        }
        while (TreeNode* t = node->first_tree_node) {
            DetachChildSubtrees(t, 1, true);
            // The loop counts on the call above to take the tree node off the node's list; if it
            // is still at the head, the loop stops rather than running forever.
            if (node->first_tree_node == t) break;
        }
    } else if (continuous) {
        for (TreeNode* t = node->first_tree_node; t; t = t->model_next) {
            // A tree node with no branch or just one already fits a continuous node.
            if (!t->first_child || !t->first_child->next_sibling) continue;
            if (!ask_ok_cancel(engine_error_text(kErrReferencesRemoved))) {
                return false;
            }
            // Read before the branches go, because the single new branch takes over this position.
            const std::int32_t branch_x = t->first_child->branch_ix;
            // Events below move into trees of their own; what stays behind goes.
            for (TreeNode* c = t->first_child; c;) {
                // Detaching c breaks its sibling link, so the next one is fetched first.
                TreeNode* next = c->next_sibling;
                // Branches that perform another tree node and branches that are not endpoints are
                // detached. Plain endpoints stay behind and are removed by RemoveChildSubtrees.
                if (c->perform)
                    DetachChildSubtrees(c, 1, true);
                else if (!is_endpoint(c))
                    DetachTreeNodeAt(c, 1, true);
                c = next;
            }
            RemoveChildSubtrees(t);
            // The new branch lies at the height of its parent, just right of the parent's
            // rectangle, and becomes the only child.
            TreeNode* only = NewTreeNodeAt(t->rect.right + tree_half_width, t->iy, branch_x);
            only->parent = t;
            t->first_child = only;
            AppendTreeNode(only);
        }
    }
    return true;
}

// The node becomes a continuous chance node.
bool CDrawDoc::MakeChanceNodeContinuous(ModelNode* node, int& confirmed) {
    // For decision and controlled nodes this consent is all that happens here; ChangeNodeType then
    // replaces their states and data.
    if (!ConfirmNodeDataDeletion(node, 1, confirmed)) {
        return false;
    }
    if (node->kind == kChanceNode) {
        const int n = node->state_count > 0 ? node->state_count : 1;
        std::vector<std::string> probs = table_texts(node, 0);
        // The probabilities lie in rows of n texts, and the first of each row is kept: with 3
        // states and 6 texts, those at 0 and 3.
        std::vector<std::string> firsts;
        for (std::size_t i = 0; i < probs.size(); i += static_cast<std::size_t>(n))
            firsts.push_back(probs[i]);
        store_texts(pool, node, 0, firsts, 1);
        FreeStateNames(node);
        SetContinuousState(node);
        // The rows can be kept when each first text carries the alternative marker, the form
        // SpreadDistributionOverOutcomes writes. Only the marker is then exchanged, so a change to
        // discrete and back keeps the distribution. Otherwise the probabilities are dropped in
        // favour of a standard normal.
        bool spread = (node->flags & kNodeNamedDistributions) && !firsts.empty();
        for (const std::string& f : firsts)
            spread =
                spread && !f.empty() && static_cast<unsigned char>(f[0]) == kNamedDistributionAlt;
        if (spread) {
            for (std::string& f : firsts) f[0] = static_cast<char>(kNamedDistribution);
            store_texts(pool, node, 0, firsts, 1);
        } else {
            if (!ConfirmNodeDataDeletion(node, 0, confirmed)) {
                return false;
            }
            for (ModelArc* a = node->first_in_arc; a;) {
                // RemoveArc may take the arc out of the list, so its successor is read first.
                ModelArc* next = a->in_next;
                a->flags &= ~kArcProbabilities;
                // An arc that carried nothing but probabilities has no purpose left and goes; the
                // others stay, without their value bit.
                if (!(a->flags & (kArcValues | kArcInformation)))
                    RemoveArc(a, 0);
                else
                    a->flags &= ~kArcValues;
                a = next;
            }
            SetNormalData(node, "");
        }
    }
    return true;
}

// A chance node stops being a chance node.
bool CDrawDoc::LeaveChanceKind(ModelNode* node, int new_kind, int& confirmed) {
    // The user is asked before anything changes, so a refusal here leaves the arcs and flags as
    // they were.
    if (!ConfirmNodeDataDeletion(node, 0, confirmed)) {
        return false;
    }
    for (ModelArc* a = node->first_in_arc; a;) {
        ModelArc* next = a->in_next;
        a->flags &= ~kArcProbabilities;
        if (!(a->flags & (kArcValues | kArcInformation))) RemoveArc(a, 0);
        a = next;
    }
    // A decision or controlled node keeps its remaining arcs as information arcs, in both
    // directions. A value node skips this, and DropConditioningArcs sorts out its outgoing arcs.
    if (new_kind != kValueNode) {
        for (ModelArc* a = node->first_in_arc; a; a = a->in_next) a->flags |= kArcInformation;
        for (ModelArc* a = node->first_out_arc; a; a = a->out_next) a->flags |= kArcInformation;
    }
    node->flags &= ~kClearedOffChance;
    return true;
}

// Outgoing arcs of a node that can no longer condition others.
void CDrawDoc::DropConditioningArcs(ModelNode* node) {
    // Used when the node turns into a value or continuous node, which has no separate states left
    // to condition on. Arcs without information are removed; the others stay for the information
    // alone.
    for (ModelArc* a = node->first_out_arc; a;) {
        ModelArc* next = a->out_next;
        if (!(a->flags & kArcInformation)) {
            RemoveArc(a, 0);
        } else {
            // The kind bits are passed on before they are cleared below, because they tell which
            // data of the arc is affected.
            ConfirmArcDataLoss(a, a->flags & kArcKindBits, 0, true);
            a->flags &= ~kArcKindBits;
            // The target may have lost its last conditioning arc, so its independent flag is
            // worked out anew.
            a->to->UpdateIndependentFlag();
        }
        a = next;
    }
}

// Continuous chance back to discrete: the distribution is spread over the outcomes.
void CDrawDoc::SpreadDistributionOverOutcomes(ModelNode* node, int& states_changed) {
    FreeStateNames(node);
    // A count of -1 without names selects the default outcomes.
    SetStateNames(node, kChanceNode, -1, "");
    states_changed = 1;
    const int n = node->state_count;
    std::vector<std::string> probs = table_texts(node, 0);
    std::vector<std::string> spread;
    for (std::string p : probs) {
        // A text that already has a marker gets it exchanged; any other text gets the marker put
        // in front.
        if (!p.empty() && (static_cast<unsigned char>(p[0]) == kNamedDistribution ||
                           static_cast<unsigned char>(p[0]) == kNamedDistributionAlt))
            p[0] = static_cast<char>(kNamedDistributionAlt);
        else
            p.insert(p.begin(), static_cast<char>(kNamedDistributionAlt));
        // Each distribution is repeated for the n outcomes of its row, so 2 rows with 3 outcomes
        // give 6 texts. MakeChanceNodeContinuous undoes this by taking the first of each row.
        spread.insert(spread.end(), static_cast<std::size_t>(n), p);
    }
    store_texts(pool, node, 0, spread, n);
    // Table 1 gets the same number of entries, each with "*" as its value.
    store_texts(pool, node, 1, std::vector<std::string>(spread.size(), "*"), n);
    free_table(pool, node, 2);
}

// States are removed: the first and last values of each row are remembered.
bool CDrawDoc::RememberRemovedStateValues(ModelNode* node, int& confirmed) {
    // Reduces each row of values to one and stores the outer two in table 2, where
    // GiveValueNodeStates finds them if the node gets states again. The row "1", "5", "9" keeps 5
    // and remembers 1 and 9.
    if (node->tables[1]) {
        // The user is not asked again when an earlier step of the same change has been confirmed.
        if (!confirmed) {
            confirmed =
                ask_ok_cancel("Removal of states will result in node data being deleted. Continue?")
                    ? 1
                    : 0;
            if (!confirmed) {
                return false;
            }
        }
        const int n = node->state_count > 0 ? node->state_count : 1;
        const std::vector<std::string> values = table_texts(node, 1);
        // An incomplete last row is left out by the integer division.
        const std::size_t rows = values.size() / static_cast<std::size_t>(n);
        std::vector<std::string> kept;
        std::vector<char> items(rows * kStateItemBytes);
        for (std::size_t r = 0; r < rows; ++r) {
            // An entry that is not a plain number is remembered as unset, and GiveValueNodeStates
            // then leaves the repeated value in place.
            const double low = remembered_value(values[r * static_cast<std::size_t>(n)]);
            const double high = remembered_value(
                values[r * static_cast<std::size_t>(n) + static_cast<std::size_t>(n) - 1]);
            write_state_double(items.data(), r, 0, low);
            write_state_double(items.data(), r, 1, high);
            write_state_double(items.data(), r, 2, unset_state_double());
            kept.push_back(
                values[r * static_cast<std::size_t>(n) + static_cast<std::size_t>((n - 1) / 2)]);
        }
        free_table(pool, node, 2);
        store_texts(pool, node, 1, kept, 1);
        if (!kept.empty()) {
            node->tables[2] = static_cast<char*>(
                pool_alloc_checked(pool, static_cast<std::uint32_t>(items.size())));
            std::memcpy(node->tables[2], items.data(), items.size());
        }
    }
    // Comes last because the row length above is taken from state_count.
    FreeStateNames(node);
    return true;
}

// The node keeps states: arcs between chance nodes and the tree nodes.
void CDrawDoc::KeepStates(ModelNode* node, int new_kind, bool was_continuous, int& states_changed) {
    if (new_kind == kChanceNode) {
        // Between chance nodes, an arc that conditions probabilities alone is not an information
        // arc as well, so that bit is cleared on both sides of the node.
        auto conditions_probabilities_only = [](const ModelArc* a) {
            return (a->flags & kArcProbabilities) && !(a->flags & kArcValues);
        };
        for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
            if (a->from->kind == kChanceNode && conditions_probabilities_only(a))
                a->flags &= ~kArcInformation;
        for (ModelArc* a = node->first_out_arc; a; a = a->out_next)
            if (a->to->kind == kChanceNode && conditions_probabilities_only(a))
                a->flags &= ~kArcInformation;
    }
    // A continuous node has the single state "cont", which is replaced by the default names. This
    // must precede the loop below, which reads state_count. For a chance node,
    // SpreadDistributionOverOutcomes has done it already.
    if (was_continuous && new_kind != kChanceNode) {
        FreeStateNames(node);
        SetStateNames(node, new_kind, -1, "");
        states_changed = 1;
    }
    for (TreeNode* t = node->first_tree_node; t; t = t->model_next) {
        t->tree_kind = static_cast<std::uint16_t>(new_kind);
        t->flags &= ~kTreeKindBits;
        // In an edited tree the one branch of the continuous node now stands for all states, so
        // its list becomes 0 to state_count - 1. The default tree is left out.
        if (was_continuous && !(doc_flags & kDocDefaultTree) && t->first_child) {
            TreeNode* c = t->first_child;
            auto* branches = static_cast<std::int16_t*>(pool_alloc_checked(
                pool,
                static_cast<std::uint32_t>(2 * (node->state_count > 0 ? node->state_count : 1))));
            for (int s = 0; s < node->state_count; ++s) branches[s] = static_cast<std::int16_t>(s);
            if (c->branches) pool_free(pool, c->branches);
            c->branches = branches;
            c->branch_count = node->state_count;
            c->flags &= ~kTreeTextBranches;
            // A text block that comes too close to the branch is shifted by one spacing; its
            // position and its box move together.
            if (new_kind == kChanceNode && t->text_block &&
                t->text_block->box.top < c->branch_rect.bottom + tree_y_spacing) {
                TextBlock* b = t->text_block;
                b->y += tree_y_spacing;
                b->cy += tree_y_spacing;
                b->box.top += tree_y_spacing;
                b->box.bottom += tree_y_spacing;
            }
        }
        // Tree nodes that perform this one have to show the same kind.
        for (TreeNode* e = t->performed_by; e; e = e->perform_next)
            e->tree_kind = static_cast<std::uint16_t>(new_kind);
    }
}

// Runs the steps of a type change in a fixed order. Those before FinishKindChange read node->kind
// as the old kind, so the kind itself changes last. After a refusal cancelled is 1 and the node
// stays in its old kind's list. The caller supplies was_continuous, and confirmed carries one
// consent through all the questions about node data.
void CDrawDoc::ChangeNodeType(ModelNode* node, int new_kind, bool continuous, bool was_continuous,
                              int& cancelled, int& states_changed, int& confirmed, int state_count,
                              const std::string& state_names) {
    // A value node has no states to lose, so it takes a path of its own that cannot be refused.
    if (node->kind == kValueNode) {
        GiveValueNodeStates(node, new_kind, continuous, states_changed, confirmed, state_count,
                            state_names);
        FinishKindChange(node, new_kind, continuous);
        return;
    }
    // The steps run from left to right and stop at the first refusal, so no later question is
    // asked.
    const bool refused = !ReshapeEditedTreeNodes(node, new_kind, continuous) ||
                         (continuous && !MakeChanceNodeContinuous(node, confirmed)) ||
                         (node->kind == kChanceNode && new_kind != kChanceNode &&
                          !LeaveChanceKind(node, new_kind, confirmed));
    if (refused) {
        cancelled = 1;
        return;
    }
    if (new_kind == kValueNode || continuous) DropConditioningArcs(node);

    // A decision or controlled node made continuous.
    if (continuous && (node->kind == kDecisionNode || node->kind == kControlledNode)) {
        FreeStateNames(node);
        SetContinuousState(node);
        // A former decision or controlled node has no distribution to carry over and starts with
        // mean 0 and deviation 1.
        SetNormalData(node, "");
    }

    if (was_continuous && new_kind == kChanceNode)
        SpreadDistributionOverOutcomes(node, states_changed);
    // Must follow the steps above and precede FinishKindChange, since it still needs the old
    // states to split the values into rows.
    if (new_kind == kValueNode && !RememberRemovedStateValues(node, confirmed)) {
        cancelled = 1;
        return;
    }
    if (new_kind != kValueNode) KeepStates(node, new_kind, was_continuous, states_changed);

    // The default state.
    if (new_kind == kValueNode || (continuous && new_kind == kChanceNode)) {
        // Value and continuous nodes have no default state, which -1 expresses.
        node->default_state = -1;
    } else if (node->default_state < 0 || node->default_state >= node->state_count) {
        // A default that is still in range is kept. Otherwise a chance node takes the middle
        // state, index 1 of 3 or of 4, and other nodes take the first.
        node->default_state = new_kind == kChanceNode ? (node->state_count + 1) / 2 - 1 : 0;
    }
    FinishKindChange(node, new_kind, continuous);
}

}  // namespace jov

// The strategy table of a model: a decision node whose alternatives are strategies, up to
// twelve table decisions, and for each strategy the alternative it chooses in every table
// decision. Making the table, and the edits of its window (strategies, decisions and
// alternatives added, renamed, deleted and reordered, choices changed), written straight into
// the model document.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct ModelNode;

// At most twelve strategies, table decisions and alternatives; never fewer than two.
inline constexpr int kStrategyLimit = 12;
inline constexpr int kStrategyMinimum = 2;

inline constexpr char kStrategyTableName[] = "Strategy Table";
inline constexpr char kAskAddExistingDecisions[] =
    "Would you like to add decisions already defined in the model to the strategy table?";
inline constexpr char kTooManyStrategies[] = "You already have the maximum allowed number of strategies";
inline constexpr char kTooManyTableDecisions[] =
    "You already have the maximum allowed number of strategy table decisions";
inline constexpr char kTooManyAlternatives[] =
    "You already have the maximum allowed number of strategy table decision alternatives";
inline constexpr char kOneStrategyTable[] = "You cannot have more than one strategy table in a model.";
inline constexpr char kTooFewStrategies[] = "You cannot have fewer than two strategies in a strategy table";
inline constexpr char kTooFewTableDecisions[] = "You cannot have fewer than two decisions in a strategy table";
inline constexpr char kTooFewAlternatives[] = "You cannot have fewer than two decision alternatives";
inline constexpr char kBlankStrategyName[] = "Strategy name cannot be blank.";
inline constexpr char kBlankDecisionName[] = "Decision name cannot be blank.";
inline constexpr char kBlankAlternativeName[] = "Decision alternative name cannot be blank.";

// The decision nodes that may join a table: neither the table's node nor a table decision,
// with at most twelve alternatives, in decision-list order.
std::vector<ModelNode*> strategy_candidates(const CDrawDoc& doc);

// Makes the strategy table at (x, y) under its own undo snapshot. With at least two decisions
// of at most twelve alternatives in the model `ask` is asked kAskAddExistingDecisions; on Yes
// `choose` picks the table decisions among strategy_candidates (nullopt: cancelled, which
// withdraws the table and its snapshot). Otherwise two new decisions "Yes"/"No" are made.
// Returns the table's node, or null when nothing was made.
using ChooseDecisions = std::function<std::optional<std::vector<ModelNode*>>(const std::vector<ModelNode*>&)>;
ModelNode* create_strategy_table(CDrawDoc& doc, double x, double y, const std::function<bool()>& ask,
                                 const ChooseDecisions& choose);

// The names of the table's strategies, of a decision's alternatives.
std::vector<std::string> state_list(const ModelNode* node);
// How the table's grid shows a strategy name or an alternative: its first line without the
// blanks around it, a first character that is no letter shown as "N".
std::string strategy_label(const std::string& name);
int strategy_count(const CDrawDoc& doc);

// The edits of the strategy window. Each refusal shows its information message and returns
// false with nothing changed.
bool add_strategy(CDrawDoc& doc);
bool delete_strategy(CDrawDoc& doc, int strategy);
bool add_alternative(CDrawDoc& doc, int decision);
bool delete_alternative(CDrawDoc& doc, int decision, int alternative);
// A new decision node ("Yes", "No") at (x, y) appended to the table; null when refused.
ModelNode* add_new_decision(CDrawDoc& doc, double x, double y);
// Takes existing decision nodes into the table (each chooses its first alternative).
void add_existing_decisions(CDrawDoc& doc, const std::vector<ModelNode*>& nodes);
// Takes a decision out of the table; with `delete_node` the node leaves the model too.
bool remove_decision(CDrawDoc& doc, int decision, bool delete_node);
// Takes the decision out of the table and puts its node back on the diagram beside the
// table's node.
bool break_out_decision(CDrawDoc& doc, int decision);
// Deletes the decision: a node that influences others is broken out instead.
bool delete_decision(CDrawDoc& doc, int decision);
// Moves decision `from` so that it stands just before column `before` (n: at the end).
void move_decision(CDrawDoc& doc, int from, int before);
void set_choice(CDrawDoc& doc, int strategy, int decision, int alternative);
// Renames; a name whose text before its first space is empty is refused with its warning.
bool rename_strategy(CDrawDoc& doc, int strategy, const std::string& name);
bool rename_alternative(CDrawDoc& doc, int decision, int alternative, const std::string& name);
bool rename_decision(CDrawDoc& doc, int decision, const std::string& name);

}  // namespace jov

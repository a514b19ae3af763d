/*
 * Turns an outcome data file into probability tables on the chance nodes of a document. A run
 * reads the header, events and observations in that order, ties each event to a node, chooses
 * tests, links them with arcs and stores the estimated tables. The position of an event in the
 * file is the index shared by the nodes, the parent lists and the table offsets, and the last
 * event is the target. Checking steps return an empty string on success and the message to show
 * otherwise. The tree rebuild then limits the default tree to a target and its direct parents.
 */
#include "nodedef/estimate_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "lang/words.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "nodedef/estimation.h"
#include "nodedef/outcome_data.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

std::string identifier_of(const std::string& text) { return model_name_form(text.data(), text.size(), false); }

// The name with every character outside letters and digits read as a blank, for the log.
std::string log_name(const std::string& name) {
    std::string out = model_name_form(name.data(), name.size(), true);
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// Both sides are compared in identifier form, so callers can pass the raw event name. Kinds are
// searched in order and the first match wins; unnamed nodes are skipped.
ModelNode* find_node_by_text(const CDrawDoc& doc, const std::string& text) {
    const std::string wanted = identifier_of(text);
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (ModelNode* n = doc.node_first[kind]; n; n = n->next)
            if (n->name && n->GetName(false) == wanted) return n;
    return nullptr;
}

std::vector<std::string> node_states(const ModelNode* node) {
    std::vector<std::string> states;
    node->GetStateNames(states, true);
    return states;
}

bool is_keyword(const std::string& text) {
    const int code = keyword_code(identifier_of(text));
    return code >= kFirstKeywordCode && code <= kLastKeywordCode;
}

// Recognises the numbering written by created_states from the first state alone, for example "s1
// low" or "s01 low". It is a plain prefix test, so a first state such as "s10" passes as well.
bool numbered_states(const std::vector<std::string>& states) {
    if (states.empty()) return false;
    const std::string& first = states.front();
    return first.rfind("s1", 0) == 0 || first.rfind("s01", 0) == 0 || first.rfind("s001", 0) == 0;
}

// The states a created node gets for the event's states.
std::vector<std::string> created_states(const std::vector<std::string>& states) {
    if (states.size() == 2 && states[0] == "0" && states[1] == "1") return {"False", "True"};
    bool usable = true;
    // One state that is changed by the identifier form, or that is a keyword, is enough to have
    // all of them numbered.
    for (const std::string& s : states) usable = usable && identifier_of(s) == s && !is_keyword(s);
    if (usable) return states;
    std::vector<std::string> out;
    // The digits are padded to the number of states, so with 12 states the third one, "high",
    // becomes "s03 high".
    const char* pattern = states.size() < 10 ? "s%d %s" : states.size() < 100 ? "s%02d %s" : "s%03d %s";
    for (std::size_t k = 0; k < states.size(); ++k) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, pattern, static_cast<int>(k + 1), "");
        std::string text = buffer;
        // The state text is appended outside the fixed buffer, which holds only the number prefix,
        // so its length does not matter there.
        out.push_back(text + states[k]);
    }
    return out;
}

int event_index(const std::vector<ModelNode*>& nodes, const ModelNode* node) {
    const auto at = std::find(nodes.begin(), nodes.end(), node);
    return at == nodes.end() ? -1 : static_cast<int>(at - nodes.begin());
}

// The events that condition each event in the model, the most recently added arc first; false
// when a conditioning parent of an event is not an event of the file.
bool model_parents(const std::vector<ModelNode*>& nodes, EventParents& parents) {
    // One list per event, in event order. After a false return the lists are only partly filled.
    parents.assign(nodes.size(), {});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (ModelArc* arc = nodes[i]->last_in_arc; arc; arc = arc->in_prev) {
            if (!(arc->flags & kArcProbabilities)) continue;
            const int p = event_index(nodes, arc->from);
            if (p < 0) return false;
            parents[i].push_back(p);
        }
    }
    return true;
}

// Links a new test so that it depends on the target's earlier event parents and the target depends
// on it. Adding A, B and C in turn gives A to B, A and B to C, and all three to the target. Arcs
// run only from earlier to later tests, so the tests themselves form no cycle.
void add_test(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, ModelNode* test) {
    ModelNode* target = nodes.back();
    // The parents are collected before any arc is made, and the arc from the test to the target
    // comes last, so the test is not listed as its own parent.
    std::vector<ModelNode*> earlier;
    for (ModelArc* arc = target->first_in_arc; arc; arc = arc->in_next)
        if (event_index(nodes, arc->from) >= 0) earlier.push_back(arc->from);
    for (ModelNode* from : earlier)
        if (!doc.NewArc(kArcProbabilities, from, test)) raise_engine_error(kErrInsufficientMemory);
    if (!doc.NewArc(kArcProbabilities, test, target)) raise_engine_error(kErrInsufficientMemory);
    test->UpdateIndependentFlag();
    target->UpdateIndependentFlag();
}

void place_node(CDrawDoc& doc, ModelNode* node, std::int32_t x, std::int32_t y) {
    node->x = x;
    node->y = y;
    node->cx = x;
    node->cy = y;
    // The label is laid out last, from the position just set.
    layout_node_label(doc, node, true);
}

// Checks the existing nodes of the events (used when no nodes are created).
std::string check_existing_nodes(const CDrawDoc& doc, const OutcomeData& data) {
    for (int k = 0; k < data.event_count; ++k) {
        ModelNode* node = find_node_by_text(doc, data.event_names[static_cast<std::size_t>(k)]);
        if (!node) return kEstimationMissingEvents;
        if (node->kind != kChanceNode || (node->flags & kNodeContinuous)) return kEstimationNotDiscrete;
        // State lists are compared here only for endpoint data files, and must match in text and
        // order.
        if (data.format == kEndpointDataFile && node_states(node) != data.states[static_cast<std::size_t>(k)])
            return format_estimation_message(kEstimationStatesDiffer, node->GetName(true));
        if (node->HasInfluences()) {
            for (ModelArc* arc = node->first_in_arc; arc; arc = arc->in_next) {
                if (!(arc->flags & kArcProbabilities)) continue;
                const std::string from = arc->from->name ? arc->from->name : "";
                // This compares the stored name with the event names exactly, without the
                // identifier form used to find the nodes.
                if (std::find(data.event_names.begin(), data.event_names.end(), from) == data.event_names.end())
                    return kEstimationConditioningMissing;
            }
        }
    }
    return {};
}

// Finds or creates the node of every event.
std::string bind_event_nodes(CDrawDoc& doc, OutcomeData& data, std::vector<ModelNode*>& nodes) {
    // Each slot is filled at the event's own index, so nodes.back() is the target once the loop is
    // done.
    nodes.assign(static_cast<std::size_t>(data.event_count), nullptr);
    std::string created;
    for (int k = 0; k < data.event_count; ++k) {
        const auto& states = data.states[static_cast<std::size_t>(k)];
        std::string name = data.event_names[static_cast<std::size_t>(k)];
        ModelNode* node = find_node_by_text(doc, name);
        if (node) {
            // Numbered states were rewritten when the node was made, so only their count can be
            // compared. Otherwise the lists must be equal, except that a node with False and True
            // also fits an event with the states 0 and 1.
            const auto have = node_states(node);
            // A node made from a 0/1 event carries the states False and True.
            const bool same = numbered_states(have) ? have.size() == states.size()
                                                    : have == states || (have == created_states(states) &&
                                                                         states.size() == 2 && states[0] == "0");
            if (!same) return format_estimation_message(kEstimationStatesDiffer, node->GetName(true));
        } else {
            // The heading is written once, ahead of the first node created; the names follow in
            // one line after the loop.
            if (data.created_count == 0) session_log_write("Nodes created: ");
            if (states.size() > static_cast<std::size_t>(kMaxOutcomeStates)) return kOutcomeTooManyStates;
            // A keyword cannot serve as a node name here, so an event called by one gets a
            // trailing underscore.
            if (is_keyword(name)) name += "_";
            node = doc.AddNode(kChanceNode, name);
            place_node(doc, node, 0, 0);
            ++data.created_count;
            created += log_name(name) + ", ";
            node->SetStateNames(created_states(states), doc.pool);
        }
        nodes[static_cast<std::size_t>(k)] = node;
    }
    if (!created.empty()) {
        while (!created.empty() && (created.back() == ',' || created.back() == ' ')) created.pop_back();
        session_log_write(created + "\r\n");
    }
    return {};
}

// Places the tests in a zigzag row, the other events above them and the target after them.
void lay_out_events(CDrawDoc& doc, const std::vector<ModelNode*>& nodes, const std::vector<int>& tests) {
    // The grid step is six character heights, at least 6. With a height of 10, three tests go to
    // (0, 0), (60, 60) and (120, -60), and the target to (180, 0).
    const std::int32_t e = 6 * std::max<std::int32_t>(1, diagram_metrics(doc).char_height);
    std::int32_t x = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const std::int32_t y = i == 0 ? 0 : i % 2 == 0 ? -e : e;
        place_node(doc, nodes[static_cast<std::size_t>(tests[i])], x, y);
        x += e;
    }
    std::int32_t k = 0;
    // The bound leaves out the last node, the target, which is placed separately below.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        if (std::find(tests.begin(), tests.end(), static_cast<int>(i)) != tests.end()) continue;
        place_node(doc, nodes[i], k++ * e, -2 * e);
    }
    // After a single test the target stands two steps along instead of one.
    place_node(doc, nodes.back(), tests.size() == 1 ? 2 * e : x, 0);
    doc.ClearMarks();
}

}  // namespace

std::string format_estimation_message(const char* pattern, const std::string& text) {
    std::string out = pattern;
    // The text replaces the first %s by search, not by printf, so percent signs in a file or node
    // name are copied as they are.
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

// Reads no further than the header. Failures come back as text through the same return value.
std::string describe_outcome_file(const std::string& path) {
    OutcomeLines lines;
    if (!lines.Load(path)) return format_estimation_message(kOutcomeOpenFailed, path);
    int observations = 0, events = 0;
    char buffer[160];
    switch (read_outcome_file_header(lines, observations, events)) {
    case kEndpointDataFile:
        std::snprintf(buffer, sizeof buffer, "Endpoint data file contains %d events and %d endpoints/observations",
                      events, observations);
        return buffer;
    case kFlatDataFile:
        std::snprintf(buffer, sizeof buffer, "Flat data file contains %d events", events);
        return buffer;
    default: return kEstimationFormatError;
    }
}

// Returns the target node, or null on failure. The report is cleared first and filled only at the
// end, so it is empty whenever null is returned.
ModelNode* run_probability_estimation(CDrawDoc& doc, const std::string& file, bool create_nodes, bool exhaustive,
                                      int tests, std::string& report) {
    report.clear();
    OutcomeLines lines;
    if (!lines.Load(file)) {
        show_warning(format_estimation_message(kOutcomeOpenFailed, file));
        return nullptr;
    }
    OutcomeData data;
    data.format = read_outcome_file_header(lines, data.observation_count, data.event_count);
    if (data.format == kOutcomeFormatError) return nullptr;
    session_log_write("\r\nEstimating probabilities from " + file + "\r\n");
    auto fail = [](const std::string& message) -> ModelNode* {
        show_warning(message);
        return nullptr;
    };
    std::vector<ModelNode*> nodes;
    std::vector<int> chosen;
    try {
        if (std::string m = read_outcome_events(lines, data); !m.empty()) return fail(m);
        // Without permission to create nodes, every event must already have a matching node. This
        // is settled before the observations are read, and bind_event_nodes then finds them all.
        if (!create_nodes)
            if (std::string m = check_existing_nodes(doc, data); !m.empty()) return fail(m);
        if (std::string m = read_outcome_observations(lines, data); !m.empty()) return fail(m);
        // Binding may add nodes to the document, so it waits until the whole file has been read
        // without an error.
        if (std::string m = bind_event_nodes(doc, data, nodes); !m.empty()) return fail(m);
    } catch (const JovError&) {
        return nullptr;
    }

    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "Endpoints: %d, Events: %d, ", data.observation_count, data.event_count);
    std::string line = buffer;
    if (tests == kTestsAutomatic) {
        line += "Tests: (auto)\r\n";
    } else if (tests == kTestsKeepStructure) {
        line += "Tests: (preserve existing)\r\n";
    } else {
        std::snprintf(buffer, sizeof buffer, "Tests: %d\r\n", tests);
        line += buffer;
    }
    session_log_write(line + "Target event: " + data.event_names.back() + "\r\n");

    const int n = data.event_count;
    // Every conditioning parent of an event must be an event of the file: the tables are laid
    // out over the events only.
    {
        EventParents check;
        if (tests != kTestsKeepStructure) {
            // Arcs between events go; only arcs from other nodes matter here.
            for (ModelNode* node : nodes)
                for (ModelArc* arc = node->first_in_arc; arc; arc = arc->in_next)
                    if ((arc->flags & kArcProbabilities) && event_index(nodes, arc->from) < 0)
                        return fail(kEstimationConditioningMissing);
        } else if (!model_parents(nodes, check)) {
            return fail(kEstimationConditioningMissing);
        }
    }
    // The target cannot be a test, so a file with 5 events allows at most 4.
    if (tests != kTestsKeepStructure && tests > n - 1) return fail(kEstimationTooManyTests);

    std::vector<double> probabilities;
    try {
        if (tests != kTestsKeepStructure) {
            for (ModelArc* arc = doc.arc_first; arc;) {
                // The next arc is read first because RemoveArc takes the current one out of the
                // document. Only arcs with both ends among the events go, which leaves add_test to
                // start from unconnected events.
                ModelArc* next = arc->next;
                if (event_index(nodes, arc->from) >= 0 && event_index(nodes, arc->to) >= 0) doc.RemoveArc(arc, 0);
                arc = next;
            }
            // The exhaustive search needs a fixed number of tests; every other case, including the
            // automatic one, goes through the stepwise choice.
            if (exhaustive && tests >= 0) {
                double best = 0;
                chosen = search_tests_exhaustive(data, tests, best);
                for (int e : chosen) {
                    add_test(doc, nodes, nodes[static_cast<std::size_t>(e)]);
                    session_log_write("Added test for " + log_name(data.event_names[static_cast<std::size_t>(e)]) +
                                      "\r\n");
                }
            } else {
                double previous = 0;
                for (const AddedTest& added : choose_tests_steepest(data, tests)) {
                    chosen.push_back(added.event);
                    add_test(doc, nodes, nodes[static_cast<std::size_t>(added.event)]);
                    std::snprintf(buffer, sizeof buffer, " +%.1lf%% (%.1lf%%)\r\n",
                                  (added.information - previous) * 100, added.information * 100);
                    session_log_write("Added test for " +
                                      log_name(data.event_names[static_cast<std::size_t>(added.event)]) + buffer);
                    previous = added.information;
                }
            }
        }
        EventParents parents;
        // The parents are read back from the model so that the tables follow the arcs as they now
        // stand. The result needs no test, since conditioning parents outside the file were
        // refused above.
        model_parents(nodes, parents);
        estimate_node_tables(data, parents, probabilities);
        for (int i = 0; i < n; ++i) {
            // The tables of all events share one vector; the offset and size kept in data pick out
            // the part for event i.
            const std::size_t offset = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(i)]);
            doc.SetProbabilityValues(nodes[static_cast<std::size_t>(i)], data.table_sizes[static_cast<std::size_t>(i)],
                                     probabilities.data() + offset, 3);
        }
        ModelNode* target = nodes.back();
        // A two-state target gets the strings 0 and 1 in table 1 only if that table is empty, so
        // existing entries are not overwritten.
        if (create_nodes && target->state_count == 2 && !target->tables[1]) {
            if (!store_string_table(doc.pool, *target, 1, {"0", "1"}, 2)) raise_engine_error(kErrInsufficientMemory);
        }
        if (create_nodes) lay_out_events(doc, nodes, chosen);
        doc.UpdateStatusFlags(0, 0, 1, 1);
    } catch (const JovError&) {
        // Errors from the search, the arcs and the tables end in the same message as a failed
        // allocation or an oversized container.
        return fail(kEstimationOutOfMemory);
    } catch (const std::length_error&) {
        return fail(kEstimationOutOfMemory);
    } catch (const std::bad_alloc&) {
        return fail(kEstimationOutOfMemory);
    }

    // Predicted and information are fractions, so 0.873 is shown as 87.3%. The node count includes
    // the target.
    std::snprintf(buffer, sizeof buffer,
                  "Import complete.\nProbabilities were calculated for %d chance nodes (%d newly created).\nTarget predicted: %.1lf%%.\nInformation: %.1lf%%.\n",
                  n, data.created_count, data.predicted * 100, data.information * 100);
    report = buffer;
    session_log_write(report);
    return nodes.back();
}

// Shuts every chance node out of the walk, readmits the target and its direct parents, and builds
// the tree. The chosen tests all have an arc to the target, so they are among those parents.
void rebuild_default_tree_for_target(CDrawDoc& doc, ModelNode* target) {
    for (ModelNode* n = doc.node_first[kChanceNode]; n; n = n->next) n->role_flags |= kRoleOutsideWalk;
    target->role_flags &= ~kRoleOutsideWalk;
    for (ModelArc* arc = target->first_in_arc; arc; arc = arc->in_next) arc->from->role_flags &= ~kRoleOutsideWalk;
    doc.BuildDefaultTree(false, false);
    // The mark serves only this build and is cleared on all chance nodes, including any that
    // carried it before the call.
    for (ModelNode* n = doc.node_first[kChanceNode]; n; n = n->next) n->role_flags &= ~kRoleOutsideWalk;
}

}  // namespace jov

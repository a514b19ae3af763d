// The order of declarations and of the diagram chain in generated programs, compared on random
// models with a plain implementation of the ordering rules written here: passes over the
// lists for the declarations, list scans for the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

struct RandomModel {
    CDrawDoc doc;
    std::vector<ModelNode*> events;  // decisions and chance nodes, in creation order
    std::vector<ModelNode*> values;
    // Names each value node's data refers to.
    std::vector<std::vector<ModelNode*>> named;

    explicit RandomModel(unsigned seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const int event_count = 3 + pick(8), value_count = 2 + pick(10);
        // Ranks decide which node may influence which, so the model has no cycle; the lists
        // are filled in a shuffled order.
        std::vector<int> order(static_cast<std::size_t>(event_count + value_count));
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<ModelNode*> by_rank(order.size());
        for (int rank : order) {
            const bool event = rank < event_count;
            ModelNode* n;
            if (event) {
                const bool decision = pick(3) == 0;
                n = add_node(doc, decision ? kDecisionNode : kChanceNode, (decision ? "D" : "C") + std::to_string(rank),
                             {"a", "b"});
                if (!decision) n->flags &= ~kNodeIndependent;
            } else {
                n = add_node(doc, kValueNode, "V" + std::to_string(rank), {});
            }
            by_rank[static_cast<std::size_t>(rank)] = n;
        }
        // Arcs from lower to higher rank among the events; value nodes are conditioned on
        // events and name value nodes of lower rank in their data.
        for (int r = 0; r < event_count; ++r) {
            ModelNode* n = by_rank[static_cast<std::size_t>(r)];
            events.push_back(n);
            int rows = 1;
            for (int s = 0; s < r; ++s)
                if (pick(4) == 0) {
                    ModelNode* from = by_rank[static_cast<std::size_t>(s)];
                    const bool info = n->kind == kDecisionNode;
                    doc.NewArc(info ? kArcInformation : kArcProbabilities, from, n);
                    if (!info) rows *= 2;
                }
            if (n->kind == kChanceNode) {
                std::vector<std::string> p;
                for (int i = 0; i < rows; ++i) p.insert(p.end(), {"0.5", ""});
                set_table(doc, n, 0, p, 2);
            }
        }
        for (int r = event_count; r < static_cast<int>(by_rank.size()); ++r) {
            ModelNode* v = by_rank[static_cast<std::size_t>(r)];
            values.push_back(v);
            std::string data = "1";
            named.emplace_back();
            for (int s = event_count; s < r; ++s)
                if (pick(3) == 0) {
                    data += "+" + by_rank[static_cast<std::size_t>(s)]->GetName(false);
                    named.back().push_back(by_rank[static_cast<std::size_t>(s)]);
                }
            int rows = 1;
            for (int s = 0; s < event_count; ++s)
                if (pick(5) == 0) {
                    doc.NewArc(kArcValues, by_rank[static_cast<std::size_t>(s)], v);
                    rows *= 2;
                }
            set_table(doc, v, 1, std::vector<std::string>(static_cast<std::size_t>(rows), data), 1);
        }
    }
    const std::vector<ModelNode*>& names_of(const ModelNode* v) const {
        static const std::vector<ModelNode*> none;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == v) return named[i];
        return none;
    }
};

std::vector<ModelNode*> list_of(CDrawDoc& doc, int kind) {
    std::vector<ModelNode*> out;
    for (ModelNode* n = doc.node_first[kind]; n; n = n->next) out.push_back(n);
    return out;
}

// Passes over the lists in the kinds value, decision, chance, controlled, each declaring the
// nodes whose counting influences and named nodes are declared; a declared node with values
// and out-arcs makes its list be gone through again.
std::vector<std::string> declaration_order_by_passes(RandomModel& m) {
    std::set<const ModelNode*> declared;
    std::vector<std::string> order;
    auto ready = [&](const ModelNode* n) {
        for (ModelArc* a = n->first_in_arc; a; a = a->in_next) {
            const bool counts = (a->flags & kArcProbabilities) || ((a->flags & kArcValues) && n->tables[1]) ||
                                n->kind == kValueNode;
            if (!counts && !n->tables[1]) continue;
            if (declared.count(a->from)) continue;
            if (!counts && !a->from->tables[1]) continue;
            return false;
        }
        for (const ModelNode* x : m.names_of(n))
            if (!declared.count(x)) return false;
        return true;
    };
    for (bool progress = true; progress;) {
        progress = false;
        for (int k : {kValueNode, kDecisionNode, kChanceNode, kControlledNode})
            for (bool again = true; again;) {
                again = false;
                for (ModelNode* n : list_of(m.doc, k)) {
                    if (declared.count(n) || !ready(n)) continue;
                    declared.insert(n);
                    order.push_back(n->GetName(false));
                    progress = true;
                    // Only value nodes carry values here.
                    if (n->kind == kValueNode && n->first_out_arc) again = true;
                }
            }
    }
    return order;
}

// The identifiers of the declarations in the text, in order.
std::vector<std::string> declarations_in(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.rfind("sequence", 0) == 0) break;
        for (const char* keyword : {"decision ", "chance ", "value "}) {
            if (line.rfind(keyword, 0) != 0) continue;
            const std::size_t start = std::strlen(keyword);
            const std::size_t stop = line.find_first_of(".|=; ", start);
            out.push_back(line.substr(start, stop - start));
            break;
        }
    }
    return out;
}

// The chain as the rules give it: value nodes without influences taken first, then strict
// scans (decisions, chance nodes, controlled nodes; a chance node behind a blocked decision only
// when it leads to a pending decision) with a relaxed scan when a strict one finds nothing.
// Every placed node brings along the value nodes it completes; the metric value nodes that
// reach no other metric are got.
std::vector<std::string> chain_by_scans(RandomModel& m) {
    std::set<const ModelNode*> pending;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n : list_of(m.doc, k)) pending.insert(n);
    std::vector<std::string> chain;
    std::function<bool(const ModelNode*, std::set<const ModelNode*>&)> reaches =
        [&](const ModelNode* n, std::set<const ModelNode*>& seen) {
            if (!seen.insert(n).second) return false;
            if (n->kind == kValueNode) return true;  // every value node here has values
            for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
                if (reaches(a->to, seen)) return true;
            return false;
        };
    std::function<void(ModelNode*, bool)> place = [&](ModelNode* n, bool forced) {
        pending.erase(n);
        if (n->kind == kDecisionNode) chain.push_back("decide about " + n->GetName(false));
        if (n->kind == kChanceNode) chain.push_back("gamble on " + n->GetName(false));
        if (n->kind == kValueNode && !forced) {
            bool write = true;
            std::set<const ModelNode*> seen;
            for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
                if (reaches(a->to, seen)) write = false;
            if (write) chain.push_back("get " + n->GetName(false));
        }
        for (ModelArc* a = n->first_out_arc; a; a = a->out_next) {
            ModelNode* v = a->to;
            if (v->kind != kValueNode || !pending.count(v)) continue;
            bool ready = true;
            for (ModelArc* b = v->first_in_arc; b; b = b->in_next)
                if (pending.count(b->from)) ready = false;
            if (ready) place(v, forced);
        }
    };
    for (ModelNode* v : list_of(m.doc, kValueNode))
        if (pending.count(v) && !v->first_in_arc) place(v, true);
    for (;;) {
        bool any = false;
        ModelNode* chosen = nullptr;
        for (bool relaxed : {false, true}) {
            bool blocked_decision = false;
            for (int k : {kDecisionNode, kChanceNode, kControlledNode}) {
                for (ModelNode* n : list_of(m.doc, k)) {
                    if (!pending.count(n)) continue;
                    any = true;
                    bool blocked = false;
                    for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                        if (pending.count(a->from) && (!relaxed || (a->flags & kArcInformation))) blocked = true;
                    if (blocked) {
                        if (k == kDecisionNode) blocked_decision = true;
                        continue;
                    }
                    if (!relaxed && k == kChanceNode && blocked_decision) {
                        bool leads = false;
                        for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
                            if (a->to->kind == kDecisionNode && pending.count(a->to)) leads = true;
                        if (!leads) continue;
                    }
                    chosen = n;
                    break;
                }
                if (chosen) break;
            }
            if (chosen) break;
        }
        if (!any || !chosen) break;
        place(chosen, false);
    }
    return chain;
}

std::vector<std::string> chain_in(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = text.find("\r\nsequence:\r\n\r\n");
    if (at == std::string::npos) return out;
    std::string rest = text.substr(at + 15);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = rest.find(" then\r\n", start);
        out.push_back(rest.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 7;
    }
    return out;
}

TEST(GenerationOrder, DeclarationsAndChainFollowTheListScansOnRandomModels) {
    const int saved_batch = error_state.batch_mode;
    error_state.batch_mode = 1;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        RandomModel m(seed);
        const GeneratedProgram p = generate_program(m.doc);
        ASSERT_EQ(p.result, 1);
        EXPECT_EQ(declarations_in(p.text), declaration_order_by_passes(m)) << p.text;
        EXPECT_EQ(chain_in(p.text), chain_by_scans(m)) << p.text;
    }
    error_state.batch_mode = saved_batch;
}

}  // namespace
}  // namespace jov

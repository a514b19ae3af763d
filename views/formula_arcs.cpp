/*
 * Derives dependence arcs from the node names used in table entries. construct_arcs_from_formulas
 * takes a snapshot and calls delete_superfluous_arcs, which clears the marks of all arcs, has
 * mark_formula_arcs mark or make the arcs into every node, and only then looks for unmarked arcs
 * to remove. The shared state is kMarkVisited on the arcs, which stands for "needed by a formula"
 * from the clearing until the removal loop ends. mark_formula_arcs on its own adds marks and
 * leaves old ones standing.
 */
#include "views/formula_arcs.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prompt.h"
#include "lang/scanner.h"
#include "lang/words.h"
#include "model/drawing_undo.h"
#include "model/generate.h"
#include "model/string_table.h"

namespace jov {

namespace {

// Scanner errors inside a formula are neither shown nor logged: such an entry names nothing.
struct SilentErrors {
    // The former value is kept instead of assuming 0, so nested use works, and the destructor puts
    // it back even when a scan throws.
    int saved = error_state.silent_errors;
    SilentErrors() { error_state.silent_errors = 1; }
    ~SilentErrors() { error_state.silent_errors = saved; }
};

bool is_link_entry(const std::string& text) { return !text.empty() && text[0] == '='; }

// A cheap filter before scanning: an entry such as 12.5 has no letter and is passed over. Bytes
// from 0x80 up do not count as letters.
bool has_identifier_start(const std::string& text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80 && (char_class_of(c) & kClassLetter)) return true;
    }
    return false;
}

bool has_linked_definition(const ModelNode* n) {
    return (n->flags & (kNodeSharedDefinition | kNodeSharedDefinition2)) != 0;
}

// The first node other than `self` whose identifier is `name`, from the value list down to
// the decision list.
ModelNode* named_node(const CDrawDoc& doc, const ModelNode* self, const std::string& name) {
    // When nodes of different kinds share an identifier, the direction of this loop decides which
    // one gets the arc.
    for (int k = kNodeKindCount - 1; k >= 0; --k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            if (n != self && n->GetName(false) == name) return n;
    return nullptr;
}

// Marks the arc from `from` into `to`, making it when there is none.
bool mark_arc(CDrawDoc& doc, ModelNode* from, ModelNode* to) {
    // A name used twice counts once: for Cost * Cost the first use makes the arc and returns true,
    // the second finds it here and returns false.
    for (ModelArc* a = to->first_in_arc; a; a = a->in_next)
        if (a->from == from) {
            a->marks |= kMarkVisited;
            return false;
        }
    ModelArc* made = add_dependence_arc(doc, from, to);
    if (made) made->marks |= kMarkVisited;
    return made != nullptr;
}

int scan_table(CDrawDoc& doc, ModelNode* node, int which, TextScanner& scanner) {
    if (!node->tables[which]) return 0;
    // A table that cannot be decoded counts as naming nothing, just like an absent one.
    const auto entries = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
    if (!entries) return 0;
    int made = 0;
    for (const std::string& entry : *entries) {
        if (is_link_entry(entry) || !has_identifier_start(entry)) continue;
        // A leading byte of 0x80 or more is cut off before scanning, so the scanner sees only the
        // text after it.
        const std::string text =
            !entry.empty() && static_cast<unsigned char>(entry[0]) >= 0x80 ? entry.substr(1) : entry;
        std::vector<TextToken> tokens;
        try {
            tokens = scanner.Tokens(text, true);
        } catch (const JovError&) {
            continue;
        }
        // In f(Cost) + a.Size, f is skipped for its parenthesis and Size for the period before it,
        // while Cost and a are looked up as nodes.
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind != kTokenName) continue;
            // A function call, and a name after a period (a member), name no node.
            if (i + 1 < tokens.size() && tokens[i + 1].kind == kOpLParen) continue;
            if (i > 0 && tokens[i - 1].kind == kOpDot) continue;
            if (ModelNode* from = named_node(doc, node, tokens[i].text)) made += mark_arc(doc, from, node) ? 1 : 0;
        }
    }
    return made;
}

// Each test spares one sort of arc: those a formula needs, those with kind or membership flags,
// those touching a dummy node, and those with no value node at either end.
bool is_superfluous(const ModelArc* a) {
    if (a->marks & kMarkVisited) return false;
    if (a->flags & (kArcKindBits | kArcMembership)) return false;
    if ((a->from->flags & kNodeDummy) || (a->to->flags & kNodeDummy)) return false;
    if (a->from->kind != kValueNode && a->to->kind != kValueNode) return false;
    const ModelNode* to = a->to;
    // A linked value node without data gives up unmarked arcs only if at least one of its incoming
    // arcs carries kArcValues; otherwise all of them stay.
    if (to->kind == kValueNode && has_linked_definition(to) && !to->HasData()) {
        bool conditioned = false;
        for (const ModelArc* in = to->first_in_arc; in; in = in->in_next) conditioned |= (in->flags & kArcValues) != 0;
        if (!conditioned) return false;
    }
    return true;
}

}  // namespace

ModelArc* add_dependence_arc(CDrawDoc& doc, ModelNode* from, ModelNode* to) {
    if (from == to) return nullptr;
    ModelArc* arc = doc.NewArc(kArcInformation, from, to);
    if (!arc) raise_engine_error(kErrInsufficientMemory);
    return arc;
}

int mark_formula_arcs(CDrawDoc& doc, ModelNode* node) {
    SilentErrors quiet;
    TextScanner scanner;
    int made = scan_table(doc, node, 0, scanner);
    if (node->HasData() || has_linked_definition(node)) made += scan_table(doc, node, 1, scanner);
    // A linked value node without data of its own depends on the nodes that share its source.
    if (node->kind == kValueNode && !node->HasData() && has_linked_definition(node) && node->link_source) {
        // Another value node qualifies only with data of its own, so this rule never makes two
        // linked value nodes without data depend on each other.
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* other = doc.node_first[k]; other; other = other->next)
                if (other != node && (other->HasData() || other->kind != kValueNode) &&
                    other->link_source == node->link_source)
                    made += mark_arc(doc, other, node) ? 1 : 0;
    }
    return made;
}

void delete_superfluous_arcs(CDrawDoc& doc, bool without_asking, int* added, int* removed) {
    // A mark left from an earlier run would protect an arc that no formula uses any more.
    for (ModelArc* a = doc.arc_first; a; a = a->next) a->marks &= ~kMarkVisited;
    int made = 0;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next) made += mark_formula_arcs(doc, n);
    int gone = 0;
    bool ask = !without_asking;
    for (ModelArc* a = doc.arc_first; a;) {
        // Fetched before the removal, since the arc must not be read after RemoveArc.
        ModelArc* next = a->next;
        if (is_superfluous(a)) {
            int answer = kPromptYes;
            if (ask) {
                PromptRequest request;
                request.button_count = 4;
                request.caption = "Delete Arc";
                request.question = "Delete superfluous arc from \"" + a->from->GetName(false) + "\" to \"" +
                                   a->to->GetName(false) + "\"?";
                request.yes_text = "Yes";
                request.first_option = "Yes &All";
                request.second_option = "&No";
                request.cancel_text = "No A&ll";
                answer = ask_prompt(request);
            }
            // "No All" ends the loop but keeps the removals already agreed to; a plain "No"
            // matches neither test and just moves on to the next arc.
            if (answer == kPromptCancel) break;
            if (answer == kPromptYes || answer == kPromptFirstOption) {
                if (answer == kPromptFirstOption) ask = false;
                doc.RemoveArc(a, 0);
                ++gone;
            }
        }
        a = next;
    }
    // Both counts are written only on normal completion, so a caller sees its old values after an
    // exception.
    if (added) *added = made;
    if (removed) *removed = gone;
}

bool construct_arcs_from_formulas(CDrawDoc& doc) {
    // The snapshot has to precede the first new arc, because both the failure path and a later
    // undo return to it.
    save_drawing_undo(doc, kConstructArcsCaption);
    int added = 0, removed = 0;
    try {
        delete_superfluous_arcs(doc, false, &added, &removed);
    } catch (...) {
        // Arcs made before the failure go again with the snapshot.
        undo_drawing(doc, -1);
        throw;
    }
    if (added == 0 && removed == 0) {
        cancel_drawing_undo(doc);
        return false;
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    doc.GenerateDefaultTree(false);
    return true;
}

}  // namespace jov

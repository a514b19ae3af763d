/*
 * Turns a document's annotations into a flat list of text lines, each flagged as heading or plain.
 * The listing walks the document's linked lists of nodes, arcs and tree nodes and passes over
 * items without text. For each one kept it adds the heading, a blank line, the split annotation
 * text and two blank lines. Headings are built by the two label functions, which put names through
 * the same one-line form. The document is only read.
 */
#include "views/annotation_print.h"

#include <cstring>

namespace jov {

namespace {

// The name on one line (its lines joined by a blank), the first character made a letter.
std::string one_line(const char* text, std::size_t length) {
    std::string s = model_name_form(text, length, true);
    // The first character is overwritten, not prefixed, so a leading '1' becomes 'N'. Only ASCII
    // letters pass, and an empty name stays empty.
    if (!s.empty() && !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) s[0] = 'N';
    return s;
}

// An annotation's lines: carriage returns dropped, tabs made blanks, over-long lines split.
void add_annotation(std::vector<AnnotationLine>& out, const char* text) {
    std::string line;
    auto flush = [&out, &line] {
        out.push_back({line, false});
        line.clear();
    };
    for (const char* p = text; *p; ++p) {
        if (*p == '\r') continue;
        // Flushing on every newline keeps empty lines inside an annotation.
        if (*p == '\n') {
            flush();
            continue;
        }
        // The length is tested before a character is added, so 16399 characters stay one line and
        // 16400 give lines of 16399 and 1.
        if (line.size() == kAnnotationLineMax) flush();
        line += *p == '\t' ? ' ' : *p;
    }
    // The last line is pushed even when empty: "a\n" gives "a" and an empty line.
    flush();
}

void blank(std::vector<AnnotationLine>& out, int count) {
    for (int i = 0; i < count; ++i) out.push_back({std::string(), false});
}

// Must be asked before add_annotation, which reads through the pointer and would add an empty line
// for an empty text.
bool annotated(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

std::string annotation_node_label(const ModelNode& node) {
    // Any kind other than the three tested gets the "Controlled Event: " label.
    const char* kind = node.kind == kValueNode     ? "Value: "
                       : node.kind == kChanceNode  ? "Chance Event: "
                       : node.kind == kDecisionNode ? "Decision: "
                                                    : "Controlled Event: ";
    return kind + (node.name ? one_line(node.name, std::strlen(node.name)) : std::string());
}

std::string annotation_tree_node_label(const TreeNode& node) {
    if (node.tree_kind == kTreeEndpoint) return "Tree node, Endpoint";
    std::string label = node.tree_kind == kChanceNode ? "Tree node, Chance: " : "Tree node, Decision: ";
    const TextBlock* block = node.text_block;
    // A missing block gives "(Unnamed)", but a block whose text is null gives just the kind with
    // no name.
    if (block == nullptr) return label + "(Unnamed)";
    return label + (block->text ? one_line(block->text, static_cast<std::size_t>(block->text_length)) : std::string());
}

std::vector<AnnotationLine> annotation_listing(const CDrawDoc& doc) {
    std::vector<AnnotationLine> out;
    // The title and two blank lines are always there, so a document without annotations still
    // gives three lines.
    out.push_back({"Annotations for: " + doc.title, true});
    blank(out, 2);
    for (int kind : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
        for (const ModelNode* n = doc.node_first[kind]; n; n = n->next) {
            if (!annotated(n->comment)) continue;
            out.push_back({annotation_node_label(*n), true});
            blank(out, 1);
            add_annotation(out, n->comment);
            blank(out, 2);
        }
    // Both ends of an annotated arc are dereferenced for the labels, so neither may be null.
    for (const ModelArc* a = doc.arc_first; a; a = a->next) {
        if (!annotated(a->text)) continue;
        out.push_back({"Influence", true});
        out.push_back({"    from " + annotation_node_label(*a->from), false});
        out.push_back({"    to " + annotation_node_label(*a->to), false});
        blank(out, 1);
        add_annotation(out, a->text);
        blank(out, 2);
    }
    for (const TreeNode* t = doc.tree_first; t; t = t->next) {
        if (!annotated(t->extra_text)) continue;
        out.push_back({annotation_tree_node_label(*t), true});
        blank(out, 1);
        add_annotation(out, t->extra_text);
        blank(out, 2);
    }
    return out;
}

}  // namespace jov

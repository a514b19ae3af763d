// Text utilities of program generation: comment guards, objective rewriting, line breaking,
// dimensions and identifiers, and the error node's highlight.
#include <cctype>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/generate.h"

namespace jov {

namespace {

// Prepares the text that goes into a generated program and selects the node or tree node an error
// belongs to. The text functions build their result from their arguments and share no state.
// Comment guarding and objective rewriting both rest on the plain substring replacement here,
// which goes left to right in one pass and never looks again at what it inserted. The two
// highlight methods work on the document instead, where tree_canvas_active decides which of the
// two views gets the selection.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

// Bytes from 0x80 up count as separators whatever the locale.
bool is_word_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '_');
}

}  // namespace

// Each marker gives way to two underscores, so the text keeps its length and no new marker can
// form from the replacements.
std::string mangle_comment_markers(std::string text) {
    replace_all(text, "//", "__");
    replace_all(text, "/*", "__");
    replace_all(text, "*/", "__");
    return text;
}

std::string rewrite_objective_text(const std::string& attribute_names, int attribute_count,
                                   const std::string& text) {
    // 1. Display parts: from '|' to the next CR LF (kept), else to the next '}' (kept), else to
    // the end of the text.
    std::string t;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '|') {
            t += text[i++];
            continue;
        }
        // With a CR LF ahead, a nearer '}' is dropped too: "a|b}c", CR LF, "d" leaves "a", CR LF,
        // "d". The character at end is never '|', so the loop moves on.
        std::size_t end = text.find("\r\n", i);
        if (end == std::string::npos) end = text.find('}', i);
        if (end == std::string::npos) end = text.size();
        i = end;
    }
    // 2. Lines joined by ','.
    replace_all(t, "\r\n", ",");
    // 3. Blanks around every other character, and at both ends.
    std::string spaced = " ";
    for (char c : t) {
        if (is_word_char(c)) {
            spaced += c;
        } else {
            // Each separator brings its own two blanks, so neighbouring words never share one. In
            // "x+x", spaced as " x + x ", a single pass finds both, while "x2" stays whole and
            // does not match " x ".
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        }
    }
    spaced += ' ';
    // 4. Attribute names as $k.
    std::size_t pos = 0;
    // An empty name is skipped but still uses up its number: "cost", an empty line and "qty" give
    // $1 and $3.
    for (int k = 1; k <= attribute_count && pos < attribute_names.size(); ++k) {
        std::size_t end = attribute_names.find("\r\n", pos);
        std::string name = attribute_names.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? attribute_names.size() : end + 2;
        const std::string id = model_name_form(name.data(), name.size(), false);
        if (!id.empty()) replace_all(spaced, " " + id + " ", " $" + std::to_string(k) + " ");
    }
    // 5. The path probability.
    replace_all(spaced, " pathprob ", " $0 ");
    // 6. No blanks.
    std::string out;
    for (char c : spaced)
        if (c != ' ') out += c;
    return out;
}

// Appends to out; the last piece gets no CR LF of its own.
void wrap_program_line(std::string& out, const std::string& text, std::size_t limit) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        const std::size_t rest = n - pos;
        const std::size_t crlf = text.find("\r\n", pos);
        if (crlf == std::string::npos && rest <= limit - 2) {
            out.append(text, pos, rest);
            return;
        }
        if (crlf != std::string::npos && crlf - pos <= limit - 2) {
            out.append(text, pos, crlf + 2 - pos);
            pos = crlf + 2;
            continue;
        }
        // Break after the last ';' (then ',', '+', '-', '*', ' ') at position limit - 2 or before;
        // a separator further on does not hide an earlier one.
        std::size_t cut = std::string::npos;
        // The kind of separator outranks its position. With limit 10, "a=b;c+d+e+f" is cut after
        // the ';' at 3 although a '+' stands at 7, and the remaining 7 characters fit.
        for (char c : {';', ',', '+', '-', '*', ' '}) {
            const std::size_t window = std::min(limit, rest);
            for (std::size_t k = std::min(window, limit - 1); k-- > 0;) {
                if (text[pos + k] == c) {
                    cut = k;
                    break;
                }
            }
            if (cut != std::string::npos) break;
        }
        if (cut == std::string::npos) raise_engine_error(kErrLineTooLong);
        out.append(text, pos, cut + 1);
        out += "\r\n";
        pos += cut + 1;
    }
}

// A dimension of 0 is written as 1, so 3 rows and 0 columns give "[3][1]".
std::string dimension_text(const ModelNode& node) {
    return "[" + std::to_string(node.rows ? node.rows : 1) + "][" +
           std::to_string(node.columns ? node.columns : 1) + "]";
}

std::string node_identifier(const ModelNode& node) { return node.GetName(false); }

void CDrawDoc::HighlightErrorNode(ModelNode* node, bool skip_hidden) {
    if (!node || (skip_hidden && (node->flags & kNodeHidden))) return;
    RedrawSelection();
    if (tree_canvas_active && node->first_tree_node) {
        Select(kSelTreeNode, node->first_tree_node, true);
        return;
    }
    // A node without a tree node can only be shown as a node, so the tree canvas is left first.
    tree_canvas_active = false;
    Select(kSelNode, node, true);
}

// A how of 0 selects the branch; 2 prefers the model node unless the tree canvas is active; other
// values select the tree node.
void CDrawDoc::HighlightErrorTreeNode(TreeNode* tree_node, int how) {
    RedrawSelection();
    if (!tree_node) return;
    if (how == 2 && tree_node->model_node && !tree_canvas_active) {
        Select(kSelNode, tree_node->model_node, true);
        return;
    }
    tree_canvas_active = true;
    Select(how == 0 ? kSelTreeBranch : kSelTreeNode, tree_node, true);
}

}  // namespace jov

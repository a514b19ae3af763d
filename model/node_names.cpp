// Small node services: the default name of a new node, a node's rectangle on the diagram (a
// collection's sized by its title), the collapse box, and the element references that fill
// node data from an array node.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/scanner.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/string_table.h"

namespace jov {

namespace {

// The side factor of a collection's collapse box, shared with the diagram's drawing.
constexpr int collapse_box_factor = 3;
// Added on each side, so an expanded plain node grows by 6 in width and height.
constexpr std::int32_t kNodeInflate = 3;

// The form must hold exactly one %d. The forms used in FillNodeData fit the buffer with any int.
std::string fill_element(const char* form, int t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, form, t);
    return buffer;
}

}  // namespace

// Returns an empty name for a kind not listed here. The collection flag matters for value nodes
// only.
std::string CDrawDoc::MakeDefaultNodeName(int kind, bool collection) const {
    const char* word = nullptr;
    switch (kind) {
    case kDecisionNode: word = "Decision"; break;
    case kChanceNode: word = "Chance"; break;
    case kControlledNode: word = "Controlled"; break;
    case kValueNode: word = collection ? "Collection" : "Value"; break;
    default: return {};
    }
    // Takes the lowest free number, so gaps are filled: with Chance1 and Chance3 present the
    // result is Chance2. Nothing is reserved; until a node bears the name, the next call returns
    // it again.
    for (int n = 1;; ++n) {
        const std::string name = word + std::to_string(n);
        if (!FindNode(name)) return name;
    }
}

// Works on a copy, so the stored box stays as it is. For a collection it also sets char_width and
// half_char_height, which GetCollapseBoxRect depends on. A plain node ignores extra.
Rect CDrawDoc::ComputeNodeRect(ModelNode* node, bool expand, bool extra) {
    Rect r = node->box;
    if (!(node->flags & kNodeCollection)) {
        if (expand) {
            r.left -= kNodeInflate;
            r.top -= kNodeInflate;
            r.right += kNodeInflate;
            r.bottom += kNodeInflate;
        }
        return r;
    }
    const ModelCanvas& canvas = Canvas();
    const LogFont& font = infl_base_font;
    const std::string title = node->GetName(true);
    const std::int32_t w = canvas.text_width(title, font);
    char_width = canvas.average_char_width(font);
    // Never below 4: a width of 16 gives 4 and a width of 20 gives 5.
    const std::int32_t pad = char_width > 15 ? char_width / 4 : 4;
    half_char_height = canvas.line_height(font) / 2;
    // Leaves room for one widest character beside the title and keeps very short titles from
    // making the box too narrow.
    const std::int32_t title_width = std::max(canvas.max_char_width(font) + w, 4 * infl_min_unit);
    if (node->flags & kNodeCollapsed) {
        // A collapsed collection keeps its left and bottom edges and shrinks to one title line.
        // The top is set before extra lowers the bottom, so extra makes the box taller instead of
        // shifting it. Here expand has no effect.
        r.top = r.bottom - 2 * half_char_height;
        if (extra) r.bottom += half_char_height;
        r.right = r.left + title_width;
    } else if (expand) {
        // For an open collection expand takes precedence, and extra then adds nothing more.
        r.right += pad;
        r.left -= pad;
        r.bottom += half_char_height;
        r.top -= pad;
    } else if (extra) {
        r.bottom += half_char_height;
    }
    return r;
}

Rect CDrawDoc::GetCollapseBoxRect(ModelNode* node) {
    // Must run before the side is worked out, because it refreshes char_width for a collection.
    const Rect r = ComputeNodeRect(node, false, false);
    // Halving first rounds down: a char_width of 9 gives 4 * 4 = 16. The square sits 2 units
    // inside the lower left corner.
    const std::int32_t side = (2 * collapse_box_factor - 2) * (char_width / 2);
    return Rect{r.left + 2, r.bottom - side - 2, r.left + side + 2, r.bottom - 2};
}

// The members are the nodes at the far end of the outgoing arcs. A collection without arcs, or a
// node that is no collection, gives an all-zero rectangle.
Rect CDrawDoc::GetCollectionBounds(ModelNode* node) {
    if (!(node->flags & kNodeCollection) || !node->first_out_arc) return Rect{0, 0, 0, 0};
    Rect b{0, 0, 0, 0};
    bool first = true;
    for (ModelArc* a = node->first_out_arc; a; a = a->out_next) {
        const Rect r = ComputeNodeRect(a->to, false, false);
        // Starting from the first member matters: merging with the zero rectangle would stretch
        // the bounds to the origin.
        if (first) {
            b = r;
            first = false;
            continue;
        }
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

// Returns the number of index values, or -1 on failure, when is_number and base are left
// untouched. The count comes from the compiled symbol if a program could be generated, else from
// the node's own intervals. Call it with no text capture open, since the clean-up ends captures
// until none is left.
int CDrawDoc::ResolveInstanceIndex(ModelNode* node, int& is_number, std::string& base, CompiledModel& model) {
    if (node->kind != kValueNode || node->dimensions != 1 || node->instance_count <= 0) return -1;
    int count = -1;
    bool compiled = false;
    try {
        GenerateOptions options;
        options.partial = true;
        options.target_name = node_identifier(*node);
        const GeneratedProgram program = generate_program(*this, options);
        if (program.result) {
            // The compile call is not handed the program text, so the text is put into the capture
            // buffer first and the source position is reset.
            scanner_globals.source_marker = SourceMarker{};
            text_capture_begin(static_cast<std::uint32_t>(program.text.size() + 0x1000), 0x10000);
            text_sink.text_capture_buffer->Append(program.text.data(), static_cast<std::uint32_t>(program.text.size()));
            try {
                // A failed compile of the reduced program only means no count: nothing is shown.
                compile_generated_program(model, title, 1, 0, this, nullptr);
            } catch (...) {
                while (text_sink.text_capture_count != 0) text_capture_end();
                throw;
            }
            while (text_sink.text_capture_count != 0) text_capture_end();
            compiled = true;
        }
    } catch (const JovError&) {
        return -1;
    }
    if (compiled) {
        Symbol* s = model.FindSymbol(node_identifier(*node));
        // The bounds are read from the symbol the alias stands for; one step is followed.
        if (s && (s->value_flags & kValueAlias) && s->alias_target) s = s->alias_target;
        if (!s) return -1;
        // Both bounds are inclusive: 0 to 4 gives 5.
        count = s->high_bound() - s->low_bound() + 1;
        const std::string entry = table_entry(*node, 1, 0);
        const std::size_t semi = entry.find(';');
        base = semi == std::string::npos ? std::string() : entry.substr(0, semi);
        // An empty base also passes as a number. A sign or any other non-digit makes it a named
        // base.
        is_number = std::all_of(base.begin(), base.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ? 1 : 0;
        if (is_number) base.clear();
        return count;
    }
    count = 0;
    // Adds the inclusive width of each interval: 0 to 2 and 3 to 4 give 3 + 2 = 5.
    for (int i = 0; i < node->instance_count; ++i)
        count += node->GetInstanceBound(i, false) - node->GetInstanceBound(i, true) + 1;
    is_number = 1;
    base.clear();
    return count;
}

// Writes one tab-terminated reference for each cell from first to last while the array has
// elements left. It returns 0 when the source cannot be used, and 1 otherwise, even if fewer
// references or none were written.
int CDrawDoc::FillNodeData(const std::string& source, int first, int last, std::string& out, bool quiet,
                           CompiledModel& model) {
    out.clear();
    if (source.empty()) {
        if (!quiet) show_warning("Please specify data to fill.");
        return 0;
    }
    std::string name = source;
    std::string bracket;
    int start = 0;
    // "Rates[2]" splits into the name "Rates" and start 2. A missing closing bracket takes the
    // rest of the text, and a negative or non-numeric index becomes 0.
    const std::size_t open = source.find('[');
    if (open != std::string::npos) {
        name = source.substr(0, open);
        const std::size_t close = source.find(']', open);
        bracket = source.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        start = std::max(0, std::atoi(bracket.c_str()));
    }
    ModelNode* node = FindNode(name);
    if (!node) {
        if (!quiet) show_warning("Node \"" + name + "\" not found. Unable to continue.");
        return 0;
    }
    if (node->dimensions == 0) {
        if (!quiet) show_warning("Node \"" + name + "\" is a scalar. Unable to continue.");
        return 0;
    }
    enum Mode { kRows, kColumns, kInstances };
    Mode mode = node->instance_count > 0 ? kInstances : kRows;
    const char* form = nullptr;
    bool second_bracket = false;
    if (node->dimensions == 1 && node->columns != 0) {
        form = "[%d]";
        mode = kColumns;
    } else if ((node->dimensions == 1 && node->rows != 0) || node->columns == 1) {
        form = "[%d][0]";
    } else if (node->rows == 1) {
        form = "[0][%d]";
        mode = kColumns;
        second_bracket = true;
    } else if (node->dimensions == 2) {
        // A quiet call cannot ask, so it runs down the first column.
        if (quiet || !ask_yes_no("Fill with the first row of the array?\n(No will fill with first column.)")) {
            form = "[%d][0]";
        } else {
            form = "[0][%d]";
            mode = kColumns;
            second_bracket = true;
        }
    } else {
        form = "[%d]";
    }

    int bound = 0;
    std::string base;
    bool named_base = false;
    if (mode == kInstances) {
        int is_number = 1;
        const int count = ResolveInstanceIndex(node, is_number, base, model);
        if (is_number) {
            form = "[%d]";
            // Numeric indexes begin at the first interval's lower bound: with 2 and a count of 5
            // they run from 2 to 6. A count of -1 puts the bound below the start, so nothing is
            // written.
            const int f = node->GetInstanceBound(0, true);
            bound = count + f;
            if (start < f) start = f;
            if (start >= bound) start = f;
        } else {
            // With a named base the start is the offset after the plus sign: "[t + 3]" gives 3,
            // and "[t]" gives 0.
            const std::size_t plus = bracket.find('+');
            start = plus == std::string::npos ? 0 : std::atoi(bracket.c_str() + plus + 1);
            if (start >= count) start = 0;
            bound = count;
            named_base = true;
        }
    } else {
        bound = mode == kColumns ? node->columns : node->rows;
        if (start >= bound) start = 0;
    }
    // When the column varies, the start comes from the second bracket: "A[0][2]" starts at 2,
    // replacing the value read from the first.
    if (second_bracket) {
        const std::size_t close = source.find(']');
        if (close == std::string::npos) {
            start = 0;
        } else {
            std::string rest = source.substr(close + 1);
            rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == '[' || c == ']'; }),
                       rest.end());
            start = std::atoi(rest.c_str());
        }
    }
    for (int i = first, k = 0; i <= last; ++i, ++k) {
        const int t = start + k;
        // Ends early when the array runs out: 5 cells from start 2 with bound 5 get the elements
        // 2, 3 and 4.
        if (t >= bound) break;
        out += name;
        if (named_base)
            out += t == 0 ? "[" + base + "]" : "[" + base + " + " + std::to_string(t) + "]";
        else
            out += fill_element(form, t);
        out += '\t';
    }
    return 1;
}

}  // namespace jov

// Linked value nodes made in a batch and placed in a rectangular spiral around the first, and
// the creation of such nodes from a workbook's ranges with their links and data.
#include "links/linked_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/identifier.h"
#include "links/link_internal.h"
#include "links/link_sources.h"
#include "links/link_utilities.h"
#include "model/string_table.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// ModelNode.role_flags of a node a batch made.
constexpr std::uint32_t kRoleLinkedValue = 0x20;

// Moves the position and the box by the same amount, so their offset stays. The cx and cy fields
// are left alone; create_linked_value_node copies them once the node is placed.
void shift_node(ModelNode* node, std::int32_t dx, std::int32_t dy) {
    node->x += dx;
    node->y += dy;
    node->box.left += dx;
    node->box.right += dx;
    node->box.top += dy;
    node->box.bottom += dy;
}

// Steps 1 to 4 run right, up, left and down around the bounds of the nodes placed so far, with y
// growing downwards. The shifts expect a box centred on the origin, where left is -right and top
// is -bottom; then each new box lands one gap from the last and in line with its run. The state
// carries over from call to call, so nodes must come in one by one.
void place_in_spiral(CDrawDoc& model, ModelNode* node) {
    LinkedNodePlacement& p = linked_node_placement();
    const std::int32_t gx = node_gap_x(model), gy = node_gap_y(model);
    // A reference, not a copy: after shift_node the comparisons below see the box at its new
    // place.
    const Rect& n = node->box;
    switch (p.step) {
    case 0:
        // The first node stays where the caller put it and becomes the whole bounds; the run to
        // the right starts at its top right corner.
        p.bounds = n;
        p.step = 1;
        p.run_x = n.right;
        p.run_y = n.top;
        return;
    case 1:
        shift_node(node, gx + p.run_x + n.right, p.run_y + n.bottom);
        p.bounds.bottom = std::max(p.bounds.bottom, n.bottom);
        // A node wholly beyond the bounds turns the corner. With a first box from x 300 to 400 and
        // a gap of 24, a second box 100 wide lands at 424 to 524, so the next node already goes
        // up. run_x becomes its left edge, to which the upward run aligns.
        if (n.left > p.bounds.right) {
            p.step = 2;
            p.bounds.right = n.right;
            p.run_x = n.left;
        } else {
            p.run_x = n.right;
        }
        return;
    case 2:
        shift_node(node, p.run_x + n.right, p.run_y - gy - n.bottom);
        p.bounds.right = std::max(p.bounds.right, n.right);
        // The corner node's bottom edge becomes run_y, the line on which the boxes of the run to
        // the left stand.
        if (n.bottom < p.bounds.top) {
            p.step = 3;
            p.bounds.top = n.top;
            p.run_y = n.bottom;
        } else {
            p.run_y = n.top;
        }
        return;
    case 3:
        shift_node(node, p.run_x - gx - n.right, p.run_y - n.bottom);
        p.bounds.top = std::min(p.bounds.top, n.top);
        // From here run_x holds the corner node's right edge, to which the boxes of the downward
        // run align.
        if (n.right < p.bounds.left) {
            p.step = 4;
            p.bounds.left = n.left;
            p.run_x = n.right;
        } else {
            p.run_x = n.left;
        }
        return;
    default:
        shift_node(node, p.run_x - n.right, p.run_y + gy + n.bottom);
        p.bounds.left = std::min(p.bounds.left, n.left);
        // run_x still holds the right edge of this column, so step 1 goes on from it one gap
        // further right, with tops aligned to run_y.
        if (n.top > p.bounds.bottom) {
            p.step = 1;
            p.bounds.bottom = n.bottom;
            p.run_y = n.top;
        } else {
            p.run_y = n.bottom;
        }
        return;
    }
}

// Keeps empty pieces, so positions stay meaningful: "a//b" gives "a", "" and "b", and an empty
// text gives one empty piece.
std::vector<std::string> split_at(const std::string& text, char c) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(c, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

std::string without_quotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    return text;
}

std::string number_text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// A read value as node data: 1 a number, 2 a truth value, 3 a text in double quotes.
std::string value_text(int kind, double number, const std::string& text) {
    // A NaN counts as true, like any number other than 0.
    if (kind == 2) return number != 0 || std::isnan(number) ? "@true" : "@false";
    if (kind == 3) return "\"" + text + "\"";
    return number_text(number);
}

// Table 1 holds the node's values, the same table find_node_linked_to_range searches for
// references. A failed store is raised as an error, so callers need no result to check.
void store_data(CDrawDoc& model, ModelNode* node, const std::vector<std::string>& entries, int row_length) {
    if (!store_string_table(model.pool, *node, 1, entries, row_length)) raise_engine_error(kErrInsufficientMemory);
}

}  // namespace

// One placement serves all models. Code that calls create_linked_value_node directly has to set
// step to 0 to begin a new spiral, else its node continues the previous one.
LinkedNodePlacement& linked_node_placement() {
    static LinkedNodePlacement placement;
    return placement;
}

std::int32_t node_gap_x(const CDrawDoc& model) {
    // The absolute value keeps the gap positive for a negative unit: grid size 6 and unit -2 give
    // 24 here and 18 in node_gap_y.
    return static_cast<std::int32_t>(std::lround(2.0 * model.infl_grid_size * std::fabs(model.infl_unit)));
}

std::int32_t node_gap_y(const CDrawDoc& model) {
    return static_cast<std::int32_t>(std::lround(1.5 * model.infl_grid_size * std::fabs(model.infl_unit)));
}

namespace {

// The name asked for, or, when a node of the model has it, the name and the first number from 2
// on that no node has: two nodes of one name would not compile.
std::string free_node_name(const CDrawDoc& model, const std::string& name) {
    if (!model.FindNodeByName(name)) return name;
    for (int k = 2;; ++k) {
        const std::string numbered = name + " " + std::to_string(k);
        if (!model.FindNodeByName(numbered)) return numbered;
    }
}

}  // namespace

// The order matters: the position goes in before the label is laid out, the spiral needs the
// finished box, and cx, cy and the diagram's extent must be taken from the final place. The node's
// name can differ from the one asked for, so callers read it from the node.
ModelNode* create_linked_value_node(CDrawDoc& model, const std::string& name, std::int32_t x, std::int32_t y) {
    ModelNode* node = model.AddNode(kValueNode, free_node_name(model, name));
    node->role_flags |= kRoleLinkedValue;
    node->x = x;
    node->y = y;
    layout_node_label(model, node, true);
    place_in_spiral(model, node);
    node->cx = node->x;
    node->cy = node->y;
    BoundingBox& e = model.infl_bbox;
    e.min_x = std::min<double>(e.min_x, node->box.left);
    e.min_y = std::min<double>(e.min_y, node->box.top);
    e.max_x = std::max<double>(e.max_x, node->box.right);
    e.max_y = std::max<double>(e.max_y, node->box.bottom);
    return node;
}

// "Sales/=Q1!B2:B5/Number/4/4/1" gives name "Sales", location "Q1!B2:B5", type "Number", count 4,
// 4 rows and 1 column. Missing fields read as empty texts, or as 0 for the three numbers.
RangeNameEntry split_range_name_entry(const std::string& entry) {
    const std::vector<std::string> f = split_at(entry, '/');
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    RangeNameEntry r;
    r.name = field(0);
    r.location = field(1);
    if (!r.location.empty() && r.location[0] == '=') r.location.erase(0, 1);
    r.type = field(2);
    r.count = std::atoi(field(3).c_str());
    r.rows = std::atoi(field(4).c_str());
    r.columns = std::atoi(field(5).c_str());
    return r;
}

LinkedValuesResult create_linked_values(CDrawDoc& model, const std::vector<RangeNameEntry>& ranges,
                                        const LinkedValuesRequest& request, RangeValueReader read) {
    LinkedValuesResult result;
    create_linked_values(model, ranges, request, read, result);
    return result;
}

void create_linked_values(CDrawDoc& model, const std::vector<RangeNameEntry>& ranges,
                          const LinkedValuesRequest& request, RangeValueReader read, LinkedValuesResult& result) {
    // The result is reset first and then filled as the loop goes, so it lists the nodes and
    // failures up to the point where an error ends the batch.
    result = LinkedValuesResult{};
    const int n = static_cast<int>(ranges.size());
    const DiagramMetrics metrics = diagram_metrics(model);
    std::int32_t x0 = 0;
    if (count_model_nodes(model, true) > 0) {
        const BoundingBox extent = diagram_extent(model);
        const double font_height = request.font_height > 0 ? request.font_height : metrics.char_height;
        const double right = extent.min_x <= extent.max_x ? extent.max_x : 0.0;
        // The batch starts to the right of the existing diagram, further away the more ranges
        // there are: 10 ranges at height 10 beside an extent ending at 400 start at 400 + 10 * 6 *
        // 2 = 520. In an empty model it starts at 0.
        x0 = static_cast<std::int32_t>(right + font_height * 6 * std::max(n / 4, 1));
    }
    linked_node_placement().step = 0;
    bool first = true;
    for (const RangeNameEntry& range : ranges) {
        const std::string& p = range.name;
        const std::string location = without_quotes(range.location);
        const bool formula = range.type == "Formula";
        const std::size_t bang = location.find('!');
        // A name without a sheet takes the sheet of its location: "Sales" at "Q1!B2" becomes
        // "Q1!Sales". A name that has its own sheet stays as it is.
        const std::string reference =
            p.find('!') == std::string::npos && bang != std::string::npos ? location.substr(0, bang) + "!" + p : p;
        std::string label = p;
        if (request.prefix_sheet) label = reference.substr(0, reference.find('!')) + "\r\n" + p;

        int kind = 1;
        std::vector<double> numbers;
        std::vector<std::string> texts;
        if (!formula) {
            // The count comes from parsed text and may be negative; without the max the cast would
            // ask for a huge vector.
            numbers.assign(static_cast<std::size_t>(std::max(range.count, 0)), 0.0);
            texts.assign(static_cast<std::size_t>(std::max(range.count, 0)), std::string());
            kind = read ? read(request.resolved_path, reference, model.run_options.IgnoreUnsuppDataTypes, numbers,
                               texts)
                        : 0;
            // A range that cannot be read makes no node and leaves `first` set, so the next
            // readable range takes the start position and the relink question.
            if (kind == 0) {
                result.failed.push_back(p);
                continue;
            }
        }
        const std::string name = wrap_node_label(model.Canvas(), metrics.node_font, label);
        // Later nodes are created at the origin, as place_in_spiral expects, and are shifted from
        // there.
        ModelNode* node = create_linked_value_node(model, name, first ? x0 : 0, first ? 0 : 0);
        result.nodes.push_back(node);
        int answer = 0;
        const bool ask = first && request.ask_relink;
        first = false;
        if (request.link_kind == 1) {
            node->link_source = find_or_add_link_source(model, nullptr, nullptr, request.workbook, -1, -1,
                                                        LINK_KIND_SPREADSHEET, &answer, ask, false);
        } else {
            set_node_link(model, node, reference, request.workbook, -1, -1, LINK_KIND_SPREADSHEET, &answer, ask, false);
        }
        // Each node overwrites the name, so the result ends with that of the last node made.
        if (request.return_node_name) result.node_name = node->GetName(false);

        auto cell = [&](std::size_t i) {
            return value_text(kind, i < numbers.size() ? numbers[i] : 0.0, i < texts.size() ? texts[i] : std::string());
        };
        // A single formula with a calculation link stores no data, since its definition already
        // names the range. An initialization link stores the reference itself, and other values
        // are stored as read.
        if (range.count <= 1) {
            if (request.link_kind == 1)
                store_data(model, node, {"=" + reference}, 1);
            else if (!formula)
                store_data(model, node, {cell(0)}, 1);
        } else {
            const int r = range.rows, c = range.columns;
            // A range of 2 rows by 3 columns is two-dimensional, while 1 by 5 or 5 by 1 is
            // one-dimensional.
            node->dimensions = r >= 2 && c >= 2 ? 2 : 1;
            if (formula && request.link_kind == 0 && node->dimensions == 1) {
                node->instance_count = 1;
            } else {
                if (r > 1) node->rows = r;
                if (c > 1) node->columns = c;
            }
            if (request.link_kind == 1) {
                std::vector<std::string> entries(static_cast<std::size_t>(std::max(r, 1) * std::max(c, 1)));
                // Only the first entry carries the reference and the rest stay empty: 2 by 3 gives
                // six entries with row length 3. remove_source_links recognises the table by this
                // first entry.
                entries[0] = "=" + reference;
                store_data(model, node, entries, std::max(c, 1));
            } else if (!formula) {
                std::vector<std::string> entries;
                // The number of entries follows count, not rows times columns; cell() supplies 0
                // or an empty text where the reader returned fewer.
                for (int i = 0; i < range.count; ++i) entries.push_back(cell(static_cast<std::size_t>(i)));
                store_data(model, node, entries, std::max(c, 1));
            } else if (r == 1) {
                // A calculated row gets an index range instead of values: 5 columns give "0;4;".
                store_data(model, node, {"0;" + std::to_string(c - 1) + ";"}, 1);
            }
        }
        if (request.program_driver_nodes) {
            // Built from the label before wrapping and numbering, so a number added to keep the
            // node's name unique does not reach the value name.
            const std::string value_name = make_identifier_str(label, '_', '_');
            if (node->portfolio_name) pool_free(model.pool, node->portfolio_name);
            node->portfolio_name =
                pool_strdup_checked(model.pool, value_name.data(), static_cast<std::uint32_t>(value_name.size()));
            node->flags |= NODE_PROGRAM_DRIVER;
        }
        // Formula ranges are not read and keep kind 1, so they become text nodes only when the
        // request asks for it.
        if (request.string_nodes || kind == 3) node->flags |= kNodeStringValue;
    }
}

std::string failed_ranges_text(const std::vector<std::string>& failed) {
    // An empty text means that no range failed, which lets a caller test for it before showing a
    // message.
    if (failed.empty()) return {};
    std::string text =
        "Linked values were not created for the following ranges because they either have no data or contain an invalid data type:";
    for (const std::string& f : failed) text += "\n   " + f;
    return text;
}

}  // namespace jov

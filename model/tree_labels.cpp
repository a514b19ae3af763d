// What the labels of policy trees, policy summaries and the pop-up's data tree show: which
// texts go into which label kind under the document's options, the summary's probabilities
// and bars, and the cell texts of the data tree.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

namespace {

// CDrawDoc.tree_options of policy trees.
constexpr std::uint32_t kHideNodeLabel = 0x1;
constexpr std::uint32_t kHideNodeValue = 0x2;
constexpr std::uint32_t kHideValueBelow = 0x4;
// Attributes disappear only if this bit and kHideAttributesB are both set; either one alone still
// shows them.
constexpr std::uint32_t kHideAttributesA = 0x8;
// Works as a pair with kHideValuesB: the list of values is hidden only when both are set.
constexpr std::uint32_t kHideValuesA = 0x10;
constexpr std::uint32_t kHideValuesB = 0x80;
constexpr std::uint32_t kHideAttributesB = 0x100;
// CDrawDoc.kind_flags of a summary that shows a second probability column.
constexpr std::uint32_t kSecondColumn = 0x80;
// Lower bound for the bar threshold, so that a zero tolerance does not produce bars for
// vanishingly small probabilities.
constexpr double kSmallestBarProbability = 1.1920928955078125e-6;

// A null pointer means the side is absent, whereas an empty string still sets has_left or
// has_right.
TreeLabelText label(int kind, const std::string* left, const std::string* right) {
    TreeLabelText t;
    t.kind = kind;
    if (left) {
        t.has_left = true;
        t.left = *left;
    }
    if (right) {
        t.has_right = true;
        t.right = *right;
    }
    return t;
}

}  // namespace

// Returns the labels in the order of kinds 2, 1, 0. It also changes the node: label_width is
// reset, and a head gets a new branch start.
std::vector<TreeLabelText> CDrawDoc::PolicyTreeHeadLabels(TreeNode* n, const PolicyHeadTexts& x) {
    std::vector<TreeLabelText> labels;
    const std::uint32_t o = tree_options;
    n->label_width = 0;
    if (!x.node_label.empty() && !(o & kHideNodeLabel)) labels.push_back(label(2, nullptr, &x.node_label));
    const bool attributes_shown = !((o & kHideAttributesA) && (o & kHideAttributesB));
    // One visible, non-empty text is enough for the label, and the other side is then passed along
    // even if empty. A value "12" without attributes gives a kind 1 label with an empty left side.
    if ((!x.value_text.empty() && !(o & kHideValueBelow)) || (!x.attributes_text.empty() && attributes_shown))
        labels.push_back(label(1, attributes_shown ? &x.attributes_text : nullptr,
                               (o & kHideValueBelow) ? nullptr : &x.value_text));
    if (!n->parent) {
        const ModelCanvas& canvas = Canvas();
        // A head's room is measured from its own texts, with four blanks to spare.
        n->label_width = std::max(canvas.text_width(x.node_label + "    ", tree_base_font),
                                  canvas.text_width(x.values_list + "    ", tree_base_font));
        // The start of the branch only ever moves left. With rect.left 100 and a label width of
        // 80, a branch_ix of 40 becomes 20, but one of 10 stays.
        const std::int32_t edge = std::min(n->branch_ix, n->rect.left - n->label_width);
        n->branch_ix = edge;
        n->branch_rect.left = edge;
    }
    const bool values_hidden = (o & kHideValuesA) && (o & kHideValuesB);
    if ((!x.values_list.empty() && !values_hidden) || (!x.node_value_text.empty() && !(o & kHideNodeValue)))
        labels.push_back(label(0, (o & kHideNodeValue) ? nullptr : &x.node_value_text,
                               values_hidden ? nullptr : &x.values_list));
    return labels;
}

// The last branch is no state but the remainder, labelled "(does not occur)". in.rows needs an
// entry for every branch, because it is indexed without a check; missing probabilities count as 0.
std::vector<SummaryBranch> CDrawDoc::PolicySummaryBranches(const SummaryInput& in) const {
    std::vector<SummaryBranch> out;
    const bool second = (kind_flags & kSecondColumn) != 0;
    const std::int32_t r = tree_y_spacing;
    const double t = std::max(in.tolerance, kSmallestBarProbability);
    // When the second set is chosen, its probabilities begin at start_index in the same vectors.
    const std::size_t shift = policy_second_set ? static_cast<std::size_t>(in.start_index) : 0;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < in.branch_count; ++i) {
        SummaryBranch b;
        const std::int32_t y = in.rows[static_cast<std::size_t>(i)];
        const bool last = i == in.branch_count - 1;
        std::string h;
        double p = 0, q = 0;
        if (!last) {
            // With no state names at all the rows are called s1, s2 and so on; a list that is
            // merely too short leaves the name empty.
            if (!in.states.empty() && static_cast<std::size_t>(i) < in.states.size())
                h = in.states[static_cast<std::size_t>(i)];
            else if (in.states.empty())
                h = "s" + std::to_string(i + 1);
            const std::size_t at = shift + static_cast<std::size_t>(i);
            p = at < in.probabilities.size() ? in.probabilities[at] : 0;
            // Summed before small values are cut to 0 below, so the remainder does not grow by
            // what the cut removes.
            s1 += p;
            if (second) {
                q = at < in.second_probabilities.size() ? in.second_probabilities[at] : 0;
                s2 += q;
            }
            if (!second) b.labels.push_back(label(0, &h, nullptr));
        } else {
            // With 0.2 and 0.5 before it, the last row gets 0.3. A tiny rest left by rounding is
            // removed by the tolerance test below.
            p = 1 - s1;
            if (second) {
                h = "(does not occur)";
                q = 1 - s2;
            } else {
                const std::string none = "(does not occur)";
                b.labels.push_back(label(0, &none, nullptr));
            }
        }
        if (p < in.tolerance) p = 0;
        if (q < in.tolerance) q = 0;
        const std::string pm = in.format(p);
        b.labels.push_back(label(1, nullptr, &pm));
        if (second) {
            const std::string qm = "<" + in.format(q) + ">";
            // With two columns the state name moves here, next to the second probability, instead
            // of having a label of its own.
            b.labels.push_back(label(0, &h, &qm));
        }
        // pixel_width is added to every bar, so even a zero probability has a visible width if its
        // bar is drawn. With length 200, a value of 0.25 ends 50 units beyond that.
        auto end_x = [&](double v) { return in.x0 + in.pixel_width + static_cast<std::int32_t>(in.length * v); };
        if (!second) {
            // A single bar is centred on the row: with r = 20 it runs from y - 5 to y + 5.
            if (p > t) b.bars.push_back({in.x0, y + r / 4 - r / 2, end_x(p), y + r / 4, false});
        } else {
            // Two columns share that height, the first from y - 5 to y and the second from y to y
            // + 5. The first is drawn even for 0, the second only for a non-zero value.
            b.bars.push_back({in.x0, y - r / 4, end_x(p), y, false});
            if (q != 0 || std::isnan(q)) b.bars.push_back({in.x0, y, end_x(q), y + r / 4, true});
        }
        b.probability = p;
        b.second_probability = q;
        out.push_back(std::move(b));
    }
    return out;
}

std::string data_tree_display_text(const std::string& entry,
                                   const std::function<bool(const std::string&, std::string&)>& database_link) {
    // Only entries that start with '=' need work. The link function may be empty or may decline
    // the entry; then the text after the '=' is shown, so "=x+1" gives "x+1".
    if (entry.empty() || entry[0] != '=') return entry;
    std::string parsed;
    if (database_link && database_link(entry, parsed)) return parsed;
    return entry.substr(1);
}

// p collects the probability side and w the value side; which of them is filled depends on the
// first byte, the node kind and values_only. The end of the method then assigns them to the left
// and right of the label.
TreeLabelText CDrawDoc::DataTreeCellLabel(const DataCellInput& in) const {
    std::string p, w;
    const std::string& e = in.slot0;
    const unsigned char first = e.empty() ? 0 : static_cast<unsigned char>(e[0]);
    const bool chance = in.node_kind == kChanceNode;
    if (first == kNamedDistributionAlt || first == kNamedDistribution) {
        // The name lies between the marker byte and the first semicolon. semi counts the marker
        // byte too, hence the length semi - 1; without a semicolon the rest of the entry is taken.
        const std::size_t semi = e.find(';', 1);
        p = e.substr(1, semi == std::string::npos ? std::string::npos : semi - 1);
    } else if (first == kMultipleExperts) {
        p = in.experts_text;
    } else if (!chance || in.values_only) {
        const std::string d = data_tree_display_text(e, in.database_link);
        (chance && in.values_only ? p : w) = d;
    } else {
        p = data_tree_display_text(e, in.database_link);
    }
    // A second slot replaces whatever value the first one gave, even when its text is empty.
    if (in.slot1) w = data_tree_display_text(*in.slot1, in.database_link);
    TreeLabelText t;
    t.kind = 1;
    // A chance node in values_only mode ignores w and shows p on the right, so the left side stays
    // absent there.
    if (!w.empty() && !(chance && in.values_only)) {
        t.has_right = true;
        t.right = w;
    } else if (!p.empty() && in.values_only) {
        t.has_right = true;
        t.right = p;
    }
    if (!p.empty() && !in.values_only) {
        t.has_left = true;
        t.left = p;
    }
    return t;
}

// Printing suppresses all highlights. An explicit highlight or the current cell comes first; a
// shared distribution is considered only after both.
CellHighlight data_tree_cell_highlight(const CellHighlightInput& in) {
    const bool shared = in.first_byte == kNamedDistributionAlt;
    const bool current = in.cell == in.current_cell;
    if (in.printing || (!in.highlight && !current && !shared)) return CellHighlight::kNone;
    if (in.highlight || current) {
        // The cell is marked as a whole when it is not divided into probability and value;
        // otherwise the half follows on_probability.
        if (!in.chance || in.values_only || in.first_byte == kNamedDistribution || in.slot1_empty)
            return CellHighlight::kWhole;
        return in.on_probability ? CellHighlight::kLeftHalf : CellHighlight::kRightHalf;
    }
    // Cells are numbered consecutively over the parent's states, so the division gives the group:
    // with 3 states, cells 3, 4 and 5 are group 1. A state count of 0 is replaced by 1 to avoid
    // dividing by zero.
    const int m = in.parent_states > 0 ? in.parent_states : 1;
    if (shared && in.cell / m == in.current_cell / m && in.on_probability) return CellHighlight::kLeftHalf;
    return CellHighlight::kNone;
}

// Stacks the parts above iy, the first one highest: three parts with r = 10 start at iy + 30, iy +
// 20 and iy + 10. All share one centre, set so that the widest part ends about 3 * u left of ix.
std::vector<TreePoint> data_tree_name_part_positions(const std::vector<std::int32_t>& part_widths, std::int32_t ix,
                                                     std::int32_t iy, std::int32_t u, std::int32_t r) {
    std::int32_t w = 0;
    for (std::int32_t pw : part_widths) w = std::max(w, pw);
    const auto c = static_cast<std::int32_t>(part_widths.size());
    const std::int32_t centre = ix - w / 2 - 3 * u;
    std::vector<TreePoint> out;
    for (std::int32_t j = 0; j < c; ++j)
        out.push_back({centre - part_widths[static_cast<std::size_t>(j)] / 2, iy + (c - j) * r});
    return out;
}

}  // namespace jov

/*
 * Draws a document's trees through an abstract painter and measures the space they take. draw_tree
 * passes the output mode to the document, puts grid and sample tree underneath, walks the trees
 * from their heads with a TreeWalker, then adds the free text blocks. The walker goes depth first
 * and asks the document for bounds, branch lines and label fits, so it keeps no geometry itself.
 * Pen and brush are painter state, set before the shapes that use them. When a relayout is
 * requested on screen, a second walk with a painter that draws nothing follows, and the true
 * result tells the caller to paint again.
 */
#include "views/tree_paint.h"

#include <algorithm>
#include <cmath>

#include "core/util.h"
#include "model/canvas.h"
#include "model/node_info.h"
#include "model/string_table.h"
#include "views/data_tree.h"

namespace jov {

namespace {

// TreeNode.flags used by the drawing.
constexpr std::uint32_t kTreeCompactBranches = 0x400;
// Read from the parent: it suppresses the get/pay text on the branches to its children, and wins
// over the dollar form.
constexpr std::uint32_t kTreeHiddenGetPay = 0x800;
constexpr std::uint32_t kTreeDrawn = 0x40;
// A node with this flag has no usable rectangle: bounds, symbol and labels are skipped for it, and
// at most its branch lines are drawn, in black.
constexpr std::uint32_t kTreeUnplaced = 0x4000;
// Read from the parent chance node, not from the child whose branch shows the probability.
constexpr std::uint32_t kTreeShowProbability = 0x80000;
// ModelNode.flags: the node's branches are bracketed.
constexpr std::uint32_t kNodeBracket = kNodeNamedDistributions;
// TreeNode.ui_flags: highlighted together with its model node.
constexpr std::uint32_t kTreeModelHighlight = 0x800;
// CDrawDoc.doc_flags: no branch labels and no perform letters.
constexpr std::uint32_t kDocNoLabels = 0x20;
// The first byte of a table entry that is plain text stays below this.
constexpr unsigned char kFirstMarkerByte = 0x80;
// The character that a left text shows as an intersection sign.
constexpr unsigned char kIntersectionMark = 0xBB;

// Touching edges count as meeting. Left must not exceed right, but top and bottom may come in
// either order, hence the min and max on the vertical side.
bool meets(const Rect& a, const Rect& b) {
    return a.left <= b.right && b.left <= a.right && std::min(a.top, a.bottom) <= std::max(b.top, b.bottom) &&
           std::min(b.top, b.bottom) <= std::max(a.top, a.bottom);
}

bool continuous(const ModelNode* m) { return m && m->kind == kChanceNode && (m->flags & kNodeContinuous); }

// The model's own tree is the one with no kind bits set; data trees and the trees with policy bits
// each set some.
bool is_model_tree(const CDrawDoc& doc) { return doc.kind_flags == 0; }

// The text with its first intersection mark (as one byte or as its UTF-8 form) shown as the
// intersection sign.
std::string with_intersection(std::string text) {
    static const std::string kSign = "\xE2\x88\xA9";
    const std::size_t utf8 = text.find("\xC2\xBB");
    const std::size_t raw = text.find(static_cast<char>(kIntersectionMark));
    // The raw search also hits the second byte of the two-byte form, so the two-byte form has to
    // win unless a lone mark stands earlier. For "A" followed by C2 BB, utf8 is 1 and raw is 2,
    // and both bytes are replaced; replacing at raw would leave a stray C2.
    if (utf8 != std::string::npos && (raw == std::string::npos || utf8 < raw + 1))
        return text.replace(utf8, 2, kSign);
    if (raw != std::string::npos) return text.replace(raw, 1, kSign);
    return text;
}

// Paints one tree node by node. It holds references to the painter, the document and the options,
// so these must outlive it. Painting also writes to the nodes: bounds, label widths, the drawn
// flag and the time stamp.
class TreeWalker {
public:
    TreeWalker(TreePainter& painter, CDrawDoc& doc, const TreePaintOptions& options)
        : p_(painter), doc_(doc), o_(options), colours_(!options.monochrome) {}

    // Children come before the node itself, so its symbol lands on top of what they draw there.
    // lines_anyway carries the parent's visibility: a child outside the paint rectangle still gets
    // its branch when the parent is visible, as the line between them can cross the painted area.
    void Subtree(TreeNode* n, bool highlighted, bool clip, bool lines_anyway) {
        bool visible = false;
        if (!(n->flags & kTreeUnplaced)) {
            doc_.ComputeTreeNodeBounds(n);
            // The bounds must be fresh here, because the test reads drawn_rect. Printing and
            // metafile output ignore the paint rectangle.
            visible = !clip || o_.printing || o_.metafile || meets(n->drawn_rect, o_.paint_rect);
        }
        if (!Collapsed(n))
            for (TreeNode* c = n->first_child; c; c = c->next_sibling)
                Subtree(c, (c->ui_flags & kMarkSelected) != 0, clip, visible);
        if (!visible && !lines_anyway) return;
        // Below a node that performs a subtree the branch lines are left out, while labels are
        // still tried.
        const bool lines = !(n->parent && n->parent->perform);
        Node(n, (n->ui_flags & kMarkBranchSelected) ? 1 : 0, true, lines, false, -1);
        if (!visible) return;
        Symbol(n, highlighted);
        if (DataTree() && n->model_node && !n->text_block) NameParts(n);
        if (n->text_block && !(n->flags & kTreeNoBlock)) {
            measure_text_block(doc_.Canvas(), *n->text_block);
            p_.TextBlock(*n->text_block, colours_ && (n->text_block->state & kMarkSelected));
        }
    }

    // Draws the incoming branch or branches of the node, not its symbol. A branch of -1 means all
    // rows; another value limits the lines to that row. With redraw_parent the parent's symbol is
    // painted again, unhighlighted, over the start of the new lines.
    void Node(TreeNode* n, int highlight, bool labels, bool lines, bool redraw_parent, int branch) {
        TreeNode* parent = n->parent;
        const bool colour = highlight == 1 && colours_;
        const bool draw_labels = labels && !(doc_.doc_flags & kDocNoLabels);
        if (n->flags & kTreeUnplaced) {
            if (lines) {
                p_.SetPen(kTreePenBlack);
                for (const BranchLine& l : doc_.GetBranchLines(n, false)) Line(l);
            }
            return;
        }
        if (n->flags & kTreeTextBranches)
            Head(n, colour, draw_labels, lines);
        else
            Branches(n, parent, colour, draw_labels, lines, branch);
        if (redraw_parent && parent) Symbol(parent, false);
    }

    void Symbol(TreeNode* n, bool highlighted) {
        // The kind is read as a signed 16-bit number, so a stored 0xFFFF becomes -1 and the node
        // gets no symbol.
        if (static_cast<std::int16_t>(n->tree_kind) < 0) return;
        if (DataTree() && n->tree_kind == kTreeEndpoint) {
            // A cell's box; none when only probabilities are shown.
            const DataTreeCells* d = o_.data;
            if (!d || (d->node_kind != kValueNode && !d->has_slot1 && !d->values_only)) return;
            p_.SetPen(kTreePenOutline);
            p_.SetBrush(kTreeBrushWhite, false);
            p_.Rectangle(n->rect);
            n->flags |= kTreeDrawn;
            return;
        }
        // Brush numbers start out as node kinds. The model highlight replaces the kind's brush
        // unless the node itself is highlighted; after that a continuous chance node, or a node
        // performing one, takes the continuous brush.
        int brush = n->tree_kind;
        const ModelNode* m = n->model_node;
        if ((n->ui_flags & kTreeModelHighlight) && !highlighted)
            brush = kTreeBrushModelHighlight;
        else if (continuous(m) || (n->perform && continuous(n->perform->model_node)))
            brush = kTreeBrushContinuous;
        p_.SetPen(kTreePenOutline);
        p_.SetBrush(brush, highlighted && colours_);
        const Rect& r = n->rect;
        switch (n->tree_kind) {
        case kDecisionNode:
        case kControlledNode: p_.Rectangle(r); break;
        case kChanceNode: p_.Ellipse(r); break;
        case kTreeEndpoint:
            // A triangle with its tip at the middle of the left edge, where the branch comes in,
            // and its base along the right edge.
            p_.Polygon({{r.left, (r.top + r.bottom) / 2}, {r.right, r.bottom}, {r.right, r.top}});
            break;
        default: p_.Rectangle(r); break;
        }
        n->flags |= kTreeDrawn;
        PerformLetter(n);
        n->stamp = static_cast<std::uint32_t>(current_time());
    }

private:
    bool DataTree() const { return (doc_.kind_flags & kDataTree) != 0; }

    // The parts of the node's name stacked above it, centred left of its box.
    void NameParts(const TreeNode* n) {
        std::vector<std::string> parts;
        n->model_node->GetNameParts(parts, true);
        if (parts.empty()) return;
        const LogFont& font = doc_.tree_base_font;
        std::vector<std::int32_t> widths;
        for (const std::string& part : parts) widths.push_back(doc_.Canvas().text_width(part, font));
        const std::int32_t r = doc_.tree_y_spacing;
        // The widths must be measured with the same font as the painted text and stay parallel to
        // parts, since the loop below uses one index for the parts, widths and positions.
        const std::vector<TreePoint> at =
            data_tree_name_part_positions(widths, n->ix, n->iy, doc_.TreeUnit(), r);
        for (std::size_t j = 0; j < parts.size(); ++j)
            p_.Text(Rect{at[j].x, at[j].y - r, at[j].x + widths[j] + 1, at[j].y}, parts[j], false, false);
    }

    // The label and the highlight of a data-tree endpoint on its row y.
    void DataCell(TreeNode* n, const TreeNode* parent, std::int32_t y) {
        if (!o_.data) return;
        const DataTreeCells& d = *o_.data;
        // A node without a matching table cell, or with an index past the end of slot0, gets
        // neither label nor highlight.
        const int c = d.CellOf(n);
        if (c < 0 || c >= static_cast<int>(d.slot0.size())) return;
        const std::string& e = d.slot0[static_cast<std::size_t>(c)];
        const unsigned char first = e.empty() ? 0 : static_cast<unsigned char>(e[0]);
        CellHighlightInput h;
        // Metafile and monochrome output count as printing for the choice of highlight.
        h.printing = o_.printing || o_.metafile || o_.monochrome;
        h.cell = c;
        h.current_cell = d.current_cell;
        h.first_byte = first;
        h.chance = d.node_kind == kChanceNode;
        h.values_only = d.values_only;
        h.slot1_empty = !d.has_slot1;
        h.on_probability = d.on_probability;
        // At least 1, so a missing parent or a state count of zero still gives a usable number of
        // states.
        h.parent_states = parent && parent->model_node ? std::max<int>(1, parent->model_node->state_count) : 1;
        const CellHighlight part = data_tree_cell_highlight(h);
        if (part != CellHighlight::kNone) {
            Rect r{};
            doc_.GetBranchLabelRect(n, 1, y, r);
            // The halves share the middle line: a box from 10 to 31 has mid 20, giving 10 to 20 on
            // the left and 20 to 31 on the right.
            const std::int32_t mid = r.left + (r.right - r.left) / 2;
            if (part == CellHighlight::kLeftHalf) r.right = mid;
            if (part == CellHighlight::kRightHalf) r.left = mid;
            p_.SetPen(kTreePenMagenta);
            p_.SetBrush(kDecisionNode, true);
            p_.Rectangle(r);
        }
        // The states that share one named distribution are bracketed at their first branch.
        if (parent && first == kNamedDistributionAlt && n->branch_count > 0 && n->branches[0] == 0) {
            const Rect& b = parent->rect;
            p_.SetPen(kTreePenBlack);
            p_.HalfEllipse(Rect{b.left - doc_.tree_half_width, b.top - doc_.tree_half_height,
                                b.right + doc_.tree_half_width, b.bottom + doc_.tree_half_height});
        }
        DataCellInput in;
        in.slot0 = e;
        // Points into the caller's data instead of copying. It stays unset when there is no second
        // slot or that slot is shorter than the cell index.
        if (d.has_slot1 && c < static_cast<int>(d.slot1.size())) in.slot1 = &d.slot1[static_cast<std::size_t>(c)];
        in.node_kind = d.node_kind;
        in.values_only = d.values_only;
        in.experts_text = format_multiple_experts(e);
        in.database_link = d.database_link;
        const TreeLabelText t = doc_.DataTreeCellLabel(in);
        Label(n, 1, y, t.has_left ? &t.left : nullptr, t.has_right ? &t.right : nullptr);
    }

    bool Collapsed(const TreeNode* n) const {
        // Policy bits count only in trees with one of the two low kind bits set, so the model's
        // own tree is never collapsed here.
        return (doc_.kind_flags & 0x3) && (n->policy_bits & doc_.collapse_mask);
    }

    void Line(const BranchLine& l) {
        std::vector<TreePoint> pts(l.points, l.points + l.count);
        p_.Polyline(pts);
    }

    void PerformLetter(const TreeNode* n) {
        const int k = doc_.ShownPerformIndex(n, nullptr);
        const std::string letter = perform_letter(k);
        if (letter.empty()) return;
        const LogFont& font = doc_.tree_base_font;
        const std::int32_t w = doc_.Canvas().text_width(letter, font);
        const std::int32_t h = doc_.Canvas().line_height(font);
        // Despite its name this is the top field of the text rectangle: the letter starts one
        // label gap from the symbol's top edge and extends by the line height.
        const std::int32_t bottom = n->rect.top + doc_.tree_label_gap;
        // The box is two units wider than the text and also centres odd widths: for w = 7 it runs
        // from ix - 4 to ix + 5.
        p_.Text(Rect{n->ix - w / 2 - 1, bottom, n->ix + w - w / 2 + 1, bottom + h}, letter, false, false);
    }

    // One label: the fit of model/ decides whether and where it goes.
    void Label(TreeNode* n, int kind, std::int32_t y, const std::string* left, const std::string* right) {
        // A null text means that side is absent. With both absent the stored width is cleared, so
        // no width from an earlier label stays on the node.
        if (!left && !right) {
            n->label_width = 0;
            return;
        }
        const LabelFit fit = doc_.FitBranchLabel(n, kind, y, left, right);
        if (!fit.draw) return;
        if (left) p_.Text(fit.left_area, with_intersection(*left) + " ", false, false);
        if (!right) return;
        const std::string r = *right + " ";
        // Without a split the right text has the whole label rectangle; otherwise it must keep to
        // the right area, which the fit sets apart from the left one.
        if (!fit.split) {
            p_.Text(fit.rect, r, true, false);
            return;
        }
        if (right->find('|') == std::string::npos) {
            p_.Text(fit.right_area, r, true, false);
            return;
        }
        // The marked label: before the mark, the marked name, the rest; laid out left to right.
        const std::vector<std::string> parts = split_marked_label(r);
        std::int32_t e = fit.right_area.left;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::int32_t w = doc_.Canvas().text_width(parts[i], doc_.tree_base_font);
            // Pieces are cut at the area's right edge, but e advances by the full width, so later
            // pieces drop out. In an area from 0 to 50 with widths 20, 40 and 10, the pieces get 0
            // to 20 and 20 to 50; then e is 60 and the third is skipped.
            const std::int32_t end = std::min(e + w, fit.right_area.right);
            if (end > e) p_.Text(Rect{e, fit.right_area.top, end, fit.right_area.bottom}, parts[i], false, i == 1);
            e += w;
        }
    }

    // Highlights both label boxes of the branch, kinds 0 and 1. Call it before the labels of that
    // row, or the boxes cover the text.
    void FillLabelBoxes(TreeNode* n, std::int32_t y) {
        Rect r0{}, r1{};
        doc_.GetBranchLabelRect(n, 0, y, r0);
        doc_.GetBranchLabelRect(n, 1, y, r1);
        p_.SetPen(kTreePenMagenta);
        p_.SetBrush(kDecisionNode, true);
        p_.Rectangle(r0);
        p_.Rectangle(r1);
    }

    // The order of the tests matters: a branch without get/pay text stays empty even when the
    // parent asks for the dollar sign, and a hiding parent wins over both.
    std::string GetPayText(const TreeNode* n, const TreeNode* parent) const {
        if (!n->get_pay || (parent && (parent->flags & kTreeHiddenGetPay))) return {};
        if (parent && (parent->flags & kTreeDollarBranch)) return "$";
        return n->get_pay;
    }

    // A node whose incoming branch is held as text (a head of a tree, a policy tree's nodes):
    // its branch texts and get/pay as one label, and one line.
    void Head(TreeNode* n, bool colour, bool labels, bool lines) {
        TreeNode* parent = n->parent;
        if (DataTree()) {
            // The root of a node without conditioning events is its one cell: the cell's text.
            if (labels && n->tree_kind == kTreeEndpoint && o_.data && !o_.data->slot0.empty()) {
                n->label_width = 0;
                Rect r{};
                doc_.GetBranchLabelRect(n, 1, n->iy, r);
                if (!o_.printing && !o_.metafile && !o_.monochrome) {
                    p_.SetPen(kTreePenMagenta);
                    p_.SetBrush(kDecisionNode, true);
                    p_.Rectangle(r);
                }
                const std::string text = data_tree_display_text(o_.data->slot0.front(), o_.data->database_link);
                if (!text.empty()) Label(n, 1, n->iy, nullptr, &text);
            }
            return;
        }
        const bool head = (n->flags & kTreeHead) != 0;
        // A tree head has no branch texts to show, so it is labelled only when it carries a
        // get/pay; other nodes held as text go through regardless.
        if (labels && (!head || n->get_pay)) {
            n->label_width = 0;
            if (colour && is_model_tree(doc_)) FillLabelBoxes(n, n->iy);
            std::string first, second;
            if (n->branches && n->branch_count > 0) {
                // For these nodes the branches array holds characters, and branch_count is its
                // size in bytes: two strings parted by a zero byte. Ten bytes "High", 0, "Cost", 0
                // give len 4 and second "Cost". The searches stop at size, so a missing final zero
                // does no harm.
                const char* text = reinterpret_cast<const char*>(n->branches);
                const std::size_t size = static_cast<std::size_t>(n->branch_count);
                const std::size_t len = std::find(text, text + size, '\0') - text;
                first.assign(text, len);
                if (len + 1 < size) {
                    const char* rest = text + len + 1;
                    second.assign(rest, std::find(rest, text + size, '\0') - rest);
                }
            }
            if (!second.empty() && parent && !(parent->flags & kTreeCompactBranches)) Label(n, 0, n->iy, &second, nullptr);
            const std::string right = parent ? GetPayText(n, parent) : (n->get_pay ? n->get_pay : "");
            if (!first.empty() || !right.empty())
                Label(n, 1, n->iy, first.empty() ? nullptr : &first, right.empty() ? nullptr : &right);
        }
        const bool is_root = is_model_tree(doc_) && doc_.GetTreeRoot() == n;
        if (lines && (is_model_tree(doc_) || parent || is_root)) {
            p_.SetPen(LinePen(n, parent, colour));
            const std::vector<BranchLine> rows = doc_.GetBranchLines(n, false);
            if (!rows.empty()) Line(rows.front());
        }
    }

    // In trees with policy bits the path mask alone decides: thick on the path, blue from two
    // attributes on. Elsewhere control comes before block and block before the highlight, so a
    // highlighted controlled branch keeps its thick pen.
    int LinePen(const TreeNode* n, const TreeNode* parent, bool colour) const {
        if (doc_.kind_flags & 0x3) {
            if (n->policy_bits & o_.path_mask)
                return doc_.policy_attribute_count < 2 ? kTreePenThick : kTreePenThickBlue;
            return kTreePenBlack;
        }
        if ((n->flags & kTreeBranchControl) || (parent && parent->tree_kind == kControlledNode)) return kTreePenThick;
        if (n->flags & kTreeBranchBlock) return kTreePenMagentaDashed;
        return colour ? kTreePenMagenta : kTreePenBlack;
    }

    // Picks the pen for one row, where a negative entry is the complement of a state index.
    // Control thickens the non-negative entries, and block dashes the negative ones. Below a
    // controlled node that has no control flag on the branch, the chosen entry is thick too.
    int BranchPen(const TreeNode* n, const TreeNode* parent, int entry, bool colour) const {
        if (entry >= 0 && (n->flags & kTreeBranchControl)) return kTreePenThick;
        if (is_model_tree(doc_) && !(n->flags & kTreeBranchControl) && parent &&
            parent->tree_kind == kControlledNode && entry == n->GetChosenBranch())
            return kTreePenThick;
        if (entry < 0 && (n->flags & kTreeBranchBlock)) return kTreePenDashed;
        return colour ? kTreePenMagenta : kTreePenBlack;
    }

    void Branches(TreeNode* n, TreeNode* parent, bool colour, bool labels, bool lines, int only) {
        const std::vector<BranchLine> rows = doc_.GetBranchLines(n, only >= 0);
        const ModelNode* pm = parent ? parent->model_node : nullptr;
        const bool band = continuous(pm);
        if (labels) n->label_width = 0;
        // A node without entries still has one incoming line, drawn as entry 0.
        const int count = std::max<int>(n->branch_count, 1);
        for (int i = 0; i < count && i < static_cast<int>(rows.size()); ++i) {
            const int entry = n->branch_count > 0 ? n->branches[i] : 0;
            // A continuous parent has one band for its whole range instead of a line per state, so
            // the first row is enough.
            if (band && i > 0) break;
            // The only argument limits the lines, not the labels: with labels on, the other rows
            // are still labelled.
            if (lines && (only < 0 || only == i)) {
                const int pen = BranchPen(n, parent, entry, colour);
                p_.SetPen(pen);
                if (band) {
                    const std::vector<TreePoint> b = doc_.GetContinuousBand(n);
                    p_.SetBrush(colour ? kChanceNode : kTreeBrushLightGrey, colour);
                    p_.Polygon(b);
                    // The edge is drawn as two open strokes through b[0] to b[4], which leaves out
                    // the side from b[4] back to b[0]. The band must therefore have at least five
                    // points.
                    p_.Polyline({b[0], b[1], b[2]});
                    p_.Polyline({b[2], b[3], b[4]});
                } else {
                    Line(rows[static_cast<std::size_t>(i)]);
                }
            }
            if (!labels) continue;
            const std::int32_t y = rows[static_cast<std::size_t>(i)].points[1].y;
            const double saved_y = n->y;
            const std::int32_t saved_iy = n->iy;
            // One node can stand for several rows, so it is moved to the current row while its
            // labels are placed. Both y and iy are put back afterwards; otherwise the next row and
            // the symbol would start from the wrong height.
            n->iy = y;
            BranchLabels(n, parent, pm, entry, i, y, colour);
            n->iy = saved_iy;
            n->y = saved_y;
        }
    }

    void BranchLabels(TreeNode* n, TreeNode* parent, const ModelNode* pm, int entry, int i, std::int32_t y,
                      bool colour) {
        if (!parent) return;
        const bool plain_parent = !parent->perform && !(parent->flags & kTreeCompactBranches);
        // A parent that neither performs a subtree nor draws compact branches needs a model node
        // to name its states; without one the row gets no label at all, get/pay included.
        if (plain_parent && !pm) return;
        // Negative entries are complements, so that state 0 can be marked as well: -1 stands for
        // state 0 and -3 for state 2.
        const int k = entry < 0 ? ~entry : entry;
        const std::string state = plain_parent ? tree_state_text(parent, k) : std::string();
        if (pm && colour && !continuous(pm)) FillLabelBoxes(n, y);
        // Probability of the branch, for a chance node without conditioning influences.
        if (pm && pm->kind == kChanceNode && (parent->flags & kTreeShowProbability) && !pm->HasInfluences() &&
            !continuous(pm) && k < pm->table_entries[0]) {
            // The probability goes to the left side of label kind 1; the get/pay drawn further
            // down takes the right side of the same kind.
            const std::string prob = table_entry(*pm, 0, k);
            if (!prob.empty() && static_cast<unsigned char>(prob[0]) < kFirstMarkerByte) Label(n, 1, y, &prob, nullptr);
        }
        if (pm && !(parent->flags & kTreeCompactBranches)) {
            if (continuous(pm) && (parent->flags & kTreeBranchControl)) {
                const std::string dist = DistributionName(pm);
                Label(n, 3, y, &dist, nullptr);
            } else if (parent->flags & kTreeDont) {
                const std::string marked = "*" + state;
                Label(n, 0, y, &marked, nullptr);
            } else {
                Label(n, 0, y, &state, nullptr);
            }
        }
        // In a data tree the cell's text takes the place of the get/pay, and only endpoints have
        // cells.
        if (DataTree()) {
            if (n->tree_kind == kTreeEndpoint) DataCell(n, parent, y);
            return;
        }
        const std::string getpay = GetPayText(n, parent);
        if (!getpay.empty()) Label(n, 1, y, nullptr, &getpay);
        if (i == 0 && pm && (pm->flags & kNodeBracket)) {
            const Rect& b = parent->rect;
            p_.SetPen(colour ? kTreePenMagenta : kTreePenBlack);
            p_.HalfEllipse(Rect{b.left - doc_.tree_half_width, b.top - doc_.tree_half_height,
                                b.right + doc_.tree_half_width, b.bottom + doc_.tree_half_height});
        }
    }

    static std::string DistributionName(const ModelNode* m) {
        const std::string first = table_entry(*m, 0, 0);
        if (first.size() < 2) return {};
        // The first byte is skipped and the name ends before the semicolon: "#Cost;5" finds it at
        // 5 and takes 4 characters from 1, "Cost". Without a semicolon the rest of the entry is
        // the name.
        const std::size_t end = first.find(';', 1);
        return first.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }

    TreePainter& p_;
    CDrawDoc& doc_;
    const TreePaintOptions& o_;
    bool colours_;
};

// A small sample tree for an empty model: a decision with two branches, a chance node on the
// upper one, endpoints on the others.
void draw_sample_tree(TreePainter& p, const Rect& visible, std::int32_t s) {
    // Everything is placed in steps of s from here. With s = 10 and a left edge of 0, x0 is 20,
    // the decision stands at 30, the chance node at 60 and the endpoints at 100. The lines go
    // first so that the shapes cover their ends.
    const std::int32_t x0 = visible.left + 2 * s, y0 = visible.bottom - 6 * s;
    const std::int32_t h = s / 2;
    const auto box = [h](std::int32_t x, std::int32_t y) { return Rect{x - h, y - h, x + h, y + h}; };
    const TreePoint d{x0 + s, y0}, c{x0 + 4 * s, y0 + s}, e1{x0 + 8 * s, y0 + 2 * s}, e2{x0 + 8 * s, y0},
        e3{x0 + 8 * s, y0 - s};
    p.SetPen(kTreePenHairline);
    p.Polyline({d, {d.x + s, c.y}, c});
    p.Polyline({d, {d.x + s, e3.y}, e3});
    p.Polyline({c, {c.x + s, e1.y}, e1});
    p.Polyline({c, {c.x + s, e2.y}, e2});
    p.SetBrush(kDecisionNode, false);
    p.Rectangle(box(d.x, d.y));
    p.SetBrush(kChanceNode, false);
    p.Ellipse(box(c.x, c.y));
    p.SetBrush(kTreeEndpoint, false);
    for (const TreePoint& e : {e1, e2, e3}) p.Polygon({{e.x - h, e.y}, {e.x + h, e.y + h}, {e.x + h, e.y - h}});
}

void draw_grid(TreePainter& p, const CDrawDoc& doc, const Rect& visible, std::int32_t s) {
    // The step must not be zero, as it divides below: the grid size is raised to at least 1 here,
    // and draw_tree passes an s of at least 1.
    const double t = static_cast<double>(std::max(1, doc.tree_grid_size)) * s;
    const double X = std::max(std::abs(visible.left), std::abs(visible.right));
    const double Y = std::max(std::abs(visible.top), std::abs(visible.bottom));
    // Lines are counted from the origin, so they stay at multiples of t wherever the view is. For
    // t = 50 and a view from -120 to 230, nx is 5 and the vertical lines run from -250 to 300.
    const int nx = static_cast<int>(std::ceil(X / t)), ny = static_cast<int>(std::ceil(Y / t));
    p.SetPen(kTreePenHairline);
    for (int i = -nx; i <= nx + 1; ++i) {
        const auto x = static_cast<std::int32_t>(i * t);
        p.Polyline({{x, static_cast<std::int32_t>(-ny * t)}, {x, static_cast<std::int32_t>(ny * t)}});
    }
    for (int j = -ny; j <= ny + 1; ++j) {
        const auto y = static_cast<std::int32_t>(j * t);
        p.Polyline({{static_cast<std::int32_t>(-nx * t), y}, {static_cast<std::int32_t>(nx * t), y}});
    }
}

// A painter that draws nothing: the relayout pass only moves nodes.
class NullTreePainter : public TreePainter {
public:
    void SetPen(int) override {}
    void SetBrush(int, bool) override {}
    void Polyline(const std::vector<TreePoint>&) override {}
    void Polygon(const std::vector<TreePoint>&) override {}
    void Rectangle(const Rect&) override {}
    void Ellipse(const Rect&) override {}
    void HalfEllipse(const Rect&) override {}
    void Text(const Rect&, const std::string&, bool, bool) override {}
    // The qualified name is needed because inside this class TextBlock means the method.
    void TextBlock(const jov::TextBlock&, bool) override {}
};

void paint_trees(TreePainter& painter, CDrawDoc& doc, const TreePaintOptions& options) {
    TreeWalker walker(painter, doc, options);
    doc.BeginTreePaint();
    // The list holds the nodes of all the trees, not just the heads. Starting only at heads keeps
    // a child from being painted twice, as Subtree reaches it through its parent.
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if (t->flags & kTreeHead) walker.Subtree(t, (t->ui_flags & kMarkSelected) != 0, options.clip, false);
    doc.EndTreePaint();
}

}  // namespace

// Gives an empty text for a missing parent or model node, a continuous node, or an index past the
// last state name. Complemented entries are accepted, so -1 names the same state as 0.
std::string tree_state_text(const TreeNode* parent, int entry) {
    const ModelNode* m = parent ? parent->model_node : nullptr;
    if (!m || continuous(m)) return {};
    const int k = entry < 0 ? ~entry : entry;
    std::vector<std::string> names;
    m->GetStateNames(names, true);
    return k >= 0 && k < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(k)] : std::string();
}

void lay_out_tree(CDrawDoc& doc) {
    for (TreeNode* t = doc.tree_first; t; t = t->next)
        if (!(t->flags & kTreeUnplaced)) doc.ComputeTreeNodeBounds(t);
}

BoundingBox tree_extent(CDrawDoc& doc) {
    BoundingBox b;
    auto grow = [&b](const Rect& r) {
        b.min_x = std::min<double>(b.min_x, std::min(r.left, r.right));
        b.max_x = std::max<double>(b.max_x, std::max(r.left, r.right));
        b.min_y = std::min<double>(b.min_y, std::min(r.top, r.bottom));
        b.max_y = std::max<double>(b.max_y, std::max(r.top, r.bottom));
    };
    // The rectangles read below come from this step, so it has to run before the loop.
    lay_out_tree(doc);
    for (TreeNode* t = doc.tree_first; t; t = t->next) {
        if (t->flags & kTreeUnplaced) continue;
        grow(t->rect);
        if (t->parent) grow(t->branch_rect);
        if (t->text_block) grow(t->text_block->box);
    }
    // Blocks attached to a node are left out here, since the loop over the nodes takes in their
    // boxes.
    for (TextBlock* blk = doc.block_first; blk; blk = blk->next)
        if ((blk->flags & kBlockOnTree) && !(blk->flags & kBlockAttached)) grow(blk->box);
    return b;
}

bool draw_tree(TreePainter& painter, CDrawDoc& doc, const TreePaintOptions& options) {
    // These two marks live in the document, where code called during painting can see them. They
    // are cleared at the end, so an early return added in between would leave the document in
    // print mode.
    doc.paint.printing_active = options.printing;
    doc.paint.metafile_render = options.metafile;
    const bool screen = !options.printing && !options.metafile;
    const std::int32_t s = std::max<std::int32_t>(doc.tree_y_spacing, 1);
    // Grid and sample belong to the model's own tree on screen; they are drawn first so that the
    // trees lie over them.
    if (screen && is_model_tree(doc)) {
        if (doc.tree_vis_flags & 0x1) draw_grid(painter, doc, options.visible, s);
        if (doc.IsEmpty(true, true)) draw_sample_tree(painter, options.visible, s);
    }
    paint_trees(painter, doc, options);
    for (TextBlock* b = doc.block_first; b; b = b->next) {
        if (!(b->flags & kBlockOnTree) || (b->flags & kBlockAttached)) continue;
        // Measured before the test below, which relies on the block's box.
        measure_text_block(doc.Canvas(), *b);
        if (!options.clip || !screen || meets(b->box, options.paint_rect))
            painter.TextBlock(*b, !options.monochrome && (b->state & kMarkSelected));
    }
    bool moved = false;
    // Tested after the real paint, so a request raised by that paint is served in the same call.
    // Printing and metafile output skip this, so they do not start a relayout.
    if (doc.paint.relayout_requested && screen) {
        // The pass that moves each node whose label did not fit; the caller paints again.
        NullTreePainter none;
        doc.paint.relayout_pass = true;
        TreePaintOptions all = options;
        // Clipping is turned off so that nodes outside the paint rectangle take part in the move
        // too.
        all.clip = false;
        paint_trees(none, doc, all);
        doc.paint.relayout_pass = false;
        moved = true;
    }
    doc.paint.printing_active = false;
    doc.paint.metafile_render = false;
    return moved;
}

}  // namespace jov

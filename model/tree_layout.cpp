// Where the pieces of a drawn decision tree go, in logical units of the tree canvas (y grows
// upwards): the branch lines into a node, the band of a continuous parent, the rectangles of
// branch labels and how a label fits, the perform letters, the value columns of a policy tree
// and stepping through the endpoints of the pop-up's data tree.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/util.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

// Stands in for the far end of a line whose other node has no position yet; its sign sends the
// line up or down.
constexpr std::int32_t kOffCanvas = 1000000;
// TreeNode.flags of a parent whose children's branches are compact, or whose get/pay texts
// are hidden; of a node that has no position yet.
constexpr std::uint32_t kTreeCompactBranches = 0x400;
constexpr std::uint32_t kTreeHiddenGetPay = 0x800;
constexpr std::uint32_t kTreeUnplaced = 0x4000;
// CDrawDoc.doc_flags: branch labels and perform letters are not drawn.
constexpr std::uint32_t kDocNoLabels = 0x20;
// CDrawDoc.edit_flags: the drop under way would make its target perform the dragged subtree.
constexpr std::uint32_t kEditPerformDrag = 0x400;
// A column word of a policy tree whose column is shown.
constexpr std::uint32_t kColumnShown = 0x20;

bool placed(const TreeNode* t) { return !(t->flags & kTreeUnplaced); }

}  // namespace

// Indices 0 to 25 give a to z and 26 to 51 give A to Z, so 27 is "B". Anything else, including the
// -1 used for "no number", gives an empty text.
std::string perform_letter(int k) {
    if (k < 0 || k >= 52) return {};
    return std::string(1, static_cast<char>(k < 26 ? 'a' + k : 'A' + (k - 26)));
}

// Each line carries its point count first. A three-point line runs from the parent to the start of
// the branch and then level to the node; unused points are zero.
std::vector<BranchLine> CDrawDoc::GetBranchLines(const TreeNode* n, bool single_branch) const {
    std::vector<BranchLine> lines;
    const TreeNode* p = n->parent;
    const std::int32_t hw = tree_half_width, u = tree_x_spacing, r = tree_y_spacing;
    if (!placed(n)) {
        // Only the vertical line off the canvas from a placed parent.
        if (p && placed(p)) {
            // The unplaced node's iy is still good for the direction: a parent below it gets a
            // line upwards.
            const std::int32_t y = p->iy < n->iy ? kOffCanvas : -kOffCanvas;
            lines.push_back({2, {{p->ix, p->iy}, {p->ix, y}, {0, 0}}});
        }
        return lines;
    }
    const int count = n->branch_count;
    // With several branches the level parts end one tree_x_spacing earlier than a single one does.
    const std::int32_t x0 = n->ix - hw - (count > 1 ? u : 0);
    const std::int32_t x1 = n->branch_ix;
    if (n->flags & kTreeHead) {
        lines.push_back({2, {{x1, n->iy}, {x0, n->iy}, {0, 0}}});
        return lines;
    }
    // Rows move together to one spacing only if the parent is compact and this node shows no
    // get/pay text; otherwise they lie two spacings apart.
    const std::int32_t s = (p && (p->flags & kTreeCompactBranches) && (!n->get_pay || (p->flags & kTreeHiddenGetPay)))
                               ? r
                               : 2 * r;
    for (int i = 0; i < std::max(count, 1); ++i) {
        // Centres the rows on the node, the first on top: three rows 20 apart lie at +20, 0 and
        // -20, two at +10 and -10.
        const std::int32_t y = n->iy + (((count - 1) * s) >> 1) - i * s;
        BranchLine line{3, {{0, 0}, {x1, y}, {x0, y}}};
        if (!p) {
            // Without a parent the slanted piece shrinks to a point, so the line keeps its three
            // points but only the level part shows.
            line.points[0] = line.points[1];
        } else if (!placed(p)) {
            line.points[0] = {x1, p->iy < n->iy ? -kOffCanvas : kOffCanvas};
        } else {
            line.points[0] = {p->ix, p->iy};
        }
        if (single_branch && p && placed(p)) {
            // The trimming works on doubles and moves the start from the parent's centre to the
            // edge of its box, so the result has to be rounded back to canvas units.
            double ex = line.points[0].x, ey = line.points[0].y;
            trim_line_to_box(line.points[1].x, line.points[1].y, ex, ey, hw, tree_half_height);
            line.points[0] = {static_cast<std::int32_t>(std::lround(ex)), static_cast<std::int32_t>(std::lround(ey))};
        }
        lines.push_back(line);
    }
    return lines;
}

// The outline is open at the node's side and narrows to a point at the parent, and it is centred
// on the parent's iy, not the node's. With a row spacing of 20 it reaches 30 up and down, or 20 in
// a data tree.
std::vector<TreePoint> CDrawDoc::GetContinuousBand(const TreeNode* n) const {
    const TreeNode* p = n->parent;
    if (!p) return {};
    const double h = (kind_flags & kDataTree) ? 1.0 * tree_y_spacing : 1.5 * tree_y_spacing;
    const std::int32_t hi = static_cast<std::int32_t>(p->iy + h);
    const std::int32_t lo = static_cast<std::int32_t>(p->iy - h);
    const std::int32_t x0 = n->ix - tree_half_width - (n->branch_count > 1 ? tree_x_spacing : 0);
    return {{x0, hi}, {n->branch_ix, hi}, {p->ix, p->iy}, {n->branch_ix, lo}, {x0, lo}};
}

// Since y grows upwards, top holds the smaller number here. With r = 20 and g = 2, kind 0 covers y
// + 2 to y + 20 above the line and kind 1 the same strip below it. Kind 2 lies one row higher and
// may extend over the node's box, so its right edge leaves out the half width.
Rect CDrawDoc::GetBranchLabelRect(const TreeNode* n, int kind, std::int32_t y, Rect& out) const {
    const std::int32_t u = tree_x_spacing, r = tree_y_spacing, g = tree_label_gap, hw = tree_half_width;
    const std::int32_t q = u >> 2;
    out.left = n->branch_ix + u - q;
    out.right = kind == 2 ? n->ix - q : n->ix - hw - q;
    switch (kind) {
    case 0: out.top = y + g; out.bottom = y + r; break;
    case 1: out.top = y - r; out.bottom = y - g; break;
    case 2: out.top = y + r + g; out.bottom = y + 2 * r; break;
    default: out.top = y - 3 * r + g; out.bottom = y - 2 * r; break;
    }
    return out;
}

// Decides whether a label is drawn, trimmed or given more room by moving the node. On the ordinary
// tree this takes two passes: the first only asks for a new layout, the second moves the nodes.
// label_width is updated in every case.
LabelFit CDrawDoc::FitBranchLabel(TreeNode* n, int kind, std::int32_t y, const std::string* left,
                                  const std::string* right) {
    LabelFit fit;
    GetBranchLabelRect(n, kind, y, fit.rect);
    const Rect& R = fit.rect;
    const std::int32_t W = R.right - R.left;
    const std::int32_t u = tree_x_spacing;
    const ModelCanvas& canvas = Canvas();
    const LogFont& font = tree_base_font;
    const bool other_kind = (kind_flags & (kPolicyTree | kPolicySummary | kDataTree)) != 0;
    const bool both = left && right && !left->empty() && !right->empty();
    // Both ways of splitting guarantee a non-null right text, which the block below relies on.
    fit.split = (other_kind && both && (n->parent || (kind_flags & (kPolicySummary | kDataTree)))) ||
                (!left && right && kind == 0 && right->find('|') != std::string::npos);
    fit.left_area = R;
    fit.right_area = R;
    if (fit.split) {
        std::string bare;
        // The bar is only a marker, so it is left out of the measured width.
        for (char c : *right)
            if (c != '|') bare += c;
        const std::int32_t w = canvas.text_width(bare + " ", font);
        const double f = (kind_flags & kDataTree) ? 0.5 : 0.8;
        // Limits the right text to 80 percent of the width, or half in a data tree: of 200 units
        // it gets at most 160.
        const std::int32_t w2 = std::min(w, static_cast<std::int32_t>(f * std::abs(W)));
        const std::int32_t e = R.right - w2 - u;
        fit.right_area.left = e;
        fit.left_area.right = e - u;
    }
    if (!left && !right) {
        n->label_width = 0;
    } else {
        // Keeps the widest of the node's labels, so a call without texts is what starts the
        // measurement again from 0.
        n->label_width = std::max(n->label_width, W);
    }
    std::string whole;
    if (left && right)
        whole = *left + "   " + *right + " ";
    else if (left)
        whole = *left + " ";
    else if (right)
        whole = *right + " ";
    const std::int32_t text_width = canvas.text_width(whole, font);
    const std::int32_t available = fit.left_area.right - fit.left_area.left;
    fit.fits = text_width <= available;
    // On paper, in a metafile and in the other tree kinds the layout stays as it is, and a label
    // that is too long is trimmed instead.
    if (fit.fits || paint.printing_active || paint.metafile_render || other_kind) {
        fit.draw = true;
        fit.trimmed = !fit.fits;
        return fit;
    }
    if (paint.relayout_pass) {
        // With a text of 150, room for 120 and a spacing of 10, the node moves by 40, the missing
        // 30 plus one spacing.
        fit.moved_by = text_width - available + u;
        // The node and its subtree move; its own branches still start where they did, so the
        // label's room grows by the move.
        PlaceTreeNode(n, fit.moved_by, 0);
        n->branch_x -= fit.moved_by;
        // branch_ix is the rounded copy of branch_x and has to follow it, since label rectangles
        // and lines are computed from the integer.
        n->branch_ix = round_to_int(n->branch_x);
    } else {
        paint.relayout_requested = true;
    }
    return fit;
}

// Gives either one part or exactly three. "a|b,c" becomes "a", "b" and ",c": the closing comma or
// bracket stays with the last part, which is empty if there is none.
std::vector<std::string> split_marked_label(const std::string& text) {
    const std::size_t mark = text.find('|');
    if (mark == std::string::npos) return {text};
    const std::string before = text.substr(0, mark);
    const std::size_t end = text.find_first_of(",]", mark + 1);
    const std::string middle = text.substr(mark + 1, end == std::string::npos ? std::string::npos : end - mark - 1);
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    return {before, middle, rest};
}

// Numbers the performed subtrees afresh for each paint, in the order in which a depth-first walk
// from the heads meets them. Other tree kinds only have the layout request cleared.
void CDrawDoc::BeginTreePaint() {
    paint.relayout_requested = false;
    if (kind_flags != 0) return;
    // All numbers must be reset before the walk, because -1 is what tells it that a subtree has
    // none yet.
    for (TreeNode* t = tree_first; t; t = t->next) t->perform_label = -1;
    paint.next_perform_label = 0;
    auto walk = [this](auto&& self, TreeNode* t) -> void {
        // The number is kept on the performed node alone. Whichever end of the pair the walk meets
        // first assigns it, and the other end finds it already set.
        if (t->performed_by) {
            if (t->perform_label < 0) t->perform_label = paint.next_perform_label++;
        } else if (t->perform && t->perform->perform_label < 0) {
            t->perform->perform_label = paint.next_perform_label++;
        }
        for (TreeNode* c = t->first_child; c; c = c->next_sibling) self(self, c);
    };
    for (TreeNode* t = tree_first; t; t = t->next)
        if (t->flags & kTreeHead) walk(walk, t);
}

// Outside a paint there is no next number, so a dragged node then gets no letter from
// ShownPerformIndex.
void CDrawDoc::EndTreePaint() { paint.next_perform_label = -1; }

int CDrawDoc::ShownPerformIndex(const TreeNode* n, const TreeNode* dragged) const {
    if (doc_flags & kDocNoLabels) return -1;
    if (n->performed_by) return n->perform_label;
    if (n->perform && n->perform->perform_label >= 0) return n->perform->perform_label;
    // While dragging, the node previews the next free number, provided it is not already part of a
    // numbered pair.
    if (n == dragged && (edit_flags & kEditPerformDrag)) return paint.next_perform_label;
    return -1;
}

// Column flags list the attributes first and the objectives after them: with 3 attributes and 2
// objectives, indices 0 to 2 and 3 to 4. A single attribute has no entry of its own, so objectives
// then start at 0. An index beyond the flags counts as hidden.
int CDrawDoc::CountShownValueColumns() const {
    if (!(kind_flags & kPolicyTree)) return 0;
    const int a = policy_attribute_count;
    const bool with_objectives = has_objective_data;
    if (!with_objectives && a == 1) return 1;
    auto shown = [this](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < policy_column_flags.size() &&
               (policy_column_flags[static_cast<std::size_t>(i)] & kColumnShown);
    };
    int count = 0;
    const int b = a >= 2 ? a : 0;
    for (int i = 0; i < b; ++i) count += shown(i);
    if (with_objectives)
        for (int i = b; i < b + policy_objective_count; ++i) count += shown(i);
    return count;
}

// Climbs until a sibling exists in the wanted direction, then descends to an endpoint. Direction 0
// goes forward, 1 back, and 2 keeps the current node without repainting.
TreeNode* CDrawDoc::StepCurrentEndpoint(TreeNode* current, int direction, const Rect& clip, bool& scrolled) {
    scrolled = false;
    if (!current) return nullptr;
    if (direction == 2) return current;
    TreeNode* t = current;
    TreeNode* next = nullptr;
    while (t) {
        next = direction == 0 ? t->next_sibling : t->prev_sibling;
        if (next) break;
        if (!t->parent) break;
        t = t->parent;
    }
    if (!next) {
        // No ancestor had a further sibling, so the descent starts from the head: forward from the
        // last endpoint leads to the first, and back from the first to the last.
        next = t;  // the head: wrap around
    }
    while (next->first_child) {
        TreeNode* c = next->first_child;
        // Going back must enter a subtree at its last endpoint, so the last child is taken at
        // every level.
        if (direction == 1)
            while (c->next_sibling) c = c->next_sibling;
        next = c;
    }
    // Going forward, the point tested lies one row below the endpoint. The clip's top and bottom
    // may come in either order.
    const std::int32_t py = direction == 0 ? next->iy - tree_y_spacing : next->iy;
    const bool inside = next->ix >= clip.left && next->ix <= clip.right && py >= std::min(clip.top, clip.bottom) &&
                        py <= std::max(clip.top, clip.bottom);
    // Only reports that the endpoint lies outside the clip; the scrolling itself is left to the
    // caller.
    scrolled = !inside;
    Canvas().invalidate_tree_canvas();
    return next;
}

void CDrawDoc::InvalidatePerformPairs() {
    if (kind_flags != 0) return;
    ModelCanvas& canvas = Canvas();
    for (TreeNode* t = tree_first; t; t = t->next) {
        if (!t->performed_by && !t->perform) continue;
        canvas.invalidate_tree_node(t, kTreePartBox);
        // The letter appears at both ends of a pair, so the partner's box has to be repainted
        // along with this one.
        canvas.invalidate_tree_node(t->performed_by ? t->performed_by : t->perform, kTreePartBox);
    }
}

}  // namespace jov

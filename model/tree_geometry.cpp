// Tree geometry in the tree canvas's logical units: node boxes and branch areas, drawn
// bounds, label widths, hit tests and the row-and-column layout of policy and data trees.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/util.h"
#include "model/draw_doc.h"

namespace jov {

namespace {

constexpr std::int32_t kTreeLimit = 1000000;
constexpr double kLargestFloat = 3.4028234663852886e38;
constexpr double kLayoutEdge = 999999.0;

bool holds(const Rect& r, std::int32_t x, std::int32_t y) {
    // The right and bottom edges are outside. A node's branch area ends where its box begins, so a
    // point on that shared edge belongs to the box alone.
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

Rect unite(const Rect& a, const Rect& b) {
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Half height of a node's branch area; the continuous rule applies only where asked.
std::int32_t branch_half_height(const CDrawDoc& doc, const TreeNode* n, bool continuous_rule) {
    // With a row spacing of 10 this gives 25 below a continuous chance node when asked for, 10 for
    // a text or a single branch, and 30 for three state branches, or 15 when the parent draws half
    // branches.
    const std::int32_t r = doc.tree_y_spacing;
    const TreeNode* p = n->parent;
    if (continuous_rule && p && p->model_node && p->model_node->kind == kChanceNode &&
        (p->model_node->flags & kNodeContinuous))
        return static_cast<std::int32_t>(2.5 * r);
    if ((n->flags & kTreeTextBranches) || n->branch_count == 1) return r;
    std::int32_t d = n->branch_count * r;
    if (p && (p->flags & kTreeHalfBranch) && (!n->get_pay || (p->flags & kTreeContinuousBranch))) d >>= 1;
    return d;
}

bool collapsed(const CDrawDoc& doc, const TreeNode* n) {
    // The policy bits count in policy trees and summaries alone; in other trees a node is shown
    // open whatever its bits say.
    return (doc.kind_flags & (kPolicyTree | kPolicySummary)) && (n->policy_bits & doc.collapse_mask);
}

// Picks among hits: the largest stamp, the later node on equal stamps.
void consider(TreeNode*& best, TreeNode* t) {
    if (!best || t->stamp >= best->stamp) best = t;
}

}  // namespace

// Gives the one head that no other node performs. With no such head, or with two or more, the
// result is null, so callers must be ready for that.
TreeNode* CDrawDoc::GetTreeRoot() const {
    TreeNode* root = nullptr;
    for (TreeNode* t = tree_first; t; t = t->next) {
        if (!(t->flags & kTreeHead) || t->performed_by) continue;
        if (root) return nullptr;
        root = t;
    }
    return root;
}

// Shifts a node and everything below it by a distance; it does not set a position. The rounded
// values are derived anew from the exact ones, so small moves add up: three shifts of 0.4 from 0
// give 1, where rounding at each step would stay at 0. The box rectangles stay as they are until
// SetTreeNodeRect runs.
void CDrawDoc::PlaceTreeNode(TreeNode* t, double dx, double dy) {
    t->x += dx;
    t->y += dy;
    t->branch_x += dx;
    t->ix = round_to_int(t->x);
    t->iy = round_to_int(t->y);
    t->branch_ix = round_to_int(t->branch_x);
    if (TextBlock* b = t->text_block) {
        b->cx += dx;
        b->cy += dy;
        b->x = round_to_int(b->cx);
        b->y = round_to_int(b->cy);
        measure_text_block(Canvas(), *b);
    }
    for (TreeNode* c = t->first_child; c; c = c->next_sibling) PlaceTreeNode(c, dx, dy);
}

std::int32_t CDrawDoc::SetTreeNodeRect(TreeNode* n) {
    Rect& box = n->rect;
    box.left = std::max(n->ix - tree_half_width, -kTreeLimit);
    box.top = std::max(n->iy - tree_half_height, -kTreeLimit);
    box.right = std::min(n->ix + tree_half_width, kTreeLimit);
    box.bottom = std::min(n->iy + tree_half_height, kTreeLimit);
    const std::int32_t u = tree_x_spacing;
    Rect& br = n->branch_rect;
    // The area starts three quarters of a unit after the branch start: 24 further right for a
    // spacing of 32. The minimum keeps its width from going negative when the branch is very
    // short.
    br.left = std::min(n->branch_ix + u - (u >> 2), box.left);
    br.right = box.left;
    const std::int32_t d = branch_half_height(*this, n, true);
    br.top = n->iy - d;
    br.bottom = n->iy + d;
    return br.top;
}

void CDrawDoc::ComputeTreeNodeBounds(TreeNode* n) {
    SetTreeNodeRect(n);
    // The drawn area starts as the bare box and then grows by the text block and by the fan
    // towards each child. A collapsed node hides its children, so they add nothing.
    n->drawn_rect = n->rect;
    if (n->text_block && !(n->flags & kTreeNoBlock)) {
        measure_text_block(Canvas(), *n->text_block);
        n->drawn_rect = unite(n->drawn_rect, n->text_block->box);
    }
    if (!collapsed(*this, n))
        for (const TreeNode* c = n->first_child; c; c = c->next_sibling) {
            if (c->flags & kTreeNoFan) continue;
            const std::int32_t d = branch_half_height(*this, c, false);
            // The rectangle runs from this node's centre to the child's, which takes the child to
            // be on the right.
            n->drawn_rect = unite(n->drawn_rect, Rect{n->ix, c->iy - d, c->ix, c->iy + d});
        }
    // Marks the rectangles as valid; without this bit the hit tests pass over the node, unless
    // they are told to include such nodes.
    n->flags |= kTreeLaidOut;
}

std::int32_t CDrawDoc::MeasureTreeNodeWidth(const TreeNode* n, bool with_margin, const int* filter) const {
    if (!n || !n->model_node) return 0;
    std::vector<std::string> names;
    n->model_node->GetStateNames(names, true);
    std::int32_t w = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The filter holds one number for each state name, and a negative one leaves that name out
        // of the width.
        if (filter && filter[i] < 0) continue;
        w = std::max(w, Canvas().text_width(names[i], tree_base_font));
    }
    const std::int32_t u = TreeUnit();
    // With a unit of 32, a half box of 10 and a widest name of 50 this is 156, above the minimum
    // of 128; the margin makes it 252.
    std::int32_t width = std::max(3 * u + tree_half_width + w, 4 * u);
    if (with_margin) width += 3 * u;
    return width;
}

int CDrawDoc::GetBranchTextOverflow(const TreeNode* parent, const TreeNode* child, double& overflow,
                                    const std::uint32_t* flags_override) const {
    // Compares the room of the child's branch label with the wider of the parent's state names and
    // the branch text. The override lets a caller try flags that the parent does not have.
    const std::int32_t s = MeasureTreeNodeWidth(parent, false, nullptr);
    const std::uint32_t flags = flags_override ? *flags_override : parent->flags;
    const char* text = (flags & kTreeContinuousBranch) ? ""
                       : (flags & kTreeDollarBranch)   ? "$"
                       : child->get_pay                ? child->get_pay
                                                       : "";
    const std::int32_t t = Canvas().text_width(text, tree_base_font);
    Rect label{};
    GetBranchLabelRect(child, 1, child->iy, label);
    const std::int32_t sign = s > t ? -1 : 1;
    // With a label from 100 to 190, a spacing of 32, names 80 wide and a text of 50 this is 80 +
    // 100 - 32 - 190 = -42, so it fits. A text of 90 gives 90 + 100 + 32 - 190 = 32, an overflow.
    // Exactly 0 counts as one as well.
    overflow = static_cast<double>(std::max(s, t)) + label.left + sign * tree_x_spacing - label.right;
    return overflow >= 0 ? 1 : 0;
}

void CDrawDoc::FitRootBranch() {
    TreeNode* h = GetTreeRoot();
    if (!h) return;
    // Invalidated before and after the change, so that both the old and the new branch area are
    // redrawn.
    Canvas().invalidate_tree_node(h, kTreePartBox | kTreePartBranch);
    if (h->get_pay) {
        const std::int32_t w = Canvas().text_width(h->get_pay, tree_base_font) + 3 * TreeUnit() + tree_half_width;
        h->branch_x = h->x - w;
        h->branch_ix = h->ix - w;
    } else {
        h->branch_x = h->x;
        h->branch_ix = h->ix;
    }
    const std::int32_t u = tree_x_spacing;
    h->branch_rect.left = h->branch_ix + u - (u >> 2);
    Canvas().invalidate_tree_node(h, kTreePartBox | kTreePartBranch);
}

Rect CDrawDoc::GetTreeSelectionRect() const {
    // A current node comes before a current branch; with neither, the result is an empty rectangle
    // at the origin.
    if (const TreeNode* t = last_tree_node) {
        Rect r = t->rect;
        if (t->text_block) r = unite(r, t->text_block->box);
        return r;
    }
    if (const TreeNode* b = last_tree_branch) {
        Rect r = b->branch_rect;
        if (b->parent) return unite(r, b->parent->rect);
        // Without a parent, widened a little on each side (a device pixel here is a unit).
        constexpr std::int32_t kWiden = 5;
        return Rect{r.left - kWiden, r.top - kWiden, r.right + kWiden, r.bottom + kWiden};
    }
    return Rect{0, 0, 0, 0};
}

TreeNode* CDrawDoc::HitTestTreeNodes(TreeNode* first, std::int32_t x, std::int32_t y, bool fallback_to_branches,
                                     bool include_unlaid) const {
    TreeNode* best = nullptr;
    for (TreeNode* t = first; t; t = t->next) {
        if (static_cast<std::int16_t>(t->tree_kind) < 0) continue;
        if (!include_unlaid && !(t->flags & kTreeLaidOut)) continue;
        if (holds(t->rect, x, y)) consider(best, t);
    }
    // The branch search covers the whole document, even when `first` lies further down the list.
    if (!best && fallback_to_branches) return HitTestTreeBranches(tree_first, x, y);
    return best;
}

TreeNode* CDrawDoc::HitTestTreeBranches(TreeNode* first, std::int32_t x, std::int32_t y) const {
    TreeNode* best = nullptr;
    for (TreeNode* t = first; t; t = t->next) {
        if (static_cast<std::int16_t>(t->tree_kind) < 0 || !(t->flags & kTreeLaidOut)) continue;
        if (holds(t->branch_rect, x, y)) consider(best, t);
    }
    return best;
}

// Searches down from this node, relying on siblings being ordered from large to small y. upper and
// lower bound the band in which a hit below this node is still possible.
TreeNode* TreeNode::FindNodeAt(std::int32_t x, std::int32_t y, double upper, double lower) {
    if (flags & kTreeLaidOut) {
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) return this;
        if (parent && x >= branch_rect.left && x < branch_rect.right && y >= branch_rect.top &&
            y < branch_rect.bottom)
            return this;
        // Descendants lie to the right of the box, so a point that is not past its right edge
        // cannot hit any of them.
        if (x <= rect.right) return nullptr;
    }
    for (TreeNode* c = first_child; c; c = c->next_sibling) {
        if (!(c->flags & kTreeLaidOut)) continue;
        // A child's band runs from the previous sibling's y down to the next one's, so
        // neighbouring bands overlap. With siblings at 80, 40 and 10, a point at y 50 is looked
        // for below the first two and not below the third.
        const double lo = c->next_sibling && (c->next_sibling->flags & kTreeLaidOut) ? c->next_sibling->y : lower;
        if (lo < y && y < upper)
            if (TreeNode* hit = c->FindNodeAt(x, y, upper, lo)) return hit;
        upper = c->y;
    }
    return nullptr;
}

// Returns 0 for no hit and 1 for a hit; 2 means that the hit should become current but is not
// selected. Mode 0 selects only if select_on_hit is set, mode 1 toggles the hit, and mode 2 keeps
// a selected hit and makes it current.
int CDrawDoc::HitTestTree(std::int32_t x, std::int32_t y, int mode, bool any_kind, bool highlight, bool branches,
                          TreeNode** hit_out, bool select_on_hit, bool make_current) {
    if (hit_out) *hit_out = nullptr;
    if (!tree_first) return 0;
    TreeNode* hit = nullptr;
    bool as_branch = false;
    if (kind_flags & (kPolicyTree | kDataTree)) {
        // In policy and data trees the selection is dropped even when nothing is hit.
        ClearSelection();
        hit = tree_first->FindNodeAt(x, y, kLargestFloat, -kLargestFloat);
        if (!hit) return 0;
        if (kind_flags & kDataTree) {
            if (hit->tree_kind != kTreeEndpoint) return 0;
            // The nearer edge of the branch area decides: between 100 and 200, x 140 gives 1 and x
            // 160 gives 0. The exact middle gives 1.
            data_on_probability =
                std::abs(x - hit->branch_rect.left) <= std::abs(x - hit->branch_rect.right) ? 1 : 0;
            Canvas().invalidate_tree_node(hit, kTreePartBox | kTreePartBranch);
            if (hit_out) *hit_out = hit;
            return 1;
        }
    } else {
        TreeNode* node_hit = nullptr;
        TreeNode* branch_hit = nullptr;
        for (TreeNode* t = tree_first; t; t = t->next) {
            if (!(t->flags & kTreeLaidOut) || static_cast<std::int16_t>(t->tree_kind) < 0) continue;
            if (t->tree_kind != kTreeEndpoint && !any_kind) continue;
            if (holds(t->rect, x, y))
                consider(node_hit, t);
            else if (branches && holds(t->branch_rect, x, y) && (!t->parent || !t->parent->perform))
                consider(branch_hit, t);
        }
        // Node and branch candidates compete by the same rule.
        hit = node_hit;
        // On equal stamps the node later in the list wins, as in consider. The walk from hit
        // onwards finds out whether the branch's node comes later.
        if (branch_hit && (!hit || branch_hit->stamp > hit->stamp ||
                           (branch_hit->stamp == hit->stamp && [&] {
                               for (TreeNode* t = hit->next; t; t = t->next)
                                   if (t == branch_hit) return true;
                               return false;
                           }()))) {
            hit = branch_hit;
            as_branch = true;
        }
        if (!hit) return 0;
    }
    if (hit_out) *hit_out = hit;
    const std::int32_t kind = as_branch ? kSelTreeBranch : kSelTreeNode;
    const std::uint32_t flag = as_branch ? kMarkBranchSelected : kMarkSelected;
    int result = 1;
    bool current = make_current;
    if (mode != 0) {
        if (!(hit->ui_flags & flag)) {
            Select(kind, hit, true);
        } else {
            if (highlight) Canvas().invalidate_tree_node(hit, as_branch ? kTreePartBranch : kTreePartBox);
            if (mode == 1) {
                Unselect(FindSelected(kind, hit), true);
                if (!(as_branch ? last_tree_branch : last_tree_node)) return 0;
            } else if (mode == 2) {
                current = true;
            }
        }
    } else if (select_on_hit) {
        Select(kind, hit, true);
    }
    if (current) {
        // Looked up after the selection changes above, because Select may just have added the
        // entry.
        SelectionEntry* e = FindSelected(kind, hit);
        if (!e) return 2;
        sel_added = e;
        (as_branch ? last_tree_branch : last_tree_node) = hit;
    }
    if (highlight) Canvas().invalidate_tree_node(hit, as_branch ? kTreePartBranch : kTreePartBox);
    return result;
}

void CDrawDoc::LayoutTreeColumns(TreeNode* head) {
    const double u = TreeUnit();
    double r = tree_y_spacing + tree_label_gap;
    if (r <= 2) r = 2;
    // When this block is skipped, scale_a keeps its earlier value and the column width follows
    // from that.
    if (!(kind_flags & (kDataTree | 0x100)) && shown_value_columns > 1) {
        double scale;
        if ((tree_options & 0x4) && ((tree_options & 0x80) || !has_objective_data)) {
            scale = 1;
        } else {
            const int n = shown_value_columns + (has_objective_data ? 1 : 0);
            const double v = std::max(1.0, std::fabs(largest_value));
            // Estimates the width from the digits: three columns, two decimals and a largest value
            // of 5000 give (3 * (2 + 4 + 2) + 25) / 32 = 1.53. Rounded up to 1.54, that makes a
            // column 49 wide. The maximum with 1 above keeps the logarithm from going negative.
            const double k = (n * (value_decimals + std::ceil(std::log10(v)) + 2) + 25) / 32.0;
            scale = k < 1 ? 1 : k > 10 ? 10 : k;
        }
        scale_a = 0.01 * std::ceil(100 * scale);
    }
    column_width = static_cast<std::int32_t>(scale_a * 32);
    layout_.node_width = column_width * u;
    layout_.popup_width = 32 * u;
    layout_.advance = scale_b * 3 * u + layout_.node_width;
    layout_.popup_advance = scale_b * 3 * u + layout_.popup_width;
    layout_.leaf_height = 2 * r;
    layout_.gap = r;
    // Starts in a corner of the allowed range, from where the tree grows to larger x and smaller
    // y.
    layout_.x = layout_.largest_x = layout_.node_width - kLayoutEdge;
    layout_.y = kLayoutEdge - 2 * r;
    if (head) LayoutPolicyTreeNode(head);
    // The bounds can be read only after the recursion, which has pushed largest_x outwards and y
    // downwards.
    tree_bbox.min_x = layout_.node_width / 2 - kLayoutEdge;
    tree_bbox.max_x = layout_.largest_x;
    tree_bbox.max_y = kLayoutEdge - 2 * r - r;
    tree_bbox.min_y = layout_.y + r;
}

// Places the children first and then centres the node on the rows they used. layout_.y is the
// running lower edge shared by the whole recursion, and the returned value is the gap above the
// first row, which the parent needs for its own centring.
double CDrawDoc::LayoutPolicyTreeNode(TreeNode* n) {
    const double x0 = layout_.x, y0 = layout_.y;
    const bool popup = (kind_flags & kDataTree) != 0;
    const double advance =
        popup && n->first_child && n->first_child->tree_kind != kTreeEndpoint ? layout_.popup_advance : layout_.advance;
    double g = 0;
    bool any = false;
    if (n->first_child && !(n->policy_bits & collapse_mask)) {
        for (TreeNode* c = n->first_child; c; c = c->next_sibling) {
            // x is set anew for each child because the recursion changes it, while y runs on so
            // that each child starts below the previous one.
            layout_.x = x0 + advance;
            const double cg = LayoutPolicyTreeNode(c);
            if (!any) g = cg;
            any = true;
        }
    }
    if (!any) {
        layout_.y -= layout_.leaf_height;
        const bool endpoint_with_sibling =
            n->tree_kind == kTreeEndpoint && n->parent && (n->prev_sibling || n->next_sibling);
        // Endpoints with siblings stand close together. A lone endpoint or any other node without
        // shown children gets a gap above and below.
        if (endpoint_with_sibling) {
            g = 0;
        } else {
            g = -layout_.gap;
            layout_.y -= layout_.gap;
        }
        layout_.largest_x = std::max(layout_.largest_x, x0);
    }
    n->x = x0;
    // With a leaf height of 20 and a start at 0, two endpoint children come to -10 and -30, and
    // their parent to (0 + 0 - 40) / 2 = -20, midway between them.
    n->y = (y0 + g + layout_.y) * 0.5;
    n->branch_x = x0 - (popup && n->tree_kind != kTreeEndpoint ? layout_.popup_width : layout_.node_width);
    n->ix = round_to_int(n->x);
    n->iy = round_to_int(n->y);
    n->branch_ix = round_to_int(n->branch_x);
    // The rectangles no longer match the new position and have to be computed again before the
    // node can be hit.
    n->flags &= ~kTreeLaidOut;
    return g;
}

double trim_line_to_box(double sx, double sy, double& ex, double& ey, double w, double h) {
    const double dx = std::fabs(ex - sx), dy = std::fabs(ey - sy);
    const double step_x = ex > sx ? -1 : 1, step_y = ey > sy ? -1 : 1;
    // The line leaves through a vertical side when it is still within h at distance w. From (0, 0)
    // to (100, 50) with w 20 and h 15, the rise over w is 10, so the end moves back to (80, 40).
    if (dx >= w && dx > 0 && dy * w / dx <= h) {
        const double f = dy * w / dx;
        ex += step_x * w;
        ey += step_y * f;
        return ey;
    }
    // For a positive w, dx is below w here too, so the start lies inside the box and the end point
    // stays as it is.
    if (dy < h) return dy;
    // The line leaves through the top or bottom instead: from (0, 0) to (20, 100) with the same
    // box, f is 3 and the end moves to (17, 85).
    const double f = dx * h / dy;
    if (w < f) return w;
    ex += step_x * f;
    ey += step_y * h;
    return ey;
}

}  // namespace jov

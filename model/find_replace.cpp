// Find and replace over a model: node names, node data (both tables and the dimensions of array
// nodes), link names, comments and the get/pay texts of the decision tree. Every searched part
// is marked so that repeated calls move on through the model; ClearMarks starts over.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/text_utilities.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/string_table.h"

namespace jov {

namespace {

// Search marks in ModelNode.marks and TreeNode.ui_flags.
constexpr std::uint32_t kSearchedValues = 0x10;
constexpr std::uint32_t kSearchedProbabilities = 0x20;
constexpr std::uint32_t kSearchedName = 0x40;
constexpr std::uint32_t kSearchedLink = 0x80;
constexpr std::uint32_t kSearchedComment = 0x100;
constexpr std::uint32_t kSearchedDimensions = 0x200;
// Shares its value with kSearchedValues without a clash: this bit is kept in TreeNode.ui_flags,
// the others in ModelNode.marks.
constexpr std::uint32_t kSearchedGetPay = 0x10;

// The node's name with blanks for separators, as reports show it.
std::string display_name(const ModelNode* node) {
    std::string s = node->GetName(false);
    for (char& c : s)
        if (c == '_') c = ' ';
    return s;
}

// Tells data that refers to a link from data typed in, by a leading '='. An empty text counts as
// typed in.
bool is_link_form(const std::string& text) { return !text.empty() && text[0] == '='; }

}  // namespace

// A start beyond the end answers npos before the offset is narrowed to int. The int then serves
// both ways: it carries the start into find_text and brings the offset of the hit back.
std::size_t find_model_text(const std::string& text, const std::string& find, std::size_t from, bool match_case,
                            bool whole_word) {
    if (from > text.size()) return std::string::npos;
    int position = static_cast<int>(from);
    return find_text(match_case, whole_word, text, find, position) ? static_cast<std::size_t>(position)
                                                                   : std::string::npos;
}

// The start offset is ignored, so replacement works on the whole text; callers first use
// find_model_text to make sure there is something to replace.
std::string replace_model_text(const std::string& text, const std::string& find, const std::string& replacement,
                               std::size_t /*from*/, bool match_case, bool whole_word, bool all, int& count) {
    return replace_text(match_case, whole_word, all, text, find, replacement, count);
}

namespace {

// Carries out one find or replace request. It keeps references to the document, the arguments and
// the report string, so these must outlive it; only the replacement text is its own copy. Run
// picks the nodes and branches, and the FindReplace... methods below it each set the search mark
// of the part they look at, report a hit and, when asked, write the new text.
class Searcher {
public:
    Searcher(CDrawDoc& doc, FindReplaceArgs& args, std::string& found_in)
        : doc_(doc), a_(args), found_in_(found_in) {
        replacement_ = a_.replace_text;
        if (a_.as_identifier) {
            // The leading underscore is noted before the conversion because the name form may come
            // back without it. If "_x" becomes "x", the underscore is put back in front; if it
            // survives, nothing is added.
            const bool lead = !replacement_.empty() && replacement_[0] == '_';
            replacement_ = model_name_form(replacement_.data(), replacement_.size(), false);
            if (lead && (replacement_.empty() || replacement_[0] != '_')) replacement_ = "_" + replacement_;
        }
    }

    // The scope is the whole model or the selection, else the last node, else the last tree node
    // or branch. Unless all is set, the loops end at the first node or branch with a hit.
    bool Run() {
        bool found = false;
        const bool default_tree = (doc_.doc_flags & kDocDefaultTree) != 0;
        if (a_.whole_model || a_.selection_only) {
            for (int k = 0; k < kNodeKindCount && (!found || a_.all); ++k)
                for (ModelNode* n = doc_.node_first[k]; n && (!found || a_.all); n = n->next) {
                    if (!a_.whole_model && !(n->marks & kMarkSelected)) continue;
                    // Without restart, a node whose requested parts are all marked is passed over,
                    // which is how a repeated call gets beyond earlier hits.
                    if (!a_.restart && AllPartsMarked(n)) continue;
                    found |= FindReplaceInNode(n);
                }
            // Get/pay texts are visited only for the whole model, not for a selection, and a
            // replace leaves those of a default tree alone.
            if (a_.get_pays && a_.whole_model && (!found || a_.all) && !(a_.replace && default_tree)) {
                for (TreeNode* t = doc_.tree_first; t && (!found || a_.all); t = t->next) {
                    if (!a_.restart && (t->ui_flags & kSearchedGetPay)) continue;
                    // Marked before the search, so that a branch without a get/pay text counts as
                    // done too.
                    t->ui_flags |= kSearchedGetPay;
                    found |= FindReplaceGetPay(t);
                }
            }
        } else if (doc_.last_node) {
            found = FindReplaceInNode(doc_.last_node);
        } else if (a_.get_pays) {
            if (TreeNode* t = doc_.last_tree_node ? doc_.last_tree_node : doc_.last_tree_branch) {
                t->ui_flags |= kSearchedGetPay;
                found = FindReplaceGetPay(t);
            }
        }
        if (a_.replace && default_tree) doc_.redraw_flags |= kRedrawArcsChanged;
        if (found && a_.show_hits) doc_.Canvas().invalidate_diagram_canvas();
        return found;
    }

private:
    // Only parts that apply to the node are required: probabilities for a chance node, the link
    // name only when there is one and data is 1. Without a data search there is nothing to wait
    // for.
    bool DataDone(const ModelNode* n) const {
        if (!a_.data) return true;
        return (n->marks & kSearchedValues) &&
               (n->kind != kChanceNode || (n->marks & kSearchedProbabilities)) &&
               (!n->portfolio_name || a_.data != 1 || (n->marks & kSearchedLink));
    }
    bool AllPartsMarked(const ModelNode* n) const {
        return DataDone(n) && (!a_.dimensions || (n->marks & kSearchedDimensions)) &&
               (!a_.names || (n->marks & kSearchedName)) && (!a_.comments || (n->marks & kSearchedComment));
    }

    // Takes the parts in the order name, data, link name, comment, and goes on after a hit only
    // when all is set. For each part the mark is consulted unless restart is set.
    bool FindReplaceInNode(ModelNode* n) {
        bool found = false;
        auto more = [&] { return !found || a_.all; };
        // A collection has no data searched of its own. The nodes its out arcs lead to are
        // searched first, recursively, then its own name and comment.
        if (n->flags & kNodeCollection) {
            for (ModelArc* arc = n->first_out_arc; arc && more(); arc = arc->out_next) found |= FindReplaceInNode(arc->to);
            if (more() && a_.names && (a_.restart || !(n->marks & kSearchedName))) found |= FindReplaceName(n);
            if (more() && a_.comments && (a_.restart || !(n->marks & kSearchedComment))) found |= FindReplaceComment(n);
            return found;
        }
        if (a_.names && (a_.restart || !(n->marks & kSearchedName))) found |= FindReplaceName(n);
        if (more() && (a_.data || a_.dimensions)) {
            // A coarse test that looks at marks whether or not their part was asked for;
            // FindReplaceNodeData repeats the exact test for each table and for the dimensions.
            const bool unmarked = !(n->marks & kSearchedValues) || !(n->marks & kSearchedDimensions) ||
                                  (n->kind == kChanceNode && !(n->marks & kSearchedProbabilities)) ||
                                  (a_.data == 1 && !(n->marks & kSearchedLink));
            if (a_.restart || unmarked) found |= FindReplaceNodeData(n);
        }
        if (more() && a_.data == 1 && (a_.restart || !(n->marks & kSearchedLink))) found |= FindReplaceLinkText(n);
        if (more() && a_.comments && (a_.restart || !(n->marks & kSearchedComment))) found |= FindReplaceComment(n);
        return found;
    }

    // A hit on a diagram node: the report, the reveal and the repaint.
    void NodeHit(ModelNode* n, const char* suffix) {
        // Each hit overwrites the report, so with all set the last one is what the caller reads.
        found_in_ = display_name(n) + suffix;
        if (!a_.replace && a_.show_hits) {
            doc_.tree_canvas_active = false;
            if (n->marks & kMarkSelected)
                doc_.Unselect(doc_.FindSelected(kSelNode, n), true);
            else
                doc_.SelectNodeVisible(n, false);
            // Being inside a collapsed collection is reported in preference to the node's own
            // hidden flag.
            if (n->GetCollection(true))
                found_in_ += " (in collapsed collection)";
            else if (n->flags & kNodeHidden)
                found_in_ += " (hidden)";
        }
        doc_.Canvas().invalidate_node(n);
    }

    // Searches one pooled text of a node; replaces in it when asked.
    bool TextPart(ModelNode* n, char*& text, std::uint32_t mark, const char* suffix) {
        // The mark is set before the null test, so a node without this text is also finished with.
        n->marks |= mark;
        if (!text) return false;
        const std::string s(text);
        if (find_model_text(s, a_.find_text, 0, a_.match_case, a_.whole_word) == std::string::npos) return false;
        NodeHit(n, suffix);
        if (a_.replace) {
            const std::string r = replace_model_text(s, a_.find_text, replacement_, 0, a_.match_case, a_.whole_word,
                                                     a_.all, a_.count);
            // The new copy is made before the old text is freed, so if the allocation raises, the
            // node still holds its old text. The pointer is taken by reference, so assigning to it
            // updates the node's own field.
            char* copy = pool_strdup_checked(doc_.pool, r.data(), static_cast<std::uint32_t>(r.size()));
            pool_free(doc_.pool, text);
            text = copy;
            doc_.UpdateStatusFlags(0, 0, 1, 0);
        }
        return true;
    }

    bool FindReplaceName(ModelNode* n) {
        n->marks |= kSearchedName;
        // The stored length decides where the name ends, not a terminator. A null name is searched
        // as an empty one.
        const std::string name(n->name ? n->name : "", n->name ? static_cast<std::size_t>(n->name_length) : 0);
        if (find_model_text(name, a_.find_text, 0, a_.match_case, a_.whole_word) == std::string::npos) return false;
        NodeHit(n, " name");
        if (!a_.replace) return true;
        const std::string r =
            replace_model_text(name, a_.find_text, replacement_, 0, a_.match_case, a_.whole_word, a_.all, a_.count);
        // The length is stored in 16 signed bits, so 32767 characters is the limit. The check
        // comes before anything is allocated or freed, leaving the old name in place when it
        // raises.
        if (r.size() > 0x7FFF) raise_engine_error(kErrInsufficientMemory);
        char* copy = pool_strdup_checked(doc_.pool, r.data(), static_cast<std::uint32_t>(r.size()));
        if (n->name) pool_free(doc_.pool, n->name);
        n->name = copy;
        n->name_length = static_cast<std::int16_t>(r.size());
        doc_.Canvas().invalidate_node(n);
        // The tree nodes standing for this node show its name in text blocks of their own. Each
        // block gets a separate copy, because each frees its own text, and is measured again since
        // the new name may take a different size.
        for (TreeNode* t = n->first_tree_node; t; t = t->model_next) {
            TextBlock* b = t->text_block;
            if (!b) continue;
            char* text = pool_strdup_checked(doc_.pool, r.data(), static_cast<std::uint32_t>(r.size()));
            if (b->text) pool_free(doc_.pool, b->text);
            b->text = text;
            b->text_length = static_cast<std::int16_t>(r.size());
            measure_text_block(doc_.Canvas(), *b);
            doc_.Canvas().invalidate_text_block(b);
        }
        doc_.UpdateStatusFlags(0, 0, 1, 0);
        return true;
    }

    bool FindReplaceLinkText(ModelNode* n) { return TextPart(n, n->portfolio_name, kSearchedLink, " node link data"); }
    bool FindReplaceComment(ModelNode* n) { return TextPart(n, n->comment, kSearchedComment, " node comment"); }

    // Handles table 0 (probabilities), then table 1 (values), with the dimensions taken in the
    // second pass because resizing them resizes the value list. A table is decoded to texts,
    // edited as a list and stored again only if it changed. NodeHit is called once at the end,
    // with the suffix of the last hit.
    bool FindReplaceNodeData(ModelNode* n) {
        bool found = false;
        const char* suffix = nullptr;
        for (int i = 0; i < 2; ++i) {
            const std::uint32_t mark = i == 0 ? kSearchedProbabilities : kSearchedValues;
            // The value pass also runs when only the dimensions are still unmarked. With restart
            // set, table 0 is read for any kind of node, not just chance nodes.
            const bool searched = a_.restart || (i == 0 && n->kind == kChanceNode && !(n->marks & mark)) ||
                                  (i == 1 && (!(n->marks & kSearchedValues) || !(n->marks & kSearchedDimensions)));
            if (!searched) continue;
            // A missing table becomes an empty list, not a failure, so that the dimensions of a
            // node without values can still be searched. A table that cannot be decoded is
            // skipped.
            auto texts = n->tables[i] ? decode_string_table(n->tables[i], n->table_entries[i], n->table_bytes[i])
                                      : std::optional<std::vector<std::string>>(std::vector<std::string>());
            if (!texts) continue;
            // A named distribution stands once for each group of state_count cells.
            const bool named = !texts->empty() && !(*texts)[0].empty() &&
                               static_cast<unsigned char>((*texts)[0][0]) == kNamedDistributionAlt;
            // With state_count 3 and six cells, the list takes cells 0 and 3, so each distribution
            // is searched and replaced once instead of three times. Other tables have groups of 1
            // and keep every cell.
            const std::size_t group = named && n->state_count > 0 ? static_cast<std::size_t>(n->state_count) : 1;
            std::vector<std::string> list;
            for (std::size_t k = 0; k < texts->size(); k += group) list.push_back((*texts)[k]);
            bool changed = false;
            if (a_.data && !list.empty() && (a_.restart || !(n->marks & mark))) {
                std::string first = list[0];
                // For a named distribution the link test looks at what follows the first ';'.
                // Without one the text is empty and so not a link.
                if (named) {
                    const std::size_t semi = first.find(';');
                    first = semi == std::string::npos ? std::string() : first.substr(semi + 1);
                }
                // The first entry decides for the whole table. A linked table left out here stays
                // unmarked, so a later call that includes linked data can still search it.
                if (a_.include_linked || !is_link_form(first)) {
                    n->marks |= mark;
                    for (std::string& e : list) {
                        if (found && !a_.all) break;
                        if (find_model_text(e, a_.find_text, 0, a_.match_case, a_.whole_word) == std::string::npos)
                            continue;
                        found = true;
                        suffix = " node data";
                        doc_.Canvas().invalidate_node(n);
                        if (a_.replace) {
                            e = replace_model_text(e, a_.find_text, replacement_, 0, a_.match_case, a_.whole_word,
                                                   a_.all, a_.count);
                            changed = true;
                        }
                    }
                }
            }
            if (i == 1 && (!found || a_.all) && n->dimensions && a_.dimensions &&
                (a_.restart || !(n->marks & kSearchedDimensions))) {
                // Dimensions are compared as numbers, not as text: 12 matches a dimension of 12
                // but not 120. A find text that does not start with a number gives 0, and the
                // dimensions are then neither searched nor marked.
                const int wanted = std::atoi(a_.find_text.c_str());
                if (wanted != 0) {
                    n->marks |= kSearchedDimensions;
                    if (n->instance_count == wanted || n->rows == wanted || n->columns == wanted) {
                        found = true;
                        suffix = n->instance_count > 0 ? " dimensions series" : " dimensions";
                        doc_.Canvas().invalidate_node(n);
                        // A replacement that reads as 0 changes no dimension, though the hit is
                        // still reported.
                        const int m = std::atoi(replacement_.c_str());
                        if (a_.replace && m != 0) changed |= ReplaceDimension(n, wanted, m, list);
                    }
                }
            }
            if (a_.replace && changed) StoreNodeDataTable(n, i, list, group);
        }
        if (found) NodeHit(n, suffix);
        return found;
    }

    // Changes the dimension equal to n into m, resizing the table's list; true when the list
    // changed.
    bool ReplaceDimension(ModelNode* node, int n, int m, std::vector<std::string>& list) {
        // Without a stored table only the node's counts change. The result is then false, so the
        // caller does not write a table the node never had.
        const bool has_table = node->tables[1] != nullptr;
        if (node->dimensions == 1) {
            if (has_table) {
                // Shrinking from 5 to 3 removes entries 3 and 4; growing from 3 to 5 inserts two
                // empty entries at index 3. Both positions are capped at the list's length, as it
                // may hold fewer entries than the dimension says.
                if (m < n) {
                    const std::size_t from = static_cast<std::size_t>(m);
                    const std::size_t to = std::min(list.size(), static_cast<std::size_t>(n));
                    if (from < to) list.erase(list.begin() + static_cast<std::ptrdiff_t>(from),
                                              list.begin() + static_cast<std::ptrdiff_t>(to));
                } else {
                    const std::size_t at = std::min(list.size(), static_cast<std::size_t>(n));
                    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(m - n),
                                std::string());
                }
            }
            // Only the first matching count is changed. The last branch needs no test, since the
            // caller has checked that one of the three equals n.
            if (node->instance_count == n)
                node->instance_count = m;
            else if (node->rows == n)
                node->rows = m;
            else
                node->columns = m;
            ++a_.count;
            return has_table;
        }
        // The list is laid out row by row, so an entry's index is row * columns + column. A count
        // of 0 is taken as 1 to keep the sizes below from collapsing to nothing.
        const int cols = node->columns > 0 ? node->columns : 1;
        if (m < n) {
            // Rows and columns are both changed when both equal n, rows first. For 3 by 3 made 2,
            // the entries from index 6 are dropped, then the column step finds two rows left and
            // removes indexes 5 and 2, leaving 2 by 2 and a count raised by two.
            if (node->rows == n) {
                const std::size_t from = static_cast<std::size_t>(m) * static_cast<std::size_t>(cols);
                if (from < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
                node->rows = m;
                ++a_.count;
            }
            if (node->columns == n) {
                const int rows = node->rows > 0 ? node->rows : 1;
                // Works from the last row back, so that erasing does not shift the rows still to
                // be cut. A row that reaches beyond the end of the list is left as it is.
                for (int r = rows - 1; r >= 0; --r) {
                    const std::size_t from = static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
                    const std::size_t to = static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(n);
                    if (to <= list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(from),
                                                      list.begin() + static_cast<std::ptrdiff_t>(to));
                }
                node->columns = m;
                ++a_.count;
            }
        } else {
            if (node->rows == n) {
                // New rows go at the end: 2 by 3 made 4 rows gains (4 - 2) * 3 = 6 empty entries.
                list.insert(list.end(), static_cast<std::size_t>(m - node->rows) * static_cast<std::size_t>(cols),
                            std::string());
                node->rows = m;
                ++a_.count;
            }
            if (node->columns == n) {
                // Reads the row count again, as the step above may have raised it. For 2 by 2 made
                // 3, the list already has 6 entries in 3 rows; one empty entry is inserted at 6, 4
                // and 2, giving 9.
                const int rows = node->rows > 0 ? node->rows : 1;
                for (int r = rows - 1; r >= 0; --r) {
                    const std::size_t at = static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(n);
                    if (at <= list.size())
                        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(m - n),
                                    std::string());
                }
                node->columns = m;
                ++a_.count;
            }
        }
        return has_table;
    }

    // Writes the list back as table i; a named distribution's text stands for each of its
    // group's cells.
    void StoreNodeDataTable(ModelNode* n, int i, const std::vector<std::string>& list, std::size_t group) {
        std::vector<std::string> cells;
        // Undoes the thinning done when the table was read: two entries with a group of 3 become
        // six cells again.
        for (const std::string& e : list) cells.insert(cells.end(), group, e);
        const int row = group > 1 ? static_cast<int>(group) : 1;
        if (!store_string_table(doc_.pool, *n, i, cells, row)) raise_engine_error(kErrInsufficientMemory);
        doc_.UpdateStatusFlags(0, 0, 1, 0);
    }

    // Sets no mark itself; Run has done so before calling.
    bool FindReplaceGetPay(TreeNode* t) {
        if (!t->get_pay) return false;
        const std::string s(t->get_pay);
        if (find_model_text(s, a_.find_text, 0, a_.match_case, a_.whole_word) == std::string::npos) return false;
        std::string label;
        // The branch is reported under its parent's name: the parent's own text if it has one,
        // else its model node's name. A node without a parent, or with an empty label, gets the
        // fixed text.
        if (const TreeNode* p = t->parent) {
            if (p->text_block && p->text_block->text) {
                label = model_name_form(p->text_block->text, static_cast<std::size_t>(p->text_block->text_length), false);
                for (char& c : label)
                    if (c == '_') c = ' ';
            } else if (p->model_node) {
                label = display_name(p->model_node);
            }
        }
        if (label.empty()) label = "Un-named tree node";
        found_in_ = label + " get/pay";
        if (!a_.replace && a_.show_hits) {
            doc_.tree_canvas_active = true;
            // A branch that is already selected is not selected again.
            if (!(t->ui_flags & kMarkBranchSelected)) doc_.Select(kSelTreeBranch, t, true);
        }
        doc_.Canvas().invalidate_tree_node(t, kTreePartBranch);
        if (a_.replace) {
            const std::string r =
                replace_model_text(s, a_.find_text, replacement_, 0, a_.match_case, a_.whole_word, a_.all, a_.count);
            // As in TextPart, the copy comes before the free so that a raised error leaves the old
            // text in place.
            char* copy = pool_strdup_checked(doc_.pool, r.data(), static_cast<std::uint32_t>(r.size()));
            pool_free(doc_.pool, t->get_pay);
            t->get_pay = copy;
            doc_.UpdateStatusFlags(kDocTreeEdited, kDocDefaultTree, 1, 0);
        }
        return true;
    }

    CDrawDoc& doc_;
    FindReplaceArgs& a_;
    std::string& found_in_;
    // The text actually put in; it differs from a_.replace_text when that had to be made an
    // identifier.
    std::string replacement_;
};

}  // namespace

int CDrawDoc::FindReplace(std::string& found_in, FindReplaceArgs& args) {
    found_in.clear();
    // The undo level must be saved before the run, which changes texts and tables in place.
    if (args.replace && args.with_undo) save_drawing_undo(*this, "Find/Replace: " + args.find_text);
    Searcher searcher(*this, args, found_in);
    const bool found = searcher.Run();
    // A replace that found nothing leaves no empty undo level.
    if (args.replace && args.with_undo && !found) cancel_drawing_undo(*this);
    // Reports only whether there was a hit; the number of replacements is left in args.count.
    return found ? 1 : 0;
}

}  // namespace jov

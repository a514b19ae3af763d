// Link operations the link pages and dialogs share.
#include "links/link_utilities.h"

#include <string>

#include "core/pool.h"
#include "links/link_internal.h"
#include "links/link_sources.h"
#include "platform/paths.h"

namespace jov {

namespace {

bool is_database(const LinkSource* s) { return s && (s->flags & LINK_SOURCE_DATABASE); }

// A workbook reference in node data: "=" but not "=[".
bool is_workbook_reference(const std::string& entry) { return !entry.empty() && entry[0] == '=' && entry.rfind("=[", 0) != 0; }

// Frees one table and resets its pointer, entry count and byte count together, so that no size
// outlives the data. A node without that table just has the three fields cleared.
void free_table(CDrawDoc& model, ModelNode* node, int which) {
    if (node->tables[which]) pool_free(model.pool, node->tables[which]);
    node->tables[which] = nullptr;
    node->table_entries[which] = 0;
    node->table_bytes[which] = 0;
}

}  // namespace

// Cell "Sheet1!B2" with sheet "'My Data'!A1" gives "My Data!B2": the sheet named in the cell text
// gives way to the sheet argument. An empty sheet still leaves the "!", as in "!B2".
std::string join_sheet_and_cell(const std::string& cell, const std::string& sheet) {
    std::string s = sheet.substr(0, sheet.find('!'));
    if (!s.empty() && s.front() == '\'') s.erase(0, 1);
    if (!s.empty() && s.back() == '\'') s.pop_back();
    const std::size_t bang = cell.find('!');
    return s + "!" + (bang == std::string::npos ? cell : cell.substr(bang + 1));
}

int count_model_nodes(const CDrawDoc& model, bool with_collections) {
    int n = 0;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* node = model.node_first[k]; node; node = node->next)
            if (with_collections || !(node->flags & kNodeCollection)) ++n;
    return n;
}

ModelNode* find_node_linked_to_range(const CDrawDoc& model, const std::string& cell, const std::string& workbook,
                                     const std::string& sheet, bool calc_only) {
    const std::string range = join_sheet_and_cell(cell, sheet);
    // Without a slash or backslash the workbook is a bare file name, which may also match the last
    // part of a source's full path.
    const bool bare = workbook.find('\\') == std::string::npos && workbook.find('/') == std::string::npos;
    auto source_matches = [&](const LinkSource* s) {
        if (!s) return false;
        const std::string full = link_source_name(model, s, false);
        if (same_text_ignoring_case(full, workbook)) return true;
        return bare && same_text_ignoring_case(std::string(path_file_name(native_path(full))), workbook);
    };
    ModelNode* found = nullptr;
    for_each_model_node(model, [&](ModelNode* n) {
        // The visit goes on to the remaining nodes after a match, so this test keeps the first
        // calculation match from being replaced.
        if (found) return;
        if (n->definition && source_matches(n->definition_source) && same_text_ignoring_case(n->definition, range)) {
            found = n;
            return;
        }
        if (calc_only || !source_matches(n->link_source)) return;
        const std::string values = first_table_entry(n, 1);
        // The stored entry has a leading "=" that the range lacks: "=Q1!B2" is compared as
        // "Q1!B2". The size test also keeps substr(1) from throwing on an empty entry.
        if (values.size() > 1 && same_text_ignoring_case(values.substr(1), range)) found = n;
        const std::string probs = n->kind == kChanceNode ? first_table_entry(n, 0) : std::string();
        if (probs.size() > 1 && same_text_ignoring_case(probs.substr(1), range)) found = n;
    });
    return found;
}

// Looks up the old source first, then a target in the same list, and either merges old into the
// target or only changes old's name. The target may be old itself, when the new name still matches
// it; that case ends as a plain rename.
LinkSource* rename_link_source(CDrawDoc& model, const std::string& old_name, const std::string& new_name, int kind) {
    LinkSource** head = kind == LINK_KIND_LOTUS ? &model.lotus_link_sources : &model.link_sources;
    LinkSource* old = nullptr;
    for (LinkSource* s = *head; s && !old; s = s->next)
        if (link_source_matches(model, s, old_name)) old = s;
    if (!old) return nullptr;
    LinkSource* target = nullptr;
    bool by_file_name = false;
    // The search stops at the first source that matches either way, so list order decides between
    // a full match and a match by file name.
    for (LinkSource* s = *head; s && !target; s = s->next) {
        if (link_source_matches(model, s, new_name)) {
            target = s;
        } else if (kind != LINK_KIND_DATABASE && !is_database(s) &&
                   same_file_name(link_source_name(model, s, false), new_name)) {
            target = s;
            by_file_name = true;
        }
    }
    auto assign = [&](LinkSource* s) {
        // The copy is made before the old name is freed, so running out of memory here leaves the
        // source with its old name.
        char* copy = pool_strdup_checked(model.pool, new_name.data(), static_cast<std::uint32_t>(new_name.size()));
        if (s->name) pool_free(model.pool, s->name);
        s->name = copy;
    };
    if (by_file_name) assign(target);
    if (target && target != old) {
        const std::uint32_t flag = kind == LINK_KIND_LOTUS ? NODE_LOTUS_CALC_LINK : NODE_SPREADSHEET_CALC_LINK;
        // Nodes are moved before old is removed, because remove_link_source frees it without
        // looking at the counts. Each moved pointer takes one reference along, which keeps the
        // counts equal to the uses.
        for_each_model_node(model, [&](ModelNode* n) {
            if (kind != LINK_KIND_DATABASE && (n->flags & flag) && n->definition_source == old) {
                n->definition_source = target;
                --old->calc_count;
                ++target->calc_count;
            }
            if (n->link_source == old) {
                n->link_source = target;
                --old->init_count;
                ++target->init_count;
            }
        });
        remove_link_source(model, old, head);
        return target;
    }
    assign(old);
    return old;
}

void remove_source_links(CDrawDoc& model, LinkSource* source, bool calculation, bool initialization) {
    LinkSource** head = link_source_list(model, source);
    if (!head) return;
    if (calculation) {
        // unlink_node_source removes the source with its last link; stop looking at it then.
        bool gone = false;
        for_each_model_node(model, [&](ModelNode* n) {
            if (gone || n->definition_source != source) return;
            // Worked out before the unlink, since the source may already be freed afterwards: with
            // calc_count 1 and init_count 0 this node holds the last use.
            const bool last = source->calc_count == 1 && source->init_count == 0;
            unlink_node_source(model, n);
            gone = last;
        });
        if (gone) return;
    }
    if (initialization) {
        for_each_model_node(model, [&](ModelNode* n) {
            if (n->link_source != source) return;
            n->link_source = nullptr;
            --source->init_count;
            // Only tables that begin with a reference go: "=Q1!B2" is freed, while a typed number
            // or an entry starting "=[" stays as the node's own data.
            for (int which : {0, 1})
                if (is_workbook_reference(first_table_entry(n, which))) free_table(model, n, which);
        });
        // Only calc_count is tested, so a source without calculation links goes even when the loop
        // met no node that used it.
        if (source->calc_count == 0) remove_link_source(model, source, head);
    }
}

void clear_calc_program_links(CDrawDoc& model) {
    for_each_model_node(model, [&](ModelNode* n) {
        if (n->portfolio_name) pool_free(model.pool, n->portfolio_name);
        n->portfolio_name = nullptr;
        // Other flags stay: 0x2A0 becomes 0x20, so a 1-2-3 calculation link survives.
        n->flags &= ~(NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC);
    });
}

}  // namespace jov

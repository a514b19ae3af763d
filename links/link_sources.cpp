// The link sources of a model and the links of its nodes: names, lookups, and the moves of a
// node from one source to another with the questions that decide whether the other nodes of the
// old source follow.
#include "links/link_sources.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/pool.h"
#include "core/prompt.h"
#include "core/text_utilities.h"
#include "links/link_internal.h"
#include "model/string_table.h"
#include "platform/paths.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Paths this long are taken as missing: no stored link field holds them.
constexpr std::size_t kMaxLinkedPath = 260;

bool is_database(const LinkSource* s) { return s && (s->flags & LINK_SOURCE_DATABASE); }

// A source lives as long as one calculation or one initialization reference counts on it. The
// callers test this after taking a reference away, and remove the source when both counts are 0.
bool has_links(const LinkSource* s) { return s->calc_count != 0 || s->init_count != 0; }

// The node flag of a calculation link of the kind.
std::uint32_t kind_node_flag(int kind) {
    // Any kind other than Lotus and database falls to the spreadsheet flag, so a new kind needs
    // its own case here.
    switch (kind) {
    case LINK_KIND_LOTUS: return NODE_LOTUS_CALC_LINK;
    case LINK_KIND_DATABASE: return NODE_DATABASE_LINK;
    default: return NODE_SPREADSHEET_CALC_LINK;
    }
}

LinkSource** list_of_kind(CDrawDoc& model, int kind) {
    // Spreadsheet and database sources share model.link_sources and differ only by the
    // LINK_SOURCE_DATABASE flag, which is why walks over that list filter with is_database. Lotus
    // sources have a list of their own.
    return kind == LINK_KIND_LOTUS ? &model.lotus_link_sources : &model.link_sources;
}

// One reference of the node's link moves from `from` to `to` (either may be null): with a
// calculation slot a calculation reference, else an initialization reference.
void move_reference(LinkSource** calc_slot, LinkSource* from, LinkSource* to) {
    // Only the calculation case stores the new pointer. For an initialization reference just the
    // counts change, and the caller must put the source into the node's link_source itself. An
    // emptied `from` stays in its list until a caller removes it.
    if (calc_slot) {
        if (from) --from->calc_count;
        *calc_slot = to;
        if (to) ++to->calc_count;
    } else {
        if (from) --from->init_count;
        if (to) ++to->init_count;
    }
}

// Which links a relink moves.
enum class Uses { kBoth, kCalcOnly, kInitOnly };

// Every node of the four lists linked to `from` (calculation links of the kind's flag,
// initialization links) is linked to `to`, the counts moving along.
void relink_nodes(CDrawDoc& model, LinkSource* from, LinkSource* to, int kind, Uses uses) {
    const std::uint32_t flag = kind_node_flag(kind);
    // A node can use the same source for both its calculation and its initialization. The two
    // tests are therefore independent, and such a node moves one count of each sort. `from` is not
    // removed here even when both counts reach 0, so the caller checks has_links afterwards.
    for_each_model_node(model, [&](ModelNode* n) {
        if (uses != Uses::kInitOnly && (n->flags & flag) && n->definition_source == from) {
            n->definition_source = to;
            --from->calc_count;
            ++to->calc_count;
        }
        if (uses != Uses::kCalcOnly && n->link_source == from) {
            n->link_source = to;
            --from->init_count;
            ++to->init_count;
        }
    });
}

void assign_name(CDrawDoc& model, LinkSource* s, const std::string& name) {
    // An unchanged name keeps its allocation. A null stored name does not count as equal to an
    // empty one here, but the result is the same, since an empty name is stored as null.
    if (s->name && name == s->name) return;
    char* copy = name.empty() ? nullptr
                              : pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    if (s->name) pool_free(model.pool, s->name);
    s->name = copy;
}

bool workspace_embedded(const CDrawDoc& model) { return model.workspace && model.workspace->embedded; }

// A new source put first in the list: counts 0, flags 0, user values -1; the first source of an
// empty list turns the model's default states on.
LinkSource* new_source(CDrawDoc& model, LinkSource** head, const std::string& name) {
    // The source and its name belong to the model's pool and are given back by remove_link_source.
    // No reference is counted yet and the source is not marked as a database: the caller must move
    // references to it and set the flag.
    auto* s = static_cast<LinkSource*>(pool_alloc_checked(model.pool, sizeof(LinkSource)));
    std::memset(s, 0, sizeof(LinkSource));
    s->reserved[0] = s->reserved[1] = -1;
    s->object_id = model.NextObjectId();
    // In a workspace that lives in a workbook the name stays null, because link_source_name then
    // answers with the workspace's own path for a source that is not a database.
    if (!workspace_embedded(model) && !name.empty())
        s->name = pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    // This has to be tested before the source is put into its list; afterwards one of the two
    // heads would be set and the test could not succeed.
    if (!model.link_sources && !model.lotus_link_sources) model.run_options.links_sequence_mode = 1;
    s->next = *head;
    *head = s;
    return s;
}

// A database name as shown in a question: "Model ID: %s and Project ID: %s".
std::string database_question_text(const CDrawDoc& model, const std::string& name) {
    return fill_pattern("Model ID: %s and Project ID: %s",
                        {link_text_middle_field(model, name, true), link_text_last_field(model, name, true)});
}

// Asks whether every node of `old` should follow the new link. Returns kRelinkAll,
// kRelinkOneUse or kRelinkNone; the three-button form only where `allow_three` holds.
int ask_relink(const CDrawDoc& model, const LinkSource* old, const std::string& new_name, int kind,
               bool calculation, bool allow_three) {
    // The wording follows the kinds on both sides. Two databases show their IDs, a change of kind
    // names both kinds, and two workbooks show their names. Only the last form can offer the third
    // button, so kRelinkOneUse never comes back when a database is involved.
    const bool old_db = is_database(old), new_db = kind == LINK_KIND_DATABASE;
    const std::string old_name = link_source_name(model, old, true);
    if (old_db && new_db) {
        const std::string q = fill_pattern(
            "Do you want all nodes currently linked to:\n\tModel ID: %s and Project ID: %s\nto be linked to:\n\tModel ID: %s and Project ID: %s?",
            {link_text_middle_field(model, old_name, true), link_text_last_field(model, old_name, true),
             link_text_middle_field(model, new_name, true), link_text_last_field(model, new_name, true)});
        return ask_yes_no(q) ? kRelinkAll : kRelinkNone;
    }
    if (old_db != new_db) {
        const std::string old_text = old_db ? database_question_text(model, old_name) : old_name;
        const std::string new_text = new_db ? database_question_text(model, new_name) : new_name;
        const std::string q = fill_pattern(
            "Do you want all nodes currently %s linked to:\n\t\"%s\"\nto be %s linked to:\n\t\"%s\"?",
            {old_db ? "database" : "spreadsheet", old_text, new_db ? "database" : "spreadsheet", new_text});
        return ask_yes_no(q) ? kRelinkAll : kRelinkNone;
    }
    const std::string q = fill_pattern("Do you want all nodes currently linked to:\n\t\"%s\"\nto be linked to:\n\t\"%s\"?",
                                       {old_name, new_name});
    // The third button makes sense only while the old source still has links of both uses; with
    // one use left, "all" and "only this use" would mean the same. The counts are read as they
    // stand now, so a reference the caller has already moved away no longer counts.
    if (allow_three && old->calc_count != 0 && old->init_count != 0) {
        PromptRequest r;
        r.style = PromptStyle::Buttons;
        r.button_count = 3;
        r.question = q;
        r.caption = "Update Link";
        r.first_option = calculation ? "&Calc only" : "&Init only";
        r.yes_text = "&All";
        r.cancel_text = "&No";
        const int a = ask_prompt(r);
        // Any answer other than the two known buttons, such as a cancelled prompt, leaves the
        // other nodes where they are.
        return a == kPromptYes ? kRelinkAll : a == kPromptFirstOption ? kRelinkOneUse : kRelinkNone;
    }
    return ask_yes_no(q) ? kRelinkAll : kRelinkNone;
}

bool file_missing(const std::string& path) {
    struct stat st;
    // A stat that fails for whatever reason counts as missing, so a file on an unreachable drive
    // is treated like a deleted one. An existing folder of that name counts as present.
    return path.empty() || path.size() >= kMaxLinkedPath || ::stat(path.c_str(), &st) != 0;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The bytes are compared one at a time under the C locale. The cast is needed because tolower
    // is undefined for negative values, which a plain char can hold for bytes above 127.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string resolve_linked_path(const CDrawDoc& model, const std::string& stored) {
    // While the workspace lives in a workbook, the stored text is ignored and every path resolves
    // to that workbook.
    if (workspace_embedded(model)) return model.workspace->pathName;
    const std::string path = native_path(stored);
    // Without a workspace path there is no folder to start from, so a relative name comes back as
    // it is and callers may still receive a relative path.
    if (path.empty() || is_absolute_path(path) || !model.workspace || model.workspace->pathName.empty()) return path;
    const std::string folder(path_directory(native_path(model.workspace->pathName)));
    // A leading "./" is dropped before joining: with the workspace at "/w/a", the stored
    // "./data/b.xls" becomes "/w/data/b.xls", the same text that "data/b.xls" gives. Without this,
    // the two spellings would not compare equal in link_source_matches.
    const std::string rest = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return path_join(folder, rest);
}

std::string relative_to_workspace(const CDrawDoc& model, const std::string& path) {
    if (!model.workspace || model.workspace->pathName.empty()) return path;
    return make_relative_path(path, model.workspace->pathName);
}

bool same_file_name(const std::string& a, const std::string& b) {
    const std::string na = native_path(a), nb = native_path(b);
    return same_text_ignoring_case(std::string(path_file_name(na)), std::string(path_file_name(nb)));
}

void for_each_model_node(const CDrawDoc& model, const std::function<void(ModelNode*)>& f) {
    static constexpr int kOrder[kNodeKindCount] = {kValueNode, kControlledNode, kChanceNode, kDecisionNode};
    for (int k : kOrder)
        for (ModelNode* n = model.node_first[k]; n;) {
            // The successor is read before the callback runs, as the callback may take the node
            // out of its list. It must not remove the successor, which the loop visits next.
            ModelNode* next = n->next;
            f(n);
            n = next;
        }
}

std::string fill_pattern(const char* pattern, std::initializer_list<std::string> texts) {
    std::string out;
    auto next = texts.begin();
    for (const char* p = pattern; *p; ++p) {
        // Looking at p[1] stays inside the pattern, since after a final "%" it is the terminating
        // zero. The extra ++p steps over the "s". Inserted texts go straight to the output and are
        // not scanned again, so a file name containing "%s" comes through unchanged.
        if (p[0] == '%' && p[1] == 's') {
            if (next != texts.end()) out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string first_table_entry(const ModelNode* node, int which) {
    if (!node->tables[which] || node->table_entries[which] <= 0) return {};
    // The table is stored as packed text and the whole of it is decoded to get one entry. A
    // decoding failure gives an empty text, just like a missing table.
    auto texts = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
    return texts && !texts->empty() ? (*texts)[0] : std::string();
}

// ---- names and texts -----------------------------------------------------------------------

std::string link_source_name(const CDrawDoc& model, const LinkSource* source, bool display) {
    if (!source) return {};
    const std::string stored = source->name ? source->name : "";
    // Database names are not paths, so they are returned as stored for both forms. The caller
    // splits them with the field functions to show the IDs.
    if (is_database(source)) return stored;
    if (workspace_embedded(model)) return display ? "<ThisWorkbook>" : model.workspace->pathName;
    return display ? stored : resolve_linked_path(model, stored);
}

bool link_source_matches(const CDrawDoc& model, const LinkSource* source, const std::string& text) {
    if (!source) return false;
    std::string compared = text;
    if (is_database(source)) {
        // People see "N/A" where the stored name holds kLinkIdNotApplicableText, so a shown text
        // is turned back into the stored form before comparing. Each occurrence in the text is
        // replaced.
        for (std::size_t at = compared.find("N/A"); at != std::string::npos; at = compared.find("N/A", at))
            compared.replace(at, 3, kLinkIdNotApplicableText);
    } else {
        // Both sides are compared as full paths, so a relative and an absolute spelling of one
        // workbook match. In a workspace that lives in a workbook both sides become the
        // workspace's path, and a source that is not a database matches any text.
        compared = resolve_linked_path(model, compared);
    }
    return same_text_ignoring_case(link_source_name(model, source, false), compared);
}

// Without a bar, find returns npos and substr gives the whole text, so a bare data source name is
// its own first field.
std::string link_text_first_field(const std::string& text) { return text.substr(0, text.find('|')); }

namespace {
std::string shown_id(std::string field, bool display) {
    // An empty ID and the stored not-applicable text look alike to the user. With display off the
    // field comes back untouched, which callers need when they build a name to store.
    if (display && (field.empty() || field == kLinkIdNotApplicableText)) return "N/A";
    return field;
}
}  // namespace

std::string link_text_middle_field(const CDrawDoc&, const std::string& text, bool display) {
    const std::size_t first = text.find('|'), last = text.rfind('|');
    std::string field;
    // "A|B|C" gives "B". With a single bar, as in "A|B", first and last are the same place and
    // everything after it is taken, so this function and link_text_last_field both give "B". With
    // more than two bars the inner ones stay in the field: "A|B|C|D" gives "B|C".
    if (first != std::string::npos) field = first == last ? text.substr(first + 1) : text.substr(first + 1, last - first - 1);
    return shown_id(field, display);
}

std::string link_text_last_field(const CDrawDoc&, const std::string& text, bool display) {
    const std::size_t last = text.rfind('|');
    return shown_id(last == std::string::npos ? std::string() : text.substr(last + 1), display);
}

// ---- lookups -------------------------------------------------------------------------------

int find_link_source(CDrawDoc& model, bool spreadsheet, int use, LinkSource** out_source, std::string* out_name,
                     int pick) {
    // `use` selects by count: 1 keeps sources with calculation links, 0 those with initialization
    // links, and 2 keeps both sorts and also sources without links.
    std::vector<LinkSource*> candidates;
    for (LinkSource* s = model.link_sources; s; s = s->next) {
        // `spreadsheet` is the opposite of is_database, so equality means the wrong kind.
        if (is_database(s) == spreadsheet) continue;
        if (use == 1 && s->calc_count == 0) continue;
        if (use == 0 && s->init_count == 0) continue;
        candidates.push_back(s);
    }
    auto give = [&](LinkSource* s) {
        if (out_source) *out_source = s;
        // Uses 0 and 1 hand out the display form of the name, while use 2 gives the resolved path
        // or the stored database name.
        if (out_name) *out_name = s ? link_source_name(model, s, use != 2) : std::string();
    };
    if (use == 2) {
        // With several candidates the outputs are left untouched and 0 is returned. With none, the
        // result is 1 and a null source, so a caller of use 2 must check the pointer as well as
        // the return value.
        if (candidates.size() > 1) return 0;
        give(candidates.empty() ? nullptr : candidates[0]);
        return 1;
    }
    // A nonzero `pick` settles on one source without looking at the override flags. Pick 2 for
    // spreadsheets accepts only the model's current spreadsheet source, and gives 0 when that is
    // not among the candidates; otherwise the first candidate in list order is taken.
    if (pick != 0 || candidates.size() <= 1) {
        LinkSource* s = nullptr;
        if (pick == 2 && spreadsheet) {
            for (LinkSource* c : candidates)
                if (c == model.current_spreadsheet_source) s = c;
        } else if (!candidates.empty()) {
            s = candidates[0];
        }
        give(s);
        return s ? 1 : 0;
    }
    // Several sources qualify and the caller asked for no particular one. A source marked as
    // override for this use decides; without one the answer is 2 with a null source, which tells
    // "ambiguous" from the 0 of "none".
    const std::uint16_t override_flag = use == 1 ? LINK_SOURCE_CALC_OVERRIDE : LINK_SOURCE_INIT_OVERRIDE;
    for (LinkSource* s = model.link_sources; s; s = s->next)
        if (is_database(s) != spreadsheet && (s->flags & override_flag)) {
            give(s);
            return 1;
        }
    give(nullptr);
    return 2;
}

LinkSource* find_link_source_by_name(const CDrawDoc& model, bool database, const std::string& text) {
    if (text.empty()) return nullptr;
    // This is an exact, case-sensitive comparison with the full path, and `text` is not resolved
    // first. A relative or differently cased workbook name that link_source_matches would accept
    // can therefore find nothing here.
    for (LinkSource* s = model.link_sources; s; s = s->next)
        if (is_database(s) == database && link_source_name(model, s, false) == text) return s;
    return nullptr;
}

int count_link_sources(const CDrawDoc& model, int kind) {
    int n = 0;
    const LinkSource* first = kind == LINK_KIND_LOTUS ? model.lotus_link_sources : model.link_sources;
    // Lotus sources do not carry the database flag, so the same test counts every one of them.
    for (const LinkSource* s = first; s; s = s->next)
        if (is_database(s) == (kind == LINK_KIND_DATABASE)) ++n;
    return n;
}

ModelNode* find_node_initialized_from_source(const CDrawDoc& model, const LinkSource* source) {
    ModelNode* found = nullptr;
    for_each_model_node(model, [&](ModelNode* n) {
        // The walk cannot be stopped from inside the callback, so once a node is found the
        // remaining ones are skipped. The first match in the order of for_each_model_node wins.
        if (found || n->link_source != source) return;
        // The probabilities table is looked at first, and the values table only when the node has
        // no probabilities. The entry must begin with "=" but not with "=[": "=Sheet1!A1" counts,
        // "=[Book]Sheet1!A1" does not.
        const std::string e = first_table_entry(n, n->tables[0] ? 0 : 1);
        if (!e.empty() && e[0] == '=' && e.rfind("=[", 0) != 0) found = n;
    });
    return found;
}

ModelNode* find_macro_node(const CDrawDoc& model, const std::string& source_name, const std::string& macro_name) {
    // Only value nodes are searched. An empty source or macro name puts no condition on the node,
    // so with both empty the first macro node is returned.
    for (ModelNode* n = model.node_first[kValueNode]; n; n = n->next) {
        if (!n->IsExcelMacro()) continue;
        if (!source_name.empty() && !link_source_matches(model, n->definition_source, source_name)) continue;
        // The macro name starts after the first eight characters of the definition. The length
        // test keeps the offset within the text.
        if (!macro_name.empty() && std::strlen(n->definition) >= 8 && macro_name != n->definition + 8) continue;
        return n;
    }
    return nullptr;
}

// ---- changing links ------------------------------------------------------------------------

LinkSource** link_source_list(CDrawDoc& model, const LinkSource* source) {
    // The address of the head is returned, not the head itself, so that remove_link_source can
    // change it when the first source goes. Null means the source is in neither list.
    for (LinkSource** head : {&model.link_sources, &model.lotus_link_sources})
        for (const LinkSource* s = *head; s; s = s->next)
            if (s == source) return head;
    return nullptr;
}

void remove_link_source(CDrawDoc& model, LinkSource* source, LinkSource** list_head) {
    if (!source || !list_head) return;
    // `at` points at the link that leads to the source, be it the head or a predecessor's next, so
    // removing the first source needs no special case.
    for (LinkSource** at = list_head; *at; at = &(*at)->next)
        if (*at == source) {
            *at = source->next;
            break;
        }
    // The head is read after the unlinking, so it can no longer be the source about to be freed.
    // The current-source pointers must be moved off that source before the memory goes. Database
    // and spreadsheet sources share a list, so the new head takes over only if it is of the right
    // kind; otherwise the pointer becomes null.
    LinkSource* first = *list_head;
    if (model.current_database_source == source) model.current_database_source = is_database(first) ? first : nullptr;
    if (model.current_spreadsheet_source == source)
        model.current_spreadsheet_source = first && !is_database(first) ? first : nullptr;
    if (model.current_lotus_source == source) model.current_lotus_source = first;
    // Nodes are not looked at here. The caller must make sure that none still points at the
    // source, or it would be left with a dangling pointer.
    if (source->name) pool_free(model.pool, source->name);
    pool_free(model.pool, source);
}

void unlink_node_source(CDrawDoc& model, ModelNode* node) {
    // Only the calculation reference is given up. A source that still initializes nodes, this one
    // included, stays in its list, and the node's link_source is not touched.
    if (LinkSource* s = node->definition_source) {
        --s->calc_count;
        if (!has_links(s)) remove_link_source(model, s, link_source_list(model, s));
    }
    if (node->definition) pool_free(model.pool, node->definition);
    node->definition = nullptr;
    node->definition_source = nullptr;
    node->flags &= ~(NODE_DATABASE_LINK | NODE_SPREADSHEET_CALC_LINK | NODE_LOTUS_CALC_LINK);
}

LinkSource* find_or_add_link_source(CDrawDoc& model, LinkSource** calc_slot, LinkSource* old_source,
                                    const std::string& new_name, std::int32_t value1, std::int32_t value2, int kind,
                                    int* answer, bool ask, bool quiet) {
    if (answer) *answer = kRelinkNone;
    LinkSource** head = list_of_kind(model, kind);
    const bool want_db = kind == LINK_KIND_DATABASE;
    const bool old_was_db = is_database(old_source);
    // The old source as the kind-change notice names it (the source may be renamed or go).
    std::string old_display;
    // The text is taken now because the steps below may rename old_source or free it, and the
    // notice at the end still has to name it as it was.
    if (old_source) {
        old_display = link_source_name(model, old_source, true);
        if (old_was_db) old_display = database_question_text(model, old_display);
    }
    const Uses one_use = calc_slot ? Uses::kCalcOnly : Uses::kInitOnly;
    bool relinked_others = false;
    LinkSource* result = nullptr;

    // A source names the same workbook only by its full path. A workbook of the same file name in
    // another folder takes the nodes of a source only when that source's own file is gone.
    LinkSource* found = nullptr;
    bool move_declined = false;
    for (LinkSource* s = *head; s && !found; s = s->next)
        if (link_source_matches(model, s, new_name)) found = s;
    // No source has this full path. A source whose file has the same name but lies elsewhere, and
    // no longer exists, is taken as the moved workbook: it is renamed and its nodes follow without
    // any change of counts. If the user declines, the search goes on, and a later candidate that
    // is accepted still takes precedence over move_declined.
    if (!found && !want_db) {
        for (LinkSource* s = *head; s && !found; s = s->next) {
            if (is_database(s) || !same_file_name(link_source_name(model, s, false), new_name)) continue;
            if (!file_missing(link_source_name(model, s, false))) continue;
            const std::string shown = link_source_name(model, s, true);
            if (ask) {
                if (!ask_yes_no("The workbook:\n\t\"" + shown + "\"\ncannot be found. Do you want all nodes linked to it to be "
                                "linked to:\n\t\"" + new_name + "\"?")) {
                    move_declined = true;
                    continue;
                }
            } else if (!quiet) {
                show_warning(fill_pattern("All nodes previously linked to:\n\t\"%s\"\nhave been linked to:\n\t\"%s\".",
                                          {shown, new_name}));
            }
            found = s;
            assign_name(model, found, new_name);
            if (answer) *answer = kRelinkAll;
        }
    }

    // The wanted source already exists, so this node's reference moves to it. With a slot, the
    // node points at `found` before any relink below, so relink_nodes does not count it a second
    // time.
    if (found && found != old_source) {
        move_reference(calc_slot, old_source, found);
        result = found;
        if (old_source) {
            if (!has_links(old_source)) {
                remove_link_source(model, old_source, link_source_list(model, old_source));
            } else if (ask && (!want_db || old_source->calc_count == 0)) {
                // By now the node's own reference is gone from the old source, so the question
                // concerns the other nodes alone. If their move empties the old source, it is
                // removed as well.
                const int a = ask_relink(model, old_source, new_name, kind, calc_slot != nullptr, true);
                if (a != kRelinkNone) {
                    if (answer) *answer = a;
                    relink_nodes(model, old_source, found, kind, a == kRelinkAll ? Uses::kBoth : one_use);
                    relinked_others = true;
                    if (!has_links(old_source)) remove_link_source(model, old_source, link_source_list(model, old_source));
                }
            }
        }
    } else if (found) {
        // The node already uses this source, so the counts stay as they are. Only the stored text
        // is refreshed, for instance when the path differs in case or is now given relative to the
        // workspace.
        if (!workspace_embedded(model)) assign_name(model, found, new_name);
        result = found;
    } else if (move_declined) {
        // The user kept the other nodes where they are: this node alone takes the new workbook.
        result = new_source(model, head, new_name);
        move_reference(calc_slot, old_source, result);
    } else if (ask && old_source && (old_source->calc_count > 1 || old_source->init_count > 1)) {
        // A source that calculates nodes is not turned into a database source for others: no
        // question is asked, and this node alone gets a new source.
        const bool may_ask = !want_db || old_source->calc_count == 0;
        const int a = may_ask ? ask_relink(model, old_source, new_name, kind, calc_slot != nullptr, true) : kRelinkNone;
        if (a == kRelinkAll) {
            if (answer) *answer = kRelinkAll;
            // Renaming the source in place carries every node along, so no pointer or count has to
            // change.
            assign_name(model, old_source, new_name);
            result = old_source;
            relinked_others = true;
        } else if (a == kRelinkOneUse) {
            if (answer) *answer = kRelinkOneUse;
            result = new_source(model, head, new_name);
            // No move_reference is made here: relink_nodes moves whatever still points at the old
            // source, and a second move would count a node twice. For example, with 3 calculation
            // and 2 initialization links, choosing calculation only leaves the old source with 0
            // and 2 and gives the new one 3 and 0.
            relink_nodes(model, old_source, result, kind, one_use);
            relinked_others = true;
        } else {
            result = new_source(model, head, new_name);
            move_reference(calc_slot, old_source, result);
        }
    } else if (ask && old_source) {
        // At most one calculation and one initialization link use the old source, so renaming it
        // needs no question and keeps its counts. The exception is a workbook source with a
        // calculation link when a database is wanted; it keeps its name and a new source is made.
        if (!want_db || old_was_db || old_source->calc_count == 0) {
            assign_name(model, old_source, new_name);
            result = old_source;
        } else {
            result = new_source(model, head, new_name);
            move_reference(calc_slot, old_source, result);
        }
    } else if (ask && !old_source && *head && !(*head)->next && is_database(*head) == want_db) {
        // The node had no source and the list holds exactly one of the same kind. The user may
        // mean to replace that one, so the question is put as if it were the old source.
        LinkSource* only = *head;
        const int a = ask_relink(model, only, new_name, kind, calc_slot != nullptr, kind != LINK_KIND_LOTUS);
        if (a == kRelinkAll) {
            if (answer) *answer = kRelinkAll;
            assign_name(model, only, new_name);
            // The node was not linked before, so it adds a reference: a source with 4 calculation
            // links has 5 afterwards. The existing nodes follow through the rename.
            move_reference(calc_slot, nullptr, only);
            result = only;
        } else if (a == kRelinkOneUse) {
            if (answer) *answer = kRelinkOneUse;
            result = new_source(model, head, new_name);
            move_reference(calc_slot, nullptr, result);
            relink_nodes(model, only, result, kind, one_use);
        } else {
            result = new_source(model, head, new_name);
            move_reference(calc_slot, nullptr, result);
        }
    } else {
        result = new_source(model, head, new_name);
        move_reference(calc_slot, old_source, result);
    }

    // A negative value1 leaves both stored values as they were. They are written through the slot,
    // so they apply only to calculation links, and only after the branches above have set it.
    if (value1 >= 0 && calc_slot && *calc_slot) {
        (*calc_slot)->reserved[0] = value1;
        (*calc_slot)->reserved[1] = value2;
    }
    // The flag is settled last because a source renamed in place can change its kind here. Setting
    // it earlier would make is_database misjudge the old source in the branches and questions
    // above.
    if (want_db)
        result->flags |= LINK_SOURCE_DATABASE;
    else
        result->flags &= static_cast<std::uint16_t>(~LINK_SOURCE_DATABASE);
    // old_source may have been freed by now, so it is only tested for null and never followed; the
    // kind and the text were recorded at the start.
    if (old_source && old_was_db != want_db) {
        const std::string middle = relinked_others ? " and others previously linked to \"" + old_display + "\" " : " ";
        show_warning(fill_pattern("You have changed the initialization link type of this node%sfrom %s to %s. You will need to review node data before running.",
                                  {middle, want_db ? "spreadsheet" : "database", want_db ? "database" : "spreadsheet"}));
    }
    return result;
}

void set_node_link(CDrawDoc& model, ModelNode* node, const std::string& link_text, const std::string& source_name,
                   std::int32_t value1, std::int32_t value2, int kind, int* answer, bool ask, bool quiet) {
    // `other` holds the calculation flags of the two kinds that are not wanted; the value set
    // first is the one for Lotus. A node has one definition and one definition_source, so a link
    // of another kind must be dissolved before the new one is set.
    std::uint32_t other = NODE_SPREADSHEET_CALC_LINK | NODE_DATABASE_LINK;
    if (kind == LINK_KIND_SPREADSHEET) other = NODE_LOTUS_CALC_LINK | NODE_DATABASE_LINK;
    if (kind == LINK_KIND_DATABASE) other = NODE_LOTUS_CALC_LINK | NODE_SPREADSHEET_CALC_LINK;
    if (node->flags & other) unlink_node_source(model, node);
    // An unchanged link text keeps its copy, and only the source may change. A node without a
    // definition has no valid calculation source, so the pointer is cleared to keep a leftover one
    // from being taken as the old source below.
    if (!node->definition || link_text != node->definition) {
        char* copy = pool_strdup_checked(model.pool, link_text.data(), static_cast<std::uint32_t>(link_text.size()));
        if (node->definition) pool_free(model.pool, node->definition);
        else node->definition_source = nullptr;
        node->definition = copy;
    }
    LinkSource* old = node->definition_source;
    LinkSource* s = find_or_add_link_source(model, &node->definition_source, old, source_name, value1, value2, kind,
                                            answer, ask, quiet);
    node->definition_source = s;
    if (kind == LINK_KIND_LOTUS) model.current_lotus_source = s;
    else if (kind == LINK_KIND_DATABASE) model.current_database_source = s;
    else model.current_spreadsheet_source = s;
    // The flag is set after the source is found. relink_nodes and merge_duplicate_link_sources
    // move a calculation link only when its flag is set, so a link without it would be left behind
    // there.
    node->flags |= kind_node_flag(kind);
}

void set_node_workbook_link(CDrawDoc& model, ModelNode* node, const std::string& link_text,
                            const std::string& workbook_path, int kind) {
    int answer = 0;
    // No question is asked and the move of a missing workbook is made without a notice. The path
    // is stored relative to the workspace where possible, and -1 leaves the source's stored values
    // alone.
    set_node_link(model, node, link_text, relative_to_workspace(model, workbook_path), -1, -1, kind, &answer, false,
                  true);
    node->flags &= ~(NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC);
    if (node->portfolio_name) pool_free(model.pool, node->portfolio_name);
    node->portfolio_name = nullptr;
}

int relink_source_nodes(CDrawDoc& model, const std::string& new_data_source, bool ask) {
    LinkSource* first = nullptr;
    // The first database source that initializes a node supplies the old name for the question.
    // When there is none, nothing is changed and the result is 1, as after a successful relink.
    if (!find_link_source(model, false, 0, &first, nullptr, 1) || !first) return 1;
    const std::string old_data_source = link_text_first_field(first->name ? first->name : "");
    if (!new_data_source.empty()) {
        if (ask && !ask_yes_no(fill_pattern("All nodes previously linked to\n\t\"%s\"\nwill be linked to \n\t\"%s\". Continue?",
                                            {old_data_source, new_data_source})))
            return 0;
        for (LinkSource* s = model.link_sources; s; s = s->next) {
            if (!is_database(s)) continue;
            const std::string name = s->name ? s->name : "";
            // Only the first field changes: "old|M|P" becomes "new|M|P". The IDs are read with
            // display off, so that "N/A" is not written into the stored name.
            assign_name(model, s, new_data_source + "|" + link_text_middle_field(model, name, false) + "|" +
                                      link_text_last_field(model, name, false));
        }
        return 1;
    }
    if (ask && !ask_yes_no(fill_pattern("All nodes previously linked to\n\t\"%s\"\nwill be unlinked. You will need to edit the node data of any currently linked nodes. Continue?",
                                        {old_data_source})))
        return 0;
    for (LinkSource* s = model.link_sources; s;) {
        // The successor is kept because remove_link_source frees s.
        LinkSource* next = s->next;
        if (is_database(s)) {
            // Both pointers to the source must be cleared in every node before it is freed. The
            // definition goes along with the calculation link, while a node that was only
            // initialized from the source keeps its tables and its definition.
            for_each_model_node(model, [&](ModelNode* n) {
                if (n->link_source == s) n->link_source = nullptr;
                if (n->definition_source == s) {
                    // A database calculation link record goes with its source.
                    if (n->definition) pool_free(model.pool, n->definition);
                    n->definition = nullptr;
                    n->definition_source = nullptr;
                    n->flags &= ~NODE_DATABASE_LINK;
                }
            });
            s->calc_count = 0;
            s->init_count = 0;
            remove_link_source(model, s, &model.link_sources);
        }
        s = next;
    }
    return 1;
}

void merge_duplicate_link_sources(CDrawDoc& model) {
    for (LinkSource* s = model.link_sources; s; s = s->next) {
        // Names are compared as full paths without regard to case, so two stored spellings of one
        // workbook are found. The earlier source survives and absorbs the later ones.
        const std::string name = link_source_name(model, s, false);
        for (LinkSource* t = s->next; t;) {
            LinkSource* next = t->next;
            if (same_text_ignoring_case(name, link_source_name(model, t, false))) {
                const std::uint32_t flag = is_database(t) ? NODE_DATABASE_LINK : NODE_SPREADSHEET_CALC_LINK;
                // The nodes are moved first and the counts added afterwards, so the totals still
                // match the nodes: sources with 2 and 3 calculation links become one with 5. Only
                // then may t be freed.
                for_each_model_node(model, [&](ModelNode* n) {
                    if (n->definition_source == t && (n->flags & flag)) n->definition_source = s;
                    if (n->link_source == t) n->link_source = s;
                });
                s->calc_count = static_cast<std::uint16_t>(s->calc_count + t->calc_count);
                s->init_count = static_cast<std::int16_t>(s->init_count + t->init_count);
                t->calc_count = 0;
                t->init_count = 0;
                remove_link_source(model, t, &model.link_sources);
            }
            t = next;
        }
    }
}

void rewrite_link_paths(CJovDoc& workspace, int mode, const std::string& new_path, std::vector<std::string>& saved) {
    // `saved` is filled by every mode but 3 and read back by mode 3, so a rewrite and its undo
    // must use the same vector.
    if (mode != 3) saved.clear();
    std::size_t next_saved = 0;
    for (const auto& document : workspace.documents()) {
        auto* model = dynamic_cast<CDrawDoc*>(document.get());
        if (!model) continue;
        bool changed = false;
        for (LinkSource* s = model->link_sources; s; s = s->next) {
            // Database names are no paths and are neither rewritten nor saved. Lotus sources are
            // in another list and are not visited.
            if (is_database(s)) continue;
            const std::string before = s->name ? s->name : "";
            std::string after = before;
            // Mode 0 clears the names, mode 1 makes each one relative to new_path, mode 2 lets
            // every source name the workspace's own file, and mode 3 restores. Any other mode
            // changes nothing but still records the names.
            switch (mode) {
            case 0:
                after.clear();
                break;
            case 1:
                // The stored name is resolved against the path the workspace has now. Relative
                // names therefore need this call before the workspace takes on its new path.
                after = make_relative_path(resolve_linked_path(*model, before), new_path);
                break;
            case 2:
                after = make_relative_path(workspace.pathName, new_path);
                break;
            case 3:
                // Names are matched by position alone, so documents and sources must be in the
                // same order, with none added or removed, since the names were saved.
                if (next_saved < saved.size()) after = saved[next_saved++];
                break;
            default:
                break;
            }
            // The name is saved before the test for a change, so unchanged sources get an entry
            // too. Skipping them would shift the positions that mode 3 relies on.
            if (mode != 3) saved.push_back(before);
            if (after == before) continue;
            char* copy = pool_strdup_checked(model->pool, after.data(), static_cast<std::uint32_t>(after.size()));
            if (s->name) pool_free(model->pool, s->name);
            s->name = copy;
            changed = true;
        }
        if (changed && mode != 3) model->UpdateStatusFlags(0, 0, 1, 0);
    }
}

}  // namespace jov

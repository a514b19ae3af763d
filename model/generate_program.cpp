// The program generator of the model documents: prologue, declarations in dependency order,
// node data text and the diagram or tree sequence with its header.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/prompt.h"
#include "core/textbuf.h"
#include "lang/compiled_model.h"
#include "lang/scanner.h"
#include "lang/words.h"
#include "model/fault_tree_module.h"
#include "model/generate.h"
#include "model/string_table.h"
#include "platform/paths.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The format with its one %s field filled by `field`.
std::string fill(const char* format, const std::string& field) {
    // The first call writes nothing and returns the length; the second fills the string. Its size
    // + 1 covers the terminating zero, which lands on the terminator the string already has. A
    // failed measurement gives an empty string.
    const int size = std::snprintf(nullptr, 0, format, field.c_str());
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, field.c_str());
    return out;
}

constexpr std::size_t kLineLimit = 4095;
const char* const kCommentLead = "\t\t\t\t\t\t// ";
constexpr std::uint32_t kRoleFaultEvent = 0x2000;
// The same bit as the value mark under a second name, so the marks set and cleared in check_values
// also decide what counts as a metric in the sequence.
constexpr std::uint32_t kRoleMetric = kRoleValueMark;

// Numbers a generation, so that resolve_marker can turn away markers that belong to another
// program. The counter starts at a random odd value and moves by an odd step, so it runs through
// all 2^32 values before it repeats. A zero is replaced by 1.
std::uint32_t next_stamp() {
    static std::atomic<std::uint32_t> counter{[] {
        std::random_device rd;
        return static_cast<std::uint32_t>(rd()) | 1u;
    }()};
    std::uint32_t s = counter.fetch_add(0x9E3779B9u);
    return s ? s : 1u;
}

bool kind_names_node(int kind) {
    return kind == kMarkNodeData || kind == kMarkStateName || kind == kMarkLinkCall ||
           kind == kMarkLinkCall2 || kind == kMarkDeclaration;
}
bool kind_names_tree_node(int kind) {
    return kind == kMarkGetPay || kind == kMarkTolerance || kind == kMarkUtility1 || kind == kMarkUtility2 ||
           kind == kMarkSequence;
}

// LinkSource.flags: a database source; a source whose arrays are named after the node id alone
// in unattended runs.
constexpr std::uint16_t kLinkSourceDatabase = 0x1;
constexpr std::uint16_t kLinkSourceSingle = 0x2;

// The kind of link form an entry is: 6 a database reference "=[", 1 a spreadsheet reference
// "=...", 0 plain data.
int linked_data_kind(const std::string& entry) {
    if (entry.size() >= 2 && entry[0] == '=' && entry[1] == '[') return 6;
    if (!entry.empty() && entry[0] == '=') return 1;
    return 0;
}

// Decodes one table of a node into a fresh list: 0 holds the probabilities and 1 the values. A
// missing table and one that cannot be decoded both give an empty list, so callers that must tell
// a missing table apart look at node.tables.
std::vector<std::string> table_of(const ModelNode& node, int which) {
    if (!node.tables[which]) return {};
    auto texts = decode_string_table(node.tables[which], node.table_entries[which], node.table_bytes[which]);
    return texts ? *texts : std::vector<std::string>();
}

// Holds the state of one generation. Methods append to t, which is prog.text itself, so the text
// comes out in the order in which they run. Several groups of fields act as hidden arguments: the
// marker, the data cursor and the tree depth are set by one method and read by the next.
struct Generator {
    CDrawDoc& doc;
    const GenerateOptions& opt;
    GeneratedProgram& prog;
    std::string& t;
    GenerationLinks no_links;
    GenerationLinks* links;

    // marker
    std::uint8_t m_kind = 0;
    // Reference, entry index and table number of the next marker. They keep their values between
    // calls of emit_marker, so a loop over entries sets m_first alone, and m_second stays 1 for
    // probabilities or 2 for values until it is changed.
    std::uint64_t m_ref = 0;
    std::int32_t m_first = 0, m_second = 0;
    std::uint8_t m_length = 17;
    std::unordered_map<const void*, std::uint32_t> target_index;

    // identifiers and names
    std::unordered_map<const ModelNode*, std::string> ids;
    std::unordered_map<std::string, ModelNode*> referable;  // value-marked and fault-tree nodes
    std::unordered_set<const ModelNode*> declared;
    // Holds the nodes whose outcome is not known at the current point of the sequence. The diagram
    // walk takes nodes out for good; the tree walk can put a node back when its branches are done.
    std::unordered_set<const ModelNode*> pending;  // sequence: not yet placed
    // Chance nodes whose whole probability table is one link or call in the first entry.
    // write_probabilities then writes that entry as a scalar instead of rows.
    std::unordered_set<const ModelNode*> single_linked;

    // data cursor
    std::vector<std::string> entries;
    bool have_table = false;
    // Next entry to take from entries. Rows and scalars move it on as they are written, so the
    // methods that write data must run in table order.
    std::size_t cursor = 0;
    // Next element of the array that distribution parameters are read from. It runs on across the
    // rows of one node, and declare sets it back to 0.
    int element_counter = 0;
    std::string initializer_name;

    // sequence
    int depth = 0;
    // Set to 1 after a branch line is begun, so that a continuation on a line of its own is
    // indented one level deeper. The next single continuation takes it and sets it to 0.
    int new_line_pending = 0;
    int perform_labels = 0;
    bool first_statement = false;
    // Tree nodes whose text has begun. A performed subtree that is met again is then written as a
    // "perform" of its label.
    std::unordered_set<const TreeNode*> written;
    std::unordered_map<const TreeNode*, int> labels;

    // links points at the member no_links when the options bring none, so it can be used without a
    // null test. If a Generator were copied, the copy would still point into the first object.
    Generator(CDrawDoc& d, const GenerateOptions& o, GeneratedProgram& p)
        : doc(d), opt(o), prog(p), t(p.text), links(o.links ? o.links : &no_links) {}

    // ---- helpers
    const std::string& id(const ModelNode* n) {
        // The identifier is worked out once per node. The returned reference stays valid while
        // more names are added, since an unordered_map does not move its elements.
        auto it = ids.find(n);
        if (it != ids.end()) return it->second;
        return ids.emplace(n, node_identifier(*n)).first->second;
    }
    // The states in identifier form: blanks and other characters that no identifier holds
    // become '_', as node names do, so a state named with a blank still compiles.
    std::vector<std::string> state_ids(const ModelNode* n) {
        std::vector<std::string> out;
        n->GetStateNames(out, true);
        for (std::string& s : out) s = model_name_form(s.data(), s.size(), false);
        return out;
    }
    template <typename F>
    void each_node(F f) {
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) f(n);
    }
    bool has_value_mark(const ModelNode* n) const { return n->role_flags & kRoleValueMark; }

    // Reports a generation error about a node: logged in collect mode, raised otherwise.
    void report(const std::string& message, const std::string& name, const char* joiner = ". Node: ") {
        if (opt.collect) {
            prog.error_flag = true;
            prog.error_log += message + joiner + name + ".\r\n";
            return;
        }
        raise_error_text(opt.unattended ? message + joiner + name + "." : message + ".");
    }

    // ---- markers
    std::uint64_t reference_of(ModelNode* node, TreeNode* tree_node) {
        const void* key = node ? static_cast<const void*>(node) : static_cast<const void*>(tree_node);
        if (!key) return 0;
        auto it = target_index.find(key);
        std::uint32_t index;
        if (it != target_index.end()) {
            index = it->second;
        } else {
            index = static_cast<std::uint32_t>(prog.targets.size());
            prog.targets.push_back({node, tree_node});
            target_index.emplace(key, index);
        }
        // The high half is the stamp and the low half the position plus 1, which keeps 0 free for
        // no reference. The first target under stamp 7 gives 7 * 2^32 + 1; resolve_marker takes
        // the same 1 off again.
        return (static_cast<std::uint64_t>(prog.stamp) << 32) | (index + 1u);
    }
    // A length below 9 asks for no reference, and m_ref then keeps the one before. The entry
    // numbers are not touched here; callers set m_first and m_second themselves.
    void set_marker(std::uint8_t length, std::uint8_t kind, ModelNode* node, TreeNode* tree_node) {
        m_length = length;
        m_kind = kind;
        if (length >= 9) m_ref = reference_of(node, tree_node);
    }
    void emit_marker() {
        if (!opt.markers) return;
        // The full marker is built and then cut to its three leading bytes plus m_length more, so
        // length 17 writes 20 bytes and length 9 writes 12. The third byte is set to the length so
        // that it agrees with what is written.
        SourceMarker m = make_source_marker(m_kind, m_ref, m_first, m_second);
        m.bytes[2] = m_length;
        t.append(reinterpret_cast<const char*>(m.bytes), 3u + m_length);
    }

    // ---- spreadsheet links
    std::unordered_map<const LinkSource*, int> link_numbers;
    std::unordered_set<const LinkSource*> lotus_sources;
    // One entry per numbered workbook link, in link order, null where the link has no calculation
    // macro. The nulls keep entry number - 1 in step with the link number.
    std::vector<ModelNode*> calculate_macro_nodes;

    // The same prefix has to go on a link's name where it is defined and where it is used, or the
    // program would refer to a string it does not define.
    std::string prefix() const { return (doc.doc_flags & kDocGlobalDrivers) ? "gd_" : ""; }
    // A backslash or a quote would end or change the quoted text, so each gets a backslash of its
    // own: the path C:\d becomes C:\\d.
    static std::string escape_quotes(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out;
    }
    int link_number(const LinkSource* l) const {
        auto it = link_numbers.find(l);
        return it == link_numbers.end() ? 0 : it->second;
    }
    // The call that reads a cell or range given in node data.
    // A node reading from an older spreadsheet file names that file's "Lotus_" link.
    std::string excel_initializer_text(const ModelNode& n, const std::string& reference) {
        // Cell B2 of Sheet1 read through workbook link 2 gives excel(Excel_2, "Sheet1!B2",
        // "*XLINIT*"), with gd_ before Excel_2 when the document asks for it. Callers pass the
        // reference without its '='.
        const char* kind = lotus_sources.count(n.link_source) ? "Lotus_" : "Excel_";
        return "excel(" + prefix() + kind + std::to_string(link_number(n.link_source)) + ", \"" + reference +
               "\", \"*XLINIT*\")";
    }
    // The link call that defines a value node through a workbook definition.
    void excel_link_call_text(ModelNode& n, bool mark_definition) {
        if (!(n.flags & (kNodeSharedDefinition | kNodeSharedDefinition2))) return;
        const bool excel = n.flags & kNodeSharedDefinition;
        t += excel ? "excel(" : "lotus(";
        set_marker(9, kMarkLinkCall, &n, nullptr);
        emit_marker();
        const int number = link_number(n.definition_source);
        t += prefix() + (excel ? "Excel_" : "Lotus_") + std::to_string(number);
        set_marker(9, kMarkLinkCall2, &n, nullptr);
        emit_marker();
        std::string rest = ",\"" + escape_quotes(n.definition ? n.definition : "");
        // The calculation macros are numbered with the workbook links, so only a workbook
        // definition looks its link number up there.
        ModelNode* macro = excel && number > 0 && static_cast<std::size_t>(number) <= calculate_macro_nodes.size()
                               ? calculate_macro_nodes[static_cast<std::size_t>(number - 1)]
                               : nullptr;
        // A node with its own data sends two arguments. One without data adds, as a third
        // argument, the first entry of the link's calculation macro, when the link has such a
        // macro node with a table.
        if (n.HasData() || !macro || !macro->tables[0]) {
            rest += "\") ";
        } else {
            rest += "\", \"" + table_entry(*macro, 0, 0) + "\") ";
        }
        t += rest;
        // The two link markers above replaced the node data marker, so it is set again for the
        // values that follow in the second statement of the node.
        if (mark_definition) set_marker(17, kMarkNodeData, &n, nullptr);
    }
    // The string of every used link and, for a link without calculation links, a dummy
    // declaration reading cell A1 of the sheet its first linked node reads. Sources of older
    // spreadsheet files come first ("Lotus_n"), then workbooks ("Excel_n"); each list is
    // numbered from 1 and database sources get no string.
    // A workbook's full name: a name stored relative to the workspace file lies in its folder;
    // the workspace's own file while the workspace lives in the workbook.
    std::string full_link_name(const LinkSource* l) const {
        // The order of the tests matters: the embedded case overrides the stored name, and a name
        // that is empty, absolute or without a workspace path to start from is returned as stored.
        // What is left is joined to the workspace's folder.
        const std::string stored = l->name ? l->name : "";
        const CJovDoc* w = doc.workspace;
        if (w && w->embedded) return w->pathName;
        const std::string path = native_path(stored);
        if (path.empty() || is_absolute_path(path) || !w || w->pathName.empty()) return stored;
        return path_join(path_directory(native_path(w->pathName)), path);
    }
    void link_strings() {
        link_string_pass(doc.lotus_link_sources, "Lotus_", false);
        link_string_pass(doc.link_sources, "Excel_", true);
    }
    // Numbers one list, writes its strings and records the numbers that later link calls look up,
    // so it has to run before the declarations. lotus_sources and calculate_macro_nodes are filled
    // here as well, each for its own list.
    void link_string_pass(LinkSource* first, const char* kind, bool workbooks) {
        int n = 0;
        for (LinkSource* l = first; l; l = l->next) {
            // The number is given after this test, so skipped sources leave no gaps: with a
            // database source between two used workbooks, the workbooks are still 1 and 2.
            if ((l->flags & 0x1) || (l->init_count <= 0 && l->calc_count == 0)) continue;
            link_numbers[l] = ++n;
            if (!workbooks) lotus_sources.insert(l);
            const std::string name = prefix() + kind + std::to_string(n);
            if (workbooks) {
                ModelNode* macro = nullptr;
                each_node([&](ModelNode* x) {
                    if (!macro && x->definition_source == l && x->IsExcelMacro() &&
                        std::strcmp(x->definition, "XLMACRO.CALCULATE") == 0)
                        macro = x;
                });
                calculate_macro_nodes.push_back(macro);
            }
            t += "string " + name + "=\"" + escape_quotes(full_link_name(l)) + "\";\r\n";
            if (l->calc_count != 0) continue;
            std::string reference;
            // Finds the first node in kind and list order that reads a cell of this source: in its
            // probability entry, in the parameters of a named distribution there, or in its value
            // entry. Entry 0 of each table is the one looked at, so a link further down a table
            // gives no sheet here.
            each_node([&](ModelNode* x) {
                if (!reference.empty() || x->link_source != l) return;
                const std::string e0 = table_entry(*x, 0, 0);
                const std::string e1 = table_entry(*x, 1, 0);
                if (linked_data_kind(e0) == 1) {
                    reference = e0;
                } else if ((x->flags & kNodeNamedDistributions) && e0.find(';') != std::string::npos &&
                           linked_data_kind(e0.substr(e0.find(';') + 1)) == 1) {
                    reference = e0.substr(e0.find(';') + 1);
                } else if (linked_data_kind(e1) == 1) {
                    reference = e1;
                }
            });
            const std::size_t bang = reference.find('!');
            if (reference.empty() || bang == std::string::npos) continue;
            // The length bang counts from after the '=', so the '!' is kept: for "=Data!B4" bang
            // is 5, sheet is "Data!" and the cell read is "Data!A1".
            const std::string sheet = reference.substr(1, bang);
            // The dummy read is written as a workbook call whichever list the source is in. Each
            // list numbers its links from 1, so the dummy of an older spreadsheet link carries
            // "Lotus_" too: a model with both kinds would otherwise declare Link_1_Dummy twice.
            t += "excel(" + name + ",\"" + sheet + "A1\") value " + prefix() + (workbooks ? "" : "Lotus_") +
                 "Link_" + std::to_string(n) + "_Dummy;\r\n";
        }
    }

    // ---- node data checks
    // A check that failed after its message was shown (or its question declined): generation
    // ends quietly with nothing usable.
    struct QuietFailure {};

    // The link form of an entry: 6 "=[", 1 "=", 2 "excel(", 3 "lotus(", 4 "request_multiple(",
    // 5 "load_multiple(", 0 none.
    static int link_form(const std::string& e) {
        // The test for "=[" has to come before the one for a plain '=', which such an entry would
        // pass too. Unlike linked_data_kind this also knows the four call forms, since a call
        // standing alone likewise fills a whole table.
        if (e.rfind("=[", 0) == 0) return 6;
        if (!e.empty() && e[0] == '=') return 1;
        if (e.rfind("excel(", 0) == 0) return 2;
        if (e.rfind("lotus(", 0) == 0) return 3;
        if (e.rfind("request_multiple(", 0) == 0) return 4;
        if (e.rfind("load_multiple(", 0) == 0) return 5;
        return 0;
    }

    // The message about a node in one of the forms of the checks: M, the joiner, the name
    // and '.', with CR LF when collecting.
    // A null joiner: the message names the node itself.
    std::string node_message(const std::string& m, const char* joiner, const ModelNode* n) const {
        if (!joiner) return m + (opt.collect ? "\r\n" : "");
        return m + joiner + n->GetNameOrUnnamed(true) + "." + (opt.collect ? "\r\n" : "");
    }
    bool formatted() const { return opt.collect || opt.unattended; }

    // Ends a check: code 2 with a formatted text, code 1 the missing-probabilities text, code 0
    // after the message was shown. Logged and passed over when collecting.
    void fail_check(ModelNode* n, int code, std::string text, int entry, int table, int command) {
        // The place of the fault is recorded first, so it is set even when a logged check returns.
        // Code 0 ends the run in collect mode too, because the test below leaves it out; codes 1
        // and 2 are logged there and the caller goes on.
        doc.error_entry = entry;
        doc.error_table = table;
        if (code == 1)
            text = formatted() ? node_message("All chance events must have probability data", ". Node: ", n)
                               : "All chance events must have probability data.";
        if (opt.collect && code != 0) {
            prog.error_flag = true;
            prog.error_log += text;
            return;
        }
        doc.HighlightErrorNode(n, false);
        if (code == 0) {
            post_error_command(command);
            throw QuietFailure{};
        }
        post_error_command_after_box(command);
        raise_error_text(text);
    }

    // The node definition (or the page `command` names) opens once the message shown is over:
    // at once after a box shown already, or after the box of the error about to be raised. An
    // unattended run opens nothing.
    void post_error_command(int command) {
        doc.error_command = command;
        if (!opt.unattended) doc.Canvas().post_command(command);
    }
    void post_error_command_after_box(int command) {
        doc.error_command = command;
        if (opt.unattended) return;
        CDrawDoc* d = &doc;
        // The document's address and the command are copied into the function, and nothing of the
        // Generator is, so the function does not depend on the Generator's lifetime.
        error_state.error_followup_message = [d, command] { d->Canvas().post_command(command); };
    }

    // A message of a check that is shown as a warning outside collect mode and unattended runs.
    // Returns true when checking goes on (collect mode).
    bool report_check(ModelNode* n, const std::string& m, const char* joiner, int entry, int table, int command) {
        // There are three ways out: logged and true when collecting, raised with the node's name
        // in unattended runs, and otherwise a warning followed by fail_check with code 0, which
        // throws. Callers thus go on to their next line in collect mode.
        if (opt.collect) {
            prog.error_flag = true;
            prog.error_log += node_message(m, joiner, n);
            return true;
        }
        if (opt.unattended) {
            fail_check(n, 2, node_message(m, joiner, n), entry, table, command);
            return true;
        }
        show_warning(m);
        fail_check(n, 0, std::string(), entry, table, command);
        return true;
    }

    static std::string missing_link_message(int form) {
        return form == 1 ? std::string("To use \"=Sheet!Cell\" notation in the data for a node, you must specify a workbook for initialization links in Node Definition Links.")
                         : fill("To use \"=[Table.%s]=\" notation in the data for a node, you must specify database as the initialization link type in Node Definition Links.",
                                "NodeID");
    }
    static std::string too_many_message(const char* what) {
        return fill("Too many %s initializers. When using spreadsheet initialization links, database initialization links or request_multiple, only the first branch should be specified.",
                    what);
    }

    int default_probabilities_answer = 0;  // 0 not asked in this generation, 1 yes, 2 no

    // Gives the chance node the default probabilities in every row of its table.
    void give_default_probabilities(ModelNode* c) {
        const int n = c->state_count;
        std::vector<std::string> texts;
        // The document's default row is taken when it has as many entries as the node has states
        // and the node has no link. Otherwise the states share evenly and the last entry stays
        // blank as the implied rest: three states give 0.333, 0.333 and blank.
        if (n == static_cast<int>(doc.defaults.probabilities.size()) && !c->link_source) {
            texts = doc.defaults.probabilities;
        } else {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.3f", 1.0 / n);
            texts.assign(static_cast<std::size_t>(n - 1), buffer);
            texts.emplace_back();
        }
        std::vector<std::string> all;
        for (ModelArc* a = c->first_in_arc; a; a = a->in_next)
            if (a->flags & kArcProbabilities) {
                // The row is repeated once per state for each parent in turn, so the table gets a
                // row for each combination: parents with 2 and 3 states turn one row into 2 and
                // then 6. A parent without states counts as 1, which keeps the table from
                // vanishing.
                std::vector<std::string> grown;
                for (int k = 0; k < std::max<int>(a->from->state_count, 1); ++k)
                    grown.insert(grown.end(), texts.begin(), texts.end());
                texts.swap(grown);
            }
        if (!store_string_table(doc.pool, *c, 0, texts, n)) raise_engine_error(kErrInsufficientMemory);
        single_linked.erase(c);
        doc.UpdateStatusFlags(0, 0, 1, 0);
    }

    // Pass 1: every chance node needs probabilities, each row complete but for its last entry,
    // or a link form standing alone.
    void check_probabilities() {
        for (ModelNode* c = doc.node_first[kChanceNode]; c; c = c->next) {
            if (c->tables[0]) {
                const auto e = table_of(*c, 0);
                const std::size_t k = e.size();
                const int first = k ? link_form(e[0]) : 0;
                // A link or call in the first entry with nothing after it stands for the whole
                // table and needs no row check. If other entries are filled, the table is checked
                // row by row below, where each row may start with its own link.
                if (first) {
                    if ((first == 1 || first == 6) && !c->link_source) {
                        report_check(c, missing_link_message(first), " Node ", 0, 1, kCommandEditProbabilities);
                        single_linked.insert(c);
                        continue;
                    }
                    bool rest_empty = true;
                    for (std::size_t i = 1; i < k; ++i)
                        if (!e[i].empty()) rest_empty = false;
                    if (rest_empty) {
                        single_linked.insert(c);
                        continue;
                    }
                }
                single_linked.erase(c);
                const std::size_t row = c->state_count > 0 ? static_cast<std::size_t>(c->state_count) : 1;
                for (std::size_t r = 0; r + row <= k; r += row) {
                    const int form = link_form(e[r]);
                    if (!form) {
                        // empty_at equal to row means that nothing is missing. The last entry of a
                        // row is not tested, as it is the implied rest of the probabilities. With
                        // rows of 3, a blank at position 1 of the second row is reported as entry
                        // 3 + 1 = 4.
                        std::size_t empty_at = row;
                        for (std::size_t i = 0; i + 1 < row && empty_at == row; ++i)
                            if (e[r + i].empty()) empty_at = i;
                        if (empty_at == row) continue;
                        if (opt.collect) break;  // incomplete rows pass silently when collecting
                        fail_check(c, 1, std::string(), static_cast<int>(r + empty_at), 1, kCommandEditProbabilities);
                    } else if ((form == 1 || form == 6) && !c->link_source) {
                        report_check(c, missing_link_message(form), opt.collect ? ", Node " : " Node ",
                                     static_cast<int>(r), 1, kCommandEditProbabilities);
                    } else {
                        bool others = false;
                        for (std::size_t i = 1; i < row; ++i)
                            if (!e[r + i].empty()) others = true;
                        if (others)
                            report_check(c, too_many_message("probability"), " Node ", static_cast<int>(r), 1,
                                         kCommandEditProbabilities);
                    }
                }
                continue;
            }
            if (c->state_count == opt.default_outcome_count) {
                if (opt.unattended) fail_check(c, 1, std::string(), 0, 1, kCommandEditProbabilities);
                // The question is asked once, and its answer holds for the later nodes of this
                // generation. A no is logged when collecting, and otherwise ends the run quietly
                // with the command for the probabilities page posted.
                if (default_probabilities_answer == 0) {
                    const bool yes = ask_yes_no(
                        fill("Default probabilities will be used for any %s-outcome chance node whose probabilities have not been reviewed or explicitly set. Continue with default probabilities for these nodes?",
                             opt.default_outcome_count == 3 ? "three" : "two"));
                    default_probabilities_answer = yes ? 1 : 2;
                }
                if (default_probabilities_answer == 1) {
                    give_default_probabilities(c);
                    continue;
                }
                if (opt.collect) {
                    prog.error_flag = true;
                    prog.error_log += node_message("All chance events must have probability data", ". Node: ", c);
                    continue;
                }
                fail_check(c, 0, std::string(), 0, 1, kCommandEditProbabilities);
            }
            // Reached for a node without a table whose state count differs from the default, since
            // no default row is offered for it. When collecting, this is logged and the loop goes
            // on.
            fail_check(c, 1, std::string(), 0, 1, kCommandEditProbabilities);
        }
    }

    // Missing values of a node that needs them: asked about, or refused in unattended runs.
    void missing_data(ModelNode* n, bool& skip) {
        // Unattended runs raise an error. Collecting asks with three choices: yes goes on, the
        // first option also sets skip so that check_values asks about no further node, and cancel
        // ends the run. Otherwise a node with a link is refused outright and one without is asked
        // about.
        const std::string name = n->GetNameOrUnnamed(true);
        if (opt.unattended) fail_check(n, 2, "Missing data for node: " + name + ".", 0, 2, kCommandEditValues);
        if (opt.collect) {
            PromptRequest request;
            request.button_count = 3;
            request.caption = "Missing Data";
            request.question = "Data not completely specified for value \"" + name +
                               "\".  The generated code will contain missing values. Continue? (Cancel edits data.)";
            request.first_option = "Yes &All";
            const int answer = ask_prompt(request);
            if (answer == kPromptCancel) {
                doc.error_entry = 0;
                doc.error_table = 2;
                doc.HighlightErrorNode(n, false);
                post_error_command(kCommandEditValues);
                throw QuietFailure{};
            }
            if (answer == kPromptFirstOption) skip = true;
            return;
        }
        if (n->link_source) {
            show_warning("Data incorrect for value \"" + name +
                         "\"; possibly due to incorrect initialization link syntax. Please edit the data.");
            fail_check(n, 0, std::string(), 0, 2, kCommandEditValues);
        }
        if (!ask_ok_cancel(fill("Data not completely specified for value \"%s\".  Press OK to continue with zeros supplied for missing data or press Cancel to edit data.",
                                name)))
            fail_check(n, 0, std::string(), 0, 2, kCommandEditValues);
    }

    // Pass 2: the value marks of every node, and the values of the nodes that need them.
    void check_values() {
        bool skip = opt.skip_checks;
        // Old marks are cleared on all nodes first, because in partial mode the loop below visits
        // just the value nodes that are targets, and the others must end up unmarked.
        each_node([&](ModelNode* n) { n->role_flags &= ~kRoleValueMark; });
        for (int k : {kDecisionNode, kChanceNode, kControlledNode, kValueNode}) {
            if (opt.partial && k != kValueNode) continue;
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                if (opt.partial && !is_target(n)) continue;
                // The order counts: the mark is set, the check reads it, and a macro node loses it
                // again afterwards. Its missing values are thus still checked, but later steps do
                // not treat it as a node with values.
                if (n->HasValues()) n->role_flags |= kRoleValueMark;
                if (!skip) check_node_values(n, skip);
                if (n->IsExcelMacro()) n->role_flags &= ~kRoleValueMark;
            }
        }
    }

    void check_node_values(ModelNode* n, bool& skip) {
        const bool continuous = n->kind == kChanceNode && (n->flags & kNodeContinuous);
        if (continuous) prog.has_continuous = true;
        const bool linked = n->flags & (kNodeSharedDefinition | kNodeSharedDefinition2);
        // Values are needed by a marked node that is no metric and by a node with a link
        // definition; the others pass unchecked. The continuous flag is recorded before this test,
        // since it concerns the whole program.
        if (!((has_value_mark(n) && !(n->flags & kNodeMetric)) || linked)) return;
        const std::string name = n->GetNameOrUnnamed(true);
        if (n->tables[1]) {
            // The tests run in a fixed order: a link without a source, a link that should stand
            // alone, a series without data, and last a plain table with blanks. At most one
            // message comes from a node with a value table.
            const auto e = table_of(*n, 1);
            const int first = e.empty() ? 0 : link_form(e[0]);
            bool others = false;
            for (std::size_t i = 1; i < e.size(); ++i)
                if (!e[i].empty()) others = true;
            if ((first == 1 || first == 6) && !n->link_source) {
                report_check(n, missing_link_message(first), opt.collect ? ", Node " : " Node ", 0, 1,
                             kCommandEditProbabilities);
            } else if (first) {
                if (others) report_check(n, too_many_message("value"), " Node ", 0, 2, kCommandEditValues);
            } else if (n->dimensions > 0 && n->instance_count > 1 && !n->HasData()) {
                if (linked)
                    report_check(n,
                                 "The spreadsheet-linked value \"" + name +
                                     "\" is a series (has interval entry) with multiple intervals and does not have "
                                     "data.\nYou must either add data to make it a driver node or set the number "
                                     "of intervals to one to keep it a metric node.",
                                 nullptr, 0, 2, kCommandEditValues);
                else
                    missing_data(n, skip);
            } else if (std::any_of(e.begin(), e.end(), [](const std::string& x) { return x.empty(); })) {
                missing_data(n, skip);
            }
            return;
        }
        // A linked value node without a table takes its value from the link, so nothing is
        // missing. An arc that conditions its values is reported, and the first such arc settles
        // it.
        if (n->kind == kValueNode && linked) {
            for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                if (a->flags & kArcValues) {
                    report_check(n,
                                 fill("The spreadsheet-linked value \"%s\" is conditioned but has no data. You must either add data (to make it a driver node) or remove the conditioning (to keep it a metric node).",
                                      name),
                                 nullptr, 0, 2, kCommandEditValues);
                    return;
                }
            return;
        }
        // A continuous node without a value table gets its values from the probability table, as
        // the end of declare shows.
        if (continuous) return;
        missing_data(n, skip);
    }

    // Single linked initialisers of chance nodes whose probabilities were not checked.
    void mark_single_linked() {
        for (ModelNode* n = doc.node_first[kChanceNode]; n; n = n->next) {
            if (!n->tables[0]) continue;
            auto e = table_of(*n, 0);
            bool rest_empty = true;
            for (std::size_t i = 1; i < e.size(); ++i)
                if (!e[i].empty()) rest_empty = false;
            if (!e.empty() && link_form(e[0]) && rest_empty) single_linked.insert(n);
        }
    }

    // ---- checks, value marks and the names node data may refer to
    void run_checks() {
        // The single links are marked first and in every mode, because check_probabilities may be
        // skipped and write_probabilities needs the marks in any case. The value marks in turn
        // have to be set before names are collected, since an unmarked node is left out of
        // referable unless it is a fault event.
        mark_single_linked();
        if (!opt.skip_checks && !opt.partial) check_probabilities();
        check_values();
        if (opt.skip_checks)
            each_node([&](ModelNode* n) {
                if (n->kind == kChanceNode && (n->flags & kNodeContinuous)) prog.has_continuous = true;
            });
        // Names that node data may refer to: looked up in the order value, controlled, chance,
        // decision (the first of a name wins).
        for (int k : {kValueNode, kControlledNode, kChanceNode, kDecisionNode})
            for (ModelNode* n = doc.node_first[k]; n; n = n->next)
                if (n->role_flags & (kRoleMetric | kRoleFaultEvent)) referable.emplace(id(n), n);
    }

    // ---- dependency tests
    // The referable nodes the entries of a node's table name, found once per generation; an
    // entry that is a link form ends the list (nothing after it is looked at).
    std::unordered_map<const ModelNode*, std::vector<ModelNode*>> named_in_data[2];

    const std::vector<ModelNode*>& nodes_named_in(const ModelNode* n, int which) {
        // The result is kept because both the worklist and the relaxed attempt ask for it. A node
        // named twice in the table is listed twice.
        auto it = named_in_data[which].find(n);
        if (it != named_in_data[which].end()) return it->second;
        std::vector<ModelNode*> found;
        std::unique_ptr<TextScanner> scanner;
        const std::vector<std::string> table = table_of(*n, which);
        for (const std::string& raw : table) {
            if (raw.empty()) continue;
            const unsigned char b = static_cast<unsigned char>(raw[0]);
            // A link or a multiple-experts entry ends the scan at once; for a named distribution
            // the same holds when its parameters start with '='. The leading byte of a named
            // distribution is no program text and is left out of what the scanner gets.
            if (raw[0] == '=' || b == kMultipleExperts) break;
            std::size_t from = 0;
            if (b == kNamedDistribution || b == kNamedDistributionAlt) {
                from = 1;
                const std::size_t semi = raw.find(';');
                if (semi != std::string::npos && semi + 1 < raw.size() && raw[semi + 1] == '=') break;
            }
            // Names read as the compiler reads them: not in comments, strings or character
            // constants, and not those called or followed by a member. An entry the scanner
            // rejects raises its error with the node and entry at fault recorded.
            if (!scanner) scanner = std::make_unique<TextScanner>();
            std::vector<TextToken> tokens;
            try {
                tokens = scanner->Tokens(raw.substr(from), true);
            } catch (const JovError&) {
                // The entry number is the distance from the start of the table, which works
                // because raw is a reference into table and not a copy.
                doc.error_entry = static_cast<std::int32_t>(&raw - &table[0]);
                doc.error_table = which == 0 ? 1 : 2;
                doc.HighlightErrorNode(const_cast<ModelNode*>(n), false);
                post_error_command(which == 0 ? kCommandEditProbabilities : kCommandEditValues);
                throw;
            }
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (tokens[i].kind != kTokenName) continue;
                if (i + 1 < tokens.size() && (tokens[i + 1].kind == kOpLParen || tokens[i + 1].kind == kOpDot)) continue;
                auto hit = referable.find(tokens[i].text);
                if (hit != referable.end()) found.push_back(hit->second);
            }
        }
        return named_in_data[which].emplace(n, std::move(found)).first->second;
    }

    // False when an entry of the table names a node that is not yet declared (the node itself
    // is accepted when it has dimensions).
    bool data_references_nodes(const ModelNode* n, int which) {
        for (const ModelNode* m : nodes_named_in(n, which))
            if (!declared.count(m) && !(m == n && n->dimensions > 0)) return false;
        return true;
    }

    bool depends_on_undeclared(ModelNode* n, std::unordered_set<const ModelNode*>& visited,
                               std::unordered_set<const ModelNode*>& assumed) {
        // Looks through dummy nodes: a declared node is clear, an undeclared one that is no dummy
        // holds back, and a dummy is judged by its own influences. visited ends the walk on a
        // cycle of dummies, which then counts as clear, and assumed keeps the dummies already
        // found clear.
        const bool is_declared = declared.count(n) || assumed.count(n);
        if (!is_declared && !(n->flags & kNodeDummy)) return true;
        if (is_declared || visited.count(n)) return false;
        visited.insert(n);
        for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
            if (depends_on_undeclared(a->from, visited, assumed)) return true;
        assumed.insert(n);
        return false;
    }

    // ---- node data text
    bool table_open() const { return have_table; }
    // Past the end, or without a table, this gives an empty text and leaves the cursor alone, so a
    // short table reads as blank entries.
    std::string take() { return have_table && cursor < entries.size() ? entries[cursor++] : std::string(); }
    // Starts a new table at its first entry. have_table is kept apart from entries because a table
    // that cannot be decoded is present but gives no entries.
    void select_table(const ModelNode* n, int which) {
        entries = table_of(*n, which);
        have_table = n->tables[which] != nullptr;
        cursor = 0;
    }

    // ---- database references
    int database_source_count() const {
        int count = 0;
        for (const LinkSource* l = doc.link_sources; l; l = l->next)
            if (l->flags & kLinkSourceDatabase) ++count;
        return count;
    }
    long parent_rows(const ModelNode* n, std::uint32_t kind) const {
        // The number of rows is the product of the parents' state counts over arcs of the given
        // kind: 2 and 3 states give 6, and no such arc gives 1. Parents without states do not
        // change it.
        long product = 1;
        for (const ModelArc* a = n->first_in_arc; a; a = a->in_next)
            if ((a->flags & kind) && a->from->state_count > 0) product *= a->from->state_count;
        return product;
    }
    // The references of one "=[" entry of node's data, marked as the entry at index 0. Without a
    // prefix they are written here and nothing is returned.
    std::string database_reference_text(ModelNode* node, const std::string& link_text, bool probability_mode,
                                        const std::string& prefix, int rows, int columns) {
        m_first = 0;
        emit_marker();
        DatabaseReferenceContext ctx;
        ctx.info = links->DatabaseSettings(doc);
        ctx.append_table_name = doc.append_table_name != 0;
        const LinkSource* source = node->link_source;
        // single holds when the source carries the flag for it or when the document has exactly
        // one database source. In unattended runs the array names then leave out the source's
        // fields.
        const bool single = (source && (source->flags & kLinkSourceSingle)) || database_source_count() == 1;
        ctx.whole_source_names = opt.unattended && single;
        ctx.source_name = source && source->name ? source->name : "";
        // An extracted project data program the user chose is read by the names it defines:
        // with its IDs in place of the source's, or by the node ids alone when it has none.
        if (single && !opt.unattended && links->ProjectProgramChosen(doc)) ctx.source_name = links->ChosenProgramIds(doc);
        ctx.state_count = node->state_count;
        ctx.has_in_arcs = node->first_in_arc != nullptr;
        ctx.dimensions = node->dimensions;
        ctx.probability_rows = parent_rows(node, kArcProbabilities);
        ctx.value_rows = parent_rows(node, kArcValues);
        // The qualifier reaches the free function; inside this class the plain name means this
        // method. element_counter is passed by reference and moves on when there is a prefix.
        std::string text = jov::database_reference_text(ctx, link_text, probability_mode, prefix, rows, columns,
                                                        element_counter);
        if (!prefix.empty()) return text;
        wrap_program_line(t, text);
        return {};
    }

    void named_distribution(std::string& out, const std::string& entry, int remaining, ModelNode* link_node) {
        const unsigned char b = static_cast<unsigned char>(entry[0]);
        out.clear();
        if (b == kNamedDistribution) out = "MOCAR.";
        // This form uses one entry for the whole row, so the cursor skips the remaining ones, held
        // at the end of a short table; the other form leaves the cursor on the next entry.
        if (b == kNamedDistributionAlt) cursor = std::min(entries.size(), cursor + static_cast<std::size_t>(remaining));
        const std::string rest = entry.substr(1);
        const std::size_t semi = rest.find(';');
        std::string name = rest.substr(0, semi);
        const std::string params = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
        if (b == kNamedDistribution && name.find("pascal") != std::string::npos)
            name = "xpascal";
        else if (name.find("gaussian") != std::string::npos)
            name = "normal";
        out += name + "(";
        if (!initializer_name.empty()) {
            // Each ';' in the parameters stands for one value. With two of them and
            // element_counter at 3, elements [0][3] and [0][4] of the initializer array are
            // written and the counter ends at 5.
            const auto count = std::count(params.begin(), params.end(), ';');
            for (long i = 0; i < count; ++i)
                out += initializer_name + "[0][" + std::to_string(element_counter++) + "],";
        } else if (link_node) {
            // The parameters come from the database arrays of the node the link belongs to.
            const auto count = std::count(params.begin(), params.end(), ';');
            const std::vector<std::string> first = table_of(*link_node, 0);
            std::string link_params;
            if (!first.empty()) {
                const std::size_t at = first[0].find(';');
                if (at != std::string::npos) link_params = first[0].substr(at + 1);
            }
            // An entry that carries the link itself starts at element 0; later entries of the node
            // go on from where the one before stopped, so that each distribution gets its own
            // parameters. The text so far is handed over as the prefix and comes back with the
            // references added.
            if (params.rfind("=[", 0) == 0) element_counter = 0;
            out = database_reference_text(link_node, link_params, false, out, -1, static_cast<int>(count));
        } else {
            // An entry with the name gaussian and the parameters "10;2;" ends as "normal(10,2),":
            // each ';' becomes ',', the last one is dropped, and the bracket and the row separator
            // are added.
            for (char c : params) out += c == ';' ? ',' : c;
        }
        if (!out.empty() && out.back() == ',') out.pop_back();
        out += "),";
    }

    // One row of data (row_length > 0) or one scalar entry (0), ending with ','.
    std::string distribution_call_text(int row_length, ModelNode* node, ModelNode* link_node = nullptr) {
        // Markers and database references go straight to t, while the rest is returned and
        // appended by the caller, so a row's markers stand ahead of its whole text. The final ','
        // is a placeholder that callers can turn into ';' or drop.
        std::string out;
        if (row_length == 0) {
            const bool open = have_table;
            std::string entry = take();
            if (!open || entry.empty()) return ",";
            m_first = static_cast<std::int32_t>(cursor - 1);
            emit_marker();
            const int kind = linked_data_kind(entry);
            if (kind == 1) return excel_initializer_text(*node, entry.substr(1)) + ",";
            if (kind == 6) {
                // The references are in t already; the lone ',' gives the caller the separator it
                // expects to find at the end.
                database_reference_text(node, entry, false, "", -1, -1);
                return ",";
            }
            return entry + ",";
        }
        // The entry is looked at before it is taken, so that a row of another kind still starts at
        // its first entry below.
        if (have_table && cursor < entries.size() && linked_data_kind(entries[cursor]) == 6) {
            database_reference_text(node, take(), true, "", -1, -1);
            return ",";
        }
        for (int i = 0; i < row_length; ++i) {
            const std::size_t index = cursor;
            std::string entry = take();
            out += i == 0 ? '{' : ',';
            // A blank within the row is written as zero, and a blank last entry is left out with
            // its comma as the implied rest: ".3", blank, blank gives "{.3,.00},".
            if (entry.empty()) {
                if (i != row_length - 1)
                    out += ".00";
                else
                    out.pop_back();
                continue;
            }
            m_first = static_cast<std::int32_t>(index);
            emit_marker();
            const unsigned char b = static_cast<unsigned char>(entry[0]);
            if (b == kOldNamedDistribution) {
                // An entry of this kind is the row's complete text, so what was gathered is thrown
                // away and the cursor moves to the next row.
                out = entry.substr(1) + ",";
                cursor = std::min(entries.size(), cursor + static_cast<std::size_t>(row_length - 1 - i));
                return out;
            }
            if (b == kNamedDistribution || b == kNamedDistributionAlt) {
                named_distribution(out, entry, row_length - 1 - i, link_node);
                return out;
            }
            if (b >= 0x80) emit_marker();
            // The text used is what lies between the leading byte and the first \x01, or up to the
            // end without one; the rest of the entry is not written.
            if (b == kMultipleExperts) {
                const std::size_t close = entry.find('\x01', 1);
                entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            }
            out += entry;
            if (i == 0 && linked_data_kind(entry)) {
                // A link in the first place fills the row. One entry is taken already, so
                // row_length - 1 more are skipped, which puts the next call at the start of the
                // next row.
                cursor = std::min(entries.size(), cursor + static_cast<std::size_t>(row_length - 1));
                out += "},";
                return out;
            }
        }
        out += "},";
        return out;
    }

    void conditioned_data_text(ModelArc* arc, std::uint32_t mask, unsigned rows, int row_length, int level,
                               bool end_with_semicolon, ModelNode* node) {
        // Takes one parent per level: the first arc from here on that has the wanted kind. Once
        // the parents are used up, the node itself supplies the states, which is how values get
        // one entry per state of their own node.
        ModelArc* a = arc;
        while (a && !(a->flags & mask)) a = a->in_next;
        ModelNode* c = a ? a->from : node;
        ModelArc* after = a ? a->in_next : nullptr;
        const unsigned states = c->state_count > 0 ? static_cast<unsigned>(c->state_count) : 1u;
        // rows is the number of rows this level has to cover. With 6 rows, a first parent of 2
        // states leaves 3 for the next level, and its 3 states leave 1, where the data is written.
        const unsigned q = rows / states;
        const std::vector<std::string> sids = state_ids(c);
        for (unsigned s = 0; s < states; ++s) {
            const std::string sid = s < sids.size() ? sids[s] : std::string();
            const bool last = s + 1 == states;
            // Each state starts a new line, because the text of the state before it ends in a //
            // comment that would swallow whatever followed.
            t += "\r\n\t";
            std::string out;
            if (q == 1) {
                ModelNode* link_node =
                    node->link_source && (node->link_source->flags & kLinkSourceDatabase) ? node : nullptr;
                out = distribution_call_text(row_length, node, link_node);
                // The flag is passed down as end_with_semicolon && last, so just the entry that is
                // last at every level gets the ';' that ends the whole table.
                if (end_with_semicolon && last && !out.empty()) out.back() = ';';
                if (out.size() + id(c).size() + sid.size() <= kLineLimit) {
                    // A third of the data's length, up to five, is taken off the six leading tabs,
                    // so that the labels line up roughly: 9 characters of data leave three tabs.
                    out += std::string(kCommentLead).substr(std::min<std::size_t>(out.size() / 3, 5));
                } else {
                    wrap_program_line(t, out);
                    out = kCommentLead;
                }
            } else {
                out = kCommentLead;
            }
            out += std::string(static_cast<std::size_t>(level), '\t') + id(c) + "." + sid;
            wrap_program_line(t, out);
            if (q > 1) conditioned_data_text(after, mask, q, row_length, level + 1, end_with_semicolon && last, node);
        }
    }

    // The cells of an array or series; returns the closing text.
    std::string series_text(ModelNode* n, bool zero_values) {
        // A series has one row per interval. A two-dimensional array has rows by columns, and a
        // one-dimensional array with no row count runs over its columns as single cells.
        const int rows = n->instance_count ? n->instance_count : (n->rows ? n->rows : n->columns);
        const int cols = n->dimensions == 2 ? n->columns : 1;
        select_table(n, 1);
        if (have_table && !entries.empty() && linked_data_kind(entries[0]) == 1) {
            std::string entry = take();
            return excel_initializer_text(*n, entry.substr(1)) + ";";
        }
        if (have_table && !entries.empty() && linked_data_kind(entries[0]) == 6) {
            database_reference_text(n, take(), false, "", n->rows, n->columns);
            return ";";
        }
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                std::string line;
                const std::size_t k = static_cast<std::size_t>(j + i * cols);
                const std::string entry = k < entries.size() ? entries[k] : std::string();
                // Cells are numbered from 1 here, whereas the rows and scalars of
                // distribution_call_text number their entries from 0.
                m_first = static_cast<std::int32_t>(k + 1);
                emit_marker();
                if (n->instance_count) {
                    // A series entry is "from;to;value". The end is written for the last interval
                    // alone: "1;5;20" gives "from 1: 20, " and, as the last, "from 1 to 5: 20".
                    const std::size_t s1 = entry.find(';');
                    const std::size_t s2 = s1 == std::string::npos ? s1 : entry.find(';', s1 + 1);
                    if (s2 == std::string::npos) {
                        report("Invalid series data", n->GetNameOrUnnamed(true));
                    }
                    const std::string from = entry.substr(0, s1);
                    const std::string to = s1 == std::string::npos ? std::string() : entry.substr(s1 + 1, s2 - s1 - 1);
                    const std::string value = s2 == std::string::npos ? std::string() : entry.substr(s2 + 1);
                    line = "\r\n\tfrom " + from;
                    line += i == rows - 1 ? " to " + to + ": " : std::string(": ");
                    // In partial mode the target series keeps its intervals but gets zeros for its
                    // values.
                    line += zero_values ? std::string("0") : value;
                    if (i != rows - 1) line += ", ";
                } else {
                    if (i == 0 && j == 0) line = n->rows ? "\r\n\t{" : "{";
                    line += entry;
                    const bool last_cell = i == rows - 1 && j == cols - 1;
                    if (!last_cell) {
                        if (n->rows)
                            line += j < cols - 1 ? ", " : ";\r\n\t ";
                        else
                            line += ", ";
                    }
                }
                wrap_program_line(t, line);
            }
        }
        // declare takes the final ';' off again and writes its own, so the results of this method
        // must end in one.
        return n->instance_count ? ";" : "};";
    }

    // ---- declarations
    bool is_target(const ModelNode* n) {
        if (n->flags & kNodeConstant) return true;
        return n->dimensions == 1 && n->instance_count && id(n) == opt.target_name;
    }

    std::string in_list(const ModelNode* n, std::uint32_t mask, unsigned& rows) {
        // Builds the conditioning list and its number of rows together: parents A with 2 states
        // and B with 3 give "|A,B" and 6. Without a matching arc the text is empty and rows is 1.
        std::string s;
        rows = 1;
        for (ModelArc* a = n->first_in_arc; a; a = a->in_next) {
            if (!(a->flags & mask)) continue;
            s += s.empty() ? "|" : ",";
            s += id(a->from);
            rows *= a->from->state_count > 0 ? static_cast<unsigned>(a->from->state_count) : 1u;
        }
        return s;
    }

    // The array a linked first probability entry (";=" after its distribution) initialises from.
    void write_initializer_array(ModelNode* n, const std::string& first0) {
        const std::size_t at = first0.find(";=");
        std::string reference = first0.substr(at + 1);
        const std::size_t end = reference.find(';');
        if (end != std::string::npos) reference.resize(end);
        long count = 0;
        // The array needs one element for each ';' that follows the first one of an entry, which
        // is how named_distribution counts what it takes; the two counts must agree.
        auto e = table_of(*n, 0);
        const int row = n->state_count > 0 ? n->state_count : 1;
        for (std::size_t i = 0; i < e.size(); ++i) {
            const std::size_t semi = e[i].find(';');
            if (semi != std::string::npos) count += std::count(e[i].begin() + static_cast<long>(semi) + 1, e[i].end(), ';');
            if (!e[i].empty() && static_cast<unsigned char>(e[i][0]) == kNamedDistributionAlt)
                i += static_cast<std::size_t>(row - 1 - static_cast<int>(i % static_cast<std::size_t>(row)));
        }
        // Setting the name makes named_distribution read its parameters from this array until
        // declare clears it for the next node.
        initializer_name = id(n) + "_initializer";
        t += "array " + initializer_name + "[1][" + std::to_string(count) + "]=" +
             excel_initializer_text(*n, reference.substr(1)) + ";\r\n";
    }

    // The declaration's keyword: the node's kind, or the value form of a value node.
    void write_kind_keyword(const ModelNode* n) {
        switch (n->kind) {
            case kDecisionNode: t += "decision "; break;
            case kChanceNode: t += "chance "; break;
            case kControlledNode: t += "controlled "; break;
            default:
                if (n->dimensions == 2 || (n->dimensions == 1 && !n->instance_count))
                    t += "array ";
                else if (n->dimensions == 1)
                    t += "series ";
                else if (n->flags & kNodeStringValue)
                    t += "string ";
                else
                    t += (n->flags & kNodeInteger) ? ((n->flags & kNodeConstant) ? "integer const " : "integer ")
                                                   : ((n->flags & kNodeConstant) ? "const " : "value ");
        }
    }

    // The portfolio name of a workbook driver "(>name)" or metric "(<name)".
    void write_portfolio_name(const ModelNode* n) {
        t += (n->flags & kNodeMetric) ? "(<" : "(>";
        if (n->portfolio_name) t += n->portfolio_name;
        t += ") ";
    }

    // The state list ".{a,b~,c}" (~ marks the default state; a continuous node has the one state 1).
    void write_state_list(ModelNode* n, bool continuous) {
        t += '.';
        set_marker(11, kMarkStateName, n, nullptr);
        const auto sids = state_ids(n);
        for (std::size_t i = 0; i < sids.size(); ++i) {
            t += i == 0 ? '{' : ',';
            m_first = static_cast<std::int32_t>(i);
            emit_marker();
            if (continuous) {
                t += '1';
                break;
            }
            t += sids[i];
            if (static_cast<int>(i) == n->default_state) t += '~';
        }
        t += '}';
    }

    // A chance node's probabilities. False when they end the declaration.
    bool write_probabilities(ModelNode* n, bool continuous, bool independent) {
        unsigned rows = 0;
        if (!continuous) t += in_list(n, kArcProbabilities, rows);
        t += '=';
        select_table(n, 0);
        bool negative;
        // negative means that no values follow. An independent node whose value entries are all
        // "*" counts as having none; a continuous node without a value table ends this statement
        // with ';' and has its distribution written later by declare.
        if (n->tables[1]) {
            negative = false;
            if (independent) {
                auto e = table_of(*n, 1);
                negative = !e.empty() && std::all_of(e.begin(), e.end(), [](const std::string& s) { return s == "*"; });
            }
        } else if (continuous) {
            t += ';';
            negative = false;
        } else {
            negative = true;
        }
        // Tells whether the probabilities end the statement: either nothing follows, or the values
        // get a statement of their own. For an independent node with values, those follow in the
        // same statement.
        const bool terminal = negative || (has_value_mark(n) && !independent);
        m_second = 1;
        const int states = n->state_count;
        if (!continuous) {
            if (single_linked.count(n)) {
                std::string text = distribution_call_text(0, n);
                if (terminal)
                    text.back() = ';';
                else
                    text.pop_back();
                wrap_program_line(t, text);
            } else if (rows == 1) {
                std::string text = distribution_call_text(states, n);
                if (terminal && !text.empty()) text.back() = ';';
                wrap_program_line(t, text);
            } else {
                conditioned_data_text(n->first_in_arc, kArcProbabilities, rows, states, 0, terminal, n);
            }
        }
        if (negative) {
            t += "\r\n";
            return false;
        }
        if (independent && !continuous) t += "\r\n";
        return true;
    }

    void declare(ModelNode* n) {
        // The node counts as declared even if nothing is written for it below; otherwise the nodes
        // that wait for it would not be released.
        declared.insert(n);
        if (n->kind == kValueNode && !has_value_mark(n)) {
            // An event of a fault-tree module: the model's tree writes it and what it needs.
            if ((n->role_flags & kRoleFaultEvent) && doc.fault_tree)
                t += doc.fault_tree->EventText(doc, n, !opt.markers);
            return;
        }
        const bool continuous = n->kind == kChanceNode && (n->flags & kNodeContinuous);
        const bool independent = n->kind == kChanceNode && (n->flags & kNodeIndependent);
        // Initialiser kind of a first probability entry carrying ";=" after its distribution.
        int initializer_kind = 0;
        std::string first0;
        if ((n->flags & kNodeNamedDistributions) && n->tables[0]) {
            auto e = table_of(*n, 0);
            if (!e.empty()) {
                first0 = e[0];
                const std::size_t semi = first0.find(';', 1);
                if (semi != std::string::npos) initializer_kind = linked_data_kind(first0.substr(semi + 1));
            }
        }
        // dependent means that the values can have a conditioning list. For an event node that
        // calls for a second statement, "value" with the same name; a decision or controlled node
        // without influences keeps its values in the first.
        bool dependent;
        if (!n->first_in_arc && (n->kind == kDecisionNode || n->kind == kControlledNode))
            dependent = false;
        else
            dependent = (has_value_mark(n) && !independent) || continuous;
        std::uint32_t portfolio = n->flags & (kNodeWorkbookDriver | kNodeMetric);
        std::uint32_t value_portfolio = 0;
        // With two statements the portfolio name belongs to the one that carries the values, so it
        // is moved there from the first.
        if (dependent && n->kind != kValueNode) {
            value_portfolio = portfolio;
            portfolio = 0;
        }
        element_counter = 0;
        initializer_name.clear();
        // The array has to stand before the declaration that refers to it, and the link call
        // directly before the statement it belongs to. With two statements the call therefore
        // waits for the second one.
        if (initializer_kind == 1) write_initializer_array(n, first0);
        if (!dependent || n->kind == kValueNode) excel_link_call_text(*n, false);
        set_marker(9, kMarkDeclaration, n, nullptr);
        emit_marker();
        if (!opt.partial && n->comment && *n->comment) {
            t += "/*";
            // The node's own text goes between comment marks, where a closing mark inside it would
            // end the comment too early.
            wrap_program_line(t, mangle_comment_markers(n->comment));
            t += "*/\r\n";
        }
        write_kind_keyword(n);
        if (!opt.partial && portfolio) write_portfolio_name(n);
        t += id(n);
        if (n->flags & kNodeHidden) t += " /* hidden */ ";
        if (!opt.partial && (portfolio & kNodeMetric)) {
            t += ";\r\n";
            return;
        }
        if (n->kind != kValueNode && n->state_count > 0) write_state_list(n, continuous);
        set_marker(17, kMarkNodeData, n, nullptr);
        if (n->kind == kChanceNode && !write_probabilities(n, continuous, independent)) return;
        unsigned rows = 1;
        if (dependent) {
            if (n->kind != kValueNode) {
                if (n->kind != kChanceNode) t += ';';
                t += "\r\n";
                excel_link_call_text(*n, true);
                if (n->flags & kNodeInteger) t += "integer ";
                t += "value ";
                if (!opt.partial && value_portfolio) write_portfolio_name(n);
                t += id(n);
            }
            const std::string list = in_list(n, kArcValues, rows);
            t += list;
            // A chance node C whose values depend on A thus starts its second statement with
            // "value C|A,C".
            if (n->kind != kValueNode && !continuous) {
                // One more separator and the node itself: its values are indexed by its states.
                t += list.empty() ? "|" : ",";
                t += id(n);
            }
        }
        // The values run over the node's own states as well: a parent with 3 states and a node
        // with 2 make 6 rows, and conditioned_data_text reaches the node itself at its last level.
        if (n->kind != kValueNode && n->state_count > 0) rows *= static_cast<unsigned>(n->state_count);
        if (!has_value_mark(n)) {
            t += ";\r\n";
            return;
        }
        const bool has_dims = n->dimensions > 0;
        const bool metric = is_metric_without_data(n);
        if (metric) {
            // A metric without data: its dimensions and the linked metrics upstream of it.
            const bool instances = n->instance_count > 0;
            if (has_dims && !instances) t += dimension_text(*n);
            // The inputs are written here for a scalar or an array, but for a series they come
            // after its intervals, further down.
            if (!has_dims || !instances) metric_inputs(n);
            if (has_dims && instances) {
                t += '=';
            } else if (has_dims) {
                t += ";\r\n";
                return;
            }
        } else {
            if (has_dims) {
                auto e = table_of(*n, 1);
                if (!e.empty() && linked_data_kind(e[0]) == 1) t += dimension_text(*n);
            }
            t += '=';
        }
        if (n->tables[1] || has_dims) {
            select_table(n, 1);
            m_second = 2;
            // A link in the first entry supplies the whole table, so it is written in one piece
            // however many rows there are.
            if (rows == 1 || (!entries.empty() && linked_data_kind(entries[0]))) {
                std::string text = has_dims ? series_text(n, opt.partial && id(n) == opt.target_name)
                                            : distribution_call_text(0, n);
                // The placeholder at the end goes, because a metric series may still add its
                // inputs before the closing ';'.
                if (!text.empty()) text.pop_back();
                wrap_program_line(t, text);
                if (metric && has_dims && n->instance_count > 0) metric_inputs(n);
                t += ";\r\n";
            } else {
                conditioned_data_text(n->first_in_arc, kArcValues, rows, 0, 0, true, n);
                t += "\r\n";
            }
        } else if (continuous) {
            select_table(n, 0);
            if (rows == 1) {
                std::string text = distribution_call_text(n->state_count > 0 ? n->state_count : 1, n);
                if (!text.empty()) text.back() = ';';
                wrap_program_line(t, text);
            } else {
                conditioned_data_text(n->first_in_arc, kArcValues, rows, n->state_count, 0, true, n);
            }
            t += "\r\n";
        } else {
            t += ";\r\n";
        }
    }

    // ---- metric inputs
    bool first_metric = true;
    std::unordered_set<const ModelNode*> metric_visited;

    // "(=A+B)" of the workbook-linked metrics upstream of the metric, closed when any was
    // written; a metric without data upstream is an error.
    void metric_inputs(ModelNode* m) {
        // Both fields are reset for each metric: nodes visited for an earlier one would be missing
        // from this list, and first_metric decides between "(=" and '+'.
        first_metric = true;
        metric_visited.clear();
        metric_dependency_text(m, m);
        if (!first_metric) t += ')';
        metric_visited.clear();
    }

    void metric_dependency_text(ModelNode* m, ModelNode* c) {
        if (opt.tree_dependency_checking) return;
        for (ModelArc* a = c->first_in_arc; a; a = a->in_next) {
            ModelNode* s = a->from;
            // Each node upstream is handled once, which ends cycles and keeps a metric reached by
            // two paths from being listed twice.
            if (!metric_visited.insert(s).second) continue;
            const bool is_metric = has_value_mark(s);
            // A marked upstream node with neither probabilities nor values of its own is itself a
            // metric; a continuous chance node and a dummy are let through.
            if (!(s->flags & kNodeDummy) && is_metric && !s->tables[0] && !s->tables[1] &&
                !(s->kind == kChanceNode && (s->flags & kNodeContinuous))) {
                const std::string name = m->GetNameOrUnnamed(true);
                if (opt.collect) {
                    prog.error_flag = true;
                    prog.error_log += "A metric cannot depend on another metric node. Node: " + name + ".\r\n";
                } else {
                    doc.HighlightErrorNode(m, true);
                    raise_error_text(opt.unattended ? "A metric cannot depend on another metric node. Node: " + name + "."
                                                    : std::string("A metric node cannot depend on another metric node."));
                }
            }
            if (is_metric && (s->flags & (kNodeSharedDefinition | kNodeSharedDefinition2))) {
                t += first_metric ? "(=" : "+";
                first_metric = false;
                t += id(s);
            }
            // The walk goes on above a node whether it was listed or not, so metrics further
            // upstream are added too.
            metric_dependency_text(m, s);
        }
    }

    // Whether the in-arc from s makes n wait for s while s is undeclared (in the strict
    // attempt): an arc counts when it conditions n's probabilities, or its values while n has
    // a value table, or n is a value node; a collection never holds a node back.
    static bool arc_holds_back(const ModelNode* n, const ModelArc* a) {
        const ModelNode* s = a->from;
        const bool value_table = n->tables[1] != nullptr;
        const bool counts = (a->flags & kArcProbabilities) || ((a->flags & kArcValues) && value_table) ||
                            n->kind == kValueNode;
        if (!counts && !value_table) return false;
        if (s->flags & kNodeCollection) return false;
        // An arc that does not count by the test above still holds back when both nodes have value
        // tables.
        if (!counts && !s->tables[1]) return false;
        return true;
    }

    // A value node defined by a link definition, with the value mark but without data and
    // without conditioning of its values: it waits for the drivers of its definition owner.
    bool is_metric_without_data(const ModelNode* n) const {
        if (n->kind != kValueNode || !(n->flags & (kNodeSharedDefinition | kNodeSharedDefinition2))) return false;
        if (!has_value_mark(n) || n->HasData()) return false;
        for (const ModelArc* a = n->first_in_arc; a; a = a->in_next)
            if (a->flags & kArcValues) return false;
        return true;
    }
    // A node a metric of the same definition owner waits for.
    bool is_driver_of(const ModelNode* m, const ModelNode* metric) const {
        return m != metric && (m->flags & (kNodeSharedDefinition | kNodeSharedDefinition2)) && has_value_mark(m) &&
               (m->HasData() || m->kind != kValueNode) && m->definition_source == metric->definition_source;
    }

    bool held_back(ModelNode* n, bool relaxed) {
        for (ModelArc* a = n->first_in_arc; a; a = a->in_next) {
            ModelNode* s = a->from;
            if (!arc_holds_back(n, a) || declared.count(s)) continue;
            if (relaxed && (s->flags & kNodeDummy)) {
                std::unordered_set<const ModelNode*> visited, assumed;
                if (!depends_on_undeclared(s, visited, assumed)) continue;
            }
            return true;
        }
        if (is_metric_without_data(n)) {
            bool waits = false;
            each_node([&](ModelNode* m) {
                if (!waits && !declared.count(m) && is_driver_of(m, n)) waits = true;
            });
            if (waits) return true;
        }
        return false;
    }

    bool candidate(const ModelNode* n) {
        return !(n->flags & kNodeCollection) && (!opt.partial || is_target(n));
    }

    // The declaration order is that of passes over the kinds value, decision, chance and
    // controlled, each declaring in list order every node whose influences and named nodes are
    // declared. Readiness only grows as nodes are declared, so each node counts the undeclared
    // nodes it waits for, and a scan of a list visits only the nodes that became ready, in
    // list order: the same order as the passes, without scanning every list on every pass.
    struct Worklist {
        std::vector<ModelNode*> nodes[kNodeKindCount];        // list order
        std::unordered_map<const ModelNode*, std::size_t> position;
        std::unordered_map<const ModelNode*, int> waiting;  // undeclared nodes it waits for
        std::unordered_map<const ModelNode*, std::vector<ModelNode*>> dependents;
        // Positions in list order, so the smallest one is the next node a pass would reach.
        std::set<std::size_t> ready[kNodeKindCount];
    };

    void build_worklist(Worklist& w) {
        // The positions are filled in before the counts, since a node found ready is entered by
        // its position.
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                w.position[n] = w.nodes[k].size();
                w.nodes[k].push_back(n);
            }
        // Drivers by definition owner, for the metrics that wait for them.
        std::unordered_map<const LinkSource*, std::vector<ModelNode*>> drivers;
        each_node([&](ModelNode* m) {
            if ((m->flags & (kNodeSharedDefinition | kNodeSharedDefinition2)) && has_value_mark(m) &&
                (m->HasData() || m->kind != kValueNode))
                drivers[m->definition_source].push_back(m);
        });
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n : w.nodes[k]) {
                if (!candidate(n) || (opt.partial && k != kValueNode)) continue;
                int count = 0;
                // A node can be counted more than once, for example through an arc and through its
                // name in the data. It then stands in dependents just as often, so declare_listed
                // brings the count down to exactly 0.
                auto wait_for = [&](ModelNode* s) {
                    if (declared.count(s)) return;
                    ++count;
                    w.dependents[s].push_back(n);
                };
                for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                    if (arc_holds_back(n, a)) wait_for(a->from);
                for (int which = 0; which < 2; ++which)
                    for (ModelNode* m : nodes_named_in(n, which))
                        if (!(m == n && n->dimensions > 0)) wait_for(m);
                if (is_metric_without_data(n)) {
                    auto it = drivers.find(n->definition_source);
                    if (it != drivers.end())
                        for (ModelNode* m : it->second)
                            if (m != n) wait_for(m);
                }
                w.waiting[n] = count;
                if (count == 0) w.ready[k].insert(w.position[n]);
            }
    }

    void declare_listed(Worklist& w, ModelNode* n) {
        w.ready[n->kind].erase(w.position[n]);
        declare(n);
        // A waiting node loses one for each time it stands in the list and enters its kind's ready
        // set at 0. If that position lies behind the current scan, a later scan finds it.
        auto it = w.dependents.find(n);
        if (it == w.dependents.end()) return;
        for (ModelNode* d : it->second)
            if (--w.waiting[d] == 0 && !declared.count(d)) w.ready[d->kind].insert(w.position[d]);
    }

    void declarations() {
        const int kinds[4] = {kValueNode, kDecisionNode, kChanceNode, kControlledNode};
        Worklist w;
        build_worklist(w);
        for (bool progress = true; progress;) {
            progress = false;
            for (int k : kinds) {
                if (opt.partial && k != kValueNode) continue;
                for (bool again = true; again;) {
                    again = false;
                    for (std::size_t cursor = 0;;) {
                        // The scan takes the first ready position at or after cursor, so nodes
                        // that become ready further down are met in the same scan: after position
                        // 2 is declared, a newly ready 4 can be next, while a newly ready 1 waits.
                        auto it = w.ready[k].lower_bound(cursor);
                        if (it == w.ready[k].end()) break;
                        cursor = *it + 1;
                        ModelNode* n = w.nodes[k][*it];
                        declare_listed(w, n);
                        progress = true;
                        // Another scan of this kind follows at once when the node declared has
                        // out-arcs and is a value node or has values, since it may have released
                        // others. Nodes released in other ways are found on the next round over
                        // the kinds.
                        if ((has_value_mark(n) || n->kind == kValueNode) && n->first_out_arc) again = true;
                    }
                }
            }
        }
        auto remaining = [&] {
            for (int k : kinds)
                for (ModelNode* n = doc.node_first[k]; n; n = n->next)
                    if (candidate(n) && !declared.count(n)) return true;
            return false;
        };
        if (!remaining()) return;
        // The relaxed attempt: a dummy influence holds a node back only when it leads through
        // dummies to an undeclared node.
        for (bool progress = true; progress;) {
            // The worklist is not kept up here: each pass tests the nodes themselves. The passes
            // repeat while one of them declares something, since a declaration can free a node
            // earlier in the list or of another kind.
            progress = false;
            for (int k : kinds) {
                if (opt.partial && k != kValueNode) continue;
                for (bool again = true; again;) {
                    again = false;
                    for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                        if (!candidate(n) || declared.count(n)) continue;
                        if (held_back(n, true)) continue;
                        if (!data_references_nodes(n, 0) || !data_references_nodes(n, 1)) continue;
                        declare(n);
                        progress = true;
                        if ((has_value_mark(n) || n->kind == kValueNode) && n->first_out_arc) again = true;
                    }
                }
            }
        }
        if (!remaining()) return;
        // What is left waits for itself or for another node that is left. Collecting logs each
        // such node; otherwise the first one is highlighted and the error raised.
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                if (!candidate(n) || declared.count(n)) continue;
                if (opt.collect) {
                    report("Data definitions are cyclic", n->GetNameOrUnnamed(true));
                } else {
                    doc.HighlightErrorNode(n, true);
                    raise_error_text(opt.unattended ? "Data definitions are cyclic. Node: " + n->GetNameOrUnnamed(true) + "."
                                                    : std::string("Data definitions are cyclic."));
                }
            }
    }

    // ---- diagram sequence
    // Whether the node or a node along its out-arcs is a metric; found once per node (a node
    // met again while its own walk is open counts as not reaching one).
    std::unordered_map<const ModelNode*, int> reaches;  // 1 yes, 0 no, -1 being walked
    bool reaches_metric(const ModelNode* n) {
        auto [it, fresh] = reaches.emplace(n, -1);
        if (!fresh) return it->second == 1;
        bool result = (n->role_flags & kRoleMetric) != 0;
        for (ModelArc* a = n->first_out_arc; a && !result; a = a->out_next)
            if (reaches_metric(a->to)) result = true;
        // The result is stored by a fresh lookup, because the recursive calls may have added nodes
        // and made the iterator invalid.
        reaches[n] = result ? 1 : 0;
        return result;
    }

    // The diagram's pending event nodes, kept so that the next node to place is found without
    // scanning the lists: per node the pending nodes its in-arcs come from, per chance node the
    // pending decisions its out-arcs lead to, and per kind the unblocked ones in list order.
    struct DiagramState {
        std::unordered_map<const ModelNode*, std::size_t> position;
        std::vector<ModelNode*> nodes[kNodeKindCount];
        std::unordered_map<const ModelNode*, int> blocking;   // in-arcs from pending nodes
        std::unordered_map<const ModelNode*, int> decisions;  // out-arcs to pending decisions
        std::set<std::size_t> ready[kNodeKindCount];          // pending, unblocked, in the walk
        std::set<std::size_t> ready_leading;                  // ... chance nodes leading to a decision
        int pending_events = 0;                               // pending and in the walk
        int pending_decisions = 0;
        bool active = false;
    } diagram;

    bool in_walk(const ModelNode* n) const {
        return n->kind != kValueNode && pending.count(n) && !(n->role_flags & kRoleOutsideWalk);
    }
    void refresh_ready(const ModelNode* n) {
        if (n->kind == kValueNode) return;
        // Has to run after each change to a node's pending state or counts, since strict_choice
        // reads the ready sets and not the counts. Repeating it does no harm: the position is
        // entered or removed whatever was there before.
        const std::size_t at = diagram.position[n];
        const bool ready = in_walk(n) && diagram.blocking[n] == 0;
        if (ready)
            diagram.ready[n->kind].insert(at);
        else
            diagram.ready[n->kind].erase(at);
        if (n->kind == kChanceNode) {
            if (ready && diagram.decisions[n] > 0)
                diagram.ready_leading.insert(at);
            else
                diagram.ready_leading.erase(at);
        }
    }
    void start_diagram_state() {
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                diagram.position[n] = diagram.nodes[k].size();
                diagram.nodes[k].push_back(n);
            }
        for (int k : {kDecisionNode, kChanceNode, kControlledNode})
            for (ModelNode* n : diagram.nodes[k]) {
                // Arcs are counted one by one, so two arcs from the same node count twice; unpend
                // takes them off one by one as well.
                int blocking = 0, decisions = 0;
                for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                    if (pending.count(a->from)) ++blocking;
                for (ModelArc* a = n->first_out_arc; a; a = a->out_next)
                    if (a->to->kind == kDecisionNode && pending.count(a->to)) ++decisions;
                diagram.blocking[n] = blocking;
                diagram.decisions[n] = decisions;
                if (in_walk(n)) {
                    ++diagram.pending_events;
                    if (k == kDecisionNode) ++diagram.pending_decisions;
                }
                refresh_ready(n);
            }
        diagram.active = true;
    }
    // Takes the node out of the pending set, keeping the diagram state.
    void unpend(ModelNode* n) {
        if (!diagram.active) {
            pending.erase(n);
            return;
        }
        // Asked before the removal, since in_walk is false for a node that is no longer pending.
        const bool walked = in_walk(n);
        // A node already taken out changes no counts, so its arcs are not taken off twice.
        if (!pending.erase(n)) return;
        if (walked) {
            --diagram.pending_events;
            if (n->kind == kDecisionNode) --diagram.pending_decisions;
        }
        refresh_ready(n);
        for (ModelArc* a = n->first_out_arc; a; a = a->out_next) {
            ModelNode* m = a->to;
            if (m->kind == kValueNode) continue;
            --diagram.blocking[m];
            refresh_ready(m);
        }
        // A placed decision no longer moves chance nodes ahead of others; those that led to no
        // other pending decision leave ready_leading.
        if (n->kind == kDecisionNode)
            for (ModelArc* a = n->first_in_arc; a; a = a->in_next)
                if (a->from->kind == kChanceNode) {
                    --diagram.decisions[a->from];
                    refresh_ready(a->from);
                }
    }
    // The node a strict pass over the lists would choose: the first unblocked decision; while
    // decisions are pending, the first unblocked chance node leading to one; else the first
    // unblocked chance node; then the first unblocked controlled node.
    ModelNode* strict_choice() {
        auto first = [&](const std::set<std::size_t>& set, int kind) {
            return set.empty() ? nullptr : diagram.nodes[kind][*set.begin()];
        };
        if (ModelNode* d = first(diagram.ready[kDecisionNode], kDecisionNode)) return d;
        ModelNode* c = diagram.pending_decisions > 0 ? first(diagram.ready_leading, kChanceNode)
                                                     : first(diagram.ready[kChanceNode], kChanceNode);
        if (c) return c;
        return first(diagram.ready[kControlledNode], kControlledNode);
    }
    // A relaxed pass: only information arcs from pending nodes block.
    ModelNode* relaxed_choice() {
        // Tried when strict_choice finds nothing. Influences other than information arcs are
        // ignored here, and the first free node in the order decision, chance, controlled is
        // taken.
        for (int k : {kDecisionNode, kChanceNode, kControlledNode})
            for (ModelNode* n = doc.node_first[k]; n; n = n->next) {
                if (!in_walk(n)) continue;
                bool blocked = false;
                for (ModelArc* a = n->first_in_arc; a && !blocked; a = a->in_next)
                    if (pending.count(a->from) && (a->flags & kArcInformation)) blocked = true;
                if (!blocked) return n;
            }
        return nullptr;
    }

    void node_sequence_text(ModelNode* n, bool forced) {
        unpend(n);
        int k = n->kind;
        for (;;) {
            // The loop runs up to twice: once for the event and once, with k set to kValueNode,
            // for the value of the same node. A marked chance node C can so give "gamble on C" and
            // then "get C".
            bool write = true;
            if (k == kValueNode) {
                // A get is written for a marked value when nothing further along the out-arcs is
                // marked, so just the last values of a chain are collected. With forced set, none
                // is written.
                write = !forced && (n->role_flags & kRoleMetric);
                for (ModelArc* a = n->first_out_arc; a && write; a = a->out_next)
                    if (reaches_metric(a->to)) write = false;
            }
            if (!write) break;
            if (k == kDecisionNode && (n->role_flags & kRoleStrategyColumn)) break;
            if (first_statement)
                t += " then\r\n";
            else
                first_statement = true;
            if (k == kDecisionNode) {
                t += (doc.model_options & 1) ? "make a min decision about " : "decide about ";
                t += id(n);
                if (n->role_flags & kRoleStrategyTable) break;
            } else if (k == kChanceNode) {
                t += "gamble on " + id(n);
            } else if (k == kControlledNode) {
                const auto sids = state_ids(n);
                const std::size_t s = static_cast<std::size_t>(std::max(n->default_state, 0));
                t += "set " + id(n) + "." + (s < sids.size() ? sids[s] : std::string());
            } else {
                t += "get " + id(n);
                break;
            }
            k = kValueNode;
        }
        for (ModelArc* a = n->first_out_arc; a; a = a->out_next) {
            ModelNode* v = a->to;
            if (v->kind != kValueNode || !pending.count(v)) continue;
            // A value node follows as soon as the last of its influences is placed, so values
            // appear right after the event that completes them.
            bool ready = true;
            for (ModelArc* b = v->first_in_arc; b; b = b->in_next)
                if (pending.count(b->from)) ready = false;
            if (ready) node_sequence_text(v, forced);
        }
    }

    void diagram_sequence_text() {
        if (!doc.node_first[kDecisionNode] && !doc.node_first[kChanceNode] && !doc.node_first[kControlledNode]) return;
        set_marker(9, kMarkSequence, nullptr, nullptr);
        m_ref = 0;
        emit_marker();
        t += "\r\nsequence:\r\n\r\n";
        first_statement = false;
        each_node([&](ModelNode* n) {
            if (declared.count(n)) pending.insert(n);
        });
        // Values without influences are placed first and without any text, so that they do not
        // block an event.
        for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next)
            if (pending.count(n) && !n->first_in_arc) node_sequence_text(n, true);
        for (bool found = true; found;) {
            found = false;
            for (ModelNode* n = doc.node_first[kControlledNode]; n; n = n->next)
                if (pending.count(n) && !n->first_in_arc) {
                    node_sequence_text(n, false);
                    found = true;
                }
        }
        start_diagram_state();
        // The count covers the events in the walk, and each turn places one of them, so the loop
        // comes to an end. If even the relaxed choice finds nothing while events are pending, an
        // internal error is raised.
        while (diagram.pending_events > 0) {
            ModelNode* chosen = strict_choice();
            if (!chosen) chosen = relaxed_choice();
            if (!chosen) fatal_internal_error(26);
            node_sequence_text(chosen, false);
        }
        diagram.active = false;
    }

    // ---- tree sequence
    void newline() {
        t += "\r\n";
        t.append(static_cast<std::size_t>(std::max(depth, 0)), '\t');
    }

    std::string label_of(const TreeNode* p) {
        auto it = labels.find(p);
        int n;
        if (it != labels.end()) {
            n = it->second;
        } else {
            n = perform_labels++;
            labels.emplace(p, n);
        }
        // Labels run from a to z and then from A to Z: number 26 gives A and 51 gives Z. At 52 the
        // letters are used up and an error is raised.
        if (n >= 52) raise_error_text("Too many Perform labels");
        return std::string(1, n < 26 ? static_cast<char>('a' + n) : static_cast<char>('A' + (n - 26)));
    }

    bool performed_by_others(const TreeNode* p) const { return p->performed_by != nullptr; }

    std::string tree_label(const TreeNode* p) { return tree_node_label_text(p, false, true); }

    void verb_error(int code, TreeNode* p) {
        // Code -1 concerns an arc that conditions the probabilities of a chance node, any other
        // code an unmet information arc. In collect mode this returns and the callers go on.
        const char* message = code == -1 ? "All influencing events are not in a known state."
                                         : "All information arcs are not satisfied.";
        if (opt.collect) {
            prog.error_flag = true;
            prog.error_log += std::string(message) + " Tree Node: " + tree_label(p) + ".\r\n";
            return;
        }
        doc.HighlightErrorTreeNode(p, 1);
        raise_error_text(opt.unattended ? std::string(message) + ". Tree Node: " + tree_label(p) + "."
                                        : std::string(message));
    }

    int tree_node_verb_text(TreeNode* p, bool set_mode) {
        if (ModelNode* n = p->model_node) {
            // A node that an information arc comes from should be known here, that is, out of
            // pending. Value nodes and the columns set by a strategy table are passed over. For a
            // chance node, an unknown chance node is allowed, and an unknown node of another kind
            // is an error when the arc conditions the probabilities.
            for (ModelArc* a = n->first_in_arc; a; a = a->in_next) {
                if (!(a->flags & kArcInformation)) continue;
                ModelNode* s = a->from;
                if (!pending.count(s) || strategy_set.count(s) || s->kind == kValueNode) continue;
                if (n->kind != kChanceNode) return -2;
                if (s->kind != kChanceNode && (a->flags & kArcProbabilities)) return -1;
            }
            // From here on the node is known to the nodes below it; the callers put it back after
            // its branches.
            pending.erase(n);
        }
        if (performed_by_others(p)) t += label_of(p) + ": ";
        if (set_mode && (p->model_node || p->text_block)) {
            t += "set";
            return 1;
        }
        if (p->tree_kind != 0) {
            if (p->flags & kTreeDont) {
                if (p->flags & kTreeAlways) {
                    if (!opt.collect) raise_error_text("Both \"dont\" and \"always\" specified for the same node");
                    prog.error_flag = true;
                    prog.error_log += "Both \"dont\" and \"always\" specified for the same node. Tree Node: " +
                                      tree_label(p) + ".\r\n";
                }
                t += "dont ";
            } else if (p->flags & kTreeAlways) {
                t += "always ";
            }
            t += "gamble";
        } else {
            std::string suffix;
            // The index picks both the suffix and the bit of model_options. Index 2 with several
            // attributes gives "decide[2]", or "make a min[2] decision" when bit 2 is set. The
            // flags of the tree node win over the bit, and the limit of 32 keeps the shift within
            // the word.
            const std::uint32_t index = p->objective_index;
            if (index != 0 && doc.attribute_count > 1) suffix = "[" + std::to_string(index) + "]";
            bool minimise;
            if (p->flags & kTreeObjective)
                minimise = p->flags & kTreeMinimize;
            else
                minimise = index < 32 && ((doc.model_options >> index) & 1u);
            if (minimise)
                t += "make a min" + suffix + " decision";
            else
                t += "decide" + suffix;
        }
        return 1;
    }

    bool is_ancestor(const TreeNode* a, const TreeNode* p) {
        // The walk starts at p itself, so a node counts as its own ancestor and a perform of
        // itself is found to be recursive.
        for (const TreeNode* x = p; x; x = x->parent)
            if (x == a) return true;
        return false;
    }

    // ---- strategy tables: a strategy decision's states each set every column decision
    std::unordered_set<const ModelNode*> strategy_set;  // column decisions a setting has set
    int strategy_subtrees = 0;

    static bool is_strategy_decision(const ModelNode* n) { return n && (n->role_flags & kRoleStrategyTable); }
    std::string state_id(const ModelNode* n, int s) {
        const auto sids = state_ids(n);
        // A state number outside the list gives an empty text, which is also how a strategy cell
        // of -1 comes out.
        return s >= 0 && static_cast<std::size_t>(s) < sids.size() ? sids[static_cast<std::size_t>(s)] : std::string();
    }
    int strategy_columns() const { return std::min<int>(doc.strategy.column_count, 12); }
    void strategy_setting_text(int column, int row) {
        ModelNode* c = doc.strategy.columns[column];
        if (!c) return;
        strategy_set.insert(c);
        // The row is the state of the strategy decision, and the cell is the state its column
        // decision takes there. A row outside 0 to 11 counts as unset, just as strategy_columns
        // stops at 12 columns.
        const int cell = row >= 0 && row < 12 ? doc.strategy.cells[row][column] : -1;
        t += "set " + id(c) + "." + state_id(c, cell) + " and ";
    }
    void strategy_subtree_text(ModelNode* node, int state, int n) {
        // Writes the first state with its settings and labels what follows, so that
        // strategy_branch_text can perform the same subtree for the other states by the number n.
        t += " " + id(node) + "." + state_id(node, state) + " and ";
        for (int i = 0; i < strategy_columns(); ++i) strategy_setting_text(i, state);
        ++depth;
        newline();
        --depth;
        t += "StrategyTableSubtree" + std::to_string(n) + ": ";
    }
    void strategy_branch_text(ModelNode* node, int state, int n) {
        --depth;
        newline();
        // A negative n asks for the "set" form of a controlled branch, which has one state and
        // needs no perform.
        t += (n < 0 ? "set " : "to ") + id(node) + "." + state_id(node, state) + " and ";
        for (int i = 0; i < strategy_columns(); ++i) strategy_setting_text(i, state);
        ++depth;
        if (n >= 0) {
            newline();
            t += "perform StrategyTableSubtree" + std::to_string(n);
        }
    }
    // The open branch states of a tree node, in order.
    static std::vector<int> open_states(const TreeNode* x) {
        std::vector<int> out;
        for (int i = 0; i < x->branch_count; ++i)
            if (x->branches[i] >= 0) out.push_back(x->branches[i]);
        return out;
    }
    // A strategy decision with one continuation M: its strategy subtree, M, and a branch
    // performing the subtree for every further state of M.
    int strategy_continuation(TreeNode* p, TreeNode* m, int mode) {
        ModelNode* node = p->model_node;
        if (performed_by_others(p)) t += label_of(p) + ": ";
        if (mode == 1) {
            ++depth;
            strategy_branch_text(node, m->GetChosenBranch(), -1);
            pending.erase(node);
            --depth;
            return tree_node_text(m, 1, false);
        }
        const std::uint32_t index = p->objective_index;
        const std::string suffix =
            index != 0 && doc.attribute_count > 1 ? "[" + std::to_string(index) + "]" : std::string();
        const bool minimise = index < 32 && ((doc.model_options >> index) & 1u);
        t += minimise ? "make a min" + suffix + " decision" : "decide" + suffix;
        ++depth;
        newline();
        t += "to";
        const std::vector<int> states = m ? open_states(m) : std::vector<int>();
        const int n = strategy_subtrees;
        // The first open state carries the text of M; the others come after it as branches that
        // perform the label.
        if (!states.empty()) strategy_subtree_text(node, states[0], n);
        pending.erase(node);
        ++depth;
        // A 0 passes up through the callers and makes run throw the text away.
        if (m && !tree_node_text(m, 1, false)) return 0;
        for (std::size_t j = 1; j < states.size(); ++j) strategy_branch_text(node, states[j], n);
        depth -= 2;
        ++strategy_subtrees;
        return 1;
    }

    void branch_prefix(TreeNode* p, int branch_mode, bool& clause) {
        if (p->flags & kTreeTextBranches && p->parent) raise_error_text("Model contains old tree-only nodes. Contact support for assistance");
        TreeNode* parent = p->parent;
        // A root has no branch to name, and below a strategy decision the state and its settings
        // have been written by the strategy methods.
        if (!parent || !parent->model_node || (parent->model_node->role_flags & kRoleStrategyTable)) return;
        t += ' ' + id(parent->model_node);
        // An only child in an uncontrolled group needs no state: the parent's name alone is
        // written. Otherwise one open state gives "D.a" and several give "D.{a,b}".
        const bool has_sibling = p->next_sibling || p->prev_sibling;
        if (has_sibling || branch_mode) {
            t += '.';
            const auto sids = state_ids(parent->model_node);
            auto sid = [&](int s) { return s >= 0 && static_cast<std::size_t>(s) < sids.size() ? sids[static_cast<std::size_t>(s)] : std::string(); };
            if (branch_mode == 1) {
                t += sid(p->GetChosenBranch());
            } else {
                std::vector<int> states;
                for (int i = 0; i < p->branch_count; ++i)
                    if (p->branches[i] >= 0) states.push_back(p->branches[i]);
                if (states.size() >= 2) t += '{';
                for (std::size_t i = 0; i < states.size(); ++i) {
                    if (i) t += ',';
                    t += sid(states[i]);
                }
                if (states.size() >= 2) t += '}';
            }
        }
        clause = true;
    }

    void clause_lead(bool& clause) {
        if (clause)
            t += " and ";
        else if (depth != 0)
            t += ' ';
        clause = true;
    }

    int tree_node_text(TreeNode* p, int branch_mode, bool skip_branch_text) {
        // Asked before the insert, so it tells whether this is a repeat visit, in which case a
        // performed subtree is not written out again.
        const bool was_written = written.count(p) != 0;
        written.insert(p);
        bool clause = false;
        if (!skip_branch_text) branch_prefix(p, branch_mode, clause);
        if (p->get_pay && *p->get_pay) {
            const std::string text = p->get_pay;
            // A cell link cannot stand here, and the number of expressions has to match the
            // attributes, where a count of 0 is taken as 1. When collecting, the text is written
            // all the same after the log entry.
            if (text[0] == '=' && text.find('!') != std::string::npos)
                get_pay_error(p, "\"=Sheet!Cell\" notation is only valid in node data.");
            else if (static_cast<int>(split_get_pay(p, text).size()) != std::max(doc.attribute_count, 1))
                get_pay_error(p, "Number of get/pay expressions must be the same as number of attributes.");
            clause_lead(clause);
            t += (p->flags & kTreePay) ? "pay " : "get ";
            set_marker(9, kMarkGetPay, nullptr, p);
            emit_marker();
            wrap_program_line(t, text);
        }
        if (p->risk_tolerance && *p->risk_tolerance) {
            clause_lead(clause);
            t += "use tolerance ";
            set_marker(9, kMarkTolerance, nullptr, p);
            emit_marker();
            t += p->risk_tolerance;
        }
        if (p->utility && *p->utility) {
            clause_lead(clause);
            t += "use utility ";
            set_marker(9, kMarkUtility1, nullptr, p);
            emit_marker();
            const char* first = p->utility;
            t += first;
            t += ',';
            set_marker(9, kMarkUtility2, nullptr, p);
            emit_marker();
            // utility holds two texts one after the other, each ended by a zero; the second starts
            // just past the zero of the first. Both need to be there, even if the second is empty.
            t += first + std::strlen(first) + 1;
        }
        if (p->tree_kind == kTreeEndpoint) {
            if (!clause) t += " quit";
            return 1;
        }
        if (clause) t += " then";
        int mode = 0;
        // mode 1 is a controlled branch, with m the marked child; mode 2 means that some child has
        // the block flag; mode 0 is the plain case. A single continuation passes the number on as
        // branch_mode, which makes branch_prefix name the states.
        TreeNode* m = p->first_child ? p->first_child->FindMarkedBranchNode(false, false) : nullptr;
        if (m) {
            mode = 1;
        } else {
            for (TreeNode* c = p->first_child; c; c = c->next_sibling)
                if (c->flags & kTreeBranchBlock) mode = 2;
            m = p->first_child;
        }
        // A controlled branch group continues with its one open branch however many children
        // there are.
        const bool several = mode != 1 && p->first_child && p->first_child->next_sibling;
        if (!several) {
            // The extra depth is taken for this continuation and given back afterwards, so the
            // next sibling starts at the old indent.
            const int added = new_line_pending;
            depth += added;
            new_line_pending = 0;
            const int result = single_continuation(p, m, mode, skip_branch_text, clause, was_written);
            depth -= added;
            return result;
        }
        if (clause || depth != 0) t += ' ';
        if (performed_by_others(p) && was_written) {
            t += "perform " + label_of(p);
            return 1;
        }
        const int v = tree_node_verb_text(p, false);
        if (v != 1) {
            verb_error(v, p);
            return opt.collect ? 1 : 0;
        }
        ++depth;
        set_marker(9, kMarkSequence, nullptr, p->first_child);
        emit_marker();
        for (TreeNode* x = p->first_child; x; x = x->next_sibling) {
            // A child with no open branch gets no line at all. The test is made before the line
            // break, so no empty line is left.
            if (mode == 2) {
                bool any = false;
                for (int i = 0; i < x->branch_count; ++i)
                    if (x->branches[i] >= 0) any = true;
                if (!any) continue;
            }
            newline();
            new_line_pending = 1;
            t += p->tree_kind == 0 ? "to" : "on";
            if (is_strategy_decision(p->model_node)) {
                const std::vector<int> states = open_states(x);
                const int n = strategy_subtrees;
                if (!states.empty()) strategy_subtree_text(p->model_node, states[0], n);
                pending.erase(p->model_node);
                if (!tree_node_text(x, 1, false)) return 0;
                ++depth;
                for (std::size_t j = 1; j < states.size(); ++j) strategy_branch_text(p->model_node, states[j], n);
                --depth;
                ++strategy_subtrees;
                continue;
            }
            if (!tree_node_text(x, 0, false)) return 0;
        }
        --depth;
        // The node's outcome is open again once its branches are done, so a later subtree that
        // needs it is checked anew.
        if (p->model_node) pending.insert(p->model_node);
        return 1;
    }

    int single_continuation(TreeNode* p, TreeNode* m, int mode, bool skip_branch_text, bool clause,
                            bool was_written) {
        if (!skip_branch_text && (!p->perform || clause)) newline();
        if (TreeNode* target = p->perform) {
            // A target that is still being written above p would perform itself without end. A
            // target written elsewhere is performed by its label.
            if (written.count(target) && is_ancestor(target, p)) perform_error(p, "Perform subtree is recursive");
            t += "perform " + label_of(target);
            TreeNode* c = p->first_child;
            const bool continue_child = c && c->tree_kind != kTreeEndpoint;
            // At its first use the target is written out in place after the perform, and from then
            // on the label is enough. A target that is no head leaves out its branch text, which
            // belongs to the spot where it hangs.
            if (!written.count(target)) {
                if (!tree_node_text(target, 0, !(target->flags & kTreeHead))) return 0;
                if (continue_child && !written.count(c)) {
                    t += " then continue ";
                    if (!tree_node_text(c, 0, false)) return 0;
                }
            } else if (continue_child && (!written.count(c) || performed_by_others(c))) {
                // The child may be written already if others perform it; tree_node_text can then
                // write it as a perform.
                t += " continue ";
                if (!tree_node_text(c, 0, false)) return 0;
            }
            return 1;
        }
        if (is_strategy_decision(p->model_node)) return strategy_continuation(p, m, mode);
        if (performed_by_others(p) && was_written) {
            t += "perform " + label_of(p);
            return 1;
        }
        const int v = tree_node_verb_text(p, mode == 1);
        if (v != 1) {
            verb_error(v, p);
            if (!opt.collect) return 0;
        }
        if (mode != 1) t += p->tree_kind == 0 ? " to" : " on";
        set_marker(9, kMarkSequence, nullptr, m);
        emit_marker();
        if (m && !tree_node_text(m, mode, false)) return 0;
        if (p->model_node) pending.insert(p->model_node);
        return 1;
    }

    // The expressions of a branch's get/pay text; a text the scanner rejects raises its error
    // with the branch at fault selected.
    std::vector<std::string> split_get_pay(TreeNode* p, const std::string& text) {
        try {
            return parse_get_pay_expression(text, -1);
        } catch (const JovError&) {
            doc.HighlightErrorTreeNode(p, 0);
            post_error_command(kCommandEditGetPay);
            throw;
        }
    }

    void get_pay_error(TreeNode* p, const char* message) {
        // The text belongs to the branch that leads to p, so the message names the parent, where
        // that branch starts.
        const std::string name = p->parent ? tree_label(p->parent) : std::string("Head of tree");
        if (opt.collect) {
            prog.error_flag = true;
            prog.error_log += std::string(message) + " Tree Node: " + name + ".\r\n";
            return;
        }
        doc.HighlightErrorTreeNode(p, 0);
        post_error_command_after_box(kCommandEditGetPay);
        raise_error_text(opt.unattended ? std::string(message) + " Tree Node: " + name + "." : std::string(message));
    }

    void perform_error(TreeNode* p, const char* message) {
        if (opt.collect) {
            prog.error_flag = true;
            prog.error_log += std::string(message) + ". Tree Node: " + tree_label(p) + ".\r\n";
            return;
        }
        doc.HighlightErrorTreeNode(p, 1);
        raise_error_text(opt.unattended ? std::string(message) + ". Tree Node: " + tree_label(p) + "."
                                        : std::string(message));
    }

    // ---- the sequence section
    bool sequence_section() {
        // A lone tree node without a get/pay text counts as no tree, and the sequence then comes
        // from the diagram.
        const bool no_tree = !doc.tree_first || (doc.tree_first == doc.tree_last &&
                                                 !(doc.tree_first->get_pay && *doc.tree_first->get_pay));
        if (no_tree) {
            diagram_sequence_text();
            return true;
        }
        TreeNode* root = nullptr;
        for (TreeNode* x = doc.tree_first; x; x = x->next) {
            // The root is the one head that no node performs; performed heads are subtrees written
            // where they are first used. A second unperformed head is an error, since the text
            // starts from a single root.
            if ((x->flags & kTreeHead) && !x->performed_by) {
                if (root) {
                    if (opt.collect) {
                        prog.error_flag = true;
                        prog.error_log += "Decision Tree contains detached subtrees. Tree Node: " + tree_label(x) + ".\r\n";
                        return true;
                    }
                    doc.HighlightErrorTreeNode(x, 1);
                    raise_error_text(opt.unattended
                                         ? "Decision Tree contains detached subtrees. Tree Node: " + tree_label(x) + "."
                                         : std::string("Decision Tree contains detached subtrees."));
                }
                root = x;
            }
            if (!x->model_node && x->text_block)
                raise_error_text("Model contains old tree-only nodes. Contact support for assistance");
        }
        if (!root) {
            if (opt.collect) {
                prog.error_flag = true;
                prog.error_log += "Tree does not contain a root node.\r\n";
                return true;
            }
            raise_error_text("Tree does not contain a root node.");
        }
        // Detached heads lose their branch texts (a head has no incoming branch).
        for (TreeNode* x = doc.tree_first; x; x = x->next)
            if ((x->flags & kTreeHead) && x != root && x->HasBranchTexts()) {
                x->get_pay = nullptr;
                x->risk_tolerance = nullptr;
                x->utility = nullptr;
                show_warning("Branch information on detached node deleted.");
            }
        depth = 0;
        new_line_pending = 0;
        if (doc.attribute_count > 1 || !doc.objective_text.empty() || !doc.constraint_text.empty()) {
            t += "\r\nsequence(";
            if (doc.attribute_count > 1) t += " attributes = " + std::to_string(doc.attribute_count);
            if (!doc.objective_text.empty()) {
                set_marker(1, kMarkObjective, nullptr, nullptr);
                emit_marker();
                t += ",\r\n\tobjective = ";
                wrap_program_line(t, rewrite_objective_text(doc.attribute_names, doc.attribute_count, doc.objective_text));
            } else if (!doc.constraint_text.empty()) {
                t += ",";
            }
            if (!doc.constraint_text.empty()) {
                set_marker(1, kMarkConstraint, nullptr, nullptr);
                emit_marker();
                t += (doc.doc_flags & kDocRollbackConstraint) ? ",\r\n\trollback_constraint = " : ",\r\n\tconstraint = ";
                wrap_program_line(t, rewrite_objective_text(doc.attribute_names, doc.attribute_count, doc.constraint_text));
            }
            t += " ):\r\n\r\n";
        } else {
            t += "\r\nsequence:\r\n\r\n";
        }
        perform_labels = 0;
        strategy_subtrees = 0;
        // Just the declared nodes start as unknown; one that was left undeclared, such as a
        // collection, does not block an information arc.
        each_node([&](ModelNode* n) {
            if (declared.count(n)) pending.insert(n);
        });
        return tree_node_text(root, 0, false) != 0;
    }

    // ---- the whole program
    void run() {
        // The stamp goes into every marker reference, so it has to be there before the first one
        // is written.
        prog.stamp = next_stamp();
        // The text is about as large as the model's records: room for them from the start.
        t.reserve(pool_bytes_used(doc.pool));
        if (opt.partial) {
            bool any = false;
            for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next) any = true;
            if (!any) return;
        } else if (doc.IsEmpty(true, false) && !doc.arc_first) {
            bool any = false;
            each_node([&](ModelNode*) { any = true; });
            if (!any && !doc.tree_first) return;
        }
        // The checks come before any text because they set the value marks, the names and
        // has_continuous that the steps below rely on.
        run_checks();
        if (opt.partial) {
            bool constant = false;
            for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next)
                if (n->flags & kNodeConstant) constant = true;
            if (!constant) return;
        }
        if (prog.has_continuous && !opt.partial && !opt.skip_checks) t += "#options -e\r\n";
        if (!opt.partial) {
            bool cancelled = false;
            // Cancelling is not an error: the text is emptied, and result 2 lets the caller tell
            // it from a failure.
            const std::string db = links->DatabaseProgram(doc, opt, cancelled);
            if (cancelled) {
                t.clear();
                prog.result = 2;
                return;
            }
            if (!db.empty()) {
                set_marker(1, kMarkDatabaseInclude, nullptr, nullptr);
                emit_marker();
                t += "#include " + db + "\r\n";
            }
            if (doc.has_include_1 && !doc.include_path_1.empty()) {
                set_marker(1, kMarkInclude1, nullptr, nullptr);
                emit_marker();
                t += "#include " + doc.include_path_1 + "\r\n";
            }
        }
        // Link numbers must be known before the declarations that use them. The second include
        // comes after the declarations, so it can refer to them, and before the sequence.
        if (!opt.partial) link_strings();
        declarations();
        if (!opt.partial) {
            if (doc.has_include_2 && !doc.include_path_2.empty()) {
                set_marker(1, kMarkInclude2, nullptr, nullptr);
                emit_marker();
                t += "#include " + doc.include_path_2 + "\r\n";
            }
            if (!sequence_section()) {
                t.clear();
                return;
            }
        }
        if (t.empty()) return;
        t += "\r\n";
        prog.result = 1;
    }
};

}  // namespace

GeneratedProgram generate_program(CDrawDoc& doc, const GenerateOptions& options) {
    // A command waiting for the box of a raised check error is gone with the generation, shown
    // or not.
    struct FollowUpGuard {
        ~FollowUpGuard() { error_state.error_followup_message = nullptr; }
    } follow_up_guard;
    GeneratedProgram program;
    // The Generator writes through a reference into program, so program has to be declared first
    // and outlive it.
    Generator g(doc, options, program);
    try {
        // QuietFailure ends here as result 0 with no text, because the user has had the message or
        // question already. Other errors pass on to the caller, and the guard clears the waiting
        // command on both ways out.
        g.run();
    } catch (const Generator::QuietFailure&) {
        program.result = 0;
        program.text.clear();
    }
    return program;
}

const MarkerTarget* resolve_marker(const GeneratedProgram& program, const SourceMarker& marker) {
    const int kind = marker.kind();
    const std::uint64_t ref = marker.reference();
    // A marker leads to a target when its stamp is that of this program, its index is in range and
    // the target is of the sort its kind names; otherwise the result is null. The pointer leads
    // into program.targets and so is valid as long as that list is unchanged.
    if (ref == 0) return nullptr;
    if (static_cast<std::uint32_t>(ref >> 32) != program.stamp) return nullptr;
    const std::uint32_t index = static_cast<std::uint32_t>(ref & 0xFFFFFFFFu);
    if (index == 0 || index > program.targets.size()) return nullptr;
    const MarkerTarget& target = program.targets[index - 1];
    if (kind_names_node(kind) && target.node) return &target;
    if (kind_names_tree_node(kind) && target.tree_node) return &target;
    return nullptr;
}

}  // namespace jov

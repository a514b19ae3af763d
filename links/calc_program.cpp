// A workbook's calculation links moved onto the model's calculation program (the converted
// workbook) and back.
#include "links/calc_program.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/identifier.h"
#include "core/pool.h"
#include "links/link_internal.h"
#include "links/link_sources.h"
#include "workspace/program_text.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Must begin the third line of a program for its translations to be read.
constexpr char kTranslationsLine[] = "// Sheet name translations";
constexpr std::size_t kMaxIdentifierBuffer = 256;

// The node's old name goes back to the model's pool first. An empty name is stored as null, which
// restore_calc_links_from_program takes to mean that the node's own name serves.
void set_value_name(CDrawDoc& model, ModelNode* node, const std::string& name) {
    if (node->portfolio_name) pool_free(model.pool, node->portfolio_name);
    node->portfolio_name =
        name.empty() ? nullptr
                     : pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
}

// Cuts the result to 256 characters. Names that are compared or matched must both pass through
// here, or long ones would differ by the cut alone.
std::string identifier(const std::string& text) {
    std::string id = make_identifier_str(text, '_', '_');
    if (id.size() > kMaxIdentifierBuffer) id.resize(kMaxIdentifierBuffer);
    return id;
}

bool has_values_arc_in(const ModelNode* node) {
    for (const ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if (a->flags & kArcValues) return true;
    return false;
}

// Returns at most `count` lines, without their line ends and without a '\r' before them. Text that
// ends in '\n' gives one more, empty line if the limit allows, and empty text gives a single empty
// line.
std::vector<std::string> program_lines(const std::string& text, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < count && start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

void set_model_path_record(CDrawDoc& model, bool calculation, const std::string& text) {
    (calculation ? model.include_path_2 : model.include_path_1) = text;
    (calculation ? model.has_include_2 : model.has_include_1) = !text.empty();
}

bool has_calculation_program(const CDrawDoc& model) { return model.has_include_2; }

std::string calculation_program_name(const CDrawDoc& model) {
    return model.has_include_2 ? model.include_path_2 : std::string();
}

// Gives two parallel lists, sheet names and their program names. Both are empty when the third
// line lacks the title or a positive count.
SheetTranslations read_sheet_translations(const std::string& program_text) {
    SheetTranslations t;
    const std::vector<std::string> head = program_lines(program_text, 3);
    if (head.size() < 3 || head[2].rfind(kTranslationsLine, 0) != 0) return t;
    std::string count_text = head[2].substr(std::strlen(kTranslationsLine));
    if (!count_text.empty()) count_text.erase(0, 1);  // the ',' after the title
    // A rest of ",2 sheets" has become "2 sheets"; without its last six characters it is "2 ",
    // which atoi reads as 2.
    if (count_text.size() >= 6) count_text.resize(count_text.size() - 6);  // "sheets"
    const int n = std::atoi(count_text.c_str());
    if (n <= 0) return t;
    // The text may hold fewer lines than the count promises, so the loop below goes by the lines
    // found.
    const std::vector<std::string> lines = program_lines(program_text, 3 + static_cast<std::size_t>(n));
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::string line = lines[i].size() >= 3 ? lines[i].substr(3) : std::string();
        // The last blank divides the line, because a sheet name may contain blanks itself. From
        // "// 'Q1 Plan' Q1_Plan" the first three characters go, then the split gives 'Q1 Plan' and
        // Q1_Plan, and the sheet name loses its enclosing characters.
        const std::size_t blank = line.rfind(' ');
        if (blank == std::string::npos) break;
        std::string sheet = line.substr(0, blank);
        if (sheet.size() >= 2) sheet = sheet.substr(1, sheet.size() - 2);
        t.sheets.push_back(sheet);
        t.program_names.push_back(line.substr(blank + 1));
    }
    return t;
}

// Returns true when some node still has an initialization link to the source; those links are left
// as they are.
bool move_calc_links_to_program(CDrawDoc& model, const std::string& source_name, bool prefix_sheet) {
    bool init_links_remain = false;
    for_each_model_node(model, [&](ModelNode* n) {
        const bool sheet_linked = (n->flags & (NODE_SPREADSHEET_CALC_LINK | NODE_LOTUS_CALC_LINK)) ||
                                  ((n->flags & kNodeDummy) && n->definition);
        if (!sheet_linked) return;
        // Tested before the definition, so a node with an initialization link alone is counted
        // too.
        if (n->link_source && link_source_matches(model, n->link_source, source_name)) init_links_remain = true;
        if (!n->definition || !link_source_matches(model, n->definition_source, source_name)) return;
        // Macro nodes lose their link but get no program flag, so a later restore passes over
        // them.
        if (n->IsExcelMacro()) {
            unlink_node_source(model, n);
            return;
        }
        // A node is a metric only if it is a value node without data and without an incoming
        // values arc.
        const bool driver = n->HasData() || n->kind != kValueNode || has_values_arc_in(n);
        n->flags |= driver ? NODE_PROGRAM_DRIVER : NODE_PROGRAM_METRIC;
        std::string text = n->definition;
        if (!prefix_sheet) {
            // "Sheet1!Total" becomes "Total".
            const std::size_t bang = text.find('!');
            if (bang != std::string::npos) text.erase(0, bang + 1);
        }
        const std::string text_id = identifier(text);
        const std::string node_id = identifier(n->GetName(true));
        // The name is stored only where it differs from the identifier made from the node's own
        // name, since restoring can rebuild that one.
        set_value_name(model, n, text_id != node_id ? text_id : std::string());
        unlink_node_source(model, n);
    });
    if (init_links_remain)
        show_warning("Calculation links have been moved to the Jov Calculation Program.\nInitialization links will still point to the spreadsheet.");
    return init_links_remain;
}

// Returns 0 when the program isn't found, before anything is changed, 1 when a new link source was
// made and 2 when an existing one was reused.
int restore_calc_links_from_program(CDrawDoc& model, const std::string& program_name, std::uint32_t kind_flag) {
    CEditTextDoc* program = model.workspace ? model.workspace->FindProgramByName(program_name) : nullptr;
    if (!program) {
        show_warning("Unable to revert to linked because the calc program was not found.");
        return 0;
    }
    const SheetTranslations t = read_sheet_translations(program_text(program->editor));
    LinkSource** head = kind_flag == NODE_LOTUS_CALC_LINK ? &model.lotus_link_sources : &model.link_sources;
    LinkSource* source = nullptr;
    for (LinkSource* s = *head; s && !source; s = s->next)
        if (!(s->flags & LINK_SOURCE_DATABASE) && same_file_name(link_source_name(model, s, false), program_name))
            source = s;
    // Must be noted before the block below, after which `source` is set in both cases.
    const bool existing = source != nullptr;
    if (!source) {
        source = static_cast<LinkSource*>(pool_alloc_checked(model.pool, sizeof(LinkSource)));
        // Zeroing starts calc_count at 0 for the increments below; the -1 values must come after
        // it.
        std::memset(source, 0, sizeof(LinkSource));
        source->reserved[0] = source->reserved[1] = -1;
        source->object_id = model.NextObjectId();
        source->name =
            pool_strdup_checked(model.pool, program_name.data(), static_cast<std::uint32_t>(program_name.size()));
        source->next = *head;
        *head = source;
    }
    for_each_model_node(model, [&](ModelNode* n) {
        if (!(n->flags & (NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC))) return;
        std::string text = n->portfolio_name ? n->portfolio_name : identifier(n->GetName(true));
        // An index equal to the list size means that no sheet matched yet.
        std::size_t best = t.program_names.size();
        for (std::size_t i = 0; i < t.program_names.size(); ++i) {
            const std::string& p = t.program_names[i];
            // An empty program name would be a prefix of every text, so it is skipped.
            if (p.empty() || text.rfind(p, 0) != 0) continue;
            // The longest prefix wins: "Q1_Plan_Total" begins with both "Q1" and "Q1_Plan", and
            // the second is taken.
            if (best == t.program_names.size() || p.size() > t.program_names[best].size()) best = i;
        }
        if (best < t.program_names.size()) {
            // The extra 1 skips the separator after the sheet part: "Q1_Plan_Total" is cut at 8
            // and becomes "Q1 Plan!Total".
            const std::size_t cut = t.program_names[best].size() + 1;
            text = t.sheets[best] + "!" + (cut < text.size() ? text.substr(cut) : std::string());
        }
        // The old link is dropped before its fields are overwritten with the new one.
        if (n->definition) unlink_node_source(model, n);
        n->definition = pool_strdup_checked(model.pool, text.data(), static_cast<std::uint32_t>(text.size()));
        n->definition_source = source;
        ++source->calc_count;
        n->flags |= kind_flag;
        set_value_name(model, n, std::string());
        // With both program flags cleared, a second restore would leave this node alone.
        n->flags &= ~(NODE_PROGRAM_DRIVER | NODE_PROGRAM_METRIC);
    });
    if (!existing)
        show_message(fill_pattern("Spreadsheet links have been reestablished. You will need to locate the file %s. You may also want to use Show Nodes if sheet or cell names have changed.",
                                  {program_name}),
                     MB_ICONINFORMATION);
    return existing ? 2 : 1;
}

bool can_convert_to_calc_program(const CDrawDoc& model) {
    if (!has_calculation_program(model)) return true;
    show_warning("Cannot convert spreadsheet to program because there is already a calculation program.");
    return false;
}

bool confirm_macro_nodes_not_converted(const CDrawDoc& model) {
    if (!find_macro_node(model, std::string(), std::string())) return true;
    return ask_yes_no("The influence diagram contains macro nodes. The macros in the spreadsheet will not be converted and the macro nodes will not be linked to the converted spreadsheet. Continue?");
}

// Replaces a recorded program name without asking, so callers need can_convert_to_calc_program and
// confirm_macro_nodes_not_converted first.
void convert_to_calc_program(CDrawDoc& model, const std::string& source_name, const std::string& program_title,
                             bool prefix_sheet) {
    set_model_path_record(model, true, program_title);
    move_calc_links_to_program(model, source_name, prefix_sheet);
    model.UpdateStatusFlags(0, 0, 1, 1);
}

// Returns 0 when there is no program, the user declines or the program isn't found; the record
// then stays and the revert can be tried again.
int revert_to_linked(CDrawDoc& model) {
    if (!has_calculation_program(model)) return 0;
    const std::string p = calculation_program_name(model);
    bool other_sources = false, same_name = false;
    for (LinkSource* list : {model.link_sources, model.lotus_link_sources})
        for (const LinkSource* s = list; s; s = s->next) {
            if (s->flags & LINK_SOURCE_DATABASE) continue;
            other_sources = true;
            if (same_file_name(link_source_name(model, s, false), p)) same_name = true;
        }
    // Asks only when spreadsheet links exist and none of them has the program's file name.
    // Database sources don't count.
    if (other_sources && !same_name &&
        !ask_yes_no("This model currently has spreadsheet links. Are you sure you want to add more links from this program?"))
        return 0;
    std::string upper = p;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Matches a three-character extension that starts with WK in either case, as in "plan.wk4",
    // with at least one character before the dot.
    const bool lotus = upper.size() > 4 && upper[upper.size() - 4] == '.' && upper[upper.size() - 3] == 'W' &&
                       upper[upper.size() - 2] == 'K';
    const int result = restore_calc_links_from_program(model, p, lotus ? NODE_LOTUS_CALC_LINK : NODE_SPREADSHEET_CALC_LINK);
    if (result == 0) return 0;
    set_model_path_record(model, true, std::string());
    model.UpdateStatusFlags(0, 0, 1, 1);
    return result;
}

}  // namespace jov

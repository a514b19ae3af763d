// The compile of a model document for a run: its generated program goes through the compiler
// under the document's title in the session log, and a compile error is led back to the node,
// tree node or included program whose text caused it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "model/generate.h"
#include "model/override_problems.h"

namespace jov {

namespace {

constexpr char kDriverBeforeMetric[] =
    "Driver variables for a channel must precede metric variables.";
constexpr char kSeparateSheets[] =
    "Initialization links and calculation links must be on separate sheets.";
constexpr std::uint16_t kLinkSourceDatabase = 0x1;

// The file name of a path without its folder and extension; "(none)" for an empty one.
std::string file_name_part(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name.empty() ? "(none)" : name;
}

// " (first, second)" naming the include programs of the model; empty without them.
std::string include_suffix(const CDrawDoc& doc) {
    const bool first = doc.has_include_1 && !doc.include_path_1.empty();
    const bool second = doc.has_include_2 && !doc.include_path_2.empty();
    if (!first && !second) return {};
    return " (" + (first ? file_name_part(doc.include_path_1) : std::string("(none)")) + ", " +
           (second ? file_name_part(doc.include_path_2) : std::string("(none)")) + ")";
}

constexpr char kExportInUse[] =
    "Export %s already in use: %s; node: %s. Each node must use a unique export %s. You will not be able to run this model as part of a portfolio until you fix this. Continue?\r\n";

// The export identifiers of a portfolio model's value nodes (the parameters "export_field" and
// "export_nodeid" of their comments) must be unique: fields among the scalar nodes, node IDs
// among the string nodes and among the others. Each duplicate asks whether to go on; No ends
// the compile with an error that shows nothing.
void check_export_identifiers(CDrawDoc& doc) {
    std::vector<std::string> fields, node_ids, string_node_ids;
    for (ModelNode* n = doc.node_first[kValueNode]; n; n = n->next) {
        const std::string field = n->GetParameterValue("export_field");
        const std::string id = n->GetParameterValue("export_nodeid");
        const char* what = nullptr;
        std::string duplicate;
        if (!field.empty() && n->dimensions == 0) {
            if (std::find(fields.begin(), fields.end(), field) != fields.end()) {
                what = "field";
                duplicate = field;
            } else {
                fields.push_back(field);
            }
        }
        if (!what && !id.empty()) {
            std::vector<std::string>& ids = (n->flags & kNodeStringValue) ? string_node_ids : node_ids;
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                what = "node ID";
                duplicate = id;
            } else {
                ids.push_back(id);
            }
        }
        if (!what) continue;
        const std::string name = n->GetName(true);
        std::string text(sizeof kExportInUse + 2 * std::strlen(what) + duplicate.size() + name.size(), '\0');
        const int length = std::snprintf(text.data(), text.size(), kExportInUse, what, duplicate.c_str(), name.c_str(), what);
        text.resize(static_cast<std::size_t>(std::max(length, 0)));
        if (!ask_yes_no(text)) raise_error_text(nullptr);
    }
}

constexpr char kMultipleOverrideErrors[] =
    "Multiple errors found with overrides. Also check Session Log after editing node definition.";

bool linked_to_workbook(const ModelNode& n) {
    const LinkSource* l = n.link_source ? n.link_source : n.definition_source;
    return l && !(l->flags & kLinkSourceDatabase);
}

// Where the last marker the scanner read before the error points; an error of the override
// check points at the node of its last problem.
ModelCompileError locate_error(const CDrawDoc& doc, const GeneratedProgram& program, const JovError& error) {
    ModelCompileError found;
    found.message = error.text();
    found.line = scanner_globals.the_scanner.token_line;
    found.column = scanner_globals.the_scanner.token_column;
    found.in_include = scanner_globals.include_depth > 0;
    if (found.in_include) found.source = scanner_globals.source_path;
    const SourceMarker& m = scanner_globals.source_marker;
    const int kind = m.kind();
    if (const MarkerTarget* target = resolve_marker(program, m)) {
        found.kind = kind;
        found.node = target->node;
        found.tree_node = target->tree_node;
        found.entry = m.first();
        found.table = m.second();
    } else if (m.reference() == 0 &&
               (kind == kMarkInclude1 || kind == kMarkInclude2 || kind == kMarkObjective ||
                kind == kMarkConstraint || kind == kMarkDatabaseInclude || kind == kMarkSequence)) {
        found.kind = kind;
    }
    // A driver written after a metric of its channel: in a drawn model, an initialization link
    // reads the sheet a calculation link writes. Said so on the node that holds the link.
    if (found.message == kDriverBeforeMetric && found.node && linked_to_workbook(*found.node))
        found.message = kSeparateSheets;
    // Two nodes of one name: the message names the node, which the user renames.
    if (found.message == engine_error_text(kErrValueExists) && found.node)
        found.message += " Node: " + found.node->GetName(true);
    const ModelOverrideProblems& overrides = model_override_problems();
    if (overrides.doc == &doc && overrides.count > 0 && !found.in_include) {
        found.kind = kMarkInclude2;
        found.node = overrides.node;
        found.tree_node = nullptr;
    }
    return found;
}

}  // namespace

ModelOverrideProblems& model_override_problems() {
    static ModelOverrideProblems problems;
    return problems;
}

void show_model_compile_error(CDrawDoc& doc, const ModelCompileError& error) {
    std::string message = error.message;
    int command = 0;
    switch (error.kind) {
    case kMarkInclude1:
    case kMarkInclude2:
    case kMarkDatabaseInclude:
        if (error.in_include) {
            host().show_error_location(nullptr, error.source, 1, error.line, error.column);
        } else if (error.kind != kMarkDatabaseInclude && error.node) {
            doc.HighlightErrorNode(error.node, false);
            const ModelOverrideProblems& overrides = model_override_problems();
            if (overrides.doc == &doc && overrides.count > 1) message += std::string(" ") + kMultipleOverrideErrors;
            command = kCommandEditNode;
        }
        break;
    case kMarkNodeData:
        doc.HighlightErrorNode(error.node, false);
        doc.error_entry = error.entry;
        doc.error_source_line = error.line;
        doc.error_table = error.table;
        command = kCommandEditProbabilities;
        break;
    case kMarkStateName:
        doc.HighlightErrorNode(error.node, false);
        // A state marker carries a 16-bit state index.
        doc.error_state = static_cast<std::int16_t>(error.entry & 0xFFFF);
        command = kCommandEditDefinition;
        break;
    case kMarkLinkCall:
        command = kCommandEditLinks;
        break;
    case kMarkLinkCall2:
    case kMarkDeclaration:
        doc.HighlightErrorNode(error.node, false);
        command = kCommandEditNode;
        break;
    case kMarkObjective:
    case kMarkConstraint:
        doc.HighlightErrorTreeNode(nullptr, 0);
        command = kCommandEditObjective;
        break;
    case kMarkGetPay:
        doc.HighlightErrorTreeNode(error.tree_node, 0);
        command = kCommandEditGetPay;
        break;
    case kMarkTolerance:
    case kMarkUtility1:
    case kMarkUtility2:
        doc.HighlightErrorTreeNode(error.tree_node, 0);
        command = error.tree_node == doc.GetTreeRoot() ? kCommandEditRootUtility
                                                       : kCommandEditBranchUtility;
        break;
    case kMarkSequence:
        if (error.tree_node) doc.HighlightErrorTreeNode(error.tree_node, 2);
        break;
    default:
        break;
    }
    doc.error_command = command;
    if (!message.empty()) show_message(message, MB_ICONWARNING);
    // The window opens the source of the error once the message is over.
    if (command != 0) doc.Canvas().post_command(command);
}

int compile_model(CDrawDoc& doc, CompiledModel& model, ModelCompileError* error,
                  GenerationLinks* links) {
    GenerateOptions options;
    options.markers = true;
    options.links = links;
    GeneratedProgram program = generate_program(doc, options);
    if (program.result != 1) return 0;
    if (doc.doc_flags & kDocTakeAttributes) check_export_identifiers(doc);
    scanner_globals.source_path = doc.title;
    scanner_globals.source_marker = SourceMarker{};
    model_override_problems() = ModelOverrideProblems{&doc, nullptr, 0};
    text_capture_begin(static_cast<std::uint32_t>(program.text.size() + 0x1000), 0x10000);
    text_sink.text_capture_buffer->Append(program.text.data(),
                                          static_cast<std::uint32_t>(program.text.size()));
    const int linearity = (doc.doc_flags & kDocTakeAttributes) ? 1 : 0;
    try {
        compile_generated_program(
            model, doc.title + include_suffix(doc), 0, linearity, &doc,
            [&](const JovError& e) { show_model_compile_error(doc, locate_error(doc, program, e)); });
    } catch (const JovError& e) {
        if (error) *error = locate_error(doc, program, e);
        while (text_sink.text_capture_count != 0) text_capture_end();
        throw;
    }
    while (text_sink.text_capture_count != 0) text_capture_end();
    return model.main_sequence ? 1 : 2;
}

}  // namespace jov

// Program text from a model document: the declarations of its nodes in dependency order, the
// sequence from the diagram chain or from the decision tree, the attribute header, and the
// compile of that text with the language compiler, a compile error being led back to the node
// or tree node whose text caused it.
//
// Source markers written into the text carry an index into the generation's table of model
// objects (and a stamp of that generation), never an address: a marker read back is looked up in
// the table and refused when it does not match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

struct CompiledModel;
struct SourceMarker;

// Kinds of source marker: which piece of the model the text after the marker came from.
enum MarkerKind : std::uint8_t {
    kMarkInclude1 = 1,
    kMarkInclude2 = 2,
    kMarkNodeData = 3,
    kMarkStateName = 4,
    kMarkLinkCall = 5,
    kMarkLinkCall2 = 6,
    kMarkObjective = 7,
    kMarkGetPay = 8,
    kMarkTolerance = 9,
    kMarkUtility1 = 10,
    kMarkUtility2 = 11,
    kMarkSequence = 12,
    kMarkConstraint = 15,
    kMarkDeclaration = 16,
    kMarkDatabaseInclude = 17,
};

// The model objects markers may name, in the order the generator first met them.
struct MarkerTarget {
    ModelNode* node = nullptr;
    TreeNode* tree_node = nullptr;
};

// What the database link contributes to the generated text; it fills this in. A model without
// database links gets the empty answer below.
class GenerationLinks {
public:
    virtual ~GenerationLinks() = default;
    // The name of the database data program to include ("" none).
    virtual std::string DatabaseProgram(CDrawDoc&) { return {}; }
};

struct GenerateOptions {
    bool markers = false;     // write source markers
    bool collect = false;     // log errors and go on instead of stopping
    bool skip_checks = false; // skip the node data checks (value marks are still set)
    bool partial = false;     // only constants and the target series node
    std::string target_name;  // identifier of the series node of a partial generation
    GenerationLinks* links = nullptr;
    bool unattended = false;             // a portfolio or event-tornado run drives the model
    int default_outcome_count = 3;       // the states default probabilities exist for
    bool tree_dependency_checking = false;
};

struct GeneratedProgram {
    int result = 0;           // 0 nothing usable, 1 text written
    bool error_flag = false;  // an error was logged in collect mode
    std::string text;
    std::string error_log;    // the collected errors (collect mode)
    std::uint32_t stamp = 0;  // the generation's stamp in every marker reference
    std::vector<MarkerTarget> targets;
    bool has_continuous = false;
};

// Writes the program of the model. Raises the generation errors (JovError) unless collecting.
GeneratedProgram generate_program(CDrawDoc& doc, const GenerateOptions& options = {});

// The marker's object when its reference is one of this generation's table entries whose kind
// fits the marker kind; null (refused) otherwise.
const MarkerTarget* resolve_marker(const GeneratedProgram& program, const SourceMarker& marker);

// Where a compile error of a generated program lies.
struct ModelCompileError {
    std::string message;
    int kind = 0;  // the marker kind; 0 when no marker of this generation preceded the error
    ModelNode* node = nullptr;
    TreeNode* tree_node = nullptr;
    std::int32_t entry = 0;  // data entry or state index
    std::int32_t table = 0;  // 1 probabilities, 2 values
    int line = 0;
};

// Generates the model's program (with markers) and compiles it into `model`. Returns 0 when
// nothing was compiled, 1 compiled with a main sequence, 2 compiled without. A compile error
// fills `error` and is thrown on.
int compile_model(CDrawDoc& doc, CompiledModel& model, ModelCompileError* error = nullptr,
                  GenerationLinks* links = nullptr);

// ---- text utilities
// Replaces every "//", then "/*", then "*/" by "__".
std::string mangle_comment_markers(std::string text);
// An objective or constraint text in attribute notation: display parts after '|' dropped,
// lines joined by ',', the attribute names $1, $2, ..., pathprob $0, blanks removed.
std::string rewrite_objective_text(const std::string& attribute_names, int attribute_count,
                                   const std::string& text);
// Appends text broken into lines of at most limit characters (engine error 44 when it cannot).
void wrap_program_line(std::string& out, const std::string& text, std::size_t limit = 4095);
// "[rows][cols]", each at least 1.
std::string dimension_text(const ModelNode& node);
// The identifier of a node (display name made an identifier).
std::string node_identifier(const ModelNode& node);
// The expressions of a get/pay text split at top-level commas (expected as the generator and
// the editors pass it: 1 the whole text, 2 or more merges the surplus into the last, the
// surplus entries staying in the list). Unless quiet, unbalanced parentheses and surplus
// expressions are warned about when expected is 2 or more.
std::vector<std::string> parse_get_pay_expression(const std::string& text, int expected, bool quiet = true);

}  // namespace jov

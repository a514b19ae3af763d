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
#include <memory>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "model/draw_doc.h"

namespace jov {

struct CompiledModel;
struct DatabaseInfo;
struct Scanner;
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

struct GenerateOptions;

// What the database link contributes to the generated text; it fills this in. A model without
// database links gets the empty answer below.
class GenerationLinks {
public:
    virtual ~GenerationLinks() = default;
    // The name of the database data program to include ("" none). `cancelled` is set when the
    // user cancelled at the question about existing global driver data (the generation then
    // ends with result 2); other failures are raised.
    virtual std::string DatabaseProgram(CDrawDoc&, const GenerateOptions&, bool& /*cancelled*/) { return {}; }
    // The workspace's database settings (null: none).
    virtual const DatabaseInfo* DatabaseSettings(CDrawDoc&) { return nullptr; }
    // True when the database data comes from an extracted project data program.
    virtual bool ProjectProgramChosen(CDrawDoc&) { return false; }
    // The IDs the chosen program's arrays are named with, "|model|project" ("" or an empty
    // field: not in the names).
    virtual std::string ChosenProgramIds(CDrawDoc&) { return {}; }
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
    // A global-drivers model gets no database include; another model extracts its database
    // data again without asking about existing extracted data.
    bool fresh_data = false;
};

struct GeneratedProgram {
    int result = 0;           // 0 nothing usable, 1 text written, 2 cancelled at the question
                              // about existing global driver data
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
    int column = 0;
    bool in_include = false;  // the error lies in an included program, named by `source`
    std::string source;
};

// After a generation check or a compile error failed on a model, CDrawDoc::error_command holds
// the command the views run (kCommandEdit... in core/command_ids.h): open the node definition, at
// its values or probabilities (the stored error entry and table), or at the branch's get/pay
// page; or the page a compile error in a declaration, a link call, the objective or a utility
// leads to. The model's canvas is given the command (ModelCanvas::post_command) once the error's
// message is over; an unattended run gives it none.

// Generates the model's program (with markers) and compiles it into `model`, logging
// "Compiling: " with the model's title (and its include programs) and "Complete". Returns 0
// when nothing was compiled, 1 compiled with a main sequence, 2 compiled without. A compile
// error is shown at its source (show_model_compile_error) unless an automated run drives the
// model or the error path has shown it already, fills `error` and is thrown on.
int compile_model(CDrawDoc& doc, CompiledModel& model, ModelCompileError* error = nullptr,
                  GenerationLinks* links = nullptr);

// Shows a compile error where it lies: the included program's editor at the error, or the node
// or tree node selected, with the entry, table, state and line of the error and the command
// the views are to run stored in the document; then the message as a warning box.
void show_model_compile_error(CDrawDoc& doc, const ModelCompileError& error);

// ---- database references
// What the references of one "=[" data entry depend on besides the entry.
struct DatabaseReferenceContext {
    const DatabaseInfo* info = nullptr;  // the workspace's database settings (null: none)
    bool append_table_name = false;      // array names carry the table name
    // Arrays are named after the node id alone: an unattended run or an extracted project data
    // program reads the data, and the node's source has flag 0x2 or is the model's one database
    // source.
    bool whole_source_names = false;
    std::string source_name;  // the node's link source name ("source|field|field")
    int state_count = 0;      // the node's
    bool has_in_arcs = false;
    int dimensions = 0;
    long probability_rows = 1;  // product of the state counts of the probability parents
    long value_rows = 1;        // ... of the value parents
};
// Splits "=[" table "]=" key (1) or "=[" table "." field "]" (2); 0 when neither.
int parse_database_link_text(const std::string& text, std::string& table, std::string& key);
// Splits id "[" rows "][" columns "]" or id "[" columns "]" (a missing count is 0); false when
// the key is not of that form.
bool parse_database_link_node_id(const std::string& key, std::string& node_id, int& rows, int& columns);
// The name of the database array of a node id of a table.
std::string database_array_name(const DatabaseReferenceContext& ctx, const std::string& table,
                                const std::string& node_id);
// The references into the database array of one "=[" entry: prefix followed by the elements
// (an element list for a prefix, for arrays and for single elements; one element per state
// and conditioning row otherwise). element_counter runs on across calls with a prefix.
std::string database_reference_text(const DatabaseReferenceContext& ctx, const std::string& link_text,
                                    bool probability_mode, const std::string& prefix, int rows, int columns,
                                    int& element_counter);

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
// One token of a text read with the language scanner: its kind (kToken..., a keyword or an
// operator code), its text, and the offset in the text just after it.
struct TextToken {
    int kind = 0;
    std::string text;
    std::size_t end = 0;
};

// A local language scanner over texts of the model. While it exists the text writer is
// suspended (no output file, no capture), so the scanner reads only the texts it is given.
class TextScanner {
public:
    TextScanner();
    ~TextScanner();
    TextScanner(const TextScanner&) = delete;
    TextScanner& operator=(const TextScanner&) = delete;

    // The tokens of text; a line comment ends at the end of its line. names_only reads keywords
    // as plain names ("@" built-ins stay built-ins). A text the scanner rejects raises its error.
    std::vector<TextToken> Tokens(const std::string& text, bool names_only = false);

private:
    struct Suspended;
    void restore();
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<Suspended> saved_;
};

// The expressions of a get/pay text split by the language scanner at top-level commas (expected as the generator and
// the editors pass it: 1 the whole text, 2 or more merges the surplus into the last, the
// surplus entries staying in the list). Unless quiet, unbalanced parentheses and surplus
// expressions are warned about when expected is 2 or more.
std::vector<std::string> parse_get_pay_expression(const std::string& text, int expected, bool quiet = true);

}  // namespace jov

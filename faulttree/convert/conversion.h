// Turning a fault tree into program text of the modelling language: the checks made first,
// the scanner of value texts, and the writer. The text goes into a GeneratedProgram; in run
// mode it carries position markers whose references are indexes into the program's marker
// table, so that a compile error can be placed on its node without trusting a pointer read
// back from text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "lang/scanner.h"

namespace jov {
struct CompiledModel;
}

namespace jov::ft {

// Marker kinds.
inline constexpr std::uint8_t kMarkerDeclaration = 18;
inline constexpr std::uint8_t kMarkerBody = 19;
inline constexpr std::uint8_t kMarkerValue = 20;

// Output modes of GenerateProgram.
inline constexpr int kOutputConvert = 0;  // readable text, no markers
inline constexpr int kOutputRun = 1;      // run text with markers
inline constexpr int kOutputInto = 2;     // appended to text the caller is writing

// The workspace around a conversion: its fault trees and which one is the main model.
struct ConversionSetup {
    std::vector<CFaultTreeDoc*> documents;
    CFaultTreeDoc* main_model = nullptr;
    bool analysis_run_context = false;  // the run context is the main model's analysis one
};

// What a marker points at: a node found again by the stamps of its document and itself.
struct MarkerTarget {
    CFaultTreeDoc* doc;
    std::uint64_t doc_stamp;
    std::uint64_t node_stamp;
};

struct GeneratedProgram {
    std::string text;
    std::vector<MarkerTarget> markers;
    int errors = 0;  // set when a problem was logged in conversion mode
};

// The node a marker read back by the scanner names, or null when the marker is not one of
// this program's or its node is gone.
FaultTreeNode* marker_node(const GeneratedProgram& program, const SourceMarker& marker);

// Refuses a value text that is not one expression: a ";" or "//" outside strings, an open
// comment or string, unbalanced brackets, or a control byte or 0xFF. Returns the reason, empty
// when the text may go into program text.
std::string check_value_text(const std::string& text);

// The value part of an entry's text: after the 0x02 mark, or between the first two 0x01
// bytes of an expert record; otherwise the whole text.
std::string value_part(const char* data);

// Identifier (long name, else short name) of a node, as value texts name it.
std::string node_reference_name(const FaultTreeNode* node);

// Program text of a fault tree, with checks; result 1 when written, 0 when nothing was.
int GenerateProgram(CFaultTreeDoc& doc, bool nested, int output_mode, FaultTreeNode* start, bool convert_mode,
                    const ConversionSetup& setup, GeneratedProgram& out);

// The checks before writing. Sets m_pTopNode of every tree it examines.
int CheckTree(CFaultTreeDoc& doc, bool nested, bool check_data, bool convert_mode, GeneratedProgram& out);

// Scans a value text for names of other nodes. mode 0: returns the first name that is not a
// connected predecessor; 1: logs each one and sets the error count; 2: silent. single is 1
// exactly when the text is just the name of one connected predecessor (then predecessor and
// connection are set), else 0 (2 when nothing was read).
struct ValueReferences {
    int single = 2;
    FaultTreeNode* predecessor = nullptr;
    FaultTreeConnection* connection = nullptr;
};
std::string ScanValueReferences(FaultTreeNode* node, FaultTreeInterval* entry, const std::string& text, int mode,
                                const std::vector<std::string>* skip, int* errors, ValueReferences* result);

// Connects the nodes that value texts name; whether a connection was made.
bool ConnectReferencedNodes(CFaultTreeDoc& doc);

// The setup of a conversion of `tree` in the workspace that holds it: every fault tree of the
// workspace (and `tree`), and the main model when `tree` is it.
ConversionSetup workspace_conversion_setup(CFaultTreeDoc& tree);

// The convert command: readable program text of the tree, every problem logged. create makes
// the program document from the text and the tree's title (false when it cannot). Returns
// whether a document was made; failed is set when the conversion stopped.
using CreateProgram = bool (*)(const std::string& text, const std::string& title, void* context);
bool convert_fault_tree_to_program(CFaultTreeDoc& doc, const ConversionSetup& setup, CreateProgram create,
                                   void* context, int* failed);

// Compiles the tree's run-mode text into the model, logging "Compiling: " with the tree's title
// and "Complete". 0 when nothing was compiled (no nodes, a check failed); 1 when it compiled. A
// compile error that the error path left to the compiler's caller is shown on the node of the
// last marker read (or in a warning box when no marker names one); every error is raised again.
int compile_fault_tree(CFaultTreeDoc& doc, const ConversionSetup& setup, CompiledModel& model);
// Shows a compile error on the node a marker names: after a declaration marker the node's
// definition is offered (code 0), after a value marker its data (code 2).
void place_compile_error(const GeneratedProgram& program, const SourceMarker& marker, const std::string& text);

// Clears m_pTopNode and the module counter of every tree.
void ft_reset_conversion_state(const ConversionSetup& setup);

// Frees the conversion names (programName, moduleInstanceName) of the trees that were written.
void free_fault_tree_conversion_names(const ConversionSetup& setup);

}  // namespace jov::ft

// The workbooks and databases a model's nodes take data from. Every linked workbook (or
// database record) is one LinkSource of the model document, kept in `link_sources` (workbooks
// and databases) or `lotus_link_sources` (the older 1-2-3 workbooks, kept for the file only);
// nodes point at the source, so moving a workbook relinks every node at once. A node has at
// most one calculation link (ModelNode.definition with its source definition_source, and one of
// the node flags below) and one initialization source (ModelNode.link_source); each source
// counts the nodes that use it both ways and goes when both counts reach 0.
//
// Questions go through core's boxes (ask_yes_no, ask_prompt): in batch and automation mode they
// answer Yes by themselves. Pool exhaustion raises "Insufficient memory.".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The kind of a link and of a source.
enum LinkKind : int {
    LINK_KIND_LOTUS = 0,        // a 1-2-3 workbook: kept in the model's records only
    LINK_KIND_SPREADSHEET = 1,  // a workbook of the spreadsheet program
    LINK_KIND_DATABASE = 2,     // a database record "data source|model ID|project ID"
};

// LinkSource.flags
inline constexpr std::uint16_t LINK_SOURCE_DATABASE = 0x1;
inline constexpr std::uint16_t LINK_SOURCE_INIT_OVERRIDE = 0x2;
inline constexpr std::uint16_t LINK_SOURCE_CALC_OVERRIDE = 0x4;

// ModelNode.flags: the kind of the node's calculation link (exactly one while it has one).
inline constexpr std::uint32_t NODE_DATABASE_LINK = 0x01;
inline constexpr std::uint32_t NODE_SPREADSHEET_CALC_LINK = 0x10;
inline constexpr std::uint32_t NODE_LOTUS_CALC_LINK = 0x20;
// ModelNode.flags: linked to the model's calculation program as driver or metric.
inline constexpr std::uint32_t NODE_PROGRAM_DRIVER = 0x80;
inline constexpr std::uint32_t NODE_PROGRAM_METRIC = 0x200;

// The ID stored for a model or project ID that does not apply, shown and typed as "N/A".
inline constexpr std::int32_t kLinkIdNotApplicable = INT32_MIN;
inline constexpr char kLinkIdNotApplicableText[] = "-2147483648";

// Answers of find_or_add_link_source's question.
inline constexpr int kRelinkNone = 0;
inline constexpr int kRelinkAll = 1;      // every node of the old source followed
inline constexpr int kRelinkOneUse = 2;   // only the links of the use being set followed

// ---- names and texts
// The name of a source: a database gives its stored name; a workbook "<ThisWorkbook>" (display)
// or the workspace's path (full) while the workspace lives in a workbook, else its stored name
// (display) or that name resolved against the workspace folder (full).
std::string link_source_name(const CDrawDoc& model, const LinkSource* source, bool display);
// True when the text names the source: a path resolved like the source's, or for a database a
// name whose "N/A" fields stand for -2147483648; compared without regard to case.
bool link_source_matches(const CDrawDoc& model, const LinkSource* source, const std::string& text);
// The part before the first "|" (all of it without one).
std::string link_text_first_field(const std::string& text);
// With two or more "|" the part between the first and the last, with one the part after it,
// else empty; with display an empty field or -2147483648 reads "N/A".
std::string link_text_middle_field(const CDrawDoc& model, const std::string& text, bool display);
// The part after the last "|" (empty without one); "N/A" as above with display.
std::string link_text_last_field(const CDrawDoc& model, const std::string& text, bool display);

// ---- lookups
// Finds a source of `link_sources` that is a workbook (spreadsheet) or a database and has links
// of the use (0 initialization, 1 calculation, 2 any). Returns 1 with the source and its name,
// 0 none (or, for use 2, more than one), 2 several and no override flag picks one.
// pick: 0 ask the override flags, 1 the first, 2 the model's current spreadsheet source.
int find_link_source(CDrawDoc& model, bool spreadsheet, int use, LinkSource** out_source, std::string* out_name,
                     int pick);
// The first source of that database-ness whose full name equals the text exactly; null for none.
LinkSource* find_link_source_by_name(const CDrawDoc& model, bool database, const std::string& text);
// Database sources (kind 2) or workbook sources of the kind's list (1 link_sources, 0 1-2-3).
int count_link_sources(const CDrawDoc& model, int kind);
// The first node (value, controlled, chance, decision) initialised from the source through a
// workbook reference "=..." (not "=["); null when none.
ModelNode* find_node_initialized_from_source(const CDrawDoc& model, const LinkSource* source);
// The first macro node of the workbook (empty: any) running the macro (empty: any); null when none.
ModelNode* find_macro_node(const CDrawDoc& model, const std::string& source_name, const std::string& macro_name);

// ---- changing links
// Gives the node a calculation link of the kind (1 workbook, 0 1-2-3) to `source_name`, asking
// (ask) whether other nodes of its old source follow; answer receives kRelink...
void set_node_link(CDrawDoc& model, ModelNode* node, const std::string& link_text, const std::string& source_name,
                   std::int32_t value1, std::int32_t value2, int kind, int* answer, bool ask, bool quiet);
// A workbook calculation link without questions, the path kept relative to the workspace file;
// the node stops being a program driver or metric. Node paste and Paste Link use it.
void set_node_workbook_link(CDrawDoc& model, ModelNode* node, const std::string& link_text,
                            const std::string& workbook_path, int kind);
// Drops the node's calculation link; its source goes when nothing uses it any more.
void unlink_node_source(CDrawDoc& model, ModelNode* node);
// Takes the source out of the list that holds it (list_head), fixes the current-source fields
// and frees it. The counts are not looked at.
void remove_link_source(CDrawDoc& model, LinkSource* source, LinkSource** list_head);
// The list head that holds the source (link_sources or lotus_link_sources); null when neither.
LinkSource** link_source_list(CDrawDoc& model, const LinkSource* source);
// The source a node's link of the kind now uses: found (by full path) or made, moving one
// reference from old_source. calc_slot is the node's definition_source when a calculation link
// is set, null for an initialization link (the caller stores the result in link_source).
LinkSource* find_or_add_link_source(CDrawDoc& model, LinkSource** calc_slot, LinkSource* old_source,
                                    const std::string& new_name, std::int32_t value1, std::int32_t value2, int kind,
                                    int* answer, bool ask, bool quiet);
// Moves every database source to another data source, or with an empty name unlinks every node
// initialised from a database and removes the sources. 0 when the user declined, else 1.
int relink_source_nodes(CDrawDoc& model, const std::string& new_data_source, bool ask);
// ---- paths on save
// Rewrites the paths of every workbook source of every model of the workspace for a save to
// `new_path`: mode 0 (into a workbook) empties them, 1 (a plain save to a new place) makes each
// relative to the new file where it can (a relative path is first resolved against the old
// one, so that it still names the same workbook), 2 (a workspace that lived in a workbook saved
// as a plain file) names that workbook relative to the new file, and 3 (the save failed) puts
// back the paths of `saved` in order. Modes 0 to 2 fill `saved` with the paths as they were and
// mark a model whose path changed as changed.
void rewrite_link_paths(CJovDoc& workspace, int mode, const std::string& new_path, std::vector<std::string>& saved);

// Joins the sources of link_sources that name the same file (or record): nodes move to the
// first, counts add up, the later source goes.
void merge_duplicate_link_sources(CDrawDoc& model);

}  // namespace jov

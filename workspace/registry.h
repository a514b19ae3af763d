// The one registry of the kinds of block a workspace file holds (block types 1 to 33): for each
// registered type, the archive classes its documents travel as, how to make a document of such
// a class, which documents of a workspace it writes, and for the blocks that hold no document
// (portfolio, recorded endpoints) how to store and load them. Programs and command programs
// are registered here; the subsystems of models, fault trees, charts and grids register their
// own kinds at start-up. A file that holds a type nobody registered is refused by name.
//
// Also the sub-document kinds (1 model, 2 program, 3 fault tree, 4 driver program, 5 command
// program, ...): their default title words and the title groups searched for uniqueness.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/archive.h"

namespace jov {

class CJovDoc;
class CJovSubDoc;
struct DirectoryEntry;

inline constexpr int kFirstBlockType = 1;
inline constexpr int kLastBlockType = 33;

// Block types named in the code.
enum BlockType : int {
    kBlockSettings = 1,
    kBlockProgram = 3,
    kBlockCommandProgram = 4,
    kBlockPolicySummary = 11,
    kBlockOlderPolicyData = 12,
    kBlockProfileDataSet = 13,
    kBlockFaultTree = 14,
    kBlockPortfolio = 15,
    kBlockModel = 27,
    kBlockEndpoints = 30,
    kBlockPolicyTree = 32,
    // Bubble and X-Y charts; written last, so that a reader that skips the type as unknown
    // keeps the archive's class numbering of every block before it.
    kBlockPointChart = 33,
};

struct BlockKind {
    int block_type = 0;
    // Archive classes accepted in the block; the first is the one written, unless `class_of`
    // names the class a document is written as.
    std::vector<const ArchiveClass*> classes;
    std::function<const ArchiveClass*(const CJovSubDoc&)> class_of;
    // Makes an empty document of an accepted class, to be read from the archive.
    std::function<std::unique_ptr<CJovSubDoc>(const ArchiveClass&)> create;
    // The documents of the workspace that are written as blocks of this type.
    std::function<bool(const CJovSubDoc&)> holds;
    // Written only in version 5; older versions drop the documents, and warn once with
    // `dropped_warning` when one of them passes `warn_when_dropped`.
    bool version5_only = false;
    const char* dropped_warning = nullptr;
    std::function<bool(const CJovSubDoc&)> warn_when_dropped;
    // Blocks without a document: how many entries the workspace has of them, how each entry
    // is described before anything is written (its name, time, keys and flags), how its block
    // is stored, and how it is loaded (the archive is at the block).
    std::function<int(const CJovDoc&)> block_count;
    std::function<void(CJovDoc&, DirectoryEntry&, int index)> describe_block;
    std::function<void(CJovDoc&, Archive&, DirectoryEntry&, int index)> store_block;
    std::function<void(CJovDoc&, Archive&, DirectoryEntry&)> load_block;
    // Called once at the start of every read (storing false) or write of a whole workspace
    // file, before any block: the kind prepares the tables it shares between its blocks.
    std::function<void(CJovDoc&, bool storing)> begin_pass;
};

// Calls `begin_pass` of every registered kind that has one.
void begin_archive_pass(CJovDoc& workspace, bool storing);

// What workspace files older than version 3 kept for all models together, as the settings
// block returns it.
struct LegacyWorkspaceSettings {
    std::int32_t a = 0, b = 0, c = 3, e = 3, g = 0;
    std::uint32_t d = 0, f = 0;
};

// Run after every workspace file is read (not after a refused one), in the order registered:
// the conversions of older files and the relinking of documents that refer to others.
using WorkspaceLoadHook = std::function<void(CJovDoc&, const LegacyWorkspaceSettings&)>;
// Returns an id for unregister_workspace_load_hook.
int register_workspace_load_hook(WorkspaceLoadHook hook);
void unregister_workspace_load_hook(int id);
std::vector<WorkspaceLoadHook> workspace_load_hooks();

// Registers (or replaces) the kind of one block type.
void register_block_kind(BlockKind kind);
// Removes a registration (tests, and subsystems that unload).
void unregister_block_kind(int block_type);
// The registration of a block type, or null.
const BlockKind* find_block_kind(int block_type);
// The block type a document of a workspace is written as (the first registered kind that
// holds it), or 0 when no kind holds it.
int block_type_of(const CJovSubDoc& doc);
// What a block type holds, in words ("program", "tornado chart" ...); "" outside 1-33.
const char* block_type_description(int block_type);

// ---- Sub-document kinds ----------------------------------------------------------------------
inline constexpr int kKindUnknown = -1;
inline constexpr int kKindModel = 1;
inline constexpr int kKindProgram = 2;
inline constexpr int kKindFaultTree = 3;
inline constexpr int kKindDriverProgram = 4;
inline constexpr int kKindCommandProgram = 5;

// The default title word of a kind (nullptr for none) and its title group: kinds of one group
// share their titles' uniqueness (programs and driver programs; the three tornado kinds).
const char* kind_default_word(int kind);
int kind_title_group(int kind);

// Sub-document kind of a document by its class: registered by each document class.
void register_kind_classifier(std::function<int(const CJovSubDoc&)> classifier);
int classify_sub_document(const CJovSubDoc& doc);

}  // namespace jov

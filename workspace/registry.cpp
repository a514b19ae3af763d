/*
 * Keeps one shared table from block type to the callbacks that recognise, create or load its
 * contents, beside an ordered list of classifiers and a set of load hooks. The first access builds
 * it with the program types and the older policy data; the register functions then add to it or
 * replace entries. A document leads to its block type through the kinds' `holds` tests, and a
 * block type leads back to its kind through a lookup by number. Nothing here locks the table, so
 * registration must not overlap with use on another thread. Descriptions, title words and title
 * groups come from constant tables that registration does not touch.
 */
#include "workspace/registry.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/errors.h"
#include "engine/policy_store.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The program kinds keep this object's address, so it has to outlive the registry's entries.
const ArchiveClass kEditTextDocClass = {"CEditTextDoc", 0};

// The cast below is valid only once IsProgram has passed. Comparing the flag with `command` splits
// the programs cleanly: each one matches exactly one of the two program types.
bool is_program_kind(const CJovSubDoc& doc, bool command) {
    if (!doc.IsProgram()) return false;
    return ((static_cast<const CEditTextDoc&>(doc).status & kProgramCommand) != 0) == command;
}

BlockKind program_kind(int type, bool command) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kEditTextDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CEditTextDoc>(); };
    k.holds = [command](const CJovSubDoc& d) { return is_program_kind(d, command); };
    return k;
}

// Policy data of an older release: only its header is read, into the policy store of the run
// context the settings belong to; the data itself is never read. Never written.
BlockKind older_policy_data_kind() {
    // `holds` stays unset, so block_type_of can never choose this type for a document.
    BlockKind k;
    k.block_type = kBlockOlderPolicyData;
    k.load_block = [](CJovDoc& w, Archive& ar, DirectoryEntry&) {
        RunContext& context = w.SettingsContext();
        PolicyDataStore& store =
            context.policy_store_in_use ? *context.policy_store_in_use : context.own_policy_store;
        const std::int64_t result =
            policy_store_read_header(store, [&ar](void* data, std::size_t n) {
                // Clamped to what is left in the archive: a request for 10 bytes with 4 remaining
                // copies 4 and returns 4, so the store's reader sees a short count instead of a
                // read past the end.
                const std::size_t take = std::min(n, ar.remaining());
                ar.Read(data, take);
                return take;
            });
        // A failed header read only warns; the callback still returns normally.
        if (result != 0) show_warning("Skipping policy data from a previous version of Jov.");
    };
    return k;
}

// Both maps iterate in ascending key order, and results depend on it: the lowest block type wins
// in block_type_of, and hooks come out by rising id, which is the order they were registered.
struct Registry {
    std::map<int, BlockKind> kinds;
    std::vector<std::function<int(const CJovSubDoc&)>> classifiers;
    std::map<int, WorkspaceLoadHook> load_hooks;
    int next_hook_id = 1;

    // Writes to the members directly. Going through register_block_kind would call registry()
    // again while its static object is still being constructed.
    Registry() {
        kinds[kBlockProgram] = program_kind(kBlockProgram, false);
        kinds[kBlockCommandProgram] = program_kind(kBlockCommandProgram, true);
        kinds[kBlockOlderPolicyData] = older_policy_data_kind();
        classifiers.push_back([](const CJovSubDoc& d) {
            if (!d.IsProgram()) return kKindUnknown;
            const std::uint32_t s = static_cast<const CEditTextDoc&>(d).status;
            const bool command = s & kProgramCommand;
            const bool stored_only = s & kProgramStoredOnly;
            const bool driver = s & kProgramDriver;
            // Only three flag combinations name a kind. A program that is both driver and command,
            // or any stored-only one, yields kKindUnknown and passes to the later classifiers.
            if (driver && !command && !stored_only) return kKindDriverProgram;
            if (!driver && !command && !stored_only) return kKindProgram;
            if (command && !stored_only && !driver) return kKindCommandProgram;
            return kKindUnknown;
        });
    }
};

// Constructed on first call, so static initialisers in other source files can register kinds
// whatever order they run in.
Registry& registry() {
    static Registry r;
    return r;
}

// What each block type holds, for messages.
constexpr std::array<const char*, kLastBlockType + 1> kBlockDescriptions = {
    "",
    "workspace settings",
    "model (older code)",
    "program",
    "command program",
    "tornado chart",
    "value of information and control chart",
    "tornado chart",
    "risk-profile chart",
    "rainbow chart",
    "policy tree (older code)",
    "policy summary",
    "policy data of an older version",
    "risk-profile data set",
    "fault tree",
    "portfolio definition",
    "percentile chart",
    "two-way rainbow chart",
    "model (older code)",
    "partial-derivatives chart",
    "results of an older kind",
    "results of an older kind",
    "bar chart",
    "column chart",
    "value correlations chart",
    "option value chart",
    "report grid",
    "model",
    "project value range chart",
    "expected/potential value chart",
    "recorded endpoints",
    "endpoint-database grid",
    "policy tree",
    "bubble or X-Y chart",
};

// `group` lets several kinds share one title space: 37, 38 and 39 all carry 37, and driver
// programs (4) carry 2.
struct KindRow {
    int kind;
    const char* word;
    int group;
};

// Kinds with their default title words and title groups (the group is the kind that names it).
constexpr KindRow kKindRows[] = {
    {1, "Model", 1},
    {34, "Policy Summary", 34},
    {33, "Policy Tree", 33},
    {4, "Program", 2},
    {2, "Program", 2},
    {5, "Command", 5},
    {3, "Fault Tree", 3},
    {66, "Cut Sets", 66},
    {64, "Percentile Chart", 64},
    {32, "Risk Profile Chart", 32},
    {65, "Partial Derivatives", 65},
    {40, "Value of Info/Control", 40},
    {39, "Tornado", 37},
    {38, "Tornado", 37},
    {37, "Tornado", 37},
    {36, "Two-Way Rainbow Diagram", 36},
    {35, "Rainbow Diagram", 35},
    {81, "X-Y Chart", 81},
    {80, "Bubble Chart", 80},
    {16, "Endpoint Database", 16},
    {18, "Report", 18},
    {41, "Value Correlations", 41},
    {42, "Option Values", 42},
    {84, "Project Value Range", 84},
    {85, "Expected/Potential Value", 85},
    {83, "Column Chart", 83},
    {82, "Bar Chart", 82},
};

}  // namespace

// The number isn't range-checked. A kind outside 1 to 33 is stored and found by lookup, but
// begin_archive_pass never reaches it.
void register_block_kind(BlockKind kind) {
    const int type = kind.block_type;
    registry().kinds[type] = std::move(kind);
}

void begin_archive_pass(CJovDoc& workspace, bool storing) {
    for (int t = kFirstBlockType; t <= kLastBlockType; ++t)
        if (const BlockKind* k = find_block_kind(t); k && k->begin_pass) k->begin_pass(workspace, storing);
}

void unregister_block_kind(int block_type) { registry().kinds.erase(block_type); }

// Uses find, since operator[] would insert an empty kind for an unknown type. The pointer stays
// valid until the type is unregistered; registering the type again changes the object it points
// to.
const BlockKind* find_block_kind(int block_type) {
    auto& kinds = registry().kinds;
    auto it = kinds.find(block_type);
    return it == kinds.end() ? nullptr : &it->second;
}

// Tries kinds by block number, not by time of registration. A command program fails the test of
// type 3 and passes that of type 4, giving 4. Kinds without `holds` are skipped, because calling
// an empty std::function throws.
int block_type_of(const CJovSubDoc& doc) {
    for (const auto& [type, kind] : registry().kinds)
        if (kind.holds && kind.holds(doc)) return type;
    return 0;
}

const char* block_type_description(int block_type) {
    if (block_type < kFirstBlockType || block_type > kLastBlockType) return "";
    return kBlockDescriptions[static_cast<std::size_t>(block_type)];
}

const char* kind_default_word(int kind) {
    for (const KindRow& r : kKindRows)
        if (r.kind == kind) return r.word;
    return nullptr;
}

// All kinds without a row return kKindUnknown, so that value doesn't mean they share a group.
int kind_title_group(int kind) {
    for (const KindRow& r : kKindRows)
        if (r.kind == kind) return r.group;
    return kKindUnknown;
}

// Ids count up from 1 and are not reused after removal, so an old id can't remove a newer hook.
int register_workspace_load_hook(WorkspaceLoadHook hook) {
    Registry& r = registry();
    const int id = r.next_hook_id++;
    r.load_hooks[id] = std::move(hook);
    return id;
}

void unregister_workspace_load_hook(int id) { registry().load_hooks.erase(id); }

// Returns copies, so a hook that registers or unregisters hooks while the caller runs the list
// doesn't disturb the iteration.
std::vector<WorkspaceLoadHook> workspace_load_hooks() {
    std::vector<WorkspaceLoadHook> hooks;
    for (const auto& [id, hook] : registry().load_hooks) hooks.push_back(hook);
    return hooks;
}

void register_kind_classifier(std::function<int(const CJovSubDoc&)> classifier) {
    registry().classifiers.push_back(std::move(classifier));
}

// The first classifier to give an answer wins. The built-in program test runs before any
// registered one, so a later classifier can't override the kind of an ordinary program.
int classify_sub_document(const CJovSubDoc& doc) {
    for (const auto& c : registry().classifiers) {
        const int kind = c(doc);
        if (kind != kKindUnknown) return kind;
    }
    return kKindUnknown;
}

}  // namespace jov

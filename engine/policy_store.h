// The policy-data store: the region of address space into which the rollback writes its
// policy-data stream (engine/subtree_reuse.h), and the policy-data block of a policy-tree
// document in the workspace file.
//
// The region is reserved at the start of a recording from a size estimate (address space only,
// no access) and committed in steps of at most 10 MiB. Every take checks the committed end and
// commits the next step itself; nothing relies on access faults. The last granule of a
// reservation is never committed. A loaded region is committed whole and never grows.
//
// The PolicyDataStore record is declared with the run records (engine/run_context.h): `owner` is
// the run context whose compiled model the data follows, `attached_result` the model document
// whose policy windows close when the data is released, `records_attributes` the fat flag.
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace jov {

struct PolicyDataStore;
class CJovInputDoc;
struct RunContext;
struct SequenceNode;

inline constexpr std::uint64_t kPolicyCommitStep = 0xA00000;           // 10 MiB
inline constexpr std::uint64_t kPolicyMaxReservation = 0x10000000000;  // 1 TiB
inline constexpr std::uint64_t kPolicyEstimateCap = 0x7FFFFFFF;
inline constexpr std::uint64_t kPolicyMinGranule = 0x20000;  // 128 KiB
inline constexpr std::uint32_t kPolicyHeaderSize = 64;
inline constexpr std::uint32_t kPolicyFlagFromReplay = 0x1;  // recorded from replayed endpoints
inline constexpr std::uint32_t kPolicyFlagCertainEquivalents = 0x2;
inline constexpr std::uint32_t kPolicyFlagCurrentLayout = 0x4;
inline constexpr char kPolicyMemoryMessage[] = "Insufficient virtual memory for policy data";

// The allocation granule: the page size, at least kPolicyMinGranule.
std::uint64_t policy_store_granule();

// What the store asks of higher layers; each may be null.
struct PolicyStoreServices {
    // Paths a simulation visits (models with a sampled event).
    double (*count_simulated_paths)(RunContext& context) = nullptr;
    // The run's document lets go of the results that follow its policy data (its cut-sets
    // document).
    void (*release_run_results)(CJovInputDoc& document) = nullptr;
};
extern PolicyStoreServices policy_store_services;

// The policy store's process-wide state, owned by engine/policy_store.cpp.
struct PolicyStoreGlobals {
    // Program-wide run-option words written into a header and restored from one (only the third
    // is ever set: 0 or 8 by summary, tornado and rainbow runs).
    std::int32_t policy_option_words[3] = {0, 0, 0};
    // The one program-wide header buffer: a header read and the matching data read follow each
    // other.
    std::uint8_t header_buffer[kPolicyHeaderSize] = {};
    // The region of the last recording released, kept mapped and cleared, so that runs
    // recording one after the other (a tornado's, a rainbow's) reuse it instead of mapping and
    // unmapping a region each.
    struct SpareRegion {
        std::uint8_t* base = nullptr;
        std::uint64_t reserved_size = 0;
        std::uint64_t committed_size = 0;
    };
    SpareRegion spare_region;
    // How far the takes of the region at `base` have reached: the bytes that may be other than
    // zero when it is released.
    struct TakenExtent {
        const std::uint8_t* base = nullptr;
        std::uint64_t end = 0;
    };
    TakenExtent taken;
};
// Constant-initialised and trivially destroyed, so that a use in another unit reads it
// directly instead of calling a thread-local initialisation first, at its fixed offset from the
// thread pointer (no module links these libraries in for loading at run time).
static_assert(std::is_trivially_destructible_v<PolicyStoreGlobals>);
extern thread_local constinit PolicyStoreGlobals policy_store_globals
    [[gnu::tls_model("initial-exec")]];

// ---- Recording -----------------------------------------------------------------------------
// Bytes the recording of the store's compiled model is expected to need, the sample-index table
// included when the run records one.
std::uint64_t policy_store_estimate(const PolicyDataStore& store);
// Reserves the region from the estimate and commits its first part. On failure shows
// "Insufficient virtual memory for policy data (code=0x%08X)" and returns false.
bool policy_store_reserve(PolicyDataStore& store);
// Reserves and commits exactly `size` bytes (raised to the granule) for loading.
bool policy_store_alloc(PolicyDataStore& store, std::uint64_t size);
// Commits the next step: -1 grown, 1 exhausted (no room or the commit failed).
int policy_store_grow(PolicyDataStore& store);
// Cursor := base + start offset; returns it.
std::uint8_t* policy_store_rewind(PolicyDataStore& store);
// Advances the cursor by n bytes, committing as needed, and returns the new cursor (the part
// taken starts n bytes before it). Raises "Insufficient virtual memory for policy data" when the
// region is exhausted. Depth, label and event name are diagnostic only.
std::uint8_t* policy_store_take(PolicyDataStore& store, std::uint32_t n, int depth = 0,
                                const char* label = nullptr, const char* event_name = nullptr);
// Writes the sample-index table 0..n-1 at the base and sets the start offset to 4n.
void policy_store_write_sample_table(PolicyDataStore& store, std::uint32_t n);
// Frees the region (unless the owner keeps its policy data) and resets the store; with notify,
// closes the attached model's policy windows and lets the run's document (the attached model,
// else the owner's run document) release its run results.
void policy_store_release(PolicyDataStore& store, bool notify, int close_mode);
// Installs policy_store_release as the run context's release_policy_store hook.
void install_policy_store_hooks();

// ---- Pointer walks ---------------------------------------------------------------------------
// Turn the positions in the data into offsets from the base and back, walking the records of
// the sequence from `first`. Every field turned into a pointer must lie inside the used data;
// returns false (and leaves the remaining fields) when a record or offset lies outside it.
bool policy_store_to_offsets(PolicyDataStore& store, SequenceNode* first);
bool policy_store_to_pointers(PolicyDataStore& store, SequenceNode* first);

// ---- Policy-data block -------------------------------------------------------------------------
// Byte sink: returns 0 when all bytes were written, kPolicyDiskFull when the disk filled up;
// other failures throw.
inline constexpr int kPolicyDiskFull = -4;
using PolicyWriteFn = std::function<int(const void* data, std::size_t n)>;
// Byte source: returns the number of bytes read (fewer at the end of the data).
using PolicyReadFn = std::function<std::size_t(void* data, std::size_t n)>;

// 1 written, 0 nothing written, -4 the disk filled up (the data in memory keeps its pointers).
int policy_store_write(PolicyDataStore& store, const PolicyWriteFn& write, bool enabled);
// The used size announced (0 for none), -1 unreadable header, -2 block of an earlier release.
std::int64_t policy_store_read_header(PolicyDataStore& store, const PolicyReadFn& read);
// 1 loaded, -1 short read, -3 corrupt data ("Invalid file format." shown), -5 no memory,
// -6 the compiled model has no main sequence. A failure leaves an empty store.
int policy_store_read_data(PolicyDataStore& store, const PolicyReadFn& read);

}  // namespace jov

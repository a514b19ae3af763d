/*
 * Gives workspace documents their starting state and turns them into counted blocks of words and
 * back. Serialize picks the direction from the archive; input and output documents let the base
 * handle the value-scale header first and then add a block of their own. The archive's format
 * version decides which parts are present. Loading goes through CountedWords, so a short block
 * leaves the remaining members at the values they had and a longer one is skipped to its end. An
 * input document also ties its two run contexts to one compiled model and one set of options when
 * it is constructed.
 */
#include "workspace/subdoc.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/util.h"
#include "engine/utility.h"
#include "workspace/document_settings.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::uint32_t kOptionMember1 = 0x08;
constexpr std::uint32_t kOptionMember2 = 0x02;
constexpr std::uint32_t kOptionMember3 = 0x10;
// Inverted, as is 0x80: a set bit means the option is off, so a word of 0 loads
// distributed_sampling and sample_branch_randomly as 1.
constexpr std::uint32_t kOptionMember6Zero = 0x20;
constexpr std::uint32_t kOptionMember7 = 0x40;
constexpr std::uint32_t kOptionMember8Zero = 0x80;

constexpr std::int32_t kAdvancedCleared = 0x8;
// A new document also drops 0x4, the utility-by-branch bit, whereas loading drops only 0x8, so
// that choice can come back from a file but not from the default settings.
constexpr std::int32_t kAdvancedClearedAtConstruction = 0x4 | 0x8;
constexpr std::int32_t kAdvancedNoRainbowWarning = 0x10;
constexpr std::uint32_t kOutputHeaderWords = 2;
constexpr std::uint32_t kEndpointsRecorded = 0x4;

// Reads the words of a counted block one at a time, each only while the count reaches it, and
// skips the words left over at the end.
class CountedWords {
public:
    CountedWords(Archive& ar, std::uint32_t count) : ar_(ar), count_(count) {}
    // Words are numbered from 1. The test looks at the count and not at the position, so callers
    // must take the words in ascending order, none left out.
    bool Has(std::uint32_t word) const { return count_ >= word; }
    // Take does not look at the count; the caller asks Has first.
    std::int32_t Take() {
        ++taken_;
        return ar_.ReadI32();
    }
    // The words argument must be size / 4, since SkipRest works out what is left from it.
    void TakeBytes(void* data, std::size_t size, std::uint32_t words) {
        ar_.Read(data, size);
        taken_ += words;
    }
    // Skips up to the count; the skip is checked against the bytes left before it happens.
    void SkipRest() {
        if (count_ <= taken_) return;
        const std::uint64_t bytes = 4ull * (count_ - taken_);
        if (bytes > ar_.remaining())
            throw ArchiveError(ArchiveError::Kind::EndOfFile, "unexpected end of archive");
        ar_.Skip(static_cast<std::size_t>(bytes));
        taken_ = count_;
    }

private:
    Archive& ar_;
    std::uint32_t count_;
    std::uint32_t taken_ = 0;
};

}  // namespace

std::int32_t stored_now() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(current_time()));
}

// Only sets bits, so the caller starts from a word with these bits clear; others already in it
// survive. With expression_optimization on and the other five options 0, the word becomes 0x08 |
// 0x20 | 0x80 = 0xA8.
void store_option_bits(const RunOptions& o, std::uint32_t& bits) {
    if (o.expression_optimization) bits |= kOptionMember1;
    if (o.series_optimization) bits |= kOptionMember2;
    if (o.lottery_optimization) bits |= kOptionMember3;
    if (!o.distributed_sampling) bits |= kOptionMember6Zero;
    if (o.pure_monte_carlo) bits |= kOptionMember7;
    if (!o.sample_branch_randomly) bits |= kOptionMember8Zero;
}

// Gives each of the six options a plain 0 or 1 and ignores the other bits, so the settings block
// can pass its word with 0x100 still in it.
void load_option_bits(RunOptions& o, std::uint32_t bits) {
    o.expression_optimization = (bits & kOptionMember1) ? 1 : 0;
    o.series_optimization = (bits & kOptionMember2) ? 1 : 0;
    o.lottery_optimization = (bits & kOptionMember3) ? 1 : 0;
    o.distributed_sampling = (bits & kOptionMember6Zero) ? 0 : 1;
    o.pure_monte_carlo = (bits & kOptionMember7) ? 1 : 0;
    o.sample_branch_randomly = (bits & kOptionMember8Zero) ? 0 : 1;
}

// ---- Sub-documents ----------------------------------------------------------------------------

CJovSubDoc::CJovSubDoc() : key(stored_now()), change_time(key) {}

void CJovSubDoc::TakeWorkspaceDefaults(const CJovDoc* w) {
    if (w == nullptr) return;
    if (w->mainModel) main_model_key = w->mainModel->key;
    // Keys of documents made in the same second stay apart: the workspace steps past keys in use.
    key = w->NewSubDocKey();
}

void CJovSubDoc::Serialize(Archive& ar) {
    if (ar.IsStoring())
        SerializeStore(ar);
    else
        SerializeLoad(ar);
}

void CJovSubDoc::SerializeStore(Archive& ar) {
    if (ar.format_version() == 3) {
        // Version 3 has the count word but no value scale; loading finds 0 words and leaves
        // value_scale alone.
        ar.WriteU32(0);
        return;
    }
    // The exact bit pattern is stored, low word first: 1.0 is 0x3FF0000000000000 and goes out as
    // 0, then 0x3FF00000.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value_scale);
    ar.WriteU32(2);
    ar.WriteU32(static_cast<std::uint32_t>(bits));
    ar.WriteU32(static_cast<std::uint32_t>(bits >> 32));
}

void CJovSubDoc::SerializeLoad(Archive& ar) {
    if (ar.format_version() < 3) return;
    CountedWords words(ar, ar.ReadU32());
    if (words.Has(1)) {
        const std::uint32_t low = static_cast<std::uint32_t>(words.Take());
        // Half a double is of no use: a count of 1 takes the low word off the archive and leaves
        // value_scale as it was.
        if (words.Has(2)) {
            const std::uint32_t high = static_cast<std::uint32_t>(words.Take());
            value_scale = std::bit_cast<double>((static_cast<std::uint64_t>(high) << 32) | low);
        }
    }
    words.SkipRest();
}

// ---- Input documents --------------------------------------------------------------------------

CJovInputDoc::CJovInputDoc() : current_context(&run_contexts[0]) {
    // Both contexts point into this object, so the pointers hold only while it stays in place; the
    // base class forbids copying.
    for (RunContext& c : run_contexts) {
        c.compiled_model = &compiled_model;
        c.run_options = &run_options;
        c.run_document = this;
    }
    compiled_model.owning_run_context = &run_contexts[0];
    run_options.ReadProfile();
    const DocumentSettings& s = document_settings;
    advanced_flags = s.advanced_flags & ~kAdvancedClearedAtConstruction;
    if (!s.warn_rainbow_limits) advanced_flags |= kAdvancedNoRainbowWarning;
    const int timeout_s = s.link_timeout_s;
    // A zero or negative time-out becomes 0 and never reaches the unsigned cast, where -1 would
    // turn into a huge value; 20 seconds become 20000.
    dde_timeout_ms = timeout_s > 0 ? static_cast<std::uint32_t>(timeout_s) * 1000u : 0u;
    reset_sheet_values = s.reset_sheet_values;
    disable_sheet_screen_updating = s.disable_sheet_screen_updating;
    open_workbooks_read_only = s.open_workbooks_read_only;
    definition_time = change_time;
    if (workspace_globals.clock_seeding) {
        // The engine's generator from minus the time in seconds, the library's from minus half.
        const std::int32_t now = static_cast<std::int32_t>(current_time());
        for (RunContext& c : run_contexts) {
            seed_random_state(c.engine_random_state, now);
            seed_random_state(c.library_random_state, now / 2);
        }
    }
}

CJovInputDoc::~CJovInputDoc() {
    // The compiled program lives in its own pool; return it before the contexts go. Each
    // context that goes takes itself out of the thread's binding and run record (the desktop
    // session's run), so neither is left pointing at it.
    compiled_model.Release();
}

bool CJovInputDoc::HasMemoryToClear() const {
    return !compiled_model_is_empty(compiled_model) ||
           (run_contexts[0].endpoint_database.flags & kEndpointsRecorded) != 0;
}

// Writes 72 words after the count, in the order SerializeLoad numbers them: 4 words, the 35 of the
// first context's random state up to 39, then the rest, with the penalty's double in words 68 and
// 69. The order is the format, so additions go at the end, together with a higher
// kRunOptionsBlockWords.
void CJovInputDoc::SerializeStore(Archive& ar) {
    if (ar.format_version() >= 4) CJovSubDoc::SerializeStore(ar);
    const RunOptions& o = run_options;
    std::uint32_t bits = 0;
    store_option_bits(o, bits);
    ar.WriteU32(kRunOptionsBlockWords);
    ar.WriteU32(bits);
    ar.WriteI32(o.evaluation_method);
    ar.WriteI32(o.samples_initial);
    ar.WriteI32(o.samples_restart);
    for (std::int32_t w : run_contexts[0].saved_random_state) ar.WriteI32(w);
    ar.WriteI32(o.distribution_intervals);
    ar.WriteI32(o.all_samples);
    ar.WriteI32(o.distribution_graph_format);
    ar.WriteI32(o.links_sequence_mode);
    ar.WriteI32(advanced_flags);
    ar.WriteU32(dde_timeout_ms);
    ar.WriteU32(1);
    ar.WriteI32(reset_sheet_values);
    ar.WriteI32(o.option_value_default_states);
    ar.WriteI32(o.record_endpoints);
    ar.WriteI32(o.fat_policy);
    ar.WriteI32(o.subtree_profile_from_policy_tree);
    ar.WriteI32(o.large_endpoint_display);
    ar.WriteI32(o.IgnoreUnsuppDataTypes);
    // Words 54 to 63; the pointer table in SerializeLoad must list the same members in the same
    // order.
    const std::int32_t members16to25[] = {o.initial_alternatives_profile,
                                          o.value_correlations,
                                          o.policy_tree,
                                          o.policy_summary,
                                          o.value_of_information,
                                          o.risk_profile,
                                          o.risk_profile_attribute,
                                          o.policy_levels,
                                          o.tornado_kind,
                                          o.rainbow_kind};
    for (std::int32_t w : members16to25) ar.WriteI32(w);
    ar.WriteI32(o.clear_outputs_silently);
    ar.WriteI32(time_series[0]);
    ar.WriteI32(disable_sheet_screen_updating);
    ar.WriteI32(o.AllowEventAlreadyActive);
    ar.WriteDouble(o.AlreadyActivePenalty);
    ar.WriteI32(open_workbooks_read_only);
    ar.WriteI32(time_series[1]);
    ar.WriteI32(time_series[2]);
}

void CJovInputDoc::SerializeLoad(Archive& ar) {
    const int version = ar.format_version();
    if (version >= 4) CJovSubDoc::SerializeLoad(ar);
    RunOptions& o = run_options;
    // Set before the version test, so a file without word 61, or without the block, ends with -1
    // here rather than the value from the profile.
    o.policy_levels = -1;
    if (version < 3) return;
    const std::uint32_t n = ar.ReadU32();
    CountedWords w(ar, n);
    auto take = [&](std::uint32_t word, std::int32_t& into) {
        if (w.Has(word)) into = w.Take();
    };
    if (w.Has(1)) load_option_bits(o, static_cast<std::uint32_t>(w.Take()));
    take(2, o.evaluation_method);
    take(3, o.samples_initial);
    take(4, o.samples_restart);
    if (w.Has(39)) {
        std::uint8_t raw[kRandomStateWords * 4];
        w.TakeBytes(raw, sizeof raw, kRandomStateWords);
        // Bytes are joined low first: hex 78 56 34 12 gives 0x12345678. The top byte is widened to
        // unsigned before the shift, because as a signed int it could run into the sign bit.
        for (int i = 0; i < kRandomStateWords; ++i)
            run_contexts[0].saved_random_state[i] = static_cast<std::int32_t>(
                raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) |
                (static_cast<std::uint32_t>(raw[4 * i + 3]) << 24));
    } else {
        // The piece is all or nothing; a count that ends inside it takes none of it.
        w.SkipRest();
        return;
    }
    take(40, o.distribution_intervals);
    take(41, o.all_samples);
    take(42, o.distribution_graph_format);
    take(43, o.links_sequence_mode);
    if (w.Has(44)) advanced_flags = w.Take() & ~kAdvancedCleared;
    if (w.Has(45)) dde_timeout_ms = static_cast<std::uint32_t>(w.Take());
    if (w.Has(46)) w.Take();
    take(47, reset_sheet_values);
    take(48, o.option_value_default_states);
    if (w.Has(49)) {
        o.record_endpoints = w.Take();
        // Versions before 3 have returned already, so this touches version 3 alone, where a stored
        // 2 is loaded as 0.
        if (version < 4 && o.record_endpoints == 2) o.record_endpoints = 0;
    }
    take(50, o.fat_policy);
    take(51, o.subtree_profile_from_policy_tree);
    take(52, o.large_endpoint_display);
    take(53, o.IgnoreUnsuppDataTypes);
    std::int32_t* members16to25[] = {&o.initial_alternatives_profile,
                                     &o.value_correlations,
                                     &o.policy_tree,
                                     &o.policy_summary,
                                     &o.value_of_information,
                                     &o.risk_profile,
                                     &o.risk_profile_attribute,
                                     &o.policy_levels,
                                     &o.tornado_kind,
                                     &o.rainbow_kind};
    for (std::uint32_t i = 0; i < 10; ++i) take(54 + i, *members16to25[i]);
    take(64, o.clear_outputs_silently);
    take(65, time_series[0]);
    take(66, disable_sheet_screen_updating);
    take(67, o.AllowEventAlreadyActive);
    // Both halves or neither: with a count of 68 the low half is left to SkipRest and the penalty
    // stays as it was.
    if (w.Has(69)) {
        const std::uint32_t low = static_cast<std::uint32_t>(w.Take());
        const std::uint32_t high = static_cast<std::uint32_t>(w.Take());
        o.AlreadyActivePenalty =
            std::bit_cast<double>((static_cast<std::uint64_t>(high) << 32) | low);
    }
    take(70, open_workbooks_read_only);
    take(71, time_series[1]);
    take(72, time_series[2]);
    w.SkipRest();
}

// ---- Output documents -------------------------------------------------------------------------

void CJovOutputDoc::SerializeStore(Archive& ar) {
    CJovSubDoc::SerializeStore(ar);
    // The version-3 layout counts one word more than it holds.
    ar.WriteU32(ar.format_version() == 3 ? kOutputHeaderWords + 1 : kOutputHeaderWords);
    ar.WriteI32(second_model_key);
    ar.WriteI32(objective_index);
}

void CJovOutputDoc::SerializeLoad(Archive& ar) {
    CJovSubDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    std::uint32_t n = ar.ReadU32();
    // A stored 3 becomes the 2 words really there; otherwise SkipRest would swallow a word of
    // whatever follows. Counts of 0 and 1 stay as they are.
    if (ar.format_version() == 3 && n > 1) --n;
    CountedWords w(ar, n);
    if (w.Has(1)) second_model_key = w.Take();
    if (w.Has(2)) objective_index = w.Take();
    w.SkipRest();
}

}  // namespace jov

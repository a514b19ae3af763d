// The workspace settings block: a count, then the numeric display options, the run options and
// random-number state of the settings run context, the workspace options and the values older
// files kept for all models together.
#include <cmath>

#include "core/number_display.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr std::uint32_t kSimpleMetafilesBit = 0x100;
constexpr std::int32_t kAdvancedCleared = 0x8;
constexpr std::int32_t kReleaseNumber = 90200;
// Twelve words come before the random state, which fills words 13 to 47.
constexpr std::uint32_t kRandomPieceLastWord = 47;

}  // namespace

// Writes a count and then 70 words whose meaning lies in their position alone. ReadSettings takes
// them back by number, so a new word may only go at the end, with the count raised to match.
void CJovDoc::WriteSettings(Archive& ar, RunContext& context) {
    const RunOptions& o = *context.run_options;
    const NumberDisplaySettings& nd = number_display;
    reservedSetting = 0;
    // Bit 0x100 shares word 4 with the run options. It lies clear of the bits 0x02 to 0x80 that
    // store_option_bits adds, and that function only ORs, so the bit survives.
    std::uint32_t bits = simpleMetafiles ? kSimpleMetafilesBit : 0;
    store_option_bits(o, bits);
    ar.WriteU32(kSettingsWords);
    ar.WriteI32(nd.decimal_places);
    ar.WriteI32(nd.zero_equivalent_exponent);
    ar.WriteI32(nd.scaling_exponent);
    ar.WriteU32(bits);
    ar.WriteI32(coloredArrowheads);
    ar.WriteI32(reservedSetting);
    ar.WriteI32(advancedFlags);
    ar.WriteI32(0);
    ar.WriteI32(o.evaluation_method);
    ar.WriteI32(o.samples_initial);
    ar.WriteI32(o.samples_restart);
    ar.WriteI32(1);
    for (std::int32_t w : context.engine_random_state) ar.WriteI32(w);
    // ReadSettings turns these two ones into bits 0x1 and 0x2, so legacy.d comes back as 3.
    for (int word = 48; word <= 49; ++word) ar.WriteI32(1);
    ar.WriteI32(nd.probability_decimal_places);
    ar.WriteI32(nd.probabilities_as_percents);
    for (int word = 52; word <= 55; ++word) ar.WriteI32(1);
    ar.WriteI32(o.links_sequence_mode);
    ar.WriteI32(o.distribution_intervals);
    ar.WriteI32(databasePrompt);
    ar.WriteI32(logMaxLines);
    ar.WriteI32(logClearLines);
    ar.WriteI32(2);
    ar.WriteI32(1);
    ar.WriteI32(1);
    ar.WriteI32(nameChangeMode);
    ar.WriteI32(saveWorkbookOnSave);
    ar.WriteI32(0);
    ar.WriteI32(0);
    ar.WriteI32(embedMode);
    ar.WriteI32(kReleaseNumber);
    ar.WriteI32(autoAddNodes);
}

// Returns the stored count. A member whose word the count does not reach keeps its value, whereas
// the legacy values are reset first, so that none but g carries over from an earlier read.
std::uint32_t CJovDoc::ReadSettings(Archive& ar, RunContext& context, LegacySettings& legacy) {
    RunOptions& o = *context.run_options;
    NumberDisplaySettings& nd = number_display;
    const int version = fileVersion;
    reservedSetting = 0;
    // With fewer than 55 words the caller's g stands, since word 55 is what replaces it.
    const std::int32_t g = legacy.g;
    legacy = LegacySettings{};
    legacy.g = g;

    const std::uint32_t n = ar.ReadU32();
    std::uint32_t taken = 0;
    // Word k when the count reaches it; every word read is counted.
    auto word = [&](std::uint32_t k, auto&& use) {
        // The archive is read forward and k never seeks, so the calls must follow in ascending
        // order without a gap. That is why words with no use still have a call with an empty body.
        if (n < k) return;
        const std::int32_t v = ar.ReadI32();
        taken = k;
        use(v);
    };
    // Before version 2 a stored 6 becomes 3; from version 2 on a 6 stays 6.
    word(1, [&](std::int32_t v) { nd.decimal_places = (version < 2 && v == 6) ? 3 : v; });
    word(2, [&](std::int32_t v) {
        nd.zero_equivalent_exponent = v == 0 ? 1 : v;
        // Derived here because only the exponent is stored: 4 gives 0.0001, and a stored 0, taken
        // as 1, gives 0.1.
        nd.zero_threshold = std::pow(10.0, -static_cast<double>(nd.zero_equivalent_exponent));
    });
    word(3, [&](std::int32_t v) {
        nd.scaling_exponent = v;
        nd.scale_factor = std::pow(10.0, -static_cast<double>(v));
    });
    word(4, [&](std::int32_t v) {
        settingsFlags = static_cast<std::uint32_t>(v);
        load_option_bits(o, settingsFlags);
        simpleMetafiles = (settingsFlags & kSimpleMetafilesBit) ? 1 : 0;
    });
    word(5, [&](std::int32_t v) { coloredArrowheads = v; });
    word(6, [&](std::int32_t v) { reservedSetting = v; });
    word(7, [&](std::int32_t v) { legacy.a = v & ~kAdvancedCleared; });
    word(8, [&](std::int32_t v) { legacy.b = v; });
    word(9, [&](std::int32_t v) {
        o.evaluation_method = v;
        context.rollback_state.flags.evaluation_method = v;
        // The rollback state has already taken the stored value; before version 3 only the options
        // fall back to -1.
        if (version < 3) o.evaluation_method = -1;
    });
    word(10, [&](std::int32_t v) { o.samples_initial = v; });
    word(11, [&](std::int32_t v) { o.samples_restart = v; });
    word(12, [&](std::int32_t v) { legacy.c = v; });
    // All or nothing: with a count of 20 no state word is read, taken stays 12 and the 8 words
    // left, 32 bytes, are skipped below.
    if (n >= kRandomPieceLastWord) {
        for (std::int32_t& w : context.engine_random_state) w = ar.ReadI32();
        taken = kRandomPieceLastWord;
        word(48, [&](std::int32_t v) { legacy.d |= v ? 0x1u : 0u; });
        word(49, [&](std::int32_t v) { legacy.d |= v ? 0x2u : 0u; });
        word(50, [&](std::int32_t v) { nd.probability_decimal_places = v; });
        word(51, [&](std::int32_t v) { nd.probabilities_as_percents = v; });
        word(52, [&](std::int32_t v) {
            // Word 52 is kept twice, as its value in e and as a nonzero mark in bit 0x1 of f; word
            // 54 adds bit 0x2.
            legacy.e = v;
            legacy.f |= v ? 0x1u : 0u;
        });
        word(53, [](std::int32_t) {});
        word(54, [&](std::int32_t v) { legacy.f |= v ? 0x2u : 0u; });
        word(55, [&](std::int32_t v) { legacy.g = v; });
        word(56, [&](std::int32_t v) { o.links_sequence_mode = v; });
        word(57, [&](std::int32_t v) {
            const std::int32_t intervals = (version < 3 && v == 100) ? 500 : v;
            o.distribution_intervals = intervals;
            context.distribution_intervals = intervals;
        });
        word(58, [&](std::int32_t v) { databasePrompt = v; });
        word(59, [&](std::int32_t v) { logMaxLines = v; });
        word(60, [&](std::int32_t v) { logClearLines = v; });
        word(61, [](std::int32_t) {});
        word(62, [&](std::int32_t v) { formatSwitch1 = v; });
        word(63, [&](std::int32_t v) { formatSwitch2 = v; });
        word(64, [&](std::int32_t v) { nameChangeMode = v; });
        word(65, [&](std::int32_t v) { saveWorkbookOnSave = v; });
        word(66, [](std::int32_t) {});
        word(67, [](std::int32_t) {});
        word(68, [&](std::int32_t v) { embedMode = v; });
        word(69, [](std::int32_t) {});
        word(70, [&](std::int32_t v) { autoAddNodes = v; });
    }
    // The words left (a later version's, or those of a count that ends inside the random
    // piece) are skipped exactly, so that what follows is read from its place.
    if (n > taken) {
        // The 64-bit product keeps a huge count from wrapping: 2^30 + 70 words would leave 2^32
        // bytes, which is 0 in 32 bits and would pass the check.
        const std::uint64_t rest = 4ull * (n - taken);
        if (rest > ar.remaining())
            throw ArchiveError(ArchiveError::Kind::EndOfFile, "settings block runs past its end");
        ar.Skip(static_cast<std::size_t>(rest));
    }
    return n;
}

}  // namespace jov

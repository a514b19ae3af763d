// The workspace settings block, written and read word by word against blocks laid out here.
#include <cstdint>
#include <vector>

#include "tests/workspace/workspace_fixture.h"

namespace jov {
namespace {

using Words = std::vector<std::int32_t>;

// The words go out one after another with nothing between them, so word k starts at byte 4 * k.
std::vector<std::uint8_t> bytes_of(const Words& words) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (std::int32_t v : words) w.i32(v);
    return out;
}

// A block of `count` words: word k holds values[k] when given, else 100 + k; the random piece
// (words 13-47) holds 5000 + k.
Words settings_block(std::int32_t count, std::vector<std::pair<int, std::int32_t>> values = {}) {
    // The count itself is word 0, so a word's number is also its index in the vector. A count of
    // 12 gives 13 words, or 52 bytes. A key in values must not exceed the count, since it indexes
    // the vector directly.
    Words w = {count};
    for (int k = 1; k <= count; ++k) w.push_back(k >= 13 && k <= 47 ? 5000 + k : 100 + k);
    for (auto [k, v] : values) w[static_cast<std::size_t>(k)] = v;
    return w;
}

class SettingsBlockTest : public WorkspaceFixture {
protected:
    // The version is given to both the workspace and the archive so that they agree. The check on
    // the bytes left shows that the read stopped exactly at the end of the block.
    std::uint32_t Read(const Words& words, int version, std::size_t expect_left = 0) {
        workspace->fileVersion = version;
        Archive ar(bytes_of(words), version);
        const std::uint32_t n = workspace->ReadSettings(ar, workspace->SettingsContext(), legacy);
        EXPECT_EQ(ar.remaining(), expect_left);
        return n;
    }
    // Kept across the reads of one test, so a value that a block does not reach can be seen to
    // stay.
    CJovDoc::LegacySettings legacy;
};

TEST_F(SettingsBlockTest, WritesSeventyWordsInTheTableOrder) {
    RunContext& c = workspace->SettingsContext();
    // Many values equal the number of the word they belong to, such as 56, 57 and 70, so a
    // misplaced word shows up at once. The random state's 35 values fill words 13 to 47, hence 13
    // for its first and 47 for its last.
    c.run_options->evaluation_method = 2;
    c.run_options->links_sequence_mode = 56;
    c.run_options->distribution_intervals = 57;
    c.engine_random_state[0] = 13;
    c.engine_random_state[34] = 47;
    number_display.decimal_places = 3;
    number_display.probability_decimal_places = 50;
    workspace->reservedSetting = 99;
    workspace->simpleMetafiles = 1;
    workspace->coloredArrowheads = 5;
    workspace->advancedFlags = 7;
    workspace->databasePrompt = 58;
    workspace->logMaxLines = 59;
    workspace->logClearLines = 60;
    workspace->nameChangeMode = 64;
    workspace->saveWorkbookOnSave = 65;
    workspace->embedMode = 68;
    workspace->autoAddNodes = 70;
    Archive ar(5);
    workspace->WriteSettings(ar, c);
    // 70 words and the count before them, 284 bytes in all.
    ASSERT_EQ(ar.bytes().size(), 4u * 71);
    auto word = [&](int k) {
        return static_cast<std::int32_t>(get_le32(ar.bytes().data() + 4 * k));
    };
    // Fifteen words to a row, so the rows start at words 0, 15, 30, 45 and 60.
    const Words expected = {70, 3, 12, 0, 0x10A, 5,  0, 7, 0,  2,     1000, 100, 1,  13, 0,
                            0,  0, 0,  0, 0,     0,  0, 0, 0,  0,     0,    0,   0,  0,  0,
                            0,  0, 0,  0, 0,     0,  0, 0, 0,  0,     0,    0,   0,  0,  0,
                            0,  0, 47, 1, 1,     50, 1, 1, 1,  1,     1,    56,  57, 58, 59,
                            60, 2, 1,  1, 64,    65, 0, 0, 68, 90200, 70};
    for (int k = 0; k <= 70; ++k) EXPECT_EQ(word(k), expected[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(workspace->reservedSetting, 0);  // word 6 is cleared before writing
}

TEST_F(SettingsBlockTest, OldShortBlockSetsOnlyItsTwelveWords) {
    // Remembered before the read because the short block ends before the log settings and must
    // leave them alone.
    const int log_lines = workspace->logMaxLines;
    RunContext& c = workspace->SettingsContext();
    // A value the block could not produce: the random piece starts at word 13, just after this
    // block's end, so 77 must survive.
    c.engine_random_state[0] = 77;
    EXPECT_EQ(Read(settings_block(12, {{1, 4}, {2, 0}, {9, 2}, {12, 9}}), 5), 12u);
    EXPECT_EQ(number_display.decimal_places, 4);
    EXPECT_EQ(number_display.zero_equivalent_exponent, 1);  // 0 reads as 1
    // The threshold follows from the corrected exponent 1, not from the 0 in the block.
    EXPECT_DOUBLE_EQ(number_display.zero_threshold, 0.1);
    EXPECT_EQ(c.run_options->evaluation_method, 2);
    EXPECT_EQ(legacy.c, 9);
    EXPECT_EQ(c.engine_random_state[0], 77);
    EXPECT_EQ(workspace->logMaxLines, log_lines);
}

TEST_F(SettingsBlockTest, LongerBlockSkipsTheWordsItDoesNotKnow) {
    // Words 71 to 75 lie past the known table and must be skipped, leaving just the 4 bytes of the
    // word added after the block.
    Words w = settings_block(75, {{59, 3000}, {70, 1}});
    w.push_back(0x5A5A);  // what follows the block
    EXPECT_EQ(Read(w, 5, 4), 75u);
    EXPECT_EQ(workspace->logMaxLines, 3000);
    EXPECT_EQ(workspace->autoAddNodes, 1);
    EXPECT_EQ(workspace->SettingsContext().engine_random_state[0], 5013);
    EXPECT_EQ(workspace->SettingsContext().engine_random_state[34], 5047);
}

TEST_F(SettingsBlockTest, CountInsideTheRandomPieceSkipsExactly) {
    // Only words 13 to 20 of the random piece are there, 8 of 35. None is taken, but all are
    // skipped, so the following word remains unread.
    Words w = settings_block(20);
    w.push_back(0x5A5A);
    EXPECT_EQ(Read(w, 5, 4), 20u);
    EXPECT_EQ(workspace->SettingsContext().engine_random_state[0], 0);
}

TEST_F(SettingsBlockTest, OlderVersionsConvertTheirValues) {
    RunContext& c = workspace->SettingsContext();
    Read(settings_block(70, {{1, 6}, {9, 1}, {57, 100}}), 1);
    EXPECT_EQ(number_display.decimal_places, 3);  // version 1: 6 reads as 3
    EXPECT_EQ(c.run_options->evaluation_method, -1);
    EXPECT_EQ(c.rollback_state.flags.evaluation_method, 1);  // the working copy keeps the value read
    EXPECT_EQ(c.run_options->distribution_intervals, 500);
    EXPECT_EQ(c.distribution_intervals, 500);

    // The same block one version later: the decimal places are now taken as they stand, while the
    // method and the intervals are still converted.
    Read(settings_block(70, {{1, 6}, {9, 1}, {57, 100}}), 2);
    EXPECT_EQ(number_display.decimal_places, 6);
    EXPECT_EQ(c.run_options->evaluation_method, -1);
    EXPECT_EQ(c.run_options->distribution_intervals, 500);

    // From version 3 on these values are read unchanged.
    Read(settings_block(70, {{1, 6}, {9, 1}, {57, 100}}), 3);
    EXPECT_EQ(c.run_options->evaluation_method, 1);
    EXPECT_EQ(c.run_options->distribution_intervals, 100);
}

TEST_F(SettingsBlockTest, LegacyValuesAndFlagsComeBack) {
    // A value set beforehand, so that the 6 from word 55 is seen to replace it.
    legacy.g = 42;
    Read(settings_block(
             70,
             {{4, 0x100 | 0x20}, {7, 0xFF}, {8, 3}, {48, 1}, {49, 0}, {52, 1}, {54, 1}, {55, 6}}),
         5);
    EXPECT_EQ(workspace->settingsFlags, 0x120u);
    EXPECT_EQ(workspace->simpleMetafiles, 1);
    EXPECT_EQ(workspace->SettingsContext().run_options->distributed_sampling, 0);
    // Bit 0x8 of word 7 is dropped in reading, which turns 0xFF into 0xF7.
    EXPECT_EQ(legacy.a, 0xF7);
    EXPECT_EQ(legacy.b, 3);
    EXPECT_EQ(legacy.d, 0x1u);
    EXPECT_EQ(legacy.e, 1);
    EXPECT_EQ(legacy.f, 0x3u);
    EXPECT_EQ(legacy.g, 6);

    // A block that stops before word 55 leaves G at the caller's value.
    legacy.g = 42;
    Read(settings_block(12), 5);
    EXPECT_EQ(legacy.g, 42);
}

TEST_F(SettingsBlockTest, BlockRunningPastTheBytesIsRefused) {
    Words w = settings_block(70);
    // The count still promises 70 words but only 39 follow it, so the read must throw instead of
    // accepting a partial block.
    w.resize(40);
    workspace->fileVersion = 5;
    Archive ar(bytes_of(w), 5);
    EXPECT_THROW(workspace->ReadSettings(ar, workspace->SettingsContext(), legacy), ArchiveError);
}

}  // namespace
}  // namespace jov

// Stored headers of sub-documents: the common header, the run-options block of input documents
// and the output header, read from words laid out here by hand.
#include <bit>
#include <functional>
#include <memory>
#include <cstdint>
#include <vector>

#include "core/util.h"
#include "engine/run_context.h"
#include "tests/workspace/workspace_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/desktop_session.h"

namespace jov {
namespace {

using Words = std::vector<std::uint32_t>;

std::vector<std::uint8_t> bytes_of(const Words& words) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (std::uint32_t v : words) w.u32(v);
    return out;
}

// A run-options block of `count` words, word k holding 1000 + k, with the given option bits in
// word 1; only the first `present` words are there.
Words options_block(std::uint32_t count, std::uint32_t present, std::uint32_t bits) {
    Words w = {count};
    for (std::uint32_t k = 1; k <= present; ++k) w.push_back(k == 1 ? bits : 1000 + k);
    return w;
}

class SubDocTest : public WorkspaceFixture {};

TEST_F(SubDocTest, CommonHeaderTakesTheWordsItsCountReaches) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(2.5);
    const std::uint32_t low = static_cast<std::uint32_t>(bits);
    const std::uint32_t high = static_cast<std::uint32_t>(bits >> 32);
    struct Case {
        const char* name;
        Words words;
        int version;
        double scale;
        std::size_t left;  // bytes the header must leave unread (the marker word)
    };
    const Case cases[] = {
        {"count 2", {2, low, high, 0xABCD}, 5, 2.5, 4},
        {"count 1 keeps 1.0", {1, low, 0xABCD}, 5, 1.0, 4},
        {"count 4 skips two", {4, low, high, 7, 8, 0xABCD}, 5, 2.5, 4},
        {"count 0", {0, 0xABCD}, 4, 1.0, 4},
        {"before version 3 nothing is read", {0xABCD}, 2, 1.0, 4},
    };
    for (const Case& c : cases) {
        CEditTextDoc doc;
        Archive ar(bytes_of(c.words), c.version);
        doc.CJovSubDoc::SerializeLoad(ar);
        EXPECT_EQ(doc.value_scale, c.scale) << c.name;
        EXPECT_EQ(ar.remaining(), c.left) << c.name;
    }
    // Storing: version 3 writes one word 0; later versions the count 2 and the two halves.
    CEditTextDoc doc;
    doc.value_scale = 2.5;
    Archive v3(3);
    doc.CJovSubDoc::SerializeStore(v3);
    EXPECT_EQ(v3.bytes(), bytes_of({0}));
    Archive v5(5);
    doc.CJovSubDoc::SerializeStore(v5);
    EXPECT_EQ(v5.bytes(), bytes_of({2, low, high}));
}

TEST_F(SubDocTest, RunOptionsBlockTakesKnownWordsAndSkipsTheRest) {
    // A count above 72: the 72 known words load, the extra ones are skipped exactly.
    {
        Words w = options_block(75, 75, 0x08 | 0x20 | 0x80);
        w.push_back(0xABCD);
        CEditTextDoc doc;
        // Version 4: an empty common header comes first.
        Words with_header = {0};
        with_header.insert(with_header.end(), w.begin(), w.end());
        Archive ar4(bytes_of(with_header), 4);
        doc.CJovInputDoc::SerializeLoad(ar4);
        EXPECT_EQ(ar4.remaining(), 4u);
        const RunOptions& o = doc.run_options;
        EXPECT_EQ(o.expression_optimization, 1);
        EXPECT_EQ(o.series_optimization, 0);
        EXPECT_EQ(o.distributed_sampling, 0);
        EXPECT_EQ(o.sample_branch_randomly, 0);
        EXPECT_EQ(o.evaluation_method, 1002);                        // word 2: member 26
        EXPECT_EQ(o.samples_initial, 1003);                          // word 3: member 9
        EXPECT_EQ(doc.run_contexts[0].saved_random_state[0], 1005);  // words 5-39
        EXPECT_EQ(doc.run_contexts[0].saved_random_state[34], 1039);
        EXPECT_EQ(o.distribution_intervals, 1040);  // word 40: member 27
        EXPECT_EQ(o.links_sequence_mode, 1043);     // word 43: member 4
        EXPECT_EQ(doc.advanced_flags, 1044);        // word 44
        EXPECT_EQ(doc.dde_timeout_ms, 1045u);
        EXPECT_EQ(o.record_endpoints, 1049);              // word 49: member 11
        EXPECT_EQ(o.initial_alternatives_profile, 1054);  // words 54-63: members 16-25
        EXPECT_EQ(o.policy_levels, 1061);                 // member 23
        EXPECT_EQ(o.rainbow_kind, 1063);
        EXPECT_EQ(o.clear_outputs_silently, 1064);   // word 64: member 32
        EXPECT_EQ(o.AllowEventAlreadyActive, 1067);  // word 67: member 5
        EXPECT_EQ(std::bit_cast<std::uint64_t>(o.AlreadyActivePenalty),
                  (std::uint64_t{1069} << 32) | 1068);  // words 68-69: member 15
        EXPECT_EQ(doc.time_series[2], 1072);
    }
    // A short count: untaken members keep their constructed values; member 23 becomes -1.
    {
        CEditTextDoc doc;
        const RunOptions defaults;
        Archive ar(bytes_of(options_block(4, 4, 0x08 | 0x02)), 3);
        doc.CJovInputDoc::SerializeLoad(ar);
        EXPECT_EQ(ar.remaining(), 0u);
        EXPECT_EQ(doc.run_options.samples_restart, 1004);
        EXPECT_EQ(doc.run_options.distribution_intervals, defaults.distribution_intervals);
        EXPECT_EQ(doc.run_options.policy_levels, -1);
        EXPECT_EQ(doc.dde_timeout_ms, 20000u);
    }
    // A count that ends inside the random piece takes none of it.
    {
        CEditTextDoc doc;
        Archive ar(bytes_of(options_block(20, 20, 0)), 3);
        doc.CJovInputDoc::SerializeLoad(ar);
        EXPECT_EQ(ar.remaining(), 0u);
        EXPECT_EQ(doc.run_contexts[0].saved_random_state[0], 0);
    }
    // Before version 3 nothing is read and the defaults stay.
    {
        CEditTextDoc doc;
        Archive ar(bytes_of({72, 5}), 2);
        doc.CJovInputDoc::SerializeLoad(ar);
        EXPECT_EQ(ar.remaining(), 8u);
        EXPECT_EQ(doc.run_options.samples_initial, RunOptions().samples_initial);
    }
    // Word 49 holding 2 in a file older than version 4 loads as 0; advanced flags lose 0x8.
    for (int version : {3, 4}) {
        Words w = options_block(72, 72, 0);
        w[49] = 2;
        w[44] = 0xFF;
        CEditTextDoc doc;
        if (version >= 4) w.insert(w.begin(), 0);  // empty common header
        Archive ar(bytes_of(w), version);
        doc.CJovInputDoc::SerializeLoad(ar);
        EXPECT_EQ(doc.run_options.record_endpoints, version < 4 ? 0 : 2);
        EXPECT_EQ(doc.advanced_flags, 0xF7);
    }
}

TEST_F(SubDocTest, RunOptionsBlockIsWrittenInTheTableOrder) {
    CEditTextDoc doc;
    doc.run_options.evaluation_method = 2;
    doc.run_options.samples_initial = 11;
    doc.run_options.samples_restart = 12;
    doc.run_options.lottery_optimization = 1;
    doc.run_options.pure_monte_carlo = 1;
    doc.run_options.clear_outputs_silently = 64;
    doc.run_options.AlreadyActivePenalty = 1.5;
    doc.time_series[0] = 65;
    doc.open_workbooks_read_only = 70;
    Archive ar(5);
    doc.CJovInputDoc::SerializeStore(ar);
    const auto& b = ar.bytes();
    ASSERT_EQ(b.size(), 4u * (3 + 1 + 72));
    auto word = [&](int k) { return get_le32(b.data() + 12 + 4 * k); };  // after the header
    EXPECT_EQ(word(0), 72u);
    // Defaults: members 1, 2 on; 3 now on; 6 on; 7 now on; 8 on.
    EXPECT_EQ(word(1), 0x08u | 0x02u | 0x10u | 0x40u);
    EXPECT_EQ(word(2), 2u);
    EXPECT_EQ(word(3), 11u);
    EXPECT_EQ(word(4), 12u);
    EXPECT_EQ(word(45), 20000u);
    EXPECT_EQ(word(46), 1u);
    EXPECT_EQ(word(64), 64u);
    EXPECT_EQ(word(65), 65u);
    const std::uint64_t penalty = std::bit_cast<std::uint64_t>(1.5);
    EXPECT_EQ(word(68), static_cast<std::uint32_t>(penalty));
    EXPECT_EQ(word(69), static_cast<std::uint32_t>(penalty >> 32));
    EXPECT_EQ(word(70), 70u);
    EXPECT_EQ(word(72), static_cast<std::uint32_t>(-1));  // time-series setting 3
}

TEST_F(SubDocTest, KeysOfOneSecondStayUniqueAndOrderPast2038) {
    std::vector<std::int32_t> keys;
    for (int i = 0; i < 50; ++i) keys.push_back(workspace->AddProgram("P").key);
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(static_cast<std::uint32_t>(keys[i]), static_cast<std::uint32_t>(keys[i - 1]) + 1);

    // A key beyond 2038 is a negative int32 but the largest in use: the next one follows it.
    CJovDoc& w = open_new_workspace();
    CEditTextDoc& late = w.AddProgram("late");
    late.key = static_cast<std::int32_t>(0xF0000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(w.NewSubDocKey()), 0xF0000001u);
    EXPECT_EQ(static_cast<std::uint32_t>(w.AddProgram("next").key), 0xF0000001u);

    // The modified test orders times the same way.
    late.change_time = static_cast<std::int32_t>(0x80000001u);
    w.lastFileTime = 0x7FFFFFF0;
    w.documents()[1]->change_time = 0;
    EXPECT_TRUE(w.IsAnythingModified());
    w.lastFileTime = static_cast<std::int32_t>(0x80000001u);
    EXPECT_FALSE(w.IsAnythingModified());
    w.lastChangeTime = static_cast<std::int32_t>(0x80000002u);
    EXPECT_TRUE(w.IsAnythingModified());
}

TEST_F(SubDocTest, MemoryToClearAndBaseDefaults) {
    CEditTextDoc doc;
    EXPECT_FALSE(doc.HasMemoryToClear());
    doc.run_contexts[0].endpoint_database.flags |= 0x4;
    EXPECT_TRUE(doc.HasMemoryToClear());
    doc.run_contexts[0].endpoint_database.flags &= ~0x4u;
    doc.run_contexts[1].endpoint_database.flags |= 0x4;  // only the first context counts
    EXPECT_FALSE(doc.HasMemoryToClear());
    CJovInputDoc& base = doc;
    EXPECT_EQ(base.GetObjectiveName(1), "Obj Fn 2");
    CJovOutputDoc out;
    EXPECT_FALSE(out.IsItemModified());
}

TEST_F(SubDocTest, ClockSeedingSeedsBothContextsFromTheTime) {
    {
        CEditTextDoc plain;
        for (const RunContext& c : plain.run_contexts) {
            EXPECT_EQ(c.engine_random_state[0], 0);
            EXPECT_EQ(c.library_random_state[0], 0);
        }
    }
    workspace_globals.clock_seeding = true;
    std::int64_t before = 0, after = 0;
    std::unique_ptr<CEditTextDoc> doc;
    do {  // a second that does not turn over while the document is made
        before = current_time();
        doc = make_document<CEditTextDoc>(test_workspace());
        after = current_time();
    } while (before != after);
    workspace_globals.clock_seeding = false;
    const auto t = static_cast<std::int32_t>(before);
    for (const RunContext& c : doc->run_contexts) {
        // A negative first word starts the generator afresh from that seed on its next draw.
        EXPECT_EQ(c.engine_random_state[0], -t);
        EXPECT_EQ(c.library_random_state[0], -(t / 2));
    }
}

TEST_F(SubDocTest, NewDocumentsBelongToTheMainModel) {
    CEditTextDoc& driver = workspace->AddProgram("Driver");
    EXPECT_EQ(driver.main_model_key, 0);
    driver.status = kProgramDriver;
    workspace->SetMainModel(&driver);
    CEditTextDoc& other = workspace->AddProgram("Other");
    EXPECT_EQ(other.main_model_key, driver.key);
}

// A document takes its key and its model from the workspace it is made for, whichever is open:
// a workspace read apart from the open one (an import's source) gives its own.
TEST_F(SubDocTest, ADocumentTakesItsKeyAndModelFromTheWorkspaceItIsMadeFor) {
    CEditTextDoc& open_driver = workspace->AddProgram("Open driver");
    open_driver.status = kProgramDriver;
    workspace->SetMainModel(&open_driver);
    open_driver.key = static_cast<std::int32_t>(0x7A000000);

    CJovDoc apart;
    CEditTextDoc& apart_driver = apart.AddProgram("Apart driver");
    apart_driver.status = kProgramDriver;
    apart.SetMainModel(&apart_driver);
    apart_driver.key = static_cast<std::int32_t>(0x78000000);

    const auto for_apart = make_document<CEditTextDoc>(&apart);
    EXPECT_EQ(for_apart->main_model_key, 0x78000000);
    EXPECT_EQ(for_apart->key, 0x78000001);
    const auto for_open = make_document<CEditTextDoc>(workspace);
    EXPECT_EQ(for_open->main_model_key, 0x7A000000);
    EXPECT_EQ(for_open->key, 0x7A000001);

    // Made for no workspace: no model, and the time it was made as its key.
    const std::int64_t before = current_time();
    const auto alone = make_document<CEditTextDoc>(nullptr);
    EXPECT_EQ(alone->main_model_key, 0);
    EXPECT_GE(alone->key, static_cast<std::int32_t>(before));
    EXPECT_EQ(alone->key, alone->change_time);
}

// The desktop session's run in progress goes with the model whose context it is: deleting the
// model or closing the workspace leaves neither the session nor the thread pointing at it.
TEST_F(SubDocTest, TheSessionsRunGoesWithItsModel) {
    const struct {
        const char* what;
        int context;
        std::function<void(CJovDoc&, CEditTextDoc&)> remove;
    } cases[] = {
        {"deleting the model", 1, [](CJovDoc& w, CEditTextDoc& model) { w.CloseDocument(&model); }},
        {"closing the workspace", 0, [](CJovDoc&, CEditTextDoc&) { close_workspace(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        workspace = &open_new_workspace();
        DesktopSession session{workspace_place()};
        CEditTextDoc& model = workspace->AddProgram("Model");
        CEditTextDoc& kept = workspace->AddProgram("Kept");
        session.SetRun(&model.run_contexts[c.context]);
        ASSERT_EQ(session.Run(), &model.run_contexts[c.context]);
        ASSERT_EQ(bound_run_context(), &model.run_contexts[c.context]);
        // Another model's going leaves the run as it is.
        workspace->CloseDocument(&kept);
        EXPECT_EQ(session.Run(), &model.run_contexts[c.context]);
        c.remove(*workspace, model);
        EXPECT_EQ(session.Run(), nullptr);
        EXPECT_EQ(bound_run_context(), nullptr);
    }
    workspace = &open_new_workspace();
}

}  // namespace
}  // namespace jov

// The policy tree kept in the workspace file with its compiled model and policy-data block: it
// reads back to the hand-worked values of the survey model without a run, is written again as
// the same bytes, is left out of older formats, and damaged policy data leaves the tree out with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/large_block.h"
#include "core/number_display.h"
#include "platform/archive.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "runs/policy_data.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "tests/support/model_fixture.h"
#include "tests/support/random_decision_model.h"
#include "tests/support/run_fixture.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

constexpr const char* kSurvey = kSurveyModel;

using Bytes = std::vector<std::uint8_t>;

class PolicyTreeStorageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_policy_tree_documents();
    }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override {
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        close_workspace();
    }

    CPolicyTreeDoc* RunSurvey() {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(kSurvey);
        p.status |= kProgramDriver;
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        program = &p;
        RunContext& c = p.run_contexts[0];
        EXPECT_TRUE(prepare_program_compile(p, true, c)) << log;
        c.policy_store_in_use = &c.own_policy_store;
        run_quiet(c, AnalysisMethod::kFullEnumeration, 0, policy_depth_for_decisions(*c.compiled_model) + 8);
        return make_policy_tree_document(*workspace, p);
    }

    Bytes Save(int version) {
        workspace->fileVersion = version;
        return store_workspace(*workspace);
    }

    // Opens the bytes as a fresh workspace (the run's data is let go first).
    void Reopen(const Bytes& bytes) {
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        program = nullptr;
        close_workspace();
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
    }

    CPolicyTreeDoc* Tree() {
        for (const auto& d : workspace->documents())
            if (auto* t = dynamic_cast<CPolicyTreeDoc*>(d.get())) return t;
        return nullptr;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

// The entry reached from the root by the branches of the given states, or -1.
int entry_at(PolicyTree& tree, const std::vector<int>& states) {
    int at = 0;
    for (int s : states) {
        if (tree.Collapsed(at)) tree.Toggle(at);
        int next = -1;
        for (int c : tree.Entry(at).children)
            if (tree.Entry(c).state == s) next = c;
        if (next < 0) return -1;
        at = next;
    }
    return at;
}

// Where the policy-data header of the file's policy-tree block starts: the block ends with the
// header and the used size it announces.
std::size_t policy_header_at(const Bytes& file) {
    const FileDirectory dir = read_file_directory(file);
    for (const DirectoryEntry& e : dir.entries) {
        if (e.type != kBlockPolicyTree) continue;
        const std::size_t begin = static_cast<std::size_t>(e.BlockOffset());
        const std::size_t end = begin + static_cast<std::size_t>(e.BlockSize());
        // The header, the data it announces, then the display flags: a count and that many words.
        for (std::size_t p = begin; p + 64 <= end; ++p) {
            if (get_le32(&file[p]) != 64) continue;
            const std::uint64_t used = get_le64(&file[p + 56]);
            if (used > end - p - 64 || end - p - 64 - used < 4) continue;
            const std::size_t flags = p + 64 + static_cast<std::size_t>(used);
            if (end - flags == 4 + 4ull * get_le32(&file[flags])) return p;
        }
    }
    return 0;
}

TEST_F(PolicyTreeStorageTest, TreeReopensWithItsDataAndIsWrittenAgainAsTheSameBytes) {
    CPolicyTreeDoc* made = RunSurvey();
    ASSERT_NE(made, nullptr);
    made->display_options = kPolicyHideJointProbs;
    made->branch_length = 1.5;
    const std::string title = made->title;
    const Bytes v5 = Save(5);
    ASSERT_NE(policy_header_at(v5), 0u);

    Reopen(v5);
    CPolicyTreeDoc* tree = Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->title, title);
    EXPECT_EQ(tree->display_options, kPolicyHideJointProbs);
    EXPECT_EQ(tree->branch_length, 1.5);
    // Its model links to it again.
    CJovInputDoc* model = workspace->FindRunnableByKey(tree->main_model_key);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->policy_tree_doc, tree);
    ASSERT_TRUE(tree->CheckStillValid());

    // The hand-worked values of the survey: testing 33.4, blind 28; after a negative signal
    // investing is worth -5 - 26; P(good | pos) = 0.8.
    PolicyTree& t = tree->tree;
    EXPECT_NEAR(t.Entry(0).ev, 33.4, 1e-9);
    EXPECT_EQ(t.NodeName(0), "Test");
    const int skip = entry_at(t, {1});
    ASSERT_GE(skip, 0);
    EXPECT_NEAR(t.Entry(skip).ev, 28.0, 1e-9);
    EXPECT_FALSE(t.Entry(skip).optimal_ev);
    const int neg_yes = entry_at(t, {0, 1, 0});
    ASSERT_GE(neg_yes, 0);
    EXPECT_NEAR(t.Entry(neg_yes).ev, -31.0, 1e-9);
    const int pos_yes_good = entry_at(t, {0, 0, 0, 0});
    ASSERT_GE(pos_yes_good, 0);
    EXPECT_NEAR(t.Entry(pos_yes_good).probability, 0.8, 1e-12);
    EXPECT_NEAR(t.Entry(pos_yes_good).joint, 0.48, 1e-12);
    EXPECT_EQ(t.StateLabel(pos_yes_good), "good");

    EXPECT_EQ(Save(5), v5);
    // And once more after a second reading.
    Reopen(v5);
    EXPECT_EQ(Save(5), v5);
}

TEST_F(PolicyTreeStorageTest, TheTreeKeepsItsOwnCopyWhenItsModelIsReleasedAndCompiledAgain) {
    CPolicyTreeDoc* tree = RunSurvey();
    ASSERT_NE(tree, nullptr);
    RunContext& run = program->run_contexts[0];
    EXPECT_NE(tree->context, &run);
    EXPECT_NE(tree->context->compiled_model, run.compiled_model);

    // The run's data is let go and the model compiled again with a dearer test.
    policy_store_release(run.own_policy_store, false, 0);
    drop_policy_tree(*program);
    std::string dearer = kSurvey;
    dearer.replace(dearer.find("pay 5 "), 6, "pay 50 ");
    program->SetText(dearer);
    ASSERT_TRUE(prepare_program_compile(*program, true, run)) << log;

    // The tree still shows the analysed policy: testing 33.4 (0.6 x 64 - 5), blind 28.
    ASSERT_TRUE(tree->CheckStillValid());
    PolicyTree& t = tree->tree;
    ASSERT_FALSE(t.Empty());
    EXPECT_NEAR(t.Entry(0).ev, 33.4, 1e-9);
    EXPECT_EQ(t.NodeName(0), "Test");
    const int pos_yes = entry_at(t, {0, 0, 0});
    ASSERT_GE(pos_yes, 0);
    EXPECT_NEAR(t.Entry(pos_yes).ev, 64.0 - 5.0, 1e-9);
    const int skip = entry_at(t, {1});
    ASSERT_GE(skip, 0);
    EXPECT_NEAR(t.Entry(skip).ev, 28.0, 1e-9);
    // And the workspace file still holds it.
    EXPECT_TRUE(tree->HoldsPolicyData());
    EXPECT_NE(policy_header_at(Save(5)), 0u);
}

// The windows on a tree hear of it while they keep their handles: when a run builds the same
// document's tree again and when the tree drops its data; one that let go hears nothing, and
// one may let go of its handle while it is being told.
TEST_F(PolicyTreeStorageTest, ListenersHearRebuildsAndDropsWhileTheyKeepTheirHandles) {
    CPolicyTreeDoc* tree = RunSurvey();
    ASSERT_NE(tree, nullptr);
    int kept_heard = 0, released_heard = 0, leaving_heard = 0;
    std::shared_ptr<CPolicyTreeDoc::Listener> kept = tree->Listen([&] { ++kept_heard; });
    std::shared_ptr<CPolicyTreeDoc::Listener> released = tree->Listen([&] { ++released_heard; });
    std::shared_ptr<CPolicyTreeDoc::Listener> leaving;
    leaving = tree->Listen([&] {
        ++leaving_heard;
        leaving.reset();
    });

    EXPECT_EQ(make_policy_tree_document(*workspace, *program), tree);
    EXPECT_FALSE(tree->tree.Empty());
    EXPECT_EQ(kept_heard, 1);
    EXPECT_EQ(released_heard, 1);
    EXPECT_EQ(leaving_heard, 1);
    EXPECT_EQ(leaving, nullptr);

    released.reset();
    tree->Drop();
    EXPECT_TRUE(tree->tree.Empty());
    EXPECT_EQ(kept_heard, 2);
    EXPECT_EQ(released_heard, 1);
    EXPECT_EQ(leaving_heard, 1);
}

TEST_F(PolicyTreeStorageTest, OlderFormatsLeaveTheTreeOutWithoutAWord) {
    ASSERT_NE(RunSurvey(), nullptr);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        log.clear();
        const Bytes old = Save(version);
        EXPECT_EQ(log.find("Policy Trees will not be saved"), std::string::npos);
        EXPECT_EQ(policy_header_at(old), 0u);
        const FileDirectory dir = read_file_directory(old);
        for (const DirectoryEntry& e : dir.entries) EXPECT_NE(e.type, kBlockPolicyTree);
    }
    // Reading the version 4 file gives the program and no tree.
    Reopen(Save(4));
    EXPECT_EQ(Tree(), nullptr);
}

// Damaged policy data leaves the tree out with the warning its failure calls for; the rest of
// the workspace (the program) still opens.
TEST_F(PolicyTreeStorageTest, DamagedPolicyDataLeavesTheTreeOutWithItsReason) {
    ASSERT_NE(RunSurvey(), nullptr);
    const Bytes good = Save(5);
    const std::size_t h = policy_header_at(good);
    ASSERT_NE(h, 0u);
    const std::size_t data = h + 64 + get_le32(&good[h + 44]);
    // The tree's directory entry, packed as the file holds it.
    DirectoryEntry tree_entry;
    for (const DirectoryEntry& e : read_file_directory(good).entries)
        if (e.type == kBlockPolicyTree) tree_entry = e;
    ASSERT_EQ(tree_entry.type, kBlockPolicyTree);
    std::uint8_t packed[kEntrySize];
    tree_entry.Pack(packed);
    const auto entry_at = std::search(good.begin(), good.end(), packed, packed + kEntrySize);
    ASSERT_NE(entry_at, good.end());
    const std::size_t entry = static_cast<std::size_t>(entry_at - good.begin());
    const std::size_t block = static_cast<std::size_t>(tree_entry.BlockOffset());

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* warning;
    };
    const char* reading = "Error reading policy data. Policy Tree not loaded.";
    const char* corrupt = "Policy data corrupt. Policy Tree not loaded.";
    const std::vector<Case> cases = {
        {"header size below 8", [&](Bytes& b) { put_le32(&b[h], 4); }, reading},
        {"header size above 64", [&](Bytes& b) { put_le32(&b[h], 65); }, reading},
        {"block of an earlier release", [&](Bytes& b) { put_le32(&b[h + 48], get_le32(&b[h + 48]) & ~4u); },
         "Policy Tree not loaded; file is from a previous release of Jov."},
        {"announces no data",
         [&](Bytes& b) {
             put_le32(&b[h + 4], 0);
             put_le64(&b[h + 56], 0);
         },
         "No policy data. Policy Tree not loaded."},
        {"more data announced than the block holds", [&](Bytes& b) { put_le64(&b[h + 56], get_le64(&b[h + 56]) + 64); },
         reading},
        {"more data than memory can hold", [&](Bytes& b) { put_le64(&b[h + 56], 0x10000000001ull); },
         "Insufficient memory for policy data. Policy Tree not loaded."},
        {"start offset past the data", [&](Bytes& b) { put_le32(&b[h + 44], 0x7FFFFFF0u); }, corrupt},
        {"first record ends past the data", [&](Bytes& b) { put_le64(&b[data + 32], 0x7FFFFFFFFFFFull); }, corrupt},
        // The block ends eight bytes before the compiled model does.
        {"compiled model cut short", [&](Bytes& b) { put_le32(&b[entry + 20], static_cast<std::uint32_t>(h - block - 8)); },
         "Compile structures failed to load for Policy Tree. Policy Tree not created."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        c.damage(bad);
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        program = nullptr;
        close_workspace();
        workspace = &open_new_workspace();
        log.clear();
        try {
            load_workspace(*workspace, bad);
        } catch (const JovError&) {
            ADD_FAILURE() << "the workspace was refused: " << log;
        }
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_EQ(Tree(), nullptr);
        bool has_program = false;
        for (const auto& d : workspace->documents()) has_program = has_program || d->IsProgram();
        EXPECT_TRUE(has_program);
        // The tree left out is closed: the program is the only document.
        EXPECT_EQ(workspace->documents().size(), 1u);
    }
    // Data that the store reads but whose records do not make a tree refuses the file.
    Bytes bad = good;
    put_le16(&bad[data + 6], 0xFFFF);
    put_le64(&bad[data + 8], 0x10);
    close_workspace();
    workspace = &open_new_workspace();
    log.clear();
    EXPECT_THROW(load_workspace(*workspace, bad), JovError);
    EXPECT_NE(log.find("Invalid file format."), std::string::npos) << log;
    // The undamaged file still reads.
    Reopen(good);
    EXPECT_NE(Tree(), nullptr);
}

// Saving a tree that has lost its data is refused with the message that tells how to save the
// rest of the file.
TEST_F(PolicyTreeStorageTest, ATreeWithoutItsDataIsNotSaved) {
    CPolicyTreeDoc* tree = RunSurvey();
    ASSERT_NE(tree, nullptr);
    // In batch mode the session log holds the message of a raised error.
    Archive out(5);
    tree->context = nullptr;
    log.clear();
    EXPECT_THROW(tree->Serialize(out), JovError);
    EXPECT_NE(log.find("Compile structures failed to save for Policy Tree. Delete Policy Tree to save rest of file."),
              std::string::npos)
        << log;
    CPolicyTreeDoc empty;
    RunContext bare;
    CompiledModel model;
    bare.compiled_model = &model;
    empty.context = &bare;
    Archive out2(5);
    log.clear();
    EXPECT_THROW(empty.Serialize(out2), JovError);
    EXPECT_NE(log.find("Policy Data failed to save for Policy Tree. Delete Policy Tree to save rest of file."),
              std::string::npos)
        << log;
}

// The policy data moves between the store and the file in pieces. With the piece lowered to a
// few bytes, saving the run's tree hands the data over in consecutive pieces of that size (the
// last one the rest), the saved file is the one a whole transfer writes, and it reopens to the
// hand-worked values. A source that comes back short inside a later piece loads nothing.
TEST_F(PolicyTreeStorageTest, PolicyDataMovesInPiecesOfTheSetSize) {
    struct RestorePiece {
        ~RestorePiece() { set_large_block_piece_size(0); }
    } restore;
    CPolicyTreeDoc* made = RunSurvey();
    ASSERT_NE(made, nullptr);
    const Bytes whole = Save(5);
    PolicyDataStore& store = *program->run_contexts[0].policy_store_in_use;
    const std::uint64_t used = store.used_size;
    ASSERT_GT(used, 100u);

    constexpr std::size_t kPiece = 24;
    set_large_block_piece_size(kPiece);
    EXPECT_EQ(large_block_piece_size(), kPiece);
    std::vector<std::size_t> writes;
    Bytes block;
    ASSERT_EQ(policy_store_write(
                  store,
                  [&](const void* data, std::size_t n) {
                      writes.push_back(n);
                      const auto* b = static_cast<const std::uint8_t*>(data);
                      block.insert(block.end(), b, b + n);
                      return 0;
                  },
                  true),
              1);
    // The 64-byte header, then the data: full pieces and the remainder.
    std::vector<std::size_t> expected{64};
    for (std::uint64_t left = used; left > 0; left -= std::min<std::uint64_t>(left, kPiece))
        expected.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
    EXPECT_EQ(writes, expected);
    ASSERT_EQ(block.size(), 64 + used);

    const Bytes pieces = Save(5);
    EXPECT_EQ(pieces, whole);
    Reopen(pieces);
    ASSERT_NE(Tree(), nullptr);
    PolicyTree& t = Tree()->tree;
    EXPECT_NEAR(t.Entry(0).ev, 33.4, 1e-9);
    const int neg_yes = entry_at(t, {0, 1, 0});
    ASSERT_GE(neg_yes, 0);
    EXPECT_NEAR(t.Entry(neg_yes).ev, -31.0, 1e-9);

    // Read back piece by piece from the saved block; the source gives one byte less in the
    // third piece of the data.
    ASSERT_NE(Tree()->context, nullptr);
    RunContext other;
    other.compiled_model = Tree()->context->compiled_model;
    other.policy_store_in_use = &other.own_policy_store;
    for (const bool short_piece : {false, true}) {
        SCOPED_TRACE(short_piece);
        std::size_t at = 0;
        int reads = 0;
        const auto read = [&](void* data, std::size_t n) {
            ++reads;
            std::size_t take = std::min(n, block.size() - at);
            // The header comes in two reads; the data's third piece is read fifth.
            if (short_piece && reads == 5) take -= 1;
            std::memcpy(data, block.data() + at, take);
            at += take;
            return take;
        };
        ASSERT_GT(policy_store_read_header(other.own_policy_store, read), 0);
        const int loaded = policy_store_read_data(other.own_policy_store, read);
        if (!short_piece) {
            EXPECT_EQ(loaded, 1);
            // Two header reads, then one read per piece.
            EXPECT_EQ(static_cast<std::size_t>(reads), expected.size() + 1);
            EXPECT_EQ(other.own_policy_store.used_size, used);
            policy_store_release(other.own_policy_store, false, 0);
        } else {
            EXPECT_EQ(loaded, -1);
            EXPECT_EQ(reads, 5);
            EXPECT_EQ(other.own_policy_store.base, nullptr);
        }
    }
}

}  // namespace
}  // namespace jov

// The policy-data store: reservation and growth of its region, the policy-data stream of a small
// tree written as a workspace block with exact bytes and read back, and damaged blocks refused.
#include <gtest/gtest.h>

#include <optional>
#include <algorithm>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "lang/sequence.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value lowest byte first by shifting, so the expected bytes do not depend on the byte
// order of the machine; 64 becomes 40 00 00 00 in hex.
void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void le64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Goes through the same cell conversion as the records, so the expected bytes hold the bit pattern
// that a record stores.
void le_double(Bytes& b, double d) { le64(b, cell_from_double(d)); }
// Overwrites eight bytes in place and does not grow the buffer, so at + 8 must not exceed its
// size.
void set64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A byte source over a buffer.
PolicyReadFn reader(const Bytes& bytes, std::size_t& at) {
    // Both captures are references: the buffer and the position must outlive the returned
    // function, and the position carries over from the header read to the data read. Near the end
    // fewer bytes than asked for are returned, which is how a short file looks to the loader.
    return [&bytes, &at](void* data, std::size_t n) {
        const std::size_t k = std::min(n, bytes.size() - at);
        std::memcpy(data, bytes.data() + at, k);
        at += k;
        return k;
    };
}

// One chance node with two branches, each paying one attribute:
//   chance E (2 states) -> pay.
struct SmallTree {
    // The parts point at one another, so a SmallTree has to stay where it was built; a copy would
    // still point into the old one.
    CompiledModel model;
    Event event{};
    EventNode node{};
    BranchGroup group{};
    PayoffNode pay{};

    SmallTree() {
        event.kind = kEventChance;
        event.state_count = 2;
        node.verb = kVerbChance;
        node.event = &event;
        node.first_group = &group;
        // One group covers both states, so the two branches share the single pay node. The links
        // are typed as SequenceNode, and the verb tells which kind of node is behind them.
        group.state_count = 2;
        group.next = reinterpret_cast<SequenceNode*>(&pay);
        pay.verb = kVerbPay;
        model.main_sequence = reinterpret_cast<SequenceNode*>(&node);
        // These totals feed the size estimate of the store; later tests raise them to ask for
        // larger regions without building a larger tree.
        sequence_fields(model).attribute_count = 1;
        sequence_fields(model).path_count = 2;
        sequence_fields(model).tree_levels = 2;
    }
};

class PolicyStoreTest : public ::testing::Test {
protected:
    // Declared before the context, so the tree outlives the context that points at it.
    SmallTree tree;
    RunContext context;
    std::optional<RunBinding> unbound_;
    RunOptions options;
    // Refers to the store inside the context, so it has to be declared after it.
    PolicyDataStore& store = context.own_policy_store;
    std::vector<std::string> shown;

    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
        // Replaces the message box: the text is kept for the tests to compare, and the OK answer
        // lets the code go on without waiting for a user.
        host_.box = [this](const std::string& text, unsigned) {
            shown.push_back(text);
            return IDOK;
        };
        // No run context is bound: an error leaves the test's records alone.
        unbound_.emplace(nullptr);
        context.compiled_model = &tree.model;
        context.run_options = &options;
        store.compiled_model = &tree.model;
        // This depth is saved as the third word of the header and must come back when a block is
        // loaded.
        store.recorded_depth = 2;
        context.policy_store_in_use = &store;
    }
    void TearDown() override {
        // Cleared first, because a release leaves the region in place while this flag is set.
        context.rollback_state.policy.keep_policy_data = 0;
        policy_store_release(store, false, 0);
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

    std::string raised(auto&& action) {
        try {
            action();
        } catch (const JovError& error) {
            return error.text();
        }
        // A text of its own for the case without an error, so it cannot be taken for an error
        // whose text is empty.
        return "(nothing raised)";
    }

    // Records the tree the way the rollback does: take each part, then fill it. Alternative k
    // carries `probabilities[k]` (negative: no probability field) and pays `payoffs[k]`.
    void record(const std::vector<float>& probabilities, const std::vector<double>& payoffs) {
        // A fatal assertion leaves this function but not the test that called it.
        ASSERT_TRUE(policy_store_reserve(store));
        // The rewind returns where the next part will go, so this is the address of the node
        // record, kept until the record can be filled.
        std::uint8_t* node_at = policy_store_rewind(store);
        policy_store_take(store, kNodeRecordSize, 1, "lottery data");
        // policy_store_take returns the end of the part it hands out, not its start, hence the
        // subtraction here and below.
        std::uint8_t* p = policy_store_take(store, 16, 1, "probabilities") - 16;
        const double branch[2] = {0.4, 0.6};
        std::memcpy(p, branch, sizeof branch);
        for (std::size_t k = 0; k < probabilities.size(); ++k) {
            std::uint8_t* alt_at =
                policy_store_take(store, kAlternativeRecordSize, 1, "lottery alternative data") -
                kAlternativeRecordSize;
            AlternativeRecord alt;
            if (probabilities[k] < 0)
                alt.set_no_probability();
            else
                alt.set_probability(probabilities[k]);
            // An alternative with probability 0 is a leaf: it gets a record but no payoff data
            // after it.
            if (!alt.is_leaf()) {
                std::uint8_t* pay = policy_store_take(store, 8) - 8;
                std::memcpy(pay, &payoffs[k], 8);
            }
            // Taken after the payoff, so that it points past all of this branch's data; for a leaf
            // it is just past the record itself. In memory the field holds an address, which
            // saving turns into an offset.
            alt.end = position_bits(store.cursor);
            alt.value = cell_from_double(payoffs[k]);
            write_alternative_record(alt_at, alt, false);
        }
        // The node record comes first in the stream but is written last, as its end is known only
        // when both alternatives have been stored.
        NodeRecord node;
        node.value = node.second_value = cell_from_double(5.0);
        node.end = position_bits(store.cursor);
        write_node_record(node_at, node);
        store.used_size = static_cast<std::uint64_t>(store.cursor - store.base);
        // Without this flag policy_store_write saves nothing and returns 0.
        context.distribution_collector.results_present = 1;
        context.expected_value = 5.0;
        context.certain_equivalent = 4.5;
    }

    // Saves the store through a sink that collects the bytes. The sink returns 0 to go on, while
    // the write itself returns 1 when the block is complete.
    Bytes saved() {
        Bytes out;
        const int result = policy_store_write(
            store,
            [&](const void* data, std::size_t n) {
                const auto* b = static_cast<const std::uint8_t*>(data);
                out.insert(out.end(), b, b + n);
                return 0;
            },
            true);
        EXPECT_EQ(result, 1);
        return out;
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
    fixture::TestHost host_;
};

TEST_F(PolicyStoreTest, SmallTreeBlockHasExactBytesAndLoadsBack) {
    record({-1.0f, -1.0f}, {2.0, 7.0});
    // 44 bytes of node record, 16 of branch probabilities, and for each of the two branches a
    // 20-byte record with an 8-byte payoff: 44 + 16 + 28 + 28 = 116.
    ASSERT_EQ(store.used_size, 116u);

    Bytes expected;
    // Header.
    le32(expected, 64);
    le32(expected, 1);
    le32(expected, 2);
    le32(expected, 1);
    le_double(expected, 5.0);
    le_double(expected, 4.5);
    le32(expected, 0);
    le32(expected, 0);
    le32(expected, 0);
    le32(expected, 0);  // start offset
    le32(expected, 4);  // flags: current layout
    le32(expected, 0);  // fat flag
    // The data size is the last field and starts at header byte 56.
    le64(expected, 116);
    // Node record: values, cells A and B, end offset, sample count.
    le_double(expected, 5.0);
    le_double(expected, 5.0);
    le64(expected, 0);
    le64(expected, 0);
    // In the block an end is counted from the start of the data, so the node, which spans
    // everything, ends at 116.
    le64(expected, 116);
    le32(expected, 0);
    le_double(expected, 0.4);
    le_double(expected, 0.6);
    // Alternatives: no probability, end offset, value; then the branch's payoff.
    le32(expected, 0xFFFF0000u);
    // The first alternative starts at 60, after the node record and the probabilities, and its
    // data ends at 60 + 28 = 88, where the second one starts. The word before it marks a missing
    // probability; as a float it is a NaN, so no real probability can equal it.
    le64(expected, 88);
    le_double(expected, 2.0);
    le_double(expected, 2.0);
    le32(expected, 0xFFFF0000u);
    le64(expected, 116);
    le_double(expected, 7.0);
    le_double(expected, 7.0);
    const Bytes block = saved();
    EXPECT_EQ(block, expected);

    // The data in memory keeps its pointers after the save.
    EXPECT_EQ(read_node_record(store.base).end, position_bits(store.base + 116));

    // Loading goes into a second context, so nothing left in the first store can make the
    // comparison succeed.
    RunContext other;
    other.compiled_model = &tree.model;
    PolicyDataStore& loaded = other.own_policy_store;
    std::size_t at = 0;
    // The header read returns the size of the data to come, and the data read goes on from the
    // same position in the block.
    ASSERT_EQ(policy_store_read_header(loaded, reader(block, at)), 116);
    ASSERT_EQ(policy_store_read_data(loaded, reader(block, at)), 1);
    EXPECT_EQ(loaded.recorded_depth, 2);
    EXPECT_EQ(other.expected_value, 5.0);
    EXPECT_EQ(other.certain_equivalent, 4.5);
    // After loading, the offsets have become addresses again, now relative to the new region.
    EXPECT_EQ(read_node_record(loaded.base).end, position_bits(loaded.base + 116));
    EXPECT_EQ(read_alternative_record(loaded.base + 60, false).end,
              position_bits(loaded.base + 88));
    EXPECT_EQ(read_alternative_record(loaded.base + 88, false).end,
              position_bits(loaded.base + 116));
    // Offset 44 is where the two branch probabilities start; they are compared as raw bytes.
    EXPECT_EQ(std::memcmp(loaded.base + 44, store.base + 44, 16), 0);
    // TearDown releases the fixture's own store, so this one is released here.
    policy_store_release(loaded, false, 0);
}

TEST_F(PolicyStoreTest, ZeroProbabilityAlternativeHasNoSubtreeData) {
    record({1.0f, 0.0f}, {2.0, 9.0});
    // 44 + 16 for the node and its probabilities, 28 for the branch with a payoff and 20 for the
    // leaf make 108.
    ASSERT_EQ(store.used_size, 108u);
    const Bytes block = saved();
    ASSERT_EQ(block.size(), 64u + 108u);
    // The leaf's end offset is just past its own record.
    EXPECT_EQ(block[64 + 88], 0x00);  // probability 0.0f
    // The leaf's record starts at data offset 88, and its end field follows the 4-byte
    // probability. The bytes are put together lowest first, as they were written.
    std::uint64_t end = 0;
    for (int i = 0; i < 8; ++i)
        end |= static_cast<std::uint64_t>(block[64 + 88 + 4 + i]) << (8 * i);
    EXPECT_EQ(end, 108u);

    RunContext other;
    other.compiled_model = &tree.model;
    std::size_t at = 0;
    // The leaf's end equals the size of the data, so the loader has to accept an end exactly at
    // the limit.
    ASSERT_EQ(policy_store_read_header(other.own_policy_store, reader(block, at)), 108);
    EXPECT_EQ(policy_store_read_data(other.own_policy_store, reader(block, at)), 1);
    policy_store_release(other.own_policy_store, false, 0);
}

TEST_F(PolicyStoreTest, DamagedBlocksAreRefused) {
    record({-1.0f, -1.0f}, {2.0, 7.0});
    const Bytes good = saved();
    struct Patch {
        // Counted from the start of the data; the 64 bytes of header are added where the patch is
        // applied.
        std::size_t at;  // data offset of an 8-byte field
        std::uint64_t value;
    };
    struct Case {
        const char* name;
        std::vector<Patch> patches;
        std::size_t cut;  // bytes dropped from the end
        int result;
    };
    // Offset 64 is the end field of the first alternative and 32 that of the node; 117 is one more
    // than the largest valid end, 116. The third case sets the top 16 bits of the first value,
    // which makes the record a reference, and puts its target, 4000, in the second value.
    const Case cases[] = {
        {"alternative end past the data", {{60 + 4, 5000}}, 0, -3},
        {"node end just past the data", {{32, 117}}, 0, -3},
        {"reference to a record outside the data", {{0, 0xFFFF000000000000ull}, {8, 4000}}, 0, -3},
        {"short data", {}, 10, -1},
    };
    for (const Case& c : cases) {
        Bytes block = good;
        for (const Patch& p : c.patches) set64(block, 64 + p.at, p.value);
        // The block is shortened after patching, and the header still announces 116 bytes, so
        // cutting 10 leaves the source short during the data read.
        block.resize(block.size() - c.cut);
        shown.clear();
        RunContext other;
        other.compiled_model = &tree.model;
        std::size_t at = 0;
        // The header is intact in each case, so its read must succeed and the damage must show up
        // in the data.
        ASSERT_EQ(policy_store_read_header(other.own_policy_store, reader(block, at)), 116)
            << c.name;
        EXPECT_EQ(policy_store_read_data(other.own_policy_store, reader(block, at)), c.result)
            << c.name;
        // A refused block leaves no region behind, so nothing has to be released here.
        EXPECT_EQ(other.own_policy_store.base, nullptr) << c.name;
        if (c.result == -3) {
            EXPECT_EQ(shown, std::vector<std::string>{"Invalid file format."}) << c.name;
        }
    }

    // A record that runs past the announced size.
    Bytes cut = good;
    // Header byte 56 holds the data size. With 50 bytes the 44-byte node record fits, but the
    // probabilities after it would run to 60.
    set64(cut, 56, 50);
    cut.resize(64 + 50);
    RunContext other;
    other.compiled_model = &tree.model;
    std::size_t at = 0;
    ASSERT_EQ(policy_store_read_header(other.own_policy_store, reader(cut, at)), 50);
    EXPECT_EQ(policy_store_read_data(other.own_policy_store, reader(cut, at)), -3);

    // A model without a main sequence reads nothing.
    CompiledModel empty;
    // The same context is used again after a refused load; the position goes back to 0 so that the
    // undamaged block is read from its start.
    other.compiled_model = &empty;
    at = 0;
    ASSERT_EQ(policy_store_read_header(other.own_policy_store, reader(good, at)), 116);
    EXPECT_EQ(policy_store_read_data(other.own_policy_store, reader(good, at)), -6);
}

TEST_F(PolicyStoreTest, SavingAFullDiskOrForeignDataKeepsTheDataInMemory) {
    record({-1.0f, -1.0f}, {2.0, 7.0});
    // The address that the node's end must hold before and after each save that does not succeed.
    const std::uint64_t end = position_bits(store.base + 116);

    // The disk fills up while the data is written.
    int calls = 0;
    // The sink accepts the first call and fails from the second on, so the save breaks off
    // partway. Its code is passed through as the result of the write.
    EXPECT_EQ(
        policy_store_write(
            store, [&](const void*, std::size_t) { return ++calls == 1 ? 0 : kPolicyDiskFull; },
            true),
        kPolicyDiskFull);
    // An unfinished save must also leave addresses, not offsets, in the records, since the data in
    // memory stays in use.
    EXPECT_EQ(read_node_record(store.base).end, end);
    EXPECT_EQ(read_alternative_record(store.base + 60, false).end, position_bits(store.base + 88));

    // A stream whose position fields do not lie in the data is not saved at all.
    AlternativeRecord alt = read_alternative_record(store.base + 60, false);
    // 12345 is not an address inside the region, so it cannot be turned into an offset.
    alt.end = 12345;
    write_alternative_record(store.base + 60, alt, false);
    // Shared by the sinks of the calls below, so a single byte written by one of them would show
    // in the later checks too.
    std::size_t written = 0;
    EXPECT_EQ(policy_store_write(
                  store,
                  [&](const void*, std::size_t n) {
                      written += n;
                      return 0;
                  },
                  true),
              0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read_node_record(store.base).end, end);

    // Nothing is written when disabled or without results.
    EXPECT_EQ(policy_store_write(
                  store,
                  [&](const void*, std::size_t n) {
                      written += n;
                      return 0;
                  },
                  false),
              0);
    context.distribution_collector.results_present = 0;
    EXPECT_EQ(policy_store_write(
                  store,
                  [&](const void*, std::size_t n) {
                      written += n;
                      return 0;
                  },
                  true),
              0);
    EXPECT_EQ(written, 0u);
}

TEST_F(PolicyStoreTest, HeaderReader) {
    // Builds a header from the fields that decide the outcome and gives the others fixed values
    // that the last part of the test looks for.
    auto header = [](std::uint32_t size, std::uint32_t word4, std::uint32_t flags,
                     std::uint64_t used) {
        Bytes b;
        le32(b, size);
        le32(b, word4);
        le32(b, 3);
        le32(b, 1);
        le_double(b, 0);
        le_double(b, 0);
        le32(b, 0);
        le32(b, 0);
        le32(b, 8);
        le32(b, 40);
        le32(b, flags);
        le32(b, 1);
        le64(b, used);
        // Cuts or pads the bytes to the announced size but leaves at least 8, so the size word and
        // word 4 can be read. A size of 40 therefore loses the data size field, and 65 gains one
        // zero byte.
        b.resize(std::max<std::size_t>(size, 8));
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::int64_t result;
    };
    // A result of 0 or more is the size of the data. -1 stands for a header that cannot be read or
    // has an impossible size, and -2 for one that announces data without the current layout.
    const Case cases[] = {
        {"64 bytes with data", header(64, 1, 4, 500), 500},
        {"64 bytes without data", header(64, 0, 0, 0), 0},
        {"65 bytes", header(65, 1, 4, 500), -1},
        {"size below 8", header(4, 1, 4, 500), -1},
        {"shorter than 8 bytes", Bytes{64, 0, 0}, -1},
        {"40 bytes, word 4 clear", header(40, 0, 4, 500), 0},
        {"40 bytes, word 4 set", header(40, 1, 4, 500), -2},
        {"data without the layout flag", header(64, 0, 0, 500), -2},
        {"word 4 without the layout flag", header(64, 1, 0, 0), -2},
        {"truncated header",
         [&] {
             // The header announces 64 bytes but the source ends after 30, unlike the cases where
             // the bytes match the announced size.
             Bytes b = header(64, 1, 4, 500);
             b.resize(30);
             return b;
         }(),
         -1},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(policy_store_read_header(store, reader(c.bytes, at)), c.result) << c.name;
    }
    // A full header restores the start offset, flags, fat flag and option words at once.
    std::size_t at = 0;
    const Bytes full = header(64, 1, 4 | 2, 500);
    // The layout flag 4 together with flag 2 gives the 6 expected below, and the 500 is passed
    // back as the data size.
    ASSERT_EQ(policy_store_read_header(store, reader(full, at)), 500);
    EXPECT_EQ(store.start_offset, 40u);
    EXPECT_EQ(store.flags, 6u);
    EXPECT_EQ(store.records_attributes, 1);
    EXPECT_EQ(policy_store_globals.policy_option_words[2], 8);
    // The option words are global, unlike the store, so the 8 that was read is cleared for the
    // tests that follow.
    policy_store_globals.policy_option_words[2] = 0;
}

// The small tree needs less than one granule, so the reservation has its least size: two granules,
// of which the last stays uncommitted.
TEST_F(PolicyStoreTest, TinyReservationCommitsAllButTheLastGranule) {
    const std::uint64_t g = policy_store_granule();
    ASSERT_TRUE(policy_store_reserve(store));
    EXPECT_EQ(store.reserved_size, 2 * g);
    EXPECT_EQ(store.committed_size, g);
    policy_store_rewind(store);
    // Takes the whole committed part at once, so the cursor stands exactly at its end.
    std::uint8_t* end = policy_store_take(store, static_cast<std::uint32_t>(g));
    std::memset(store.base, 0xAB, g);  // the whole committed part is writable
    EXPECT_EQ(end, store.base + g);
    // One more byte would need the last granule, so the take raises the memory error, and the
    // commitment must stay as it was.
    EXPECT_EQ(raised([&] { policy_store_take(store, 1); }), kPolicyMemoryMessage);
    EXPECT_EQ(store.committed_size, g);
}

TEST_F(PolicyStoreTest, LargeEstimatesGrowInStepsAndAreCapped) {
    const std::uint64_t g = policy_store_granule();
    sequence_fields(tree.model).path_count = 1e6;
    const std::uint64_t estimate = policy_store_estimate(store);
    // 16 + 44 + 16 = 76 bytes per path, so a million paths are estimated at 76,000,000 bytes.
    EXPECT_EQ(estimate, 1000000ull * (8 * 2 + 44 + 8 * 2 * 1));
    ASSERT_TRUE(policy_store_reserve(store));
    EXPECT_EQ(store.committed_size, kPolicyCommitStep - g);
    policy_store_rewind(store);
    std::uint64_t previous = store.committed_size;
    // Thirty takes of 1 MiB each. Filling each piece at once shows that it is really committed,
    // and the comparison with the previous size shows that one take adds at most one step.
    for (int i = 0; i < 30; ++i) {
        std::uint8_t* end = policy_store_take(store, 1 << 20);
        std::memset(end - (1 << 20), i, 1 << 20);
        EXPECT_GE(store.committed_size, static_cast<std::uint64_t>(end - store.base));
        EXPECT_LE(store.committed_size - previous, kPolicyCommitStep);
        previous = store.committed_size;
    }
    // However far the region grows, the last granule of the reservation stays uncommitted.
    EXPECT_LE(store.committed_size, store.reserved_size - g);
    policy_store_release(store, false, 0);
    EXPECT_EQ(store.base, nullptr);

    // 3e9 paths at 76 bytes would be 228 thousand million bytes, so the estimate must stop at the
    // cap.
    sequence_fields(tree.model).path_count = 3e9;
    EXPECT_EQ(policy_store_estimate(store), kPolicyEstimateCap);

    sequence_fields(tree.model).path_count = 2e9;
    // With this many attributes per path the reservation, too, is held at its upper limit.
    sequence_fields(tree.model).attribute_count = 100000;
    ASSERT_TRUE(policy_store_reserve(store));
    EXPECT_EQ(store.reserved_size, kPolicyMaxReservation);
}

// A recording's region, once released, serves the next recording of the same size: it reads
// as zeros wherever the last one wrote and has the first step committed, as a fresh region
// has; this holds for a little data (cleared byte by byte), much data (pages given back), data
// beyond the first step (the extra commitment taken back) and data whose extent another store's
// takes hid.
TEST_F(PolicyStoreTest, AReleasedRegionServesTheNextRecordingAsAFreshOne) {
    const std::uint64_t g = policy_store_granule();
    sequence_fields(tree.model).path_count = 1e6;
    struct Case {
        const char* name;
        // In bytes, taken in pieces of at most 1 MiB: 5000 is a single piece, and 12 MiB are
        // twelve.
        std::uint32_t written;
        bool other_store_between;
    };
    const Case cases[] = {
        {"a little data", 5000, false},
        {"much data", 3u << 20, false},
        {"beyond the first step", 12u << 20, false},
        {"another store took in between", 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(policy_store_reserve(store));
        const std::uint64_t reserved = store.reserved_size;
        policy_store_rewind(store);
        for (std::uint32_t done = 0; done < c.written; done += 1u << 20) {
            const std::uint32_t n = std::min(c.written - done, 1u << 20);
            std::uint8_t* end = policy_store_take(store, n);
            // A value other than zero, so that any byte the release fails to clear is found by the
            // zero count below.
            std::memset(end - n, 0xAB, n);
        }
        // Declared in each case, used in one. The release further down runs either way, so it has
        // to accept a store that reserved nothing.
        RunContext other_context;
        PolicyDataStore& other = other_context.own_policy_store;
        if (c.other_store_between) {
            other.compiled_model = &tree.model;
            // Reserved while the first store still holds its region, so the two regions are
            // separate and the takes of both are interleaved.
            ASSERT_TRUE(policy_store_reserve(other));
            policy_store_rewind(other);
            std::memset(policy_store_take(other, 100) - 100, 0xCD, 100);
        }
        policy_store_release(store, false, 0);
        policy_store_release(other, false, 0);
        ASSERT_EQ(store.base, nullptr);

        ASSERT_TRUE(policy_store_reserve(store));
        EXPECT_EQ(store.reserved_size, reserved);
        EXPECT_EQ(store.committed_size, kPolicyCommitStep - g);
        const std::uint8_t* p = store.base;
        // Reading stops at the committed size, since touching reserved but uncommitted memory
        // would crash the test.
        const std::uint64_t readable = std::min<std::uint64_t>(c.written, store.committed_size);
        EXPECT_EQ(std::count(p, p + readable, 0), static_cast<std::ptrdiff_t>(readable));
        // The region still grows in steps to the data's old extent.
        policy_store_rewind(store);
        // Nothing is written this time: each newly taken piece must be zero as it comes, including
        // those that lie beyond the first commitment.
        for (std::uint32_t done = 0; done < c.written; done += 1u << 20) {
            const std::uint32_t n = std::min(c.written - done, 1u << 20);
            std::uint8_t* end = policy_store_take(store, n);
            EXPECT_EQ(std::count(end - n, end, 0), static_cast<std::ptrdiff_t>(n));
        }
        policy_store_release(store, false, 0);
    }
}

TEST_F(PolicyStoreTest, SampleIndexTableFitsTheReservation) {
    // With simulation on, the estimate also has to cover a table with one 4-byte entry per sample:
    // 100000 * 4 = 400000 bytes.
    context.rollback_state.flags.simulation_mode = 2;
    options.samples_initial = 100000;
    const std::uint64_t g = policy_store_granule();
    ASSERT_GE(policy_store_estimate(store), 400000u);
    ASSERT_TRUE(policy_store_reserve(store));
    EXPECT_GT(store.reserved_size, 2 * g);
    policy_store_write_sample_table(store, 100000);
    // The table sits at the start of the region, so the records begin behind it.
    EXPECT_EQ(store.start_offset, 400000u);
    // Entry i holds i. The samples are both ends of the table and 65535, the largest index that
    // fits in 16 bits.
    for (std::uint32_t i : {0u, 1u, 65535u, 99999u}) {
        std::uint32_t v;
        std::memcpy(&v, store.base + 4ull * i, 4);
        EXPECT_EQ(v, i);
    }
    // A rewind goes back to the start of the records and not to the base, so that a new recording
    // leaves the table alone.
    EXPECT_EQ(policy_store_rewind(store), store.base + 400000);
}

TEST_F(PolicyStoreTest, ReleaseKeepsDataAnOwnerStillNeeds) {
    ASSERT_TRUE(policy_store_reserve(store));
    store.flags = 2;
    context.rollback_state.policy.keep_policy_data = 1;
    // While the data is still needed a release clears the flags but keeps the region; the same
    // call frees it once the flag is off.
    policy_store_release(store, false, 0);
    EXPECT_NE(store.base, nullptr);
    EXPECT_EQ(store.flags, 0u);
    context.rollback_state.policy.keep_policy_data = 0;
    policy_store_release(store, false, 0);
    EXPECT_EQ(store.base, nullptr);
    EXPECT_EQ(store.reserved_size, 0u);
}

TEST(PolicyRecords, FieldsSitAtTheirOffsets) {
    NodeRecord node;
    node.value = 0x0102030405060708ull;
    node.second_value = 0x1112131415161718ull;
    // A mark takes the top 16 bits of a cell and leaves the lower bits for a value: here 0 in the
    // first cell and 7 in the second.
    node.cell_a = with_mark(0, kMarkHalted);
    node.cell_b = with_mark(7, kMarkSingleSample);
    node.end = 0x2122232425262728ull;
    node.sample_count = 0x31323334;
    std::uint8_t bytes[kNodeRecordSize];
    write_node_record(bytes, node);
    // The fields are stored lowest byte first, so byte 0 is the 08 at the end of the first value,
    // and byte 15 is the 11 at the start of the second.
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[15], 0x11);
    // The first cell occupies bytes 16 to 23, so its mark is in bytes 22 and 23; the second
    // occupies 24 to 31, with its 7 in byte 24.
    EXPECT_EQ(bytes[22], 0xFF);
    EXPECT_EQ(bytes[23], 0xFF);
    EXPECT_EQ(bytes[24], 7);
    EXPECT_EQ(bytes[30], 0xFE);
    EXPECT_EQ(bytes[32], 0x28);
    // Byte 43 is the last one of the 44-byte record and holds the highest byte of the sample
    // count.
    EXPECT_EQ(bytes[43], 0x31);
    const NodeRecord back = read_node_record(bytes);
    EXPECT_TRUE(back.is_halted());
    EXPECT_TRUE(back.single_sample());
    EXPECT_FALSE(back.is_reference());
    EXPECT_EQ(back.end, node.end);
    EXPECT_EQ(back.sample_count, node.sample_count);

    struct Case {
        bool utility;
        std::uint32_t size;
    };
    for (const Case& c :
         {Case{false, kAlternativeRecordSize}, Case{true, kAlternativeRecordSizeUtility}}) {
        std::uint8_t alt_bytes[32];
        // Fills the buffer with a known byte, so that a write past the end of the shorter or the
        // longer record can be seen.
        std::memset(alt_bytes, 0xCC, sizeof alt_bytes);
        AlternativeRecord alt;
        alt.set_probability(0.25f);
        alt.end = 0x0A0B;
        alt.value = cell_from_double(3.5);
        alt.utility_value = cell_from_double(-1.5);
        write_alternative_record(alt_bytes, alt, c.utility);
        EXPECT_EQ(alt_bytes[c.size], 0xCC) << c.utility;  // nothing written past the record
        EXPECT_EQ(alt_bytes[4], 0x0B);
        const AlternativeRecord read = read_alternative_record(alt_bytes, c.utility);
        EXPECT_EQ(read.probability(), 0.25f);
        EXPECT_FALSE(read.is_leaf());
        EXPECT_EQ(cell_to_double(read.value), 3.5);
        // The record without utility has no room for the second value, so reading it back gives
        // 0.0 and not the -1.5 that was set.
        EXPECT_EQ(cell_to_double(read.utility_value), c.utility ? -1.5 : 0.0);
    }
}

TEST(LotteryIndex, FollowsKeyStatesIncrementally) {
    Event a{}, b{}, dropped{};
    // The cache is given a key count but no pointer to its keys: it expects them directly behind
    // itself, which is why the two are placed together.
    struct CacheBlock {
        LotteryCache cache;
        LotteryCacheKey keys[3];
    } block{};
    // One slot for each of the 3 * 4 combinations of the two live keys; bytes of 0xFF stand for
    // slots not yet written.
    std::uint8_t slots[12 * kLotterySlotBytes];
    std::memset(slots, 0xFF, sizeof slots);
    block.cache.data = slots;
    block.cache.key_count = 3;
    block.cache.data_size = sizeof slots;
    // The third number is the key's stride: a slot's index is 4 times the state of a plus the
    // state of b, so states 2 and 3 give 11.
    block.keys[0] = {&a, 0, 4, 0};         // 3 states
    block.keys[1] = {&b, 0, 1, 0};         // 4 states
    block.keys[2] = {&dropped, 0, 0, -1};  // dropped by the compiler
    struct Step {
        int a, b, dropped;
        std::int32_t index;
        bool emptied;
    };
    // The index is updated by the change in each key, so the order of the steps matters. A dropped
    // key adds nothing to the index, but when its state changes the table is emptied, once, and
    // the repeated last step finds nothing new.
    const Step steps[] = {
        {0, 0, 0, 0, false}, {1, 0, 0, 4, false}, {2, 3, 0, 11, false},
        {0, 3, 0, 3, false},  // a key stepping from 2 back to 0 gives its whole contribution back
        {0, 1, 0, 1, false}, {2, 2, 1, 10, true}, {2, 2, 1, 10, false},
    };
    LotterySlot out{};
    for (const Step& s : steps) {
        a.current_state = s.a;
        b.current_state = s.b;
        dropped.current_state = s.dropped;
        EXPECT_EQ(update_lottery_index(block.cache), s.emptied) << s.index;
        EXPECT_EQ(block.cache.reserved, s.index);
        // For a live key this field holds the amount it currently adds to the index; a negative
        // value there marks a key as dropped.
        EXPECT_EQ(block.keys[0].dropped, 4 * s.a);
        // Each slot is written at the index it belongs to.
        if (!read_lottery_slot(block.cache, out))
            write_lottery_slot(block.cache, {double(s.index), 0.5, 0, 1, 2});
        // Each slot was stored with its own index as the expected value, so reading the wrong slot
        // would show up in the next check.
        ASSERT_TRUE(read_lottery_slot(block.cache, out));
        EXPECT_EQ(out.expected_value, s.index);
    }
    // The dropped key's change emptied the table before the last two slots were written.
    block.cache.reserved = 11;
    // Index 11 was written in the third step, but the table has been emptied since, so the slot
    // must count as unwritten.
    EXPECT_FALSE(read_lottery_slot(block.cache, out));
}

TEST_F(PolicyStoreTest, RunContextReleaseFreesTheRegionThroughTheInstalledHook) {
    // A copy and not a reference, since the hooks are global and the install below overwrites
    // them.
    const RunContextResetHooks saved = run_context_reset_hooks();
    install_policy_store_hooks();
    ASSERT_TRUE(policy_store_reserve(store));
    // The context reaches the store through the installed hook, so an empty base afterwards shows
    // that the hook was called and released the region.
    context.ReleaseResults(true, false);
    EXPECT_EQ(store.base, nullptr);
    run_context_reset_hooks() = saved;
}

}  // namespace
}  // namespace jov

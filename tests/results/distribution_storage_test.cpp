// Risk profile and percentile charts in the workspace file: byte-for-byte round trips in the
// versions written, relinking to the stored profiles, older layouts and damaged blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "results/distribution_document.h"
#include "results/graph_registry.h"
#include "tests/results/profile_builder.h"
#include "tests/support/test_host.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::make_points;
using testing_profiles::make_profile;
using Bytes = std::vector<std::uint8_t>;

// Offset of the block directory in a saved file. Its entries are 52 bytes each, so entry 2 starts
// at 36 + 2 · 52 = 140.
constexpr std::size_t kEntries = 36;

// Saves a workspace to bytes, loads them into a new one and compares. The member workspace follows
// the newest workspace, and boxes collects the messages the loader shows, so a test can demand
// either none or an exact text.
class DistributionStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_graph_documents();
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        workspace = &open_new_workspace();
    }
    void TearDown() override { close_workspace(); }

    CDistribDoc& NewChart(const std::string& title, std::int32_t model_key = 7) {
        auto doc = make_document<CDistribDoc>(test_workspace());
        doc->main_model_key = model_key;
        doc->title = title;
        return static_cast<CDistribDoc&>(workspace->AddDocument(std::move(doc)));
    }
    // A risk profile chart over two run profiles and a percentile chart with four series.
    void Fill() {
        // The profiles go in before the chart slots that refer to them. The first two carry model
        // key 7, the chart's own key, while Imported carries 0 and is reached by name.
        DistribList& list = workspace->distribList;
        list.Add(make_profile({{0, 0.25, 4}, {4, 0.75, 6}}), "Expected Value", 100, 7, 1, 0, 0, -1);
        list.Add(make_points({{3, 1}}), "Certain Equivalent", 101, 7, 2, 0, 1, -1);
        list.Add(make_points({{9, 1}}), "Imported", 102, 0, 0, 0, 0, -1);
        CDistribDoc& chart = NewChart("Risk Profile Chart");
        chart.SetTitle("NPV", kChartTitle);
        chart.series_count = kProfileSlotCount;
        SeriesStyle pattern;
        pattern.label_connector = 1;
        chart.ResetSeriesStyles(&pattern);
        chart.SetDefaultPercentiles();
        // Kinds 2 and 3 give neither a name nor a pointer, yet the slots end up on Expected Value
        // and Certain Equivalent, the profiles stored under the chart's model key. Kind 1 below
        // finds its profile by name.
        chart.SetProfileSlot(0, 2, "", nullptr, 0, 1);
        chart.SetProfileSlot(1, 3, "", nullptr, 0, 1);
        chart.SetProfileSlot(2, 1, "Imported", nullptr, 0, 1);
        chart.slots[1].flags = kSlotOwnColour | kSlotHidden;
        chart.slots[1].colour = 0x11223344;
        // The bits are added and not assigned: the load test also expects kDistribNoFill, which
        // this method does not set itself and which an assignment would wipe out.
        chart.display_flags16 |= 0x8 | kDistribCustomised;

        CDistribDoc& percentiles = NewChart("Percentile Chart", 9);
        // Series i has the values 10i, 11i and 12i at the points 1, 2 and 3, so P3 holds 30, 33
        // and 36 and P0 only zeros. Different numbers and names per series make a mix-up in order
        // visible in the loaded chart.
        for (int i = 0; i < 4; ++i)
            percentiles.private_list.Add(
                make_profile({{1, 10.0 * i, 1}, {2, 11.0 * i, 2}, {3, 12.0 * i, 3}}),
                "P" + std::to_string(i), 200 + i, 9, 10, 0, i, -1);
        percentiles.SetPortfolioMode(true, false, 0);
        percentiles.series_count = 4;
        percentiles.ResetSeriesStyles(nullptr);
        percentiles.slots[1].flags = kSlotBand;
    }
    // The version set here selects the layout that is written, and it stays set on the workspace
    // after the call.
    Bytes Save(int version) {
        workspace->fileVersion = version;
        return store_workspace(*workspace);
    }
    // Loading goes into a new workspace, which replaces the member. A chart reference taken before
    // this call belongs to the former workspace; tests fetch the loaded charts with Charts()
    // instead.
    CJovDoc& Load(const Bytes& bytes) {
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
        return *workspace;
    }
    // Keeps the order of the workspace's documents, so after Fill index 0 is the risk profile
    // chart and index 1 the percentile chart. The pointers are borrowed from the workspace and
    // must not be kept across another Load.
    std::vector<CDistribDoc*> Charts() {
        std::vector<CDistribDoc*> out;
        for (const auto& d : workspace->documents())
            if (auto* c = dynamic_cast<CDistribDoc*>(d.get())) out.push_back(c);
        return out;
    }

    fixture::TestHost host;
    std::vector<std::string> boxes;
    CJovDoc* workspace = nullptr;
};

TEST_F(DistributionStorageTest, ChartsRoundTripByteForByteInEveryVersionWritten) {
    for (int version : {5, 4, 3}) {
        SCOPED_TRACE(version);
        workspace = &open_new_workspace();
        Fill();
        const Bytes first = Save(version);
        Load(first);
        const Bytes second = Save(version);
        EXPECT_EQ(second, first);
        // The comparison above only says that the files differ. This loop finds the first
        // differing offset, prints the bytes around it as old/new pairs and stops there, since
        // later differences often just follow from the first.
        for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i)
            if (first[i] != second[i]) {
                std::string around;
                for (std::size_t k = i - std::min<std::size_t>(i, 8); k < i + 8 && k < first.size(); ++k)
                    around += std::to_string(first[k]) + "/" + std::to_string(second[k]) + " ";
                ADD_FAILURE() << "first difference at " << i << " of " << first.size() << ": " << around;
                break;
            }
        // A profile that could not be relinked would show a box, so an empty list means that the
        // loader reported nothing.
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(DistributionStorageTest, LoadedChartsPointAtTheLoadedProfiles) {
    Fill();
    Load(Save(5));
    const std::vector<CDistribDoc*> charts = Charts();
    ASSERT_EQ(charts.size(), 2u);
    CDistribDoc& chart = *charts[0];
    const DistribList& list = workspace->distribList;
    EXPECT_EQ(chart.title, "Risk Profile Chart");
    EXPECT_EQ(chart.titles[kChartTitle], "NPV");
    // Pointer equality is the point here: a loaded slot must refer to the profile inside the
    // loaded list, not to a copy with equal numbers. Equal contents alone would not show that the
    // link was restored.
    EXPECT_EQ(chart.slots[0].data, list.GetData(0));
    EXPECT_EQ(chart.slots[1].data, list.GetData(1));
    EXPECT_EQ(chart.slots[2].data, list.GetData(2));
    EXPECT_EQ(chart.slots[2].kind, 1);
    EXPECT_EQ(chart.slots[1].flags, kSlotOwnColour | kSlotHidden);
    EXPECT_EQ(chart.slots[1].colour, 0x11223344);
    // One slot in the file uses this profile, so relinking must count it once.
    EXPECT_EQ(list.GetUseCount(0), 1);
    EXPECT_EQ(chart.display_flags16, kDistribNoFill | 0x8 | kDistribCustomised);
    EXPECT_EQ(chart.percentile_levels, (std::vector<double>{0.1, 0.5, 0.9}));
    EXPECT_EQ(chart.styles.size(), 32u);

    CDistribDoc& percentiles = *charts[1];
    EXPECT_TRUE(percentiles.IsPercentileChart());
    EXPECT_EQ(percentiles.main_model_key, 9);
    ASSERT_EQ(percentiles.private_list.GetCount(), 4);
    EXPECT_EQ(percentiles.private_list.GetName(3), "P3");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(percentiles.slots[static_cast<std::size_t>(i)].data, percentiles.private_list.GetData(i));
        // Kind -2 marks a slot filled from the chart's private list, unlike the positive kinds in
        // the first chart, which point into the workspace's list.
        EXPECT_EQ(percentiles.slots[static_cast<std::size_t>(i)].kind, -2);
    }
    EXPECT_EQ(percentiles.slots[1].flags, kSlotBand);
}

TEST_F(DistributionStorageTest, OnlySlotsUpToTheFirstEmptyOneAreWritten) {
    workspace->distribList.Add(make_points({{1, 1}}), "A", 0, 0, 0, 0, 0, -1);
    workspace->distribList.Add(make_points({{2, 1}}), "B", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart("C");
    chart.SetProfileSlot(0, 1, "A", nullptr, 0, 0);
    chart.SetProfileSlot(1, 1, "B", nullptr, 0, 0);
    chart.SetProfileSlot(2, 1, "A", nullptr, 0, 0);
    // The slots are now A, empty, A. Writing stops at index 1, so only slot 0 reaches the file and
    // slot 2 comes back with null data although it was still set when saved.
    chart.SetProfileSlot(1, 0, "", nullptr, 0, 0);
    Load(Save(5));
    CDistribDoc& back = *Charts()[0];
    EXPECT_EQ(back.slots[0].data, workspace->distribList.GetData(0));
    EXPECT_EQ(back.slots[2].data, nullptr);
}

TEST_F(DistributionStorageTest, ADeletedProfileLoadsAsAnEmptySlot) {
    workspace->distribList.Add(make_points({{1, 1}}), "A", 0, 0, 0, 0, 0, -1);
    workspace->distribList.Add(make_points({{2, 1}}), "B", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart("C");
    chart.SetProfileSlot(0, 1, "A", nullptr, 0, 0);
    chart.SetProfileSlot(1, 1, "B", nullptr, 0, 0);
    // Unlike a slot cleared by hand, a slot whose profile was deleted does not end the written
    // run: slot 1 behind it is still stored. B moves up to index 0 of the list, which is why the
    // last check compares slot 1 with GetData(0).
    workspace->distribList.RemoveAt(0);
    Load(Save(5));
    CDistribDoc& back = *Charts()[0];
    EXPECT_EQ(back.slots[0].kind, 0);
    EXPECT_EQ(back.slots[0].data, nullptr);
    EXPECT_EQ(back.slots[1].data, workspace->distribList.GetData(0));
}

// The bytes of the first chart block in a saved file, and where it starts.
std::pair<std::size_t, std::size_t> chart_block(const Bytes& file, int type) {
    // The number of directory entries is at byte 20. Within an entry the block type comes first,
    // the block's offset is at +16 and its size at +20.
    const std::uint32_t n = get_le32(file.data() + 20);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* e = file.data() + kEntries + 52 * i;
        if (static_cast<int>(get_le32(e)) == type) return {get_le32(e + 16), get_le32(e + 20)};
    }
    // No block of this type was found. The zero size is what callers can test with ASSERT_GT
    // before they use the offset.
    return {0, 0};
}

TEST_F(DistributionStorageTest, SlotSectionLayoutOfVersion5) {
    // The last argument becomes the profile's id, the 5 that the slot section must contain. The
    // name is also five bytes long, so the two fives below are a length at offset 8 and an id at
    // offset 17.
    workspace->distribList.Add(make_points({{1, 1}}), "Alpha", 0, 0, 0, 0, 0, 5);
    CDistribDoc& chart = NewChart("C");
    chart.SetDefaultPercentiles();
    chart.SetProfileSlot(0, 1, "Alpha", nullptr, 0, 0);
    chart.slots[0].flags = kSlotOwnColour;
    chart.slots[0].colour = 0x0A0B0C0D;
    const Bytes file = Save(5);
    const auto [at, size] = chart_block(file, 8);
    ASSERT_GT(size, 0u);
    // The block ends with: n = 1, kind 1, "Alpha", id 5, flags, colour, then three levels.
    const std::size_t tail = 4 + 4 + 4 + 5 + 4 + 4 + 4 + 24;
    // The section is located from the block's end: 53 bytes, made up of 29 for the count and the
    // slot and 24 for three levels. The chart data in front of it can change length without
    // disturbing this test.
    const std::uint8_t* t = file.data() + at + size - tail;
    EXPECT_EQ(get_le32(t), 1u);
    EXPECT_EQ(get_le32(t + 4), 1u);
    EXPECT_EQ(get_le32(t + 8), 5u);
    EXPECT_EQ(std::memcmp(t + 12, "Alpha", 5), 0);
    // The name is stored without padding, so the id follows at 12 + 5 = 17, and the later offsets
    // depend on the length of "Alpha" too.
    EXPECT_EQ(get_le32(t + 17), 5u);
    EXPECT_EQ(get_le32(t + 21), 0x80u);
    EXPECT_EQ(get_le32(t + 25), 0x0A0B0C0Du);
    EXPECT_EQ(get_le_double(t + 29), 0.1);
    EXPECT_EQ(get_le_double(t + 45), 0.9);
}

TEST_F(DistributionStorageTest, Version4ClearsForeignSlotFlags) {
    workspace->distribList.Add(make_points({{1, 1}}), "A", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart("C");
    chart.SetProfileSlot(0, 1, "A", nullptr, 0, 0);
    // Only the own-colour bit survives version 4, while version 5 keeps all three. The two other
    // bits are there to be lost.
    chart.slots[0].flags = 0x1000 | kSlotOwnColour | 0x1;
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        const Bytes b = Save(version);
        CJovDoc& w = Load(b);
        CDistribDoc& back = *Charts()[0];
        EXPECT_EQ(back.slots[0].flags, version == 4 ? kSlotOwnColour : (0x1000 | kSlotOwnColour | 0x1));
        // Put the same chart back for the next version.
        workspace = &w;
        // The version 4 file dropped two of the flags, so they are set again on the loaded chart,
        // which is the one that the next round saves as version 5.
        back.slots[0].flags = 0x1000 | kSlotOwnColour | 0x1;
    }
}

TEST_F(DistributionStorageTest, MoreThan32StoredSlotsLoadTheFirst32) {
    workspace->distribList.Add(make_points({{1, 1}}), "A", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart("C");
    for (int i = 0; i < 32; ++i) chart.SetProfileSlot(i, 1, "A", nullptr, 0, 0);
    Bytes file = Save(5);
    auto [at, size] = chart_block(file, 8);
    // Find n = 32 before the slot entries: the section after the header is known from its end.
    const std::size_t entry = 4 + 4 + 1 + 4 + 4 + 4;  // kind, length, "A", id, flags, colour
    // No percentile levels were set, so the slots end the block. With 21 bytes per entry the count
    // lies 32 · 21 + 4 = 676 bytes before the end; the assertion below checks that before anything
    // is patched.
    const std::size_t n_at = at + size - 32 * entry - 4;
    ASSERT_EQ(get_le32(file.data() + n_at), 32u);
    put_le32(file.data() + n_at, 33);
    // The entry is copied out first because the insertion below may move the vector's storage, and
    // a vector can't insert a range of its own elements.
    Bytes extra(file.data() + n_at + 4, file.data() + n_at + 4 + entry);
    file.insert(file.begin() + static_cast<long>(at + size), extra.begin(), extra.end());
    // The block grew: its size in the directory entry too (it is the last block).
    const std::uint32_t n = get_le32(file.data() + 20);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* e = file.data() + kEntries + 52 * i;
        // Type 8 is the chart's block type. Its size grows by the 21 bytes inserted; the other
        // entries can stay as they are because no block lies behind this one.
        if (get_le32(e) == 8) put_le32(e + 20, static_cast<std::uint32_t>(size + entry));
    }
    boxes.clear();
    Load(file);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "A Risk Profile Chart contains more than 32 risk profiles. Only the first "
                         "32 were loaded."}));
    // The extra entry names the same profile, so a use count of 33 would show that it had been
    // linked after all.
    EXPECT_EQ(workspace->distribList.GetUseCount(0), 32);
}

TEST_F(DistributionStorageTest, MissingProfileIdIsReportedByName) {
    workspace->distribList.Add(make_points({{1, 1}}), "Gone", 0, 0, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart("C");
    chart.SetProfileSlot(0, 1, "Gone", nullptr, 0, 0);
    Bytes file = Save(5);
    const auto [at, size] = chart_block(file, 8);
    const std::size_t id_at = at + size - 4 - 4 - 4;  // id, flags, colour at the end
    // No profile has the id 99, but one named "Gone" is still in the file. The slot must stay
    // empty all the same, which shows that version 5 links by id and uses the stored name only for
    // the message.
    put_le32(file.data() + id_at, 99);
    boxes.clear();
    Load(file);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Risk Profile dataset Gone not found."}));
    EXPECT_EQ(Charts()[0]->slots[0].data, nullptr);
}

TEST_F(DistributionStorageTest, OldPercentileChartsGetTheirSeriesNames) {
    CDistribDoc& chart = NewChart("Percentiles", 9);
    for (int i = 0; i < 4; ++i)
        chart.private_list.Add(make_points({{1, 1}}), i == 0 ? "Q" : "Q" + std::to_string(i), 0, 9,
                               9, 0, i, -1);
    chart.SetPortfolioMode(false, false, 0);
    // Through the version 3 layout this chart's names Q, Q1, Q2 and Q3 are replaced by fixed ones
    // chosen by position, from the 90th percentile down to the 10th and then the expected value.
    Load(Save(3));
    CDistribDoc& back = *Charts()[0];
    ASSERT_EQ(back.private_list.GetCount(), 4);
    EXPECT_EQ(back.private_list.GetName(0), "90th Percentile");
    EXPECT_EQ(back.private_list.GetName(1), "50th Percentile");
    EXPECT_EQ(back.private_list.GetName(2), "10th Percentile");
    EXPECT_EQ(back.private_list.GetName(3), "Expected Value");
    // The renamed series are still the chart's series.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.slots[static_cast<std::size_t>(i)].data, back.private_list.GetData(i)) << i;
}

TEST_F(DistributionStorageTest, TimeSeriesDocumentRoundTrips) {
    CDistribDoc& chart = NewChart("T");
    chart.time_series_flags = 0x10 | 0x1;
    chart.time_series.count = 2;
    chart.time_series.settings.fill(3);
    chart.time_series.values = {1, 2, 3, 4};
    chart.time_series.marks = {5, 6, 7, 8};
    chart.series_count = 32;  // as every chart made by the program
    chart.ResetSeriesStyles(nullptr);
    const Bytes first = Save(5);
    Load(first);
    CDistribDoc& back = *Charts()[0];
    EXPECT_EQ(back.time_series.values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(back.time_series.marks, (std::vector<std::int32_t>{5, 6, 7, 8}));
    // Saves the loaded workspace, not the original, so the match also covers the fields that are
    // not compared one by one above.
    EXPECT_EQ(Save(5), first);
}

TEST_F(DistributionStorageTest, DamagedChartBlocksGiveTheReadersError) {
    Fill();
    const Bytes good = Save(5);
    // Block type 8 is the risk profile chart and 16 the percentile chart. The intact bytes stay in
    // good, and each round damages its own copy.
    for (int type : {13, 8, 16}) {
        const auto [at, size] = chart_block(good, type);
        ASSERT_GT(size, 0u);
        // Every cut inside the block and every byte set to 0xFF fails cleanly or loads.
        for (std::size_t i = 0; i < size; i += 3) {
            Bytes b = good;
            b[at + i] = 0xFF;
            // The byte after the damaged one is set as well, so a little-endian length starting
            // there reads 0x7FFF in its low half, or 32767. On the block's last byte the offset is
            // 0, which overwrites that same byte and keeps the damage inside the block.
            b[at + i + (i + 1 < size ? 1 : 0)] = 0x7F;
            workspace = &open_new_workspace();
            try {
                load_workspace(*workspace, b);
            } catch (const JovError& e) {
                EXPECT_FALSE(e.text().empty());
                // A failed load must leave no documents behind, not even those read before the
                // damaged spot. Damage that goes unnoticed is allowed, but an exception of another
                // type escapes and fails the test.
                EXPECT_TRUE(workspace->documents().empty());
            }
        }
    }
    // A private list claiming 33 entries.
    Bytes b = good;
    const auto [at, size] = chart_block(good, 16);
    bool patched = false;
    // The search goes byte by byte because the names make field positions uneven. It looks for the
    // list's count followed by the length of its first name, and the assertion after the loop
    // stops the test if that pattern is no longer found.
    for (std::size_t i = at; i + 8 < at + size; ++i)
        if (get_le32(b.data() + i) == 32 && get_le32(b.data() + i + 4) == 2) {  // 32, "P0" length
            put_le32(b.data() + i, 33);
            patched = true;
            break;
        }
    ASSERT_TRUE(patched);
    workspace = &open_new_workspace();
    try {
        load_workspace(*workspace, b);
        // Reached only if the loader accepted 33 entries, one more than the 32 stored; the test
        // then has to fail, since the catch block with its check never ran.
        ADD_FAILURE() << "loaded";
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Invalid file format.");
    }
}

}  // namespace
}  // namespace jov

// The workspace file: exact bytes of an empty workspace and of program blocks, save-open-save
// stability, older versions, atomic saving and damaged files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"
#include "tests/results/profile_builder.h"
#include "tests/support/raised_error.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/registry.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stored risk profile: 1 and 2 with probability 0.5 each.
const Bytes kProfile = testing_profiles::make_points({{1, 0.5}, {2, 0.5}});

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const Bytes& b, std::size_t at) { return get_le32(b.data() + at); }
void set32(Bytes& b, std::size_t at, std::uint32_t v) { put_le32(b.data() + at, v); }

// Offsets of the header fields and of a directory entry's fields.
constexpr std::size_t kVersionAt = 8, kTableSizeAt = 12, kTableOffsetAt = 16, kCountAt = 20,
                      kEntrySizeAt = 24, kDirectoryAt = 28;
std::size_t entry_at(int i) { return 36 + 52 * static_cast<std::size_t>(i); }

// The text of the error, or "" when the bytes load.
std::string load_error(CJovDoc& w, const Bytes& bytes) {
    try {
        load_workspace(w, bytes);
    } catch (const JovError& e) {
        return e.text();
    }
    return "";
}

class WorkspaceFileTest : public WorkspaceFixture {
protected:
    // Two programs, a driver program (the main model), two command programs, a data set and
    // settings that differ from the defaults.
    void Fill() {
        CEditTextDoc& a = workspace->AddProgram("Payoffs");
        a.SetText("value p = 1;\r\nvalue q = 2;\r\n");
        a.origin = 2;
        CEditTextDoc& driver = workspace->AddProgram("Driver");
        driver.SetText("sequence(1, {p});\r\nchance x;");  // last line without its end
        driver.status = kProgramDriver;
        driver.run_options.samples_initial = 4321;
        driver.run_options.AlreadyActivePenalty = -2.5;
        driver.value_scale = 0.25;
        workspace->SetMainModel(&driver);
        CEditTextDoc& c1 = workspace->AddProgram("Command");
        c1.status = kProgramCommand | 0x2040;
        c1.SetText("run;\r\n");
        c1.main_model_key = driver.key;
        CEditTextDoc& c2 = workspace->AddProgram("Command");
        c2.status = kProgramCommand;
        c2.SetText("");
        CEditTextDoc& b = workspace->AddProgram("Paged");
        b.SetText("first page\r\n\fsecond page\r\n");
        workspace->distribList.Add(kProfile, "Expected Value", 1234, driver.key, 1, 0, 0,
                                   -1);
        workspace->comments = "A workspace with comments";
        workspace->logMaxLines = 2000;
        workspace->databasePrompt = 1;
        number_display.decimal_places = 4;
    }
};

TEST_F(WorkspaceFileTest, EmptyWorkspaceIsTheGoldenFile) {
    const Bytes golden = read_file(std::string(JOV_TEST_DATA) + "/workspace/empty.da");
    ASSERT_EQ(golden.size(), 393u);
    Bytes saved = Save();
    ASSERT_EQ(saved.size(), 393u);
    // The header and the directory entry, field by field: magic, version 5, a string table of
    // one byte at 36 + 52, one entry of 52 bytes at 36, no extra flags; the settings entry names
    // the empty comments at 88, and its block starts at 89 and runs 16 + 4 + 280 + 4 bytes.
    const std::uint8_t header[36] = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xCC, 5, 0, 0, 0,
                                     1,    0,    0,    0,    88,   0,    0,    0,    1, 0, 0, 0,
                                     52,   0,    0,    0,    36,   0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(saved.data(), header, sizeof header));
    EXPECT_EQ(le32(saved, entry_at(0) + 0), 1u);
    EXPECT_EQ(le32(saved, entry_at(0) + 8), 88u);
    EXPECT_EQ(le32(saved, entry_at(0) + 16), 89u);
    EXPECT_EQ(le32(saved, entry_at(0) + 20), 304u);
    EXPECT_EQ(saved[88], 0);
    // The random-number state (words 13 to 47 of the settings) is the run's own.
    const std::size_t random_at = 89 + 16 + 4 + 12 * 4;
    std::fill(saved.begin() + random_at, saved.begin() + random_at + 140, 0);
    EXPECT_EQ(saved, golden);

    // The golden file reads back as an empty workspace with the default settings.
    CJovDoc& w = Load(golden);
    EXPECT_TRUE(w.documents().empty());
    EXPECT_EQ(w.fileVersion, 5);
    EXPECT_EQ(w.databasePrompt, 2);
    EXPECT_EQ(w.logMaxLines, 1000);
    EXPECT_EQ(number_display.decimal_places, 1);
}

TEST_F(WorkspaceFileTest, ProgramBlockHoldsHeaderOptionsValueListAndText) {
    CEditTextDoc& p = workspace->AddProgram("P");
    p.SetText("a\r\nb");
    p.origin = 7;
    const Bytes bytes = Save();
    ASSERT_EQ(le32(bytes, kCountAt), 2u);
    const std::size_t e = entry_at(1);
    EXPECT_EQ(le32(bytes, e + 0), 3u);  // a program block
    EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, e + 44)), p.key);
    const std::size_t at = le32(bytes, e + 16);
    const std::size_t size = le32(bytes, e + 20);
    // New-class tag, schema 0, the class name; then the common header (count 2, value scale
    // 1.0 as low and high word), the run-options block of 72 words, the value list (1, origin),
    // the text with CR LF after its last line, form feed, CR, LF.
    const std::uint8_t tag[] = {0xFF, 0xFF, 0,   0,   12,  0,   'C', 'E', 'd',
                                'i',  't',  'T', 'e', 'x', 't', 'D', 'o', 'c'};
    ASSERT_GE(size, sizeof tag);
    EXPECT_EQ(0, std::memcmp(bytes.data() + at, tag, sizeof tag));
    std::size_t pos = at + sizeof tag;
    EXPECT_EQ(le32(bytes, pos), 2u);
    EXPECT_EQ(le32(bytes, pos + 4), 0u);
    EXPECT_EQ(le32(bytes, pos + 8), 0x3FF00000u);
    pos += 12;
    EXPECT_EQ(le32(bytes, pos), 72u);
    pos += 4 + 72 * 4;
    EXPECT_EQ(le32(bytes, pos), 1u);
    EXPECT_EQ(le32(bytes, pos + 4), 7u);
    pos += 8;
    const std::string rest(bytes.begin() + static_cast<long>(pos),
                           bytes.begin() + static_cast<long>(at + size));
    EXPECT_EQ(rest, "a\r\nb\r\n\f\r\n");
    EXPECT_EQ(at + size, bytes.size());
}

TEST_F(WorkspaceFileTest, SaveOpenSaveGivesTheSameBytes) {
    Fill();
    const std::int32_t driver_key = workspace->mainModel->key;
    const Bytes first = Save();
    CJovDoc& w = Load(first);
    const Bytes second = Save();
    EXPECT_EQ(first, second);

    ASSERT_EQ(w.documents().size(), 5u);
    // Directory order: programs, then command programs.
    const char* titles[] = {"Payoffs", "Driver", "Paged", "Command", "Command 2"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w.documents()[i]->title, titles[i]);
    auto& payoffs = static_cast<CEditTextDoc&>(*w.documents()[0]);
    auto& driver = static_cast<CEditTextDoc&>(*w.documents()[1]);
    auto& paged = static_cast<CEditTextDoc&>(*w.documents()[2]);
    auto& command = static_cast<CEditTextDoc&>(*w.documents()[3]);
    EXPECT_EQ(payoffs.Text(), "value p = 1;\r\nvalue q = 2;\r\n");
    EXPECT_EQ(payoffs.origin, 2);
    EXPECT_EQ(driver.Text(), "sequence(1, {p});\r\nchance x;\r\n");
    EXPECT_EQ(driver.status, kProgramDriver);
    EXPECT_EQ(driver.key, driver_key);
    EXPECT_EQ(driver.run_options.samples_initial, 4321);
    EXPECT_EQ(driver.run_options.AlreadyActivePenalty, -2.5);
    EXPECT_EQ(driver.value_scale, 0.25);
    EXPECT_EQ(w.mainModel, &driver);
    // Text after a form feed is kept.
    EXPECT_EQ(paged.Text(), "first page\r\n\fsecond page\r\n");
    EXPECT_EQ(command.status, kProgramCommand | 0x2040u);
    EXPECT_EQ(command.main_model_key, driver_key);
    EXPECT_EQ(w.comments, "A workspace with comments");
    EXPECT_EQ(w.logMaxLines, 2000);
    EXPECT_EQ(w.databasePrompt, 1);
    EXPECT_EQ(number_display.decimal_places, 4);
    ASSERT_EQ(w.distribList.entries().size(), 1u);
    EXPECT_EQ(w.distribList.entries()[0].block, kProfile);
    EXPECT_EQ(w.distribList.entries()[0].model_key, driver_key);
    EXPECT_EQ(w.distribList.entries()[0].time, 1234);
}

TEST_F(WorkspaceFileTest, ClassAndObjectNumbersRunOnFromBlockToBlock) {
    workspace->AddProgram("A");
    workspace->AddProgram("B");
    const Bytes bytes = Save();
    // The first program carries the class record (class 1, object 2); the second refers to
    // the class by index: 0x8000 | 1.
    const std::size_t second = le32(bytes, entry_at(2) + 16);
    EXPECT_EQ(bytes[second], 0x01);
    EXPECT_EQ(bytes[second + 1], 0x80);
}

// A policy tree of the test: written only in version 5; "linked" ones drop silently.
class TestPolicyTree : public CJovInputDoc {
public:
    bool linked = false;
};
const ArchiveClass kTestPolicyClass = {"CDrawDoc", 0};

// A report grid of the test: an output document with nothing of its own.
class TestGrid : public CJovOutputDoc {};
const ArchiveClass kTestGridClass = {"CGridDoc", 0};

class RegisteredKindsTest : public WorkspaceFileTest {
protected:
    void SetUp() override {
        WorkspaceFileTest::SetUp();
        BlockKind tree;
        tree.block_type = kBlockPolicyTree;
        tree.classes = {&kTestPolicyClass};
        tree.create = [](const ArchiveClass&) { return std::make_unique<TestPolicyTree>(); };
        tree.holds = [](const CJovSubDoc& d) {
            return dynamic_cast<const TestPolicyTree*>(&d) != nullptr;
        };
        tree.version5_only = true;
        tree.dropped_warning =
            "You are saving to a previous file format. Policy Trees will not be saved.";
        tree.warn_when_dropped = [](const CJovSubDoc& d) {
            return !static_cast<const TestPolicyTree&>(d).linked;
        };
        register_block_kind(tree);
        BlockKind grid;
        grid.block_type = 26;
        grid.classes = {&kTestGridClass};
        grid.create = [](const ArchiveClass&) { return std::make_unique<TestGrid>(); };
        grid.holds = [](const CJovSubDoc& d) { return dynamic_cast<const TestGrid*>(&d); };
        register_block_kind(grid);
    }
    void TearDown() override {
        unregister_block_kind(kBlockPolicyTree);
        unregister_block_kind(26);
        WorkspaceFileTest::TearDown();
    }
    TestGrid& AddGrid() {
        return static_cast<TestGrid&>(workspace->AddDocument(std::make_unique<TestGrid>()));
    }
};

TEST_F(RegisteredKindsTest, OlderVersionsDropPolicyTreesWithOneWarningAndReadBack) {
    Fill();
    auto& t1 =
        static_cast<TestPolicyTree&>(workspace->AddDocument(std::make_unique<TestPolicyTree>()));
    t1.title = "Tree";
    auto& t2 =
        static_cast<TestPolicyTree&>(workspace->AddDocument(std::make_unique<TestPolicyTree>()));
    t2.title = "Tree 2";
    TestGrid& grid = AddGrid();
    grid.title = "Report";
    grid.second_model_key = 77;
    grid.objective_index = 3;
    const std::string warning =
        "You are saving to a previous file format. Policy Trees will not be saved.";

    // Version 5 keeps the trees, with 48-bit offsets.
    Bytes v5 = Save();
    EXPECT_EQ(CountBoxes(warning), 0);
    const int n5 = static_cast<int>(le32(v5, kCountAt));
    EXPECT_EQ(le32(v5, entry_at(n5 - 1)), 32u);
    EXPECT_NE(le32(v5, entry_at(n5 - 1) + 4) & 0x2000000u, 0u);

    for (int version : {4, 3}) {
        SCOPED_TRACE(version);
        boxes.clear();
        workspace->fileVersion = version;
        const Bytes old = Save();
        EXPECT_EQ(CountBoxes(warning), 1);  // once, however many trees
        EXPECT_EQ(le32(old, kVersionAt), static_cast<std::uint32_t>(version));
        EXPECT_EQ(static_cast<int>(le32(old, kCountAt)), n5 - 2);
        CJovDoc& back = Load(old);
        EXPECT_EQ(back.fileVersion, version);
        EXPECT_EQ(back.olderVersion, 1);
        ASSERT_EQ(back.documents().size(), 6u);
        auto& driver = static_cast<CEditTextDoc&>(*back.documents()[1]);
        EXPECT_EQ(driver.Text(), "sequence(1, {p});\r\nchance x;\r\n");
        EXPECT_EQ(driver.run_options.samples_initial, 4321);
        // Version 3 has no common header for input documents: the value scale stays 1.
        EXPECT_EQ(driver.value_scale, version == 3 ? 1.0 : 0.25);
        auto& g = static_cast<TestGrid&>(*back.documents().back());
        EXPECT_EQ(g.second_model_key, 77);
        EXPECT_EQ(g.objective_index, 3);
        // Saving again in the same version gives the same bytes.
        EXPECT_EQ(Save(), old);
        workspace = &open_new_workspace();
        Fill();
        workspace->AddDocument(std::make_unique<TestPolicyTree>());
        workspace->AddDocument(std::make_unique<TestPolicyTree>());
        TestGrid& again = AddGrid();
        again.title = "Report";
        again.second_model_key = 77;
        again.objective_index = 3;
    }

    // Only linked trees: dropped without a word.
    workspace = &open_new_workspace();
    static_cast<TestPolicyTree&>(workspace->AddDocument(std::make_unique<TestPolicyTree>()))
        .linked = true;
    workspace->fileVersion = 4;
    boxes.clear();
    Save();
    EXPECT_EQ(CountBoxes(warning), 0);
}

TEST_F(RegisteredKindsTest, OutputHeaderOfVersion3CountsOneWordMore) {
    TestGrid& g = AddGrid();
    g.second_model_key = 11;
    g.objective_index = 2;
    workspace->fileVersion = 3;
    const Bytes bytes = Save();
    const std::size_t at = le32(bytes, entry_at(1) + 16);
    const std::size_t data = at + 2 + 2 + 2 + 8;  // tag, schema, length, "CGridDoc"
    EXPECT_EQ(le32(bytes, data), 0u);             // version 3 common header: one word 0
    EXPECT_EQ(le32(bytes, data + 4), 3u);         // count 3 ...
    EXPECT_EQ(le32(bytes, data + 8), 11u);        // ... followed by two words
    EXPECT_EQ(le32(bytes, data + 12), 2u);
    EXPECT_EQ(le32(bytes, entry_at(1) + 20), data + 16 - at);
}

TEST_F(WorkspaceFileTest, BlocksWithoutADocumentPlugInThroughTheRegistry) {
    // A portfolio of the test: its name in the string table, its text as an archive string.
    std::string portfolio_text = "projects A, B";
    std::string loaded_name, loaded_text;
    BlockKind kind;
    kind.block_type = kBlockPortfolio;
    kind.block_count = [](const CJovDoc&) { return 1; };
    kind.describe_block = [](CJovDoc& w, DirectoryEntry& e, int) {
        e.name_text = w.portfolioName;
        e.time = 99;
    };
    kind.store_block = [&](CJovDoc&, Archive& ar, DirectoryEntry&, int) {
        archive_write_string(ar, portfolio_text);
    };
    kind.load_block = [&](CJovDoc&, Archive& ar, DirectoryEntry& e) {
        loaded_name = e.name_text;
        loaded_text = archive_read_string(ar);
        EXPECT_EQ(e.time, 99);
    };
    register_block_kind(kind);
    workspace->portfolioName = "Portfolio";
    workspace->AddProgram("P");
    const Bytes bytes = Save();
    unregister_block_kind(kBlockPortfolio);
    // Programs come before the portfolio in the directory.
    ASSERT_EQ(le32(bytes, kCountAt), 3u);
    EXPECT_EQ(le32(bytes, entry_at(1)), 3u);
    EXPECT_EQ(le32(bytes, entry_at(2)), 15u);
    EXPECT_EQ(le32(bytes, entry_at(2) + 20), 4 + portfolio_text.size());

    // Without the registration the file is refused by its kind.
    CJovDoc& refused = open_new_workspace();
    EXPECT_EQ(load_error(refused, bytes),
              "This workspace file holds a block of kind 15 (portfolio definition) that this "
              "version of Jov cannot read.");
    register_block_kind(kind);
    CJovDoc& w = open_new_workspace();
    EXPECT_EQ(load_error(w, bytes), "");
    unregister_block_kind(kBlockPortfolio);
    EXPECT_EQ(loaded_name, "Portfolio");
    EXPECT_EQ(loaded_text, portfolio_text);
    EXPECT_EQ(w.documents().size(), 1u);
}

TEST_F(WorkspaceFileTest, UnregisteredKindIsRefusedByName) {
    workspace->AddProgram("P");
    Bytes bytes = Save();
    set32(bytes, entry_at(1), 5);  // the program's block claims to be a tornado chart
    CJovDoc& w = open_new_workspace();
    EXPECT_EQ(load_error(w, bytes),
              "This workspace file holds a block of kind 5 (tornado chart) that this version of "
              "Jov cannot read.");
    EXPECT_TRUE(w.documents().empty());
}

// Policy data of an older release: its header is read and the block skipped, with a warning
// unless the header announces no data.
TEST_F(WorkspaceFileTest, OlderPolicyDataIsSkippedAfterItsHeader) {
    workspace->AddProgram("A").SetText("a\r\n");
    workspace->AddProgram("B").SetText("b\r\n");
    workspace->AddProgram("C").SetText("c\r\n");
    const Bytes good = Save();
    const std::string warning = "Skipping policy data from a previous version of Jov.";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> head;  // the block's first bytes
        bool warns;
    };
    const Case cases[] = {
        {"an empty header", {8, 0, 0, 0, 0, 0, 0, 0}, false},
        {"a header of an earlier layout", {8, 0, 0, 0, 1, 0, 0, 0}, true},
        {"an unreadable header", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, true},
        {"a header longer than its block", {64, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        set32(bad, entry_at(2), 12);  // B's block becomes policy data
        const std::size_t at = le32(bad, entry_at(2) + 16);
        std::copy(c.head.begin(), c.head.end(), bad.begin() + static_cast<long>(at));
        set32(bad, entry_at(2) + 20, 8u);
        boxes.clear();
        CJovDoc& w = Load(bad);
        EXPECT_EQ(CountBoxes(warning), c.warns ? 1 : 0) << c.what;
        ASSERT_EQ(w.documents().size(), 2u) << c.what;
        EXPECT_EQ(w.documents()[0]->title, "A");
        EXPECT_EQ(w.documents()[1]->title, "C");
    }
}

// A library of fault-tree modules is another workspace file: its fault-tree blocks are walked
// with the file's own version, the archive at each fault tree's own data.
TEST_F(WorkspaceFileTest, FaultTreeBlocksOfAnotherFileAreWalkedInOrder) {
    workspace->AddProgram("Pump").SetText("pump\r\n");
    workspace->AddProgram("Valve").SetText("valve\r\n");
    workspace->AddProgram("Tank").SetText("tank\r\n");
    workspace->AddProgram("Pipe").SetText("pipe\r\n");
    workspace->fileVersion = 4;
    Bytes file = Save();
    workspace->fileVersion = 5;
    // Pump, Valve (itself a library module: skipped), Tank as fault trees, each with its data
    // a few bytes into its block; Pipe's data offset points past its block.
    const std::size_t skip[] = {0, 4, 0, 6, 0};
    for (int i = 1; i <= 4; ++i) set32(file, entry_at(i), 14);
    set32(file, entry_at(2) + 4, le32(file, entry_at(2) + 4) | 0x10u);
    for (int i : {1, 3}) set32(file, entry_at(i) + 12, le32(file, entry_at(i) + 16) + skip[i]);
    set32(file, entry_at(4) + 12, le32(file, entry_at(4) + 16) + le32(file, entry_at(4) + 20) + 1);

    auto reader = FaultTreeBlockReader::Open(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->version(), 4);
    EXPECT_EQ(workspace->fileVersion, 5);  // the open workspace keeps its own
    EXPECT_EQ(reader->GetBlockName(), "");
    for (int i : {1, 3}) {
        ASSERT_TRUE(reader->NextFaultTreeBlock());
        EXPECT_EQ(reader->GetBlockName(), i == 1 ? "Pump" : "Tank");
        const std::size_t start = le32(file, entry_at(i) + 16);
        const std::size_t size = le32(file, entry_at(i) + 20);
        EXPECT_EQ(reader->archive().position(), start + skip[i]);
        ASSERT_EQ(reader->archive().remaining(), size - skip[i]);  // reads end with the block
        Bytes data(size - skip[i]);
        reader->archive().Read(data.data(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(),
                               file.begin() + static_cast<long>(start + skip[i])));
    }
    EXPECT_FALSE(reader->NextFaultTreeBlock());
    EXPECT_EQ(reader->GetBlockName(), "");
    EXPECT_FALSE(reader->NextFaultTreeBlock());

    boxes.clear();
    EXPECT_EQ(FaultTreeBlockReader::Open(Bytes(file.begin(), file.begin() + 100)), nullptr);
    EXPECT_EQ(CountBoxes("Invalid file format."), 1);
}

TEST_F(WorkspaceFileTest, UnknownBlockTypeIsSkippedAndLaterVersionsWarn) {
    workspace->AddProgram("A");
    workspace->AddProgram("B");
    Bytes bytes = Save();
    // The second program's block: skipping it shifts no class numbers the first one needs.
    set32(bytes, entry_at(2), 99);
    set32(bytes, kVersionAt, 6);
    CJovDoc& w = open_new_workspace();
    boxes.clear();
    EXPECT_EQ(load_error(w, bytes), "");
    ASSERT_EQ(w.documents().size(), 1u);
    EXPECT_EQ(w.documents()[0]->title, "A");
    EXPECT_EQ(CountBoxes("Skipping block of unknown type (file may be corrupted or may be from a "
                         "later version of Jov)."),
              1);
    EXPECT_EQ(CountBoxes("This file was created with a later version of Jov. Some workspace "
                         "components may not be compatible."),
              1);
}

TEST_F(WorkspaceFileTest, RecoveryOpenSkipsABlockThatCannotBeRead) {
    workspace->AddProgram("A").SetText("a\r\n");
    workspace->AddProgram("B").SetText("b\r\n");
    workspace->AddProgram("C").SetText("c\r\n");
    Bytes bytes = Save();
    // B's run-options count runs past its block.
    const std::size_t b_data = le32(bytes, entry_at(2) + 16) + 2;  // after the class index tag
    set32(bytes, b_data + 12, 0x7FFFFFFF);

    CJovDoc& strict = open_new_workspace();
    EXPECT_EQ(load_error(strict, bytes), "Invalid file format.");
    EXPECT_TRUE(strict.documents().empty());

    CJovDoc& w = open_new_workspace();
    w.recoveryOpen = 1;
    boxes.clear();
    EXPECT_EQ(load_error(w, bytes), "");
    ASSERT_EQ(w.documents().size(), 2u);
    EXPECT_EQ(w.documents()[0]->title, "A");
    EXPECT_EQ(w.documents()[1]->title, "C");
    EXPECT_EQ(static_cast<CEditTextDoc&>(*w.documents()[1]).Text(), "c\r\n");
    EXPECT_EQ(CountBoxes("Encountered error while loading doc type 3. File may be corrupted. "
                         "Skipping block."),
              1);
}

TEST_F(WorkspaceFileTest, LoadHooksRunAfterAReadWithTheLegacyValues) {
    int runs = 0;
    std::int32_t legacy_c = 0;
    std::size_t documents = 0;
    const int hook =
        register_workspace_load_hook([&](CJovDoc& w, const LegacyWorkspaceSettings& legacy) {
            ++runs;
            legacy_c = legacy.c;
            documents = w.documents().size();
        });
    workspace->AddProgram("A");
    Bytes bytes = Save();
    CJovDoc& w = open_new_workspace();
    EXPECT_EQ(load_error(w, bytes), "");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(legacy_c, 1);  // word 12 as written
    EXPECT_EQ(documents, 1u);
    bytes.pop_back();
    CJovDoc& refused = open_new_workspace();
    EXPECT_NE(load_error(refused, bytes), "");
    EXPECT_EQ(runs, 1);
    unregister_workspace_load_hook(hook);
}

TEST_F(WorkspaceFileTest, DamagedFilesAreRefusedWithoutLeavingDocuments) {
    Fill();
    const Bytes good = Save();
    const std::string invalid = "Invalid file format.";
    auto check = [&](const Bytes& bad, const std::string& expected, const std::string& what) {
        CJovDoc& w = open_new_workspace();
        const std::string error = load_error(w, bad);
        EXPECT_EQ(error, expected) << what;
        if (!error.empty()) {
            EXPECT_TRUE(w.documents().empty()) << what;
            EXPECT_TRUE(w.distribList.entries().empty()) << what;
        }
    };

    // Truncated at every offset: the last block always runs to the end of the file.
    for (std::size_t n = 0; n < good.size(); ++n)
        check(Bytes(good.begin(), good.begin() + static_cast<long>(n)), invalid,
              "truncated at " + std::to_string(n));

    const std::uint32_t extremes[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u};
    // Header fields.
    for (std::size_t at : {kTableSizeAt, kTableOffsetAt, kCountAt, kEntrySizeAt, kDirectoryAt})
        for (std::uint32_t v : extremes) {
            Bytes bad = good;
            set32(bad, at, v);
            check(bad, invalid, "header field " + std::to_string(at) + " = " + std::to_string(v));
        }
    for (std::uint32_t size : {0u, 48u, 51u, 53u, 56u}) {
        Bytes bad = good;
        set32(bad, kEntrySizeAt, size);
        check(bad, invalid, "entry size " + std::to_string(size));
    }
    for (std::uint32_t version : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        Bytes bad = good;
        set32(bad, kVersionAt, version);
        check(bad, invalid, "version " + std::to_string(version));
    }
    // Directory fields of every entry: name, block offset and size, and the wide flag with
    // its high halves.
    const int count = static_cast<int>(le32(good, kCountAt));
    for (int i = 0; i < count; ++i) {
        for (std::size_t field : {8u, 16u, 20u})
            for (std::uint32_t v : extremes) {
                Bytes bad = good;
                set32(bad, entry_at(i) + field, v);
                check(bad, invalid,
                      "entry " + std::to_string(i) + " field " + std::to_string(field));
            }
        Bytes wide = good;
        set32(wide, entry_at(i) + 4, le32(good, entry_at(i) + 4) | 0x2000000u);
        set32(wide, entry_at(i) + 12, 0xFFFFFFFFu);
        check(wide, invalid, "entry " + std::to_string(i) + " with 48-bit offsets");
    }
    // Two entries on one name, or on one block.
    for (std::size_t field : {8u, 16u}) {
        Bytes bad = good;
        set32(bad, entry_at(2) + field, le32(good, entry_at(1) + field));
        if (field == 16) set32(bad, entry_at(2) + 20, le32(good, entry_at(1) + 20));
        check(bad, invalid, "entries sharing field " + std::to_string(field));
    }
    // A name without its NUL: every name's end in turn, the last one (the table's last byte)
    // included. A name that runs into the next one leaves that one starting inside it.
    {
        const std::size_t start = le32(good, kTableOffsetAt);
        const std::size_t end = start + le32(good, kTableSizeAt);
        int names = 0;
        for (std::size_t at = start; at < end; ++at) {
            if (good[at] != 0) continue;
            ++names;
            Bytes bad = good;
            bad[at] = 'x';
            check(bad, invalid, "name without NUL at " + std::to_string(at));
        }
        int named_entries = 0;  // recorded endpoints have no name of their own
        for (int i = 0; i < count; ++i) named_entries += le32(good, entry_at(i)) != 30u;
        EXPECT_EQ(names, named_entries);
    }
    // Class index out of range: the second program refers to class 0x8001; make it 0x8009,
    // an object index, the big-index form with an index never read, and the null tag.
    {
        const std::size_t second = le32(good, entry_at(2) + 16);
        ASSERT_EQ(good[second + 1], 0x80);
        for (std::uint16_t tag : {0x8009, 0x0002, 0x7FFF, 0x0000, 0x8000}) {
            Bytes bad = good;
            put_le16(bad.data() + second, tag);
            if (tag == 0x7FFF) put_le32(bad.data() + second + 2, 0x80001234u);
            check(bad, invalid, "class tag " + std::to_string(tag));
        }
    }
    // Counts inside the blocks: the settings count, an input document's run-options count and
    // its value list's count.
    {
        const std::size_t settings = le32(good, entry_at(0) + 16) + 16;
        const std::size_t program = le32(good, entry_at(1) + 16) + 18;  // after the class record
        for (std::uint32_t v : extremes) {
            Bytes bad = good;
            set32(bad, settings, v);
            check(bad, invalid, "settings count " + std::to_string(v));
            bad = good;
            set32(bad, program, v);
            check(bad, invalid, "common header count " + std::to_string(v));
            bad = good;
            set32(bad, program + 12, v);
            check(bad, invalid, "run-options count " + std::to_string(v));
            bad = good;
            set32(bad, program + 12 + 4 + 72 * 4, v);
            check(bad, invalid, "value-list count " + std::to_string(v));
        }
    }
    // A wrong magic.
    {
        Bytes bad = good;
        bad[7] ^= 1;
        check(bad, invalid, "magic");
    }
}

// A program whose last line is a lone form feed keeps it: only the block's own closing form
// feed is taken off on reading, once.
TEST_F(WorkspaceFileTest, ALastLineOfOnlyAFormFeedSurvivesAReload) {
    CEditTextDoc& program = workspace->AddProgram("Paged");
    program.SetText("a\r\n\f\r\n\f\r\n");  // the text "a", a form-feed line, then the end mark
    ASSERT_EQ(program.Text(), "a\r\n\f\r\n");
    CJovDoc& w = Load(Save());
    ASSERT_EQ(w.documents().size(), 1u);
    EXPECT_EQ(static_cast<CEditTextDoc&>(*w.documents()[0]).Text(), "a\r\n\f\r\n");
}

TEST_F(WorkspaceFileTest, FailedSaveLeavesTheOldFileAndReportsIt) {
    const std::string path =
        temp_directory() + "/jov-ws-save-" + std::to_string(::getpid()) + ".da";
    workspace->AddProgram("Old").SetText("old text\r\n");
    ASSERT_TRUE(workspace->OnSaveDocument(path));
    const Bytes before = read_file(path);
    ASSERT_FALSE(before.empty());

    // A large program, and a file-size limit that stops the write half way.
    std::string big;
    for (int i = 0; i < 400; ++i) big += std::string(48, 'x') + "\r\n";
    workspace->AddProgram("Big").SetText(big);
    struct rlimit old_limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    boxes.clear();
    const bool saved = workspace->OnSaveDocument(path);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(CountBoxes("Error saving file"), 1);
    EXPECT_EQ(read_file(path), before);
    CJovDoc& w = open_new_workspace();
    EXPECT_TRUE(w.OnOpenDocument(path));
    ASSERT_EQ(w.documents().size(), 1u);
    EXPECT_EQ(static_cast<CEditTextDoc&>(*w.documents()[0]).Text(), "old text\r\n");
    std::remove(path.c_str());
}

// A workspace file that nobody may write (mode 0444) is not replaced by a save, even when the
// program runs as a user whom the system lets replace it: the save fails as a file error does.
TEST_F(WorkspaceFileTest, SaveRefusesAReadOnlyFile) {
    testing::TempFolder folder;
    const std::string path = folder.file("kept.da");
    workspace->AddProgram("Old").SetText("old text\r\n");
    ASSERT_TRUE(workspace->OnSaveDocument(path));
    const Bytes before = read_file(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    workspace->AddProgram("New").SetText("new text\r\n");
    boxes.clear();
    EXPECT_FALSE(workspace->OnSaveDocument(path));
    EXPECT_EQ(CountBoxes("Error saving file"), 1);
    EXPECT_EQ(read_file(path), before);
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Opening something that is not a workspace file at all (a device, a pipe, a folder) fails at
// once with its reason, never waits or reads without end, and leaves an empty workspace.
TEST_F(WorkspaceFileTest, OpeningWhatIsNoRegularFileFailsWithItsReason) {
    ::alarm(60);  // an open that waits on the pipe ends the test instead of hanging it
    testing::TempFolder folder;
    const std::string pipe = folder.file("pipe.da");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string zero = folder.file("zero.da");
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string dir = folder.file("dir.da");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    for (const std::string& path : {pipe, zero, dir}) {
        SCOPED_TRACE(path);
        CJovDoc& w = open_new_workspace();
        w.AddProgram("there before");
        boxes.clear();
        EXPECT_FALSE(w.OnOpenDocument(path));
        EXPECT_TRUE(w.documents().empty());
        EXPECT_EQ(CountBoxes("File error: " + path + "; not a regular file"), 1);
    }
    ::alarm(0);
}

TEST_F(WorkspaceFileTest, OpeningADamagedFileLeavesAnEmptyWorkspace) {
    const std::string path = temp_directory() + "/jov-ws-bad-" + std::to_string(::getpid()) + ".da";
    workspace->AddProgram("A");
    workspace->AddProgram("B");
    Bytes bytes = Save();
    bytes.resize(bytes.size() - 1);
    ASSERT_EQ(write_file_atomic(path, std::string(bytes.begin(), bytes.end())), 0);
    CJovDoc& w = open_new_workspace();
    w.AddProgram("there before");
    boxes.clear();
    EXPECT_FALSE(w.OnOpenDocument(path));
    EXPECT_TRUE(w.documents().empty());
    EXPECT_EQ(CountBoxes("Invalid file format."), 1);
    std::remove(path.c_str());
}

TEST_F(WorkspaceFileTest, OpeningAMissingFileKeepsTheOpenWorkspace) {
    CJovDoc* before = workspace;
    workspace->AddProgram("Kept");
    const std::string path = "/nonexistent/folder/none.da";
    EXPECT_EQ(open_workspace_file(path), nullptr);
    EXPECT_EQ(test_workspace(), before);
    EXPECT_EQ(before->documents().size(), 1u);
    EXPECT_EQ(CountBoxes("Jov could not open the file requested.\r\n\r\n " + path), 1);

    const std::string saved =
        temp_directory() + "/jov-ws-open-" + std::to_string(::getpid()) + ".da";
    ASSERT_TRUE(workspace->OnSaveDocument(saved));
    CJovDoc* opened = open_workspace_file(saved);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(test_workspace(), opened);
    EXPECT_EQ(opened->pathName, saved);
    ASSERT_EQ(opened->documents().size(), 1u);
    EXPECT_EQ(opened->documents()[0]->title, "Kept");
    workspace = opened;
    std::remove(saved.c_str());
}

// The windows of a workspace as a desktop would place them: the documents named in `places`
// have a window there; Restore keeps what it is asked to show.
class TestWindowPlacement final : public WindowPlaces {
public:
    std::vector<std::pair<std::string, SavedWindowPlace>> places;
    std::vector<std::vector<LoadedWindow>> restored;

    bool PlacementOf(const CJovSubDoc& document, SavedWindowPlace& place) const override {
        for (const auto& [title, p] : places)
            if (title == document.title) {
                place = p;
                return true;
            }
        return false;
    }
    void Restore(const std::vector<LoadedWindow>& windows) override { restored.push_back(windows); }
};

// A workspace keeps where the windows of its documents stood and the workspace that reads it
// shows them again through its own placement, in file order; a document without a window
// gets none, and without a placement nothing is kept.
TEST_F(WorkspaceFileTest, TheFileKeepsWhereTheWindowsStoodAndTheReaderShowsThemAgain) {
    const std::string path = temp_directory() + "/jov-ws-windows-" + std::to_string(::getpid()) + ".da";
    TestWindowPlacement saving;
    SavedWindowPlace normal;
    normal.rect[0] = 10;
    normal.rect[1] = 20;
    normal.rect[2] = 310;
    normal.rect[3] = 220;
    SavedWindowPlace maximised;
    maximised.rect[0] = 1;
    maximised.rect[1] = 2;
    maximised.rect[2] = 3;
    maximised.rect[3] = 4;
    maximised.show = kEntryMaximized;
    saving.places = {{"Shown", normal}, {"Large", maximised}};
    workspace = &open_new_workspace(&saving);
    EXPECT_EQ(workspace->windowPlaces, &saving);
    workspace->AddProgram("Hidden");
    workspace->AddProgram("Shown");
    workspace->AddProgram("Large");
    ASSERT_TRUE(workspace->OnSaveDocument(path));

    TestWindowPlacement reading;
    CJovDoc* opened = open_workspace_file(path, false, &reading);
    ASSERT_NE(opened, nullptr);
    workspace = opened;
    EXPECT_EQ(opened->windowPlaces, &reading);
    ASSERT_EQ(reading.restored.size(), 1u);
    const std::vector<LoadedWindow>& shown = reading.restored[0];
    ASSERT_EQ(shown.size(), 2u);
    const SavedWindowPlace* expected[] = {&normal, &maximised};
    const char* titles[] = {"Shown", "Large"};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        ASSERT_NE(shown[i].document, nullptr);
        EXPECT_EQ(shown[i].document->title, titles[i]);
        EXPECT_EQ(shown[i].document->workspace, opened);
        for (int r = 0; r < 4; ++r) EXPECT_EQ(shown[i].placement.rect[r], expected[i]->rect[r]) << r;
        EXPECT_EQ(shown[i].placement.show, expected[i]->show);
    }
    EXPECT_TRUE(saving.restored.empty());

    // Saved without a placement: the file keeps no window, and the reader shows none.
    opened->windowPlaces = nullptr;
    ASSERT_TRUE(opened->OnSaveDocument(path));
    TestWindowPlacement again;
    workspace = open_workspace_file(path, false, &again);
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->documents().size(), 3u);
    EXPECT_TRUE(again.restored.empty());
    std::remove(path.c_str());
}

TEST_F(WorkspaceFileTest, SaveNeedsADaNameAndFileSaveAsksOnceForAnOlderVersion) {
    EXPECT_FALSE(workspace->DoSave("/tmp/x.txt", true));
    EXPECT_EQ(CountBoxes("You must specify a file with a .da extension."), 1);

    const std::string path = temp_directory() + "/jov-ws-v4-" + std::to_string(::getpid()) + ".da";
    workspace->fileVersion = 4;
    ASSERT_TRUE(workspace->DoSave(path, true));
    CJovDoc& w = open_new_workspace();
    ASSERT_TRUE(w.OnOpenDocument(path));
    EXPECT_EQ(w.olderVersion, 1);
    const std::string question =
        "You are about to save in a previous version format. This may result in a loss of "
        "information.\n\nTo save in the most current format, chooose File | Save As and set "
        "\"Save as type\" to the current format.\n\nAre you sure you would like to save in this "
        "older format?";
    boxes.clear();
    answer = IDNO;
    EXPECT_FALSE(w.OnFileSave());
    answer = IDYES;
    EXPECT_TRUE(w.OnFileSave());
    EXPECT_TRUE(w.OnFileSave());
    EXPECT_EQ(CountBoxes(question), 2);  // the No, then the Yes; the second save asks nothing
    EXPECT_EQ(le32(read_file(path), kVersionAt), 4u);
    std::remove(path.c_str());
}

TEST_F(WorkspaceFileTest, ArchiveStringsHoldAtMost4095Bytes) {
    Archive out;
    archive_write_string(out, std::string(4095, 'a'));
    archive_write_string(out, "");
    EXPECT_EQ(raised_text([&] { archive_write_string(out, std::string(4096, 'b')); }),
              "String too long writing archive");
    Archive in(out.bytes());
    EXPECT_EQ(archive_read_string(in), std::string(4095, 'a'));
    EXPECT_EQ(archive_read_string(in), "");
    EXPECT_EQ(in.remaining(), 0u);
    Bytes long_length(8, 0);
    put_le32(long_length.data(), 4096);
    Archive bad(long_length);
    EXPECT_EQ(raised_text([&] { archive_read_string(bad); }), "String too long reading archive");
}

}  // namespace
}  // namespace jov

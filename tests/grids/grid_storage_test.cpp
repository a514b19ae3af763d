// The grid document's block in the workspace file: byte-for-byte round trips in every written
// version, the sizes of each item worked by hand, the older layouts, and damaged blocks.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/bytes.h"
#include "tests/grids/grid_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class GridStorageTest : public GridFixture {
protected:
    static std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text,
                            std::size_t from = 0) {
        auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(), text.end());
        return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
    }
    static std::vector<std::uint8_t> Block(CGridDoc& g, int version) {
        Archive out(version);
        g.Serialize(out);
        return out.bytes();
    }
    static std::unique_ptr<CGridDoc> ReadBlock(const std::vector<std::uint8_t>& bytes, int version) {
        auto back = make_document<CGridDoc>(test_workspace());
        Archive in(std::span<const std::uint8_t>(bytes), version);
        back->Serialize(in);
        return back;
    }
    static void Append(std::vector<std::uint8_t>& bytes, std::int32_t w) {
        std::uint8_t b[4];
        put_le32(b, static_cast<std::uint32_t>(w));
        bytes.insert(bytes.end(), b, b + 4);
    }
    static std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
        return static_cast<std::int32_t>(get_le32(b.data() + at));
    }
    // A string of the block at `at`: its length word, then its bytes.
    static std::string Str(const std::vector<std::uint8_t>& b, std::size_t& at) {
        const std::uint32_t n = get_le32(b.data() + at);
        std::string s(reinterpret_cast<const char*>(b.data() + at + 4), n);
        at += 4 + n;
        return s;
    }
    // The one-sheet report of 2 fixed rows, 1 fixed column, 3 data rows and 4 data columns,
    // every cell a number (heading cells 100 + column, row headings 10 + row).
    CGridDoc& Small() {
        CGridDoc& g = NewGrid();
        g.AddSheet("ONESHEET", 3, 2, 4, 1);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) g.SetCellNumber(0, r, c, r < 2 ? 100 + c : 10 + r, 0);
        return g;
    }
};

TEST_F(GridStorageTest, EveryVersionRoundTripsByteForByte) {
    Report();
    CGridDoc& endpoints = NewGrid();
    endpoints.AddSheet("Endpoints", 2, 1, 3, 1);
    endpoints.doc_flags = kGridEndpointDatabase;
    endpoints.SetCellText(0, 0, 0, "Endpoint");
    endpoints.AppendColumnLabel(0, 1, "dry");
    endpoints.AppendColumnLabel(0, 1, "wet");
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        const std::vector<std::uint8_t> first = SaveAs(version);
        Load(first);
        ASSERT_EQ(Grids().size(), 2u);
        const std::vector<std::uint8_t> second = SaveAs(version);
        ASSERT_EQ(second.size(), first.size());
        const auto differ = std::mismatch(first.begin(), first.end(), second.begin());
        EXPECT_EQ(differ.first, first.end()) << "first difference at byte " << (differ.first - first.begin()) << ": "
            << std::string(reinterpret_cast<const char*>(&*std::max(first.begin(), differ.first - 40)), 60);
        // A second pass through the file changes nothing more.
        Load(second);
        EXPECT_EQ(SaveAs(version), first);
    }
}

TEST_F(GridStorageTest, Version5GivesBackEveryTable) {
    Report();
    Load(SaveAs(5));
    ASSERT_EQ(Grids().size(), 1u);
    const CGridDoc& g = *Grids()[0];
    ASSERT_EQ(g.GetSheetCount(), 2);
    EXPECT_EQ(g.Sheet(0).name, "Sales");
    EXPECT_EQ(g.Sheet(1).name, "Costs");
    EXPECT_EQ(g.GetCellText(0, 0, 1), "Region");
    EXPECT_EQ(g.GetCellText(0, 1, 1), "2024");
    EXPECT_EQ(g.GetCellText(0, 1, 2), "7.500000");
    EXPECT_EQ(g.GetCellText(0, 3, 1, "%.2f"), "1.25");
    EXPECT_EQ(g.CellFlags(0, 3, 1), kCellPercent);
    EXPECT_EQ(g.GetCellText(1, 2, 0), "text, with comma");
    EXPECT_EQ(g.GetRowLabel(0, 0, 0), "fixed-row label");
    EXPECT_EQ(g.GetRowLabel(0, 2, 1), "high");
    EXPECT_EQ(g.GetRowLabel(1, 1, 0), "other sheet");
    EXPECT_EQ(g.GetColumnLabel(0, 0, 0), "fixed-column label");
    EXPECT_EQ(g.GetColumnLabel(0, 2, 0), "north");
    EXPECT_EQ(g.Sheet(0).row_states, (std::vector<std::int32_t>{0, 0, 0, -1, 0}));
    EXPECT_EQ(g.Sheet(0).col_widths, (std::vector<std::int32_t>{40, -60, 75}));
    EXPECT_EQ(g.Sheet(0).sort_cols, (std::array<std::int32_t, 3>{2, 1, -1}));
    EXPECT_EQ(g.Sheet(0).sort_dirs, (std::array<std::int32_t, 3>{1, 0, -1}));
    EXPECT_EQ(g.Sheet(0).order, (std::vector<std::int32_t>{2, 0, 1}));
    EXPECT_EQ(g.Sheet(0).filter, "(Col_1 >= 0.5 && Col_12 < 3)");
    EXPECT_EQ(g.Sheet(1).filter, "**CUSTOM**Col_1 > 2");
    EXPECT_EQ(g.options.names, (std::vector<std::string>{"NPV", "Cost"}));
    EXPECT_EQ(g.options.first_year, 2020);
    EXPECT_EQ(g.label_codes.selections[0], "1|0|1|");
    EXPECT_EQ(g.label_codes.codes[3], 9);
    EXPECT_EQ(g.row_keys, (std::vector<std::string>{"1|2", "3|4", "5|6"}));
    EXPECT_EQ(g.doc_flags, kGridResultsGrid | kGridUpdatable);
}

// Item sizes of a one-sheet report of 2 fixed rows, 1 fixed column, 3 data rows and 4 data
// columns, counted by hand: 5 rows of 5 flags, 12 data doubles, 3 row headings, 8 column
// headings and 2 corners, and no count words before the headings.
TEST_F(GridStorageTest, Version5ItemsHaveTheSizesWorkedByHand) {
    CGridDoc& g = Small();
    Archive out(5);
    g.Serialize(out);
    const std::vector<std::uint8_t>& b = out.bytes();
    const std::size_t header = 12 + 12 + 4;                    // value scale, output words, extension
    const std::size_t counts = 4 + 4 + 4 + 16;                 // flags, kind, sheets, four counts
    const std::size_t cells = 25 * 4 + 12 * 8;                 // flags, data doubles
    const std::size_t name = 4 + 8;                            // "ONESHEET"
    const std::size_t tables = 5 * 4 + 3 * 8 + 5 * 4 + 8 * 8 + 2 * 8;  // states, headings, widths
    const std::size_t tail = 4 + 4 + 4 + 4 + 4 + 4              // labels, sort, order, filter
                             + 5 * 4                            // report options
                             + 4 + 12 * (4 + 4)                 // label codes (empty strings)
                             + 4 + 4 + 4;                       // row keys, category count and set
    EXPECT_EQ(b.size(), header + counts + cells + name + tables + tail);
    // The sheet name follows the cells directly, and the row states it.
    const std::size_t at = Find(b, "ONESHEET");
    ASSERT_EQ(at, header + counts + cells + 4);
    EXPECT_EQ(std::bit_cast<double>(get_le64(b.data() + at + 8 + 20)), 12.0);  // first row heading
}

// The same report in version 3: count words 3, 8 and 2 before the headings, every heading a
// "%lf" string, widths 0; read back, a heading written from a number is that number again and
// one written from a text stays a text.
TEST_F(GridStorageTest, Version3WritesHeadingsAsCountedStrings) {
    CGridDoc& g = Small();
    g.Sheet(0).col_widths = {10, 20, 30, 40, 50};
    g.AppendColumnLabel(0, 0, "fixed column label");
    g.AppendColumnLabel(0, 3, "data column label");
    g.SetCellText(0, 1, 4, "12.5 units");
    const std::vector<std::uint8_t> file = SaveAs(3);
    const std::size_t name = Find(file, "ONESHEET");
    ASSERT_NE(name, std::string::npos);
    std::size_t at = name + 8 + 5 * 4;  // past the name and the row states
    EXPECT_EQ(I32(file, at), 3);
    at += 4;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Str(file, at), i == 0 ? "12.000000" : i == 1 ? "13.000000" : "14.000000");
    for (int c = 0; c < 5; ++c, at += 4) EXPECT_EQ(I32(file, at), 0);  // widths
    EXPECT_EQ(I32(file, at), 8);
    at += 4;
    EXPECT_EQ(Str(file, at), "101.000000");  // heading row 0, data column 0 (document column 1)
    for (int i = 1; i < 8; ++i) Str(file, at);
    EXPECT_EQ(I32(file, at), 2);
    at += 4;
    EXPECT_EQ(Str(file, at), "100.000000");
    EXPECT_EQ(Str(file, at), "100.000000");
    EXPECT_EQ(I32(file, at), 0);  // no row labels
    EXPECT_EQ(I32(file, at + 4), 1);  // column labels, from the first data column only
    at += 8;
    EXPECT_EQ(I32(file, at), 0);   // data column 0
    EXPECT_EQ(I32(file, at + 4), 0);
    EXPECT_EQ(I32(file, at + 8), 1);  // data column 2 (document column 3)
    Load(file);
    const CGridDoc& back = *Grids()[0];
    EXPECT_FALSE(back.CellFlags(0, 0, 1) & kCellText);
    EXPECT_EQ(back.CellValue(0, 0, 1), 101.0);
    EXPECT_EQ(back.CellValue(0, 3, 0), 13.0);
    EXPECT_EQ(back.GetCellText(0, 1, 4), "12.5 units");
    EXPECT_TRUE(back.CellFlags(0, 1, 4) & kCellText);
    EXPECT_FALSE(back.CellFlags(0, 3, 1) & kCellText);
    EXPECT_EQ(back.Sheet(0).col_widths, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(back.ColumnLabelCount(0, 0), 0);
    EXPECT_EQ(back.GetColumnLabel(0, 3, 0), "data column label");
}

TEST_F(GridStorageTest, OlderFiltersCountColumnsFromTheFirstDataColumn) {
    CGridDoc& g = Small();
    g.Sheet(0).filter = "Col_2 > 1 && Col_12 < 3 || XCol_4 == 1";
    const std::vector<std::uint8_t> v3 = SaveAs(3);
    EXPECT_NE(Find(v3, "Col_1 > 1 && Col_11 < 3 || XCol_4 == 1"), std::string::npos);
    Load(v3);
    EXPECT_EQ(Grids()[0]->Sheet(0).filter, "Col_2 > 1 && Col_12 < 3 || XCol_4 == 1");
}

TEST_F(GridStorageTest, OlderEndpointGridsGetTheirCornerText) {
    CGridDoc& g = Small();
    g.doc_flags = kGridEndpointDatabase;
    g.Sheet(0).flags[0] = kCellEmpty;
    const std::vector<std::uint8_t> v3 = SaveAs(3);
    Load(v3);
    EXPECT_EQ(Grids()[0]->GetCellText(0, 0, 0), "Endpoint");
    Load(SaveAs(4));
    EXPECT_EQ(Grids()[0]->GetCellText(0, 0, 0), "Endpoint");
}

// Sort blocks store their own key count: fewer than three leave the rest unset, more are
// skipped.
TEST_F(GridStorageTest, SortBlocksOfOtherKeyCounts) {
    CGridDoc& g = Small();
    g.has_sort = true;
    g.Sheet(0).sort_cols = {3, 1, 2};
    g.Sheet(0).sort_dirs = {1, 1, 0};
    g.Sheet(0).filter = "FILTERMARK";
    const std::vector<std::uint8_t> block = Block(g, 5);
    const std::size_t filter = Find(block, "FILTERMARK");
    ASSERT_NE(filter, std::string::npos);
    // Sort columns (1, 3, three keys), sort directions (the same), order word 0, the filter.
    const std::size_t sort = filter - 4 - 4 - 2 * (4 + 4 + 12);
    ASSERT_EQ(I32(block, sort), 1);
    ASSERT_EQ(I32(block, sort + 4), 3);
    struct Case {
        std::vector<std::int32_t> words;
        std::array<std::int32_t, 3> cols, dirs;
    };
    const Case cases[] = {
        {{1, 2, 3, 1, 1, 2, 1, 1}, {3, 1, -1}, {1, 1, -1}},
        {{1, 4, 3, 1, 2, 7, 1, 4, 1, 1, 0, 1}, {3, 1, 2}, {1, 1, 0}},
        {{1, 0, 1, 0}, {-1, -1, -1}, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(sort));
        for (std::int32_t w : c.words) Append(bytes, w);
        bytes.insert(bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(sort + 40), block.end());
        const auto back = ReadBlock(bytes, 5);
        EXPECT_EQ(back->Sheet(0).sort_cols, c.cols);
        EXPECT_EQ(back->Sheet(0).sort_dirs, c.dirs);
        EXPECT_EQ(back->Sheet(0).filter, "FILTERMARK");
    }
}

// Each damaged block is refused before anything of it is allocated, with the archive's error.
TEST_F(GridStorageTest, DamagedBlocksAreRefused) {
    CGridDoc& g = Small();
    g.has_order = true;
    g.Sheet(0).order = {0, 1, 2};
    g.AppendColumnLabel(0, 2, "LABELMARK");
    g.Sheet(0).filter = "FILTERMARK";
    g.row_keys = {"KEYMARK"};
    const std::vector<std::uint8_t> block = Block(g, 5);
    const std::size_t sheets = 28 + 8;  // header, flags, kind
    const std::size_t label = Find(block, "LABELMARK");
    const std::size_t filter = Find(block, "FILTERMARK");
    const std::size_t key = Find(block, "KEYMARK");
    ASSERT_NE(label, std::string::npos);
    ASSERT_NE(key, std::string::npos);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"negative sheet count", sheets, 0xFFFFFFFFu},
        {"sheet count past the end", sheets, 0x10000000u},
        {"negative data rows", sheets + 4, 0xFFFFFFFEu},
        {"rows times columns past the end", sheets + 4, 0x7FFFFFF0u},
        {"columns past the end", sheets + 12, 0x40000000u},
        {"sizes over the int range together", sheets + 8, 0x7FFFFFFFu},
        {"label count past the end", label - 8, 0x3FFFFFFFu},
        {"negative label count", label - 8, 0x80000000u},
        {"order entry out of range", filter - 4 - 12 + 4, 3u},
        {"order entry twice", filter - 4 - 12 + 4, 0u},
        {"negative order entry", filter - 4 - 12, 0xFFFFFFFFu},
        {"row key count past the end", key - 8, 0x00FFFFFFu},
        {"negative row key count", key - 8, 0xFFFFFFFFu},
        {"heading extension past the end", 24, 0x00FFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = block;
        put_le32(bad.data() + c.at, c.word);
        EXPECT_THROW(ReadBlock(bad, 5), ArchiveError);
    }
    std::vector<std::uint8_t> long_string = block;
    put_le32(long_string.data() + label - 4, 4096u);
    EXPECT_EQ(raised_text([&] { ReadBlock(long_string, 5); }), "String too long reading archive");
    // A block cut short anywhere is refused, never read past its end.
    for (std::size_t n = 0; n + 4 < block.size(); n += 3) {
        const std::vector<std::uint8_t> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(ReadBlock(cut, 5), ArchiveError) << n;
    }
}

// Through the whole workspace file: the refusal is the reader's, and leaves no document.
TEST_F(GridStorageTest, DamagedGridLeavesNoWorkspaceBehind) {
    CGridDoc& g = Small();
    g.Sheet(0).name = "SHEETMARK";
    const std::vector<std::uint8_t> good = SaveAs(5);
    const std::size_t name = Find(good, "SHEETMARK");
    ASSERT_NE(name, std::string::npos);
    std::vector<std::uint8_t> bad = good;
    // The data rows of the sheet (fourth word before the flags) made larger than the block.
    const std::size_t rows = name - 4 - (25 * 4 + 12 * 8) - 16;
    ASSERT_EQ(I32(good, rows), 3);
    put_le32(bad.data() + rows, 0x01000000u);
    EXPECT_EQ(raised_text([&] { Load(bad); }), "Invalid file format.");
    EXPECT_TRUE(workspace->documents().empty());
    // Any single damaged byte is read or refused, never more.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> flipped = good;
        flipped[i] ^= 0x80;
        try {
            Load(flipped);
        } catch (const JovError&) {
            EXPECT_TRUE(workspace->documents().empty()) << i;
        }
    }
}

}  // namespace
}  // namespace jov

// The .xlsx reader reads worksheets as a stream: XML written in its other legal forms reads as
// the plain form does, texts cut across the pieces the package inflates come out whole, and
// broken or dangerous parts are refused as before.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/errors.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/xlsx_reader.h"
#include "tests/spreadsheet/workbook/xlsx_test_support.h"

namespace jov {
namespace {

using namespace xlsx_test;

std::vector<std::uint8_t> package_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class XlsxStream : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder("stream");
        error_state.batch_mode = 1;
    }
    void TearDown() override {
        error_state.batch_mode = 0;
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
        std::string path = dir_ + "/" + name;
        write_package(path, parts);
        return path;
    }
    // The error text of reading a one-sheet workbook, "" when it reads.
    std::string outcome(const std::string& sheet) {
        WorkbookModel m;
        try {
            WorkbookStages none;
            read_workbook_into_model(m, write("o.xlsx", workbook_parts({{"S", sheet}}, {})), none);
            return "";
        } catch (const JovError& e) {
            return e.text();
        }
    }
    std::string dir_;
};

const char* kPlain = R"(<sheetData>
<row r="1"><c r="A1"><v>1.5</v></c><c r="B1" t="str"><v>a&lt;b</v></c><c r="C1" t="inlineStr"><is><t>xy</t></is></c></row>
<row r="2"><c r="A2"><f>A1*2</f></c><c r="B2"><f t="shared" ref="B2:B3" si="0">A2+1</f></c><c r="C2"><v>2</v></c></row>
<row r="3"><c r="B3"><f t="shared" si="0"/></c><c r="C3"><v>3</v></c></row>
</sheetData>)";

// The same cells: a prefix for the main namespace, CDATA, character references (in attributes
// too), comments and instructions inside texts, an inline string in runs with a reading that is
// no part of it, look-alike elements outside the cell data, an undeclared prefix (its element
// and attribute are not the ones read), and a second cell data that is not read.
const char* kOdd = R"(<x:sheetData xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
  <x:row r="1">
    <x:c r="&#65;1"><x:v><![CDATA[1.]]>5</x:v></x:c>
    <x:c r="B1" t="str"><!-- note --><x:v>a<![CDATA[<]]>b</x:v><x:v>second</x:v></x:c>
    <x:c r="C1" y:t="n" t="inlineStr"><x:is><x:r><x:rPr/><x:t>x</x:t></x:r><x:r><x:t>y</x:t></x:r><x:rPh sb="0" eb="1"><x:t>READING</x:t></x:rPh></x:is></x:c>
  </x:row>
  <x:row r="2"><x:c r="A2"><x:f>A1<?pi x?>*<!-- c -->2</x:f></x:c><x:c r="B2"><x:f t="shared" ref="B2:B3" si="0">A2+1</x:f></x:c><x:c r="C2"><y:v>9</y:v><x:v>2</x:v></x:c></x:row>
  <x:row r="3"><x:c r="B3"><x:f t="shared" si="0"></x:f></x:c><x:c r="C3"><x:v>3</x:v></x:c></x:row>
</x:sheetData>
<extLst><ext><sheetData><row r="3"><c r="A3"><v>7</v></c></row></sheetData></ext></extLst>
<sheetData><row r="4"><c r="A4"><v>8</v></c></row></sheetData>)";

TEST_F(XlsxStream, OtherFormsOfTheSameXmlReadAsThePlainForm) {
    const std::pair<const char*, const char*> want[] = {
        {"A1", "1.5"}, {"B1", "\"a<b\""}, {"C1", "\"xy\""}, {"A2", "=A1 2 *"}, {"B2", "=A2 1 +"},
        {"B3", "=A3 1 +"}, {"C2", "2"}, {"C3", "3"}, {"A3", ""}, {"A4", ""},
    };
    WorkbookModel plain, odd, dimensioned;
    WorkbookStages none;
    read_workbook_into_model(plain, write("plain.xlsx", workbook_parts({{"S", kPlain}}, {})), none);
    // With a dimension the first reading ends there and the cells are read again; without one
    // the cells read with the extent are used.
    read_workbook_into_model(dimensioned,
                             write("dim.xlsx", workbook_parts({{"S", std::string("<dimension ref=\"A1:C3\"/>") + kPlain}}, {})),
                             none);
    // The undeclared prefix y is a namespace fault, not a fault of form: the part still reads.
    std::string odd_sheet = kOdd;
    read_workbook_into_model(odd, write("odd.xlsx", workbook_parts({{"S", odd_sheet}}, {})), none);
    for (auto [a1, text] : want) {
        EXPECT_EQ(cell_text(plain, "S", a1), text) << a1;
        EXPECT_EQ(cell_text(odd, "S", a1), text) << a1;
        EXPECT_EQ(cell_text(dimensioned, "S", a1), text) << a1;
    }
}

TEST_F(XlsxStream, TextsCutAcrossPiecesComeOutWhole) {
    // Some megabytes of sheet: long inline strings and numbers fall across every piece boundary.
    constexpr int kRows = 6000;
    std::string sheet = "<sheetData>";
    auto long_text = [](int r) {
        std::string s;
        for (int k = 0; k < 40; ++k) s += static_cast<char>('a' + (r + k) % 26);
        return s + std::to_string(r) + "&amp;";
    };
    for (int r = 1; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r) + ".25</v></c>" +
                 "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t>" + long_text(r) + "</t></is></c>" +
                 "<c r=\"C" + n + "\"><f>A" + n + "*" + std::to_string(r % 7 + 2) + "</f></c></row>";
    }
    sheet += "</sheetData>";
    ASSERT_GT(sheet.size(), 1u << 20);
    WorkbookModel m;
    WorkbookStages none;
    EXPECT_EQ(read_workbook_into_model(m, write("long.xlsx", workbook_parts({{"S", sheet}}, {})), none), kRows);
    for (int r = 1; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        std::string text = long_text(r);
        text.replace(text.size() - 5, 5, "&");
        ASSERT_EQ(cell_text(m, "S", "A" + n), std::to_string(r) + ".25") << r;
        ASSERT_EQ(cell_text(m, "S", "B" + n), "\"" + text + "\"") << r;
        ASSERT_EQ(cell_text(m, "S", "C" + n), "=A" + n + " " + std::to_string(r % 7 + 2) + " *") << r;
    }
}

TEST_F(XlsxStream, SharedStringsReadInEveryFormAndSize) {
    // A table of some megabytes, its texts falling across the pieces.
    constexpr int kStrings = 30000;
    auto text_of = [](int i) {
        std::string s = std::to_string(i) + ":";
        for (int k = 0; k < 50; ++k) s += static_cast<char>('A' + (i * 7 + k) % 26);
        return s;
    };
    std::vector<std::string> strings;
    for (int i = 0; i < kStrings; ++i) strings.push_back("<t>" + text_of(i) + "</t>");
    std::string sheet = "<sheetData>";
    for (int r = 1; r <= 300; ++r)
        sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
                 std::to_string(r * 97 % kStrings) + "</v></c></row>";
    sheet += "</sheetData>";
    WorkbookModel m;
    WorkbookStages none;
    read_workbook_into_model(m, write("sst.xlsx", workbook_parts({{"S", sheet}}, strings)), none);
    ASSERT_EQ(m.sst.unique_count, kStrings);
    for (int r = 1; r <= 300; ++r)
        ASSERT_EQ(cell_text(m, "S", "A" + std::to_string(r)), "\"" + text_of(r * 97 % kStrings) + "\"") << r;

    // The other forms: a prefix, CDATA and references, runs with a reading left out, an item
    // that is no si, and a look-alike table inside an item.
    auto parts = workbook_parts({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row></sheetData>"}},
                                {"<t>x</t>", "<t>y</t>"});
    for (auto& [name, part] : parts)
        if (name == "xl/strings.xml")
            part = std::string("<?xml version=\"1.0\"?><x:sst xmlns:x=\"") + kMain +
                   "\" count=\"2\" uniqueCount=\"2\"><x:si><x:t><![CDATA[a<]]>&amp;&#98;</x:t></x:si>"
                   "<x:extra><x:t>no</x:t></x:extra>"
                   "<x:si><x:r><x:rPr/><x:t>c</x:t></x:r><x:rPh sb=\"0\" eb=\"1\"><x:t>NO</x:t></x:rPh><x:t>d<x:sst><x:si><x:t>e</x:t></x:si></x:sst></x:t></x:si></x:sst>";
    WorkbookModel odd;
    read_workbook_into_model(odd, write("sst_odd.xlsx", parts), none);
    EXPECT_EQ(odd.sst.unique_count, 2);
    EXPECT_EQ(cell_text(odd, "S", "A1"), "\"a<&b\"");
    EXPECT_EQ(cell_text(odd, "S", "B1"), "\"cde\"");
}

TEST_F(XlsxStream, ASharedBlockAsLargeAsTheSheetCostsOnlyItsCells) {
    // The block covers every position of a full-size sheet; four cells are there.
    const char* sheet = R"(<dimension ref="A1:XFD1048576"/><sheetData>
<row r="2"><c r="A2"><f t="shared" ref="A2:XFD1048576" si="0">A1*2</f></c><c r="C2"><v>5</v></c></row>
<row r="3"><c r="B3"><f t="shared" si="0"/></c></row>
<row r="1048576"><c r="XFD1048576"><f t="shared" si="0"/></c></row>
</sheetData>)";
    WorkbookModel m;
    WorkbookStages none;
    EXPECT_EQ(read_workbook_into_model(m, write("block.xlsx", workbook_parts({{"S", sheet}}, {})), none), 1048576);
    EXPECT_EQ(cell_text(m, "S", "A2"), "=A1 2 *");
    EXPECT_EQ(cell_text(m, "S", "B3"), "=B2 2 *");
    EXPECT_EQ(cell_text(m, "S", "XFD1048576"), "=XFD1048575 2 *");
    EXPECT_EQ(cell_text(m, "S", "C2"), "5");
    EXPECT_EQ(cell_text(m, "S", "B2"), "");
}

TEST_F(XlsxStream, BrokenAndDangerousPartsAreRefused) {
    const std::string ok = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
    const std::pair<std::string, const char*> cases[] = {
        // The dimension ends the first reading early; the fault after it is still found.
        {"<dimension ref=\"A1:A1\"/>" + ok + "<unclosed>", "Failed to load DOM from: sheet1.xml."},
        {ok + "<unclosed>", "Failed to load DOM from: sheet1.xml."},
        {"<sheetData><row r=\"1\"><c r=\"A1\"><v>&undeclared;</v></c></row></sheetData>", "Failed to load DOM from: sheet1.xml."},
        {"<sheetData><row r=\"1\"><c r=\"A1\"><v>1</c></v></row></sheetData>", "Failed to load DOM from: sheet1.xml."},
        {"<dimension/>" + ok, "Invalid file format."},
        {"<sheetData><row r=\"0\"/></sheetData>", "Invalid file format."},
        {"<sheetData><row r=\"1\"><c r=\"XFE1\"/></row></sheetData>", "Invalid file format."},
        {"<notSheetData/>", "Invalid file format."},
        {ok, ""},
    };
    for (const auto& [sheet, text] : cases) EXPECT_EQ(outcome(sheet), text) << sheet;

    // A document type anywhere in a worksheet is refused before any of it is used.
    auto parts = workbook_parts({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>&e;</v></c></row></sheetData>"}}, {});
    for (auto& [name, part] : parts)
        if (name.rfind("xl/worksheets/", 0) == 0)
            part.insert(part.find("<worksheet"), "<!DOCTYPE worksheet [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>");
    WorkbookModel m;
    WorkbookStages none;
    try {
        read_workbook_into_model(m, write("doctype.xlsx", parts), none);
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Invalid file format.");
    }
}

TEST_F(XlsxStream, PiecesHoldThePartsBytesUnderTheSameBounds) {
    std::string big;
    for (std::int64_t k = 0; big.size() < (3u << 20); ++k) big += std::to_string(k * 7919) + ",";
    auto parts = workbook_parts({{"S", "<sheetData/>"}}, {});
    parts.push_back({"xl/big.bin", big});
    std::string path = write("pieces.xlsx", parts);
    WorkbookModel m;
    m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
    XlsxPackage package;
    package.open_bytes(m, package_bytes(path));
    std::string joined;
    int pieces = 0;
    bool ended = false;
    package.read_pieces(m, "xl/big.bin", [&](const char* p, std::size_t n) {
        if (n == 0) ended = true;
        EXPECT_FALSE(ended && n != 0);
        joined.append(p, n);
        ++pieces;
        return true;
    });
    EXPECT_TRUE(ended);
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(joined, big);
    // Stopping early reads no further.
    pieces = 0;
    package.read_pieces(m, "xl/big.bin", [&](const char*, std::size_t) { return ++pieces < 2; });
    EXPECT_EQ(pieces, 2);
    // A part past the bound is refused before any piece.
    package.set_limits(1u << 20, 64u << 20);
    pieces = 0;
    try {
        package.read_pieces(m, "xl/big.bin", [&](const char*, std::size_t) { return ++pieces > 0; });
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.code(), kErrInvalidFileFormat);
    }
    EXPECT_EQ(pieces, 0);
    EXPECT_THROW(package.read_pieces(m, "xl/missing.bin", [](const char*, std::size_t) { return true; }), JovError);
}

}  // namespace
}  // namespace jov

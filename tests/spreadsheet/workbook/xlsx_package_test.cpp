// Damaged and hostile packages: refused with "Invalid file format." (or the text of a part that
// does not parse), and the conversion job leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/xlsx_reader.h"
#include "tests/spreadsheet/workbook/xlsx_test_support.h"

namespace jov {
namespace {

using namespace xlsx_test;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class XlsxPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder("package");
        error_state.batch_mode = 1;
        path_ = dir_ + "/good.xlsx";
        write_package(path_, workbook_parts(
                                 {{"S", R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c><c r="C1"><f>A1*2</f></c></row></sheetData>)"}},
                                 {"<t>text</t>"}, "", R"(<definedName name="N">S!$A$1</definedName>)"));
        good_ = file_bytes(path_);
    }
    void TearDown() override {
        error_state.batch_mode = 0;
        std::filesystem::remove_all(dir_);
    }
    // Reads bytes as a package; "" when read, else the error text.
    static std::string outcome(std::vector<std::uint8_t> bytes) {
        WorkbookModel m;
        try {
            read_open_xml_bytes_into_model(m, std::move(bytes));
            return "";
        } catch (const JovError& e) {
            return e.text();
        }
    }
    static bool refused(const std::string& text) {
        return text == "Invalid file format." || text.rfind("Failed to load DOM from: ", 0) == 0;
    }
    std::string dir_, path_;
    std::vector<std::uint8_t> good_;
};

TEST_F(XlsxPackageTest, TheUndamagedPackageReads) { EXPECT_EQ(outcome(good_), ""); }

TEST_F(XlsxPackageTest, TruncatedPackagesAreRefused) {
    for (std::size_t n = 0; n < good_.size(); n += std::max<std::size_t>(1, good_.size() / 40)) {
        std::vector<std::uint8_t> cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
        std::string text = outcome(cut);
        EXPECT_TRUE(refused(text)) << n << ": " << text;
    }
}

TEST_F(XlsxPackageTest, FlippedBitsAreReadOrRefusedNeverMore) {
    int refusals = 0;
    for (std::size_t i = 0; i < good_.size(); i += 3) {
        std::vector<std::uint8_t> bad = good_;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        std::string text = outcome(bad);
        if (!text.empty()) {
            ++refusals;
            EXPECT_TRUE(refused(text) || text == "No worksheets found." ||
                        text == "Sheet ID not found in workbook.xml.rels" || text == "No relationships found." ||
                        text.rfind("Unrecognized function", 0) == 0)
                << i << ": " << text;
        }
    }
    EXPECT_GT(refusals, 0);
}

// Patches the uncompressed size of every entry, in the local headers and the directory.
std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> bytes, std::uint32_t size) {
    for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
        std::uint32_t sig = get_le32(&bytes[i]);
        if (sig == 0x04034b50) put_le32(&bytes[i + 22], size);
        if (sig == 0x02014b50) put_le32(&bytes[i + 24], size);
    }
    return bytes;
}

TEST_F(XlsxPackageTest, DeclaredSizesAreBoundedAndChecked) {
    // Parts that say they are huge are never read.
    EXPECT_EQ(outcome(with_declared_size(good_, 0xFFFFFFF0u)), "Invalid file format.");
    // Parts that hold more than they say are not read on past it.
    EXPECT_EQ(outcome(with_declared_size(good_, 10)), "Invalid file format.");
}

TEST_F(XlsxPackageTest, APartThatInflatesPastTheBoundIsRefused) {
    // A bomb: 8 MB of one character that deflates to a few kilobytes, under a 4 MB bound.
    std::string bomb = dir_ + "/bomb.xlsx";
    auto parts = workbook_parts({{"S", "<sheetData/>"}}, {});
    parts.push_back({"xl/worksheets/pad.xml", std::string(8u << 20, ' ')});
    write_package(bomb, parts);
    EXPECT_LT(file_bytes(bomb).size(), 100000u);
    WorkbookModel m;
    m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
    XlsxPackage package;
    package.open_bytes(m, file_bytes(bomb));
    package.set_limits(4u << 20, 16u << 20);
    try {
        package.read(m, "xl/worksheets/pad.xml");
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.code(), kErrInvalidFileFormat);
    }
    // Parts within the bound read whole, up to the bound for all parts together.
    package.set_limits(16u << 20, 12u << 20);
    EXPECT_EQ(package.read(m, "xl/worksheets/pad.xml").size(), 8u << 20);
    EXPECT_THROW(package.read(m, "xl/worksheets/pad.xml"), JovError);
}

TEST_F(XlsxPackageTest, EntityExpansionIsNeverReached) {
    // A worksheet that would expand a billion characters is refused for its document type.
    std::string laughs = "<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">";
    for (int k = 1; k < 10; ++k) {
        std::string prev = "&" + std::string(1, static_cast<char>('a' + k - 1)) + ";";
        std::string body;
        for (int r = 0; r < 10; ++r) body += prev;
        laughs += "<!ENTITY " + std::string(1, static_cast<char>('a' + k)) + " \"" + body + "\">";
    }
    laughs += "]>";
    auto parts = workbook_parts({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>&j;</v></c></row></sheetData>"}}, {});
    for (auto& [name, text] : parts)
        if (name.rfind("xl/worksheets/", 0) == 0) text.insert(text.find("<worksheet"), laughs);
    std::string path = dir_ + "/laughs.xlsx";
    write_package(path, parts);
    EXPECT_TRUE(refused(outcome(file_bytes(path))));
}

TEST_F(XlsxPackageTest, TheJobReturnsItsHeaderAndLeavesNothingOpen) {
    WorkbookModel m;
    WorkbookStages none;
    int captures = text_sink.text_capture_count;
    std::string xlsm = dir_ + "/good.XLSM";
    std::filesystem::copy_file(path_, xlsm);
    EXPECT_EQ(run_workbook_conversion(m, xlsm, "// header\r\n", none), "// header\r\n");
    EXPECT_EQ(text_sink.text_capture_count, captures);
    EXPECT_EQ(m.sheet_count, 0);  // the pool went back with the job

    // A broken workbook: the error reaches the caller, the capture is closed, the model empty.
    std::string broken = dir_ + "/broken.xlsx";
    std::ofstream(broken, std::ios::binary) << "PK\x03\x04 not a zip";
    for (const std::string& p : {broken, dir_ + "/plain.xls"}) {
        std::ofstream(dir_ + "/plain.xls") << "not a compound file";
        try {
            run_workbook_conversion(m, p, "h", none);
            ADD_FAILURE() << p;
        } catch (const JovError& e) {
            EXPECT_EQ(e.text(), "Invalid file format.") << p;
        }
        EXPECT_EQ(text_sink.text_capture_count, captures);
        EXPECT_EQ(m.sheets_head, nullptr);
    }
    EXPECT_TRUE(is_open_xml_path("a.b/Book.XlSx"));
    EXPECT_FALSE(is_open_xml_path("book.xls"));
    EXPECT_FALSE(is_open_xml_path("dir.xlsx/book"));
}

}  // namespace
}  // namespace jov

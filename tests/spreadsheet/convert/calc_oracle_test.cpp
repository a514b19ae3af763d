// Workbooks converted and run against LibreOffice Calc: a script builds a workbook covering the
// translated functions, names of both scopes, a filled row that becomes a series, an array
// formula, cross-sheet references, text cells, series whose parts follow one formula rule and
// error values; Calc saves it as .xlsx and .xls and computes it; each saved file is converted by
// jov_convert, the program is run by jov and every computed cell is compared with Calc's value
// (a cell that is an error in Calc must stop the program's run with an error).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

TEST(CalcOracle, ConvertedProgramsComputeWhatCalcComputes) {
    const std::string bin = JOV_BINARY_DIR;
    const std::string jov = bin + "/app/jov";
    const std::string tool = bin + "/app/jov_convert";
    if (!std::filesystem::exists("/usr/bin/soffice") || !std::filesystem::exists(jov))
        GTEST_SKIP() << "LibreOffice Calc or the jov program is not there";
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("jov_calc_oracle_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    int status = 0;
    const std::string output =
        run("/usr/bin/python3 " + std::string(JOV_SOURCE_DIR) +
                "/tests/spreadsheet/convert/calc_oracle.py " + work.string() + " " + tool + " " +
                jov + " xlsx xls 2>&1",
            status);
    std::filesystem::remove_all(work);
    EXPECT_EQ(status, 0) << output;
    // The script names each cell it compares and fails for a cell the program cannot reach.
    for (const char* run : {"\nxlsx 0x180: ", "\nxlsx 0x198: ", "\nxls 0x180: ", "\nxls 0x198: "})
        EXPECT_NE(output.find(run), std::string::npos) << run << output;
}

// Workbooks made elsewhere: the fuzz seeds and those that installed packages ship. Each one
// Calc opens converts with Calc's values or is refused with the reader's reason.
TEST(CalcOracle, WorkbooksMadeElsewhereConvertOrAreRefusedWithAReason) {
    const std::string bin = JOV_BINARY_DIR;
    const std::string jov = bin + "/app/jov";
    const std::string tool = bin + "/app/jov_convert";
    if (!std::filesystem::exists("/usr/bin/soffice") || !std::filesystem::exists(jov))
        GTEST_SKIP() << "LibreOffice Calc or the jov program is not there";
    std::string books;
    int count = 0;
    for (const std::filesystem::path& folder :
         {std::filesystem::path(JOV_SOURCE_DIR) / "fuzz" / "seeds",
          std::filesystem::path("/usr/share/doc/libspreadsheet-writeexcel-perl/examples/external_charts"),
          std::filesystem::path("/usr/share/doc/libole-storage-lite-perl/examples")}) {
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".xls" || ext == ".xlsx") {
                books += " '" + e.path().string() + "'";
                ++count;
            }
        }
    }
    ASSERT_GT(count, 0);
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("jov_calc_corpus_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    int status = 0;
    const std::string output = run("/usr/bin/python3 " + std::string(JOV_SOURCE_DIR) +
                                       "/tests/spreadsheet/convert/calc_corpus.py " + work.string() +
                                       " " + tool + " " + jov + books + " 2>&1",
                                   status);
    std::filesystem::remove_all(work);
    EXPECT_EQ(status, 0) << output;
    // One verdict per workbook.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = output.find(".xls", at)) != std::string::npos; ++at)
        if (output.compare(at, 6, ".xls: ") == 0 || output.compare(at, 7, ".xlsx: ") == 0) ++lines;
    EXPECT_GE(lines, static_cast<std::size_t>(count)) << output;
}

}  // namespace

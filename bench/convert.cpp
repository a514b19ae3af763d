// Workbook conversion speed: a generated workbook of 10 sheets x 5,000 rows x 20 columns (60%
// formulas), at x1, x2 and x4 rows, as .xlsx and as .xls (saved by Calc). Each file is converted
// by jov_convert, and LibreOffice Calc opens the same file headless (and writes its first sheet
// as CSV) in the same run; the table gives both times, their ratio, the peak memory of each and
// the time per million cells (equal at x1, x2 and x4 when the growth is linear). The load
// average of the machine is printed before and after, since both programs share it.
// Usage: bench_convert [WORKDIR]   (needs build/app/jov_convert and soffice)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSheets = 10;
constexpr int kRows = 5000;
constexpr int kColumns = 20;
constexpr int kValueColumns = 8;  // columns A..H hold values, I..T formulas (60%)

std::string col_name(int c) {
    std::string s;
    for (int k = c + 1; k > 0; k = (k - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (k - 1) % 26));
    return s;
}

void add_part(zip_t* z, const std::string& name, std::string* text) {
    zip_source_t* src = zip_source_buffer(z, text->data(), text->size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
        std::fprintf(stderr, "cannot add %s\n", name.c_str());
        std::exit(1);
    }
}

void write_xlsx(const std::string& path, int rows) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) std::exit(1);
    std::vector<std::string> parts;
    parts.reserve(kSheets + 4);
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string book =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string book_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int s = 1; s <= kSheets; ++s) {
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(s) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        book += "<sheet name=\"Sheet" + std::to_string(s) + "\" sheetId=\"" + std::to_string(s) +
                "\" r:id=\"rId" + std::to_string(s) + "\"/>";
        book_rels += "<Relationship Id=\"rId" + std::to_string(s) +
                     "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                     "Target=\"worksheets/sheet" + std::to_string(s) + ".xml\"/>";
    }
    types += "</Types>";
    book += "</sheets></workbook>";
    book_rels += "</Relationships>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    parts.push_back(types);
    parts.push_back(rels);
    parts.push_back(book);
    parts.push_back(book_rels);
    add_part(z, "[Content_Types].xml", &parts[0]);
    add_part(z, "_rels/.rels", &parts[1]);
    add_part(z, "xl/workbook.xml", &parts[2]);
    add_part(z, "xl/_rels/workbook.xml.rels", &parts[3]);
    for (int s = 1; s <= kSheets; ++s) {
        std::string x =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
        for (int r = 1; r <= rows; ++r) {
            x += "<row r=\"" + std::to_string(r) + "\">";
            for (int c = 0; c < kColumns; ++c) {
                const std::string ref = col_name(c) + std::to_string(r);
                if (c < kValueColumns) {
                    x += "<c r=\"" + ref + "\"><v>" + std::to_string((r * 7 + c * 13) % 1000) + "." +
                         std::to_string(c) + "</v></c>";
                } else {
                    // Each formula reads two value cells of its row and the cell above it.
                    const std::string a = col_name(c - kValueColumns) + std::to_string(r);
                    const std::string b = col_name((c + 3) % kValueColumns) + std::to_string(r);
                    std::string f = a + "*2+" + b;
                    if (r > 1) f += "+" + col_name(c) + std::to_string(r - 1) + "/1000";
                    x += "<c r=\"" + ref + "\"><f>" + f + "</f></c>";
                }
            }
            x += "</row>";
        }
        x += "</sheetData></worksheet>";
        parts.push_back(std::move(x));
        add_part(z, "xl/worksheets/sheet" + std::to_string(s) + ".xml", &parts.back());
    }
    if (zip_close(z) < 0) std::exit(1);
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    int status = 0;
};

Run run(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (!std::getenv("BENCH_VERBOSE")) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kb = usage.ru_maxrss;
    r.status = status;
    return r;
}

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "jov_bench_convert";
    fs::create_directories(work);
    const std::string tool = std::string(JOV_BINARY_DIR) + "/app/jov_convert";
    // Calc runs with a profile of its own, so that an office already running elsewhere on the
    // machine never takes the work over.
    const std::string profile = "-env:UserInstallation=file://" + (fs::absolute(work) / "profile").string();
    std::printf("load average: %s\n", load_average().c_str());
    std::printf("%-14s %8s %10s %10s %8s %12s %12s %12s\n", "workbook", "cells", "jov (s)", "Calc (s)",
                "ratio", "jov peak MB", "Calc peak MB", "jov s/Mcell");
    std::fflush(stdout);
    for (int scale : {1, 2, 4}) {
        const std::string xlsx = (work / ("book_x" + std::to_string(scale) + ".xlsx")).string();
        write_xlsx(xlsx, kRows * scale);
        // The .xls form is saved by Calc from the .xlsx.
        const fs::path xls_dir = work / ("xls_x" + std::to_string(scale));
        fs::create_directories(xls_dir);
        run({"soffice", profile, "--headless", "--norestore", "--convert-to", "xls:MS Excel 97", "--outdir",
             xls_dir.string(), xlsx});
        const std::string xls = (xls_dir / ("book_x" + std::to_string(scale) + ".xls")).string();
        for (const std::string& book : {xlsx, xls}) {
            if (!fs::exists(book)) continue;
            const Run jov = run({tool, book});
            const fs::path csv_dir = work / "csv";
            fs::create_directories(csv_dir);
            const Run calc = run({"soffice", profile, "--headless", "--norestore", "--convert-to", "csv",
                                  "--outdir", csv_dir.string(), book});
            const int cells = kSheets * kRows * scale * kColumns;
            std::printf("%-14s %8d %10.2f %10.2f %8.2f %12.1f %12.1f %12.2f%s\n",
                        fs::path(book).filename().c_str(), cells, jov.seconds, calc.seconds,
                        jov.seconds / calc.seconds, jov.peak_kb / 1024.0, calc.peak_kb / 1024.0,
                        jov.seconds / (cells / 1e6), jov.status == 0 ? "" : "  (conversion failed)");
            std::fflush(stdout);
        }
    }
    std::printf("load average: %s\n", load_average().c_str());
    return 0;
}

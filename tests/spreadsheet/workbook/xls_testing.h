// Test support for the .xls reader: a small compound-file writer (one stream in regular
// sectors, written from the published layout), BIFF record builders, and workbooks made by
// LibreOffice Calc headless from a flat ODF spreadsheet the test writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jov::xls_testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putdouble(Bytes& b, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// One BIFF record.
inline Bytes record(std::uint16_t type, const Bytes& body) {
    Bytes r;
    put16(r, type);
    put16(r, static_cast<std::uint16_t>(body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;

// A compound file holding one stream `name` in regular 512-byte sectors: first the FAT
// sectors, then the directory, then the stream. The stream is padded to 4,096 bytes so that it
// is never kept in the mini stream. `cycle` makes the stream's last sector point back to its
// first.
inline std::string compound_file(const std::string& name, Bytes stream, bool cycle = false) {
    if (stream.size() < 4096) stream.resize(4096, 0);
    const std::size_t sectors = (stream.size() + 511) / 512;
    std::size_t fat_sectors = 1;
    while (fat_sectors * 128 < fat_sectors + 1 + sectors) ++fat_sectors;
    if (fat_sectors > 109) throw std::runtime_error("stream too long for the test writer");
    const std::size_t dir_sector = fat_sectors;
    const std::size_t first = fat_sectors + 1;
    Bytes out(512, 0);
    const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(out.data(), sig, 8);
    out[0x18] = 0x3E;  // minor version
    out[0x1A] = 0x03;  // major version 3
    out[0x1C] = 0xFE;  // byte order
    out[0x1D] = 0xFF;
    out[0x1E] = 9;     // 512-byte sectors
    out[0x20] = 6;     // 64-byte mini sectors
    set32(out, 0x2C, static_cast<std::uint32_t>(fat_sectors));
    set32(out, 0x30, static_cast<std::uint32_t>(dir_sector));
    set32(out, 0x38, 4096);    // mini stream cutoff
    set32(out, 0x3C, kEnd);    // first mini FAT sector
    set32(out, 0x40, 0);
    set32(out, 0x44, kEnd);    // first DIFAT sector
    set32(out, 0x48, 0);
    for (std::size_t i = 0; i < 109; ++i)
        set32(out, 0x4C + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(i) : kFree);
    Bytes fat(512 * fat_sectors, 0xFF);
    for (std::size_t i = 0; i < fat_sectors; ++i) set32(fat, 4 * i, kFatSect);
    set32(fat, 4 * dir_sector, kEnd);
    for (std::size_t i = 0; i < sectors; ++i)
        set32(fat, 4 * (first + i),
              i + 1 < sectors ? static_cast<std::uint32_t>(first + i + 1)
                              : (cycle ? static_cast<std::uint32_t>(first) : kEnd));
    out.insert(out.end(), fat.begin(), fat.end());
    // Directory: the root and the stream.
    Bytes dir(512, 0);
    auto entry = [&](std::size_t at, const std::string& n, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint32_t size) {
        for (std::size_t i = 0; i < n.size(); ++i) dir[at + 2 * i] = static_cast<std::uint8_t>(n[i]);
        dir[at + 0x40] = static_cast<std::uint8_t>(2 * (n.size() + 1));
        dir[at + 0x42] = type;
        dir[at + 0x43] = 1;  // black
        set32(dir, at + 0x44, kFree);
        set32(dir, at + 0x48, kFree);
        set32(dir, at + 0x4C, child);
        set32(dir, at + 0x74, start);
        set32(dir, at + 0x78, size);
    };
    entry(0, "Root Entry", 5, 1, kEnd, 0);
    entry(128, name, 2, kFree, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(stream.size()));
    out.insert(out.end(), dir.begin(), dir.end());
    stream.resize(sectors * 512, 0);
    out.insert(out.end(), stream.begin(), stream.end());
    return std::string(out.begin(), out.end());
}

// A folder of its own for the test's files, removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/jov_xls_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Converts every file named in `inputs` (in `dir`) to .xls with Calc headless; true when all
// were written. Skips the test when Calc is not installed.
inline bool calc_convert_to_xls(const std::string& dir, const std::vector<std::string>& inputs) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) return false;
    std::string cmd = "cd '" + dir + "' && soffice --headless --norestore -env:UserInstallation=file://" +
                      dir + "/profile --convert-to xls --outdir '" + dir + "'";
    for (const std::string& in : inputs) cmd += " '" + in + "'";
    cmd += " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A hand-made workbook stream: BIFF5 ("Book") or BIFF8 ("Workbook") globals with the given
// records after the sheet list, then one substream per worksheet.
struct BookBuilder {
    bool biff8 = true;
    std::vector<std::string> sheet_names;
    std::vector<std::uint32_t> sheet_rows;  // DIMENSIONS last row + 1
    std::vector<Bytes> sheet_records;       // records of each sheet after DIMENSIONS
    Bytes globals;                          // records after the BOUNDSHEETs

    int add_sheet(const std::string& name, std::uint32_t rows) {
        sheet_names.push_back(name);
        sheet_rows.push_back(rows);
        sheet_records.emplace_back();
        return static_cast<int>(sheet_names.size()) - 1;
    }
    void add(int sheet, std::uint16_t type, const Bytes& body) {
        Bytes r = record(type, body);
        sheet_records[static_cast<std::size_t>(sheet)].insert(sheet_records[static_cast<std::size_t>(sheet)].end(), r.begin(), r.end());
    }
    void add_global(std::uint16_t type, const Bytes& body) {
        Bytes r = record(type, body);
        globals.insert(globals.end(), r.begin(), r.end());
    }
    Bytes bof(std::uint16_t kind) const {
        Bytes b;
        put16(b, biff8 ? 0x0600 : 0x0500);
        put16(b, kind);
        put16(b, 0x0DBB);
        put16(b, 0x07CC);
        if (biff8) {
            put32(b, 0);
            put32(b, 6);
        }
        return record(0x0809, b);
    }
    Bytes dimensions(std::uint32_t rows) const {
        Bytes b;
        if (biff8) {
            put32(b, 0);
            put32(b, rows);
        } else {
            put16(b, 0);
            put16(b, static_cast<std::uint16_t>(rows));
        }
        put16(b, 0);
        put16(b, 4);
        put16(b, 0);
        return record(0x0200, b);
    }
    Bytes build() const {
        auto boundsheets = [&](const std::vector<std::uint32_t>& offsets) {
            Bytes out;
            for (std::size_t i = 0; i < sheet_names.size(); ++i) {
                Bytes b;
                put32(b, offsets[i]);
                b.push_back(0);
                b.push_back(0);
                b.push_back(static_cast<std::uint8_t>(sheet_names[i].size()));
                if (biff8) b.push_back(0);
                b.insert(b.end(), sheet_names[i].begin(), sheet_names[i].end());
                Bytes r = record(0x0085, b);
                out.insert(out.end(), r.begin(), r.end());
            }
            return out;
        };
        std::vector<std::uint32_t> offsets(sheet_names.size(), 0);
        Bytes head = bof(5);
        Bytes eof = record(0x000A, {});
        const std::size_t globals_size = head.size() + boundsheets(offsets).size() + globals.size() + eof.size();
        Bytes sheets;
        for (std::size_t i = 0; i < sheet_names.size(); ++i) {
            offsets[i] = static_cast<std::uint32_t>(globals_size + sheets.size());
            Bytes s = bof(0x10);
            Bytes d = dimensions(sheet_rows[i]);
            s.insert(s.end(), d.begin(), d.end());
            s.insert(s.end(), sheet_records[i].begin(), sheet_records[i].end());
            s.insert(s.end(), eof.begin(), eof.end());
            sheets.insert(sheets.end(), s.begin(), s.end());
        }
        Bytes out = head;
        Bytes bs = boundsheets(offsets);
        out.insert(out.end(), bs.begin(), bs.end());
        out.insert(out.end(), globals.begin(), globals.end());
        out.insert(out.end(), eof.begin(), eof.end());
        out.insert(out.end(), sheets.begin(), sheets.end());
        return out;
    }
    std::string file(bool cycle = false) const {
        return compound_file(biff8 ? "Workbook" : "Book", build(), cycle);
    }
};

// Cell record bodies.
inline Bytes number_body(std::uint16_t row, std::uint16_t col, double v) {
    Bytes b;
    put16(b, row);
    put16(b, col);
    put16(b, 15);
    putdouble(b, v);
    return b;
}
// A FORMULA body with the given tokens and a cached value of 0.
inline Bytes formula_body(std::uint16_t row, std::uint16_t col, const Bytes& tokens,
                          std::uint16_t options = 0) {
    Bytes b;
    put16(b, row);
    put16(b, col);
    put16(b, 15);
    putdouble(b, 0.0);
    put16(b, options);
    put32(b, 0);
    put16(b, static_cast<std::uint16_t>(tokens.size()));
    b.insert(b.end(), tokens.begin(), tokens.end());
    return b;
}
// A NAME body: options, cch, cce, sheet index (BIFF8: 1-based itab; BIFF5: ixals), name, tokens.
inline Bytes name_body(bool biff8, const std::string& name, const Bytes& tokens,
                       std::uint16_t options = 0, std::uint16_t sheet = 0) {
    Bytes b;
    put16(b, options);
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(name.size()));
    put16(b, static_cast<std::uint16_t>(tokens.size()));
    if (biff8) {
        put16(b, 0);
        put16(b, sheet);
    } else {
        put16(b, sheet);
        put16(b, 0);
    }
    put32(b, 0);
    if (biff8) b.push_back(0);
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), tokens.begin(), tokens.end());
    return b;
}
// BIFF8 3D references as read: XTI index, then row(s) and column(s) with flags.
inline Bytes ref3d(std::uint16_t ixti, std::uint16_t row, std::uint16_t col_with_flags) {
    Bytes b{0x3A};
    put16(b, ixti);
    put16(b, row);
    put16(b, col_with_flags);
    return b;
}
inline Bytes area3d(std::uint16_t ixti, std::uint16_t r1, std::uint16_t r2, std::uint16_t c1,
                    std::uint16_t c2) {
    Bytes b{0x3B};
    put16(b, ixti);
    put16(b, r1);
    put16(b, r2);
    put16(b, c1);
    put16(b, c2);
    return b;
}
// SUPBOOK of this workbook and an EXTERNSHEET with one entry per sheet.
inline void add_self_references(BookBuilder& book) {
    Bytes sb;
    put16(sb, static_cast<std::uint16_t>(book.sheet_names.size()));
    put16(sb, 0x0401);
    book.add_global(0x01AE, sb);
    Bytes xti;
    put16(xti, static_cast<std::uint16_t>(book.sheet_names.size()));
    for (std::size_t i = 0; i < book.sheet_names.size(); ++i) {
        put16(xti, 0);
        put16(xti, static_cast<std::uint16_t>(i));
        put16(xti, static_cast<std::uint16_t>(i));
    }
    book.add_global(0x0017, xti);
}

// The frame of a flat ODF spreadsheet around the tables and names given.
inline std::string fods(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>)" +
           body + "</office:spreadsheet></office:body></office:document>\n";
}

}  // namespace jov::xls_testing

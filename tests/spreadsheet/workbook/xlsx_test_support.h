// Helpers of the .xlsx tests: packages written part by part with libzip, and a reading of the
// model's cells (values and formula tokens) into plain text, written independently of the
// reader so that what it made can be compared with what the test wrote.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "spreadsheet/workbook/workbook.h"

namespace jov::xlsx_test {

// The process id in the folder name keeps two test processes that use the same name apart:
// "stream" in process 4242 gives jov_xlsx_stream_4242. A folder that already exists is reused with
// its contents, and removing it is left to the caller.
inline std::string temp_folder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("jov_xlsx_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Writes a zip holding the parts (deflated), in the order given.
inline void write_package(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& parts) {
    int err = 0;
    // Truncating matters when a test writes the same file name again and again: without it, parts
    // of the previous package would stay in the archive.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& [name, text] : parts) {
        // The last argument 0 leaves the bytes with the caller: libzip neither copies nor frees
        // them and reads them only in zip_close. The loop therefore has to bind by reference,
        // since a copy made per iteration would be gone by then.
        zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
        zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    }
    // Compression and writing to disk happen here, so an unreadable source or a full disk shows up
    // at this call and not while the parts are added.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

inline const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// One sheet as a test describes it. Both strings are pasted into the XML unescaped, so a name with
// & or a quote must arrive escaped, while data may be malformed on purpose.
struct Sheet {
    std::string name;
    std::string data;  // the worksheet part's children, or a chart sheet when chart is set
    bool chart = false;
};

// A minimal package: the relationships number the sheet parts in reverse, so that only a reader
// that follows them finds each sheet.
inline std::vector<std::pair<std::string, std::string>> workbook_parts(
    const std::vector<Sheet>& sheets, const std::vector<std::string>& strings,
    const std::string& workbook_extra = "", const std::string& names = "",
    const std::vector<std::string>& external_links = {}) {
    // The string arguments go in as raw XML too: an entry of strings is the inside of an si and
    // brings its own <t>, and names holds whole definedName elements.
    std::vector<std::pair<std::string, std::string>> parts;
    std::string ct =
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    parts.push_back({"[Content_Types].xml", ct});
    parts.push_back({"_rels/.rels",
                     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
                     "package/2006/relationships\"><Relationship Id=\"r1\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    // The workbook text and its relationships grow side by side, because each r:id written into
    // one needs the matching Id in the other.
    std::string wb = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain +
                     "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><sheets>";
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\">";
    int n = static_cast<int>(sheets.size());
    for (int i = 0; i < n; ++i) {
        const Sheet& s = sheets[static_cast<std::size_t>(i)];
        // With two sheets the first goes to sheet2.xml and the second to sheet1.xml, so taking
        // files in name order gives the wrong sheets. A single sheet is always sheet1.xml, the
        // name the tests expect in load errors.
        std::string file = s.chart ? "chartsheets/sheet" + std::to_string(n - i) + ".xml"
                                   : "worksheets/sheet" + std::to_string(n - i) + ".xml";
        // Relationship ids start at 7 and sheetId at 1, so a reader that confuses the two finds
        // nothing: the first sheet has sheetId 1 but rId7.
        wb += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
              std::to_string(i + 7) + "\"/>";
        rels += "<Relationship Id=\"rId" + std::to_string(i + 7) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
                (s.chart ? "chartsheet" : "worksheet") + "\" Target=\"" + file + "\"/>";
        std::string root = s.chart ? "chartsheet" : "worksheet";
        parts.push_back({"xl/" + file, std::string("<?xml version=\"1.0\"?><") + root + " xmlns=\"" +
                                           kMain + "\">" + s.data + "</" + root + ">"});
    }
    wb += "</sheets>";
    // The schema fixes the order of the workbook's children: external references come after the
    // sheets and before the defined names. The first link is rIdX0 and lives in link5.xml, so its
    // file too is found only through the relationship.
    if (!external_links.empty()) {
        wb += "<externalReferences>";
        for (std::size_t i = 0; i < external_links.size(); ++i) {
            wb += "<externalReference r:id=\"rIdX" + std::to_string(i) + "\"/>";
            rels += "<Relationship Id=\"rIdX" + std::to_string(i) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                    "externalLink\" Target=\"externalLinks/link" + std::to_string(i + 5) + ".xml\"/>";
            parts.push_back({"xl/externalLinks/link" + std::to_string(i + 5) + ".xml",
                             std::string("<?xml version=\"1.0\"?><externalLink xmlns=\"") + kMain +
                                 "\"><externalBook>" + external_links[i] +
                                 "</externalBook></externalLink>"});
        }
        wb += "</externalReferences>";
    }
    if (!names.empty()) wb += "<definedNames>" + names + "</definedNames>";
    wb += workbook_extra + "</workbook>";
    // With no strings, both the table and its relationship are left out, which gives a package
    // without shared strings and not one with an empty table.
    if (!strings.empty()) {
        std::string sst = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain +
                          "\" count=\"" + std::to_string(strings.size()) + "\" uniqueCount=\"" +
                          std::to_string(strings.size()) + "\">";
        for (const std::string& s : strings) sst += "<si>" + s + "</si>";
        sst += "</sst>";
        parts.push_back({"xl/strings.xml", sst});
        rels += "<Relationship Id=\"rS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/sharedStrings\" Target=\"strings.xml\"/>";
    }
    rels += "</Relationships>";
    // These two are complete only now, so they follow the sheets in the zip and a reader cannot
    // count on meeting the workbook first.
    parts.push_back({"xl/workbook.xml", wb});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels});
    return parts;
}

inline std::string col_name(std::int32_t c) { return column_letters(c); }
// The row counts from zero here and from one in the text: row 0 prints as 1.
inline std::string cell_ref(std::int32_t r, std::int32_t c) {
    return col_name(c) + std::to_string(r + 1);
}

// The text of a value cell: numbers in shortest form, strings quoted, booleans and errors.
inline std::string value_text(const WorkbookModel& m, const CellNode* c) {
    const std::uint8_t* d = c->data();
    switch (c->type) {
    case kRecNumber: return number_text(get_le_double(d));
    case kRecInteger: return std::to_string(static_cast<std::int32_t>(get_le32(d)));
    // The characters start after one leading byte and run to a terminating zero.
    case kRecLabel: return "\"" + std::string(reinterpret_cast<const char*>(d) + 1) + "\"";
    case kRecLabelSst: {
        // The cell holds only an index into the table. An entry is a 16-bit length, one byte
        // passed over here, then that many bytes of text, so the length decides where it ends and
        // not a zero byte.
        const std::uint8_t* s = m.sst.strings[get_le32(d)];
        return "\"" + std::string(reinterpret_cast<const char*>(s) + 3, get_le16(s)) + "\"";
    }
    case kRecBoolErr:
        // The second byte tells the two kinds apart: nonzero makes the first an error code, zero
        // makes it a boolean, so the bytes 1, 0 read as TRUE.
        if (d[1]) return d[0] == kErrorNa ? "#N/A" : "#ERR" + std::to_string(d[0]);
        return d[0] ? "TRUE" : "FALSE";
    default: return "?";
    }
}

// The formula of a cell in postfix form, references as absolute A1 positions of the cell at
// (row, col) (a run member passes its own column).
inline std::string formula_text(const WorkbookModel& m, const CellNode* c, std::int32_t row,
                                std::int32_t col) {
    // Tokens are printed in stored order, which is already postfix: A1*2 comes out as "A1 2 *".
    // Every case must advance p by the exact size of its token, or the bytes that follow are taken
    // for tokens.
    std::ostringstream o;
    const std::uint8_t* p = c->tokens();
    const std::uint8_t* end = p + c->cce();
    // Bit 0x80 marks the row as relative and 0x40 the column; a part without its bit gets a $.
    // With offsets set, relative parts are signed distances from the cell: in A2, row -1 and
    // column 0 print as A1. Otherwise the numbers are positions already and the bits decide only
    // the $.
    auto ref = [&](std::int32_t r, std::int32_t cc, std::uint16_t f, bool offsets) {
        if (offsets && (f & 0x80)) r += row;
        if (offsets && (f & 0x40)) cc += col;
        return std::string((f & 0x40) ? "" : "$") + col_name(cc) + ((f & 0x80) ? "" : "$") +
               std::to_string(r + 1);
    };
    bool first = true;
    while (p < end) {
        if (!first) o << ' ';
        first = false;
        std::uint8_t t = p[0];
        switch (t) {
        case kPtgAdd: o << '+'; p += 1; break;
        case kPtgSub: o << '-'; p += 1; break;
        case kPtgMul: o << '*'; p += 1; break;
        case kPtgDiv: o << '/'; p += 1; break;
        case kPtgPower: o << '^'; p += 1; break;
        case kPtgLt: o << '<'; p += 1; break;
        case kPtgLe: o << "<="; p += 1; break;
        case kPtgEq: o << '='; p += 1; break;
        case kPtgGe: o << ">="; p += 1; break;
        case kPtgGt: o << '>'; p += 1; break;
        case kPtgNe: o << "<>"; p += 1; break;
        case kPtgUplus: o << "u+"; p += 1; break;
        case kPtgUminus: o << "u-"; p += 1; break;
        case kPtgPercent: o << '%'; p += 1; break;
        case kPtgParen: o << "()"; p += 1; break;
        case kPtgMissArg: o << "miss"; p += 1; break;
        case kPtgStr: o << '"' << std::string(reinterpret_cast<const char*>(p + 3), p[1]) << '"'; p += 3 + p[1]; break;
        case kPtgAttr:
            o << "attr" << int(p[1]);
            // A choose token carries a table of count + 1 two-byte entries after its four-byte
            // head: a count of 2 makes it 4 + 2 * 3 = 10 bytes. The entries are skipped, not
            // printed.
            if (p[1] & kAttrChoose) {
                o << ':' << get_le16(p + 2);
                p += 4 + 2 * (get_le16(p + 2) + 1);
            } else {
                p += 4;
            }
            break;
        case kPtgErr: o << "err" << int(p[1]); p += 2; break;
        case kPtgBool: o << (p[1] ? "TRUE" : "FALSE"); p += 2; break;
        case kPtgInt: o << get_le16(p + 1); p += 3; break;
        case kPtgNum: o << number_text(get_le_double(p + 1)); p += 9; break;
        // Only the presence of an array is shown, so comparing texts does not check its elements.
        case kPtgArray: o << "array"; p += 12; break;
        case kPtgFunc: o << "f" << get_le16(p + 1); p += 3; break;
        case kPtgFuncVar: o << "f" << get_le16(p + 2) << '/' << int(p[1]); p += 4; break;
        // Both kinds print alike but differ in length, 5 bytes against 7.
        case kPtgName: case kPtgNameX: o << "name" << get_le32(p + 1); p += t == kPtgName ? 5 : 7; break;
        case kPtgExp: o << "exp(" << cell_ref(static_cast<std::int32_t>(get_le32(p + 1)), static_cast<std::int32_t>(get_le32(p + 5))) << ')'; p += 9; break;
        case kPtgRef: case kPtgRefN:
            o << ref(static_cast<std::int32_t>(get_le32(p + 1)), static_cast<std::int32_t>(get_le32(p + 5)), get_le16(p + 9), t == kPtgRefN);
            p += 11;
            break;
        // The two rows come first, at 1 and 5; each column follows with its own flags, at 9 and 13
        // for the first corner and at 15 and 19 for the last.
        case kPtgArea: case kPtgAreaN:
            o << ref(static_cast<std::int32_t>(get_le32(p + 1)), static_cast<std::int32_t>(get_le32(p + 9)), get_le16(p + 13), t == kPtgAreaN)
              << ':' << ref(static_cast<std::int32_t>(get_le32(p + 5)), static_cast<std::int32_t>(get_le32(p + 15)), get_le16(p + 19), t == kPtgAreaN);
            p += 21;
            break;
        // References to other sheets have no separate relative token, so their relative parts are
        // always read as distances. The number in brackets is the stored index, not resolved to a
        // sheet name.
        case kPtgRef3d: {
            std::uint16_t x = get_le16(p + 11);
            o << "[" << x << "]" << ref(static_cast<std::int32_t>(get_le32(p + 1)), static_cast<std::int32_t>(get_le32(p + 5)), get_le16(p + 9), true);
            p += 13;
            break;
        }
        case kPtgArea3d: {
            std::uint16_t x = get_le16(p + 21);
            o << "[" << x << "]" << ref(static_cast<std::int32_t>(get_le32(p + 1)), static_cast<std::int32_t>(get_le32(p + 9)), get_le16(p + 13), true)
              << ':' << ref(static_cast<std::int32_t>(get_le32(p + 5)), static_cast<std::int32_t>(get_le32(p + 15)), get_le16(p + 19), true);
            p += 23;
            break;
        }
        // The size of an unknown token is unknown too, so the walk stops and returns what it has,
        // ending in the token's number for the failure message.
        default: o << "?" << int(t); return o.str();
        }
    }
    (void)m;
    return o.str();
}

// What the model holds at a position: a value's text, "=" and the formula, or "" for none.
inline std::string cell_text(const WorkbookModel& m, const char* sheet, const std::string& a1) {
    // Expects capital letters followed by digits, without $. Letters are base 26 digits from A =
    // 1: XFD is 24 * 676 + 6 * 26 + 4 = 16384, so column 16383 once made zero-based.
    std::int32_t row = 0, col = 0;
    std::size_t digit = a1.find_first_of("0123456789");
    for (std::size_t i = 0; i < digit; ++i) col = col * 26 + (a1[i] - 'A' + 1);
    col -= 1;
    row = std::atoi(a1.c_str() + digit) - 1;
    std::int32_t pos = find_sheet_position(m, sheet);
    // Kept distinct from "", so that a test expecting an empty cell does not pass because the
    // whole sheet is absent.
    if (pos < 0) return "no sheet";
    const CellNode* c = find_cell(m, m.sheet_array[pos]->row_base, row, col);
    if (!c) return "";
    if (c->type == kRecFormula) return "=" + formula_text(m, c, row, col);
    return value_text(m, c);
}

// The command goes through the shell, so paths with spaces need quoting by the caller; any status
// but zero counts as failure.
inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace jov::xlsx_test

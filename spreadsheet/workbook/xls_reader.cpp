/*
 * Reads a BIFF5 or BIFF8 workbook out of a compound file into a WorkbookModel. The globals come
 * first and give the sheet list, names, external books, shared strings and the row range of each
 * worksheet; after that each worksheet is walked and its cell records go to read_sheet_record. The
 * stages share the stream position, a one-record lookahead and the record buffer in the model, so
 * a header must be read before its body, and a body replaces the one before. Row buckets and names
 * are set up between the two stages, as read_xls_workbook shows.
 */
#include "spreadsheet/workbook/xls_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/pump.h"
#include "platform/files.h"
#include "spreadsheet/workbook/names_defs.h"
#include "spreadsheet/workbook/xls_bytes.h"
#include "spreadsheet/workbook/xls_compound.h"

namespace jov {

namespace {

constexpr std::uint16_t kEofType = 0x000A;  // the exact EOF record type
// Largest bodies accepted for BIFF5 and BIFF8; max_body picks one by the format level.
constexpr std::uint32_t kMaxBody8 = 2080;
constexpr std::uint32_t kMaxBody9 = 8224;

// The full types of a BOF record: BIFF2, 3, 4 and 5/8.
bool is_bof_type(std::uint16_t type) {
    return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
}

[[noreturn]] void early_end() { raise_error_text("Early end-of-file encountered."); }

// The model's open workbook stream; the model also keeps the current record.
XlsStream& stream(WorkbookModel& m) {
    // Raises when no stream is open, which is also the state after release_xls.
    if (!m.xls_stream) raise_invalid_workbook(m);
    return *m.xls_stream;
}

// The low nine bits drop the version part of a type, so 0x0209 and 0x0809 both give 0x009. Where
// variants must be told apart, the code compares the full type instead.
std::uint16_t kind(WorkbookModel& m) { return stream(m).type & 0x1FF; }

void read_record_header(WorkbookModel& m) {
    XlsStream& s = stream(m);
    // A peeked header was already stepped over, so in both branches the position ends at the first
    // byte of the body.
    if (s.peeked) {
        s.peeked = false;
        s.type = s.peek_type;
        m.record_length = s.peek_length;
    } else {
        // The position is compared first, because the unsigned subtraction would wrap if it lay
        // past the end.
        if (s.pos > s.bytes.size() || s.bytes.size() - s.pos < 4) early_end();
        s.type = get_le16(s.bytes.data() + s.pos);
        m.record_length = get_le16(s.bytes.data() + s.pos + 2);
        s.pos += 4;
    }
    m.record_type = s.type & 0x1FF;
}

// Type & 0x1FF of the next record, read once; 0xFFFF at the end of the stream.
std::uint16_t peek_record_type(WorkbookModel& m) {
    XlsStream& s = stream(m);
    // Steps over the next header but leaves the current record's type and length alone. The
    // current body must have been read or skipped before, or the four bytes would be taken from
    // inside it.
    if (!s.peeked) {
        if (s.pos > s.bytes.size() || s.bytes.size() - s.pos < 4) return 0xFFFF;
        s.peek_type = get_le16(s.bytes.data() + s.pos);
        s.peek_length = get_le16(s.bytes.data() + s.pos + 2);
        s.pos += 4;
        s.peeked = true;
    }
    return s.peek_type & 0x1FF;
}

// Reads the current body into the record buffer, or skips it, after checking its length (at
// most `size`, or exactly with `exact`) and the substream state. A body never goes into the
// buffer beyond its size.
void read_record_body(WorkbookModel& m, std::uint32_t size, bool exact, bool skip,
                      bool expected_substream) {
    XlsStream& s = stream(m);
    // A wrong state or length is an invalid workbook; a body that the length allows but the stream
    // does not hold is an early end. All checks come before the position moves.
    if (m.inside_substream != expected_substream) raise_invalid_workbook(m);
    if (exact ? m.record_length != size : m.record_length > size) raise_invalid_workbook(m);
    if (s.bytes.size() - s.pos < m.record_length) early_end();
    if (!skip) {
        if (m.record_length > kRecordBufferSize) raise_invalid_workbook(m);
        std::memcpy(m.record, s.bytes.data() + s.pos, m.record_length);
    }
    s.pos += m.record_length;
}

// 0xFFFF admits any 16-bit length, and passing the current state makes the substream test hold, so
// only a stream that is too short can fail here.
void skip_record_body(WorkbookModel& m) { read_record_body(m, 0xFFFF, false, true, m.inside_substream); }

void seek_stream(WorkbookModel& m, std::uint32_t offset) {
    XlsStream& s = stream(m);
    // An offset equal to the size is accepted; the next header read then reports the early end.
    if (offset > s.bytes.size()) early_end();
    s.pos = offset;
    // A header peeked at the old position must not be served at the new one. inside_substream is
    // left to the caller.
    s.peeked = false;
}

std::uint32_t max_body(const WorkbookModel& m) {
    return m.format_level == kLevelBiff5 ? kMaxBody8 : kMaxBody9;
}

// A view of the record buffer for bounds-checked reads.
std::vector<std::uint8_t> record_copy(const WorkbookModel& m) {
    // Being a copy, it stays valid while the record buffer is overwritten.
    return std::vector<std::uint8_t>(m.record, m.record + m.record_length);
}

// 8-bit text of a BIFF5 workbook (Windows-1252) or of BIFF8 (Latin-1), as UTF-8.
std::string text8(const WorkbookModel& m, const std::uint8_t* p, std::size_t n) {
    return m.format_level == kLevelBiff5 ? xls::cp1252_to_utf8(p, n) : xls::latin1_to_utf8(p, n);
}

// ---- Globals ---------------------------------------------------------------------------------

void add_sheet(WorkbookModel& m) {
    const std::vector<std::uint8_t> b = record_copy(m);
    // The body holds a 4-byte stream offset, 2 bytes of options, a one-byte character count and
    // then the name.
    const std::uint32_t offset = xls::rd32(b, 0);
    const std::uint16_t options = xls::rd16(b, 4);
    const std::size_t cch = xls::rd8(b, 6);
    std::string name;
    std::uint8_t name_flags = 0;
    if (m.format_level == kLevelBiff5) {
        xls::need(b.size(), 7, cch);
        name = text8(m, b.data() + 7, cch);
    } else {
        // In BIFF8 byte 7 is the flags byte of the string. It is kept for the model, and
        // read_biff8_chars starts at the same offset because it needs that byte too.
        name_flags = xls::rd8(b, 7);
        name = xls::read_biff8_chars(b, 7, cch, nullptr);
    }
    add_sheet_record(m, name, offset, options, name_flags);
}

// EXTERNCOUNT and the EXTERNSHEET, XCT, CRN and EXTERNNAME records after it (BIFF5); returns
// with the first other record's header current.
void read_extern_sheets(WorkbookModel& m, ExternSheetEntry*& array, std::int32_t& count_out) {
    read_record_body(m, 2, true, false, true);
    const std::size_t count = get_le16(m.record);
    // Entries are gathered here first, since the model's array is allocated in one piece once
    // their number has been checked.
    struct Entry {
        bool self = false;
        std::string name;
        std::vector<CrnEntry*> crns;
    };
    std::vector<Entry> entries;
    for (;;) {
        read_record_header(m);
        const std::uint16_t k = kind(m);
        if (k == kRecExternSheet) {
            read_record_body(m, 1025, false, false, true);
            // More entries than declared are refused here and fewer at the end of the list, so the
            // count must match exactly.
            if (entries.size() >= count) raise_invalid_workbook(m);
            Entry e;
            e.self = m.record_length == 2 && m.record[0] == 0x01 && m.record[1] == 0x00;
            // The length byte is cut to what the record holds: a 5-byte record that claims 9
            // characters gives n = 4. An empty record gives 0, and stale buffer bytes are not
            // looked at.
            std::size_t n = m.record_length == 0 ? 0 : std::min<std::size_t>(m.record[0], m.record_length - 1);
            const std::uint8_t* p = m.record + 1;
            // A first byte outside 32..127 is taken as a prefix, not as text, and is dropped from
            // the name.
            if (n > 0 && (p[0] < 32 || p[0] >= 0x80)) {
                ++p;
                --n;
            }
            e.name = text8(m, p, n);
            entries.push_back(std::move(e));
        } else if (k == kRecXct) {
            read_record_body(m, 2, true, false, true);
            const std::size_t crns = get_le16(m.record);
            // The cached cells belong to the last EXTERNSHEET read, so there has to be one.
            if (entries.empty()) raise_invalid_workbook(m);
            // Here the declared number of CRN records must follow exactly; read_xct for BIFF8
            // accepts fewer.
            for (std::size_t i = 0; i < crns; ++i) {
                read_record_header(m);
                if (kind(m) != kRecCrn) raise_invalid_workbook(m);
                read_record_body(m, kMaxBody8, false, false, true);
                entries.back().crns.push_back(copy_crn_record(m));
            }
        } else if (k == kRecExternName) {
            // An external name ends the reading of a BIFF5 workbook with an error, while
            // read_globals only warns about one in BIFF8.
            read_record_body(m, kMaxBody8, false, false, true);
            const std::vector<std::uint8_t> b = record_copy(m);
            const std::size_t cch = xls::rd8(b, 6);
            xls::need(b.size(), 7, cch);
            std::string text = "External name reference not supported. Workbook: ";
            text += entries.empty() ? std::string() : entries.back().name;
            text += " Name: " + text8(m, b.data() + 7, cch);
            raise_error_text(text);
        } else {
            // This record's header has been consumed but not its body, so the caller has to handle
            // it before it reads another header.
            if (entries.size() != count) raise_invalid_workbook(m);
            break;
        }
    }
    // At least one element is allocated, so the array is not of zero size when the count is 0.
    array = static_cast<ExternSheetEntry*>(
        model_alloc(m, sizeof(ExternSheetEntry) * std::max<std::size_t>(entries.size(), 1)));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ExternSheetEntry* e = new (array + i) ExternSheetEntry();
        e->self = entries[i].self ? 1 : 0;
        // The UTF-8 form can be longer than the characters in the file, so the length is capped to
        // fit its one-byte field, while name receives the full text.
        e->name_length = static_cast<std::uint8_t>(std::min<std::size_t>(entries[i].name.size(), 255));
        e->name = model_strdup(m, entries[i].name);
        // Linking through a pointer to the last next field keeps the CRN records in file order
        // without a special case for the first.
        CrnEntry** tail = &e->cached;
        for (CrnEntry* c : entries[i].crns) {
            *tail = c;
            tail = &c->next;
        }
    }
    count_out = static_cast<std::int32_t>(entries.size());
}

// Calc writes a workbook it never opened as a SUPBOOK of no sheets: it has no cached values,
// and references to it name no sheet. Such a workbook is kept, not refused, and the formulas
// that refer to it are reported and replaced as not supported.
bool is_unread_external_book(const WorkbookModel& m) {
    // Reads four bytes of the buffer, so the caller must have checked the record length, as
    // read_globals does.
    const std::uint16_t marker = get_le16(m.record + 2);
    return get_le16(m.record) == 0 && marker != 0x0401 && marker != 0x0001 && marker != 0x0201;
}

void add_unread_external_book(WorkbookModel& m) {
    auto* b = new (model_alloc(m, sizeof(SupBookEntry))) SupBookEntry();
    b->kind = kBookExternal;
    // With no sheets, an XCT record after this book is refused by read_xct, because any index is
    // then out of range.
    b->sheet_count = 0;
    if (m.supbooks_tail)
        m.supbooks_tail->next = b;
    else
        m.supbooks_head = b;
    // Appending at the tail keeps the books in file order and makes this one the book that a
    // following XCT would refer to.
    m.supbooks_tail = b;
    ++m.supbook_count;
}

// XCT and the CRN records after it (BIFF8); returns with the next header current. The count is
// a bound, not a promise: only the CRN records present are kept.
void read_xct(WorkbookModel& m) {
    // An XCT belongs to the latest SUPBOOK, which must be another workbook, since only such a book
    // takes cached cells here.
    SupBookEntry* book = m.supbooks_tail;
    if (!book || book->kind != kBookExternal) raise_invalid_workbook(m);
    read_record_body(m, 4, true, false, true);
    const std::uint32_t count = get_le16(m.record);
    const std::int32_t index = get_le16(m.record + 2);
    // A sheet whose chain is already filled is refused, so a second XCT cannot replace the first
    // one's cells.
    if (index >= book->sheet_count || book->cached[index]) raise_invalid_workbook(m);
    CrnEntry** tail = &book->cached[index];
    std::uint32_t copied = 0;
    for (;;) {
        read_record_header(m);
        // A CRN beyond the count also returns here, and read_globals then refuses it as a CRN
        // without its XCT.
        if (kind(m) != kRecCrn || copied >= count) return;
        read_record_body(m, kMaxBody9, false, false, true);
        *tail = copy_crn_record(m);
        tail = &(*tail)->next;
        ++copied;
    }
}

// The shared strings. The SST body and the CONTINUE records after it are one run of bytes; a
// CONTINUE that starts inside a string's characters begins with the width of the rest. The
// declared count is checked against the strings present, never trusted for an allocation.
void read_sst(WorkbookModel& m) {
    read_record_body(m, kMaxBody9, false, false, true);
    std::vector<std::uint8_t> buf = record_copy(m);
    const std::uint32_t total = xls::rd32(buf, 0);
    const std::uint32_t count = xls::rd32(buf, 4);
    std::vector<std::string> strings;
    // Counts the bytes of the SST body and its CONTINUE records, so the limit applies to the whole
    // run although buf holds only the unread part.
    std::uint64_t pool = buf.size();
    std::size_t pos = 8;
    // Appends the next CONTINUE; at a character boundary its first byte gives the new width.
    auto more = [&](bool characters, bool& wide) {
        if (peek_record_type(m) != kRecContinue) raise_invalid_workbook(m);
        read_record_header(m);
        read_record_body(m, kMaxBody9, false, false, true);
        pool += m.record_length;
        if (pool > kXlsMaxStringPool) raise_error_text("Workbook contains too many strings");
        // Drops the consumed bytes and restarts pos at 0, so memory stays near the size of the
        // unread rest. Pointers into buf and offsets taken before this call are no longer valid.
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
        pos = 0;
        std::uint32_t from = 0;
        if (characters) {
            if (m.record_length == 0) raise_invalid_workbook(m);
            // wide belongs to the string being read: it may start with one byte per character and
            // go on with two after the break, or the other way round.
            wide = (m.record[0] & 0x01) != 0;
            from = 1;
        }
        buf.insert(buf.end(), m.record + from, m.record + m.record_length);
    };
    auto ensure = [&](std::size_t n) {
        // Count, flag and length fields may straddle two records. Such a CONTINUE has no width
        // byte, so it is appended whole, and an empty one just makes the loop ask again.
        bool unused = false;
        while (buf.size() - pos < n) more(false, unused);
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        ensure(3);
        const std::size_t cch = get_le16(buf.data() + pos);
        const std::uint8_t flags = buf[pos + 2];
        pos += 3;
        std::uint64_t extra = 0;
        // The sizes of formatting runs and extended data come before the text but are skipped
        // after it: 2 runs and 20 bytes of extended data make 4 * 2 + 20 = 28.
        if (flags & 0x08) {
            ensure(2);
            extra += 4u * get_le16(buf.data() + pos);
            pos += 2;
        }
        if (flags & 0x04) {
            ensure(4);
            extra += get_le32(buf.data() + pos);
            pos += 4;
        }
        bool wide = (flags & 0x01) != 0;
        if (cch > kXlsMaxStringLength) {
            // Only bytes already in the buffer are shown, so no further record is read just to
            // build the message.
            const std::size_t avail = (buf.size() - pos) / (wide ? 2 : 1);
            const std::size_t n = std::min<std::size_t>({avail, cch, 80});
            const std::string start = wide ? xls::utf16le_to_utf8(buf.data() + pos, n)
                                           : xls::latin1_to_utf8(buf.data() + pos, n);
            // The start of the string: at most 80 characters, never a character cut in two.
            raise_error_text("Max string length (" + std::to_string(cch) + ", \"" + start + "...\")");
        }
        std::string text;
        std::size_t left = cch;
        // With 10 characters due and 6 narrow bytes left, the first pass takes 6. The next
        // CONTINUE gives the width of the other 4, which then take 4 or 8 bytes.
        while (left > 0) {
            const std::size_t unit = wide ? 2 : 1;
            const std::size_t avail = (buf.size() - pos) / unit;
            if (avail == 0) {
                more(true, wide);
                continue;
            }
            const std::size_t n = std::min(avail, left);
            text += wide ? xls::utf16le_to_utf8(buf.data() + pos, n) : xls::latin1_to_utf8(buf.data() + pos, n);
            pos += n * unit;
            left -= n;
        }
        // The trailing data is only stepped over and can span several records. A CONTINUE that
        // starts inside it has no width byte, hence the false.
        while (extra > 0) {
            if (buf.size() == pos) {
                bool unused = false;
                more(false, unused);
                continue;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(extra, buf.size() - pos));
            pos += n;
            extra -= n;
        }
        strings.push_back(std::move(text));
    }
    // Bytes left over mean that the declared count was too small, so the table is refused rather
    // than cut.
    if (pos != buf.size()) raise_invalid_workbook(m);
    // Into the model: each string 8-bit with its UTF-8 bytes (count, flags 0, bytes).
    std::uint64_t size = 0;
    // "ab" takes 5 bytes: 02 00 00 61 62. The limit is tested again because UTF-8 can take more
    // room than the characters did in the file.
    for (const std::string& s : strings) size += 3 + s.size();
    if (size > kXlsMaxStringPool) raise_error_text("Workbook contains too many strings");
    SharedStringTable& t = m.sst;
    t.body = static_cast<std::uint8_t*>(model_alloc(m, static_cast<std::size_t>(size)));
    t.body_length = static_cast<std::uint32_t>(size);
    t.strings = static_cast<std::uint8_t**>(
        model_alloc(m, sizeof(std::uint8_t*) * std::max<std::size_t>(strings.size(), 1)));
    std::uint8_t* p = t.body;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // The pointers lead into the one body block, so the strings are not allocated separately
        // and their addresses hold as long as the block does.
        t.strings[i] = p;
        put_le16(p, static_cast<std::uint16_t>(strings[i].size()));
        p[2] = 0;
        std::memcpy(p + 3, strings[i].data(), strings[i].size());
        p += 3 + strings[i].size();
    }
    t.unique_count = static_cast<std::int32_t>(strings.size());
    // The file's total is unsigned, so a value above the signed maximum is lowered to it instead
    // of turning negative.
    t.total_count = static_cast<std::int32_t>(std::min<std::uint32_t>(total, std::numeric_limits<std::int32_t>::max()));
    m.has_sst = true;
}

// The rows a worksheet's records reach: 1 + the highest row of its cell, blank and row
// records (the rest of the substream after DIMENSIONS, embedded substreams skipped). A sheet
// never counts more rows than this, so that a small file cannot make the conversion set aside
// row space for rows its DIMENSIONS claims but no record holds.
std::uint32_t rows_with_records(WorkbookModel& m) {
    XlsStream& s = stream(m);
    std::uint32_t rows = 0;
    // Starts at 1 because the worksheet's own BOF is already behind; the EOF of an embedded
    // substream then brings the depth back to 1 and the scan goes on.
    int depth = 1;
    while (depth > 0) {
        read_record_header(m);
        const std::uint16_t k = kind(m);
        if (s.bytes.size() - s.pos < m.record_length) early_end();
        // Looks at the body in the stream itself, so the record buffer keeps its content, but the
        // stream position ends after the worksheet's EOF.
        const std::uint8_t* body = s.bytes.data() + s.pos;
        std::uint32_t at = 0xFFFFFFFF;  // offset of the row field
        switch (k) {
        case 0x01: case kRecInteger: case kRecNumber: case kRecLabel: case kRecBoolErr:
        case kRecFormula: case 0x08: case kRecRk: case kRecMulRk: case 0xBE: case 0xD6:
        case kRecLabelSst:
            at = 0;
            break;
        case kRecArray: case kRecShrFmla:
            at = 2;  // last row of the range
            break;
        default:
            // Only the BOF types themselves open a substream: chart records share the low bits
            // (0x1009, a chart's marker format, would read as a BOF by kind).
            if (is_bof_type(s.type)) ++depth;
            if (s.type == kEofType) --depth;
            break;
        }
        // A record too short to hold the row field is ignored. A cell in row 9, counted from 0,
        // makes rows at least 10.
        if (at != 0xFFFFFFFF && m.record_length >= at + 2)
            rows = std::max<std::uint32_t>(rows, get_le16(body + at) + 1u);
        s.pos += m.record_length;
    }
    return rows;
}

// Row bases and row counts of the worksheets from their DIMENSIONS.
std::int32_t measure_sheets(WorkbookModel& m) {
    const bool biff8 = m.format_level == kLevelBiff8;
    std::int64_t total = 0;
    int non_empty = 0;
    for (std::int32_t i = 0; i < m.sheet_count; ++i) {
        SheetRecord* s = m.sheet_array[i];
        // Worksheets lie one after another in a single row space: two sheets of 10 and 5 rows get
        // the bases 0 and 10, and the total is 15. A sheet of another kind gets a base but adds no
        // rows.
        s->row_base = static_cast<std::int32_t>(total);
        if (!s->is_worksheet()) continue;
        seek_stream(m, s->stream_offset);
        // The sheet's BOF must come next, and its body is accepted only outside a substream.
        m.inside_substream = false;
        for (;;) {
            read_record_header(m);
            const std::uint16_t k = kind(m);
            if (k == kRecBof) {
                read_record_body(m, biff8 ? 16 : 8, true, true, false);
                m.inside_substream = true;
            } else if (stream(m).type == kEofType) {
                // An EOF met here means that the sheet has no DIMENSIONS, which this reader
                // requires.
                raise_invalid_workbook(m);
            } else if (k == kRecDimensions) {
                read_record_body(m, biff8 ? 14 : 10, true, false, true);
                const std::uint32_t rows = biff8 ? get_le32(m.record + 4) : get_le16(m.record + 2);
                // A sheet may use every row: 16,384 in BIFF5 and 65,536 in BIFF8.
                if (rows > (biff8 ? kXlsMaxRowsBiff8 : kXlsMaxRowsBiff5)) raise_invalid_workbook(m);
                // The scan goes on from the stream position just after DIMENSIONS, so it has to
                // run before any other read. If DIMENSIONS claims 65536 rows and the highest
                // record is in row 9, the sheet counts 10.
                const std::uint32_t counted = std::min(rows, rows_with_records(m));
                if (counted != 0) ++non_empty;
                s->row_count = static_cast<std::int32_t>(counted);
                total += counted;
                // The sum is kept in 64 bits, so it can be tested before the cast; two values
                // below the 32-bit maximum stay free.
                if (total > std::numeric_limits<std::int32_t>::max() - 2) raise_invalid_workbook(m);
                break;
            } else {
                skip_record_body(m);
            }
        }
    }
    m.several_worksheets = non_empty > 1;
    return static_cast<std::int32_t>(total);
}

std::int32_t read_globals(WorkbookModel& m) {
    if (!m.record) m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
    m.resolve_names = &resolve_name_definitions;
    read_record_header(m);
    // Every BOF type has the same low bits, so its high byte decides: 0x0809 passes, while the
    // types of BIFF2 to BIFF4 have 0, 2 or 4 there.
    if (kind(m) != kRecBof || (stream(m).type >> 8) < 8) raise_invalid_workbook(m);
    m.inside_substream = false;
    read_record_body(m, 16, false, false, false);
    // Substream type 5 is the workbook globals, which must come first in the stream.
    if (m.record_length < 4 || get_le16(m.record + 2) != 5) raise_invalid_workbook(m);
    const std::uint16_t version = get_le16(m.record);
    // The caller must set format_level before this function runs. The version inside the stream
    // then has to agree with the stream's name, since record layouts are chosen by that level.
    const bool from_book = m.format_level == kLevelBiff5;  // set from the stream's name
    if (version == 0x0500) {
        if (!from_book) raise_invalid_workbook(m);
    } else if (version == 0x0600) {
        if (from_book) raise_invalid_workbook(m);
    } else {
        raise_error_text("Excel workbook file version is not supported.");
    }
    m.inside_substream = true;
    const bool biff8 = m.format_level == kLevelBiff8;
    bool sst_seen = false;
    // Set by the branches that stop at a header they do not handle, so the loop uses that header
    // instead of reading past it.
    bool have_header = false;
    for (bool done = false; !done;) {
        if (!have_header) read_record_header(m);
        have_header = false;
        switch (kind(m)) {
        case kRecEof:
            // Another type with the same low bits, or an EOF that carries data, does not end the
            // globals.
            if (stream(m).type != kEofType || m.record_length != 0) raise_invalid_workbook(m);
            read_record_body(m, 0, true, true, true);
            done = true;
            break;
        case kRecFilePass:
            raise_error_text("File is password-protected.");
        case kRecName:
            read_record_body(m, max_body(m), false, false, true);
            read_name_record(m);
            break;
        case kRecExternCount:
            if (biff8) raise_invalid_workbook(m);
            read_extern_sheets(m, m.extern_sheets, m.extern_sheet_count);
            have_header = true;
            break;
        case kRecExternSheet:
            if (!biff8) raise_invalid_workbook(m);
            read_record_body(m, kMaxBody9, false, false, true);
            read_xti_table(m);
            break;
        case kRecSupBook:
            if (!biff8) raise_invalid_workbook(m);
            read_record_body(m, kMaxBody9, false, false, true);
            if (m.record_length < 4) raise_invalid_workbook(m);
            // Tested ahead of add_supbook, so a book of no sheets takes the path of its own.
            if (is_unread_external_book(m)) {
                add_unread_external_book(m);
            } else {
                // Another workbook names each of its sheets (at least 3 bytes each): a count
                // beyond what the record holds would only make empty cache chains.
                const std::uint16_t marker = get_le16(m.record + 2);
                const bool external = marker != 0x0401 && marker != 0x0001 && marker != 0x0201;
                // A record of 34 bytes leaves (34 - 4) / 3 = 10 sheets at most.
                if (external && get_le16(m.record) > (m.record_length - 4) / 3) raise_invalid_workbook(m);
                add_supbook(m);
            }
            break;
        case kRecXct:
            if (!biff8) raise_invalid_workbook(m);
            read_xct(m);
            have_header = true;
            break;
        case kRecCrn:
            // read_xct consumes the CRN records that belong to it, so one that arrives here has no
            // XCT.
            raise_invalid_workbook(m);
        case kRecExternName: {
            if (!biff8) raise_invalid_workbook(m);
            read_record_body(m, kMaxBody9, false, false, true);
            const std::vector<std::uint8_t> b = record_copy(m);
            const std::size_t cch = xls::rd8(b, 6);
            const std::string name = xls::read_biff8_chars(b, 7, std::min<std::size_t>(cch, 4095), nullptr);
            // The workbook stays readable: the name is reported and the loop goes on.
            show_warning("External name reference not supported: " + name);
            break;
        }
        case kRecBoundSheet:
            read_record_body(m, biff8 ? 1032 : 1031, false, false, true);
            add_sheet(m);
            break;
        case kRecSst:
            // A second table is refused, because read_sst would replace the strings already in the
            // model.
            if (!biff8 || sst_seen) raise_invalid_workbook(m);
            sst_seen = true;
            read_sst(m);
            break;
        default:
            skip_record_body(m);
            break;
        }
    }
    bool any_worksheet = false;
    for (SheetRecord* s = m.sheets_head; s; s = s->next) any_worksheet |= s->is_worksheet();
    if (!any_worksheet) raise_error_text("No worksheets found");
    // The arrays are built only now that all books and sheets are known; measure_sheets needs the
    // sheet array.
    if (biff8 && m.supbook_count > 0) build_supbook_array(m);
    build_sheet_array(m);
    return measure_sheets(m);
}

// ---- Worksheets --------------------------------------------------------------------------------

// What a worksheet record leaves: go on, go on with the next header already read, or the
// worksheet's EOF.
enum SheetStep { kEndOfSheet = 0, kNextRecord = 1, kRecordAhead = 2 };

// One record of a worksheet.
SheetStep read_sheet_record_xls(WorkbookModel& m, std::int32_t total_rows) {
    const bool biff8 = m.format_level == kLevelBiff8;
    SheetRecord* sheet = m.current_sheet;
    switch (kind(m)) {
    case kRecBof:
        // Accepted only outside a substream, so a second BOF inside the worksheet is refused.
        read_record_body(m, 16, false, true, false);
        m.inside_substream = true;
        return kNextRecord;
    case kRecEof:
        if (!m.inside_substream || stream(m).type != kEofType || m.record_length != 0)
            raise_invalid_workbook(m);
        read_record_body(m, 0, true, true, true);
        return kEndOfSheet;
    case kRecDimensions:
        read_record_body(m, biff8 ? 14 : 10, true, false, true);
        // Only the column bound is tested here, because measure_sheets has already checked the
        // rows.
        if (get_le16(m.record + (biff8 ? 10 : 6)) > kXlsMaxColumns) raise_invalid_workbook(m);
        return kNextRecord;
    case kRecRefMode:
        read_record_body(m, 2, true, false, true);
        m.current_a1 = get_le16(m.record) ? 1 : 0;
        sheet->a1 = m.current_a1;
        return kNextRecord;
    case kRecDefColWidth:
        read_record_body(m, 2, true, false, true);
        // Fills all columns, so widths set by an earlier COLINFO are overwritten, while a later
        // COLINFO overrides this for its range.
        if (sheet->column_widths) std::memset(sheet->column_widths, m.record[0], kXlsMaxColumns);
        return kNextRecord;
    case kRecColInfo: {
        read_record_body(m, 12, true, false, true);
        const std::uint16_t first = get_le16(m.record), last = get_le16(m.record + 2);
        // A range that is reversed or reaches past the last column is ignored rather than refused;
        // column widths do not affect the cell data.
        if (sheet->column_widths && last < kXlsMaxColumns && first <= last) {
            // Widths come in 1/256 of a character and are rounded up: 2185 gives (2185 + 255) >> 8
            // = 9.
            const auto w = static_cast<std::uint8_t>((get_le16(m.record + 4) + 255) >> 8);
            std::memset(sheet->column_widths + first, w, last - first + 1u);
        }
        return kNextRecord;
    }
    case kRecObj:
        read_record_body(m, kMaxBody9, false, false, true);
        // Object type 5 is a chart, whose substream follows the OBJ record at once.
        if (m.record_length >= 6 && get_le16(m.record + 4) == 5) {
            // An embedded chart: its records up to the next EOF.
            do {
                // The chart's records are consumed here, so that its BOF is not refused as a
                // second one and its EOF is not taken for the end of the worksheet.
                read_record_header(m);
                skip_record_body(m);
            } while (stream(m).type != kEofType);
        }
        return kNextRecord;
    case kRecExternCount:
        if (biff8) raise_invalid_workbook(m);
        read_extern_sheets(m, sheet->extern_sheets, sheet->extern_sheet_count);
        // The header of the record after the list is already current, and read_xls_sheets must not
        // read another.
        return kRecordAhead;
    case kRecExternSheet:
    case kRecXct:
    case kRecCrn:
    case kRecSupBook:
        raise_invalid_workbook(m);
    case kRecName:
        read_record_body(m, max_body(m), false, false, true);
        read_name_record(m);  // the names are resolved: invalid format
        return kNextRecord;
    case kRecFilePass:
        if (!m.inside_substream) raise_invalid_workbook(m);
        raise_error_text("File is password-protected.");
    case kRecNumber:
        // Exact sizes: 6 bytes of row, column and XF index, then an 8-byte number. An RK record
        // has 4 bytes in place of the 8.
        read_record_body(m, 14, true, false, true);
        break;
    case kRecRk:
        read_record_body(m, 10, true, false, true);
        break;
    case kRecMulRk: {
        read_record_body(m, 1542, false, false, true);
        if (m.record_length < 6) raise_invalid_workbook(m);
        // Each (XF, RK) pair becomes an RK record at successive columns.
        const std::vector<std::uint8_t> b = record_copy(m);
        const std::uint16_t row = get_le16(b.data());
        const std::uint16_t first = get_le16(b.data() + 2);
        // Row and first column take 4 bytes and the last column 2 at the end, so a body of 24
        // bytes holds (24 - 6) / 6 = 3 cells.
        const std::size_t groups = (b.size() - 6) / 6;
        for (std::size_t i = 0; i < groups; ++i) {
            // The rebuilt records go into the shared buffer, over the original body; that is why
            // the pairs are taken from the copy.
            put_le16(m.record, row);
            put_le16(m.record + 2, static_cast<std::uint16_t>(first + i));
            std::memcpy(m.record + 4, b.data() + 4 + 6 * i, 6);
            m.record_type = kRecRk;
            m.record_length = 10;
            read_sheet_record(m, total_rows, sheet->row_base, 0);
        }
        // Returns here because the cells have already been handed on; the common end of this
        // function would pass the last one a second time.
        return kNextRecord;
    }
    case kRecLabelSst:
        if (!biff8) raise_invalid_workbook(m);
        read_record_body(m, 10, true, false, true);
        // An index past the table would be read beyond it later.
        if (get_le32(m.record + 6) >= static_cast<std::uint32_t>(m.sst.unique_count))
            raise_invalid_workbook(m);
        break;
    case kRecLabel:
        read_record_body(m, max_body(m), false, false, true);
        if (!biff8) {
            // Windows-1252 text: handed on as UTF-8.
            if (m.record_length < 8) raise_invalid_workbook(m);
            const std::size_t cch = get_le16(m.record + 6);
            // The test for 8 bytes above keeps this unsigned subtraction from wrapping.
            if (cch > m.record_length - 8u) raise_invalid_workbook(m);
            const std::string text = xls::cp1252_to_utf8(m.record + 8, cch);
            // One Windows-1252 character can become 3 bytes of UTF-8, so the converted text may no
            // longer fit into the buffer.
            if (8 + text.size() > kRecordBufferSize) raise_invalid_workbook(m);
            // From here on the count field means UTF-8 bytes, not characters, and the record
            // length is changed to match.
            put_le16(m.record + 6, static_cast<std::uint16_t>(text.size()));
            std::memcpy(m.record + 8, text.data(), text.size());
            m.record_length = static_cast<std::uint32_t>(8 + text.size());
        }
        break;
    case kRecBoolErr:
        read_record_body(m, 8, true, false, true);
        break;
    case kRecInteger:
        read_record_body(m, 18, true, false, true);
        break;
    case kRecFormula:
    case kRecArray:
        read_record_body(m, max_body(m), false, false, true);
        break;
    case kRecShrFmla:
        // A shared formula is accepted only while an anchor is pending. read_xls_sheets clears
        // that state before each sheet.
        if (!m.pending_anchor) raise_invalid_workbook(m);
        read_record_body(m, max_body(m), false, false, true);
        break;
    default:
        skip_record_body(m);
        return kNextRecord;
    }
    const std::uint16_t type = m.record_type;
    // For a FORMULA the kind of the record after it is passed along, 0xFFFF at the end of the
    // stream; other cells pass 0. The body is already read at this point, as peeking requires.
    const std::uint16_t next = type == kRecFormula ? peek_record_type(m) : 0;
    m.record_type = type;
    read_sheet_record(m, total_rows, sheet->row_base, next);
    return kNextRecord;
}

}  // namespace

bool is_xls_compound_file(const std::string& path) {
    std::string head;
    // A file that cannot be read gives false, not an error. Only the signature is checked here, so
    // a damaged container can still be refused later.
    if (read_file_head(path, 512, head) != 0) return false;
    return head.size() >= 8 && std::memcmp(head.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
}

std::int32_t read_xls_globals_from_bytes(WorkbookModel& m, std::string_view bytes) {
    auto s = std::make_unique<XlsStream>();
    // "Book" holds BIFF5/BIFF7, "Workbook" BIFF8.
    xls::CompoundStatus st = xls::read_compound_stream(bytes, "Book", s->bytes);
    // "Workbook" is tried only when "Book" is absent: a damaged "Book" is an error, and a file
    // with both streams is read as BIFF5.
    if (st == xls::CompoundStatus::NoStream) {
        st = xls::read_compound_stream(bytes, "Workbook", s->bytes);
        m.format_level = kLevelBiff8;
    } else {
        m.format_level = kLevelBiff5;
    }
    if (st != xls::CompoundStatus::Ok) raise_invalid_workbook(m);
    // The model now owns a copy of the stream, so bytes may go away after this call. The stream
    // has to stay open for read_xls_sheets, until release_xls.
    m.xls_stream = std::move(s);
    return raising_memory_errors([&] { return read_globals(m); });
}

std::int32_t read_xls_globals(WorkbookModel& m, const std::string& path) {
    std::string bytes;
    // An error code other than 0 is raised together with the path, before any parsing starts.
    if (int err = read_whole_file(path, bytes)) raise_read_error(path, err);
    return read_xls_globals_from_bytes(m, bytes);
}

void read_xls_sheets(WorkbookModel& m, std::int32_t total_rows) {
    raising_memory_errors([&] {
        for (std::int32_t i = 0; i < m.sheet_count; ++i) {
            SheetRecord* s = m.sheet_array[i];
            if (!s->is_worksheet()) continue;
            m.current_sheet = s;
            m.width_target = s;
            // Position and substream state start afresh for each sheet, so sheets may lie anywhere
            // and in any order in the stream.
            seek_stream(m, s->stream_offset);
            m.inside_substream = false;
            m.pending_anchor = false;
            SheetStep step = kNextRecord;
            do {
                // Called once per record, so a cancel is noticed within a long sheet too.
                pump_messages_check_cancel(1);
                if (step != kRecordAhead) read_record_header(m);
                step = read_sheet_record_xls(m, total_rows);
            } while (step != kEndOfSheet);
            // An anchor still pending at the sheet's EOF was not completed by any record of this
            // sheet, so the workbook is refused.
            if (m.pending_anchor) raise_invalid_workbook(m);
        }
        m.current_sheet = nullptr;
    });
}

// Drops the copied stream bytes; reading further records then raises until another workbook is
// opened.
void release_xls(WorkbookModel& m) { m.xls_stream.reset(); }

std::int32_t read_xls_workbook(WorkbookModel& m, std::string_view bytes) {
    try {
        // The order is fixed: the globals give the total number of rows, the buckets and names are
        // set up with it, and only then are cells read.
        const std::int32_t total = read_xls_globals_from_bytes(m, bytes);
        allocate_row_buckets(m, total);
        resolve_name_definitions(m, total);
        read_xls_sheets(m, total);
        release_xls(m);
        return total;
    } catch (...) {
        // The stream is dropped on failure as well, and the error goes on unchanged.
        release_xls(m);
        throw;
    }
}

// These members only forward to the functions above, so a caller can run the stages one by one. It
// must then keep the order of read_xls_workbook and release the stream itself.
bool XlsWorkbookStages::IsCompoundFile(const std::string& path) { return is_xls_compound_file(path); }

std::int32_t XlsWorkbookStages::ReadXlsGlobals(WorkbookModel& m, const std::string& path) {
    return read_xls_globals(m, path);
}

void XlsWorkbookStages::ReadXlsSheets(WorkbookModel& m, std::int32_t total_rows) { read_xls_sheets(m, total_rows); }

void XlsWorkbookStages::ReleaseXls(WorkbookModel& m) { release_xls(m); }

void XlsWorkbookStages::ResolveNameDefinitions(WorkbookModel& m, std::int32_t total_rows) {
    resolve_name_definitions(m, total_rows);
}

}  // namespace jov

#include "spreadsheet/workbook/xls_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "platform/files.h"
#include "spreadsheet/workbook/xls_bytes.h"
#include "spreadsheet/workbook/xls_compound.h"

namespace jov::workbook {

namespace {

// Record numbers (type & 0x1FF).
enum : std::uint16_t {
    kDimensions = 0x00, kType2 = 0x02, kNumber = 0x03, kLabel = 0x04, kBoolErr = 0x05,
    kFormula = 0x06, kBof = 0x09, kEof = 0x0A, kRefMode = 0x0F, kExternCount = 0x16,
    kExternSheet = 0x17, kName = 0x18, kExternName = 0x23, kArray = 0x21, kFilePass = 0x2F,
    kContinue = 0x3C, kDefColWidth = 0x55, kXct = 0x59, kCrn = 0x5A, kObj = 0x5D,
    kColInfo = 0x7D, kRk = 0x7E, kBoundSheet = 0x85, kShrFmla = 0xBC, kMulRk = 0xBD,
    kSst = 0xFC, kLabelSst = 0xFD, kSupBook = 0x1AE,
};

constexpr std::size_t kMaxBody8 = 2080;
constexpr std::size_t kMaxBody9 = 8224;

[[noreturn]] void early_end() { raise_error_text("Early end-of-file encountered."); }

// The workbook stream as a sequence of records.
class BiffStream {
public:
    explicit BiffStream(const std::vector<std::uint8_t>& data) : data_(data) {}

    std::uint16_t type = 0;    // full record type of the current header
    std::uint16_t length = 0;  // its body length
    std::vector<std::uint8_t> body;
    bool in_substream = false;

    std::uint16_t kind() const { return type & 0x1FF; }

    void read_header() {
        if (peeked_) {
            peeked_ = false;
            type = peek_type_;
            length = peek_length_;
            return;
        }
        if (data_.size() - pos_ < 4 || pos_ > data_.size()) early_end();
        type = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        length = static_cast<std::uint16_t>(data_[pos_ + 2] | (data_[pos_ + 3] << 8));
        pos_ += 4;
    }
    // Type & 0x1FF of the next record; 0xFFFF at the end of the stream.
    std::uint16_t peek_kind() {
        if (!peeked_) {
            if (pos_ > data_.size() || data_.size() - pos_ < 4) return 0xFFFF;
            peek_type_ = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
            peek_length_ = static_cast<std::uint16_t>(data_[pos_ + 2] | (data_[pos_ + 3] << 8));
            pos_ += 4;
            peeked_ = true;
        }
        return peek_type_ & 0x1FF;
    }
    // Reads (or skips) the current body after checking its length and the substream state.
    void read_body(std::size_t size, bool exact, bool skip, bool expected_substream) {
        if (in_substream != expected_substream) raise_invalid_format();
        if (exact ? length != size : length > size) raise_invalid_format();
        if (data_.size() - pos_ < length) early_end();
        if (skip) {
            body.clear();
        } else {
            body.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                        data_.begin() + static_cast<std::ptrdiff_t>(pos_ + length));
        }
        pos_ += length;
    }
    void seek(std::uint32_t offset) {
        if (offset > data_.size()) early_end();
        pos_ = offset;
        peeked_ = false;
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t pos_ = 0;
    bool peeked_ = false;
    std::uint16_t peek_type_ = 0, peek_length_ = 0;
};

class XlsReader {
public:
    XlsReader(const std::vector<std::uint8_t>& stream, const XlsReadOptions& options, XlsBook& book)
        : s_(stream), opt_(options), book_(book) {}

    void read_globals();
    void read_sheets();

private:
    BiffStream s_;
    const XlsReadOptions& opt_;
    XlsBook& book_;
    NameContext names_ctx_;
    bool have_header_ = false;

    // Sheet pass state.
    XlsSheet* sheet_ = nullptr;
    bool anchor_pending_ = false;
    std::vector<std::uint8_t> anchor_;
    SharedFormula* current_shared_ = nullptr;

    std::size_t max_body() const { return book_.level == kLevelBiff5 ? kMaxBody8 : kMaxBody9; }
    std::string decode8(const std::uint8_t* p, std::size_t n) const {
        return book_.level == kLevelBiff5 ? cp1252_to_utf8(p, n) : latin1_to_utf8(p, n);
    }

    void add_sheet();
    void add_supbook();
    void read_xti_table();
    void read_xct();
    void read_extern_sheets(std::vector<ExternSheetEntry>& target);
    void read_sst();
    void measure_sheets();
    void build_name_context();
    void resolve_names();

    bool read_sheet_record();
    void read_formula(bool from_array);
    void read_array();
    void read_shrfmla();
    XlsCell& add_cell(std::uint16_t type, std::int32_t row, std::int32_t col, std::uint16_t flags,
                      std::vector<std::uint8_t> data);
    bool scan_tokens(std::vector<std::uint8_t>& rec, std::size_t cce_off, std::int32_t row,
                     std::int32_t col, std::uint16_t& flags, bool& in_shared, bool& dropped,
                     int& array_index);
    void warn_not_implemented(std::int32_t row, std::int32_t col);
    void make_formula_cell(std::vector<std::uint8_t>& rec, std::size_t cce_off, std::int32_t row,
                           std::int32_t col, std::uint16_t flags, bool in_shared, bool ok,
                           int array_index);
    bool scan_3d(std::vector<std::uint8_t>& rec, std::size_t p, bool area, std::int32_t row,
                 std::int32_t col, bool whole, std::uint16_t& flags);
    void make_offsets(std::vector<std::uint8_t>& rec, std::size_t p, std::int32_t row,
                      std::int32_t col);

    bool building_anchor_ = false;
};

// ---- Globals --------------------------------------------------------------------------------

void XlsReader::read_globals() {
    s_.read_header();
    if ((s_.type & 0x1FF) != kBof || (s_.type >> 8) < 8) raise_invalid_format();
    s_.read_body(16, false, false, false);
    if (rd16(s_.body, 2) != 5) raise_invalid_format();
    const std::uint16_t version = rd16(s_.body, 0);
    if (version == 0x0500) {
        if (book_.stream_name != "Book") raise_invalid_format();
        book_.level = kLevelBiff5;
    } else if (version == 0x0600) {
        if (book_.stream_name != "Workbook") raise_invalid_format();
        book_.level = kLevelBiff8;
    } else {
        raise_error_text("Excel workbook file version is not supported.");
    }
    s_.in_substream = true;
    names_ctx_.level = book_.level;
    names_ctx_.lower_case = opt_.lower_case;
    names_ctx_.sheet_prefix = opt_.sheet_prefix;
    names_ctx_.suppress_warnings = opt_.suppress_warnings;
    names_ctx_.fix_macro_names = opt_.fix_macro_names;
    names_ctx_.log = [this](const std::string& text) { book_.warnings.push_back(text); };
    bool sst_seen = false;
    const bool biff8 = book_.level == kLevelBiff8;
    for (;;) {
        if (!have_header_) s_.read_header();
        have_header_ = false;
        switch (s_.kind()) {
        case kEof:
            if (s_.type != kEof || s_.length != 0) raise_invalid_format();
            s_.read_body(0, true, true, true);
            goto end_of_globals;
        case kFilePass:
            raise_error_text("File is password-protected.");
        case kName:
            s_.read_body(max_body(), false, false, true);
            build_name_context();
            book_.names.read_name_record(s_.body.data(), s_.body.size(), names_ctx_);
            break;
        case kExternCount:
            if (biff8) raise_invalid_format();
            read_extern_sheets(book_.extern_sheets);
            have_header_ = true;
            break;
        case kExternSheet:
            if (!biff8) raise_invalid_format();
            read_xti_table();
            break;
        case kSupBook:
            if (!biff8) raise_invalid_format();
            s_.read_body(kMaxBody9, false, false, true);
            if (s_.body.size() < 4) raise_invalid_format();
            add_supbook();
            break;
        case kXct:
            if (!biff8) raise_invalid_format();
            read_xct();
            have_header_ = true;
            break;
        case kCrn:
            raise_invalid_format();
        case kExternName: {
            if (!biff8) raise_invalid_format();
            s_.read_body(kMaxBody9, false, false, true);
            const std::size_t cch = rd8(s_.body, 6);
            std::string name = read_biff8_chars(s_.body, 7, std::min<std::size_t>(cch, 4095), nullptr);
            std::string text = "External name reference not supported: " + name;
            book_.warnings.push_back(text);
            show_warning(text);
            break;
        }
        case kBoundSheet:
            s_.read_body(biff8 ? 1032 : 1031, false, false, true);
            add_sheet();
            break;
        case kSst:
            if (!biff8 || sst_seen) raise_invalid_format();
            sst_seen = true;
            read_sst();
            break;
        default:
            s_.read_body(0xFFFF, false, true, true);
            break;
        }
    }
end_of_globals:
    bool any_worksheet = false;
    for (const XlsSheet& sh : book_.sheets) any_worksheet |= sh.type == 0;
    if (!any_worksheet) raise_error_text("No worksheets found");
    measure_sheets();
}

void XlsReader::add_sheet() {
    XlsSheet sh;
    sh.offset = rd32(s_.body, 0);
    sh.type = rd8(s_.body, 5);
    const std::size_t cch = rd8(s_.body, 6);
    if (book_.level == kLevelBiff5) {
        need(s_.body.size(), 7, cch);
        sh.name_as_read = decode8(s_.body.data() + 7, cch);
        sh.name.assign(reinterpret_cast<const char*>(s_.body.data() + 7), cch);
    } else {
        sh.name_as_read = read_biff8_chars(s_.body, 7, cch, nullptr);
        sh.name = narrow_biff8_chars(s_.body, 7, cch, nullptr);
    }
    make_identifier_in_place(sh.name);
    if (opt_.lower_case)
        for (char& c : sh.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (opt_.keep_widths) sh.widths.assign(kMaxColumns, 8);
    sh.a1 = 0;
    book_.sheets.push_back(std::move(sh));
}

void XlsReader::add_supbook() {
    SupBookEntry e;
    e.sheet_count = static_cast<std::int16_t>(rd16(s_.body, 0));
    const std::uint16_t marker = rd16(s_.body, 2);
    if (marker == 0x0401) {
        e.kind = SupBookEntry::kSelf;
        if (e.sheet_count != static_cast<std::int32_t>(book_.sheets.size())) raise_invalid_format();
    } else if (marker == 0x0001) {
        e.kind = SupBookEntry::kSpecial;
    } else if (marker == 0x0201) {
        e.kind = SupBookEntry::kAddIn;
    } else {
        e.kind = SupBookEntry::kExternal;
        if (e.sheet_count <= 0) raise_invalid_format();
        e.crns.resize(static_cast<std::size_t>(e.sheet_count));
    }
    book_.supbooks.push_back(std::move(e));
}

void XlsReader::read_xti_table() {
    s_.read_body(kMaxBody9, false, false, true);
    const std::size_t count = rd16(s_.body, 0);
    if (s_.body.size() != 2 + 6 * count) raise_invalid_format();
    book_.xti.clear();
    for (std::size_t i = 0; i < count; ++i) {
        XtiEntry x;
        x.supbook = static_cast<std::int16_t>(rd16(s_.body, 2 + 6 * i));
        x.first_sheet = static_cast<std::int16_t>(rd16(s_.body, 4 + 6 * i));
        x.last_sheet = static_cast<std::int16_t>(rd16(s_.body, 6 + 6 * i));
        book_.xti.push_back(x);
    }
}

// XCT and the CRN records after it; returns with the next header current. The count it
// declares is a bound, not a promise: only the CRN records actually present are kept.
void XlsReader::read_xct() {
    if (book_.supbooks.empty() || book_.supbooks.back().kind != SupBookEntry::kExternal)
        raise_invalid_format();
    s_.read_body(4, true, false, true);
    const std::size_t count = rd16(s_.body, 0);
    const std::size_t index = rd16(s_.body, 2);
    SupBookEntry& sb = book_.supbooks.back();
    if (index >= sb.crns.size() || !sb.crns[index].empty()) raise_invalid_format();
    std::size_t copied = 0;
    for (;;) {
        s_.read_header();
        if (s_.kind() != kCrn || copied >= count) return;
        s_.read_body(kMaxBody9, false, false, true);
        sb.crns[index].push_back(s_.body);
        ++copied;
    }
}

void XlsReader::read_extern_sheets(std::vector<ExternSheetEntry>& target) {
    s_.read_body(2, true, false, true);
    const std::size_t count = rd16(s_.body, 0);
    target.clear();
    for (;;) {
        s_.read_header();
        const std::uint16_t k = s_.kind();
        if (k == kExternSheet) {
            s_.read_body(1025, false, false, true);
            if (target.size() >= count) raise_invalid_format();
            ExternSheetEntry e;
            e.self = s_.body.size() == 2 && s_.body[0] == 0x01 && s_.body[1] == 0x00;
            std::size_t n = s_.body.empty() ? 0 : std::min<std::size_t>(s_.body[0], s_.body.size() - 1);
            const std::uint8_t* p = s_.body.data() + 1;
            if (n > 0 && (p[0] < 32 || p[0] >= 0x80)) {
                ++p;
                --n;
            }
            e.name = decode8(p, n);
            target.push_back(std::move(e));
        } else if (k == kXct) {
            s_.read_body(2, true, false, true);
            const std::size_t crns = rd16(s_.body, 0);
            if (target.empty()) raise_invalid_format();
            for (std::size_t i = 0; i < crns; ++i) {
                s_.read_header();
                if (s_.kind() != kCrn) raise_invalid_format();
                s_.read_body(kMaxBody8, false, false, true);
                target.back().crns.push_back(s_.body);
            }
            if (s_.peek_kind() == kCrn) raise_invalid_format();
        } else if (k == kExternName) {
            s_.read_body(kMaxBody8, false, false, true);
            const std::size_t cch = rd8(s_.body, 6);
            need(s_.body.size(), 7, cch);
            std::string text = "External name reference not supported. Workbook: ";
            text += target.empty() ? std::string() : target.back().name;
            text += " Name: " + decode8(s_.body.data() + 7, cch);
            raise_error_text(text);
        } else {
            if (target.size() != count) raise_invalid_format();
            return;
        }
    }
}

// The shared strings. The SST body and the CONTINUE records after it are read as one run of
// bytes; a CONTINUE that starts inside a string's characters begins with the width of the rest.
// The declared count is checked against the strings actually present.
void XlsReader::read_sst() {
    s_.read_body(kMaxBody9, false, false, true);
    const std::uint32_t count = rd32(s_.body, 4);
    if (count == 0) return;
    std::vector<std::uint8_t> buf = s_.body;
    std::uint64_t pool = buf.size();
    std::size_t pos = 8;
    auto more = [&](bool characters, bool wide, bool& now_wide) {
        if (s_.peek_kind() != kContinue) raise_invalid_format();
        s_.read_header();
        s_.read_body(kMaxBody9, false, false, true);
        pool += s_.body.size();
        if (pool > kMaxStringPool) raise_error_text("Workbook contains too many strings");
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(pos, buf.size())));
        pos = 0;
        std::size_t from = 0;
        if (characters) {
            if (s_.body.empty()) raise_invalid_format();
            now_wide = (s_.body[0] & 0x01) != 0;
            from = 1;
        }
        (void)wide;
        buf.insert(buf.end(), s_.body.begin() + static_cast<std::ptrdiff_t>(from), s_.body.end());
    };
    auto ensure = [&](std::size_t n) {
        bool unused = false;
        while (buf.size() - pos < n) more(false, false, unused);
    };
    std::vector<std::string>& out = book_.shared_strings;
    out.reserve(std::min<std::size_t>(count, 1u << 16));
    for (std::uint32_t i = 0; i < count; ++i) {
        ensure(3);
        const std::size_t cch = rd16(buf, pos);
        const std::uint8_t flags = buf[pos + 2];
        pos += 3;
        std::size_t extra = 0;
        if (flags & 0x08) {
            ensure(2);
            extra += 4u * rd16(buf, pos);
            pos += 2;
        }
        if (flags & 0x04) {
            ensure(4);
            extra += rd32(buf, pos);
            pos += 4;
        }
        bool wide = (flags & 0x01) != 0;
        if (cch > static_cast<std::size_t>(kMaxSharedStringLength)) {
            const std::size_t avail = (buf.size() - pos) / (wide ? 2 : 1);
            std::string start;
            const std::size_t n = std::min<std::size_t>({avail, cch, 80});
            start = wide ? utf16le_to_utf8(buf.data() + pos, n) : latin1_to_utf8(buf.data() + pos, n);
            char text[160];
            std::snprintf(text, sizeof text, "Max string length (%d, \"%.80s...\")",
                          static_cast<int>(cch), start.c_str());
            raise_error_text(text);
        }
        std::string text;
        std::size_t left = cch;
        while (left > 0) {
            const std::size_t unit = wide ? 2 : 1;
            std::size_t avail = (buf.size() - pos) / unit;
            if (avail == 0) {
                more(true, wide, wide);
                continue;
            }
            const std::size_t n = std::min(avail, left);
            text += wide ? utf16le_to_utf8(buf.data() + pos, n) : latin1_to_utf8(buf.data() + pos, n);
            pos += n * unit;
            left -= n;
        }
        while (extra > 0) {
            if (buf.size() == pos) {
                bool unused = false;
                more(false, false, unused);
                continue;
            }
            const std::size_t n = std::min(extra, buf.size() - pos);
            pos += n;
            extra -= n;
        }
        out.push_back(std::move(text));
    }
    if (pos != buf.size()) raise_invalid_format();
}

void XlsReader::measure_sheets() {
    const bool biff8 = book_.level == kLevelBiff8;
    std::int64_t total = 0;
    int non_empty = 0;
    for (XlsSheet& sh : book_.sheets) {
        sh.row_base = static_cast<std::int32_t>(total);
        if (sh.type != 0) continue;
        s_.seek(sh.offset);
        s_.in_substream = false;
        for (;;) {
            s_.read_header();
            const std::uint16_t k = s_.kind();
            if (k == kBof) {
                s_.read_body(biff8 ? 16 : 8, true, true, false);
                s_.in_substream = true;
            } else if (s_.type == kEof) {
                raise_invalid_format();
            } else if (k == kDimensions) {
                s_.read_body(biff8 ? 14 : 10, true, false, true);
                const std::uint32_t rows = biff8 ? rd32(s_.body, 4) : rd16(s_.body, 2);
                // A sheet may use every row: 16,384 in BIFF5 and 65,536 in BIFF8.
                if (rows > static_cast<std::uint32_t>(biff8 ? kMaxRowsBiff8 : kMaxRowsBiff5))
                    raise_invalid_format();
                if (rows != 0) ++non_empty;
                sh.row_count = static_cast<std::int32_t>(rows);
                total += rows;
                if (total > std::numeric_limits<std::int32_t>::max() - 2) raise_invalid_format();
                break;
            } else {
                s_.read_body(0xFFFF, false, true, s_.in_substream);
            }
        }
    }
    book_.total_rows = static_cast<std::int32_t>(total);
    book_.several_worksheets = non_empty > 1;
}

void XlsReader::build_name_context() {
    NameContext& c = names_ctx_;
    c.sheet_names.clear();
    c.sheet_bases.clear();
    c.sheet_rows.clear();
    for (const XlsSheet& sh : book_.sheets) {
        c.sheet_names.push_back(sh.name);
        c.sheet_bases.push_back(sh.row_base);
        c.sheet_rows.push_back(sh.row_count);
    }
    c.extern_names.clear();
    c.extern_self.clear();
    for (const ExternSheetEntry& e : book_.extern_sheets) {
        c.extern_names.push_back(e.name);
        c.extern_self.push_back(e.self);
    }
    c.xti = &book_.xti;
    c.supbook_kinds.clear();
    c.supbook_sheets.clear();
    for (const SupBookEntry& e : book_.supbooks) {
        c.supbook_kinds.push_back(e.kind);
        c.supbook_sheets.push_back(e.sheet_count);
    }
    c.total_rows = book_.total_rows;
}

void XlsReader::resolve_names() {
    if (book_.names.names_resolved) return;
    build_name_context();
    book_.names.resolve(names_ctx_);
}

// ---- Worksheets -----------------------------------------------------------------------------

void XlsReader::read_sheets() {
    resolve_names();
    for (XlsSheet& sh : book_.sheets) {
        if (sh.type != 0) continue;
        sheet_ = &sh;
        s_.seek(sh.offset);
        s_.in_substream = false;
        anchor_pending_ = false;
        do {
            s_.read_header();
        } while (read_sheet_record());
        if (anchor_pending_) raise_invalid_format();
    }
    sheet_ = nullptr;
}

void XlsReader::warn_not_implemented(std::int32_t row, std::int32_t col) {
    if (opt_.suppress_warnings) return;
    std::string text = "Function, operator, operand type, or reference at cell ";
    if (sheet_ && (book_.several_worksheets || opt_.sheet_prefix)) text += sheet_->name + "_";
    text += cell_name(col, row, !sheet_ || sheet_->a1 != 0 || true);
    text += " is not implemented.\r\nFormula replaced with ";
    text += opt_.replace_with_zero ? "\"0\"." : "\"@na\".";
    book_.warnings.push_back(text);
}

bool XlsReader::read_sheet_record() {
    const bool biff8 = book_.level == kLevelBiff8;
    const std::uint16_t k = s_.kind();
    switch (k) {
    case kBof:
        s_.read_body(16, false, true, false);
        s_.in_substream = true;
        return true;
    case kEof:
        if (!s_.in_substream || s_.type != kEof || s_.length != 0) raise_invalid_format();
        s_.read_body(0, true, true, true);
        return false;
    case kDimensions: {
        s_.read_body(biff8 ? 14 : 10, true, false, true);
        const std::uint16_t cols = rd16(s_.body, biff8 ? 10 : 6);
        if (cols > kMaxColumns) raise_invalid_format();
        return true;
    }
    case kRefMode:
        s_.read_body(2, true, false, true);
        sheet_->a1 = rd16(s_.body, 0) ? 1 : 0;
        return true;
    case kDefColWidth:
        s_.read_body(2, true, false, true);
        if (opt_.keep_widths) std::fill(sheet_->widths.begin(), sheet_->widths.end(), s_.body[0]);
        return true;
    case kColInfo: {
        s_.read_body(12, true, false, true);
        const std::uint16_t first = rd16(s_.body, 0), last = rd16(s_.body, 2);
        if (opt_.keep_widths && last < kMaxColumns && first <= last) {
            const auto w = static_cast<std::uint8_t>((rd16(s_.body, 4) + 255) >> 8);
            for (std::uint16_t c = first; c <= last; ++c) sheet_->widths[c] = w;
        }
        return true;
    }
    case kObj:
        s_.read_body(0xFFFF, false, false, true);
        if (s_.body.size() >= 6 && rd16(s_.body, 4) == 5) {
            do {
                s_.read_header();
                s_.read_body(0xFFFF, false, true, s_.in_substream);
            } while (s_.type != kEof);
        }
        return true;
    case kExternCount:
        if (biff8) raise_invalid_format();
        read_extern_sheets(sheet_->extern_sheets);
        return read_sheet_record();
    case kExternSheet:
    case kXct:
    case kCrn:
    case kSupBook:
        raise_invalid_format();
    case kName:
        s_.read_body(max_body(), false, false, true);
        build_name_context();
        book_.names.read_name_record(s_.body.data(), s_.body.size(), names_ctx_);
        return true;
    case kFilePass:
        if (!s_.in_substream) raise_invalid_format();
        raise_error_text("File is password-protected.");
    case kNumber:
        s_.read_body(14, true, false, true);
        add_cell(kNumber, rd16(s_.body, 0), rd16(s_.body, 2), 0,
                 {s_.body.begin() + 6, s_.body.begin() + 14});
        return true;
    case kRk:
        s_.read_body(10, true, false, true);
        add_cell(kRk, rd16(s_.body, 0), rd16(s_.body, 2), 0, {s_.body.begin() + 6, s_.body.begin() + 10});
        return true;
    case kMulRk: {
        s_.read_body(1542, false, false, true);
        if (s_.body.size() < 6) raise_invalid_format();
        const std::int32_t row = rd16(s_.body, 0), first = rd16(s_.body, 2);
        const std::size_t groups = (s_.body.size() - 6) / 6;
        for (std::size_t i = 0; i < groups; ++i) {
            const auto at = s_.body.begin() + static_cast<std::ptrdiff_t>(4 + 6 * i + 2);
            add_cell(kRk, row, first + static_cast<std::int32_t>(i), 0, {at, at + 4});
        }
        return true;
    }
    case kLabelSst: {
        if (!biff8) raise_invalid_format();
        s_.read_body(10, true, false, true);
        // A string index beyond the table would be read past its end later.
        if (rd32(s_.body, 6) >= book_.shared_strings.size()) raise_invalid_format();
        add_cell(kLabelSst, rd16(s_.body, 0), rd16(s_.body, 2), 0,
                 {s_.body.begin() + 6, s_.body.begin() + 10});
        return true;
    }
    case kLabel: {
        s_.read_body(max_body(), false, false, true);
        const std::size_t cch = rd16(s_.body, 6);
        std::string text;
        if (biff8) {
            text = read_biff8_chars(s_.body, 8, cch, nullptr);
        } else {
            need(s_.body.size(), 8, cch);
            text = decode8(s_.body.data() + 8, cch);
        }
        std::vector<std::uint8_t> data(text.size() + 2, 0);
        data[0] = '\'';
        std::copy(text.begin(), text.end(), data.begin() + 1);
        add_cell(kLabel, rd16(s_.body, 0), rd16(s_.body, 2), 0, std::move(data));
        return true;
    }
    case kBoolErr:
        s_.read_body(8, true, false, true);
        add_cell(kBoolErr, rd16(s_.body, 0), rd16(s_.body, 2), 0, {s_.body.begin() + 6, s_.body.begin() + 8});
        return true;
    case kFormula:
        s_.read_body(max_body(), false, false, true);
        read_formula(false);
        return true;
    case kArray:
        s_.read_body(max_body(), false, false, true);
        read_array();
        return true;
    case kShrFmla:
        if (!anchor_pending_) raise_invalid_format();
        s_.read_body(max_body(), false, false, true);
        read_shrfmla();
        return true;
    default:
        s_.read_body(0xFFFF, false, true, s_.in_substream);
        return true;
    }
}

XlsCell& XlsReader::add_cell(std::uint16_t type, std::int32_t row, std::int32_t col,
                             std::uint16_t flags, std::vector<std::uint8_t> data) {
    if (col >= kMaxColumns) raise_invalid_format();
    const std::int32_t base = sheet_->row_base;
    const std::int64_t key = static_cast<std::int64_t>(base) + row;
    auto& index = book_.position_index;
    if (book_.cell_at(base, row, col)) raise_invalid_format();
    auto& cells = book_.cells;
    // A formula joins an equal formula just before it, or just after it, in the row.
    if (type == kFormula && !(flags & kCellArrayMember) && !opt_.suppress_series) {
        auto it = index.lower_bound({key, col});
        if (it != index.begin()) {
            auto prev = std::prev(it);
            XlsCell& c = cells[prev->second];
            if (prev->first.first == key && c.type == kFormula &&
                c.col + c.run_length + 1 == col && (c.flags & 0xC0) == (flags & 0xC0) &&
                c.data == data && c.array < 0) {
                ++c.run_length;
                c.flags |= kCellRun;
                return c;
            }
        }
        auto next = index.find({key, col + 1});
        if (next != index.end()) {
            XlsCell& c = cells[next->second];
            if (c.type == kFormula && (c.flags & 0xC0) == (flags & 0xC0) && c.data == data && c.array < 0) {
                const std::size_t at = next->second;
                index.erase(next);
                --c.col;
                ++c.run_length;
                c.flags |= kCellRun;
                index[{key, col}] = at;
                return c;
            }
        }
    }
    XlsCell cell;
    cell.type = type;
    cell.flags = flags;
    cell.sheet_base = base;
    cell.row = row;
    cell.col = col;
    cell.data = std::move(data);
    cells.push_back(std::move(cell));
    index[{key, col}] = cells.size() - 1;
    return cells.back();
}

// Accepted functions: fixed argument counts, and variable ones with their argument limits.
bool fixed_function_accepted(std::uint16_t fn) {
    static constexpr std::uint16_t kFixed[] = {10, 19, 20, 21, 22, 23, 24, 25, 27, 34, 35, 38, 39,
                                               76, 77, 83, 101, 102, 130, 131, 142, 143, 212, 213,
                                               325, 326};
    return std::find(std::begin(kFixed), std::end(kFixed), fn) != std::end(kFixed);
}

bool variable_function_accepted(std::uint16_t fn, int args) {
    switch (fn) {
    case 0: case 4: case 5: case 6: case 7: case 36: case 37: case 46: case 100: case 183:
    case 193: case 227: case 228:
        return true;
    case 1: return args >= 1 && args <= 3;
    case 8: case 9: return args <= 1;
    case 11: return args == 2;
    case 29: case 64: return args >= 2 && args <= 3;
    case 56: case 57: case 59: return args == 3;
    case 58: case 60: case 144: return args == 4;
    case 62: return args >= 1 && args <= 2;
    case 101: case 102: return args >= 3 && args <= 4;
    case 109: case 197: return args == 1;
    default: return false;
    }
}

// Turns the relative parts of one reference corner into offsets from the formula's cell, in the
// field's own width.
void corner_offsets(std::vector<std::uint8_t>& rec, int level, std::size_t row_pos,
                    std::size_t col_pos, std::int32_t row, std::int32_t col) {
    if (level == kLevelBiff5) {
        std::uint16_t r = rd16(rec, row_pos);
        if (r & 0x8000)
            r = static_cast<std::uint16_t>((r & 0xC000) | (((r & 0x3FFF) - row) & 0x3FFF));
        if (r & 0x4000) rec[col_pos] = static_cast<std::uint8_t>(rec[col_pos] - col);
        wr16(rec, row_pos, r);
    } else {
        std::uint16_t c = rd16(rec, col_pos);
        if (c & 0x8000) wr16(rec, row_pos, static_cast<std::uint16_t>(rd16(rec, row_pos) - row));
        if (c & 0x4000)
            c = static_cast<std::uint16_t>((c & 0xFF00) | ((c - col) & 0xFF));
        wr16(rec, col_pos, c);
    }
}

bool row_relative(const std::vector<std::uint8_t>& rec, int level, std::size_t row_pos, std::size_t col_pos) {
    return level == kLevelBiff5 ? (rd16(rec, row_pos) & 0x8000) != 0 : (rd16(rec, col_pos) & 0x8000) != 0;
}
bool col_relative(const std::vector<std::uint8_t>& rec, int level, std::size_t row_pos, std::size_t col_pos) {
    return level == kLevelBiff5 ? (rd16(rec, row_pos) & 0x4000) != 0 : (rd16(rec, col_pos) & 0x4000) != 0;
}

}  // namespace

namespace {

bool XlsReader::scan_3d(std::vector<std::uint8_t>& rec, std::size_t p, bool area, std::int32_t row,
                        std::int32_t col, bool whole, std::uint16_t& flags) {
    const int level = book_.level;
    if (level == kLevelBiff5) {
        const auto ixals = static_cast<std::int16_t>(rd16(rec, p + 1));
        const auto first = static_cast<std::int16_t>(rd16(rec, p + 11));
        const auto last = static_cast<std::int16_t>(rd16(rec, p + 13));
        if (first < 0 || last < 0) return false;
        const std::size_t r1 = p + 15, r2 = area ? p + 17 : p + 15;
        const std::size_t c1 = area ? p + 19 : p + 17, c2 = area ? p + 20 : p + 17;
        if (ixals < 0) {
            const auto n = static_cast<std::int16_t>(book_.sheets.size());
            if (first >= n || last >= n) raise_invalid_format();
            const XlsSheet& sh = book_.sheets[static_cast<std::size_t>(first)];
            if (first != last || (rd16(rec, r1) & 0x3FFF) >= sh.row_count) return false;
            if (area && (rd16(rec, r2) & 0x3FFF) >= sh.row_count)
                wr16(rec, r2, static_cast<std::uint16_t>((rd16(rec, r2) & 0xC000) | (sh.row_count - 1)));
            corner_offsets(rec, level, r1, c1, row, col);
            if (area) corner_offsets(rec, level, r2, c2, row, col);
            if (whole) flags &= static_cast<std::uint16_t>(~kCellEvaluate);
        } else {
            if (ixals < 1 || static_cast<std::size_t>(ixals) > sheet_->extern_sheets.size())
                raise_invalid_format();
            if (ixals != last) return false;
            if (row_relative(rec, level, r1, c1) || col_relative(rec, level, r1, c1)) return false;
            if (area && (row_relative(rec, level, r2, c2) || col_relative(rec, level, r2, c2))) return false;
        }
        rec[p + 14] = area ? 0x2D : 0x2C;
        return true;
    }
    const std::size_t ixti = rd16(rec, p + 1);
    if (ixti >= book_.xti.size()) raise_invalid_format();
    XtiEntry& x = book_.xti[ixti];
    if (x.supbook < 0 || static_cast<std::size_t>(x.supbook) >= book_.supbooks.size())
        raise_invalid_format();
    const SupBookEntry& sb = book_.supbooks[static_cast<std::size_t>(x.supbook)];
    if (x.first_sheet >= sb.sheet_count || x.last_sheet >= sb.sheet_count) raise_invalid_format();
    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet) return false;
    const std::size_t r1 = p + 3, r2 = area ? p + 5 : p + 3;
    const std::size_t c1 = area ? p + 7 : p + 5, c2 = area ? p + 9 : p + 5;
    bool self = false;
    if (sb.kind == SupBookEntry::kSelf) {
        const XlsSheet& sh = book_.sheets[static_cast<std::size_t>(x.first_sheet)];
        if (rd16(rec, r1) >= sh.row_count) return false;
        if (area && rd16(rec, r2) >= sh.row_count) wr16(rec, r2, static_cast<std::uint16_t>(sh.row_count - 1));
        corner_offsets(rec, level, r1, c1, row, col);
        if (area) corner_offsets(rec, level, r2, c2, row, col);
        self = true;
    } else if (sb.kind == SupBookEntry::kExternal) {
        wr16(rec, c1, rd16(rec, c1) & 0x3FFF);
        if (area) wr16(rec, c2, rd16(rec, c2) & 0x3FFF);
    } else {
        return false;
    }
    // Rewritten to rows, columns, then the index.
    const std::uint16_t index = static_cast<std::uint16_t>(ixti);
    if (area) {
        const std::uint16_t a = rd16(rec, r1), b = rd16(rec, r2), c = rd16(rec, c1), d = rd16(rec, c2);
        wr16(rec, p + 1, a);
        wr16(rec, p + 3, b);
        wr16(rec, p + 5, c);
        wr16(rec, p + 7, d);
        wr16(rec, p + 9, index);
    } else {
        const std::uint16_t a = rd16(rec, r1), c = rd16(rec, c1);
        wr16(rec, p + 1, a);
        wr16(rec, p + 3, c);
        wr16(rec, p + 5, index);
    }
    if (self && whole) flags &= static_cast<std::uint16_t>(~kCellEvaluate);
    return true;
}

bool XlsReader::scan_tokens(std::vector<std::uint8_t>& rec, std::size_t cce_off, std::int32_t row,
                            std::int32_t col, std::uint16_t& flags, bool& in_shared, bool& dropped,
                            int& array_index) {
    const int level = book_.level;
    const bool biff5 = level == kLevelBiff5;
    const std::size_t cce = rd16(rec, cce_off);
    const std::size_t start = cce_off + 2;
    need(rec.size(), start, cce);
    const std::size_t end = start + cce;
    std::size_t p = start;
    auto single = [&](std::size_t size) {
        if (p == start && size == cce) flags &= static_cast<std::uint16_t>(~kCellEvaluate);
    };
    while (p < end) {
        std::uint8_t b = rec[p];
        if (b & 0x40) b |= 0x20;
        b &= 0x3F;
        rec[p] = b;
        std::size_t size = 0;
        switch (b) {
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B:
        case 0x0C: case 0x0D: case 0x0E: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16:
            size = 1;
            break;
        case 0x17:
            if (biff5) {
                size = 2 + static_cast<std::size_t>(rd8(rec, p + 1));
            } else {
                const std::size_t cch = rd8(rec, p + 1);
                const std::uint8_t sflags = rd8(rec, p + 2);
                if (sflags & 0x0C) raise_invalid_format();
                size = 3 + cch * ((sflags & 0x01) ? 2 : 1);
            }
            break;
        case 0x19: {
            const std::uint8_t opt = rd8(rec, p + 1);
            const std::size_t data = rd16(rec, p + 2);
            size = (opt & 0x04) ? 4 + 2 * (data + 1) : 4;
            if (opt == 0x01 || opt == 0x10 || opt == 0x20 || opt == 0x40) wr16(rec, p + 2, 0);
            break;
        }
        case 0x1C: case 0x1D:
            size = 2;
            break;
        case 0x1E: case 0x1F:
            size = b == 0x1E ? 3 : 9;
            if (p == start && size == cce) {
                flags &= static_cast<std::uint16_t>(~kCellEvaluate);
                flags |= kCellNumericConstant;
            }
            break;
        case 0x20:
            size = 8;
            need(end, p, size);
            std::fill(rec.begin() + static_cast<std::ptrdiff_t>(p + 1),
                      rec.begin() + static_cast<std::ptrdiff_t>(p + size), 0);
            break;
        case 0x21:
            if (!fixed_function_accepted(rd16(rec, p + 1))) return false;
            size = 3;
            break;
        case 0x22: {
            const std::uint8_t argc = rd8(rec, p + 1);
            const std::uint16_t fn = rd16(rec, p + 2);
            if ((argc & 0x80) || (fn & 0x8000) || !variable_function_accepted(fn, argc)) return false;
            size = 4;
            break;
        }
        case 0x23:
        case 0x39: {
            std::size_t index = 0;
            if (b == 0x23) {
                size = biff5 ? 15 : 5;
                need(end, p, size);
                index = rd16(rec, p + 1);
            } else if (biff5) {
                size = 25;
                need(end, p, size);
                if (static_cast<std::int16_t>(rd16(rec, p + 1)) >= 0) return false;
                index = rd16(rec, p + 11);
            } else {
                size = 7;
                need(end, p, size);
                const std::size_t ixti = rd16(rec, p + 1);
                if (ixti >= book_.xti.size()) raise_invalid_format();
                const std::int16_t sbi = book_.xti[ixti].supbook;
                if (sbi < 0 || static_cast<std::size_t>(sbi) >= book_.supbooks.size()) raise_invalid_format();
                if (book_.supbooks[static_cast<std::size_t>(sbi)].kind == SupBookEntry::kExternal) return false;
                index = rd16(rec, p + 3);
            }
            const std::size_t position = book_.names.position_of_record(index);
            const NameDefinition& def = book_.names.definitions[position - 1];
            if (def.flags & (kDefNotImplemented | kDefSpecial)) return false;
            std::fill(rec.begin() + static_cast<std::ptrdiff_t>(p + 1),
                      rec.begin() + static_cast<std::ptrdiff_t>(p + size), 0);
            wr32(rec, p + 1, static_cast<std::uint32_t>(position));
            if (def.flags & kDefRange) single(size);
            break;
        }
        case 0x24:
            size = biff5 ? 4 : 5;
            need(end, p, size);
            corner_offsets(rec, level, p + 1, p + 3, row, col);
            rec[p] = 0x2C;
            single(size);
            break;
        case 0x25:
            size = biff5 ? 7 : 9;
            need(end, p, size);
            corner_offsets(rec, level, p + 1, biff5 ? p + 5 : p + 5, row, col);
            corner_offsets(rec, level, p + 3, biff5 ? p + 6 : p + 7, row, col);
            rec[p] = 0x2D;
            single(size);
            break;
        case 0x2C: case 0x2D:
            if (!in_shared) return false;
            size = b == 0x2C ? (biff5 ? 4 : 5) : (biff5 ? 7 : 9);
            single(size);
            break;
        case 0x3A: case 0x3B: {
            const bool area = b == 0x3B;
            size = biff5 ? (area ? 21 : 18) : (area ? 11 : 7);
            need(end, p, size);
            if (!scan_3d(rec, p, area, row, col, p == start && size == cce, flags)) return false;
            break;
        }
        case 0x01: {
            size = 5;
            need(end, p, size);
            const std::int32_t erow = rd16(rec, p + 1), ecol = rd16(rec, p + 3);
            int found = -1;
            for (std::size_t i = 0; i < book_.arrays.size(); ++i) {
                const ArrayRange& a = book_.arrays[i];
                if (a.sheet_base == sheet_->row_base && a.first_row == erow && a.first_col == ecol)
                    found = static_cast<int>(i);
            }
            if (found < 0) {
                dropped = true;
                return true;
            }
            flags = static_cast<std::uint16_t>((flags | kCellArrayMember) & ~kCellEvaluate);
            array_index = found;
            break;
        }
        default:
            return false;
        }
        need(end, p, size);
        p += size;
    }
    (void)in_shared;
    return true;
}

void XlsReader::make_formula_cell(std::vector<std::uint8_t>& rec, std::size_t cce_off, std::int32_t row,
                                  std::int32_t col, std::uint16_t flags, bool in_shared, bool ok,
                                  int array_index) {
    XlsCell* made = nullptr;
    if (!ok) {
        warn_not_implemented(row, col);
        if ((flags & 0xC0) || in_shared) {
            const std::vector<std::uint8_t> token = opt_.replace_with_zero
                                                        ? std::vector<std::uint8_t>{0x1E, 0, 0}
                                                        : std::vector<std::uint8_t>{0x1C, 0x2A};
            const std::size_t cce = rd16(rec, cce_off);
            rec.erase(rec.begin() + static_cast<std::ptrdiff_t>(cce_off + 2),
                      rec.begin() + static_cast<std::ptrdiff_t>(cce_off + 2 + cce));
            rec.insert(rec.begin() + static_cast<std::ptrdiff_t>(cce_off + 2), token.begin(), token.end());
            wr16(rec, cce_off, static_cast<std::uint16_t>(token.size()));
            flags = static_cast<std::uint16_t>((flags & ~kCellEvaluate) |
                                               (opt_.replace_with_zero ? kCellNumericConstant : 0));
        } else if (opt_.replace_with_zero) {
            made = &add_cell(kRk, row, col, 0, {2, 0, 0, 0});
        } else {
            made = &add_cell(kBoolErr, row, col, 0, {0x2A, 1});
        }
    }
    if (!made) {
        const std::size_t cce = rd16(rec, cce_off);
        std::vector<std::uint8_t> data(rec.begin() + static_cast<std::ptrdiff_t>(cce_off), rec.end());
        const auto extra = static_cast<std::int32_t>(rec.size() - cce_off - 2 - cce);
        made = &add_cell(kFormula, row, col, flags, std::move(data));
        made->extra_length = extra;
        if (array_index >= 0) made->array = array_index;
    }
    if (building_anchor_) {
        made->shared.insert(made->shared.begin(), current_shared_);
        building_anchor_ = false;
    }
}

void XlsReader::read_formula(bool from_array) {
    resolve_names();
    std::vector<std::uint8_t> rec = s_.body;
    const std::size_t cce_off = from_array ? 12 : 20;
    std::int32_t row = rd16(rec, 0);
    std::int32_t col = rd16(rec, 2);
    std::uint16_t flags = kCellEvaluate;
    int array_index = -1;
    if (from_array) {
        const ArrayRange& a = book_.arrays.back();
        array_index = static_cast<int>(book_.arrays.size()) - 1;
        row = a.first_row;
        col = a.first_col;
        const bool range = a.first_row != a.last_row || a.first_col != a.last_col;
        flags = range ? 0xD0 : 0x50;
    }
    const std::size_t cce = rd16(rec, cce_off);
    need(rec.size(), cce_off + 2, cce);
    bool in_shared = false;
    if (!from_array && (rd16(rec, 14) & 0x0008)) {
        if (cce == 0 || rec[cce_off + 2] != 0x01) raise_invalid_format();
        if (anchor_pending_ || rec.size() != 27) raise_invalid_format();
        const std::int32_t erow = rd16(rec, 23), ecol = rd16(rec, 25);
        if (erow == row && ecol == col && !building_anchor_ && s_.peek_kind() == kShrFmla) {
            anchor_ = rec;
            anchor_pending_ = true;
            return;
        }
        const SharedFormula* sf = nullptr;
        if (current_shared_ && current_shared_->covers(erow, ecol)) {
            sf = current_shared_;
        } else {
            const XlsCell* owner = book_.cell_at(sheet_->row_base, erow, ecol);
            if (!owner || (owner->type != kFormula && owner->type != kBoolErr && owner->type != kRk))
                raise_invalid_format();
            for (const SharedFormula* e : owner->shared)
                if (e->covers(erow, ecol)) {
                    sf = e;
                    break;
                }
            if (!sf) raise_invalid_format();
        }
        rec.resize(cce_off);
        rec.insert(rec.end(), sf->formula.begin(), sf->formula.end());
        in_shared = true;
    }
    bool dropped = false;
    const bool ok = scan_tokens(rec, cce_off, row, col, flags, in_shared, dropped, array_index);
    if (dropped) return;
    make_formula_cell(rec, cce_off, row, col, flags, in_shared, ok, array_index);
}

void XlsReader::read_array() {
    ArrayRange a;
    a.sheet_base = sheet_->row_base;
    a.first_row = rd16(s_.body, 0);
    a.last_row = rd16(s_.body, 2);
    a.first_col = rd8(s_.body, 4);
    a.last_col = rd8(s_.body, 5);
    if (a.last_row < a.first_row || a.last_col < a.first_col) raise_invalid_format();
    book_.arrays.push_back(a);
    read_formula(true);
}

void XlsReader::read_shrfmla() {
    if (s_.body.size() < 10) raise_invalid_format();
    auto sf = std::make_unique<SharedFormula>();
    sf->first_row = rd16(s_.body, 0);
    sf->last_row = rd16(s_.body, 2);
    sf->first_col = rd8(s_.body, 4);
    sf->last_col = rd8(s_.body, 5);
    sf->formula.assign(s_.body.begin() + 8, s_.body.end());
    const std::size_t cce = rd16(sf->formula, 0);
    need(sf->formula.size(), 2, cce);
    current_shared_ = sf.get();
    book_.shared_formulas.push_back(std::move(sf));
    s_.body = anchor_;
    anchor_pending_ = false;
    building_anchor_ = true;
    read_formula(false);
    building_anchor_ = false;
}

}  // namespace

// ---- Public -----------------------------------------------------------------------------------

const XlsSheet* XlsBook::sheet_by_base(std::int32_t base) const {
    for (const XlsSheet& sh : sheets)
        if (sh.type == 0 && sh.row_base == base) return &sh;
    return nullptr;
}

const XlsCell* XlsBook::cell_at(std::int32_t base, std::int32_t row, std::int32_t col) const {
    const std::int64_t key = static_cast<std::int64_t>(base) + row;
    auto it = position_index.upper_bound({key, col});
    if (it == position_index.begin()) return nullptr;
    --it;
    if (it->first.first != key) return nullptr;
    const XlsCell& c = cells[it->second];
    return c.col + c.run_length >= col ? &c : nullptr;
}

void read_xls(std::string_view bytes, const XlsReadOptions& options, XlsBook& book) {
    book = XlsBook{};
    std::vector<std::uint8_t> stream;
    CompoundStatus st = read_compound_stream(bytes, "Book", stream);
    if (st == CompoundStatus::NoStream) {
        st = read_compound_stream(bytes, "Workbook", stream);
        book.stream_name = "Workbook";
    } else {
        book.stream_name = "Book";
    }
    if (st != CompoundStatus::Ok) raise_invalid_format();
    raising_memory_errors([&] {
        XlsReader reader(stream, options, book);
        reader.read_globals();
        reader.read_sheets();
    });
}

void read_xls_file(const std::string& path, const XlsReadOptions& options, XlsBook& book) {
    std::string bytes;
    if (int err = read_whole_file(path, bytes)) raise_read_error(path, err);
    read_xls(bytes, options, book);
}

double rk_value(std::uint32_t rk) {
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

std::string cell_name(std::int32_t col, std::int32_t row, bool a1) {
    if (!a1) return "r" + std::to_string(row + 1) + "c" + std::to_string(col + 1);
    std::string letters;
    for (std::int32_t c = col + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

}  // namespace jov::workbook

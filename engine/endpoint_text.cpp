// The comma-separated text form of an endpoint set: export and import.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "core/system_memory.h"
#include "core/util.h"
#include "engine/endpoint_database.h"
#include "engine/number_text.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "platform/files.h"

namespace jov {

namespace {

const char* const kCommentBlock[] = {
    "// This file is in Jov endpoint import format. Comment lines may be included provided they "
    "begin with a double slash.",
    "// Blank lines are ignored. Data must be comma separated and in plain text.",
    "//",
    "// The first three non-blank/non-comment lines must be the number of endpoints; the number of "
    "events and the number of",
    "// attributes in that order.",
    "//",
    "// The list of events must follow with the event name first on the line and then the state "
    "names. Event and state names",
    "// must be proper Jov identifiers (i.e. underscores in place of spaces/punctuation).",
    "//",
    "// Endpoint data must follow the event list. The beginning of the endpoint data must be "
    "marked by a line that contains",
    "// the phrase Endpoint Data. The first non-blank/non-comment line following that marker "
    "must contain the names of the",
    "// events to indicate the order of the columns. The probability column must be included but "
    "may be left blank.",
};

constexpr char kExportQuestion[] =
    "Endpoints can be exported with state names (as displayed in the grid) or with state numbers "
    "for each endpoint.\r\n\r\n(Note: when IMPORTING endpoints, state numbers must be used. If you "
    "intend to re-import this file or are using it as an example for the import format, export "
    "with state numbers.)\r\n\r\nExport endpoints with state names?";

// The import reads its data lines in batches of this many.
constexpr std::size_t kImportBatch = 1 << 14;
// Or, from a file of at least two times this many bytes, in slices of at least this many.
constexpr std::size_t kImportSliceBytes = std::size_t{1} << 18;
// An export formats its batches on one more thread per this many records.
constexpr std::uint32_t kRecordsPerExportThread = 1 << 20;
// The export formats its records in batches of this many.
constexpr std::size_t kExportBatch = 1 << 14;
// The longest number text format_number writes: a sign, 17 digits, the point and an exponent
// of three digits ("-1.2345678901234567e-308").
constexpr std::uint64_t kNumberTextLongest = 24;
// Room for an export's lines before its data: the comments, the counts, the event list and
// the column header of a set of a few hundred events.
constexpr std::uint64_t kTextHeaderRoom = std::uint64_t{64} << 10;
// A text shorter than this is read into new memory: its page faults cost little.
constexpr std::uint64_t kTextMinimum = std::uint64_t{2} << 20;

// The longest line an import reads: far above the longest line a set of the largest size
// writes (32,767 events and 65,535 attributes), and a bound on the memory a damaged file takes.
constexpr std::size_t kMaxImportLine = std::size_t{16} << 20;
// The most bytes of a field from the file that a message quotes.
constexpr std::size_t kMostQuoted = 60;
// State numbers are kept in 16 bits.
constexpr std::size_t kMostStates = 0x7FFF;

// A field of the file as a message quotes it: whole when short, else its first bytes (not
// cutting a UTF-8 character) followed by "...".
std::string quoted(std::string_view field) {
    if (field.size() <= kMostQuoted) return std::string(field);
    std::size_t cut = kMostQuoted;
    while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
    return std::string(field.substr(0, cut)) + "...";
}

// Threads an export or import uses: one per core, at most 8.
unsigned default_threads() { return std::max(1u, std::min(std::thread::hardware_concurrency(), 8u)); }

// The failure of an import: its message was shown (or is empty when already shown).
struct ImportFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ImportFailure{message}; }

// A file read in blocks and handed out line by line. Each read goes into a new block (the unread
// part carried over), so a line stays valid for as long as someone holds its block.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}
    // The next significant line; with `after_marker`, the first one after a line holding
    // "Endpoint Data". The view lasts until the next call.
    std::string_view Next(bool after_marker) {
        std::string_view line;
        bool marker_seen = !after_marker;
        while (NextLine(line)) {
            if (line.empty()) continue;
            if (!marker_seen) {
                if (line.find("Endpoint Data") != std::string_view::npos) marker_seen = true;
                continue;
            }
            if (after_marker && line.find("Endpoint Data") != std::string_view::npos) continue;
            if (line.find("//") != std::string_view::npos) continue;
            return line;
        }
        fail("Unexpected end of file. Import aborted");
    }
    // The number of the line handed out last, counted from 1.
    long long LineNumber() const { return line_number_; }
    // The block the line handed out last lies in.
    const std::shared_ptr<char[]>& Block() const { return buffer_; }
    // The file offset of the first byte not handed out yet.
    std::uint64_t Offset() const { return read_ - (end_ - start_); }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    // The next line without its line end ("\n" or "\r\n"); false at the end of the file.
    bool NextLine(std::string_view& line) {
        for (;;) {
            const char* begin = buffer_.get() + start_;
            const auto* nl = end_ > start_
                                 ? static_cast<const char*>(std::memchr(begin, '\n', end_ - start_))
                                 : nullptr;
            if (nl || (eof_ && end_ > start_)) {
                const std::size_t length = nl ? static_cast<std::size_t>(nl - begin) : end_ - start_;
                line = std::string_view(begin, length);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.size() > kMaxImportLine) TooLong();
                start_ += length + (nl ? 1 : 0);
                ++line_number_;
                return true;
            }
            if (eof_) return false;
            // The line read so far has no end yet: past the bound it is not read on.
            if (end_ - start_ > kMaxImportLine + 1) TooLong();
            Fill();
        }
    }

    [[noreturn]] void TooLong() const {
        fail("Line " + std::to_string(line_number_ + 1) + " is longer than " +
             std::to_string(kMaxImportLine) + " characters. Import aborted.");
    }

    // Carries the unread part to the front of a new block (twice as large for a line longer
    // than a block) and reads on.
    void Fill() {
        const std::size_t rest = end_ - start_;
        const std::size_t size = rest >= size_ / 2 ? std::max(kBlock, size_ * 2) : std::max(kBlock, size_);
        // A block nobody holds any more is used again: new memory costs a page fault per page.
        std::shared_ptr<char[]> block;
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->block.use_count() == 1 && it->size == size) {
                block = std::move(it->block);
                spare_.erase(it);
                break;
            }
        }
        if (!block) block.reset(new char[size]);
        if (rest > 0) std::memcpy(block.get(), buffer_.get() + start_, rest);
        if (buffer_ && size_ == kBlock) spare_.push_back({std::move(buffer_), size_});
        buffer_ = std::move(block);
        size_ = size;
        start_ = 0;
        end_ = rest;
        const std::size_t got = std::fread(buffer_.get() + end_, 1, size_ - end_, file_);
        end_ += got;
        read_ += got;
        if (got == 0) {
            if (std::ferror(file_)) fail("Error reading endpoints");
            eof_ = true;
        }
    }

    struct Spare {
        std::shared_ptr<char[]> block;
        std::size_t size = 0;
    };
    std::FILE* file_;
    std::shared_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    // Blocks read before, some perhaps still held by lines handed out (only this thread
    // takes or drops a hold on a block).
    std::vector<Spare> spare_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the file
    bool eof_ = false;
    long long line_number_ = 0;
};

// The lines of a piece of text, each without its line end ("\n" or "\r\n"), the last perhaps
// without one; `line` gets each in turn while `visit` returns true.
template <typename Visit>
void for_each_line(const char* p, const char* end, Visit&& visit) {
    while (p < end) {
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = nl ? nl : end;
        std::string_view line(p, static_cast<std::size_t>(stop - p));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line)) return;
        p = nl ? nl + 1 : end;
    }
}

// Whether a data line holds a record: the line-by-line reading passes over empty lines and
// comments.
bool is_record_line(std::string_view line) {
    return !line.empty() && line.find("//") == std::string_view::npos;
}

// Closes a file on every way out.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Records of an import, carved from large blocks instead of one allocation each: first from the
// spare regions of the importing database (memory the last import left behind, already mapped),
// then from new record regions of up to kRegionBytes while the records left fill at least a huge
// page, else from pool blocks. A header that promises more records than follow costs at most one
// new region of address space.
class RecordSlab {
public:
    RecordSlab(EndpointDatabase& db, std::vector<RecordRegion>& spare, long long total)
        : db_(db), spare_(spare), stride_(Stride(db.event_count, db.attribute_count)), remaining_(total) {}
    // The bytes a record of `events` events and `attributes` attributes takes in a slab.
    static std::uint64_t Stride(std::uint32_t events, std::uint32_t attributes) {
        return (sizeof(EndpointRecord) + 8ull * (attributes - 1) + 2ull * events + 7) & ~std::uint64_t{7};
    }
    // The new record regions the slab maps for `total` records of `stride` bytes, in order, with
    // the records each holds: the memory an import can be given beforehand.
    static std::vector<std::uint64_t> NewRegionRecords(std::uint64_t stride, std::uint64_t total) {
        std::vector<std::uint64_t> counts;
        const std::uint64_t most = kRegionBytes / stride;
        for (std::uint64_t remaining = total; remaining > 0 && stride * remaining >= kRegionMinimum;) {
            const std::uint64_t count = std::min(remaining, most);
            counts.push_back(count);
            remaining -= count;
        }
        return counts;
    }
    // The next record's place, its contents left as they are (see Clear).
    EndpointRecord* Take() {
        while (left_ == 0 && remaining_ > 0 && !spare_.empty()) {
            // The spare regions are taken in their order, so a set of the same shape lands
            // where the one it replaced was.
            db_.record_regions.push_back(std::move(spare_.front()));
            spare_.erase(spare_.begin());
            const RecordRegion& region = db_.record_regions.back();
            const std::uint64_t fits = region.size() / stride_;
            next_ = region.data();
            left_ = static_cast<long long>(
                std::min<std::uint64_t>(fits, static_cast<std::uint64_t>(remaining_)));
        }
        if (left_ == 0 && remaining_ > 0 &&
            stride_ * static_cast<std::uint64_t>(remaining_) >= kRegionMinimum) {
            const long long most = static_cast<long long>(kRegionBytes / stride_);
            const long long count = remaining_ < most ? remaining_ : most;
            db_.record_regions.emplace_back(stride_ * static_cast<std::uint64_t>(count));
            next_ = db_.record_regions.back().data();
            if (next_) {
                left_ = count;
            } else {
                db_.record_regions.pop_back();
            }
        }
        if (left_ == 0) {
            const long long count = remaining_ < kSlabRecords ? remaining_ : kSlabRecords;
            const std::uint64_t bytes = stride_ * static_cast<std::uint64_t>(count > 0 ? count : 1);
            // Out of memory, the import ends with its message and the database as it was.
            if (bytes > 0xFFFF0000ull) throw std::bad_alloc();
            next_ = static_cast<std::uint8_t*>(pool_alloc(db_.pool, static_cast<std::uint32_t>(bytes)));
            if (!next_) throw std::bad_alloc();
            left_ = count > 0 ? count : 1;
        }
        auto* r = reinterpret_cast<EndpointRecord*>(next_);
        next_ += stride_;
        --left_;
        --remaining_;
        return r;
    }
    // Gives a record taken its first contents: no links, no values, every state unknown. Done
    // where the record is read, so that new memory is first touched by the reading threads.
    static void Clear(const EndpointDatabase& db, EndpointRecord& r) {
        r.next = r.previous = nullptr;
        r.probability = r.value = 0.0;
        std::fill(r.further(), r.further() + (db.attribute_count - 1), 0.0);
        std::fill(db.states(r), db.states(r) + db.event_count, std::int16_t{-1});
    }

private:
    static constexpr long long kSlabRecords = 1 << 16;
    static constexpr std::uint64_t kRegionMinimum = std::uint64_t{2} << 20;
    static constexpr std::uint64_t kRegionBytes = std::uint64_t{64} << 20;
    EndpointDatabase& db_;
    std::vector<RecordRegion>& spare_;
    const std::uint64_t stride_;
    long long remaining_;
    std::uint8_t* next_ = nullptr;
    long long left_ = 0;
};

}  // namespace

std::uint64_t EndpointDatabase::ReserveImportMemory(std::uint32_t events, std::uint32_t attributes,
                                                    std::uint64_t records, std::uint64_t most_bytes) {
    if (events == 0 || attributes == 0) return 0;
    const std::uint64_t stride = RecordSlab::Stride(events, attributes);
    std::uint64_t bytes = 0;
    for (const std::uint64_t count : RecordSlab::NewRegionRecords(stride, records)) {
        const std::uint64_t size = (stride * count + kSystemMemoryStep - 1) & ~std::uint64_t{kSystemMemoryStep - 1};
        if (size > most_bytes - bytes) break;
        RecordRegion region(stride * count);
        if (!region.data()) break;
        system_fill(reinterpret_cast<char*>(region.data()), region.size());
        bytes += region.size();
        spare_regions.push_back(std::move(region));
    }
    // The text: a line has a state number of at most two digits and its comma per event, and
    // each value and the probability with at most kNumberTextLongest bytes and a separator.
    const std::uint64_t line = 3ull * events + (attributes + 1ull) * (kNumberTextLongest + 1) + 1;
    const std::uint64_t text = kTextHeaderRoom + line * records;
    const std::uint64_t size = (text + kSystemMemoryStep - 1) & ~std::uint64_t{kSystemMemoryStep - 1};
    if (records <= (UINT64_MAX - kTextHeaderRoom) / line && text >= kTextMinimum &&
        size <= most_bytes - std::min(bytes, most_bytes)) {
        spare_text.clear();
        RecordRegion region(static_cast<std::size_t>(text));
        if (region.data()) {
            // Huge pages, as for the records: the text is read through once, but each small page
            // costs the reading a fault of its own when first touched.
            system_fill(reinterpret_cast<char*>(region.data()), region.size());
            bytes += region.size();
            spare_text.push_back(std::move(region));
        }
    }
    return bytes;
}

namespace {

// A whole decimal integer (surrounding blanks allowed); false for anything else.
bool parse_int_slow(const std::string& text, long long& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

bool parse_double_slow(const std::string& text, double& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    out = std::strtod(s, &end);
    if (end == s) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

// A field that is a plain number is read at once; anything else (blanks, a sign, a number
// out of range) goes through the C library, which gives the same value for a plain number.
bool parse_int(std::string_view text, long long& out) {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec == std::errc() && p == end) return true;
    return parse_int_slow(std::string(text), out);
}

bool parse_double(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec == std::errc() && p == end) return true;
    return parse_double_slow(std::string(text), out);
}

// A value field read at once: a finite plain number that ends at a comma or the line's end,
// where `p` is left. The C library reads such a field to the same double.
bool plain_number(const char*& p, const char* end, double& out) {
    const auto [q, ec] = std::from_chars(p, end, out);
    if (ec != std::errc() || (q != end && *q != ',') || !std::isfinite(out)) return false;
    p = q;
    return true;
}

// An infinite or undefined value ("inf", "nan", a number past the range of a double) would
// poison every expected value computed from the set.
[[noreturn]] void fail_not_finite(long long line, std::string_view field) {
    fail("Invalid value on line " + std::to_string(line) + ": " + quoted(field) +
         ". Import aborted.");
}

// The common form of a data line, read in one pass: every event field empty or one digit
// naming a state, each followed by a comma; then the values as plain numbers, the probability
// followed by its comma. Fills `r` and returns true; returns false for any other line, with `r`
// partly written: the general reading then takes the line and gives the record or the message.
bool read_plain_line(std::string_view line, EndpointDatabase& db,
                     const std::vector<int>& column_event, bool read_probabilities,
                     EndpointRecord& r) {
    const char* p = line.data();
    const char* const end = p + line.size();
    std::int16_t* st = db.states(r);
    for (const int column : column_event) {
        if (p < end && *p == ',') {
            ++p;
            continue;
        }
        if (end - p < 2 || p[1] != ',' || *p < '0' || *p > '9') return false;
        const int m = *p - '0';
        if (m >= db.events[static_cast<std::size_t>(column)].state_count) return false;
        st[column] = static_cast<std::int16_t>(m);
        p += 2;
    }
    // The probability: with its comma, read or skipped.
    const auto probability = [&]() {
        const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        if (!comma) return false;
        if (read_probabilities && (comma == p || !plain_number(p, comma, r.probability) || p != comma))
            return false;
        p = comma + 1;
        return true;
    };
    // A value: not empty, and followed by a comma unless it ends the line.
    const auto value = [&](double& out) {
        if (!plain_number(p, end, out)) return false;
        if (p < end) ++p;
        return true;
    };
    if (db.attribute_count == 1) return probability() && p < end && value(r.value);
    if (p == end || !value(r.value)) return false;
    for (std::uint32_t j = 0; j + 1 < db.attribute_count; ++j)
        if (p == end || !value(r.further()[j])) return false;
    return probability();
}

// The first `most` fields of a line, as views into it; the fields after them are not looked at.
void split_views(std::string_view line, std::vector<std::string_view>& fields,
                 std::size_t most = SIZE_MAX) {
    fields.clear();
    const char* const data = line.data();
    const std::size_t n = line.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n && fields.size() < most; ++i) {
        if (data[i] != ',') continue;
        fields.emplace_back(data + start, i - start);
        start = i + 1;
    }
    if (fields.size() < most) fields.emplace_back(data + start, n - start);
}

// The count after the first comma of a count line.
long long read_count(LineReader& reader, const char* missing, const char* not_positive) {
    const std::string_view line = reader.Next(false);
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) fail(missing);
    long long n = 0;
    if (!parse_int(line.substr(comma + 1), n) || n <= 0) fail(not_positive);
    return n;
}

// The events of an event list: name and state names, with the rules for empty fields.
EndpointEvent read_event_line(std::string_view line, long long remaining) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos)
        fail("No name found for event " + std::to_string(remaining) + ". Import aborted.");
    const std::string_view name = line.substr(0, comma);
    std::vector<std::string_view> fields;
    split_views(line.substr(comma + 1), fields);
    // Trailing empty fields, as spreadsheet programs write them, are ignored.
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    if (fields.size() <= 1 || fields.size() > kMostStates)
        fail("Invalid number of states for event: " + quoted(name) + ". Import aborted.");
    EndpointEvent e;
    e.name = name;
    e.state_names.reserve(fields.size());
    for (std::size_t j = 0; j < fields.size(); ++j)
        e.state_names.push_back(fields[j].empty() ? "s" + std::to_string(j + 1) : std::string(fields[j]));
    e.state_count = static_cast<std::int32_t>(e.state_names.size());
    return e;
}

// A batch of export lines, the first `used` bytes of text(), in memory mapped in huge pages: a
// batch takes a megabyte or more, and fresh small pages cost a fault each where a huge page
// costs one per two megabytes.
struct ExportLines {
    RecordRegion region{0};
    std::size_t used = 0;
    char* text() const { return reinterpret_cast<char*>(region.data()); }
    // Makes room for `bytes` more after `used`.
    void Reserve(std::size_t bytes) {
        if (region.size() - used >= bytes) return;
        RecordRegion more(std::max(region.size() * 2, used + bytes));
        if (!more.data()) throw std::bad_alloc();
        if (used > 0) std::memcpy(more.data(), region.data(), used);
        region = std::move(more);
    }
};

// Formats `count` records from `from` on as export lines into `out`, from its start. Each line:
// state numbers (or names) each followed by a comma, then the values with 17 significant digits
// (format_number, which read back to the same double) and the probability.
void format_endpoint_lines(const EndpointDatabase& db, const EndpointRecord* from,
                           std::size_t count, bool names, ExportLines& out) {
    const std::uint32_t events = db.event_count;
    const std::uint32_t attributes = db.attribute_count;
    // Room for the longest line of state numbers; a line of state names is checked as it grows.
    const std::size_t most_line = events * 8ull + (attributes + 1ull) * (kNumberTextMax + 1) + 2;
    out.used = 0;
    // Room for the longest lines of state numbers: the pages past the text written are never
    // touched, and the text is never copied to grow.
    out.Reserve(count * most_line);
    char* at = out.text();
    const auto room = [&](std::size_t bytes) {
        out.used = static_cast<std::size_t>(at - out.text());
        out.Reserve(bytes);
        at = out.text() + out.used;
    };
    const EndpointRecord* r = from;
    for (std::size_t k = 0; k < count && r; ++k, r = r->next) {
        room(most_line);
        const std::int16_t* st = db.states(*r);
        for (std::uint32_t i = 0; i < events; ++i) {
            if (st[i] >= 0) {
                if (names) {
                    const std::string& name = db.events[i].state_names[static_cast<std::size_t>(st[i])];
                    room(name.size() + most_line);
                    at = std::copy(name.begin(), name.end(), at);
                } else if (st[i] < 10) {
                    *at++ = static_cast<char>('0' + st[i]);
                } else {
                    at = std::to_chars(at, at + 8, st[i]).ptr;
                }
            }
            *at++ = ',';
        }
        if (attributes > 1) {
            at = format_number(at, r->value);
            *at++ = ',';
            for (std::uint32_t a = 0; a + 1 < attributes; ++a) {
                at = format_number(at, r->further()[a]);
                *at++ = ',';
            }
        }
        at = format_number(at, r->probability);
        *at++ = ',';
        if (attributes == 1) at = format_number(at, r->value);
        *at++ = '\r';
        *at++ = '\n';
    }
    out.used = static_cast<std::size_t>(at - out.text());
}

}  // namespace

int EndpointDatabase::ExportText(const std::string& path, bool ask, unsigned threads_asked) {
    // Written beside the file and renamed over it once whole: an export that fails (a full
    // disk) leaves the file it would have replaced as it was.
    AtomicFileWriter file;
    if (file.Open(path) != 0) {
        show_warning("Unable to open/create file for export. It may be open in another application.");
        return 0;
    }
    const bool names = ask && ask_yes_no(kExportQuestion);
    int error = 0;
    bool ok = WriteText(
        [&file, &error](std::string_view bytes) {
            const int result = file.Write(bytes);
            if (result != 0 && error == 0) error = result;
            return result;
        },
        names, threads_asked);
    if (ok) error = file.Commit();
    ok = ok && error == 0;
    // The file and the reason are named: a full disk and a file-size limit read alike otherwise.
    if (!ok)
        show_warning("Error writing endpoints to \"" + path + "\"" +
                     (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()) + ".");
    return ok ? 1 : 0;
}

int EndpointDatabase::ExportTextTo(FileWriteLock& file, unsigned threads) {
    return WriteText([&file](std::string_view bytes) { return file.write(bytes); }, false, threads) ? 1 : 0;
}

bool EndpointDatabase::WriteText(const std::function<int(std::string_view)>& put, bool names,
                                 unsigned threads_asked) {
    std::string text;
    if (!names)
        for (const char* line : kCommentBlock) text += std::string(line) + "\r\n";
    text += "Number of endpoints," + std::to_string(endpoint_count) + "\r\n";
    text += "Number of events," + std::to_string(event_count) + "\r\n";
    text += "Number of attributes," + std::to_string(attribute_count) + "\r\n";
    text += "// Event List\r\n";
    for (const EndpointEvent& e : events) {
        text += e.name;
        for (const std::string& s : e.state_names) text += "," + s;
        text += "\r\n";
    }
    text += "// Endpoint Data\r\n";
    for (const EndpointEvent& e : events) text += e.name + ",";
    if (attribute_count < 2) {
        text += "Probability,Attribute1";
    } else {
        for (std::uint32_t a = 1; a <= attribute_count; ++a) text += "Attribute" + std::to_string(a) + ",";
        text += "Probability";
    }
    text += "\r\n";
    bool ok = put(text) == 0;
    // The records go out in batches of kExportBatch. A large set has its batches formatted on
    // a fixed set of threads, each batch into one of 2 x threads texts used in turn, while this
    // thread writes them in order: formatting the numbers is what an export of millions of
    // records spends its time on. A thread is worth it per kRecordsPerExportThread records;
    // with one, every batch is formatted here into one text used again (as is a set of one
    // batch). The threads are made once: on a loaded machine making a thread can take
    // milliseconds.
    const unsigned threads =
        threads_asked > 0 ? threads_asked
                          : std::clamp<unsigned>(static_cast<unsigned>(endpoint_count / kRecordsPerExportThread),
                                                 1, default_threads());
    std::vector<std::pair<const EndpointRecord*, std::size_t>> batches;
    for (const EndpointRecord* r = first_record; r;) {
        const EndpointRecord* from = r;
        std::size_t count = 0;
        for (; r && count < kExportBatch; r = r->next) ++count;
        batches.emplace_back(from, count);
    }
    if (threads <= 1 || batches.size() <= 1) {
        ExportLines lines;
        for (std::size_t i = 0; i < batches.size() && ok; ++i) {
            format_endpoint_lines(*this, batches[i].first, batches[i].second, names, lines);
            ok = put(std::string_view(lines.text(), lines.used)) == 0;
        }
        return ok;
    }
    const std::size_t slots = 2ull * threads;
    std::vector<ExportLines> texts(slots);
    std::vector<char> formatted(slots, 0);  // per text: holds its batch, not yet written
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;     // the next batch to format
    std::size_t written = 0;  // batches written
    bool stop = false;
    std::exception_ptr failure;
    const auto format_batches = [&]() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                // A batch is formatted once the one before it in its text was written.
                changed.wait(hold, [&] { return stop || next >= batches.size() || next < written + slots; });
                if (stop || next >= batches.size()) return;
                i = next++;
            }
            try {
                format_endpoint_lines(*this, batches[i].first, batches[i].second, names, texts[i % slots]);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            std::lock_guard<std::mutex> hold(lock);
            formatted[i % slots] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // Every way out stops the threads and waits for them before what they use goes.
    struct Join {
        std::vector<std::thread>& workers;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stop;
        ~Join() {
            {
                std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : workers) t.join();
        }
    } join{workers, lock, changed, stop};
    try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(format_batches);
    } catch (const std::system_error&) {
        // Fewer threads, or none: this thread formats what they do not.
    }
    for (std::size_t i = 0; i < batches.size() && ok; ++i) {
        ExportLines& lines = texts[i % slots];
        if (workers.empty()) {
            format_endpoint_lines(*this, batches[i].first, batches[i].second, names, lines);
        } else {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return formatted[i % slots] != 0 || stop; });
            if (!formatted[i % slots]) break;
        }
        ok = put(std::string_view(lines.text(), lines.used)) == 0;
        std::lock_guard<std::mutex> hold(lock);
        formatted[i % slots] = 0;
        ++written;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
        if (failure) std::rethrow_exception(failure);
    }
    return ok;
}

int EndpointDatabase::ImportText(const std::string& path, bool merge, bool read_probabilities,
                                  std::string* failure, unsigned threads, std::size_t slice_bytes) {
    if (slice_bytes == 0) slice_bytes = kImportSliceBytes;
    // The memory made ready for this import's text serves it only.
    struct DropText {
        std::vector<RecordRegion>& text;
        ~DropText() { text.clear(); }
    } drop_text{spare_text};
    const auto refuse = [failure](const std::string& message) {
        if (failure)
            *failure = message;
        else
            show_warning(message);
        return 0;
    };
    // Only a regular file is read: a pipe would be waited for and a device never end.
    int fd = -1;
    std::FILE* file = open_regular_file(path, fd) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file && fd >= 0) ::close(fd);
    FileCloser closer{file};
    if (!file)
        return refuse("Unable to open file: " + path +
                      ". Please check the name,\npath and that another application does not have the file open.");
    struct stat info = {};
    const std::uint64_t file_bytes =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The records are read into a separate set; the database changes only when all is well.
    EndpointDatabase incoming;
    incoming.run_context = run_context;
    // Regions the import took and did not keep (a failure, a merge) stay spare for the next one.
    struct KeepRegions {
        EndpointDatabase& from;
        std::vector<RecordRegion>& to;
        ~KeepRegions() {
            try {
                for (RecordRegion& r : from.record_regions) {
                    r.MarkUnused();
                    to.push_back(std::move(r));
                }
            } catch (const std::bad_alloc&) {
                // Regions not kept go back to the system with the set read.
            }
            from.record_regions.clear();
        }
    } keep_regions{incoming, spare_regions};
    try {
        LineReader reader(file);
        const long long n = read_count(reader, "Missing number of endpoints. Import aborted.",
                                       "Number of endpoints is less than or equal to zero. Import aborted.");
        const long long e = read_count(reader, "Missing number of events. Import aborted.",
                                       "Number of events is less than or equal to zero. Import aborted.");
        const long long a = read_count(reader, "Missing number of attributes. Import aborted.",
                                       "Number of attributes is less than or equal to zero. Import aborted.");
        if (n > kMaxEndpoints || e > 0x7FFF || a > 0xFFFF)
            fail("Number of endpoints is too large. Import aborted.");
        if (merge) {
            if (static_cast<std::uint32_t>(e) != event_count)
                fail("Number of events in endpoints to merge does not match number of events in existing endpoints. Import aborted.");
            if (static_cast<std::uint32_t>(a) != attribute_count)
                fail("Number of attributes in endpoints to merge does not match number of attributes in existing endpoints. Import aborted.");
        }
        incoming.event_count = static_cast<std::uint32_t>(e);
        incoming.attribute_count = static_cast<std::uint32_t>(a);
        const CompiledModel* model = run_context ? run_context->compiled_model : nullptr;
        for (long long i = 0; i < e; ++i) {
            EndpointEvent ev = read_event_line(reader.Next(false), e - i);
            if (merge) {
                // The merged records must mean the same events and states as the kept ones.
                const EndpointEvent& have = events[static_cast<std::size_t>(i)];
                if (ev.name != have.name || ev.state_names != have.state_names)
                    fail("Events in endpoints to merge do not match events in existing "
                         "endpoints. Import aborted.");
            } else {
                Event* m = model ? model->FindEvent(ev.name) : nullptr;
                if (!m) fail("Event: " + quoted(ev.name) + " not found in model. Import aborted.");
                ev.model_event = m;
            }
            incoming.events.push_back(std::move(ev));
        }
        std::vector<std::string_view> columns;
        // Columns after the event names are not read.
        split_views(reader.Next(true), columns, static_cast<std::size_t>(e));
        if (columns.size() < static_cast<std::size_t>(e))
            fail("Incorrect number of events in column header. Import aborted.");
        std::vector<int> column_event;
        for (const std::string_view c : columns) {
            if (c.empty()) fail("Missing event name in column header. Import aborted.");
            const int k = incoming.FindEventIndex(std::string(c));
            if (k < 0) fail("Event: " + quoted(c) + " not found in endpoint events. Import aborted.");
            column_event.push_back(k);
        }
        // The messages of a damaged record are made only when one is raised.
        const auto missing = [a](long long k) {
            return (a == 1 ? "Missing objective function data for endpoint: "
                           : "Missing attribute data for endpoint: ") +
                   std::to_string(k) + ". Import aborted.";
        };
        const auto missing_probability = [](long long k) {
            return "Missing probability data for endpoint: " + std::to_string(k) +
                   ". Import aborted.";
        };
        std::vector<std::string_view> fields;
        RecordSlab slab(incoming, spare_regions, n);
        // The records are put in key order once all are read: inserting each as it comes
        // would walk the list for every record of a file not in key order.
        // Room is made for the records the file can hold (each line takes at least two bytes),
        // not for what its header promises.
        std::vector<EndpointRecord*> arrived;
        arrived.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), file_bytes / 2 + 1)));
        // Any line the one-pass reading does not take is read field by field, from a fresh
        // record, giving the record or the message.
        const auto read_general = [&](std::string_view line, EndpointRecord* r, long long k,
                                      long long line_number) {
            std::int16_t* st = incoming.states(*r);
            std::fill(st, st + e, std::int16_t{-1});
            r->probability = r->value = 0.0;
            std::fill(r->further(), r->further() + (a - 1), 0.0);
            // The fields a record uses: the events, the values, the probability and the field
            // after it (which tells that a comma follows the probability).
            split_views(line, fields, static_cast<std::size_t>(e + a + 2));
            if (fields.size() <= static_cast<std::size_t>(e)) fail(missing(k));
            for (std::size_t j = 0; j < static_cast<std::size_t>(e); ++j) {
                const EndpointEvent& ev = incoming.events[static_cast<std::size_t>(column_event[j])];
                const std::string_view f = fields[j];
                if (f.empty()) continue;
                long long m = 0;
                // A one-digit state, the common case, needs no general parse.
                if (f.size() == 1 && f[0] >= '0' && f[0] <= '9') {
                    m = f[0] - '0';
                    if (m >= ev.state_count)
                        fail("Invalid state for event: " + quoted(ev.name) + ". Import aborted.");
                    st[column_event[j]] = static_cast<std::int16_t>(m);
                    continue;
                }
                if (parse_int(f, m)) {
                    if (m >= ev.state_count)
                        fail("Invalid state for event: " + quoted(ev.name) + ". Import aborted.");
                    if (m >= 0) st[column_event[j]] = static_cast<std::int16_t>(m);
                    continue;
                }
                // An export with state names: the name picks the state.
                int found = -1;
                for (std::size_t s = 0; s < ev.state_names.size(); ++s)
                    if (ev.state_names[s] == f) found = static_cast<int>(s);
                if (found < 0) fail("Invalid state for event: " + quoted(ev.name) + ". Import aborted.");
                st[column_event[j]] = static_cast<std::int16_t>(found);
            }
            std::size_t at = static_cast<std::size_t>(e);
            const auto value_field = [&](double& out) {
                if (at >= fields.size() || fields[at].empty() || !parse_double(fields[at], out))
                    fail(missing(k));
                if (!std::isfinite(out)) fail_not_finite(line_number, fields[at]);
                ++at;
            };
            const auto probability_field = [&]() {
                // The probability is always followed by a comma.
                if (at + 1 >= fields.size()) {
                    if (a == 1) fail(missing(k));
                    if (read_probabilities) fail(missing_probability(k));
                }
                if (read_probabilities) {
                    double p = 0.0;
                    if (fields[at].empty() || !parse_double(fields[at], p))
                        fail(missing_probability(k));
                    if (!std::isfinite(p)) fail_not_finite(line_number, fields[at]);
                    r->probability = p;
                }
                ++at;
            };
            if (a == 1) {
                probability_field();
                value_field(r->value);
            } else {
                value_field(r->value);
                for (long long j = 0; j + 1 < a; ++j) value_field(r->further()[j]);
                probability_field();
            }
        };
        // The data lines go in batches: this thread finds the lines and gives each its record,
        // in file order; the one-pass reading of a batch's lines runs on a thread of its own
        // (reading the numbers is what an import of millions of lines spends its time on). The
        // batches are then finished in file order here: lines the one-pass reading left go
        // through the general reading, so the first damaged line in the file is the one
        // reported. A set of one batch is read here.
        struct Batch {
            std::vector<std::shared_ptr<char[]>> blocks;  // hold the lines' text
            std::vector<std::string_view> lines;
            std::vector<long long> line_numbers;
            long long first_k = 0;  // endpoint number of the first line
            std::vector<EndpointRecord*> records;  // one per line, taken before it is read
            std::vector<std::size_t> left;  // lines the one-pass reading did not take
            bool rising = true;  // keys rise within the batch
        };
        const auto read_plain = [&incoming, &column_event, read_probabilities](Batch& b) {
            const std::vector<EndpointRecord*>& records = b.records;
            for (std::size_t i = 0; i < b.lines.size(); ++i) {
                RecordSlab::Clear(incoming, *records[i]);
                if (!read_plain_line(b.lines[i], incoming, column_event, read_probabilities, *records[i]))
                    b.left.push_back(i);
            }
            if (!b.left.empty()) return;
            for (std::size_t i = 1; i < b.lines.size() && b.rising; ++i)
                b.rising = incoming.CompareRecords(*records[i - 1], *records[i]) < 0;
        };
        // Whether every key so far is above the one before: such records, a server's results
        // among them, need no sort.
        bool rising = true;
        const auto finish = [&](Batch& b) {
            const std::vector<EndpointRecord*>& records = b.records;
            for (const std::size_t i : b.left)
                read_general(b.lines[i], records[i], b.first_k + static_cast<long long>(i), b.line_numbers[i]);
            if (!b.left.empty()) {
                b.rising = true;
                for (std::size_t i = 1; i < b.lines.size() && b.rising; ++i)
                    b.rising = incoming.CompareRecords(*records[i - 1], *records[i]) < 0;
            }
            if (!arrived.empty() && !b.lines.empty() &&
                incoming.CompareRecords(*arrived.back(), *records[0]) >= 0)
                b.rising = false;
            rising = rising && b.rising;
            arrived.insert(arrived.end(), records.begin(), records.end());
        };
        struct Pending {
            std::unique_ptr<Batch> batch;
            std::future<void> read;
        };
        std::deque<Pending> pending;
        // Every reading thread is waited for before anything it reads goes away.
        struct WaitForAll {
            std::deque<Pending>& pending;
            ~WaitForAll() {
                for (Pending& p : pending)
                    if (p.read.valid()) p.read.wait();
            }
        } wait_for_all{pending};
        // Finished batches are used again (their lists keep their room): new memory costs a
        // page fault per page. A batch given back holds no block any more.
        std::vector<std::unique_ptr<Batch>> spare_batches;
        const auto finish_front = [&]() {
            Pending p = std::move(pending.front());
            pending.pop_front();
            p.read.get();
            finish(*p.batch);
            p.batch->blocks.clear();
            spare_batches.push_back(std::move(p.batch));
        };
        const auto new_batch = [&]() {
            std::unique_ptr<Batch> b;
            if (spare_batches.empty()) {
                b = std::make_unique<Batch>();
                b->lines.reserve(kImportBatch);
                b->line_numbers.reserve(kImportBatch);
                b->records.reserve(kImportBatch);
            } else {
                b = std::move(spare_batches.back());
                spare_batches.pop_back();
                b->lines.clear();
                b->line_numbers.clear();
                b->records.clear();
                b->left.clear();
                b->rising = true;
            }
            return b;
        };
        const unsigned workers = threads > 0 ? threads : default_threads();
        const std::size_t most_pending = 2 * workers;
        long long k = 1;
        // The data lines of a large file are read in slices, each on a thread: finding the
        // lines is then shared too. The threads first read the rest of the file into memory
        // (each a part), then count the record lines of every slice, which gives each slice the
        // endpoint number and record of its first line, then read them. Lines the one-pass
        // reading does not take are read here afterwards in file order, so the first damaged
        // line is the one reported. Anything the slices cannot settle alone (a line too long,
        // fewer lines than the header promises, a file that changed) leaves the file to the
        // reading line by line, which gives its message.
        const auto read_slices = [&]() {
            const std::uint64_t start = reader.Offset();
            if (file_bytes <= start || file_bytes - start > SIZE_MAX / 2) return false;
            const std::size_t bytes = static_cast<std::size_t>(file_bytes - start);
            // Slices of at least slice_bytes, a few per thread so that an uneven share
            // evens out.
            const std::size_t count = std::min<std::size_t>(bytes / slice_bytes, workers * 4ull);
            if (count < 2) return false;
            // Runs work(i) for every i below `count` on up to `workers` threads (this one among
            // them), each taking the next i as it is free.
            const auto on_threads = [&](const auto& work) {
                std::atomic<std::size_t> next{0};
                std::vector<std::future<void>> running;
                const auto take = [&]() {
                    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
                };
                for (unsigned t = 1; t < std::min<std::size_t>(workers, count); ++t)
                    running.push_back(std::async(std::launch::async, take));
                try {
                    take();
                } catch (...) {
                    for (auto& r : running) r.wait();
                    throw;
                }
                for (auto& r : running) r.get();
            };
            // The rest of the file goes into the memory made ready for it when it fits, else
            // into new memory; without memory for it, the file is read line by line.
            std::unique_ptr<char[]> own;
            char* text = nullptr;
            if (!spare_text.empty() && spare_text.front().size() >= bytes) {
                text = reinterpret_cast<char*>(spare_text.front().data());
            } else {
                own.reset(new (std::nothrow) char[bytes]);
                text = own.get();
            }
            if (!text) return false;
            const char* const text_end = text + bytes;
            std::atomic<bool> short_read{false};
            on_threads([&](std::size_t i) {
                const std::size_t to = i + 1 == count ? bytes : bytes / count * (i + 1);
                for (std::size_t done = bytes / count * i; done < to && !short_read;) {
                    const ssize_t got = ::pread(fd, text + done, to - done, static_cast<off_t>(start + done));
                    if (got > 0) {
                        done += static_cast<std::size_t>(got);
                    } else if (got == 0 || errno != EINTR) {
                        short_read = true;
                    }
                }
            });
            if (short_read) return false;
            struct Slice {
                const char* begin = nullptr;
                const char* end = nullptr;
                long long lines = 0;    // all its lines
                long long records = 0;  // its record lines
                bool too_long = false;
                // No '/' anywhere in it: every line not empty is a record line, which is then
                // known without looking for a comment in each.
                bool no_comments = false;
                long long first_record = 0;  // the index of its first record line
                long long first_line = 0;    // the line number before its first line
                std::vector<std::pair<std::string_view, long long>> left;  // line, its number
                std::vector<long long> left_index;
            };
            // Cut where a line ends after each equal share.
            std::vector<Slice> slices(count);
            const char* at = text;
            for (std::size_t i = 0; i < count; ++i) {
                slices[i].begin = at;
                const char* cut = std::max<const char*>(at, text + bytes / count * (i + 1));
                const auto* nl = i + 1 < count && cut < text_end
                                     ? static_cast<const char*>(std::memchr(cut, '\n', static_cast<std::size_t>(text_end - cut)))
                                     : nullptr;
                at = nl ? nl + 1 : text_end;
                slices[i].end = at;
            }
            on_threads([&](std::size_t i) {
                Slice& slice = slices[i];
                slice.no_comments =
                    std::memchr(slice.begin, '/', static_cast<std::size_t>(slice.end - slice.begin)) == nullptr;
                for_each_line(slice.begin, slice.end, [&](std::string_view line) {
                    ++slice.lines;
                    if (line.size() >= kMaxImportLine) slice.too_long = true;
                    if (slice.no_comments ? !line.empty() : is_record_line(line)) ++slice.records;
                    return !slice.too_long;
                });
            });
            long long records = 0;
            long long lines = reader.LineNumber();
            for (Slice& slice : slices) {
                if (slice.too_long) return false;
                slice.first_record = records;
                slice.first_line = lines;
                records += slice.records;
                lines += slice.lines;
            }
            if (records < n) return false;
            std::vector<EndpointRecord*> taken(static_cast<std::size_t>(n));
            for (EndpointRecord*& r : taken) r = slab.Take();
            on_threads([&](std::size_t i) {
                Slice& slice = slices[i];
                long long index = slice.first_record;
                long long number = slice.first_line;
                for_each_line(slice.begin, slice.end, [&](std::string_view line) {
                    ++number;
                    if (slice.no_comments ? line.empty() : !is_record_line(line)) return true;
                    if (index >= n) return false;
                    EndpointRecord& r = *taken[static_cast<std::size_t>(index)];
                    RecordSlab::Clear(incoming, r);
                    if (!read_plain_line(line, incoming, column_event, read_probabilities, r)) {
                        slice.left.emplace_back(line, number);
                        slice.left_index.push_back(index);
                    }
                    ++index;
                    return true;
                });
            });
            for (const Slice& slice : slices)
                for (std::size_t j = 0; j < slice.left.size(); ++j)
                    read_general(slice.left[j].first, taken[static_cast<std::size_t>(slice.left_index[j])],
                                 slice.left_index[j] + 1, slice.left[j].second);
            // Whether the keys rise: each thread compares the records of a range with the ones
            // before them.
            std::atomic<bool> falls{false};
            on_threads([&](std::size_t i) {
                const long long last = static_cast<long long>(i + 1) * n / static_cast<long long>(count);
                for (long long j = std::max(static_cast<long long>(i) * n / static_cast<long long>(count), 1LL);
                     j < last && !falls; ++j)
                    if (incoming.CompareRecords(*taken[static_cast<std::size_t>(j - 1)], *taken[static_cast<std::size_t>(j)]) >= 0)
                        falls = true;
            });
            rising = !falls;
            arrived = std::move(taken);
            return true;
        };
        if (workers > 1 && read_slices()) k = n + 1;
        if (workers == 1) {
            // One thread: each line is read as it comes, as a batch would read it.
            for (; k <= n; ++k) {
                const std::string_view line = reader.Next(false);
                EndpointRecord* r = slab.Take();
                RecordSlab::Clear(incoming, *r);
                if (!read_plain_line(line, incoming, column_event, read_probabilities, *r))
                    read_general(line, r, k, reader.LineNumber());
                if (rising && !arrived.empty() && incoming.CompareRecords(*arrived.back(), *r) >= 0)
                    rising = false;
                arrived.push_back(r);
            }
        }
        try {
            while (k <= n) {
                std::unique_ptr<Batch> b = new_batch();
                b->first_k = k;
                for (; k <= n && b->lines.size() < kImportBatch; ++k) {
                    const std::string_view line = reader.Next(false);
                    if (b->blocks.empty() || b->blocks.back() != reader.Block())
                        b->blocks.push_back(reader.Block());
                    b->lines.push_back(line);
                    b->line_numbers.push_back(reader.LineNumber());
                    b->records.push_back(slab.Take());
                }
                if (pending.empty() && k > n) {
                    read_plain(*b);
                    finish(*b);
                    break;
                }
                Batch& batch = *b;
                pending.push_back({std::move(b), std::async(std::launch::async, read_plain, std::ref(batch))});
                if (pending.size() >= most_pending) finish_front();
            }
        } catch (const ImportFailure&) {
            // A damaged line before the end of the file is reported before the end itself.
            while (!pending.empty()) finish_front();
            throw;
        }
        while (!pending.empty()) finish_front();
        incoming.InsertRecordsInOrder(arrived, rising);
    } catch (const ImportFailure& f) {
        return refuse(f.message);
    } catch (const std::bad_alloc&) {
        // What was read so far goes; the database is as it was.
        return refuse(engine_error_text(kErrInsufficientMemory));
    } catch (const std::system_error&) {
        // A reading thread could not be started: the system has no room for its stack.
        return refuse(engine_error_text(kErrInsufficientMemory));
    }
    incoming.flags = kEndpointsComplete;
    if (incoming.CheckReusable(true) == 0) {
        if (failure) *failure = "The endpoints in " + path + " do not fit the model.";
        return 0;
    }
    AdoptImported(incoming, merge);
    return 1;
}

void EndpointDatabase::AdoptImported(EndpointDatabase& incoming, bool merge, const RecordOrder* known) {
    if (merge) {
        flags |= kEndpointsComplete;
        FreeSortedIndex();
        if (!AppendRecordsOf(incoming, known)) CopyEvents(incoming, false);
    } else {
        const std::uint32_t keep = flags & ~kEndpointsComplete;
        // The replaced set's regions become the spare ones; spare regions the import left
        // unused go back to the system with the rest of the replaced set.
        std::vector<RecordRegion> replaced = std::move(record_regions);
        record_regions.clear();
        TakeRecordsOf(incoming);
        for (RecordRegion& r : replaced) r.MarkUnused();
        spare_regions = std::move(replaced);
        flags = keep | kEndpointsComplete;
    }
    origin_flags |= kEndpointsImported;
    time_stamp = current_time();
}

}  // namespace jov

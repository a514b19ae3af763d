// The comma-separated text form of an endpoint set: export and import.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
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

// The export writes its records in blocks of about this many bytes.
constexpr std::size_t kExportBlock = 1 << 20;

// The failure of an import: its message was shown (or is empty when already shown).
struct ImportFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ImportFailure{message}; }

// A file read in blocks into one reused buffer and handed out line by line.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file), buffer_(kBlock) {}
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

private:
    static constexpr std::size_t kBlock = 1 << 20;

    // The next line without its line end ("\n" or "\r\n"); false at the end of the file.
    bool NextLine(std::string_view& line) {
        for (;;) {
            const char* begin = buffer_.data() + start_;
            const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            if (nl || (eof_ && end_ > start_)) {
                const std::size_t length = nl ? static_cast<std::size_t>(nl - begin) : end_ - start_;
                start_ += length + (nl ? 1 : 0);
                ++line_number_;
                line = std::string_view(begin, length);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                return true;
            }
            if (eof_) return false;
            Fill();
        }
    }

    // Moves the unread part to the front (growing the buffer for a line longer than it) and
    // reads on.
    void Fill() {
        const std::size_t rest = end_ - start_;
        if (start_ > 0) std::memmove(buffer_.data(), buffer_.data() + start_, rest);
        start_ = 0;
        end_ = rest;
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        if (got == 0) {
            if (std::ferror(file_)) fail("Error reading endpoints");
            eof_ = true;
        }
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    long long line_number_ = 0;
};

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
        : db_(db),
          spare_(spare),
          stride_((sizeof(EndpointRecord) + 8ull * (db.attribute_count - 1) +
                   2ull * db.event_count + 7) &
                  ~std::uint64_t{7}),
          remaining_(total) {}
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
            if (bytes > 0xFFFF0000ull) raise_engine_error(kErrInsufficientMemory);
            next_ = static_cast<std::uint8_t*>(
                pool_alloc_checked(db_.pool, static_cast<std::uint32_t>(bytes)));
            left_ = count > 0 ? count : 1;
        }
        auto* r = reinterpret_cast<EndpointRecord*>(next_);
        next_ += stride_;
        --left_;
        --remaining_;
        r->next = r->previous = nullptr;
        r->probability = r->value = 0.0;
        std::fill(r->further(), r->further() + (db_.attribute_count - 1), 0.0);
        std::fill(db_.states(*r), db_.states(*r) + db_.event_count, std::int16_t{-1});
        return r;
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
    fail("Invalid value on line " + std::to_string(line) + ": " + std::string(field) +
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

// The fields of a line, as views into it.
void split_views(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    const char* const data = line.data();
    const std::size_t n = line.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] != ',') continue;
        fields.emplace_back(data + start, i - start);
        start = i + 1;
    }
    fields.emplace_back(data + start, n - start);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// The count after the first comma of a count line.
long long read_count(LineReader& reader, const char* missing, const char* not_positive) {
    const std::string line(reader.Next(false));
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) fail(missing);
    long long n = 0;
    if (!parse_int(line.substr(comma + 1), n) || n <= 0) fail(not_positive);
    return n;
}

// The events of an event list: name and state names, with the rules for empty fields.
EndpointEvent read_event_line(const std::string& line, long long remaining) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos)
        fail("No name found for event " + std::to_string(remaining) + ". Import aborted.");
    EndpointEvent e;
    e.name = line.substr(0, comma);
    std::vector<std::string> fields = split(line.substr(comma + 1));
    // Trailing empty fields, as spreadsheet programs write them, are ignored.
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    if (fields.size() <= 1)
        fail("Invalid number of states for event: " + e.name + ". Import aborted.");
    for (std::size_t j = 0; j < fields.size(); ++j)
        e.state_names.push_back(fields[j].empty() ? "s" + std::to_string(j + 1) : fields[j]);
    e.state_count = static_cast<std::int32_t>(e.state_names.size());
    return e;
}

}  // namespace

int EndpointDatabase::ExportText(const std::string& path, bool ask) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        show_warning("Unable to open/create file for export. It may be open in another application.");
        return 0;
    }
    const bool names = ask && ask_yes_no(kExportQuestion);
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
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The records go out in blocks: each line is formatted into the block in place. Every value
    // is written with 17 significant digits (format_number), which read back to the same double.
    std::vector<char> block(kExportBlock + 4096);
    char* at = block.data();
    // Room for the longest line of state numbers; a line of state names is checked as it grows.
    const std::size_t most_line = event_count * 8ull + (attribute_count + 1ull) * (kNumberTextMax + 1) + 2;
    const auto flush = [&]() {
        const std::size_t size = static_cast<std::size_t>(at - block.data());
        ok = ok && std::fwrite(block.data(), 1, size, f) == size;
        at = block.data();
    };
    const auto room = [&](std::size_t bytes) {
        if (static_cast<std::size_t>(block.data() + block.size() - at) >= bytes) return;
        flush();
        if (block.size() < bytes) block.resize(bytes);
        at = block.data();
    };
    for (const EndpointRecord* r = first_record; r && ok; r = r->next) {
        room(most_line);
        const std::int16_t* st = states(*r);
        for (std::uint32_t i = 0; i < event_count; ++i) {
            if (st[i] >= 0) {
                if (names) {
                    const std::string& name = events[i].state_names[static_cast<std::size_t>(st[i])];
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
        if (attribute_count > 1) {
            at = format_number(at, r->value);
            *at++ = ',';
            for (std::uint32_t a = 0; a + 1 < attribute_count; ++a) {
                at = format_number(at, r->further()[a]);
                *at++ = ',';
            }
        }
        at = format_number(at, r->probability);
        *at++ = ',';
        if (attribute_count == 1) at = format_number(at, r->value);
        *at++ = '\r';
        *at++ = '\n';
        if (static_cast<std::size_t>(at - block.data()) >= kExportBlock) flush();
    }
    if (ok) flush();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) show_warning("Error writing endpoints");
    return ok ? 1 : 0;
}

int EndpointDatabase::ImportText(const std::string& path, bool merge, bool read_probabilities,
                                  std::string* failure) {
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
                      ". Please check the name,\npath and that another application does not have "
                      "the file open.");
    // The records are read into a separate set; the database changes only when all is well.
    EndpointDatabase incoming;
    incoming.run_context = run_context;
    // Regions the import took and did not keep (a failure, a merge) stay spare for the next one.
    struct KeepRegions {
        EndpointDatabase& from;
        std::vector<RecordRegion>& to;
        ~KeepRegions() {
            for (RecordRegion& r : from.record_regions) {
                r.MarkUnused();
                to.push_back(std::move(r));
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
                fail("Number of events in endpoints to merge does not match number of events in "
                     "existing endpoints. Import aborted.");
            if (static_cast<std::uint32_t>(a) != attribute_count)
                fail("Number of attributes in endpoints to merge does not match number of "
                     "attributes in existing endpoints. Import aborted.");
        }
        incoming.event_count = static_cast<std::uint32_t>(e);
        incoming.attribute_count = static_cast<std::uint32_t>(a);
        const CompiledModel* model = run_context ? run_context->compiled_model : nullptr;
        for (long long i = 0; i < e; ++i) {
            EndpointEvent ev = read_event_line(std::string(reader.Next(false)), e - i);
            if (merge) {
                // The merged records must mean the same events and states as the kept ones.
                const EndpointEvent& have = events[static_cast<std::size_t>(i)];
                if (ev.name != have.name || ev.state_names != have.state_names)
                    fail("Events in endpoints to merge do not match events in existing "
                         "endpoints. Import aborted.");
            } else {
                Event* m = model ? model->FindEvent(ev.name) : nullptr;
                if (!m) fail("Event: " + ev.name + " not found in model. Import aborted.");
                ev.model_event = m;
            }
            incoming.events.push_back(std::move(ev));
        }
        const std::string header(reader.Next(true));
        std::vector<std::string> columns = split(header);
        if (columns.size() < static_cast<std::size_t>(e))
            fail("Incorrect number of events in column header. Import aborted.");
        columns.resize(static_cast<std::size_t>(e));
        std::vector<int> column_event;
        for (const std::string& c : columns) {
            if (c.empty()) fail("Missing event name in column header. Import aborted.");
            const int k = incoming.FindEventIndex(c);
            if (k < 0) fail("Event: " + c + " not found in endpoint events. Import aborted.");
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
        std::vector<EndpointRecord*> arrived;
        arrived.reserve(static_cast<std::size_t>(n));
        // Whether every key so far is above the one before (checked while the records are at
        // hand): such records, a server's results among them, need no sort.
        bool rising = true;
        const auto arrive = [&](EndpointRecord* r) {
            if (rising && !arrived.empty() && incoming.CompareRecords(*arrived.back(), *r) >= 0)
                rising = false;
            arrived.push_back(r);
        };
        for (long long k = 1; k <= n; ++k) {
            const std::string_view line = reader.Next(false);
            EndpointRecord* r = slab.Take();
            std::int16_t* st = incoming.states(*r);
            if (read_plain_line(line, incoming, column_event, read_probabilities, *r)) {
                arrive(r);
                continue;
            }
            // Any other form is read field by field, from a fresh record.
            std::fill(st, st + e, std::int16_t{-1});
            r->probability = r->value = 0.0;
            std::fill(r->further(), r->further() + (a - 1), 0.0);
            split_views(line, fields);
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
                        fail("Invalid state for event: " + ev.name + ". Import aborted.");
                    st[column_event[j]] = static_cast<std::int16_t>(m);
                    continue;
                }
                if (parse_int(f, m)) {
                    if (m >= ev.state_count)
                        fail("Invalid state for event: " + ev.name + ". Import aborted.");
                    if (m >= 0) st[column_event[j]] = static_cast<std::int16_t>(m);
                    continue;
                }
                // An export with state names: the name picks the state.
                int found = -1;
                for (std::size_t s = 0; s < ev.state_names.size(); ++s)
                    if (ev.state_names[s] == f) found = static_cast<int>(s);
                if (found < 0) fail("Invalid state for event: " + ev.name + ". Import aborted.");
                st[column_event[j]] = static_cast<std::int16_t>(found);
            }
            std::size_t at = static_cast<std::size_t>(e);
            const auto value_field = [&](double& out) {
                if (at >= fields.size() || fields[at].empty() || !parse_double(fields[at], out))
                    fail(missing(k));
                if (!std::isfinite(out)) fail_not_finite(reader.LineNumber(), fields[at]);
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
                    if (!std::isfinite(p)) fail_not_finite(reader.LineNumber(), fields[at]);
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
            arrive(r);
        }
        incoming.InsertRecordsInOrder(arrived, rising);
    } catch (const ImportFailure& f) {
        return refuse(f.message);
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

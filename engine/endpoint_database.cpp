/*
 * Keeps the recorded endpoints of a decision analysis: a doubly linked list of records, sorted by
 * the states of all events, with a probability, a value and further attribute values in each.
 * AddEndpoint fixes the event layout from the model at the first record and inserts in key order;
 * FindEndpoint looks up the record for the model's current states, by replay cursor or by binary
 * search over a sorted index. The rest writes and reads the set as a binary block, checks it
 * against a changed model, and copies, joins or merges sets. Records live in the pool or in record
 * regions, so both must outlast the list.
 */
#include "engine/endpoint_database.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/system_memory.h"
#include "core/util.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/symbols.h"

namespace jov {

namespace {

constexpr char kEndpointNotFound[] = "Endpoint not found.";
constexpr char kErrorReading[] = "Error reading endpoints";
constexpr char kErrorWriting[] = "Error writing endpoints";
// Five 32-bit fields: this size itself, the origin flags and the counts of endpoints, events and
// attributes. ReadBinary refuses a block that does not start with this value.
constexpr std::uint32_t kHeaderSize = 20;

// The current state of an indexing event: that of its bound model event, -1 when
// unbound or without a current state.
std::int16_t current_state(const EndpointEvent& e) {
    const Event* m = e.model_event;
    if (!m || !m->current_group) return -1;
    return static_cast<std::int16_t>(m->current_state);
}

// The name is taken by its stored length, not up to a terminating zero.
std::string event_name(const Event& e) { return std::string(e.name, e.name_length); }

Event* find_model_event(const CompiledModel* model, const std::string& name) {
    if (!model) return nullptr;
    for (Event* e = model->event_list; e; e = e->next)
        if (event_name(*e) == name) return e;
    return nullptr;
}

// Null when the database belongs to no run; the callers then see a model without events.
const CompiledModel* owner_model(const EndpointDatabase& db) {
    return db.run_context ? db.run_context->compiled_model : nullptr;
}

// Links r behind `last`, the end of the list that starts at `first` (none: r starts it); r
// becomes the end.
void link_at_end(EndpointRecord*& first, EndpointRecord*& last, EndpointRecord* r) {
    // Overwrites both links of r, so a caller walking another list must fetch r's old next first.
    r->previous = last;
    r->next = nullptr;
    if (last)
        last->next = r;
    else
        first = r;
    last = r;
}

}  // namespace

EndpointDatabase::EndpointDatabase() {
    run_context = nullptr;
    flags = origin_flags = 0;
    endpoint_count = event_count = attribute_count = 0;
    time_stamp = 0;
    range_first = range_last = 0;
    has_sorted_index = false;
    first_record = last_record = insertion_hint = replay_cursor = nullptr;
    release_callback = nullptr;
    release_user_data = nullptr;
}

RecordRegion::RecordRegion(std::size_t bytes) {
    // The second test keeps the rounding below from wrapping round. A refused size leaves the
    // region empty, with null data and size 0, so callers must check for that.
    if (bytes == 0 || bytes > SIZE_MAX - kSystemMemoryStep) return;
    // Rounds up to whole steps, which works only for a step that is a power of two. With a step of
    // 4096, 5000 bytes would give 9095 & ~4095 = 8192.
    const std::size_t size = (bytes + kSystemMemoryStep - 1) & ~(kSystemMemoryStep - 1);
    data_ = reinterpret_cast<std::uint8_t*>(system_map(size));
    if (data_) size_ = size;
}

void RecordRegion::MarkUnused() {
    // Only advice: a region the system keeps whole is simply written over.
    if (data_) madvise(data_, size_, MADV_FREE);
}

RecordRegion::~RecordRegion() {
    if (data_) system_unmap(reinterpret_cast<char*>(data_), size_);
}

// The source is left with null and 0, so its destructor does not unmap memory that now belongs
// here.
RecordRegion::RecordRegion(RecordRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

RecordRegion& RecordRegion::operator=(RecordRegion&& other) noexcept {
    // Without this test a self-move would unmap the region and then keep nothing of it.
    if (this != &other) {
        if (data_) system_unmap(reinterpret_cast<char*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

EndpointDatabase::~EndpointDatabase() {
    // Also runs a release callback that is still set.
    Clear();
    pool_release_all(pool);
}

void EndpointDatabase::Clear() {
    // Frees the memory of the pooled records at once. From here to the reset of the four record
    // pointers below, the list must not be walked.
    pool_release_all(pool);
    record_regions.clear();
    spare_regions.clear();
    spare_text.clear();
    events.clear();
    sorted_index.clear();
    sorted_index.shrink_to_fit();
    has_sorted_index = false;
    first_record = last_record = insertion_hint = replay_cursor = nullptr;
    flags = origin_flags = 0;
    endpoint_count = event_count = attribute_count = 0;
    range_first = range_last = 0;
    time_stamp = 0;
    if (release_callback) {
        auto callback = release_callback;
        void* argument = release_user_data;
        // Both fields are emptied before the call, so the callback runs once even if it leads back
        // into Clear.
        release_callback = nullptr;
        release_user_data = nullptr;
        callback(argument);
    }
}

// A null model gives 0 events and 1 attribute. The attribute count is never below 1, because the
// first value sits in the record itself and the code elsewhere sizes the rest as attribute_count -
// 1.
void EndpointDatabase::RecordLayoutOf(const CompiledModel* model, std::uint32_t& events,
                                      std::uint32_t& attributes) {
    events = 0;
    if (model)
        for (const Event* e = model->event_list; e; e = e->next) ++events;
    attributes = model && model->sequence.attribute_count > 1
                     ? static_cast<std::uint32_t>(model->sequence.attribute_count)
                     : 1;
}

void EndpointDatabase::BuildEventIndex() {
    const CompiledModel* model = owner_model(*this);
    RecordLayoutOf(model, event_count, attribute_count);
    const std::uint32_t n = event_count;
    events.assign(n, EndpointEvent{});
    // The database's order is the model's event list read backwards.
    std::uint32_t i = n;
    if (model)
        for (Event* e = model->event_list; e; e = e->next) {
            // With three events, the head of the model's list lands at index 2 and its tail at
            // index 0. This order is also the order of the sort key, so changing it would change
            // the order of the records.
            EndpointEvent& d = events[--i];
            d.model_event = e;
            d.name = event_name(*e);
            d.state_count = e->state_count;
            for (std::int32_t s = 0; s < e->state_count; ++s) {
                const StateName* sn = e->state_names ? e->state_names[s] : nullptr;
                // A state without a name is called s1, s2 and so on by its place. CheckReusable
                // builds the same names, so both must change together.
                d.state_names.push_back(sn ? std::string(sn->text, sn->length)
                                           : "s" + std::to_string(s + 1));
            }
        }
    time_stamp = current_time();
}

// The block holds the fixed part, attribute_count - 1 further values and event_count states of two
// bytes each. Both counts must therefore be set before the first record is made, and must not
// change while records exist.
EndpointRecord* EndpointDatabase::NewRecord() {
    const std::uint64_t size = sizeof(EndpointRecord) + 8ull * (attribute_count - 1) +
                               2ull * event_count;
    // Worked out in 64 bits and tested first, since the pool takes a 32-bit size and the cast
    // below would cut off a larger one.
    if (size > 0xFFFF0000ull) raise_engine_error(kErrInsufficientMemory);
    auto* r = static_cast<EndpointRecord*>(pool_alloc_checked(pool, static_cast<std::uint32_t>(size)));
    r->next = r->previous = nullptr;
    r->probability = r->value = 0.0;
    std::fill(r->further(), r->further() + (attribute_count - 1), 0.0);
    // -1 stands for no state; the values are zeroed too, so a record is complete before its caller
    // fills it.
    std::fill(states(*r), states(*r) + event_count, std::int16_t{-1});
    return r;
}

int EndpointDatabase::CompareRecords(const EndpointRecord& a, const EndpointRecord& b) const {
    const std::int16_t* x = states(a);
    const std::int16_t* y = states(b);
    std::uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four states at a time: the lowest differing bit of two words read little-endian lies
        // in their first differing state.
        for (; i + 4 <= event_count; i += 4) {
            std::uint64_t u, v;
            std::memcpy(&u, x + i, sizeof u);
            std::memcpy(&v, y + i, sizeof v);
            if (u != v) {
                // If the lowest differing bit is bit 37, then 37 / 16 = 2 and the difference lies
                // in state i + 2. The words themselves cannot be compared for order, because the
                // first state sits in their lowest bits.
                const std::uint32_t k = i + static_cast<std::uint32_t>(std::countr_zero(u ^ v)) / 16;
                // Compares signed values, so -1, no state, sorts before state 0.
                return x[k] < y[k] ? -1 : 1;
            }
        }
    }
    // Handles the last one to three states, or all of them where the words are not little-endian.
    for (; i < event_count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Must order exactly as CompareRecords does, with the model's current states in place of a second
// record; the binary search in FindEndpoint relies on it.
int EndpointDatabase::CompareWithCurrent(const EndpointRecord& r) const {
    const std::int16_t* x = states(r);
    for (std::uint32_t i = 0; i < event_count; ++i) {
        const std::int16_t c = current_state(events[i]);
        if (x[i] != c) return x[i] < c ? -1 : 1;
    }
    return 0;
}

int EndpointDatabase::FindEventIndex(const std::string& name) const {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].name == name) return static_cast<int>(i);
    return -1;
}

// Inserts in key order, starting the walk at the record inserted last, so records that arrive
// nearly sorted need few steps. Where a record lands among others with its key depends on the side
// the walk comes from: in front of them when the hint is smaller or equal, behind them when it is
// larger. InsertRecordsInOrder reproduces this rule and must change with it.
void EndpointDatabase::InsertRecord(EndpointRecord* r) {
    if (endpoint_count >= kMaxEndpoints) raise_engine_error(kErrInsufficientMemory);
    if (!first_record) {
        r->next = r->previous = nullptr;
        first_record = last_record = r;
    } else {
        // ResetCursor and Clear empty the hint; the walk then starts from the end of the list.
        EndpointRecord* at = insertion_hint ? insertion_hint : last_record;
        const int c = CompareRecords(*at, *r);
        if (c < 0) {
            // The hint itself is known to be smaller.
            at = at->next;
            while (at && CompareRecords(*at, *r) < 0) at = at->next;
        } else if (c > 0) {
            while (at->previous && CompareRecords(*at->previous, *r) > 0) at = at->previous;
        }
        if (!at) {  // past the end
            r->previous = last_record;
            r->next = nullptr;
            last_record->next = r;
            last_record = r;
        } else {
            r->next = at;
            r->previous = at->previous;
            if (at->previous)
                at->previous->next = r;
            else
                first_record = r;
            at->previous = r;
        }
    }
    insertion_hint = r;
    ++endpoint_count;
}

// Gives the same list as calling InsertRecord for each record in turn, but sorts once and links
// once. The caller may pass rising only when every key is larger than the one before it, since
// nothing here checks that.
void EndpointDatabase::InsertRecordsInOrder(const std::vector<EndpointRecord*>& records, bool rising) {
    const std::size_t n = records.size();
    if (n == 0) return;
    // The shortcut works out places among the new records alone, so a list that already has
    // records takes them one by one.
    if (first_record) {
        for (EndpointRecord* r : records) InsertRecord(r);
        return;
    }
    if (n > kMaxEndpoints) raise_engine_error(kErrInsufficientMemory);
    if (rising) {
        // Every run below is one record long and nothing turns round.
        EndpointRecord* previous = nullptr;
        for (EndpointRecord* r : records) link_at_end(first_record, previous, r);
        last_record = insertion_hint = previous;
        endpoint_count = static_cast<std::uint32_t>(n);
        return;
    }
    // The records arrive in runs of equal keys. Inserted one by one from the hint, each record
    // of a run goes in front of the one before it, so a run ends up reversed; the run's first
    // record goes in front of the records of its key already there when the record before it
    // has a smaller key, and behind them when that one has a larger key.
    struct Place {
        // The record's place in the input, the place where its run of equal keys begins, and
        // whether that run goes in front of earlier records with the same key.
        std::uint32_t index;
        std::uint32_t run_start;
        bool in_front;
    };
    std::vector<Place> places(n);
    bool ascending = true;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && CompareRecords(*records[j], *records[i]) == 0) ++j;
        const bool in_front = i > 0 && CompareRecords(*records[i - 1], *records[i]) < 0;
        // A run whose key is not larger than that of the run before it means the input is out of
        // order and needs the full sort.
        if (i > 0 && !in_front) ascending = false;
        for (std::size_t k = i; k < j; ++k)
            places[k] = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i), in_front};
        i = j;
    }
    // For records a, b, c, d with keys 2, 2, 1, 2, the runs are ab, c and d. Only d follows a
    // smaller key and goes in front, so the result is c, d, b, a, just as one-by-one insertion
    // would leave it.
    const auto before = [&](const Place& a, const Place& b) {
        if (a.run_start != b.run_start) {
            const int c = CompareRecords(*records[a.index], *records[b.index]);
            if (c != 0) return c < 0;
            // Equal keys: the runs put in front, latest first, then those put behind, earliest
            // first.
            if (a.in_front != b.in_front) return a.in_front;
            return a.in_front ? a.run_start > b.run_start : a.run_start < b.run_start;
        }
        return a.index > b.index;
    };
    // Records in key order need no sort: only each run turns round.
    if (ascending) {
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i;
            while (j < n && places[j].run_start == places[i].run_start) ++j;
            std::reverse(places.begin() + static_cast<std::ptrdiff_t>(i),
                         places.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    } else {
        std::sort(places.begin(), places.end(), before);
    }
    EndpointRecord* previous = nullptr;
    for (const Place& p : places) link_at_end(first_record, previous, records[p.index]);
    last_record = previous;
    // The hint is the record that came last in the input, not the end of the list, because that is
    // where InsertRecord would have left it.
    insertion_hint = records.back();
    endpoint_count = static_cast<std::uint32_t>(n);
}

// Records the model's current states together with the given values and returns the new number of
// endpoints. When further is given, it must hold attribute_count - 1 values; without it those
// values stay 0.
std::uint32_t EndpointDatabase::AddEndpoint(double probability, double value,
                                            const double* further) {
    // Only a wholly empty set takes its layout from the model. Later records keep that layout, and
    // their states are read through the event pointers bound here.
    if (endpoint_count == 0 && event_count == 0 && events.empty()) BuildEventIndex();
    if (endpoint_count >= kMaxEndpoints) raise_engine_error(kErrInsufficientMemory);
    EndpointRecord* r = NewRecord();
    r->probability = probability;
    r->value = value;
    if (further && attribute_count > 1)
        std::copy(further, further + (attribute_count - 1), r->further());
    std::int16_t* s = states(*r);
    for (std::uint32_t i = 0; i < event_count; ++i) s[i] = current_state(events[i]);
    // A new record makes the sorted index stale.
    FreeSortedIndex();
    InsertRecord(r);
    return endpoint_count;
}

// Besides the array of records by position, notes for each state of each event the first and last
// position where it occurs; FindEndpoint narrows its search with these.
void EndpointDatabase::BuildSortedIndex() {
    sorted_index.assign(endpoint_count, nullptr);
    const std::int32_t n = static_cast<std::int32_t>(endpoint_count);
    for (EndpointEvent& e : events) {
        const std::size_t s = e.state_count > 0 ? static_cast<std::size_t>(e.state_count) : 0;
        // A lowest of n and a highest of -1 mark a state that no record has; the first record with
        // that state replaces both.
        e.lowest.assign(s, n);
        e.highest.assign(s, -1);
    }
    std::int32_t position = 0;
    for (EndpointRecord* r = first_record; r && position < n; r = r->next, ++position) {
        sorted_index[static_cast<std::size_t>(position)] = r;
        const std::int16_t* st = states(*r);
        for (std::uint32_t i = 0; i < event_count; ++i) {
            EndpointEvent& e = events[i];
            const std::int16_t s = st[i];
            // A record without a state for this event adds nothing to the event's ranges.
            if (s < 0 || s >= e.state_count) continue;
            e.lowest[static_cast<std::size_t>(s)] = std::min(e.lowest[static_cast<std::size_t>(s)], position);
            e.highest[static_cast<std::size_t>(s)] = std::max(e.highest[static_cast<std::size_t>(s)], position);
        }
    }
    has_sorted_index = true;
}

// The ranges in the events are left behind, but FindEndpoint rebuilds them with the index before
// it reads them.
void EndpointDatabase::FreeSortedIndex() {
    if (!has_sorted_index) return;
    sorted_index.clear();
    has_sorted_index = false;
}

// Raises an error when no record fits the current states; value and further are written only after
// a record has been found.
void EndpointDatabase::FindEndpoint(double& value, double* further) {
    if (endpoint_count == 0) raise_error_text(kEndpointNotFound);
    // A set read from a file or copied has unbound events: bind them now.
    bool bound = false;
    for (const EndpointEvent& e : events) bound = bound || e.model_event;
    // ResetCursor also moves the cursor to the first record, so the replay starts from the
    // beginning.
    if (!bound && !events.empty()) ResetCursor();
    if (!has_sorted_index) BuildSortedIndex();
    EndpointRecord* found = nullptr;
    // When the endpoints are asked for in recorded order, the cursor already stands on the right
    // record and the search is skipped.
    if (replay_cursor && MatchesCurrent(*replay_cursor)) {
        found = replay_cursor;
    } else {
        std::int64_t low = 0, high = static_cast<std::int64_t>(endpoint_count) - 1;
        for (const EndpointEvent& e : events) {
            const std::int16_t s = current_state(e);
            // An event without a current state cannot narrow the range; the comparison of whole
            // records below still takes account of it.
            if (s < 0) continue;
            // A current state beyond the recorded event's states matches no record.
            if (s >= e.state_count || e.highest[static_cast<std::size_t>(s)] < 0)
                raise_error_text(kEndpointNotFound);
            // Say four records hold the states (0,0), (0,1), (1,0), (1,1) and the current ones are
            // (1,0). The first event allows positions 2 to 3, the second 0 to 2, so only position
            // 2 is left.
            low = std::max<std::int64_t>(low, e.lowest[static_cast<std::size_t>(s)]);
            high = std::min<std::int64_t>(high, e.highest[static_cast<std::size_t>(s)]);
        }
        if (low > high) raise_error_text(kEndpointNotFound);
        // The first record in [low, high] that is not below the current states.
        std::int64_t lo = low, hi = high + 1;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (CompareWithCurrent(*sorted_index[static_cast<std::size_t>(mid)]) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The search only finds where the record would stand, so the record there still has to be
        // compared. When all records in the range are smaller, lo ends at high + 1 and must not be
        // used.
        if (lo > high || !MatchesCurrent(*sorted_index[static_cast<std::size_t>(lo)]))
            raise_error_text(kEndpointNotFound);
        found = sorted_index[static_cast<std::size_t>(lo)];
    }
    // Wraps to the first record after the last, so a second pass in the same order is served by
    // the cursor as well.
    replay_cursor = found->next ? found->next : first_record;
    value = found->value;
    if (further && attribute_count > 1)
        std::copy(found->further(), found->further() + (attribute_count - 1), further);
}

void EndpointDatabase::ResetCursor() {
    const CompiledModel* model = owner_model(*this);
    // Binds by name, so a set that was read or copied can serve another model with the same event
    // names. An event the model lacks gets null and counts as having no state.
    for (EndpointEvent& e : events) e.model_event = find_model_event(model, e.name);
    insertion_hint = nullptr;
    replay_cursor = first_record;
}

// ---- Binary block ---------------------------------------------------------------------------

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    // Shifting the bytes out low end first makes the block the same whatever the machine's own
    // byte order.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_double(std::vector<std::uint8_t>& out, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
bool put_name(std::vector<std::uint8_t>& out, const std::string& name) {
    // The length goes into two bytes, hence the upper limit. Empty names are refused because
    // Reader::name rejects them on the way back.
    if (name.empty() || name.size() > 0xFFFF) return false;
    put16(out, static_cast<std::uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return true;
}

// Reads little-endian fields from a span; `ok` turns false at the first short read.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos;
    bool ok = true;
    bool take(std::size_t n) {
        // pos must not lie beyond the end, or the subtraction would wrap; ReadBinary clears ok at
        // once for such an offset. Once false, ok stays false, so a caller may read several fields
        // and test it once.
        if (!ok || n > bytes.size() - pos) return ok = false;
        return true;
    }
    std::uint64_t le(int n) {
        if (!take(static_cast<std::size_t>(n))) return 0;
        std::uint64_t v = 0;
        // The bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234. A short read gives 0, which means
        // nothing unless ok is still true.
        for (int i = 0; i < n; ++i) v |= std::uint64_t{bytes[pos + static_cast<std::size_t>(i)]} << (8 * i);
        pos += static_cast<std::size_t>(n);
        return v;
    }
    double real() {
        const std::uint64_t v = le(8);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    bool name(std::string& out) {
        const std::size_t n = static_cast<std::size_t>(le(2));
        if (!ok || n == 0 || !take(n)) return ok = false;
        out.assign(reinterpret_cast<const char*>(bytes.data() + pos), n);
        pos += n;
        return true;
    }
};

}  // namespace

// Appends to out: the header, then each event with its state names, then the records in list
// order, which is the key order ReadBinary checks. If a name cannot be written, out is cut back to
// its old length, so whatever the caller had there survives.
bool EndpointDatabase::WriteBinary(std::vector<std::uint8_t>& out) const {
    const std::size_t start = out.size();
    put32(out, kHeaderSize);
    put32(out, origin_flags);
    put32(out, endpoint_count);
    put32(out, event_count);
    put32(out, attribute_count);
    bool ok = true;
    for (const EndpointEvent& e : events) {
        ok = ok && put_name(out, e.name);
        put32(out, static_cast<std::uint32_t>(e.state_count));
        for (const std::string& s : e.state_names) ok = ok && put_name(out, s);
    }
    for (const EndpointRecord* r = first_record; r; r = r->next) {
        const std::int16_t* s = states(*r);
        // The state -1 is written as 0xFFFF and becomes -1 again through the cast in ReadBinary.
        for (std::uint32_t i = 0; i < event_count; ++i) put16(out, static_cast<std::uint16_t>(s[i]));
        put_double(out, r->probability);
        put_double(out, r->value);
        for (std::uint32_t a = 0; a + 1 < attribute_count; ++a) put_double(out, r->further()[a]);
    }
    if (!ok) {
        out.resize(start);
        show_warning(kErrorWriting);
    }
    return ok;
}

// Replaces the whole set and returns the number of records, or -1 after a warning. A failure
// leaves the set empty and offset where it was; only a full read moves offset past the block.
std::int64_t EndpointDatabase::ReadBinary(std::span<const std::uint8_t> bytes,
                                          std::size_t& offset) {
    Clear();
    Reader in{bytes, offset};
    if (offset > bytes.size()) in.ok = false;
    const auto fail = [&]() -> std::int64_t {
        Clear();
        show_warning(kErrorReading);
        return -1;
    };
    if (in.le(4) != kHeaderSize || !in.ok) return fail();
    const std::uint32_t origin = static_cast<std::uint32_t>(in.le(4));
    const std::uint32_t n = static_cast<std::uint32_t>(in.le(4));
    const std::uint32_t e = static_cast<std::uint32_t>(in.le(4));
    const std::uint32_t a = static_cast<std::uint32_t>(in.le(4));
    if (!in.ok || n > kMaxEndpoints || e > 0x7FFF || a < 1 || a > 0xFFFF) return fail();
    // Every record needs 16 + 2e + 8(a - 1) bytes: a count the block cannot hold is refused
    // before anything is allocated.
    const std::uint64_t record_size = 16ull + 2ull * e + 8ull * (a - 1);
    if (e > (bytes.size() - in.pos) / 6) return fail();  // each event takes at least 6 bytes
    // Set before the first NewRecord, which takes the size of a record from these two members.
    event_count = e;
    attribute_count = a;
    events.assign(e, EndpointEvent{});
    for (EndpointEvent& ev : events) {
        if (!in.name(ev.name)) return fail();
        const std::uint32_t s = static_cast<std::uint32_t>(in.le(4));
        // A state name takes at least three bytes, two for its length and one character, so a
        // count too large for the rest of the block is refused before the names are allocated.
        if (!in.ok || s < 1 || s > 0x7FFF || s > (bytes.size() - in.pos) / 3) return fail();
        ev.state_count = static_cast<std::int32_t>(s);
        ev.state_names.resize(s);
        for (std::string& sn : ev.state_names)
            if (!in.name(sn)) return fail();
    }
    // With 3 events and 2 attributes a record takes 16 + 6 + 8 = 30 bytes, so 100 remaining bytes
    // could hold 3 records and a count of 4 is refused. Multiplying the count instead could
    // overflow.
    if (n > (bytes.size() - in.pos) / record_size) return fail();
    EndpointRecord* previous = nullptr;
    for (std::uint32_t k = 0; k < n; ++k) {
        EndpointRecord* r = NewRecord();
        std::int16_t* st = states(*r);
        for (std::uint32_t i = 0; i < e; ++i) {
            const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(in.le(2)));
            // A state index must name one of the event's states (or be -1 for none).
            if (v < -1 || v >= events[i].state_count) return fail();
            st[i] = v;
        }
        r->probability = in.real();
        r->value = in.real();
        for (std::uint32_t j = 0; j + 1 < a; ++j) r->further()[j] = in.real();
        // One test covers all the reads of this record, because ok never turns true again.
        if (!in.ok) return fail();
        // The writer wrote the records in key order; a block out of order is damaged.
        if (previous && CompareRecords(*previous, *r) > 0) return fail();
        r->previous = previous;
        if (previous)
            previous->next = r;
        else
            first_record = r;
        last_record = r;
        previous = r;
        ++endpoint_count;
    }
    origin_flags = origin;
    // The flags are not taken from the block: its flag field goes to origin_flags, and a set read
    // in full counts as complete.
    flags = kEndpointsComplete;
    time_stamp = 0;
    offset = in.pos;
    return n;
}

// ---- Reuse, copy and merge -----------------------------------------------------------------

int EndpointDatabase::CheckReusable(bool quiet) {
    // The result is 0 when the set cannot be used, 1 when it differs but may be tried, and 2 when
    // it fits. The first difference found settles it.
    const auto refuse = [&](const std::string& text) {
        if (!quiet) show_warning(text);
        return 0;
    };
    const auto question = [&](const std::string& text) {
        // A quiet call asks nothing and reports the doubtful case as 1, the same as a yes from the
        // user.
        if (quiet) return 1;
        return ask_yes_no(text) ? 1 : 0;
    };
    // The event's name goes in place of %s.
    const auto with_name = [](const char* format, const std::string& name) {
        std::string text;
        const char* at = std::strstr(format, "%s");
        text.append(format, static_cast<std::size_t>(at - format));
        text += name;
        // Skips the two characters of %s. Each format passed in must contain it, since the search
        // result is used without a test.
        text += at + 2;
        return text;
    };
    if (!(flags & kEndpointsComplete))
        return refuse("There are no recorded endpoints.\nPlease run a decision analysis and re-record endpoints.");
    const CompiledModel* model = owner_model(*this);
    // Counts as RecordLayoutOf does, with a minimum of 1, so a model with no attribute count still
    // fits a set that has one value per record.
    const std::uint32_t model_attributes =
        model && model->sequence.attribute_count > 1
            ? static_cast<std::uint32_t>(model->sequence.attribute_count)
            : 1;
    if (attribute_count != model_attributes)
        return refuse(
            "The number of attributes has changed since the endpoint database was recorded.\nPlease run a decision analysis and re-record endpoints.");
    if (model)
        for (const Event* m = model->event_list; m; m = m->next) {
            const std::string name = event_name(*m);
            const int k = FindEventIndex(name);
            if (k < 0) {
                const Symbol* s = model->FindSymbol(name);
                // An event that values refer to could have changed every recorded value, so reuse
                // is refused outright. An event nobody refers to only leads to the question.
                if (s && s->referrer_list)
                    return refuse(with_name(
                        "Event \"%s\" was not present when the endpoint database was recorded and it is used in value calculations.\nPlease run a decision analysis and re-record endpoints.",
                        name));
                return question("Event \"" + name +
                                "\" was not present when the endpoint database was recorded. Would you like to try to reuse the endpoint database anyway?");
            }
            const EndpointEvent& d = events[static_cast<std::size_t>(k)];
            // The counts are compared first, so the loop below cannot run past the recorded names.
            // The order of the states matters too, because the records hold state numbers and not
            // names.
            bool same = d.state_count == m->state_count;
            for (std::int32_t j = 0; same && j < m->state_count; ++j) {
                const StateName* sn = m->state_names ? m->state_names[j] : nullptr;
                const std::string mn = sn ? std::string(sn->text, sn->length) : "s" + std::to_string(j + 1);
                same = d.state_names[static_cast<std::size_t>(j)] == mn;
            }
            if (!same)
                return question("Event states have changed for \"" + name +
                                "\". Would you like to try to reuse the endpoint database anyway?");
        }
    // The loop above went from the model to the set; this one goes the other way and finds
    // recorded events the model no longer has.
    for (const EndpointEvent& d : events)
        if (!find_model_event(model, d.name))
            return refuse(with_name(
                "Event \"%s\" has been removed or renamed since the endpoint database was recorded.\nPlease run a decision analysis and re-record endpoints.",
                d.name));
    return 2;
}

// event_count and attribute_count must already equal the other's, since the records are sized and
// copied by them: CopyFrom sets them first and Merge checks the layout.
void EndpointDatabase::CopyEvents(const EndpointDatabase& other, bool with_events) {
    if (with_events) {
        events.clear();
        for (const EndpointEvent& e : other.events) {
            // Only the name and the states are taken. The model event and the position ranges stay
            // empty, so the next lookup binds the events afresh.
            EndpointEvent d;
            d.name = e.name;
            d.state_count = e.state_count;
            d.state_names = e.state_names;
            events.push_back(std::move(d));
        }
    }
    for (const EndpointRecord* r = other.first_record; r; r = r->next) {
        EndpointRecord* c = NewRecord();
        std::copy(other.states(*r), other.states(*r) + event_count, states(*c));
        c->probability = r->probability;
        c->value = r->value;
        if (attribute_count > 1)
            std::copy(r->further(), r->further() + (attribute_count - 1), c->further());
        // Goes through the ordinary insertion, so the records of a merged set mix in key order
        // with those already here.
        InsertRecord(c);
    }
}

// Notes whether the keys strictly rise and whether every record lies in a record region, together
// with the list's ends and count. AppendRecordsOf compares those three with the list it gets, to
// see that the answer still belongs to it.
RecordOrder EndpointDatabase::CheckRecordOrder() const {
    RecordOrder order{first_record, last_record, endpoint_count, true, true};
    const auto in_regions = [this](const EndpointRecord* r) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(r);
        for (const RecordRegion& region : record_regions)
            if (at >= region.data() && at < region.data() + region.size()) return true;
        return false;
    };
    for (const EndpointRecord* r = first_record; r; r = r->next) {
        // Equal neighbours count as not rising. An empty list or a single record counts as rising.
        if (r->next && CompareRecords(*r, *r->next) >= 0) order.rising = false;
        if (!in_regions(r)) order.in_regions = false;
        if (!order.rising && !order.in_regions) break;
    }
    return order;
}

// Moves the other's records behind this set's last one without sorting. It returns false, with
// both sets unchanged, when the other is empty or is this set, when its first key is not above
// this set's last, or when its own keys do not strictly rise. Both sets must have the same layout,
// as only the states are compared.
bool EndpointDatabase::AppendRecordsOf(EndpointDatabase& other, const RecordOrder* known) {
    if (&other == this || !other.first_record) return false;
    if (last_record && CompareRecords(*last_record, *other.first_record) >= 0) return false;
    // With an answer from CheckRecordOrder that still fits the list, neither the order nor the
    // place of the records needs another walk.
    if (known && known->rising && known->in_regions && known->first == other.first_record &&
        known->last == other.last_record && known->count == other.endpoint_count) {
        // The quick form of the walk below: every record stays where it is, so only the two
        // lists' ends are linked.
        if (std::uint64_t{endpoint_count} + other.endpoint_count > kMaxEndpoints)
            raise_engine_error(kErrInsufficientMemory);
        other.first_record->previous = last_record;
        if (last_record)
            last_record->next = other.first_record;
        else
            first_record = other.first_record;
        last_record = insertion_hint = other.last_record;
        endpoint_count += other.endpoint_count;
        // The records stay at their addresses, so their regions must move here with them; left
        // behind, they would be unmapped with the other set.
        for (RecordRegion& region : other.record_regions) record_regions.push_back(std::move(region));
        other.record_regions.clear();
        other.first_record = other.last_record = other.insertion_hint = nullptr;
        other.endpoint_count = 0;
        return true;
    }
    // Records of equal keys would be turned round by one-by-one insertion.
    for (const EndpointRecord* r = other.first_record; r->next; r = r->next)
        if (CompareRecords(*r, *r->next) >= 0) return false;
    if (std::uint64_t{endpoint_count} + other.endpoint_count > kMaxEndpoints)
        raise_engine_error(kErrInsufficientMemory);
    // Records in the other's pool go with it: they are copied into this one's.
    const auto in_regions = [&other](const EndpointRecord* r) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(r);
        for (const RecordRegion& region : other.record_regions)
            if (at >= region.data() && at < region.data() + region.size()) return true;
        return false;
    };
    // Must match the size NewRecord allocates, as the whole record is copied in one piece.
    const std::size_t bytes = sizeof(EndpointRecord) + 8ull * (attribute_count - 1) + 2ull * event_count;
    EndpointRecord* previous = last_record;
    for (EndpointRecord* r = other.first_record; r;) {
        // Fetched first, because link_at_end sets r->next to null.
        EndpointRecord* next = r->next;
        EndpointRecord* kept = r;
        if (!in_regions(r)) {
            kept = NewRecord();
            // Copies the old links as well; link_at_end replaces both straight after.
            std::memcpy(static_cast<void*>(kept), r, bytes);
        }
        link_at_end(first_record, previous, kept);
        r = next;
    }
    last_record = insertion_hint = previous;
    endpoint_count += other.endpoint_count;
    for (RecordRegion& region : other.record_regions) record_regions.push_back(std::move(region));
    other.record_regions.clear();
    other.first_record = other.last_record = other.insertion_hint = nullptr;
    other.endpoint_count = 0;
    return true;
}

// Makes a deep copy: every record is allocated anew here, so the other set may be cleared
// afterwards.
void EndpointDatabase::CopyFrom(const EndpointDatabase& other) {
    if (&other == this) return;
    Clear();
    event_count = other.event_count;
    attribute_count = other.attribute_count;
    flags = other.flags;
    CopyEvents(other, true);
    time_stamp = current_time();
}

void EndpointDatabase::TakeRecordsOf(EndpointDatabase& other) {
    if (&other == this) return;
    Clear();
    // Clear has just emptied this pool, so the swap gives the other an empty one and brings its
    // records here without moving them. The list pointers taken over below therefore stay valid.
    std::swap(pool, other.pool);
    record_regions = std::move(other.record_regions);
    other.record_regions.clear();
    events = std::move(other.events);
    // As after a copy, the events are bound to the model again before a replay.
    for (EndpointEvent& e : events) {
        // The bindings and position ranges served the other's lookups; FindEndpoint makes them
        // again from the new owner's model and a new index.
        e.model_event = nullptr;
        e.lowest.clear();
        e.highest.clear();
    }
    event_count = other.event_count;
    attribute_count = other.attribute_count;
    endpoint_count = other.endpoint_count;
    first_record = other.first_record;
    last_record = other.last_record;
    flags = other.flags;
    time_stamp = current_time();
    // The other keeps this one's empty pool and nothing else.
    other.events.clear();
    other.first_record = other.last_record = other.insertion_hint = other.replay_cursor = nullptr;
    other.sorted_index.clear();
    other.has_sorted_index = false;
    other.endpoint_count = other.event_count = other.attribute_count = 0;
    other.flags = other.origin_flags = 0;
}

// Compares names and states in order, since a record gives its states by position alone: the same
// events in another order would not do.
bool EndpointDatabase::SameLayout(const EndpointDatabase& other) const {
    if (event_count != other.event_count || attribute_count != other.attribute_count ||
        events.size() != other.events.size())
        return false;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].name != other.events[i].name ||
            events[i].state_count != other.events[i].state_count ||
            events[i].state_names != other.events[i].state_names)
            return false;
    return true;
}

bool EndpointDatabase::Merge(const EndpointDatabase& other) {
    // Records of a set with other events or states would take wrong meanings here.
    if (&other == this || !SameLayout(other)) return false;
    // The result carries every flag that either set had.
    flags |= other.flags;
    // The positions in the index would be wrong once records are inserted; the next FindEndpoint
    // builds it again.
    FreeSortedIndex();
    CopyEvents(other, false);
    time_stamp = current_time();
    return true;
}

}  // namespace jov

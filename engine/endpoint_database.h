// The endpoint database: one record per endpoint of a model's decision tree,
// keyed by the state each indexing event takes on the endpoint's path, holding
// the endpoint's probability and attribute values. A recording run adds the
// records; a replay run looks the values up instead of evaluating them. The
// set is stored in the workspace file as a binary block and travels between
// workspaces as comma-separated text. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pool.h"

namespace jov {

class FileWriteLock;
struct CompiledModel;
struct Event;
struct RunContext;

// Flags of the endpoint database.
inline constexpr std::uint32_t kEndpointsRecording = 0x1;
inline constexpr std::uint32_t kEndpointsPlayingBack = 0x2;
inline constexpr std::uint32_t kEndpointsComplete = 0x4;
inline constexpr std::uint32_t kEndpointsRange = 0x8;
inline constexpr std::uint32_t kEndpointsKeepOnClear = 0x10;
inline constexpr std::uint32_t kEndpointsParallelServer = 0x20;
// Origin flag: the set was imported from a text file.
inline constexpr std::uint32_t kEndpointsImported = 0x1;

// The most records a database holds: counts and positions stay within int32.
inline constexpr std::uint32_t kMaxEndpoints = 0x7FFFFFFF;

struct EndpointEvent {
    std::string name;
    Event* model_event = nullptr;  // bound by name; null while unbound or absent
    std::int32_t state_count = 0;
    std::vector<std::string> state_names;
    // Per state: lowest and highest sorted-index position of a record with that
    // state (highest -1 when none). Built with the sorted index.
    std::vector<std::int32_t> lowest;
    std::vector<std::int32_t> highest;
};

// One endpoint in the database's pool; the state indices (int16 each, -1 for
// none) and further attribute values follow the fixed part.
struct EndpointRecord {
    EndpointRecord* next;
    EndpointRecord* previous;
    double probability;
    double value;
    // attribute_count - 1 further values, then event_count int16 states.
    double* further() { return reinterpret_cast<double*>(this + 1); }
    const double* further() const { return reinterpret_cast<const double*>(this + 1); }
};

// Fresh memory for many records at once, mapped on 2 MB boundaries and advised for huge pages:
// the kernel then backs a million records with a few dozen page faults instead of tens of
// thousands. Unmapped with the records of its database.
class RecordRegion {
public:
    explicit RecordRegion(std::size_t bytes);
    ~RecordRegion();
    RecordRegion(RecordRegion&& other) noexcept;
    RecordRegion(const RecordRegion&) = delete;
    RecordRegion& operator=(const RecordRegion&) = delete;
    RecordRegion& operator=(RecordRegion&& other) noexcept;
    // The region's bytes (zeroed when new), or null when the system refused it.
    std::uint8_t* data() const { return data_; }
    // Usable bytes from data(): the requested size rounded up to whole huge pages.
    std::size_t size() const { return size_; }
    // Tells the system that the bytes are no longer needed: it may take the pages back under
    // memory pressure (they then read as zeros), and otherwise leaves them mapped, so that
    // writing the region again costs no page faults.
    void MarkUnused();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The order of a set's records and where they lie, as EndpointDatabase::CheckRecordOrder finds it.
struct RecordOrder {
    const EndpointRecord* first = nullptr;  // the set's first and last record when checked
    const EndpointRecord* last = nullptr;
    std::uint32_t count = 0;                // and its endpoint count
    bool rising = false;                    // every key is above the one before it
    bool in_regions = false;                // every record lies in the set's record regions
};

struct EndpointDatabase {
    RunContext* run_context;
    MemoryPool pool;
    // Records of an import live here rather than in the pool; released with the pool's.
    std::vector<RecordRegion> record_regions;
    // The regions of the set that the last import replaced (or of an import that failed): the
    // next import writes its records there before it maps new memory, so that replacing a set
    // by one of the same shape faults in no fresh pages. Released by Clear.
    std::vector<RecordRegion> spare_regions;
    // Memory made ready for the text of a file about to be imported (at most one region, see
    // ReserveImportMemory): the import reads the file into it when it is large enough, instead
    // of into new memory. Released by the import and by Clear.
    std::vector<RecordRegion> spare_text;
    std::uint32_t flags;
    std::uint32_t origin_flags;
    std::uint32_t endpoint_count;
    std::uint32_t event_count;
    std::uint32_t attribute_count;  // attributes per record (1: the value only)
    std::int64_t time_stamp;
    std::uint32_t range_first;
    std::uint32_t range_last;
    // While kEndpointsParallelServer is set: the cancel file of the recording folder. The run
    // is abandoned, without a message, once that file exists and its writer has let it go.
    std::string cancel_file;
    std::vector<EndpointEvent> events;
    std::vector<EndpointRecord*> sorted_index;  // empty when absent
    bool has_sorted_index;
    EndpointRecord* first_record;
    EndpointRecord* last_record;
    EndpointRecord* insertion_hint;
    EndpointRecord* replay_cursor;
    void (*release_callback)(void* user_data);
    void* release_user_data;

    EndpointDatabase();
    ~EndpointDatabase();
    EndpointDatabase(const EndpointDatabase&) = delete;
    EndpointDatabase& operator=(const EndpointDatabase&) = delete;

    // Empties the database: every record and event, the counts, flags, range
    // and time stamp; a pending release callback is called once.
    void Clear();
    // Takes the indexing events (the model's event list read backwards) and the
    // attribute count from the owner's compiled model.
    void BuildEventIndex();
    // The event and attribute counts BuildEventIndex takes from `model` (none: 0 and 1).
    static void RecordLayoutOf(const CompiledModel* model, std::uint32_t& events, std::uint32_t& attributes);
    // Records one endpoint with the current state of every indexing event;
    // builds the event index first when the database has none. Returns the new
    // endpoint count; engine error 4 when the pool or the count runs out.
    std::uint32_t AddEndpoint(double probability, double value, const double* further);
    // Copies out the values of the record whose states equal the current ones;
    // raises "Endpoint not found." when none does.
    void FindEndpoint(double& value, double* further);
    // Binds the events to the model's events by name and rewinds the cursor.
    void ResetCursor();
    void BuildSortedIndex();
    void FreeSortedIndex();
    int CompareRecords(const EndpointRecord& a, const EndpointRecord& b) const;
    int CompareWithCurrent(const EndpointRecord& r) const;
    bool MatchesCurrent(const EndpointRecord& r) const { return CompareWithCurrent(r) == 0; }
    int FindEventIndex(const std::string& name) const;

    // The binary block of the workspace file, appended to `out`. Every name is
    // written with a 16-bit length; a name longer than that cannot be written
    // and gives "Error writing endpoints" (false).
    bool WriteBinary(std::vector<std::uint8_t>& out) const;
    // Replaces the content by the block at `offset`, advancing it past the
    // block. On any fault ("Error reading endpoints" shown) the database is
    // left cleared and -1 returned; otherwise the endpoint count.
    std::int64_t ReadBinary(std::span<const std::uint8_t> bytes, std::size_t& offset);

    // Comma-separated text (endpoint_text.cpp). 1 on success, 0 otherwise.
    // The lines are formatted on up to `threads` threads (0: one per million records, up to
    // one per core and at most 8).
    int ExportText(const std::string& path, bool ask, unsigned threads = 0);
    // The same text (state numbers, no question) written at the end of a file the caller has
    // opened and locked, as it is: no temporary file, no flush to disk. For a file that is
    // read at once and removed (a recording server's result), whose writer renames it into
    // place itself. 1 on success, 0 when a write failed (nothing shown).
    int ExportTextTo(FileWriteLock& file, unsigned threads = 0);
    // What both write: the header and every record's line, handed to `put` in order (0: taken,
    // else an error number, after which nothing more is written). True when all was taken.
    bool WriteText(const std::function<int(std::string_view)>& put, bool names, unsigned threads);
    // With `failure` given, a refusal is not shown but its message put there, so that the
    // file can be read on a worker thread into a set of its own. The numbers are read on up to
    // `threads` threads (0: as many as the machine has cores, at most 8; 1: this one only).
    // A large file is read in slices of at least `slice_bytes` (0: 256 KiB; SIZE_MAX: never, the
    // lines are read one by one); both ways give the same set and the same messages.
    int ImportText(const std::string& path, bool merge, bool read_probabilities,
                   std::string* failure = nullptr, unsigned threads = 0,
                   std::size_t slice_bytes = 0);
    // Maps and fills the memory an import of `records` records of `events` events and
    // `attributes` attributes would take new, as spare regions the next import writes to first,
    // then room for the file's text as written by ExportText with state numbers: a set about
    // to arrive can then be read without its page faults. Only for what the import would place
    // in record regions and read its text into, and no more than `most_bytes`; returns the
    // bytes made ready.
    std::uint64_t ReserveImportMemory(std::uint32_t events, std::uint32_t attributes,
                                      std::uint64_t records, std::uint64_t most_bytes);
    // What a successful import does with the set it read: takes its records in place of this
    // set's, or after them with `merge` (the layouts must be equal), and marks the set imported.
    // With `known` (CheckRecordOrder of the incoming set), a merge appends as AppendRecordsOf does
    // with it.
    void AdoptImported(EndpointDatabase& incoming, bool merge, const RecordOrder* known = nullptr);

    // 2 the set fits the model; 1 reusable after a question (quiet: not asked);
    // 0 not reusable.
    int CheckReusable(bool quiet);
    void CopyFrom(const EndpointDatabase& other);
    // As CopyFrom, moving the other's events and records instead of copying them; the other
    // is left empty.
    void TakeRecordsOf(EndpointDatabase& other);
    // Moves the other's records to the end of this set, where inserting copies of them one by
    // one would place them, without copying those in the other's record regions (the regions
    // come along). Only when the other's keys rise strictly and follow this set's last key;
    // false, nothing changed, otherwise. The other is left without records.
    bool AppendRecordsOf(EndpointDatabase& other, const RecordOrder* known = nullptr);
    // What AppendRecordsOf finds by walking the records, found beforehand (on any thread, while
    // nothing changes the set): with it, a set whose keys rise strictly and whose records all
    // lie in its record regions is appended by linking its ends, without walking it again.
    RecordOrder CheckRecordOrder() const;
    // Adds the other's records; false (nothing changed) when the two differ in
    // events, state names or attribute count.
    bool Merge(const EndpointDatabase& other);
    void CopyEvents(const EndpointDatabase& other, bool with_events);
    // The events (names and state names, in order) and attribute count equal.
    bool SameLayout(const EndpointDatabase& other) const;

    // Record access.
    std::int16_t* states(EndpointRecord& r) const {
        return reinterpret_cast<std::int16_t*>(r.further() + (attribute_count - 1));
    }
    const std::int16_t* states(const EndpointRecord& r) const {
        return reinterpret_cast<const std::int16_t*>(r.further() + (attribute_count - 1));
    }
    // A new unlinked record, its states all -1 and its values 0.
    EndpointRecord* NewRecord();
    // Inserts a record in key order starting from the insertion hint.
    void InsertRecord(EndpointRecord* r);
    // Inserts the records as InsertRecord would one after another, in the order given, but
    // by a sort instead of walks from the hint: records of equal keys end in the same order,
    // and the last one given becomes the hint. Into a database holding records it inserts
    // them one by one.
    // With `rising` (every key above the one before, as the caller found while making them)
    // into an empty database, the records are linked in the order given without the sort's
    // pass over them: what the sort gives for such records.
    void InsertRecordsInOrder(const std::vector<EndpointRecord*>& records, bool rising = false);
};

}  // namespace jov

/*
 * Holds an open workspace in memory: its list of owned documents, the stored risk profiles
 * computed from its models, and the paths by which both are read from and written to a plain file
 * or a workbook. Results are tied to their model by an integer key, so closing a model must either
 * remove or re-file what carries its key. Unsaved work is found by comparing change times with the
 * time of the last load or save. Features such as charts, the portfolio and link handling are
 * reached through optional service functions, which are tested before use. A holder at the end
 * owns the current workspace and replaces it as a whole when another is opened.
 */
#include "workspace/workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <limits>
#include <string_view>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/prompt.h"
#include "core/pump.h"
#include "core/util.h"
#include "engine/host.h"
#include "platform/files.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/document_settings.h"
#include "workspace/registry.h"
#include "workspace/window_placement.h"
#include "workspace/workbook_link.h"
#include "workspace/workspace_file.h"

namespace jov {

// May stay null. A workspace copies this pointer when it is constructed, and one that got null
// builds a context of its own on first use.
RunContext* application_run_context = nullptr;
WorkspaceGlobals workspace_globals;

namespace {

// Masked out of the advanced flags that a new workspace takes over from the document settings.
constexpr std::uint32_t kAdvancedFlagCleared = 0x8;

// Result documents by the block type they are written as, in the order of a search by key
// (policy trees are block type 32, also known by the older 10).
constexpr int kOutputSearchOrder[] = {8,  6,  11, 32, 16, 9,  17, 28, 29,
                                      22, 23, 5,  7,  24, 25, 26, 31};
// ... and in the order their views are updated.
constexpr int kOutputUpdateOrder[] = {5,  6,  7,  8,  9,  16, 17, 22, 28,
                                      23, 29, 24, 25, 26, 31, 32, 11};
constexpr int kBlockOlderPolicyTree = 10;
constexpr int kBlockReportGrid = 26;
constexpr int kBlockEndpointGrid = 31;

// Sub-document kinds of the result documents.
constexpr int kKindEndpointGrid = 16;
constexpr int kKindDataGrid = 18;
constexpr int kKindRiskProfileChart = 32;
constexpr int kKindPolicyTree = 33;
constexpr int kKindPolicySummary = 34;
constexpr int kKindOneWayRainbow = 35;
constexpr int kKindTwoWayRainbow = 36;
constexpr int kKindValueTornado = 37;
constexpr int kKindBaseCaseTornado = 38;
constexpr int kKindEventTornado = 39;
constexpr int kKindVoicChart = 40;
constexpr int kKindValueCorrelations = 41;
constexpr int kKindOptionValues = 42;
constexpr int kKindPercentileChart = 64;
constexpr int kKindPartialDerivatives = 65;
constexpr int kKindBubbleChart = 80;
constexpr int kKindXYChart = 81;
constexpr int kKindBarChart = 82;
constexpr int kKindColumnChart = 83;
constexpr int kKindValueRangeChart = 84;
constexpr int kKindPotentialValueChart = 85;
constexpr int kOutputKinds[] = {
    kKindEndpointGrid,    kKindDataGrid,         kKindRiskProfileChart,   kKindPolicyTree,
    kKindPolicySummary,   kKindOneWayRainbow,    kKindTwoWayRainbow,      kKindValueTornado,
    kKindBaseCaseTornado, kKindEventTornado,     kKindVoicChart,          kKindValueCorrelations,
    kKindOptionValues,    kKindPercentileChart,  kKindPartialDerivatives, kKindBubbleChart,
    kKindXYChart,         kKindBarChart,         kKindColumnChart,        kKindValueRangeChart,
    kKindPotentialValueChart};

// Whether documents of the kind are outputs of a model (cut sets are not counted).
bool is_output_kind(int kind) {
    return std::find(std::begin(kOutputKinds), std::end(kOutputKinds), kind) != std::end(kOutputKinds);
}

// The endpoint database's mark that keeps its records when a model's results are cleared.
constexpr std::uint32_t kEndpointsKeptMark = 0x10;

// The program that holds the database include of a converted global-drivers model is named
// with this prefix and the model's title.
constexpr const char* kDatabaseIncludePrefix = "db_";

// A temporary file of the workspace's, created read-write and removed with the object.
class TempFile {
public:
    // mkstemp writes the real name over the X's, so path_ afterwards names the file that the
    // destructor unlinks. When it fails, the raise leaves the constructor and the destructor does
    // not run, so no invalid descriptor is closed.
    TempFile() {
        path_ = temp_directory() + "/jov-ws-XXXXXX";
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) raise_engine_error(kErrTempFile);
    }
    ~TempFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // A copy would close the same descriptor and unlink the same file a second time.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_; }
    // Writes all the bytes; false on a write error.
    bool WriteAll(const std::uint8_t* data, std::size_t size) {
        // write may take fewer bytes than it was offered, so the loop moves on by what was taken
        // until nothing is left.
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            // An interrupted call wrote nothing and is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as a failure too, otherwise a write that makes no progress would loop
            // for ever.
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }
    // The whole file from its start; false on a read error.
    bool ReadAll(std::vector<std::uint8_t>& out) {
        out.clear();
        // The descriptor's offset is shared with whoever wrote through fd(), so reading has to go
        // back to the start first.
        if (!Rewind()) return false;
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            // A read of zero bytes is the end of the file and the one successful way out of the
            // loop.
            if (n == 0) return true;
            out.insert(out.end(), chunk, chunk + n);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// A step of moving a workspace into or out of a workbook failed; its message has been shown.
struct WorkbookFailure {
    std::string message;  // the warning shown
};

// Shows the message before throwing, so a handler must not show it again. WorkbookFailure is no
// JovError: the workbook load and save functions have to catch it themselves.
[[noreturn]] void workbook_failure(const std::string& message) {
    show_warning(message);
    throw WorkbookFailure{message};
}

// The name and extension of a path (after its last separator).
std::string file_name_part(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path taken apart into drive ("C:"), folder (up to its last separator), file name and
// extension (from the file name's last dot).
struct PathParts {
    std::string drive, folder, name, extension;
};
// Takes parts off the front and then the end, so joining the four gives the path back.
// "C:\data\book.xls" becomes "C:", "\data\", "book" and ".xls"; parts that are absent stay empty.
PathParts split_path(const std::string& path) {
    PathParts p;
    std::string rest = path;
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        p.drive = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    const std::size_t slash = rest.find_last_of("\\/");
    if (slash != std::string::npos) {
        p.folder = rest.substr(0, slash + 1);
        rest = rest.substr(slash + 1);
    }
    // Searched after the folder has been cut off, so that a dot in a folder name is not taken for
    // the start of an extension.
    const std::size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        p.extension = rest.substr(dot);
        rest = rest.substr(0, dot);
    }
    p.name = rest;
    return p;
}

// `text` with each "%s" replaced, in order, by the next of `args`.
std::string format_s(std::string text, std::initializer_list<std::string> args) {
    std::size_t at = 0;
    for (const std::string& a : args) {
        at = text.find("%s", at);
        // Surplus arguments are dropped, and a "%s" without an argument stays in the text.
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        // Continues behind the inserted text, so a "%s" inside an argument, such as a path, is not
        // filled by the next one.
        at += a.size();
    }
    return text;
}

}  // namespace

// ---- Program documents ----------------------------------------------------------------------
// ---- Stored risk profiles -------------------------------------------------------------------

namespace {

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts are needed since tolower is undefined for negative char values.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The 16-bit word here has two meanings: the layout number, or in older blocks, where it is below
// kProfileCurrentLayout, the interval count itself.
constexpr std::size_t kLayoutWordOffset = 8;
// Eight bytes in the header where the older layout keeps the first interval's low.
constexpr std::size_t kMinimumOffset = 34;
// The 32-bit interval count of the current layout.
constexpr std::size_t kCountOffset = 42;
// The older layout keeps the intervals without the first one's low.
constexpr std::size_t kOldLayoutMissingBytes = 8;

}  // namespace

// Reads the header alone and does not check that the block really holds that many intervals;
// WriteData makes that check. Null or a block shorter than its header counts as having none.
std::uint32_t profile_interval_count(const std::uint8_t* block, std::size_t size) {
    if (!block || size < kProfileHeaderBytes) return 0;
    return get_le32(block + kCountOffset);
}

// Marks the list as changed now. IsAnythingModified compares this time with that of the last load
// or save, so a change that skips it does not by itself prompt for saving.
void DistribList::stamp() { own_time = stored_now(); }

// The checked access: a bad index raises an error here, while GetData, GetId and GetUseCount
// answer null or -1 for one.
const DistribListEntry& DistribList::at(int index) const {
    if (index < 0 || index >= GetCount()) raise_error_text("Invalid argument.");
    return entries_[static_cast<std::size_t>(index)];
}

// Stores a profile at the end of the list and returns its index. A non-zero kind makes the entry a
// keyed result that replaces the earlier one with its key, whereas entries of kind 0 can pile up
// without limit.
int DistribList::Add(std::vector<std::uint8_t> block, std::string name, std::int32_t time,
                     std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                     std::int32_t sub_index2, std::int32_t id, bool keep_name) {
    if (kind != 0) {
        // Find treats a negative sub-index as matching any value, so adding with -1 replaces the
        // first entry of that model and kind whatever its sub-indexes are.
        const int old = Find(model_key, kind, sub_index1, sub_index2);
        // Entries behind the erased one move down by one, so indexes a caller kept from before may
        // now name other profiles. Block pointers taken from the erased entry are dead.
        if (old >= 0) entries_.erase(entries_.begin() + old);
    }
    DistribListEntry e;
    e.block = std::move(block);
    // A negative id asks for a free one; an id that is given is stored without checking that it is
    // unused.
    e.id = id < 0 ? NextFreeId() : id;
    // Runs after the old entry was erased, so a result that replaces its predecessor under the
    // same name does not get a number. With `keep_name` the name is stored as it is, even if
    // taken.
    e.name = keep_name ? std::move(name) : MakeUniqueName(name, false);
    e.time = time;
    e.model_key = model_key;
    e.kind = kind;
    e.sub_index1 = sub_index1;
    e.sub_index2 = sub_index2;
    entries_.push_back(std::move(e));
    stamp();
    return GetCount() - 1;
}

int DistribList::AddCopy(const std::uint8_t* block, std::string name, std::int32_t time,
                         std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                         std::int32_t sub_index2, std::int32_t id, bool keep_name) {
    // The caller passes no length, so it is worked out from the block's own count. `block` must
    // therefore point at a whole header followed by as many intervals as that header states.
    const std::size_t size =
        kProfileHeaderBytes +
        kProfileIntervalBytes * profile_interval_count(block, kProfileHeaderBytes);
    std::vector<std::uint8_t> copy(block, block + size);
    return Add(std::move(copy), std::move(name), time, model_key, kind, sub_index1, sub_index2,
               id, keep_name);
}

// Does not stamp the list; DeleteModelResults records the change in the workspace's own time
// instead.
void DistribList::RemoveModel(std::int32_t model_key) {
    std::erase_if(entries_, [&](const DistribListEntry& e) { return e.model_key == model_key; });
}

// Re-files the profiles without touching their data. DetachOutputs uses it with 0 as the new key
// when a model goes but its results stay.
void DistribList::ReassignModel(std::int32_t from, std::int32_t to) {
    for (DistribListEntry& e : entries_)
        if (e.model_key == from) e.model_key = to;
}

// Zeroes the time instead of stamping it, so that emptying the list while a workspace is closed is
// not recorded as an edit.
void DistribList::Clear() {
    entries_.clear();
    own_time = 0;
}

void DistribList::RemoveAt(int index) {
    // Called for its range check alone: it raises before the erase could use a bad iterator.
    at(index);
    entries_.erase(entries_.begin() + index);
    stamp();
}

// The address doubles as the profile's identity for charts and for IndexOfData. It must not be
// used after the entry has been removed or replaced.
const std::uint8_t* DistribList::GetData(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return entries_[static_cast<std::size_t>(index)].block.data();
}

const std::uint8_t* DistribList::FindData(std::int32_t model_key, std::int32_t kind,
                                          std::int32_t sub1, std::int32_t sub2) const {
    return GetData(Find(model_key, kind, sub1, sub2));
}

// Compares addresses, not contents: a copy with identical bytes is not found. This is how a caller
// learns whether a pointer still belongs to the list.
int DistribList::IndexOfData(const std::uint8_t* block) const {
    if (!block) return -1;
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].block.data() == block) return i;
    return -1;
}

// Matches case exactly, unlike MakeUniqueName: with "Base" stored, "base" is not found here
// although it counts as taken there.
int DistribList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].name == name) return i;
    return -1;
}

int DistribList::IndexOfId(std::int32_t id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (entries_[static_cast<std::size_t>(i)].id == id) return i;
    return -1;
}

// Returns the first match in list order. A negative sub-index matches any value, so key 7, kind 3,
// sub-indexes 2 and -1 finds the first entry of that model and kind whose first sub-index is 2.
int DistribList::Find(std::int32_t model_key, std::int32_t kind, std::int32_t sub1,
                      std::int32_t sub2) const {
    for (int i = 0; i < GetCount(); ++i) {
        const DistribListEntry& e = entries_[static_cast<std::size_t>(i)];
        if (e.model_key != model_key || e.kind != kind) continue;
        if (sub1 >= 0 && e.sub_index1 != sub1) continue;
        if (sub2 >= 0 && e.sub_index2 != sub2) continue;
        return i;
    }
    return -1;
}

const std::string& DistribList::GetName(int index) const { return at(index).name; }

void DistribList::SetName(int index, const std::string& name) {
    at(index);
    DistribListEntry& e = entries_[static_cast<std::size_t>(index)];
    e.name = name;
    // Takes the renamed profile out of keyed replacement: Add looks for non-zero kinds, so the
    // next result with the old key is stored beside this one instead of overwriting it.
    e.kind = 0;
    e.sub_index1 = e.sub_index2 = -1;
    stamp();
}

std::int32_t DistribList::GetId(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return entries_[static_cast<std::size_t>(index)].id;
}

// Finds the smallest id from 0 upwards that no entry uses.
std::int32_t DistribList::NextFreeId() const {
    std::int32_t candidate = 0;
    // Entries are not sorted by id, so the list is walked again until a whole pass raises nothing.
    // With ids 1, 0 the first pass ends at 1, the second at 2, and the third confirms 2.
    for (bool raised = true; raised;) {
        raised = false;
        for (const DistribListEntry& e : entries_)
            if (e.id == candidate) {
                ++candidate;
                raised = true;
            }
    }
    return candidate;
}

std::int32_t DistribList::GetCreatedTime(int index) const { return at(index).time; }
std::int32_t DistribList::GetModelKey(int index) const { return at(index).model_key; }

void DistribList::SetModelKey(int index, std::int32_t key) {
    at(index);
    entries_[static_cast<std::size_t>(index)].model_key = key;
    stamp();
}

std::int32_t DistribList::GetKind(int index) const { return at(index).kind; }

// A bad index raises through GetKind instead of answering false.
bool DistribList::IsUnlistedKind(int index) const {
    const std::int32_t k = GetKind(index);
    return k >= 9 && k <= 12;
}

// Ignores a bad index silently. An entry that already has this key is not removed, and Find would
// then return whichever of the two comes first.
void DistribList::SetKey(int index, std::int32_t kind, std::int32_t sub1, std::int32_t sub2) {
    if (index < 0 || index >= GetCount()) return;
    DistribListEntry& e = entries_[static_cast<std::size_t>(index)];
    e.kind = kind;
    e.sub_index1 = sub1;
    e.sub_index2 = sub2;
    stamp();
}

// Any `which` other than 2 gives the first sub-index.
std::int32_t DistribList::GetSubIndex(int index, int which) const {
    const DistribListEntry& e = at(index);
    return which == 2 ? e.sub_index2 : e.sub_index1;
}

// Computed from the interval count in the header, so it is the size that WriteData puts out, not
// necessarily the length of the stored vector.
std::int32_t DistribList::GetDataSize(int index) const {
    const DistribListEntry& e = at(index);
    return static_cast<std::int32_t>(
        kProfileHeaderBytes +
        kProfileIntervalBytes * profile_interval_count(e.block.data(), e.block.size()));
}

// Only counts: an entry whose count falls to zero stays in the list, and the count is not held at
// zero on the way down.
void DistribList::AddRef(int index, bool up) {
    if (index < 0 || index >= GetCount()) return;
    entries_[static_cast<std::size_t>(index)].use_count += up ? 1 : -1;
    stamp();
}

std::int32_t DistribList::GetUseCount(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return entries_[static_cast<std::size_t>(index)].use_count;
}

// Appends a number without a space until no entry has the name in any letter case. With "run" and
// "Run1" stored, "Run" gives "Run2".
std::string DistribList::MakeUniqueName(const std::string& name, bool number_first) const {
    auto taken = [&](const std::string& candidate) {
        for (const DistribListEntry& e : entries_)
            if (same_ignoring_case(e.name, candidate)) return true;
        return false;
    };
    // With `number_first` even a free name gets a number, so "Run" in an empty list becomes
    // "Run1".
    if (!number_first && !taken(name)) return name;
    for (unsigned n = 1;; ++n) {
        std::string candidate = name + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

void DistribList::WriteData(Archive& ar, int index) const {
    const DistribListEntry& e = at(index);
    const std::uint32_t n = profile_interval_count(e.block.data(), e.block.size());
    const std::size_t data = kProfileIntervalBytes * n;
    // Tested before the first write, so that a short block neither reads past its end nor leaves
    // half a profile in the archive.
    if (e.block.size() < kProfileHeaderBytes + data)
        raise_error_text("A risk profile is shorter than its interval count says.");
    // Header and data are each preceded by their byte count. ReadItem takes them in this order, so
    // the two must change together.
    ar.WriteI32(static_cast<std::int32_t>(kProfileHeaderBytes));
    ar.Write(e.block.data(), kProfileHeaderBytes);
    ar.WriteI32(static_cast<std::int32_t>(data));
    ar.Write(e.block.data() + kProfileHeaderBytes, data);
}

// Reads what WriteData writes and also the older layout, which is converted in memory; the rest of
// the program then meets the current layout alone.
int DistribList::ReadItem(Archive& ar, std::string name, std::int32_t time,
                          std::int32_t model_key, std::int32_t kind, std::int32_t sub_index1,
                          std::int32_t sub_index2, std::int32_t id) {
    std::uint8_t header[kProfileHeaderBytes] = {};
    const std::uint32_t h = ar.ReadU32();
    // A longer header would overrun the local buffer. A shorter one is accepted, and the bytes it
    // lacks keep their zeros.
    if (h > kProfileHeaderBytes) raise_engine_error(kErrInvalidFileFormat);
    ar.Read(header, h);
    std::vector<std::uint8_t> block(header, header + kProfileHeaderBytes);
    // Kept in a variable because the word in `block` is overwritten during conversion, while the
    // later steps still need to know which layout the file had.
    const std::uint16_t layout = get_le16(header + kLayoutWordOffset);
    const std::uint32_t d = ar.ReadU32();
    std::uint64_t n = 0;
    std::size_t at_data = kProfileHeaderBytes;
    if (layout >= kProfileCurrentLayout) {
        n = get_le32(header + kCountOffset);
        // `n` has 64 bits, so the product cannot wrap round and match a small size by accident.
        if (d != kProfileIntervalBytes * n) raise_engine_error(kErrInvalidFileFormat);
    } else {
        n = layout;
        // Zero is refused before the subtraction, which would otherwise wrap below zero.
        if (n == 0 || d != kProfileIntervalBytes * n - kOldLayoutMissingBytes)
            raise_engine_error(kErrInvalidFileFormat);
        // Moves the count to its present place and marks the block as current, so
        // profile_interval_count works on it from here on.
        put_le32(block.data() + kCountOffset, static_cast<std::uint32_t>(n));
        put_le16(block.data() + kLayoutWordOffset, kProfileCurrentLayout);
        // Leaves a gap of eight bytes at the start of the intervals for the low that the older
        // layout keeps in its header.
        at_data += kOldLayoutMissingBytes;
    }
    // Must come before the resize: a damaged size is refused against what the archive still has,
    // instead of allocating memory for it.
    if (d > ar.remaining()) raise_engine_error(kErrInvalidFileFormat);
    block.resize(kProfileHeaderBytes + kProfileIntervalBytes * n);
    if (layout < kProfileCurrentLayout)
        std::memcpy(block.data() + kProfileHeaderBytes, header + kMinimumOffset, 8);
    // The older data is eight bytes shorter and starts eight bytes later, so in both layouts the
    // read ends exactly at the end of the block.
    ar.Read(block.data() + at_data, d);
    // Goes through Add like a fresh result, so a clashing name is numbered and an earlier entry
    // with the same non-zero key is replaced.
    return Add(std::move(block), std::move(name), time, model_key, kind, sub_index1, sub_index2,
               id, false);
}

// ---- The workspace --------------------------------------------------------------------------

namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The extension has to match completely: "plan.Da" passes, while "plan.dat" and "plan" do not.
bool ends_with_da(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".DA";
}

}  // namespace

CJovDoc::CJovDoc() : settingsContext(application_run_context) {
    advancedFlags = document_settings.advanced_flags & ~static_cast<int>(kAdvancedFlagCleared);
    init_numeric_settings(number_display);
    // A new workspace starts with the present as its file time, so it does not count as modified
    // until something changes later.
    lastFileTime = stored_now();
}

CJovDoc::~CJovDoc() {
    // The observers forget the workspace before its documents go.
    const std::vector<WorkspaceObserver*> told = std::exchange(observers_, {});
    // The member list was emptied above, so an observer may unregister during this call without
    // disturbing the walk, and the closings below notify nobody who was told here.
    for (WorkspaceObserver* observer : told) observer->OnWorkspaceClosing(*this);
    // Keeps DetachOutputs from re-filing results or choosing a new main model for a workspace that
    // is going away.
    closing = 1;
    CloseAllSubDocuments();
}

// Returns the workspace's given context, or one made on first use and kept for later calls.
RunContext& CJovDoc::SettingsContext() {
    if (settingsContext) return *settingsContext;
    if (!own_settings_context_) {
        own_settings_options_ = std::make_unique<RunOptions>();
        own_settings_context_ = std::make_unique<RunContext>();
        // The context holds a plain pointer, so the options are a member of the workspace too and
        // must last as long as the context.
        own_settings_context_->run_options = own_settings_options_.get();
    }
    return *own_settings_context_;
}

// ---- Observers ----

void CJovDoc::AddObserver(WorkspaceObserver* observer) {
    // Registering twice has no effect, so an observer is told once per event.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void CJovDoc::RemoveObserver(WorkspaceObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                     observers_.end());
}

void CJovDoc::Notify(DocumentEvent event, const CJovSubDoc* document) {
    // An observer may unregister while it is told.
    const std::vector<WorkspaceObserver*> told = observers_;
    // Walks the copy but checks the live list before each call: an observer removed by an earlier
    // one may already be destroyed. One that was added meanwhile first hears the next event.
    for (WorkspaceObserver* observer : told)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            observer->OnDocumentEvent(event, document);
}

// ---- Documents ----

CJovSubDoc& CJovDoc::AddDocument(std::unique_ptr<CJovSubDoc> document) {
    // Set before the document is listed and announced, so observers can reach the workspace from
    // it.
    document->workspace = this;
    NoteDocumentChange();
    documents_.push_back(std::move(document));
    Notify(DocumentEvent::kAdded, documents_.back().get());
    return *documents_.back();
}

CEditTextDoc& CJovDoc::AddProgram(const std::string& title) {
    auto doc = make_document<CEditTextDoc>(this);
    // Title and key are chosen while the document is still outside the list, so it cannot clash
    // with itself.
    doc->title = MakeUniqueTitle(title);
    doc->key = NewSubDocKey();
    return static_cast<CEditTextDoc&>(AddDocument(std::move(doc)));
}

void CJovDoc::MoveDocumentToEnd(CJovSubDoc* document) {
    auto it =
        std::find_if(documents_.begin(), documents_.end(),
                     [&](const std::unique_ptr<CJovSubDoc>& d) { return d.get() == document; });
    if (it == documents_.end()) return;
    // The documents behind it move up one place and keep their order: A B C D becomes A C D B when
    // B is moved. Nothing is destroyed, so pointers to documents stay good.
    std::rotate(it, it + 1, documents_.end());
    Notify(DocumentEvent::kMoved, document);
}

// Clears the plain pointers that would otherwise dangle once a document has left: the main model
// and the result slots of the remaining input documents.
void CJovDoc::ForgetDocument(const CJovSubDoc* document) {
    NoteDocumentChange();
    if (mainModel == document) mainModel = nullptr;
    // A model forgets the result documents of its runs.
    for (const auto& d : documents_) {
        auto* input = dynamic_cast<CJovInputDoc*>(d.get());
        if (!input) continue;
        for (CJovSubDoc** slot :
             {&input->policy_tree_doc, &input->second_policy_tree_doc, &input->endpoint_view_doc})
            if (*slot == document) *slot = nullptr;
    }
}

// Hands the document over alive, unlike CloseDocument. It does not detach outputs: they stay in
// the workspace under the document's key. A document that is not listed gives null.
std::unique_ptr<CJovSubDoc> CJovDoc::ReleaseDocument(CJovSubDoc* document) {
    auto it =
        std::find_if(documents_.begin(), documents_.end(),
                     [&](const std::unique_ptr<CJovSubDoc>& d) { return d.get() == document; });
    if (it == documents_.end()) return nullptr;
    std::unique_ptr<CJovSubDoc> owned = std::move(*it);
    documents_.erase(it);
    ForgetDocument(owned.get());
    // The link back is cut before observers are told, so they see a document that no longer
    // belongs here.
    owned->workspace = nullptr;
    Notify(DocumentEvent::kRemoved, owned.get());
    return owned;
}

void CJovDoc::CloseDocument(CJovSubDoc* document) {
    auto it =
        std::find_if(documents_.begin(), documents_.end(),
                     [&](const std::unique_ptr<CJovSubDoc>& d) { return d.get() == document; });
    if (it == documents_.end()) return;
    // Out of the list first, so that the destructor's walk over the workspace does not see it.
    std::unique_ptr<CJovSubDoc> owned = std::move(*it);
    // `it` is not used after this: detaching outputs can close further documents, which changes
    // the list again.
    documents_.erase(it);
    // The outputs of an input document are detached while it is still whole.
    if (auto* input = dynamic_cast<CJovInputDoc*>(owned.get())) DetachOutputs(*input);
    ForgetDocument(owned.get());
    // Told while the document still exists, so that its windows close before it goes.
    Notify(DocumentEvent::kRemoved, document);
    owned.reset();
}

void CJovDoc::CloseAllSubDocuments() {
    // Emptied first, so no profile is left to be re-filed while the documents close.
    distribList.Clear();
    mainModel = nullptr;
    // Restored at the end instead of being zeroed, because the destructor has already set it and
    // it must stay set there.
    const std::int32_t was_closing = closing;
    closing = 1;
    while (!documents_.empty()) CloseDocument(documents_.back().get());
    closing = was_closing;
}

// Looks at the titles of all documents, whatever their kind, and matches case exactly. The second
// one gets number 2 after a space: "Model", then "Model 2".
std::string CJovDoc::MakeUniqueTitle(const std::string& base) const {
    auto taken = [&](const std::string& t) {
        return std::any_of(documents_.begin(), documents_.end(),
                           [&](const std::unique_ptr<CJovSubDoc>& d) { return d->title == t; });
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

// Returns whether the choice changed, and observers hear of it only then. Null is allowed and
// leaves the workspace without a main model.
bool CJovDoc::SetMainModel(CJovInputDoc* document) {
    const bool changed = mainModel != document;
    mainModel = document;
    if (changed) Notify(DocumentEvent::kMainModel, document);
    return changed;
}

// Drops the stored profiles alone; charts and grids of the model stay open. DeleteModelOutputs is
// the one that closes those.
void CJovDoc::DeleteModelResults(std::int32_t model_key) {
    distribList.RemoveModel(model_key);
    lastChangeTime = stored_now();
}

// ---- Registry ----

int CJovDoc::GetSubDocKind(const CJovSubDoc* doc) const {
    return doc ? classify_sub_document(*doc) : kKindUnknown;
}

std::string CJovDoc::GetDefaultSubDocName(const CJovSubDoc* doc, const std::string& base,
                                          bool numbered) const {
    const int kind = GetSubDocKind(doc);
    const char* word = kind_default_word(kind);
    // A kind without a default word has no default name, which callers see as an empty string.
    if (!word) return {};
    const int group = kind_title_group(kind);
    if (group == 37) {
        // Tornados: a title free in both tornado groups; without a base always numbered.
        for (int n = (base.empty() || numbered) ? 1 : 0;; ++n) {
            // With a base "Cost" the candidates are "Cost", "Cost1", "Cost2"; when numbered they
            // start at "Cost1". Without a base they are the default word followed by 1, 2 and so
            // on.
            std::string candidate = base.empty() ? word + std::to_string(n)
                                    : n > 0      ? base + std::to_string(n)
                                                 : base;
            if (!FindDocInTemplate(group, candidate)) return candidate;
        }
    }
    return MakeUniqueTitle(base, word, group, numbered);
}

std::string CJovDoc::MakeUniqueTitle(const std::string& base, const std::string& word, int group,
                                     bool numbered) const {
    // Unlike the one-argument version, this compares within one title group, ignores case and
    // starts numbering at 1 without a space: "Chart", "Chart1", "Chart2".
    const std::string root = base.empty() ? word : base;
    for (int n = numbered ? 1 : 0;; ++n) {
        std::string candidate = n == 0 ? root : root + std::to_string(n);
        if (!FindDocInTemplate(group, candidate)) return candidate;
    }
}

std::int32_t CJovDoc::NewSubDocKey() const {
    // Keys start from the current time and are compared as unsigned. With time 1000 and keys 990,
    // 1000 and 1001, the candidate goes to 1001 and then 1002. It ends above the keys walked, so
    // one pass is enough in any order.
    std::uint32_t candidate = static_cast<std::uint32_t>(stored_now());
    for (const auto& d : documents_) {
        const std::uint32_t key = static_cast<std::uint32_t>(d->key);
        if (key >= candidate) candidate = key + 1;
    }
    // The portfolio's outputs are filed under its key as a model's are under the model's: a
    // document made in the second the portfolio was made takes the next key, or the model's
    // results and the portfolio's would be listed, replaced and deleted as one.
    const auto& portfolio_key = workspace_services.portfolio.key;
    if (portfolio_key && static_cast<std::uint32_t>(portfolio_key(*this)) == candidate) ++candidate;
    if (candidate == 0) candidate = 1;  // 0 is never a key
    return static_cast<std::int32_t>(candidate);
}

// Answers whether there is a main model or a document that could be one; with `apply` false
// nothing is changed. A current main model is kept unless it is `exclude`, the document about to
// go.
bool CJovDoc::SelectMainModel(bool apply, const CJovInputDoc* exclude) {
    if (mainModel && mainModel != exclude) return true;
    CJovInputDoc* found = nullptr;
    // Models, then fault trees, then driver programs.
    for (int wanted : {kKindModel, kKindFaultTree, kKindDriverProgram}) {
        for (const auto& d : documents_) {
            if (d.get() == exclude || GetSubDocKind(d.get()) != wanted) continue;
            found = dynamic_cast<CJovInputDoc*>(d.get());
            if (found) break;
        }
        if (found) break;
    }
    if (!found) return false;
    // Assigned directly, so observers get no kMainModel event from here as they do from
    // SetMainModel.
    if (apply) mainModel = found;
    return true;
}

CJovInputDoc* CJovDoc::FindRunnableByKey(std::int32_t key) const {
    // 0 marks results without an owner and is never handed out as a key, so it must not match a
    // document.
    if (key == 0) return nullptr;
    for (int wanted : {kKindModel, kKindDriverProgram, kKindFaultTree}) {
        for (const auto& d : documents_)
            if (d->key == key && GetSubDocKind(d.get()) == wanted)
                return dynamic_cast<CJovInputDoc*>(d.get());
    }
    return nullptr;
}

// Null means that no model includes the program or that the service able to tell is not installed;
// a caller cannot distinguish the two.
CJovInputDoc* CJovDoc::FindModelIncludingProgram(const std::string& name) const {
    const auto& includes = workspace_services.model.includes_program;
    if (name.empty() || !includes) return nullptr;
    for (const auto& d : documents_) {
        if (GetSubDocKind(d.get()) != kKindModel) continue;
        auto* model = dynamic_cast<CJovInputDoc*>(d.get());
        if (model && includes(*model, name)) return model;
    }
    return nullptr;
}

// Searches by block type first and by document order second, so when several outputs share a key
// the type order decides. With `any_kind` the block type is ignored. The two results are left
// untouched when nothing is found.
CJovOutputDoc* CJovDoc::FindOutputByKey(std::int32_t key, bool any_kind, int block_type,
                                        bool* is_grid, int* sheet_count) const {
    // Folds the older number into the current one, as the search order below contains just the
    // latter.
    if (block_type == kBlockOlderPolicyTree) block_type = kBlockPolicyTree;
    for (int type : kOutputSearchOrder) {
        if (!any_kind && type != block_type) continue;
        for (const auto& d : documents_) {
            auto* out = dynamic_cast<CJovOutputDoc*>(d.get());
            if (!out || out->key != key || block_type_of(*out) != type) continue;
            const bool grid = type == kBlockReportGrid || type == kBlockEndpointGrid;
            if (is_grid) *is_grid = grid;
            // -1 tells the caller that the output is no grid and has no sheets to count.
            if (sheet_count) *sheet_count = grid ? out->GetSheetCount() : -1;
            return out;
        }
    }
    return nullptr;
}

CEditTextDoc* CJovDoc::FindProgramByName(const std::string& name) const {
    // The cast relies on this title group containing no documents but programs.
    return static_cast<CEditTextDoc*>(FindDocInTemplate(kKindProgram, name));
}

// `group` is a title group, which several kinds can share, not a kind. Titles match in any letter
// case.
CJovSubDoc* CJovDoc::FindDocInTemplate(int group, const std::string& name) const {
    for (const auto& d : documents_) {
        const int kind = GetSubDocKind(d.get());
        if (kind == kKindUnknown || kind_title_group(kind) != group) continue;
        if (equal_ignoring_case(d->title, name)) return d.get();
    }
    return nullptr;
}

std::string CJovDoc::GetDisplayText(const std::string& node_id, const std::string& state_id) const {
    // Display texts of nodes come from a model; programs and fault trees have none.
    const auto& display = workspace_services.model.display_text;
    if (mainModel && mainModel->IsModel() && display) {
        std::string text = display(*mainModel, node_id, state_id);
        if (!text.empty()) return text;
    }
    // Reached without a model or service, or when the service has no text: the identifiers then
    // serve as the text, the state's before the node's.
    return state_id.empty() ? node_id : state_id;
}

// Accepts "C:\x" and names starting with two backslashes. "C:x", "C:/x" and "/x" are not absolute
// here; ResolveLinkedPath tests for the leading slash itself.
bool CJovDoc::IsAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        path[2] == '\\')
        return true;
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string CJovDoc::ResolveLinkedPath(const std::string& name) const {
    if (IsAbsolutePath(name) || (!name.empty() && name[0] == '/')) return name;
    // In an embedded workspace a relative link means the workbook itself. The test comes before
    // that for an empty name, because embedding empties the stored links.
    if (embedded) return pathName;
    if (name.empty()) return {};
    // Relative to the workspace's file; a workspace never saved (a batch run) takes the folder
    // of the program file it runs.
    std::string base = pathName;
    if (base.empty())
        if (const auto* program = dynamic_cast<const CEditTextDoc*>(mainModel)) base = program->source_path;
    // For the workspace "/home/u/w.da" and the name ".\data\in.xls", the folder is "/home/u/", the
    // leading ".\" is dropped, and the result is "/home/u/data/in.xls". Without a separator in the
    // base, the name stays relative.
    const std::size_t slash = base.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    std::string rest = name.rfind(".\\", 0) == 0 || name.rfind("./", 0) == 0 ? name.substr(2) : name;
    // A stored name keeps the other system's separators; under a folder of this one they are
    // converted.
    if (!folder.empty() && folder.back() == '/') std::replace(rest.begin(), rest.end(), '\\', '/');
    return folder + rest;
}

CJovSubDoc* CJovDoc::FindDocumentForSymbol(std::uint32_t symbol) const {
    // The lookup needs the directory pointer to be set. Without it, or for an entry that has no
    // document, the search ends in the error below, so callers never receive null.
    if (directory)
        for (const DirectoryEntry& e : *directory)
            if (e.name == symbol && e.document) return e.document;
    show_warning("Internal error: cannot find document for symbol.");
    raise_error_text(static_cast<const char*>(nullptr));
}

// The reverse lookup, with the same failure. `doc` must not be null, since a directory entry
// without a document would match it.
std::uint32_t CJovDoc::FindSymbolForDocument(const CJovSubDoc* doc) const {
    if (directory)
        for (const DirectoryEntry& e : *directory)
            if (e.document == doc) return e.name;
    show_warning("Internal error: cannot find symbol for document.");
    raise_error_text(static_cast<const char*>(nullptr));
}

// ---- Outputs of a model ----

CJovOutputDoc* CJovDoc::CreateRiskProfileDoc(const std::uint8_t* profile, const std::string& name,
                                             const std::uint8_t* second, bool series, int count,
                                             const std::string& subtitle, bool density) {
    // A profile must be one of this workspace's stored blocks, checked by address, because the
    // chart refers to it there. Null passes the check and is left to the service.
    if (profile && distribList.IndexOfData(profile) < 0) return nullptr;
    const auto& create = workspace_services.risk_profile_charts.create;
    return create ? create(*this, profile, name, second, series, count, subtitle, density)
                  : nullptr;
}

CJovOutputDoc* CJovDoc::FindRiskProfileDoc(const std::uint8_t* profile, const std::string& name,
                                           bool select, bool remove) {
    const auto& find = workspace_services.risk_profile_charts.find;
    return find ? find(*this, profile, name, select, remove) : nullptr;
}

void CJovDoc::MarkRiskProfileSeries(const CJovOutputDoc* except, const std::uint8_t* profile,
                                    bool refresh) {
    if (const auto& mark = workspace_services.risk_profile_charts.mark)
        mark(*this, except, profile, refresh);
}

// Stored profiles count even when no chart shows them.
bool CJovDoc::ModelHasOutputs(std::int32_t key) const {
    for (const DistribListEntry& e : distribList.entries())
        if (e.model_key == key) return true;
    for (const auto& d : documents_)
        if (d->main_model_key == key && is_output_kind(GetSubDocKind(d.get()))) return true;
    return false;
}

// Deletes the results filed under `key`, for a model or, with `model` null, for the portfolio.
// False means that the user declined and nothing was touched.
bool CJovDoc::DeleteModelOutputs(CJovInputDoc* model, std::int32_t key, bool ask, bool portfolio) {
    bool non_updatable_only = false;
    if (ask && portfolio) {
        PromptRequest question;
        question.style = PromptStyle::Buttons;
        question.button_count = 3;
        question.caption = "Delete Output";
        question.question =
            "Delete which output associated with the portfolio \"" + portfolioName + "\"?";
        question.yes_text = "&All";
        question.first_option = "&Non-updatable";
        const int answer = ask_prompt(question);
        if (answer == kPromptCancel) return false;
        // Limits just the kinds closed below with `keeps_updatable` set; the other kinds and the
        // stored profiles go with either answer.
        non_updatable_only = answer == kPromptFirstOption;
    } else if (ask && model) {
        if (!ask_yes_no("Delete all output associated with the model \"" + model->title + "\"?"))
            return false;
    }
    if (model) {
        // Deleting a model's outputs frees its recorded endpoints even when they are kept.
        model->run_contexts[0].endpoint_database.flags &= ~kEndpointsKeptMark;
        if (const auto& clear = workspace_services.clear_model_results) {
            clear(*model);
        } else {
            // Does the work directly when no service is installed: the run contexts are reset, and
            // the endpoint database, kept in the first of them, is cleared.
            for (RunContext& c : model->run_contexts) c.Reset(true, false);
            model->run_contexts[0].endpoint_database.Clear();
            model->endpoint_view_doc = nullptr;
        }
        model->compiled_time = 0;
    } else if (const auto& clear = workspace_services.portfolio.clear_risk_profile_data) {
        clear(*this);
    }
    // Closes the outputs of `key` whose kind is in `kinds`, in workspace order; with
    // `keeps_updatable` a "Non-updatable" deletion leaves those a portfolio run can update.
    auto close_kinds = [&](std::initializer_list<int> kinds, bool keeps_updatable) {
        // Collected first and closed afterwards, because CloseDocument erases from the list that
        // is being walked.
        std::vector<CJovSubDoc*> doomed;
        for (const auto& d : documents_) {
            if (d->main_model_key != key) continue;
            const int kind = GetSubDocKind(d.get());
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
            const auto* out = dynamic_cast<const CJovOutputDoc*>(d.get());
            if (keeps_updatable && non_updatable_only && out && out->IsUpdatableOutput()) continue;
            doomed.push_back(d.get());
        }
        for (CJovSubDoc* d : doomed) CloseDocument(d);
    };
    close_kinds({kKindPolicySummary}, false);
    close_kinds({kKindPolicyTree}, false);
    close_kinds({kKindOneWayRainbow}, false);
    close_kinds({kKindPercentileChart}, false);
    close_kinds({kKindRiskProfileChart}, false);
    // The stored profiles go after the owner's charts; a chart of another owner that still
    // shows one lets go of it first, so that no chart keeps a freed profile.
    for (int i = distribList.GetCount() - 1; i >= 0; --i) {
        if (distribList.GetModelKey(i) != key) continue;
        FindRiskProfileDoc(distribList.GetData(i), distribList.GetName(i), false, true);
        // Going from the last index down, the erase moves just entries that have already been
        // handled.
        distribList.RemoveAt(i);
    }
    close_kinds({kKindVoicChart}, false);
    close_kinds({kKindEventTornado}, false);
    close_kinds({kKindValueTornado, kKindBaseCaseTornado}, false);
    close_kinds({kKindTwoWayRainbow}, false);
    close_kinds({kKindBubbleChart}, true);
    close_kinds({kKindXYChart}, true);
    close_kinds({kKindBarChart}, true);
    close_kinds({kKindValueRangeChart}, false);
    close_kinds({kKindColumnChart}, true);
    close_kinds({kKindPotentialValueChart}, false);
    close_kinds({kKindValueCorrelations}, false);
    close_kinds({kKindOptionValues}, false);
    close_kinds({kKindDataGrid}, true);
    close_kinds({kKindEndpointGrid}, false);
    close_kinds({kKindPartialDerivatives}, false);
    lastChangeTime = stored_now();
    return true;
}

void CJovDoc::DetachOutputs(CJovInputDoc& model) {
    // Only models (not policy documents) and programs of the program template detach outputs.
    if (closing) return;
    // A program takes part unless it is a command program; another input document does so only
    // when it is classified as a model.
    const bool detaches = model.IsProgram()
                              ? !(static_cast<CEditTextDoc&>(model).status & kProgramCommand)
                              : GetSubDocKind(&model) == kKindModel;
    if (!detaches) return;
    const std::int32_t key = model.key;
    // The profiles outlive the model under key 0, which NewSubDocKey never gives to a document, so
    // no later model can inherit them.
    distribList.ReassignModel(key, 0);
    std::vector<CJovSubDoc*> doomed;
    for (const auto& d : documents_) {
        // The model may carry its own key as its main model and must not be treated as its own
        // output.
        if (d->main_model_key != key || d.get() == &model) continue;
        if (auto* out = dynamic_cast<CJovOutputDoc*>(d.get())) {
            // Outputs that cannot stand without the model are closed; the others stay in the
            // workspace without an owner.
            if (out->ClosesWithModel())
                doomed.push_back(out);
            else
                out->main_model_key = 0;
        } else if (GetSubDocKind(d.get()) == kKindCommandProgram) {
            d->main_model_key = 0;
        }
    }
    // Done after the walk, since each closing changes the document list.
    for (CJovSubDoc* d : doomed) CloseDocument(d);
    if (mainModel == &model) {
        mainModel = nullptr;
        // The model is excluded by name because it can still be in the list when this is not
        // called from CloseDocument.
        SelectMainModel(true, &model);
    }
}

void CJovDoc::UpdateAllOutputViews() {
    const auto& update = workspace_services.update_output_views;
    if (!update) return;
    // One pass per block type, so views are refreshed in the fixed type order whatever the order
    // of the documents.
    for (int type : kOutputUpdateOrder) {
        // A view may close documents while it updates: walk a copy of the list.
        std::vector<CJovSubDoc*> docs;
        for (const auto& d : documents_)
            if (dynamic_cast<CJovOutputDoc*>(d.get()) && block_type_of(*d) == type)
                docs.push_back(d.get());
        for (CJovSubDoc* d : docs) update(*d);
    }
}

// ---- Database information ----

void CJovDoc::LoadDatabaseInfo(DatabaseInfo* info, bool may_ask) {
    if (!info || info->dataSourceName.empty()) return;
    bool load = true;
    // The stored choice is 0 to skip loading, 1 to load without asking and 2 to ask. It counts
    // only when `may_ask` is set; otherwise the information is loaded in any case.
    if (may_ask && databasePrompt == 2) {
        bool dont_ask = false;
        const int answer = host().ask_with_check_box(
            "Would you like to load database information now?",
            "Don't ask this question again (can be changed in File | Options | Workspace).", "",
            MB_YESNOCANCEL, dont_ask);
        load = answer == IDYES;
        // Just Yes and No can be remembered: Cancel with the box ticked leaves the setting at 2,
        // so the question returns.
        if (dont_ask && answer == IDYES) databasePrompt = 1;
        if (dont_ask && answer == IDNO) databasePrompt = 0;
    } else if (may_ask) {
        load = databasePrompt == 1;
    }
    if (!load) return;
    host().open_wait_box("Loading database information.");
    host().wait_cursor(true);
    // Restores the cursor and closes the box on every way out, also when reading the catalog
    // throws.
    struct WaitBoxGuard {
        ~WaitBoxGuard() {
            host().wait_cursor(false);
            host().close_wait_box();
        }
    } wait_box;
    // What was known before is dropped even if the read then fails, so no stale catalog is mixed
    // with the new state.
    info->Reset();
    DatabaseCatalogResult result;
    // A reader set on this workspace takes precedence over the program-wide service.
    const auto& reader = read_catalog ? read_catalog : workspace_services.database.read_catalog;
    if (reader) result = reader(*info);
    info->connectionState = result.ok ? kCatalogLoaded : kCatalogLoadFailed;
    info->catalogLoaded = result.ok ? 1 : 0;
    if (result.ok) {
        if (!result.has_revision_fields && info->revisionTracking != 0) {
            show_warning(
                "No tables found with revision fields. Configured for revision tracking will be set to false.");
            info->revisionTracking = 0;
            // Turned off together with revision tracking, which also keeps the test below from
            // giving a second warning.
            info->reviewIndexConfigured = 0;
            if (const auto& clear = workspace_services.portfolio.clear_data_extraction) clear(*this, true, false);
        }
        // A review index table that is named explicitly keeps the setting, although no such fields
        // were found.
        if (!result.has_review_index_fields && info->reviewIndexConfigured != 0 &&
            info->reviewIndexTable.empty()) {
            show_warning(
                "No tables found with review index fields. Configured with review index will be set to false.");
            info->reviewIndexConfigured = 0;
            if (const auto& clear = workspace_services.portfolio.clear_data_extraction) clear(*this, false, true);
        }
    }
    lastChangeTime = stored_now();
}

// ---- The file ----

void CJovDoc::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        const std::vector<std::uint8_t> bytes = store_workspace(*this);
        ar.Write(bytes.data(), bytes.size());
    } else {
        // Takes all that is left in the archive as one workspace, so nothing else may follow it
        // there.
        std::vector<std::uint8_t> bytes(ar.remaining());
        ar.Read(bytes.data(), bytes.size());
        load_workspace(*this, bytes);
    }
}

bool CJovDoc::OnOpenDocument(const std::string& path) {
    // The old content goes before the new file is tried, so a failed open ends with an empty
    // workspace and not with the former one.
    CloseAllSubDocuments();
    const bool workbook = is_workbook_path(path);
    print_session_banner(!log_state.plain_log_mode);
    // From now on OnNewDocument prints the banner and creates a first document.
    workspace_globals.first_workspace = false;
    opening = 1;
    bool ok = false;
    // The file's path is the workspace's while it is read: library modules are found beside it.
    const std::string previous_path = pathName;
    pathName = path;
    // Both texts are emptied so that a failure reported below belongs to this open and not to an
    // earlier one.
    openFailure.clear();
    error_state.last_error_text.clear();
    try {
        if (workbook) {
            ok = LoadFromWorkbook(path);
        } else {
            std::string data;
            read_workspace_file(path, data);
            load_workspace(
                *this, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
            ok = true;
        }
        if (ok) {
            embedded = workbook ? 1 : 0;
            embedFileName = workbook ? file_name_part(path) : std::string();
            // The file can name its main model; one is chosen here only when it did not.
            if (!mainModel) SelectMainModel(true, nullptr);
        }
    } catch (const JovError& e) {
        // The error has been reported where it was raised (in batch mode perhaps only to the
        // log, without its text in the error).
        if (openFailure.empty()) openFailure = !e.text().empty() ? e.text() : error_state.last_error_text;
    } catch (const std::bad_alloc&) {
        show_warning("Unexpected error opening workspace file.");
        openFailure = "Unexpected error opening workspace file.";
    }
    opening = 0;
    if (!ok) {
        // Drops whatever was read before the failure, so callers never see half a workspace, and
        // then gives the previous path back.
        CloseAllSubDocuments();
        pathName = previous_path;
    }
    return ok;
}

bool CJovDoc::OnNewDocument() {
    // The very first workspace stays empty, without banner or default model, as a file may be
    // opened in its place.
    if (!workspace_globals.first_workspace) {
        print_session_banner(!log_state.plain_log_mode);
        const auto& make = document_settings.ft_on_new ? workspace_services.create_fault_tree
                                                       : workspace_services.create_default_model;
        if (make) make(*this);
        SelectMainModel(true, nullptr);
    }
    workspace_globals.first_workspace = false;
    // Taken after the default document was made, so that its creation does not count as an unsaved
    // change.
    lastFileTime = stored_now();
    return true;
}

bool CJovDoc::LoadFromWorkbook(const std::string& path) {
    CloseAllSubDocuments();
    // The read of the words is long work that the user may cancel.
    start_long_work();
    WorkbookLink& link = workbook_link();
    try {
        if (!link.ensure_running())
            workbook_failure("Could not start Excel to load embedded workspace.");
        const int found = link.find_workspace_workbook(path, WorkbookLink::Mode::Load,
                                                       lastFileTime, embedReplacementPath);
        if (found == kWorkbookOtherSameName)
            workbook_failure(
                "A workbook of the same name but different path is open in Excel. Close it to load embedded workspace.");
        if (found != kWorkbookFound)
            workbook_failure("Could not open Excel workbook to load embedded workspace.");
        // Lives in this block, so the file is removed on success, on cancelling and on a thrown
        // failure alike.
        TempFile temp;
        const std::int64_t embedded_at =
            link.load_embedded_workspace(path, kEmbeddedWorkspaceSheet, temp.fd());
        // A negative time covers both a failure and a cancelled read; the cancel flag tells them
        // apart.
        if (embedded_at < 0) {
            // Cancelled while the words were read: the open ends without a message.
            if (pump_state.cancel_requested) {
                CloseAllSubDocuments();
                openFailure = "Cancelled.";
                return false;
            }
            workbook_failure("Unable to load data from Excel workbook for embedded workspace.");
        }
        std::vector<std::uint8_t> bytes;
        if (!temp.ReadAll(bytes))
            workbook_failure("Unable to load data from Excel workbook for embedded workspace.");
        // A sheet without workspace bytes holds an empty workspace.
        if (!bytes.empty()) load_workspace(*this, bytes);
        // The time kept in the sheet becomes the reference for unsaved changes, and is handed to
        // the link at the next save to detect a workbook that is newer.
        lastFileTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(embedded_at));
    } catch (const WorkbookFailure& failure) {
        // workbook_failure has already shown this text. It is kept for the caller, and the general
        // report follows unless the program runs in batch mode.
        openFailure = failure.message;
        CloseAllSubDocuments();
        ReportSaveLoadException("Failed to open document.");
        return false;
    } catch (const JovError& e) {
        openFailure = !e.text().empty() ? e.text() : error_state.last_error_text;
        CloseAllSubDocuments();
        ReportSaveLoadException("Failed to open document.");
        return false;
    }
    return true;
}

bool CJovDoc::SaveToWorkbook(const std::string& path) {
    WorkbookLink& link = workbook_link();
    try {
        if (!link.ensure_running())
            workbook_failure("Could not start Excel to save embedded workspace.");
        // Changed below when the user chooses to embed in another workbook.
        std::string target = path;
        const int found = link.find_workspace_workbook(path, WorkbookLink::Mode::Save,
                                                       lastFileTime, embedReplacementPath);
        const std::string same_name =
            "A workbook of the same name but different path is open in Excel. Close it to save embedded workspace.";
        if (found == kWorkbookFound) {
            // DoSave and OnSaveDocument take a non-empty replacement as the workbook really
            // written, so one left over from earlier must go.
            embedReplacementPath.clear();
        } else if (found == kWorkbookNewerOpen) {
            // Answer 1 gives up quietly, and 2 embeds in the replacement workbook, which must then
            // be named. Any other answer ends as a failure.
            const int answer = host().ask_reembed_newer_workbook(path, embedReplacementPath);
            if (answer == 1) {
                embedReplacementPath.clear();
                return false;
            }
            if (answer != 2 || embedReplacementPath.empty()) workbook_failure(same_name);
            // The replacement text is kept when this succeeds, because DoSave makes it the
            // workspace's path.
            target = embedReplacementPath;
        } else if (found == kWorkbookOtherSameName) {
            workbook_failure(same_name);
        } else {
            workbook_failure("Could not open Excel workbook to save embedded workspace.");
        }
        // A workbook always holds the newest version.
        fileVersion = kWorkspaceVersion;
        std::vector<std::uint8_t> bytes = store_workspace(*this);
        lastFileTime = stored_now();
        // The sheet takes whole 4-byte words: the file is padded with zeros to the next one,
        // which a reader never reaches (every block has its size in the directory).
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        TempFile temp;
        // The link reads through the same descriptor, which stands at the end after writing and so
        // has to be rewound.
        if (!temp.WriteAll(bytes.data(), bytes.size()) || !temp.Rewind())
            raise_engine_error(kErrTempFile);
        if (!link.save_embedded_workspace(target, kEmbeddedWorkspaceSheet, bytes.size(),
                                          temp.fd(), lastFileTime, saveWorkbookOnSave != 0))
            throw WorkbookFailure{};
    } catch (const WorkbookFailure&) {
        // Cleared so that a later save does not take the replacement of a failed one for its
        // target.
        embedReplacementPath.clear();
        ReportSaveLoadException("Failed to save document.");
        return false;
    } catch (const JovError&) {
        embedReplacementPath.clear();
        ReportSaveLoadException("Failed to save document.");
        return false;
    }
    return true;
}

// Returns 0 when the workspace may be embedded, otherwise the index of the refusal text in
// OnSaveDocument.
int CJovDoc::CheckEmbedInWorkbook(const std::string& workbook) const {
    const auto& services = workspace_services;
    if (services.portfolio.has_groups && services.portfolio.has_groups(*this)) return 4;
    const PathParts book = split_path(workbook);
    bool any_content = false;
    bool any_linked = false;
    for (const auto& d : documents_) {
        if (GetSubDocKind(d.get()) != kKindModel) continue;
        const auto& model = static_cast<const CJovInputDoc&>(*d);
        // Empty models neither need a link nor prevent embedding.
        if (services.model.is_empty && services.model.is_empty(model)) continue;
        any_content = true;
        std::string linked;
        const int links =
            services.model.workbook_links ? services.model.workbook_links(model, linked) : 0;
        // The links must all lead to one workbook, because the workbook holding the workspace
        // takes their place.
        if (links > 1) return 2;
        if (links == 0) continue;
        const PathParts link = split_path(linked);
        const bool bare_book =
            book.drive.empty() && book.folder.empty() && book.extension.empty();
        if (bare_book && link.extension.empty()) {
            any_linked = true;
        } else if (!equal_ignoring_case(linked, workbook)) {
            return 3;
        } else {
            any_linked = true;
        }
    }
    // One linked model is enough: a linked and an unlinked model give 0, unlinked ones alone give
    // 1. A workspace without any filled model is accepted.
    return any_content && !any_linked ? 1 : 0;
}

// A batch run shows no general message; callers still learn of the failure from the false result.
void CJovDoc::ReportSaveLoadException(const std::string& text) const {
    if (error_state.batch_mode) return;
    show_warning(text);
}

bool CJovDoc::OnSaveDocument(const std::string& path) {
    const bool first_save = pathName.empty();
    const bool workbook = is_workbook_path(path);
    // Asked when the workspace first goes into a workbook; an embedded one is saved again without
    // the question.
    if (workbook && !embedded) {
        bool save_workbook_too = false;
        const int answer = host().ask_with_check_box(
            format_s("Embed this Jov workspace in %s?\n\n(The workspace is written to the Excel file using the most recent Jov file format. Future saves write the workspace to the Excel file.)",
                     {path}),
            "Save E&xcel file also upon workspace save (can be changed in File | Options | Workspace).",
            "IDD_EMBED_WS", MB_YESNOCANCEL, save_workbook_too);
        if (answer != IDYES) return false;
        saveWorkbookOnSave = save_workbook_too ? 1 : 0;
    }
    if (workbook) {
        // Indexed by the answer of CheckEmbedInWorkbook, so the order must follow its codes. The
        // first text is a placeholder for 0 and is not shown.
        static const char* const kRefusals[] = {
            "",
            "You cannot embed a workspace to an Excel spreadsheet unless at least one model in it is linked to that file.",
            "You cannot embed a workspace that has a model with links to multiple spreadsheets.",
            "You cannot embed a workspace to an Excel spreadsheet other than the one to which it is linked.",
            "You cannot embed a workspace that has a portfolio defined in it.",
        };
        const int check = CheckEmbedInWorkbook(path);
        if (check != 0) {
            show_warning(kRefusals[check]);
            return false;
        }
    }
    // Links of the models name their files relative to the workspace's: embedding empties
    // them (the workbook is the source), a plain save under a new name or out of a workbook
    // makes them relative to the new file, and a failed save puts them back.
    const auto& relocate = workspace_services.relocate_links;
    // Saving "a.da" into "b.xls" gives 0, saving it as "b.da" gives 1, and taking an embedded
    // workspace out to "b.da" gives 2. Saving again to the same file gives -1, which leaves the
    // links alone.
    const int relocate_mode = workbook ? (embedded ? -1 : 0)
                              : embedded ? 2
                              : (first_save || path != pathName) ? 1
                                                                  : -1;
    const bool relocating = relocate && relocate_mode >= 0;
    // Puts the links back with mode 3 when it is destroyed while armed, which covers the early
    // returns and any exception.
    struct LinkRestore {
        CJovDoc& w;
        bool armed;
        const std::string& path;
        std::vector<std::string> saved;
        ~LinkRestore() {
            if (armed) workspace_services.relocate_links(w, 3, path, saved);
        }
    } restore{*this, relocating, path, {}};
    // The guard already exists at this point, so a relocation that throws halfway is undone as
    // well.
    if (relocating) relocate(*this, relocate_mode, path, restore.saved);
    try {
        if (workbook) {
            if (!SaveToWorkbook(path)) return false;
        } else {
            const std::vector<std::uint8_t> bytes = store_workspace(*this);
            const int error = write_file_atomic(
                path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            // Turns the error code into an exception that the handler below converts to the
            // warning and the false result.
            if (error != 0) raise_write_error(path, error);
            lastFileTime = stored_now();
        }
    } catch (const JovError&) {
        show_warning("Error saving file");
        return false;
    } catch (const std::bad_alloc&) {
        show_warning("Error saving file");
        return false;
    }
    // The save has succeeded, so the relocated links are now the right ones and must not be
    // restored.
    restore.armed = false;
    embedded = workbook ? 1 : 0;
    // Names the workbook actually written, which is the replacement if the user chose one.
    embedFileName = !workbook                     ? std::string()
                    : embedReplacementPath.empty() ? file_name_part(path)
                                                   : file_name_part(embedReplacementPath);
    return true;
}

bool CJovDoc::DoSave(const std::string& path, bool replace) {
    // An empty path means the workspace's own file.
    const std::string target = path.empty() ? pathName : path;
    // A workspace file must end in ".da"; a workbook is saved into when named, or when it is
    // the embedded workspace's own.
    const bool into_workbook = is_workbook_path(target) && (!path.empty() || embedded);
    if (target.empty() || (!ends_with_da(target) && !into_workbook)) {
        show_warning("You must specify a file with a .da extension.");
        return false;
    }
    if (!OnSaveDocument(target)) return false;
    // With `replace` false the workspace keeps its former path although the file was written
    // elsewhere.
    if (replace) pathName = embedReplacementPath.empty() ? target : embedReplacementPath;
    // Cleared only now, since both OnSaveDocument and the line above read it to learn the real
    // target.
    embedReplacementPath.clear();
    return true;
}

bool CJovDoc::OnFileSave() {
    // Embedded workspaces are not asked, because SaveToWorkbook writes the current version in any
    // case.
    if (olderVersion && !embedded &&
        !ask_yes_no("You are about to save in a previous version format. This may result in a "
                    "loss of information.\n\nTo save in the most current format, chooose File | "
                    "Save As and set \"Save as type\" to the current format.\n\nAre you sure you "
                    "would like to save in this older format?"))
        return false;
    const auto& has_groups = workspace_services.portfolio.has_groups;
    // Both questions come before anything is altered, so declining either leaves the workspace as
    // it was.
    if (extraFlags && has_groups && has_groups(*this) &&
        !ask_yes_no("This workspace was read from a file with portfolio global drivers. The "
                    "portfolio-related information of that file will not be kept if you save "
                    "it.\n\nAre you sure you would like to save it?"))
        return false;
    olderVersion = 0;
    extraFlags = 0;
    return DoSave(pathName, true);
}

void CJovDoc::ConvertGlobalDriversModels() {
    const ModelServices& services = workspace_services.model;
    std::vector<CJovInputDoc*> models;
    // Taking the list over leaves the member empty, so a second call converts nothing and the walk
    // is independent of the closings below.
    models.swap(globalDriversModels);
    for (CJovInputDoc* model : models) {
        std::unique_ptr<CEditTextDoc> program;
        if (services.convert_to_program) program = services.convert_to_program(*model);
        if (program) {
            program->title = model->title;
            // A key the conversion has already set is kept.
            if (program->key == 0) program->key = NewSubDocKey();
            // Remembered for FixUpGlobalDriversProgram, which has to run afterwards; with several
            // models the last one converted counts.
            convertedGlobalDrivers = static_cast<CEditTextDoc*>(&AddDocument(std::move(program)));
            // For a model titled "Drivers" with database links, a program "db_Drivers" has to
            // exist by now; its absence is reported, but the conversion still stands.
            if (services.has_database_links && services.has_database_links(*model) &&
                !FindProgramByName(kDatabaseIncludePrefix + model->title))
                show_warning("Error creating database include file for Portfolio Global Drivers");
        } else {
            show_warning("Error converting Portfolio Global Drivers.");
            globalDriversConversionFailed = true;
        }
        // Last, because the title and links of the model are used above. It is closed even when
        // the conversion failed.
        CloseDocument(model);
    }
}

void CJovDoc::ShowPendingModelMessages() {
    if (defaultStatesSet) {
        // Lowered before the warning appears, so a further call does not show it again.
        defaultStatesSet = false;
        show_warning(
            "Default states have been set for events. You may wish to review node definitions.\nSave the file in the current format to preserve the default states.");
    }
    if (setEventDataDropped) {
        setEventDataDropped = false;
        show_warning(
            "Setting events (including controlled nodes) in the decision tree is no longer "
            "supported. Set event data has not been loaded. Branch control should be used in "
            "replacement of set events. (Note: controlled nodes can now also be placed in the "
            "decision tree.)");
    }
}

void CJovDoc::FixUpGlobalDriversProgram() {
    const ModelServices& services = workspace_services.model;
    // The title is copied and the pointer dropped at once, so a later call without a new
    // conversion finds nothing to do.
    const std::string program = convertedGlobalDrivers ? convertedGlobalDrivers->title : "";
    convertedGlobalDrivers = nullptr;
    bool some_had_include = false;
    for (const auto& d : documents_) {
        if (GetSubDocKind(d.get()) != kKindModel) continue;
        auto& model = static_cast<CJovInputDoc&>(*d);
        // Runs for each model even when no program came out of the conversion.
        if (services.clean_up_global_drivers) services.clean_up_global_drivers(model);
        if (program.empty()) continue;
        // An include the user already has is not overwritten; the model is just noted, and the
        // message below then explains how to add the program by hand.
        if (services.has_data_definition_include && services.has_data_definition_include(model))
            some_had_include = true;
        else if (services.set_data_definition_include)
            services.set_data_definition_include(model, program);
    }
    // At most one message appears: all models were set, some had their own include, or nothing
    // could be converted.
    if (!program.empty() && !some_had_include) {
        show_warning(format_s(
            "Portfolio global drivers have been converted to the program: %s.\nThis program has been set as the data definition include (see Links | Manage)\nfor each model in the workspace.",
            {program}));
    } else if (!program.empty()) {
        show_warning(format_s(
            "Portfolio global drivers have been converted to the program: %s.\nFor models with "
            "no existing data definition include, the global drivers program\nhas been set as "
            "its data definition include (see Links | Manage).\nFor models with a pre-existing "
            "data definition include, either include the global\ndrivers program at the "
            "beginning of it (syntax: #include %s)\nor define a value node for each global "
            "driver in the influence diagram.",
            {program, program}));
    } else if (globalDriversConversionFailed) {
        show_warning(
            "Unable to convert portfolio global drivers to a program. Define a value node for each global driver in the influence diagram.");
    }
    globalDriversConversionFailed = false;
}

// Three sources of change times are compared with the last load or save: the workspace itself, the
// profile list and the documents.
bool CJovDoc::IsAnythingModified() const {
    if (time_before(lastFileTime, lastChangeTime) ||
        time_before(lastFileTime, distribList.own_time))
        return true;
    for (const auto& d : documents_)
        if (time_before(lastFileTime, d->change_time)) return true;
    return false;
}

// True means that the caller may go on and discard the workspace: nothing needed saving, the user
// said No, or the save worked. Cancelling or a failed save gives false.
bool CJovDoc::SaveModified(const std::function<bool(CJovDoc&)>& save) {
    // Batch and automation runs have nobody to ask, and an embedded workspace is not asked about
    // either.
    if (error_state.batch_mode || error_state.started_for_automation || embedded || !IsAnythingModified()) return true;
    const int answer = ask_yes_no_cancel(
        "Save changes to " + (pathName.empty() ? std::string("Workspace") : pathName) + "?");
    if (answer == IDCANCEL) return false;
    if (answer == IDNO) return true;
    return save ? save(*this) : DoSave(pathName, true);
}

CJovDoc& WorkspaceHolder::OpenNew(WindowPlaces* windows, OutputViews* outputs) {
    // This form takes no question about saving, so callers must have settled unsaved changes
    // before. The old workspace goes before the new one is made.
    Close();
    open_ = std::make_unique<CJovDoc>();
    // Neither pointer is owned by the workspace, so both objects have to outlive it.
    open_->windowPlaces = windows;
    open_->outputViews = outputs;
    return *open_;
}

CJovDoc* WorkspaceHolder::OpenFile(const std::string& path, bool recovery, WindowPlaces* placement,
                                   OutputViews* outputs) {
    // Tested before OpenNew, so that a wrong file name leaves the current workspace open.
    if (!file_exists(path)) {
        show_warning("Jov could not open the file requested.\r\n\r\n " + path);
        return nullptr;
    }
    CJovDoc& w = OpenNew(placement, outputs);
    // Up only while the file is read, so that later work in this workspace is not treated as a
    // recovery.
    w.recoveryOpen = recovery ? 1 : 0;
    const bool opened = w.OnOpenDocument(path);
    w.recoveryOpen = 0;
    // The holder keeps the new, now empty, workspace open although the caller gets null.
    if (!opened) return nullptr;
    w.pathName = path;
    // The windows the file kept come back, for the documents still in the workspace.
    std::vector<LoadedWindow> windows;
    // Moves the records out of the workspace, so their plain document pointers do not linger
    // there.
    windows.swap(w.loadedWindows);
    // A document may have been closed or converted since the file was read. The saved pointer is
    // only compared, never followed, so a dead one is dropped without being touched.
    std::erase_if(windows, [&w](const LoadedWindow& shown) {
        for (const auto& d : w.documents())
            if (d.get() == shown.document) return false;
        return true;
    });
    if (placement && !windows.empty()) placement->Restore(windows);
    return &w;
}

bool WorkspaceHolder::Close(bool ask_to_save) {
    // Unsaved changes that the user cancels over, or that fail to save, leave the workspace open
    // and give false.
    if (ask_to_save && open_ && !open_->SaveModified()) return false;
    Close();
    return true;
}

}  // namespace jov

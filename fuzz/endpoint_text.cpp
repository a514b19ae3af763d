// Feeds arbitrary bytes as an endpoint text file to the import, replacing or merging into a set
// read before, on one reading thread or several. An import ends with its records or a message:
// after a refusal the set is as it was; after success every record's states lie within their
// events and the records stand in key order. The file read line by line and read in small
// slices (the way a large file is read) must give the same answer, message and set. Any
// exception, or anything else, is a failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

using namespace jov;

// A model of two events, A{a0,a1,a2} and B{b0,b1}, that the imported sets must fit.
struct Model {
    CompiledModel compiled;
    RunContext context;
    std::vector<std::unique_ptr<Event>> events;
    std::vector<std::vector<char>> names;
    std::vector<std::vector<StateName*>> tables;

    Model() {
        add("A", {"a0", "a1", "a2"});
        add("B", {"b0", "b1"});
        context.compiled_model = &compiled;
    }
    void add(const std::string& name, const std::vector<std::string>& states) {
        auto e = std::make_unique<Event>();
        std::memset(static_cast<void*>(e.get()), 0, sizeof(Event));
        std::memcpy(e->name, name.data(), name.size());
        e->name_length = static_cast<std::uint16_t>(name.size());
        e->state_count = static_cast<std::int32_t>(states.size());
        auto& table = tables.emplace_back();
        for (const std::string& s : states) {
            auto& bytes = names.emplace_back(sizeof(StateName) + s.size(), 0);
            auto* sn = reinterpret_cast<StateName*>(bytes.data());
            sn->length = static_cast<std::uint16_t>(s.size());
            std::memcpy(sn->text, s.data(), s.size());
            table.push_back(sn);
        }
        e->state_names = table.data();
        e->next = compiled.event_list;
        compiled.event_list = e.get();
        events.push_back(std::move(e));
    }
};

constexpr char kEarlierSet[] =
    "Number of endpoints,2\r\nNumber of events,2\r\nNumber of attributes,1\r\n// Event List\r\n"
    "A,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\nA,B,Probability,Attribute1\r\n0,1,0.5,2\r\n2,0,0.5,3\r\n";

std::vector<std::int64_t> dump(const EndpointDatabase& db) {
    std::vector<std::int64_t> out{db.endpoint_count};
    for (const EndpointRecord* r = db.first_record; r; r = r->next) {
        for (std::uint32_t i = 0; i < db.event_count; ++i) out.push_back(db.states(*r)[i]);
        std::int64_t bits = 0;
        std::memcpy(&bits, &r->value, sizeof bits);
        out.push_back(bits);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Model model;
    static const std::string path =
        path_join(temp_directory(), "jov_fuzz_endpoints_" + std::to_string(::getpid()) + ".csv");
    if (size == 0) return 0;
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    const bool merge = (data[0] & 1) != 0;
    const bool probabilities = (data[0] & 2) != 0;
    const unsigned threads = (data[0] & 4) != 0 ? 2 : 1;
    EndpointDatabase& db = model.context.endpoint_database;
    const std::string earlier_path = path + ".earlier";
    static const bool earlier_written = write_file_atomic(earlier_path, kEarlierSet) == 0;
    if (!earlier_written) std::abort();
    const auto start_from_earlier_set = [&] {
        db.Clear();
        std::string ignored;
        if (db.ImportText(earlier_path, false, true, &ignored, 1) != 1) std::abort();
    };
    start_from_earlier_set();
    const std::vector<std::int64_t> before = dump(db);
    if (write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)) != 0)
        return 0;
    // The file read line by line, then in slices of 16 bytes (as a large file is read): the
    // two readings give the same answer, the same message and the same set.
    std::string lines_failure;
    const int lines_result = db.ImportText(path, merge, probabilities, &lines_failure, threads, SIZE_MAX);
    const std::vector<std::int64_t> lines_set = dump(db);
    start_from_earlier_set();
    // Half the time the slices are read into memory made ready beforehand, as a recording's
    // client reads a server's result: the same answer again.
    if ((data[0] & 8) != 0) db.ReserveImportMemory(2, 1, 40000, ~std::uint64_t{0});
    std::string failure;
    const int result = db.ImportText(path, merge, probabilities, &failure, threads, 16);
    if (result != lines_result || failure != lines_failure || dump(db) != lines_set) std::abort();
    if (result == 0) {
        // Refused: with a message (none when the set does not fit the model), the set untouched.
        if (dump(db) != before) std::abort();
        return 0;
    }
    if (result != 1 || db.event_count != 2) std::abort();
    std::uint32_t count = 0;
    for (const EndpointRecord* r = db.first_record; r; r = r->next, ++count) {
        for (std::uint32_t i = 0; i < db.event_count; ++i) {
            const std::int16_t s = db.states(*r)[i];
            if (s < -1 || s >= db.events[i].state_count) std::abort();
        }
        if (r->next && db.CompareRecords(*r, *r->next) > 0) std::abort();
    }
    if (count != db.endpoint_count) std::abort();
    return 0;
}

// Reads arbitrary bytes as the stored form of a database-link settings record. The read must
// succeed or be refused (never a crash, a read outside the bytes or a huge allocation); a
// record that reads is written and read again, and the second record writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "core/log.h"
#include "platform/archive.h"
#include "workspace/database_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    error_state.batch_mode = 1;
    DatabaseInfo info;
    try {
        Archive in(std::span<const std::uint8_t>(data, size));
        info.Read(in);
    } catch (const JovError&) {
        return 0;
    } catch (const ArchiveError&) {
        return 0;
    }
    // The lists parallel to the catalog may disagree in a file; the writer copes.
    std::vector<std::uint8_t> first;
    try {
        Archive out;
        info.Write(out);
        first = out.bytes();
    } catch (const JovError&) {
        return 0;  // a list text that the file held but the writer refuses (over 4095 bytes)
    }
    DatabaseInfo again;
    Archive in(first);
    again.Read(in);
    if (in.remaining() != 0) std::abort();
    Archive out;
    again.Write(out);
    if (out.bytes() != first) std::abort();
    return 0;
}

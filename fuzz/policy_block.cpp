// Reads the input as the stored block of a policy tree document (its display settings, its
// compiled model and its policy-data block) in the current file version. The read must succeed,
// leave the tree out after its warning (policy data or compiled model that cannot be read), or be
// refused cleanly ("Invalid file format.", the archive's own error, a string or memory refusal),
// never reading outside the bytes. A block that reads is written again, read back and written
// once more: the two written forms must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/policy_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/archive.h"
#include "runs/policy_tree.h"

namespace {

using namespace jov;

constexpr int kVersion = 5;

std::vector<std::uint8_t> store(CPolicyTreeDoc& doc) {
    Archive out(kVersion);
    doc.Serialize(out);
    return out.bytes();
}

bool clean_refusal(const std::string& text) {
    return text == "Invalid file format." || text == "String too long reading archive" ||
           text == "Insufficient memory.";
}

bool load(CPolicyTreeDoc& doc, std::span<const std::uint8_t> bytes) {
    Archive in(bytes, kVersion);
    try {
        doc.Serialize(in);
    } catch (const ArchiveError&) {
        return false;
    } catch (const JovError& error) {
        if (!clean_refusal(error.text())) std::abort();
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static RunContext context;
    static bool initialised = [] {
        fuzz::install_for_programs(context);
        install_policy_store_hooks();
        return true;
    }();
    (void)initialised;
    // The loads of this input work in the context.
    RunBinding binding(context);
    if (size > 0x100000) return 0;
    CPolicyTreeDoc first;
    // Policy data that cannot be read leaves the tree out (with its warning): nothing to write.
    if (!load(first, std::span<const std::uint8_t>(data, size)) || first.load_failed) return 0;
    const std::vector<std::uint8_t> written = store(first);
    CPolicyTreeDoc second;
    if (!load(second, written)) std::abort();
    if (store(second) != written) std::abort();
    return 0;
}

// The declarations of a calculation program read for "Add Values from Jov Program": any text
// gives entries whose fields read back, and never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/program_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    int compiled = 0;
    jov::collect_program_values(text, entries, compiled);
    for (const std::string& e : entries) {
        const jov::ProgramValue v = jov::parse_program_value(e, compiled != 0);
        if (v.name.empty() || v.text.empty() || v.text.back() != ';') std::abort();
        jov::is_numeric_item(v.text);
    }
    return 0;
}

// The variables of a program as the node dialogs list them (names only, or the entries that
// adding linked values from the calculation program takes apart): any program text, as a
// workspace from anywhere may hold, gives a list or the reader's refusal, never a crash. Each
// name is a plain identifier, and each entry reads back through the entry parser with its name
// and declaration kind.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "database/program_values.h"
#include "links/program_variables.h"

namespace {

bool plain_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '|' || std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jov::error_state.batch_mode = 1;
    jov::error_state.log_mode = 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int mode : {jov::kProgramNamesOnly, jov::kProgramVariableEntries}) {
        std::vector<std::string> entries;
        const int got = jov::list_program_variables(text, entries, mode);
        if (got != 1 && got != 2) std::abort();
        if ((got == 1) == entries.empty()) std::abort();
        for (const std::string& e : entries) {
            if (mode == jov::kProgramNamesOnly) {
                if (!plain_name(e)) std::abort();
                continue;
            }
            const std::string name = e.substr(0, e.find('|'));
            if (!plain_name(name)) std::abort();
            const jov::ProgramValue v = jov::parse_program_value(e, true);
            if (v.name != name) std::abort();
            if (v.kind != jov::kDeclaredValue && v.kind != jov::kDeclaredArray && v.kind != jov::kDeclaredSeries)
                std::abort();
        }
    }
    return 0;
}

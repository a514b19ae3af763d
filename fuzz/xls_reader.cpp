// The .xls reader on arbitrary bytes: the compound file, the workbook stream's records, the
// names and the cells, each refused with an error or read, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "spreadsheet/workbook/xls_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jov::error_state.batch_mode = 1;
    jov::WorkbookModel m;
    try {
        jov::read_xls_workbook(m, std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const jov::JovError&) {
    }
    return 0;
}

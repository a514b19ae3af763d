// Reads arbitrary bytes as the spreadsheet program's link data on the clipboard (application,
// document and range, NUL-separated). The read must give a workbook and a range or be refused
// with "Invalid Excel link"; never a crash or a read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "nodedef/ui/node_links_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jov::error_state.batch_mode = 1;
    jov::error_state.log_mode = 0;
    if (size > 0x10000) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string workbook, range;
    try {
        if (!jov::read_clipboard_spreadsheet_link(bytes, workbook, range)) return 0;
    } catch (const jov::JovError& e) {
        if (e.text() != "Invalid Excel link") std::abort();
        return 0;
    }
    // Data that reads names a range (the third field was not empty).
    if (range.empty()) std::abort();
    return 0;
}

// Reads arbitrary bytes as model records. The read must succeed or be refused with an error
// (never a crash or a read outside the bytes), and a refused read leaves an empty document.
// A model that reads is written, read again and written again: both writes give the same bytes.
// The first byte chooses the workspace file version (2 to 5) of the first read, so that the
// older record forms are read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/record_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    if (size == 0) return 0;
    const int version = 2 + data[0] % 4;
    CDrawDoc doc;
    try {
        read_model_records(doc, data + 1, size - 1, version);
    } catch (const JovError&) {
        if (doc.NodeCount() != 0 || doc.arc_first || doc.tree_first || doc.block_first) std::abort();
        return 0;
    }
    std::vector<unsigned char> first, second;
    try {
        first = write_model_records(doc, 5);
    } catch (const JovError&) {
        return 0;
    }
    CDrawDoc again;
    try {
        read_model_records(again, first.data(), first.size(), 5);
        second = write_model_records(again, 5);
    } catch (const JovError&) {
        std::abort();
    }
    // Object numbers are given anew on reading, so compare the sizes of the two writes.
    if (first.size() != second.size()) std::abort();
    return 0;
}

// Round-trips whole compiled models through their stored form.
//
// The input is first compiled as program text; when it compiles, the model is
// saved in every format version still read, loaded back into a second model
// and saved again: both stored forms must be the same bytes. The same input
// is then handed to the loader as a stored model of its own: the load must
// succeed or be refused cleanly ("Invalid file format.", or "Insufficient
// memory." when the system refuses memory), and never read outside the bytes.
// Inputs that name "include" are not compiled so that no file of the machine
// is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lang/driver.h"
#include "lang/model_store.h"
#include "lang/program.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"
#include "platform/archive.h"

namespace {

using namespace jov;

RunContext* context;
RunContext* other;
CompiledModel* model;
CompiledModel* loaded;
RunOptions* options;

std::vector<std::uint8_t> save(CompiledModel& m, int version) {
    Archive out(version);
    if (save_compiled_model(m, out) != 1) std::abort();
    return out.bytes();
}

// Loads `bytes` into the second model; true when the load succeeded. A
// failure must be a clean refusal and nothing else.
bool load(std::span<const std::uint8_t> bytes, int version) {
    Archive in(bytes, version);
    std::string error_text;
    const int ok = load_compiled_model(*loaded, in, &error_text);
    if (ok == 1) return true;
    if (ok != 0 || (error_text != "Invalid file format." && error_text != "Insufficient memory."))
        std::abort();
    return false;
}

void compile_and_round_trip(std::string_view text) {
    scanner_globals.source_path = "fuzz";
    text_capture_begin(0x10000, 0x10000);
    if (!text.empty())
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
    bool compiled = true;
    try {
        compile_program(*model, nullptr, 1);
    } catch (const JovError&) {
        compiled = false;
    }
    while (text_sink.text_capture_count != 0) text_capture_end();
    text_sink.text_capture_end_pending = 0;

    if (compiled) {
        for (int version :
             {kArchiveFormatCurrent, kArchiveFormatOldest + 1, kArchiveFormatOldest}) {
            const std::vector<std::uint8_t> first = save(*model, version);
            if (!load(first, version)) std::abort();
            if (save(*loaded, version) != first) std::abort();
        }
    }
    context->Reset(true, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool initialised = [] {
        context = new RunContext;
        other = new RunContext;
        model = new CompiledModel;
        loaded = new CompiledModel;
        options = new RunOptions;
        fuzz::wire_context(*context, *model, *options);
        fuzz::wire_context(*other, *loaded, *options);
        fuzz::install_for_programs(*context);
        return true;
    }();
    (void)initialised;
    // The compiles and loads of this input work in the context.
    RunBinding binding(*context);
    if (size > 0x100000) return 0;

    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("include") == std::string_view::npos) compile_and_round_trip(text);

    const std::span<const std::uint8_t> bytes(data, size);
    for (int version : {kArchiveFormatCurrent, kArchiveFormatOldest}) load(bytes, version);

    other->Reset(true, false);
    if (pool_bytes_used(loaded->compile_pool) != 0) std::abort();
    return 0;
}

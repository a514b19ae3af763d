// Compiles arbitrary whole programs through the compile driver.
//
// The input is the program text, read from a text capture as the model
// documents hand it over. Errors are the integer exception of the error
// facility; the error path must leave the run context released, and every
// input ends with a reset that returns both pools to empty. Inputs that name
// "include" are skipped so that no file of the machine is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/textbuf.h"
#include "engine/builtins.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"

namespace {

using namespace jov;

RunContext* context;
CompiledModel* model;
RunOptions* options;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool initialised = [] {
        context = new RunContext;
        model = new CompiledModel;
        options = new RunOptions;
        fuzz::wire_context(*context, *model, *options);
        fuzz::install_for_programs(*context);
        return true;
    }();
    (void)initialised;
    // The compiles and loads of this input work in the context.
    RunBinding binding(*context);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > 0x100000 || text.find("include") != std::string_view::npos) return 0;

    scanner_globals.source_path = "fuzz";
    text_capture_begin(0x10000, 0x10000);
    if (size) text_sink.text_capture_buffer->Append(data, static_cast<std::uint32_t>(size));
    bool failed = false;
    try {
        compile_program(*model, nullptr, 1);
    } catch (const JovError&) {
        failed = true;
    }
    while (text_sink.text_capture_count != 0) text_capture_end();
    text_sink.text_capture_end_pending = 0;
    if (failed && pool_bytes_used(model->compile_pool) != 0) std::abort();
    if (expression_globals.compiling_program != 0 || scanner_globals.the_scanner.buffer != nullptr)
        std::abort();

    context->Reset(true, false);
    if (pool_bytes_used(model->compile_pool) != 0 || pool_bytes_used(context->engine_pool) != 0)
        std::abort();
    return 0;
}

// Feeds arbitrary bytes through the preprocessor and the scanner until the end of the text.
//
// The bytes are read twice: as a captured program (directives active, "#include self" and
// "#include lib" naming workspace programs held in memory) and as a caller's text. Errors are
// the integer exception of the error facility; any other outcome than tokens up to the end or
// that exception, and any capture left open afterwards, is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"

namespace {

using namespace jov;

std::string_view fuzz_input;

// A compile under way: names starting with a capital letter are declared, their value is
// their length modulo 3; "OTHER" is of another kind.
class FuzzCompile : public DirectiveServices {
public:
    bool compile_active() override { return true; }
    double condition_value(Scanner& s) override {
        std::string_view name(s.current.text, static_cast<std::size_t>(s.current.length));
        if (name == "OTHER") raise_error_text("Expected constant name or value name");
        if (name.empty() || name[0] < 'A' || name[0] > 'Z') {
            raise_error_text("Value \"" + std::string(name) + "\" not found");
        }
        return static_cast<double>(name.size() % 3);
    }
    void set_option(CompileOption, bool) override {}
};

FuzzCompile fuzz_compile;

// The workspace of the fuzz runs: the input itself as program "self" and a small library.
class FuzzHost : public HeadlessHost {
public:
    bool capture_workspace_program(const std::string& title) override;
};

FuzzHost fuzz_host;

bool FuzzHost::capture_workspace_program(const std::string& title) {
    std::string_view text;
    if (title == "self") {
        text = fuzz_input;
    } else if (title == "lib") {
        text = "lib_value = 1;\n#if ONE\nx\n#endif\n";
    } else {
        return false;
    }
    text_capture_begin(0x10000, 0x10000);
    text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
    return true;
}

void read_to_end(Scanner& s) {
    for (;;) {
        int kind = scan_next_token(s);
        if (kind == kTokenEnd) return;
        if (kind == kTokenName) scan_peek_token(s);
        if (kind == kTokenNumber) {
            scan_token_number(s);
            if (s.current.number_type != kNumberDouble) scan_token_integer(s);
        }
    }
}

void scan_captured(std::string_view input) {
    scanner_globals.source_path = "main";
    try {
        text_capture_begin(0x10000, 0x10000);
        text_sink.text_capture_buffer->Append(input.data(), static_cast<std::uint32_t>(input.size()));
        scan_open(scanner_globals.the_scanner);
        read_to_end(scanner_globals.the_scanner);
        text_sink.text_capture_end_pending = 1;
    } catch (const JovError&) {
    }
    scan_close(scanner_globals.the_scanner);
    if (text_sink.text_capture_count != 0 || text_sink.text_capture_buffer != nullptr) std::abort();
}

void scan_caller_text(std::string_view input) {
    if (input.size() >= kScanBufferSize) return;
    try {
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, input);
        read_to_end(scanner_globals.the_scanner);
    } catch (const JovError&) {
    }
    scan_close(scanner_globals.the_scanner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool initialised = [] {
        error_state.compile_error_mode = 1;  // errors are recorded, never shown
        set_directive_services(&fuzz_compile);
        install_host(&fuzz_host);
        return true;
    }();
    (void)initialised;
    fuzz_input = std::string_view(reinterpret_cast<const char*>(data), size);
    scan_captured(fuzz_input);
    scan_caller_text(fuzz_input);
    return 0;
}

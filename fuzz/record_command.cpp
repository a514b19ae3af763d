// The endpoint server's command file, as a server reads it from the shared working folder
// (where any process that may write there can put one): any bytes give a record command, or
// are refused. A record command names a plain file directly inside the folder, reads back the
// same from its own written form, and gives the server's file names without a folder in them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runs/parallel_recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RecordCommand command;
    const CommandCheck check = parse_record_command(text, command);
    if (check != CommandCheck::kRecord) return 0;
    if (!is_plain_file_name(command.title)) std::abort();
    // A title with a line end cannot come back from one line of the file.
    if (command.title.find('\n') != std::string::npos) std::abort();
    RecordCommand again;
    const std::string written = format_record_command(command);
    if (command.title.empty() || command.title.back() != '\r') {
        if (parse_record_command(written, again) != CommandCheck::kRecord) std::abort();
        if (again.title != command.title || !(again.range == command.range)) std::abort();
    }
    const std::string result = result_file_name(pid_file_name("host", 1), command.range);
    if (!is_plain_file_name(result)) std::abort();
    return 0;
}

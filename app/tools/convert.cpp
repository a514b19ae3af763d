// Converts workbooks into programs of the modelling language with the default conversion
// options, as the conversion dialog does, without the desktop: each BOOK (.xls, .xlsx or .xlsm)
// becomes BOOK.jov beside it, and with --display also BOOK_display.jov, the command program
// that prints the sheets. A workbook that cannot be converted has its error printed, and the
// tool ends with exit code 1 after trying the others.
// --options MASK converts with the options of that profile mask instead of the defaults.
// What the conversion writes to the session log (the warnings for what is not implemented, when
// the options do not suppress them) goes to standard error.
// Usage: jov_convert [--display] [--options MASK] BOOK...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/workbook/conversion.h"

namespace {

// The headless host whose session-log pane is standard error.
class ConvertHost : public jov::HeadlessHost {
public:
    void append_to_log_pane(std::string_view text, const jov::LogCharFormat*, int) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace jov;
    std::vector<std::string> books;
    bool display = false;
    int mask = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--display") {
            display = true;
        } else if (a == "--options" && i + 1 < argc) {
            mask = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
        } else {
            books.push_back(a);
        }
    }
    if (books.empty()) {
        std::fprintf(stderr, "Usage: jov_convert [--display] [--options MASK] BOOK...\n");
        return 2;
    }
    error_state.batch_mode = 1;
    ConvertHost log_to_stderr;
    install_host(&log_to_stderr);
    ConversionStages stages;
    int status = 0;
    for (const std::string& book : books) {
        default_convert_options();
        if (mask >= 0) convert_options = convert_options_from_mask(mask, convert_options);
        convert_options.display_procedure = display ? 1 : 0;
        WorkbookModel m;
        m.options = workbook_options_from_convert_options();
        m.warnings_displayed = false;
        stages.display_program.clear();
        try {
            const std::string header = convert_header_text(convert_options);
            const std::string program =
                run_workbook_conversion(m, book, header.c_str(), stages);
            if (!write_file(book + ".jov", program)) {
                std::fprintf(stderr, "%s: cannot write %s.jov\n", book.c_str(), book.c_str());
                status = 1;
                continue;
            }
            if (display && !write_file(book + "_display.jov", stages.display_program)) {
                std::fprintf(stderr, "%s: cannot write %s_display.jov\n", book.c_str(), book.c_str());
                status = 1;
            }
        } catch (const JovError& e) {
            std::fprintf(stderr, "%s: %s\n", book.c_str(), e.text().c_str());
            status = 1;
        }
    }
    return status;
}

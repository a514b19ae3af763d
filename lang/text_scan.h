// Helpers for scanning a program text outside a compile (the project tree's program scan, the
// name pickers): a guard that opens the scanner silently and puts its shared state back, and
// the cut of block comments that run over line ends.
#pragma once

#include <string>

#include "core/errors.h"
#include "lang/scanner.h"

namespace jov {

// Keeps the scanner's shared state and the error mode as they were, on every way out.
class ScanGuard {
public:
    explicit ScanGuard(Scanner& scanner)
        : scanner_(scanner),
          include_depth_(scanner_globals.include_depth),
          in_block_comment_(scanner_globals.in_block_comment),
          silent_(error_state.silent_errors) {
        scanner_construct(scanner_);
        scan_open(scanner_);
        error_state.silent_errors = 1;
    }
    ~ScanGuard() {
        scan_close(scanner_);
        scanner_globals.include_depth = include_depth_;
        scanner_globals.in_block_comment = in_block_comment_;
        error_state.silent_errors = silent_;
    }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

private:
    Scanner& scanner_;
    int include_depth_;
    int in_block_comment_;
    int silent_;
};

// Removes the comments of one line. `open` says a comment from an earlier line is still open,
// and is updated for the next line. Returns false when the whole line is inside a comment.
inline bool cut_comments(std::string& line, bool& open) {
    if (open) {
        const std::size_t close = line.find("*/");
        if (close == std::string::npos) return false;
        line.erase(0, close + 2);
        open = false;
    }
    const std::size_t start = line.rfind("/*");
    if (start != std::string::npos && line.find("*/", start + 2) == std::string::npos) {
        line.resize(start);
        open = true;
    }
    return true;
}

}  // namespace jov

// A workspace kept inside a workbook: its serialised bytes stored as numbers, one 32-bit word per
// cell, in the hidden sheet "Jov_WS", and the search for the workbook that holds it among the
// workbooks open in the spreadsheet program.
//
// Layout (shared with every program that reads such workbooks): cell k = 0, 1, 2, ... lies in
// column k div 65536 (from A) and row (k mod 65536) + 1. Cell 0 (A1) holds the workspace stamp,
// cell 1 (A2) the count N of words, cells 2 .. N + 1 the bytes as little-endian signed 32-bit
// words. The block written is A1 to the end cell: rows = min(65536, N + 2), columns =
// (N + 2) div 65536 + 1; its cells after N + 1 are 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"
#include "workspace/workbook_link.h"

namespace jov::sheetlink {

inline constexpr std::string_view kEmbeddedSheet = "Jov_WS";
inline constexpr std::int32_t kEmbeddedColumnCells = 65536;

// One request to the relay and its reply; false when no complete reply came.
using RelayCall = std::function<bool(const jov::relay::RelayMessage& request, jov::relay::RelayMessage& reply)>;

struct EmbeddedLayout {
    std::int64_t words = 0;    // N
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::string end_cell;      // "A5", "B65536", ...
};

// The layout for a serialised workspace of `byte_count` bytes (N = byte_count rounded up to a
// multiple of 4, divided by 4).
EmbeddedLayout embedded_layout(std::int64_t byte_count);

// The block's values row by row (as a range write takes them).
std::vector<double> embedded_block_values(std::int32_t stamp, std::string_view bytes,
                                          const EmbeddedLayout& layout);

// A cell's number as a stored word: taken unchanged when it is a 32-bit integer, else truncated
// toward zero. False for a number no 32-bit word can hold.
bool embedded_word_of(double value, std::int32_t& word);

// Where the search found the workbook.
enum EmbeddedFind : std::int32_t {
    kFindOtherFolderFailure = -2,  // a failure while a same-named workbook of another folder is open
    kFindNone = 0,
    kFindTaken = 1,                // a workbook of that path is open (or was opened)
    kFindCopy = 2,                 // another open workbook holds the workspace's stamp
};

// Looks for the workbook `path` among the open workbooks; with find_copy also for a copy saved
// under another name, recognised by `stamp` in A1 of its "Jov_WS" sheet (found_path gets its
// full path). With open_if_missing the workbook is opened when neither is found.
std::int32_t find_workspace_workbook(const RelayCall& call, const std::string& path,
                                     bool open_if_missing, bool match_folder, bool find_copy,
                                     std::int32_t stamp, std::string& found_path);

// Stores `bytes` (with the stamp) in the sheet of an open workbook, creating the sheet hidden
// when missing, and saves the workbook when asked. False with `error` set on failure; a failed
// write leaves the cells as far as they were written, and the workbook is saved only after a
// complete write.
bool save_embedded_workspace(const RelayCall& call, const std::string& workbook, std::string_view sheet,
                             std::string_view bytes, std::int32_t stamp, bool save_workbook,
                             std::string& error);

// Told before each piece of words is read: the words read so far and N. False stops the read.
using EmbeddedProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Reads the stored bytes back into `bytes`. Returns their count (N * 4), -1 when the stored data
// is not as laid out above (a count whose last word lies in an empty cell among them, found
// before the words are read), -2 with `error` set when the workbook is not open, has no such
// sheet or does not answer, or -3 when `progress` stopped the read. `stamp` is set only when
// A1 holds a number.
std::int64_t load_embedded_workspace(const RelayCall& call, const std::string& workbook,
                                     std::string_view sheet, std::string& bytes, std::int32_t& stamp,
                                     std::string& error, const EmbeddedProgress& progress = {});

// The workspace's road to workbooks: the relay reached through the program's client, started
// (with Calc) when nobody answers. Installed by the desktop program with install_workbook_link.
class RelayWorkbookLink final : public jov::WorkbookLink {
public:
    explicit RelayWorkbookLink(jov::RelayEndpoint endpoint) : client_(std::move(endpoint)) {}

    bool ensure_running() override;
    int find_workspace_workbook(const std::string& path, Mode mode, std::int32_t last_file_time,
                                std::string& replacement_path) override;
    std::int64_t load_embedded_workspace(const std::string& workbook, const std::string& sheet, int fd) override;
    bool save_embedded_workspace(const std::string& workbook, const std::string& sheet, std::uint64_t byte_count,
                                 int fd, std::int32_t last_file_time, bool save_workbook_too) override;

    // The text of the last failure (for the session log).
    const std::string& last_error() const { return error_; }

private:
    RelayCall call();

    jov::RelayClient client_;
    std::string error_;
};

// For the main frame when the program becomes active: asks a relay that already runs (never
// starting one, never opening a workbook) for another open workbook that holds the workspace
// of `path` with its stamp; kFindCopy with its full path in `found`, else kFindNone or kFindTaken.
std::int32_t find_workspace_copy(jov::RelayEndpoint endpoint, const std::string& path, std::int32_t stamp,
                                 std::string& found);

}  // namespace jov::sheetlink

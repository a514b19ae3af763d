/*
 * Keeps a string of bytes in a worksheet as a block of numbers and reads it back, sending each
 * workbook operation as a relay request through a RelayCall. Cell 0 of the block holds a stamp,
 * cell 1 the number of 32-bit words, and the words follow down each column in turn. Saving sizes
 * the block from the byte count and loading sizes it again from the stored word count, so both
 * depend on embedded_layout giving the same shape. A separate search finds the workbook among the
 * open ones by file name, or by the stamp in A1 when it was saved under another name. The
 * RelayWorkbookLink methods join these functions to a client connection and to file descriptors.
 */
#include "spreadsheet/link/embedded_workspace.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "core/pump.h"

namespace jov::sheetlink {

namespace r = jov::relay;
using r::RelayArg;
using r::RelayMessage;

namespace {

// The columns a block may use: one letter, A to Z.
constexpr std::int32_t kMaxColumns = 26;
// The most cells one read reply carries.
constexpr std::int32_t kReadChunk = r::kMaxReplyArgs;

// The column counts from 0 and the row from 1, so (2, 5) is "C5". Columns past 25 have no letter
// here; embedded_layout reports such a block with an empty end cell.
std::string cell_name(std::int32_t column, std::int64_t row) {
    return std::string(1, static_cast<char>('A' + column)) + std::to_string(row);
}

// False means that the exchange itself failed. Whether the request was carried out has to be read
// from the reply, as byte_ok does for commands that answer with one byte.
bool ask(const RelayCall& call, std::string_view command, std::vector<RelayArg> args, RelayMessage& reply) {
    return call(r::make_request(command, std::move(args)), reply);
}

bool byte_ok(const RelayMessage& m) {
    return m.args.size() == 1 && m.args[0].type == r::kArgByte && m.args[0].byte_value != 0;
}

// A failed exchange also counts as not open, so callers report both cases as a workbook that was
// not found.
bool is_open(const RelayCall& call, const std::string& path) {
    RelayMessage reply;
    return ask(call, r::kCmdFindWorkbook, {RelayArg::str(path)}, reply) && byte_ok(reply);
}

bool iequal(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal, given one end only, would read past a
    // shorter b. The casts are needed as tolower is undefined for negative char values.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The sheet's name as the workbook spells it, or empty when it has none of that name.
std::string find_sheet(const RelayCall& call, const std::string& workbook, std::string_view sheet, bool& answered) {
    RelayMessage reply;
    // answered separates a failed request from a sheet that does not exist, since both return an
    // empty name. An empty list is a valid answer, while a reply that starts with something other
    // than text is not.
    answered = ask(call, r::kCmdListSheets, {RelayArg::str(workbook)}, reply) &&
               (reply.args.empty() || reply.args[0].type == r::kArgText);
    if (!answered) return {};
    for (const RelayArg& a : reply.args)
        if (a.type == r::kArgText && iequal(a.text, sheet)) return a.text;
    return {};
}

// Leaves v unchanged when the argument is not a number, text included.
bool number_of(const RelayArg& a, double& v) {
    switch (a.type) {
    case r::kArgDouble: v = a.double_value; return true;
    case r::kArgFloat: v = a.float_value; return true;
    case r::kArgInt: case r::kArgInt2: v = a.int_value; return true;
    default: return false;
    }
}

// Keeps the trailing slash, so "/a/b.xls" gives "/a/". An empty result means that the path has no
// folder at all.
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last-write time of a file; 0 when it has none (a workbook never saved).
std::int64_t write_time(const std::string& path) {
    struct stat st {};
    // A name without a folder is not looked up, since stat would search the current directory and
    // might find an unrelated file.
    if (path.find('/') == std::string::npos || ::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// Derives the shape of the block from its byte count, for writing and reading alike. Bytes round
// up to whole words, so 5 bytes take 2 words and, with stamp and count, 4 cells. A block shorter
// than one column has just as many rows as cells; a longer one uses full columns.
EmbeddedLayout embedded_layout(std::int64_t byte_count) {
    EmbeddedLayout l;
    l.words = (std::max<std::int64_t>(byte_count, 0) + 3) / 4;
    const std::int64_t cells = l.words + 2;
    l.rows = static_cast<std::int32_t>(std::min<std::int64_t>(kEmbeddedColumnCells, cells));
    l.columns = static_cast<std::int32_t>(cells / kEmbeddedColumnCells + 1);
    // An empty end cell signals a block too wide for columns A to Z. Callers must test it before
    // building a range.
    l.end_cell = l.columns <= kMaxColumns ? cell_name(l.columns - 1, l.rows) : std::string();
    return l;
}

// Expects the layout made from the size of the same bytes. Cells are numbered down the columns but
// the result is ordered row by row, as the write request takes them. With 4 rows and 2 columns,
// cell 5 is row 1, column 1 and lands at index 3. Cells beyond the last word keep the initial 0.
std::vector<double> embedded_block_values(std::int32_t stamp, std::string_view bytes, const EmbeddedLayout& l) {
    std::vector<double> v(static_cast<std::size_t>(l.rows) * static_cast<std::size_t>(l.columns), 0.0);
    auto put = [&](std::int64_t k, double x) {
        std::int64_t row = k % l.rows, col = k / l.rows;
        v[static_cast<std::size_t>(row * l.columns + col)] = x;
    };
    put(0, stamp);
    put(1, static_cast<double>(l.words));
    for (std::int64_t w = 0; w < l.words; ++w) {
        // The first byte is the lowest, and positions past the end count as 0: the two bytes "AB"
        // become 0x4241, or 16961.
        std::uint32_t u = 0;
        for (int b = 0; b < 4; ++b) {
            std::size_t at = static_cast<std::size_t>(w * 4 + b);
            std::uint8_t byte = at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
            u |= static_cast<std::uint32_t>(byte) << (8 * b);
        }
        // The word is stored as a signed number, so four 0xFF bytes become -1. A double holds
        // every 32-bit integer exactly, so no bits are lost.
        put(w + 2, static_cast<double>(static_cast<std::int32_t>(u)));
    }
    return v;
}

// Drops any fraction towards zero and leaves word unchanged on failure. Infinity, NaN and the
// range are checked while the value is still a double, because casting one that does not fit is
// undefined.
bool embedded_word_of(double value, std::int32_t& word) {
    if (!std::isfinite(value)) return false;
    double t = std::trunc(value);
    if (t < -2147483648.0 || t > 2147483647.0) return false;
    word = static_cast<std::int32_t>(t);
    return true;
}

// Searches the open workbooks by name, then by stamp if find_copy is set, and asks for the file to
// be opened when both find nothing. found_path is written for kFindCopy alone. If the list of
// workbooks cannot be had, the result is kFindNone and no opening is tried.
std::int32_t find_workspace_workbook(const RelayCall& call, const std::string& path, bool open_if_missing,
                                     bool match_folder, bool find_copy, std::int32_t stamp,
                                     std::string& found_path) {
    RelayMessage open_books;
    if (!ask(call, "ListWorkbooks", {}, open_books)) return kFindNone;
    std::vector<std::string> books;
    for (const RelayArg& a : open_books.args)
        if (a.type == r::kArgText) books.push_back(a.text);

    const std::string folder = folder_of(path);
    const std::string file = name_of(path);
    std::int32_t result = kFindNone;
    bool other_folder = false;
    std::string taken;
    std::int64_t taken_time = 0;

    // By name: the workbook of that file name, in that folder when asked.
    for (const std::string& b : books) {
        const std::string b_folder = folder_of(b), b_name = name_of(b);
        if (!iequal(b_name, file)) continue;
        // A workbook with neither folder nor dot in its name has not been saved yet, so it has no
        // folder to compare and matches on its name alone.
        const bool unsaved = b_folder.empty() && b_name.find('.') == std::string::npos;
        // Folders are compared exactly: on this system two folders that differ in case are two.
        if (match_folder && !unsaved && b_folder != folder) {
            other_folder = true;
            continue;
        }
        result = kFindTaken;
        taken = b;
        // This is the time of the file at the requested path, which may be 0. The search for
        // copies uses it to pass over older files.
        taken_time = write_time(path);
        break;
    }

    // A copy saved under another name holds the same stamp.
    if (find_copy) {
        // A copy found here wins over a match by name. When a match exists, that workbook and
        // files older than the requested one are skipped; without a match, each open workbook is
        // examined.
        for (const std::string& b : books) {
            const std::int64_t t = write_time(b);
            if (!taken.empty() && (b == taken || t < taken_time)) continue;
            bool answered = false;
            std::string sheet = find_sheet(call, b, kEmbeddedSheet, answered);
            // A workbook that gives no answer is passed over like one without the sheet, so a
            // single failure does not end the search.
            if (sheet.empty()) continue;
            RelayMessage a1;
            double v = 0;
            std::int32_t word = 0;
            // Reading A1 alone is enough, as it holds the stamp. The number goes through the same
            // conversion to a word as in loading before it is compared.
            if (ask(call, r::kCmdReadRange, {RelayArg::str(b), RelayArg::str(sheet), RelayArg::str("A1")}, a1) &&
                a1.args.size() == 1 && number_of(a1.args[0], v) && embedded_word_of(v, word) && word == stamp) {
                found_path = b;
                return kFindCopy;
            }
        }
    }

    if (result == kFindNone && open_if_missing) {
        RelayMessage opened;
        if (ask(call, r::kCmdOpenWorkbook, {RelayArg::str(path)}, opened) && byte_ok(opened)) return kFindTaken;
        // Tells a plain failure to open from one where a workbook of the same name was already
        // open from another folder.
        return match_folder && other_folder ? kFindOtherFolderFailure : kFindNone;
    }
    return result;
}

namespace {

// The file name of a workbook path: the part after its last folder separator.
std::string file_name_of(const std::string& workbook) {
    const std::size_t slash = workbook.find_last_of('/');
    return slash == std::string::npos ? workbook : workbook.substr(slash + 1);
}

}  // namespace

bool save_embedded_workspace(const RelayCall& call, const std::string& workbook, std::string_view sheet_in,
                             std::string_view bytes, std::int32_t stamp, bool save_workbook, std::string& error) {
    if (!is_open(call, workbook)) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "GetExcelSheet failed, workbook %s not found.", file_name_of(workbook).c_str());
        error = buf;
        return false;
    }
    // Set in advance so that each failed step below can simply return false. It is cleared at the
    // end, once everything has succeeded.
    error = "Error writing data to Excel";
    bool answered = false;
    std::string sheet = find_sheet(call, workbook, sheet_in, answered);
    // This test must come before the one for an empty name; otherwise a failed request would look
    // like a missing sheet and one would be added.
    if (!answered) return false;
    if (sheet.empty()) {
        // A new sheet is added hidden; the sheet the user looks at stays active.
        sheet = std::string(sheet_in);
        RelayMessage added;
        if (!ask(call, "AddSheet", {RelayArg::str(workbook), RelayArg::str(sheet), RelayArg::byte(1)}, added) ||
            !byte_ok(added))
            return false;
    }
    const EmbeddedLayout l = embedded_layout(static_cast<std::int64_t>(bytes.size()));
    // A block that would end after column Z cannot be addressed.
    if (l.end_cell.empty()) return false;
    std::vector<double> values = embedded_block_values(stamp, bytes, l);
    // The request carries workbook, sheet and range, and then one number per cell of that range,
    // row by row.
    std::vector<RelayArg> args;
    args.reserve(values.size() + 3);
    args.push_back(RelayArg::str(workbook));
    args.push_back(RelayArg::str(sheet));
    args.push_back(RelayArg::str("A1:" + l.end_cell));
    for (double v : values) args.push_back(RelayArg::real(v));
    RelayMessage written;
    if (!ask(call, r::kCmdWriteRange, std::move(args), written) || !byte_ok(written)) return false;
    // By now the block is in the open workbook. A failure here concerns just the saving of its
    // file.
    if (save_workbook) {
        RelayMessage saved;
        if (!ask(call, "SaveWorkbook", {RelayArg::str(workbook)}, saved) || !byte_ok(saved)) return false;
    }
    error.clear();
    return true;
}

// Returns the number of bytes read, -1 when the cells do not form a valid block, -2 when a
// workbook, sheet or reply is missing, and -3 when cancelled. On any negative result bytes is
// empty. The count is a multiple of four, so 5 saved bytes come back as 8 with zeros at the end.
std::int64_t load_embedded_workspace(const RelayCall& call, const std::string& workbook, std::string_view sheet_in,
                                     std::string& bytes, std::int32_t& stamp, std::string& error,
                                     const EmbeddedProgress& progress) {
    bytes.clear();
    if (!is_open(call, workbook)) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "GetExcelSheet failed, workbook %s not found.", file_name_of(workbook).c_str());
        error = buf;
        return -2;
    }
    bool answered = false;
    std::string sheet = find_sheet(call, workbook, sheet_in, answered);
    if (sheet.empty()) {
        if (!answered) {
            error = "Error writing data to Excel";
            return -2;
        }
        // An exact comparison; the calling method brings the name to the standard spelling first
        // through stored_sheet.
        if (sheet_in == kEmbeddedSheet) {
            // Named by the workbook's folder and file name, which is the path it was opened by.
            error = workbook + " does not contain an embedded workspace.";
        } else {
            char buf[512];
            // The view need not end in a zero, so its length is passed along. The cap of 400
            // leaves room in the buffer for the rest of the message.
            std::snprintf(buf, sizeof buf, "GetExcelSheet failed, worksheet %.*s not found.",
                          static_cast<int>(std::min<std::size_t>(sheet_in.size(), 400)), sheet_in.data());
            error = buf;
        }
        return -2;
    }
    RelayMessage head;
    if (!ask(call, r::kCmdReadRange, {RelayArg::str(workbook), RelayArg::str(sheet), RelayArg::str("A1:A2")}, head)) {
        error = "Error writing data to Excel";
        return -2;
    }
    if (head.args.size() != 2) return -1;
    double v = 0;
    std::int32_t word = 0;
    // A stamp that is not a number does not stop the load; the caller's value simply stays.
    if (number_of(head.args[0], v) && embedded_word_of(v, word)) stamp = word;
    std::int32_t n = 0;
    if (!number_of(head.args[1], v) || !embedded_word_of(v, n)) return -1;
    // A count below zero, or one whose block would end after column Z, was never written.
    if (n < 0) return -1;
    // The count is widened before it is multiplied, so a large value in A2 cannot overflow.
    const EmbeddedLayout l = embedded_layout(static_cast<std::int64_t>(n) * 4);
    if (l.end_cell.empty()) return -1;
    // Index of the last word's cell: the stamp is 0, the count is 1, and the n words run from 2 to
    // n + 1.
    const std::int64_t last = static_cast<std::int64_t>(n) + 1;
    // A block is written whole, its last word included: a count that reaches past the cells the
    // sheet holds is refused before any of them is read (an empty cell reads as 0 among
    // numbers, so the words alone would not show it). Its text tells an empty cell from a 0.
    if (n > 0) {
        RelayMessage end;
        // For a block that fits one column, n = 3 gives last = 4 and 5 rows, so the cell asked for
        // is A5.
        const std::string cell = cell_name(static_cast<std::int32_t>(last / l.rows), last % l.rows + 1);
        if (!ask(call, r::kCmdReadFormulas, {RelayArg::str(workbook), RelayArg::str(sheet), RelayArg::str(cell)}, end)) {
            error = "Error writing data to Excel";
            return -2;
        }
        if (end.args.size() != 1 || end.args[0].type != r::kArgText || end.args[0].text.empty()) return -1;
    }

    // Memory is reserved after the end cell has been confirmed, so a wrong count in A2 does not
    // lead to a large allocation.
    bytes.reserve(static_cast<std::size_t>(n) * 4);
    // Cells 2 .. N + 1, down each column, in pieces a reply can carry.
    std::int64_t k = 2;
    while (k <= last) {
        // Called before each piece with the words read so far and the total. An empty block skips
        // the loop, so it makes no call and returns 0.
        if (progress && !progress(k - 2, n)) {
            bytes.clear();
            error = "Cancelled";
            return -3;
        }
        const std::int32_t col = static_cast<std::int32_t>(k / l.rows);
        const std::int64_t row = k % l.rows;
        // A piece is limited by what a reply carries, by the rest of the column and by the rest of
        // the block. It stays within one column, so the values arrive in word order. With 100
        // rows, k = 95 and enough words left, and a reply of 5 cells or more, the range is
        // A96:A100 and the next piece starts at B1.
        const std::int64_t count = std::min<std::int64_t>({kReadChunk, l.rows - row, last - k + 1});
        RelayMessage part;
        const std::string range = cell_name(col, row + 1) + ":" + cell_name(col, row + count);
        if (!ask(call, r::kCmdReadRange, {RelayArg::str(workbook), RelayArg::str(sheet), RelayArg::str(range)}, part)) {
            bytes.clear();
            error = "Error writing data to Excel";
            return -2;
        }
        // A shorter or longer reply would shift the words after it, so the whole load is given up.
        if (static_cast<std::int64_t>(part.args.size()) != count) { bytes.clear(); return -1; }
        for (const RelayArg& a : part.args) {
            if (!number_of(a, v) || !embedded_word_of(v, word)) { bytes.clear(); return -1; }
            // Undoes the packing in embedded_block_values, lowest byte first. Going through an
            // unsigned value keeps the shifts well defined for negative words.
            const std::uint32_t u = static_cast<std::uint32_t>(word);
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
        }
        k += count;
    }
    return static_cast<std::int64_t>(n) * 4;
}

namespace {

// The sheet name as stored: the workspace's own spelling of it is taken in any case.
std::string stored_sheet(const std::string& sheet) {
    return iequal(sheet, kEmbeddedSheet) ? std::string(kEmbeddedSheet) : sheet;
}

}  // namespace

// Connects when first used and again if the connection has dropped. The returned function holds
// this object's address, so it must not outlive the link.
RelayCall RelayWorkbookLink::call() {
    return [this](const RelayMessage& q, RelayMessage& reply) {
        if (!client_.connected() && !client_.connect()) return false;
        return client_.exchange(q, reply);
    };
}

bool RelayWorkbookLink::ensure_running() {
    if (client_.connected()) return true;
    if (client_.connect()) return true;
    // The client's error text is taken over just when connecting fails; otherwise error_ keeps its
    // earlier content.
    error_ = client_.last_error();
    return false;
}

int RelayWorkbookLink::find_workspace_workbook(const std::string& path, Mode mode, std::int32_t last_file_time,
                                               std::string& replacement_path) {
    std::string found;
    const bool save = mode == Mode::Save;
    // Copies are looked for in Save mode alone. last_file_time is the stamp compared with A1, the
    // same value that save_embedded_workspace stores there.
    const std::int32_t r = sheetlink::find_workspace_workbook(call(), path, true, true, save, last_file_time, found);
    if (r == kFindCopy) replacement_path = found;
    return r;
}

// Loads the block into memory first and then writes it to fd, so a failed or cancelled load writes
// nothing there. On success it returns the stamp, not a byte count.
std::int64_t RelayWorkbookLink::load_embedded_workspace(const std::string& workbook, const std::string& sheet,
                                                        int fd) {
    std::string bytes;
    std::int32_t stamp = 0;
    // The words are read in pieces under the cancel dialog the program shows meanwhile, with
    // how far the read is.
    const auto progress = [](std::int64_t done, std::int64_t total) {
        char text[96];
        std::snprintf(text, sizeof text, "Reading the embedded workspace (%lld of %lld words) ...",
                      static_cast<long long>(done), static_cast<long long>(total));
        pump_state.theRunStatus.SetText(text);
        // Any nonzero result from the message pump stops the load before its next piece.
        return pump_messages_check_cancel(0) == 0;
    };
    const std::int64_t n =
        sheetlink::load_embedded_workspace(call(), workbook, stored_sheet(sheet), bytes, stamp, error_, progress);
    if (n < 0) return -1;
    std::size_t at = 0;
    // write may accept fewer bytes than offered, so the loop goes on from where it stopped. The
    // descriptor is then set back to its start for the caller to read.
    while (at < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (w <= 0) {
            error_ = "Error writing data to Excel";
            return -1;
        }
        at += static_cast<std::size_t>(w);
    }
    ::lseek(fd, 0, SEEK_SET);
    // Widened through an unsigned type so that a negative stamp is not mistaken for the failure
    // value: a stamp of -1 comes back as 4294967295.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(stamp));
}

// The block's size follows from byte_count, not from how much the file delivers. last_file_time
// becomes the stamp in A1, by which a later search can recognise a copy.
bool RelayWorkbookLink::save_embedded_workspace(const std::string& workbook, const std::string& sheet,
                                                std::uint64_t byte_count, int fd, std::int32_t last_file_time,
                                                bool save_workbook_too) {
    std::string bytes(static_cast<std::size_t>(byte_count), '\0');
    std::size_t at = 0;
    // The words are read from the file as they are; a short file leaves zeros.
    while (at < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + at, bytes.size() - at);
        if (r <= 0) break;
        at += static_cast<std::size_t>(r);
    }
    return sheetlink::save_embedded_workspace(call(), workbook, stored_sheet(sheet), bytes, last_file_time,
                                              save_workbook_too, error_);
}

// Makes a connection of its own and neither opens a workbook nor asks for one to be opened. A
// failed connection gives kFindNone, the same as finding nothing. found is set for kFindCopy, but
// the result can also be kFindTaken when the workbook itself is open. The endpoint is taken by
// value, so clearing a field does not affect the caller's.
std::int32_t find_workspace_copy(jov::RelayEndpoint endpoint, const std::string& path, std::int32_t stamp,
                                 std::string& found) {
    endpoint.relay_program.clear();
    jov::RelayClient client(std::move(endpoint));
    if (!client.connect()) return kFindNone;
    RelayCall call = [&client](const RelayMessage& q, RelayMessage& reply) { return client.exchange(q, reply); };
    return find_workspace_workbook(call, path, false, true, true, stamp, found);
}

}  // namespace jov::sheetlink

// The messages between the program and the spreadsheet relay (jov-sheetrelay).
//
// Requests and replies share one little-endian layout without padding:
//   int32 word 1 (0 in every request), int32 word 2 (1 in every request but
//   "CloseServer", which carries a random number 0..32767), the command name
//   as a NUL-terminated text (not empty), int32 argument count, then for each
//   argument an int32 type code and its value bytes.
// Both sides link this codec, so the bytes are defined in one place.
//
// The connection and its check, shared by the program and the relay:
// - The relay listens on a Unix socket (default) in a folder only the user
//   can enter, or on TCP 127.0.0.1 with a port from the profile.
// - Every connection begins with the exchange of proofs of relay_auth.h:
//   both ends show that they hold the key kept in the file relay_key_path()
//   (mode 0600, in the same private folder) without sending it. Before that
//   the relay carries out no other command and takes no message longer than
//   kMaxMessageBeforeAuth; a wrong proof is answered with 0 and the
//   connection is closed. On a Unix socket the relay also checks that the
//   peer runs under its own user id.
// - The relay program is started as
//     jov-sheetrelay --socket PATH | --port N, --key-file PATH
//                    [--office PATH of the spreadsheet program to start]
//   and creates the key file when it is missing (load_or_create_relay_key). The program starts it only
//   from its own folder or from the profile's configured path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jov::relay {

// Type codes of an argument.
enum ArgType : std::int32_t {
    kArgNone = 0,     // a slot not filled (never on the wire)
    kArgError = 1,    // error marker, 4-byte code (replies only)
    kArgEmpty = 10,   // empty, 4 zero bytes (requests only)
    kArgInt = 11,     // int32
    kArgInt2 = 12,    // int32
    kArgFloat = 13,   // float32
    kArgDouble = 14,  // float64
    kArgByte = 15,    // one byte (a truth value)
    kArgText = 16,    // NUL-terminated text
};

inline constexpr std::int32_t kMaxReplyArgs = 1024;
// A request may carry a whole range of values (count + 3 arguments).
inline constexpr std::int32_t kMaxRequestArgs = 1 << 22;
// The longest command name and text accepted from the other side.
inline constexpr std::size_t kMaxCommandName = 255;
inline constexpr std::size_t kMaxText = 1 << 24;
// The longest message the relay takes before the connection has proved itself, and the
// longest after that.
inline constexpr std::size_t kMaxMessageBeforeAuth = 4096;
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
// Header bytes before the name, and the shortest possible header.
inline constexpr std::size_t kMinHeaderBytes = 14;

// Command names.
inline constexpr std::string_view kCmdAuthenticate = "Authenticate";
// OpenWorkbook t path [, b 1 to open the workbook read-only]; the second
// argument is sent only when it is 1.
inline constexpr std::string_view kCmdOpenWorkbook = "OpenWorkbook";
inline constexpr std::string_view kCmdCloseServer = "CloseServer";
inline constexpr std::string_view kCmdSetCalcMode = "SetExcelCalcMode";
inline constexpr std::string_view kCmdWriteRange = "WriteExcelRange";
inline constexpr std::string_view kCmdReadRange = "ReadExcelRange";
inline constexpr std::string_view kCmdGetRangeNames = "GetRangeNames";
// ActivateRange t path, t range [, t display, t xauthority]: with the two texts more, the
// range is shown to the user in a visible Calc on that X display (kErrorNoDisplay when the
// display is empty); without them it is only selected in the relay's own Calc.
inline constexpr std::string_view kCmdActivateRange = "ActivateRange";
inline constexpr std::string_view kCmdCalculateNow = "CalculateNow";
// Further commands for the operations around a run and the link dialogs.
// Arguments and replies (t = text, i = int32, d = double, b = byte):
//   GetExcelCalcMode            -> i mode (1 manual, 3 automatic), or error
//   ReadExcelFormulas t path, t sheet, t range
//                               -> t per cell (the formula, or the constant
//                                  as typed), or error
//   WriteExcelFormulas t path, t sheet, t range, t per cell -> b
//   WriteExcelArrayFormula t path, t sheet, t range, t formula -> b
//   GetRangeShape t path, t sheet, t range -> i rows, i columns, or error
//   GetScreenUpdating           -> b
//   SetScreenUpdating b on      -> b
//   GetStatusBar                -> t text (empty: the program's own)
//   SetStatusBar t text         -> b
//   RunMacro t name, then the macro's arguments -> the macro's result
//                                  (one argument), or error. Workbooks are
//                                  loaded with their macros off; this runs
//                                  one for the call (the program asks only
//                                  after the user allowed it)
//   CloseWorkbook t path, b save [, b only a workbook the relay loaded itself:
//                                  one the user has open, or none, is left and
//                                  answers 1] -> b
//   FindWorkbook t path         -> b open (without opening it)
//   ListSheets t path           -> t per sheet, or error
// ReadExcelRange answers one argument per cell in row-major order: d a
// number, t a text, b a truth value, 1 an error value (kErrorNull..kErrorNA);
// an empty cell is an empty text.
// A command that fails answers the error marker with an SCODE-like code,
// optionally followed by one text with the detail; kErrorBusy asks the
// program to send the request again after a pause.
inline constexpr std::int32_t kErrorNull = 2000;   // #NULL!
inline constexpr std::int32_t kErrorDiv0 = 2007;   // #DIV/0!
inline constexpr std::int32_t kErrorValue = 2015;  // #VALUE!
inline constexpr std::int32_t kErrorRef = 2023;    // #REF!
inline constexpr std::int32_t kErrorName = 2029;   // #NAME?
inline constexpr std::int32_t kErrorNum = 2036;    // #NUM!
inline constexpr std::int32_t kErrorNA = 2042;     // #N/A
// A cell whose formula calls one of its workbook's macros, which do not run in formulas:
// #VALUE! in the workbook, told apart so that the program can say why.
inline constexpr std::int32_t kErrorMacroNotRun = 2100;
inline constexpr std::int32_t kErrorBusy = static_cast<std::int32_t>(0x8001010Au);
// A change refused by the spreadsheet program (a protected sheet, for one); the
// detail is the program's own description.
inline constexpr std::int32_t kErrorRefused = static_cast<std::int32_t>(0x800A03ECu);
inline constexpr std::int32_t kErrorFailed = static_cast<std::int32_t>(0x80004005u);
// A read of a range with more cells than one reply carries (kMaxReplyArgs),
// followed by i rows and i columns of the range: the program asks for it in
// pieces, ReadExcelRange or ReadExcelFormulas with two more arguments,
// i first cell (row-major, from 0) and i count (1 to kMaxReplyArgs).
inline constexpr std::int32_t kErrorTooManyCells = static_cast<std::int32_t>(0x8000000Bu);
// The spreadsheet program is not running and could not be started; the detail
// text says why.
inline constexpr std::int32_t kErrorNoSpreadsheet = static_cast<std::int32_t>(0x800401E3u);
// A workbook is to be shown, but the program that asks has no display to show it on.
inline constexpr std::int32_t kErrorNoDisplay = static_cast<std::int32_t>(0x800401E4u);
// (path) Starts the spreadsheet program from the path (a folder or the program;
// empty: the one the relay has) when it is not running, or from another path:
// one byte 1, or kErrorNoSpreadsheet with the reason. The relay starts no path
// a request names but the one the user's profile names ("PathEXCEL"), which
// the program writes there first.
inline constexpr std::string_view kCmdStartSpreadsheet = "StartSpreadsheet";
inline constexpr std::string_view kCmdGetCalcMode = "GetExcelCalcMode";
inline constexpr std::string_view kCmdReadFormulas = "ReadExcelFormulas";
inline constexpr std::string_view kCmdWriteFormulas = "WriteExcelFormulas";
inline constexpr std::string_view kCmdWriteArrayFormula = "WriteExcelArrayFormula";
inline constexpr std::string_view kCmdGetRangeShape = "GetRangeShape";
inline constexpr std::string_view kCmdGetScreenUpdating = "GetScreenUpdating";
inline constexpr std::string_view kCmdSetScreenUpdating = "SetScreenUpdating";
inline constexpr std::string_view kCmdGetStatusBar = "GetStatusBar";
inline constexpr std::string_view kCmdSetStatusBar = "SetStatusBar";
inline constexpr std::string_view kCmdRunMacro = "RunMacro";
inline constexpr std::string_view kCmdCloseWorkbook = "CloseWorkbook";
inline constexpr std::string_view kCmdFindWorkbook = "FindWorkbook";
inline constexpr std::string_view kCmdListSheets = "ListSheets";
// The names of a workbook that refer to one of its ranges, six arguments a name: the name (a
// sheet's own as "Sheet!Name"), the reference as "=Sheet!$B$2:$D$4", a byte set when a cell
// of the range holds a formula, and the cell, row and column counts.
inline constexpr std::string_view kCmdGetRangeNameReferences = "GetRangeNameReferences";

// One argument. Only the field of its type is meaningful.
struct RelayArg {
    std::int32_t type = kArgNone;
    std::int32_t int_value = 0;     // codes 1, 11, 12
    float float_value = 0.0f;       // code 13
    double double_value = 0.0;      // code 14
    std::uint8_t byte_value = 0;    // code 15
    std::string text;               // code 16

    static RelayArg error(std::int32_t code);
    static RelayArg empty();
    static RelayArg integer(std::int32_t v);
    static RelayArg integer2(std::int32_t v);
    static RelayArg real32(float v);
    static RelayArg real(double v);
    static RelayArg byte(std::uint8_t v);
    static RelayArg str(std::string_view v);

    bool operator==(const RelayArg& other) const;
};

struct RelayMessage {
    std::int32_t word1 = 0;
    std::int32_t word2 = 1;
    std::string command;
    std::vector<RelayArg> args;

    bool operator==(const RelayMessage& other) const = default;
};

// A request with word 1 = 0 and word 2 = 1.
RelayMessage make_request(std::string_view command, std::vector<RelayArg> args = {});

// The encoded length of a message: the name's length + 13 plus, per
// argument, 4 + its value bytes.
std::size_t encoded_size(const RelayMessage& message);

// Encodes a message. False (and `out` untouched) when it cannot be sent as
// it is: an empty name, a NUL inside the name or a text, a type code that
// has no encoding, or more arguments than an int32 counts.
bool encode_message(const RelayMessage& message, std::string& out);

enum class MessageKind { Request, Reply };
enum class DecodeStatus { NeedMore, Complete, Invalid };

// Decodes one message from a byte stream that may arrive in pieces of any
// size. A message is complete only when as many arguments as its header
// counts have been decoded (a header counting none completes at once).
// Replies accept the codes 1, 11-16 and at most 1024 arguments; requests the
// codes 10-16 and at most kMaxRequestArgs.
class MessageDecoder {
public:
    explicit MessageDecoder(MessageKind kind);

    // The most bytes one message may take (0: no limit but the counts'); a longer one is
    // Invalid as soon as its bytes pass the limit, so the decoder never holds more.
    void set_byte_limit(std::size_t bytes) { limit_ = bytes; }

    // Takes bytes; `consumed` gets how many were used. Bytes after the end of
    // a complete message are not consumed. After Invalid the decoder stays
    // invalid until reset.
    DecodeStatus feed(const char* data, std::size_t size, std::size_t& consumed);
    DecodeStatus feed(std::string_view bytes) {
        std::size_t consumed = 0;
        return feed(bytes.data(), bytes.size(), consumed);
    }

    DecodeStatus status() const { return status_; }
    // True once the header has been read.
    bool has_header() const { return have_header_; }
    // The message so far; complete when status() is Complete.
    const RelayMessage& message() const { return message_; }
    RelayMessage take();
    void reset();

private:
    DecodeStatus step();

    MessageKind kind_;
    DecodeStatus status_ = DecodeStatus::NeedMore;
    bool have_header_ = false;
    std::int32_t expected_ = 0;
    std::size_t limit_ = 0;
    std::size_t taken_ = 0;  // bytes of the message taken so far
    std::string pending_;  // bytes of an element not yet complete
    RelayMessage message_;
};

// Decodes one whole message held in `bytes` (nothing more, nothing less).
bool decode_message(std::string_view bytes, MessageKind kind, RelayMessage& out);

// The private folder of the link ($XDG_RUNTIME_DIR/jov, else
// /tmp/jov-<uid>), created with mode 0700 when missing. Empty, with `error`
// set, when it cannot be made or is not the user's own private folder.
std::string relay_private_dir(std::string* error = nullptr);
// The default socket and key file inside that folder.
std::string relay_default_socket_path(const std::string& dir);
std::string relay_key_path(const std::string& dir);
// Reads the key from `path`, creating it (32 random hex digits, mode 0600)
// when missing. Empty when the file cannot be read or made, when it is
// readable by others, or when it holds no key (parse_relay_key).
std::string load_or_create_relay_key(const std::string& path, std::string* error = nullptr);
// The key in a key file's bytes: kMinKeyDigits to kMaxKeyDigits hex digits,
// optionally followed by a line end. Empty, with `error` set, for anything
// else.
inline constexpr std::size_t kMinKeyDigits = 32;
inline constexpr std::size_t kMaxKeyDigits = 128;
std::string parse_relay_key(std::string_view bytes, std::string* error = nullptr);
// Compares two keys in time independent of where they differ.
bool relay_keys_equal(std::string_view a, std::string_view b);

}  // namespace jov::relay

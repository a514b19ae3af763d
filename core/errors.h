// The program's one error and message facility.
//
// Every error in the compiler, the engine, the file readers and the links is raised through the
// raisers below: the engine state is cleaned up through the hooks the higher layers install,
// the message is shown or logged, and a JovError carrying the message number and text is thrown
// to the boundary of the work (run wrapper, compile driver, command-program runner, automation
// method), which reads the text from it.
//
// Message boxes and questions all go through `message_box`: it answers by itself in batch and
// automation mode and otherwise asks the installed host (core/host_interface.h) to show the box.
//
// The error state is each thread's own: the GUI thread's modes are the ones the program's entry
// sets, and a thread starts with the modes the GUI thread has then. A thread that works for a
// parallel loop reports nothing itself (WorkerErrors) and hands its errors to the loop's caller.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>

namespace jov {

// ---- Error state (owned here; set by the batch runner, automation and compile driver) ------
inline constexpr std::size_t kMessageBufferSize = 8192;
inline constexpr std::size_t kMaxErrorMessageLength = 1024;

struct ErrorState {
    int batch_mode = 0;              // no box is ever shown while set
    int log_mode = 0;                // 0, 1 or 2: copy messages and errors to the session log
    int compile_error_mode = 0;      // 1 driver reports compile errors itself, 2 automation/batch,
                                     // 0 idle
    int started_for_automation = 0;  // the program was started by an automation client
    int silent_errors = 0;  // errors are neither shown nor logged (a background program scan)
    // The text of the last error raised with one, also when the error only went to the log:
    // for a caller that tells the reason of a failure to someone who saw neither box nor log.
    std::string last_error_text;

    char message_buffer[kMessageBufferSize] = {};  // shared buffer for formatting messages

    // Re-entry flags of abort_with_error; all 0 outside an abort.
    int abort_in_message = 0;
    int abort_in_cleanup = 0;
    int abort_in_report = 0;

    // Action run once after the error box of the next error has been closed (for example to
    // open the definition of the node the error is about). It should post its work to the
    // event loop. Empty when none is pending.
    std::function<void()> error_followup_message;

    // Back to the state at start: interactive, nothing logged, no abort under way.
    void reset() { *this = ErrorState{}; }
};
extern thread_local ErrorState error_state;

// A thread's errors while it works for a parallel loop: shown nowhere and logged nowhere (the
// caller reports them), and no session-wide clean-up runs for them.
// Boxes answer as in batch mode, and the thread's error modes stay as they are, so that a thread
// starting meanwhile takes the GUI thread's modes unchanged.
class WorkerErrors {
public:
    WorkerErrors();
    ~WorkerErrors();
    WorkerErrors(const WorkerErrors&) = delete;
    WorkerErrors& operator=(const WorkerErrors&) = delete;
};
// True on a thread inside a WorkerErrors.
bool in_worker_errors();

// ---- Error texts --------------------------------------------------------------------------
// The engine's message numbers: one per text of engine_error_messages, named after the text.
// Entries 0 to 3 of the table are empty; kErrNone marks an error raised by its text.
enum EngineError : int {
    kErrNone = 0,
    kErrInsufficientMemory = 4,
    kErrExpectedLeftBrace = 5,
    kErrExpectedRightBrace = 6,
    kErrExpectedEqualSign = 7,
    kErrExpectedSemicolon = 8,
    kErrExpectedComma = 9,
    kErrExpectedPeriod = 10,
    kErrExpectedRightParen = 11,
    kErrExpectedColon = 12,
    kErrTooManyValues = 13,
    kErrTooFewInitializers = 14,
    kErrConditioningEventTwice = 15,
    kErrEventAlreadyActive = 16,
    kErrEventAlreadySet = 17,
    kErrRunCancelled = 18,
    kErrEndpointLacksEvent = 19,
    kErrExpectedEventName = 20,
    kErrExpectedStateName = 21,
    kErrStateTwice = 22,
    kErrSubspaceModified = 23,
    kErrExpectedChanceEvent = 24,
    kErrStringDependsOnEvents = 25,
    kErrExpectedUnsignedInteger = 26,
    kErrConstChanged = 27,
    kErrExpectedValueName = 28,
    kErrArrayReferenceInvalid = 29,
    kErrConstantRequired = 30,
    kErrTooManyArguments = 31,
    kErrExpectedArrayOrSeries = 32,
    kErrInvalidRange = 33,
    kErrEmptyAvgMinMax = 34,
    kErrLookupOffsetOutOfRange = 35,
    kErrLookupValueNotInTable = 36,
    kErrCannotCloseOutput = 37,
    kErrValueExists = 38,
    kErrRelativeSubscript = 39,
    kErrExpectedString = 40,
    kErrExpectedLeftParen = 41,
    kErrSeriesHighBelowLow = 42,
    kErrCannotOpenOutput = 43,
    kErrLineTooLong = 44,
    kErrClipboardUnavailable = 45,
    kErrSeriesRecursive = 46,
    kErrProbabilityDivisionByZero = 47,
    kErrInsufficientMemoryReset = 48,
    kErrGeneralFailure = 49,
    kErrInsufficientDiskSpace = 50,
    kErrInvalidAttributeNumber = 51,
    kErrInfluenceExists = 52,
    kErrExpressionDependsOnEvents = 53,
    kErrInfluenceCycle = 54,
    kErrInvalidInitializer = 55,
    kErrExpectedRightBracket = 56,
    kErrInsufficientResources = 57,
    kErrTooFewStates = 58,
    kErrInvalidExpression = 59,
    kErrInvalidStateName = 60,
    kErrInvalidFileFormat = 61,
    kErrNoValueSelected = 62,
    kErrIdentifierTooLong = 63,
    kErrZeroIncrement = 64,
    kErrValueNotFound = 65,
    kErrEndOfFile = 66,
    kErrNullString = 67,
    kErrEventProbabilityDivisionByZero = 68,
    kErrInfluencingEventUnknown = 69,
    kErrDontLotteryScope = 70,
    kErrCellNotApplicable = 71,
    kErrDontLotteryProbabilities = 72,
    kErrDdeItemNotString = 73,
    kErrHaltNeedsTwoArguments = 74,
    kErrInvalidStringInitializer = 75,
    kErrDataCycle = 76,
    kErrReferencesRemoved = 77,
    kErrDollarInBoundary = 78,
    kErrArrayTooLarge = 79,
    kErrRowLengthsDiffer = 80,
    kErrNaEncountered = 81,
    kErrListBoxFull = 82,
    kErrSubscriptOutOfRange = 83,
    kErrTempFile = 84,
    kErrStrategyTableConditioned = 85,
};

inline constexpr int kEngineErrorCount = 86;
extern const char* const engine_error_messages[kEngineErrorCount];
static_assert(kErrStrategyTableConditioned + 1 == kEngineErrorCount);

// ---- The thrown error ---------------------------------------------------------------------
// What every raiser throws once the error has been cleaned up after and reported: the message
// number (kErrNone when raised by text) and the text, at most 1,024 bytes. An error raised
// without a text (a user cancel, or in batch mode an error the session log already holds) is
// silent: its text is empty and nothing was shown or logged for it. A default-constructed
// JovError is a silent one for a failure already reported where it happened.
class JovError : public std::exception {
public:
    JovError() = default;
    JovError(EngineError code, std::string text, bool silent)
        : code_(code), text_(std::move(text)), silent_(silent) {}

    EngineError code() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }
    bool silent() const noexcept { return silent_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    EngineError code_ = kErrNone;
    std::string text_;
    bool silent_ = true;
};

// Inside a handler: the text of the JovError being handled; "" for anything else.
std::string handled_error_text();

// The text of an engine error code; "" for a code outside the table.
const char* engine_error_text(EngineError code);

inline constexpr int kFpErrorCount = 12;
extern const char* const fp_error_messages[kFpErrorCount];

// Floating-point sub-codes (index into fp_error_messages).
inline constexpr int kFpInvalid = 1;
inline constexpr int kFpDenormal = 2;
inline constexpr int kFpZeroDivide = 3;
inline constexpr int kFpOverflow = 4;
inline constexpr int kFpUnderflow = 5;
inline constexpr int kFpInexact = 6;
inline constexpr int kFpStackOverflow = 10;

// The text for a floating-point sub-code (high bit removed; 12 or more gives entry 0).
const char* fp_error_text(int sub_code);

// Math-library error kinds.
inline constexpr int kMathDomain = 1;
inline constexpr int kMathSingularity = 2;
inline constexpr int kMathOverflow = 3;
inline constexpr int kMathUnderflow = 4;
inline constexpr int kMathTotalLoss = 5;
inline constexpr int kMathPartialLoss = 6;

// "argument domain error" ... ; "indeterminate error" for an unknown kind.
const char* math_error_text(int kind);

// ---- Message-box styles and answers (our own constants, usual values) ---------------------
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// ---- Error clean-up installed by higher layers --------------------------------------------
// Stages of error clean-up that belong to higher layers. Each callback checks its own
// preconditions (for example whether a current run context exists) and does nothing otherwise.
enum class ErrorHook {
    ResetLibraries,       // call the RESET entry of every loaded user-function library
    CleanUpRun,           // current run: flush dependent sets, restore the spreadsheet, log event
                          // states (unless compile_error_mode is 1), clear the main model's results
    ClearSymbolFlags,     // current run context: clear the evaluation flags of its symbols
    ResetRunContext,      // current run context: reset it, or unwind its evaluations when it runs a
                          // command program
    FreeMemoryForReport,  // out of memory while the error box is open: free model results and
                          // the spreadsheet conversation pool
    ShutdownEngineHost,   // shut the engine host down before a fatal exit
    CleanUpWorkerRun,     // in place of CleanUpRun on a worker (WorkerErrors): flush the dependent
                          // sets of the worker's own model
};
using ErrorHookCallback = std::function<void()>;
// Installs the callback of one stage (empty: none) and returns the one installed before.
ErrorHookCallback set_error_hook(ErrorHook hook, ErrorHookCallback callback);

// ---- Boxes and questions ------------------------------------------------------------------
// Returns 1 at once when the text is empty or batch_mode is set; otherwise shows the box.
int message_box(const std::string& text, unsigned style);
// Shows the text (unless batch_mode with log_mode 1) and copies it to the session log when
// log_mode is not 0.
void show_warning(const std::string& text);
void show_message(const std::string& text, unsigned style);
void show_engine_warning(EngineError code);
// Questions: never logged; in batch mode they answer OK / Yes.
bool ask_ok_cancel(const std::string& text);
bool ask_yes_no(const std::string& text);
int ask_yes_no_cancel(const std::string& text);  // IDYES, IDNO or IDCANCEL

// ---- Raisers (none returns) ---------------------------------------------------------------
// A null text raises an error that shows and logs nothing (used for a user cancel).
[[noreturn]] void raise_error_text(const char* text);
[[noreturn]] void raise_error_text(const std::string& text);
[[noreturn]] void raise_engine_error(EngineError code);
// "File error: <name>; Error number: <n>", or "...; Error number unspecified" for n < 0.
[[noreturn]] void raise_file_error(const std::string& file_name, int error_number);
// The text of a failure of the file readers (platform/files.h): "File error: <name>; not a
// regular file" for a folder, device or pipe, "File error: <name>; too large to read" past a
// reader's bound, "Insufficient memory." when the bytes do not fit in memory, and the file
// error above for any other number.
std::string read_error_text(const std::string& file_name, int error_number);
// Raises the text of read_error_text (engine error 4 for memory).
[[noreturn]] void raise_read_error(const std::string& file_name, int error_number);
// The text of a failed save or export (platform/files.h writers), in plain words where the cause
// is known: "Disk full while writing: <name>" for a full disk or quota, "File error: <name>; "
// followed by "it is a folder, not a file", "it is not a regular file (a device, a pipe or a
// socket)", "no permission to write the file or its folder", "the file system is read-only",
// "its folder does not exist" or "too many symbolic links"; the file error above otherwise.
std::string write_error_text(const std::string& file_name, int error_number);
// Raises the text of write_error_text.
[[noreturn]] void raise_write_error(const std::string& file_name, int error_number);
// Runs `work` and gives its result; an allocation failure inside it (std::bad_alloc from the
// heap or a container) is raised as engine error 4, "Insufficient memory.", with the clean-up
// and report of every error. Used at the edges of work that builds large containers: the
// compile and the runs.
template <typename Work>
decltype(auto) raising_memory_errors(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        raise_engine_error(kErrInsufficientMemory);
    }
}
// "Disk full while writing: <name>".
[[noreturn]] void raise_disk_full(const std::string& file_name);
// Shows the text with MB_ICONERROR and throws a JovError with it at once, without clean-up
// (before the engine runs).
[[noreturn]] void raise_error_box(const std::string& text);
// The common end of all raisers: records, cleans up, reports and throws the JovError.
// Texts longer than 1,024 bytes are cut to their first 1,024 bytes. An error raised while
// another is being cleaned up after replaces its text (and number) only when it has a text.
[[noreturn]] void abort_with_error(const char* text, EngineError code = kErrNone);
// Shows "Internal error code: <code>. ...", shuts the engine host down and ends the process.
[[noreturn]] void fatal_internal_error(int code);
inline constexpr int kFatalExitStatus = 70;
// Writes "\r\n*** ERROR *** <text>\r\n" to the session log when log_mode is not 0; returns
// whether log_mode is 1.
bool log_error_if_logging(const std::string& text);

// ---- Automation setting ErrorsToLog -------------------------------------------------------
// Sets log_mode; raises "ErrorsToLog needs to be 0, 1 or 2." for any other value.
void set_errors_to_log(int value);

// ---- Floating point and math library ------------------------------------------------------
// What the math library knows about a failed call.
struct MathErrorRecord {
    int kind = 0;                // kMathDomain ...
    const char* name = nullptr;  // the failing function, e.g. "log"
    double arg1 = 0.0;
    double arg2 = 0.0;
    double result = 0.0;
};
// Raises "<name>: <kind text>", e.g. "log: argument domain error".
[[noreturn]] void report_math_error(const MathErrorRecord& record);
// The same for an argument check of a math function: raise_math_error("log", kMathDomain).
[[noreturn]] void raise_math_error(const char* function, int kind);
// Clears the floating-point status, masks all exceptions and raises
// "Floating point math: <text of sub_code>". `signal` is informational.
[[noreturn]] void fp_exception_handler(int signal, int sub_code);
// Clears the floating-point status flags and masks all exceptions (no error).
void fp_reset();
// After an evaluation step: when invalid operation, division by zero or overflow is flagged
// in the floating-point status, raises the floating-point error for it (in that order of
// precedence); otherwise returns.
void raise_on_fp_exceptions();

}  // namespace jov

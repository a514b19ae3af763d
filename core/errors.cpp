/*
 * Words, shows, logs and raises the program's errors. Most raisers build a text and go through
 * raise_by_common_rule to abort_with_error, which records the message, runs the registered hooks,
 * reports the error and throws a JovError. The modes and the re-entry flags live in the
 * thread-local error_state, so each thread aborts on its own, while the hooks are shared by the
 * whole process. A hook may itself raise an error; the flags keep such a nested call from starting
 * the clean-up or the report again.
 */
#include "core/errors.h"

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "core/host_interface.h"
#include "core/log.h"
#include "platform/files.h"

namespace jov {

namespace {

// The reporting modes a thread starts with: those of the process's first thread (the GUI
// thread, whose modes the program's entry sets) when the thread starts; for the first thread
// itself, the modes at start.
ErrorState starting_modes();

}  // namespace

// Each thread has its own copy, so changing a mode on one thread does not reach a thread whose
// copy already exists.
thread_local ErrorState error_state = starting_modes();

namespace {

// A depth rather than a flag, so nested WorkerErrors scopes work: two live objects give 2, and
// ending the inner one leaves 1, which still counts as a worker.
thread_local constinit int worker_error_depth = 0;
// The first thread's error state, taken during the program's static initialisation.
ErrorState* const first_thread_errors = &error_state;

// While the first thread builds its own copy, first_thread_errors is still null from zero
// initialisation, so the defaults of ErrorState stand. Later threads copy only the four reporting
// modes; abort flags and message texts describe one thread's own run and must not be inherited.
ErrorState starting_modes() {
    ErrorState modes;
    if (const ErrorState* first = first_thread_errors) {
        modes.batch_mode = first->batch_mode;
        modes.log_mode = first->log_mode;
        modes.started_for_automation = first->started_for_automation;
        modes.silent_errors = first->silent_errors;
    }
    return modes;
}

}  // namespace

WorkerErrors::WorkerErrors() { ++worker_error_depth; }

WorkerErrors::~WorkerErrors() { --worker_error_depth; }

bool in_worker_errors() { return worker_error_depth > 0; }

// Indexed directly by the EngineError value, so an entry must keep its position and new ones go at
// the end together with kEngineErrorCount. Entries containing %s are formats that need a name
// filled in; engine_error_text returns them as they stand.
const char* const engine_error_messages[kEngineErrorCount] = {
    "",                                                             // 0
    "",                                                             // 1
    "",                                                             // 2
    "",                                                             // 3
    "Insufficient memory.",                                         // 4
    "Expected left brace.",                                         // 5
    "Expected right brace.",                                        // 6
    "Expected equal sign.",                                         // 7
    "Expected semicolon.",                                          // 8
    "Expected comma.",                                              // 9
    "Expected period.",                                             // 10
    "Expected right parenthesis.",                                  // 11
    "Expected colon.",                                              // 12
    "Too many values.",                                             // 13
    "Too few initializers.",                                        // 14
    "Conditioning event specified twice.",                          // 15
    "Event already active in earlier lottery/decision.",            // 16
    "Event already set explicitly.",                                // 17
    "Run cancelled.",                                               // 18
    "Endpoint data does not include this event.",                   // 19
    "Expected event name.",                                         // 20
    "Expected event state name.",                                   // 21
    "Event state specified twice.",                                 // 22
    "Subspace modified.",                                           // 23
    "Expected chance event name.",                                  // 24
    "String may not depend on events.",                             // 25
    "Expected unsigned integer constant.",                          // 26
    "\"const\" values may not be changed.",                         // 27
    "Expected value name.",                                         // 28
    "Array reference invalid.",                                     // 29
    "Constant value required.",                                     // 30
    "Too many arguments.",                                          // 31
    "Expected array or series name.",                               // 32
    "Invalid range.",                                               // 33
    "Empty \"@avg,min,max\" argument list.",                        // 34
    "@-lookup, offset out of range.",                               // 35
    "@-lookup, test value not in table.",                           // 36
    "Unable to close output file.",                                 // 37
    "Value already exists.",                                        // 38
    "Relative subscript encountered while not computing series.",   // 39
    "Expected string.",                                             // 40
    "Expected left parenthesis.",                                   // 41
    "Series high bound lower than low bound.",                      // 42
    "Unable to open output file.",                                  // 43
    "Maximum line length exceeded.",                                // 44
    "Clipboard unavailable.",                                       // 45
    "Series definitions involving \"%s\" are recursive.",           // 46
    "Cannot compute probability (requires division by zero).",      // 47
    "Insufficient memory -- function reset entry not called.",      // 48
    "General failure.",                                             // 49
    "Insufficient disk space.",                                     // 50
    "Invalid attribute number.",                                    // 51
    "Influence already exists.",                                    // 52
    "Expression variables or functions may not depend on events.",  // 53
    "Influence would cause a cycle.",                               // 54
    "Invalid initializer. If you are using expressions (e.g., p) for probability data, you must leave the last state blank.",                                                        // 55
    "Expected right bracket.",                                                            // 56
    "Insufficient system resources.",                                                     // 57
    "A discrete event must have at least two states.",                                    // 58
    "Invalid expression.",                                                                // 59
    "Invalid state name.",                                                                // 60
    "Invalid file format.",                                                               // 61
    "No value selected.",                                                                 // 62
    "Identifier or string too long.",                                                     // 63
    "Value increment is equivalent to zero.",                                             // 64
    "Value \"%s\" not found.",                                                            // 65
    "End-of-file before end of specification.",                                           // 66
    "String may not be null.",                                                            // 67
    "Cannot compute probability of event \"%s\" (requires division by zero).",            // 68
    "Influencing event \"%s\" is not in a known state.",                                  // 69
    "\"prob\", \"state\" and \"statename\" not valid within scope of \"dont\" lottery.",  // 70
    "\"cell\" may be applied only to event and value definitions.",                       // 71
    "Event associated with \"dont\" lottery -- probabilities cannot be computed.",        // 72
    "DDE item identifier is not a string.",                                               // 73
    "\"halt\" requires two arguments for certain equivalent analysis.",                   // 74
    "Invalid string initializer.",                                                        // 75
    "Adding data would cause a cycle.",                                                   // 76
    "References to this node in the decision tree will be removed.",                      // 77
    "\"$\" not valid in boundary expressions.",                                           // 78
    "Array too large.",                                                                   // 79
    "Each row of an array must contain the same number of columns.",                      // 80
    "\"@na\" encountered during execution.",                                              // 81
    "List box full, additional items ignored.",                                           // 82
    "Subscript out of range.",                                                            // 83
    "Unable to generate required temporary file.",                                        // 84
    "A strategy table node cannot be conditioned by another node.",                       // 85
};

// Indexed by the low seven bits of a floating-point sub-code, as fp_error_text takes them; entry 0
// also serves for numbers past the end.
const char* const fp_error_messages[kFpErrorCount] = {
    "?",  // 0
    "invalid.  May occur when:\r\n\t- arithmetic is performed on JOV strings;  e.g., \"abc\"+1\r\n\t- zero is divided by zero",  // 1
    "denormal",                                  // 2
    "zero divide",                               // 3
    "overflow",                                  // 4
    "underflow",                                 // 5
    "inexact",                                   // 6
    "unemulated",                                // 7
    "sqrt negative",                             // 8
    "?",                                         // 9
    "stack overflow",                            // 10
    "stack underflow",                           // 11
};

namespace {

// One slot per hook, sized by CleanUpWorkerRun, which must therefore stay the last enumerator. The
// slots are read without a lock from whichever thread aborts, so set them while no other thread
// can raise an error.
ErrorHookCallback error_hooks[static_cast<int>(ErrorHook::CleanUpWorkerRun) + 1];

constexpr const char* kFatalExitText = "JOV must be terminated. Click OK to continue.";

// A hook that nobody has set is skipped, so errors can be raised before the rest of the program
// has registered its clean-up.
void run_hook(ErrorHook hook) {
    const ErrorHookCallback& callback = error_hooks[static_cast<int>(hook)];
    if (callback) callback();
}

// Shows a box unless batch_mode and log_mode 1, then copies the text to the log.
void show_and_log(const std::string& text, unsigned style) {
    // Inside a worker's scope nothing is shown or logged; the text travels only in the thrown
    // error.
    if (in_worker_errors()) return;
    if (!(error_state.batch_mode && error_state.log_mode == 1)) message_box(text, style);
    // Outside batch mode a non-zero log mode gives both the box and the log line. In batch mode
    // only the log line is left, because message_box shows nothing there.
    if (error_state.log_mode == 0) return;
    // A box's text has no line end of its own; in the log it is a line, so the next text does
    // not run into it.
    session_log_write(text);
    if (!text.empty() && text.back() != '\n') session_log_write("\r\n");
}

// The first 1,024 bytes of an error text, never ending inside a UTF-8 sequence.
std::string cut_error_text(const char* text) {
    std::string_view view(text);
    if (view.size() <= kMaxErrorMessageLength) return std::string(view);
    // The text is longer than the limit here, so view[n] exists and is the first byte to be left
    // out. If it is a continuation byte, the cut would split a character, and n moves back to that
    // character's lead byte. With a limit of 1024 and a three-byte character at 1023 to 1025, n
    // becomes 1023 and the whole character is dropped.
    std::size_t n = kMaxErrorMessageLength;
    while (n > 0 && (static_cast<unsigned char>(view[n]) & 0xC0) == 0x80) --n;
    return std::string(view.substr(0, n));
}

// The rule every text raiser follows: in batch mode an error that log_mode 1 has already
// logged is raised without text, so it is neither kept nor shown.
[[noreturn]] void raise_by_common_rule(const char* text, EngineError code = kErrNone) {
    // Stored before anything else, so the text remains available here even when the abort below is
    // raised without one.
    if (text != nullptr) error_state.last_error_text = text;
    if (text != nullptr && error_state.batch_mode && log_error_if_logging(text))
        abort_with_error(nullptr, code);
    abort_with_error(text, code);
}

// The error of the latest abort, set at its message stage and thrown at its end; an error
// raised without text during the clean-up of another keeps the other's.
thread_local JovError current_abort;

// Clears the re-entry flags however abort_with_error is left.
struct AbortFlagsReset {
    // Runs both on the final throw and when an exception from a hook leaves early. A flag left set
    // would make the next error on this thread skip its message, clean-up or report.
    ~AbortFlagsReset() {
        error_state.abort_in_message = 0;
        error_state.abort_in_cleanup = 0;
        error_state.abort_in_report = 0;
    }
};

}  // namespace

// Codes below zero or past the table give an empty text instead of reading outside the array.
const char* engine_error_text(EngineError code) {
    if (code < 0 || code >= kEngineErrorCount) return "";
    return engine_error_messages[code];
}

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block; with no exception in flight, the bare throw ends the program. Exceptions other than
// JovError and bad_alloc give an empty string.
std::string handled_error_text() {
    try {
        throw;
    } catch (const JovError& error) {
        return error.text();
    } catch (const std::bad_alloc&) {
        return engine_error_messages[kErrInsufficientMemory];
    } catch (...) {
        return std::string();
    }
}

const char* fp_error_text(int sub_code) {
    // The mask drops the higher bits and also keeps a negative code from indexing before the
    // table. For example, 0x83 becomes 3, "zero divide".
    const int index = sub_code & 0x7F;
    return index < kFpErrorCount ? fp_error_messages[index] : fp_error_messages[0];
}

const char* math_error_text(int kind) {
    switch (kind) {
    case kMathDomain:
        return "argument domain error";
    case kMathSingularity:
        return "argument singularity";
    case kMathOverflow:
        return "overflow range error";
    case kMathUnderflow:
        return "underflow range error";
    case kMathTotalLoss:
        return "total loss of precision";
    case kMathPartialLoss:
        return "partial loss of precision";
    default:
        return "indeterminate error";
    }
}

// Returns the callback that was set before, so a caller can put it back later; passing an empty
// callback clears the slot.
ErrorHookCallback set_error_hook(ErrorHook hook, ErrorHookCallback callback) {
    return std::exchange(error_hooks[static_cast<int>(hook)], std::move(callback));
}

int message_box(const std::string& text, unsigned style) {
    // The 1 returned without showing anything equals the Windows value of IDOK, so ask_ok_cancel
    // takes it as OK. It is also non-zero, which keeps abort_with_error from beeping for a box
    // that was left out on purpose.
    if (text.empty() || error_state.batch_mode || in_worker_errors()) return 1;
    return host().show_message_box(text, style);
}

void show_warning(const std::string& text) { show_and_log(text, MB_ICONWARNING); }

void show_message(const std::string& text, unsigned style) { show_and_log(text, style); }

void show_engine_warning(EngineError code) { show_warning(engine_error_text(code)); }

bool ask_ok_cancel(const std::string& text) {
    return message_box(text, MB_ICONQUESTION | MB_OKCANCEL) == IDOK;
}

bool ask_yes_no(const std::string& text) {
    // Tested here and not left to message_box, whose 1 is not IDYES and would turn into a "No"
    // when nobody can be asked.
    if (error_state.batch_mode || in_worker_errors()) return true;
    return message_box(text, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

int ask_yes_no_cancel(const std::string& text) {
    // With nobody to ask, the caller gets IDYES and goes on; otherwise it gets the raw button
    // value and must tell No from Cancel itself.
    if (error_state.batch_mode || in_worker_errors()) return IDYES;
    return message_box(text, MB_ICONQUESTION | MB_YESNOCANCEL);
}

// The result says whether the log takes the place of other reporting, not whether something was
// written. Mode 1 writes and returns true, mode 2 writes and returns false, and mode 0 writes
// nothing and returns false.
bool log_error_if_logging(const std::string& text) {
    if (in_worker_errors()) return false;
    if (error_state.log_mode != 0) session_log_write("\r\n*** ERROR *** " + text + "\r\n");
    return error_state.log_mode == 1;
}

// A null text is allowed: it raises an error that reports nothing of its own and, during the
// clean-up of another abort, keeps that abort's message.
void raise_error_text(const char* text) { raise_by_common_rule(text); }

void raise_error_text(const std::string& text) { raise_by_common_rule(text.c_str()); }

// Running out of memory while another abort is in progress is treated apart, because the normal
// path would find the clean-up already marked as done.
void raise_engine_error(EngineError code) {
    if (code == kErrInsufficientMemory &&
        (error_state.abort_in_cleanup || error_state.abort_in_report)) {
        // Tested before the clean-up case because abort_in_cleanup is still set while the report
        // is being made.
        if (error_state.abort_in_report) {
            // The error box of a running abort is open: free what can be freed and let this
            // nested error report its own message.
            run_hook(ErrorHook::FreeMemoryForReport);
            // Without this the nested abort would fail the test of the report stage and its
            // message would go unseen.
            error_state.abort_in_report = 0;
        } else {
            // Memory ran out in the clean-up hooks, before any report; a separate code tells this
            // from an ordinary shortage.
            code = kErrInsufficientMemoryReset;
        }
    }
    raise_by_common_rule(engine_error_text(code), code);
}

void raise_file_error(const std::string& file_name, int error_number) {
    std::string text = "File error: " + file_name;
    // A negative number means that no system error number is known, so none is printed.
    if (error_number < 0) {
        text += "; Error number unspecified";
    } else {
        text += "; Error number: " + std::to_string(error_number);
    }
    raise_by_common_rule(text.c_str());
}

// Only builds the text, so a caller can show or store it without raising. The named cases are
// tested before the negative one, so kNotRegularFile gets its own words whatever its sign.
std::string read_error_text(const std::string& file_name, int error_number) {
    if (error_number == EISDIR || error_number == kNotRegularFile)
        return "File error: " + file_name + "; not a regular file";
    if (error_number == EFBIG) return "File error: " + file_name + "; too large to read";
    if (error_number == ENOMEM) return engine_error_messages[kErrInsufficientMemory];
    if (error_number < 0) return "File error: " + file_name + "; Error number unspecified";
    return "File error: " + file_name + "; Error number: " + std::to_string(error_number);
}

void raise_read_error(const std::string& file_name, int error_number) {
    // Goes through raise_engine_error so that the thrown error carries the engine code and the
    // rules for memory shortage during an abort apply. The other read errors carry kErrNone.
    if (error_number == ENOMEM) raise_engine_error(kErrInsufficientMemory);
    raise_by_common_rule(read_error_text(file_name, error_number).c_str());
}

std::string write_error_text(const std::string& file_name, int error_number) {
    const char* words = nullptr;
    switch (error_number) {
    case ENOSPC:
    case EDQUOT:
    // A used-up quota and the file size limit are worded as a full disk, with the same text as
    // raise_disk_full. On reading, EFBIG means something else: the file is too large to read.
    case EFBIG: return "Disk full while writing: " + file_name;
    case EISDIR: words = "it is a folder, not a file"; break;
    case kNotRegularFile: words = "it is not a regular file (a device, a pipe or a socket)"; break;
    case EACCES:
    case EPERM: words = "no permission to write the file or its folder"; break;
    case EROFS: words = "the file system is read-only"; break;
    case ENOENT:
    case ENOTDIR: words = "its folder does not exist"; break;
    case ELOOP: words = "too many symbolic links"; break;
    default: break;
    }
    // Only the cases that set words arrive here with a reason; other numbers fall through to the
    // plain number form.
    if (words != nullptr) return "File error: " + file_name + "; " + words;
    if (error_number < 0) return "File error: " + file_name + "; Error number unspecified";
    return "File error: " + file_name + "; Error number: " + std::to_string(error_number);
}

void raise_write_error(const std::string& file_name, int error_number) {
    raise_by_common_rule(write_error_text(file_name, error_number).c_str());
}

void raise_disk_full(const std::string& file_name) {
    raise_by_common_rule(("Disk full while writing: " + file_name).c_str());
}

// Shows the whole text at once and throws directly, bypassing abort_with_error: no hooks run, and
// last_error_text is not changed. Use it only where no run has to be cleaned up. The thrown copy
// is cut to the length limit, the shown one is not.
void raise_error_box(const std::string& text) {
    show_message(text, MB_ICONERROR);
    throw JovError(kErrNone, cut_error_text(text.c_str()), false);
}

// Works in three stages guarded by flags: message, clean-up, report. A hook that raises an error
// re-enters here, replaces the message if it has a text, skips the stages already begun and throws
// through the outer call.
void abort_with_error(const char* text, EngineError code) {
    AbortFlagsReset reset_flags;

    // Message stage: a nested error only replaces the message.
    if (!error_state.abort_in_message) {
        error_state.abort_in_message = 1;
        // Clears pending floating-point exceptions and masks their traps before the hooks run, so
        // their own arithmetic does not trap because of the state that led here.
        fp_reset();
        // An error without a text gets an empty one, which makes the report stage below skip it.
        current_abort = text != nullptr ? JovError(code, cut_error_text(text), false)
                                        : JovError(code, std::string(), true);
    } else if (text != nullptr) {
        current_abort = JovError(code, cut_error_text(text), false);
    }

    // Clean-up stage, once per abort.
    if (!error_state.abort_in_cleanup) {
        // Set before the hooks run, so an error raised by one of them does not start the clean-up
        // a second time.
        error_state.abort_in_cleanup = 1;
        // A worker's run has no libraries, spreadsheet or session results of its own to put back.
        if (!in_worker_errors()) {
            run_hook(ErrorHook::ResetLibraries);
            run_hook(ErrorHook::CleanUpRun);
        } else {
            run_hook(ErrorHook::CleanUpWorkerRun);
        }
    }
    // From here to the report, the steps run for nested aborts and for workers too, unlike the
    // clean-up above. An active text capture is only marked to end; it is not ended at this point.
    run_hook(ErrorHook::ClearSymbolFlags);
    if (text_sink.text_capture_count != 0) text_sink.text_capture_end_pending = 1;
    run_hook(ErrorHook::ResetRunContext);

    // Report stage, once per abort.
    if (!error_state.abort_in_report && error_state.compile_error_mode != 1 &&
        !error_state.silent_errors && !in_worker_errors() && !current_abort.text().empty()) {
        error_state.abort_in_report = 1;
        // The box needs compile error mode 0, and an automation client with log mode 1 gets the
        // log entry alone. Compile error modes other than 0 and 1 skip the box but can still be
        // logged.
        if (error_state.compile_error_mode == 0 &&
            !(error_state.started_for_automation && error_state.log_mode == 1)) {
            // A result of 0 means the host could not show the box, so a beep is the remaining
            // signal.
            if (message_box(current_abort.text(), MB_ICONWARNING) == 0) host().warning_beep();
            if (error_state.error_followup_message) {
                // Emptied before it is called, so the follow-up runs once even if it raises an
                // error itself.
                auto followup = std::exchange(error_state.error_followup_message, nullptr);
                followup();
            }
        }
        if (error_state.log_mode != 0)
            session_log_write("\r\n*** ERROR *** " + current_abort.text() + "\r\n");
    }
    throw current_abort;
}

void fatal_internal_error(int code) {
    std::snprintf(error_state.message_buffer, kMessageBufferSize,
                  "Internal error code: %d. Please note down the error code and contact technical support.",
                  code);
    const std::string text = error_state.message_buffer;
    // Neither the box nor the hook may stop the exit: an exception from either is dropped. If the
    // box throws, the shutdown hook is skipped.
    try {
        show_message(text, MB_ICONERROR);
        run_hook(ErrorHook::ShutdownEngineHost);
    } catch (...) {
        // The process ends regardless of what the shutdown raised.
    }
    // Written to stderr as well, because show_message shows no box in batch mode or for a worker.
    std::fprintf(stderr, "%s\n%s\n", text.c_str(), kFatalExitText);
    std::fflush(stderr);
    // Ends the process without running static destructors or atexit handlers, which could touch an
    // engine in an unknown state. Streams are not sure to be flushed either, hence the explicit
    // flush above.
    std::_Exit(kFatalExitStatus);
}

void set_errors_to_log(int value) {
    // Checked before the assignment, so a refused value leaves the old mode in force, and that
    // mode also decides how this error is reported. The setting is for the calling thread; a new
    // thread takes over the mode of the first thread.
    if (value < 0 || value > 2) raise_error_text("ErrorsToLog needs to be 0, 1 or 2.");
    error_state.log_mode = value;
}

void report_math_error(const MathErrorRecord& record) {
    // A null name leaves the part before the colon empty, and a text too long for the buffer is
    // cut. A domain error in "log" reads "log: argument domain error".
    std::snprintf(error_state.message_buffer, kMessageBufferSize, "%s: %s",
                  record.name != nullptr ? record.name : "", math_error_text(record.kind));
    raise_by_common_rule(error_state.message_buffer);
}

// Wraps the two values in a record so that both entry points give the same wording and reporting;
// the record's other fields keep their defaults.
void raise_math_error(const char* function, int kind) {
    MathErrorRecord record;
    record.kind = kind;
    record.name = function;
    report_math_error(record);
}

void fp_exception_handler(int /*signal*/, int sub_code) {
    // Done first, so that the exception being reported is no longer pending while the text is
    // built.
    fp_reset();
    std::snprintf(error_state.message_buffer, kMessageBufferSize, "Floating point math: %s",
                  fp_error_text(sub_code));
    raise_by_common_rule(error_state.message_buffer);
}

// Leaves trapping switched off for the calling thread; code that relies on traps must enable them
// again afterwards.
void fp_reset() {
    std::feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
}

void raise_on_fp_exceptions() {
    // The flags are sticky, so this also finds exceptions from earlier arithmetic on the thread;
    // clear them before the calculation to be checked. Underflow and inexact results are not
    // treated as errors.
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    if (raised == 0) return;
    // One cause is reported when several flags are set: invalid first, then zero divide, then
    // overflow. With both overflow and zero divide raised, the error names the zero divide.
    int sub_code = kFpOverflow;
    if (raised & FE_INVALID) {
        sub_code = kFpInvalid;
    } else if (raised & FE_DIVBYZERO) {
        sub_code = kFpZeroDivide;
    }
    fp_exception_handler(SIGFPE, sub_code);
}

}  // namespace jov

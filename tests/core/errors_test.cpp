/*
 * Raises errors, warnings and questions through the error facility and checks what the user sees,
 * what the session log receives and what the thrown JovError carries. A test sets the global
 * error_state and the hooks, triggers one report, then compares the recorded boxes, the logged
 * text and the exception with what is expected. The fixture stands in for the host, so no window
 * is opened. Because error_state, the hooks and text_sink outlive a test, they are put back around
 * each one, and a test has to set its modes before it raises.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <csignal>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// One recorded message box. The defaulted comparison lets a test compare whole vectors, which
// checks the number, order, text and style of the boxes in one step.
struct ShownBox {
    std::string text;
    unsigned style;
    bool operator==(const ShownBox&) const = default;
};

// TearDown walks this list to remove the hooks, and ErrorBoxThrowsWithoutCleanUp puts a counter on
// each entry. A hook missing here would stay installed after its test and could call a lambda
// whose captured locals are gone.
constexpr ErrorHook kAllHooks[] = {ErrorHook::ResetLibraries,      ErrorHook::CleanUpRun,
                                   ErrorHook::ClearSymbolFlags,    ErrorHook::ResetRunContext,
                                   ErrorHook::FreeMemoryForReport, ErrorHook::ShutdownEngineHost};

// Puts the error state back to interactive defaults, records every box shown and every byte
// written to the session log, and removes all hooks afterwards.
class ErrorFacility : public ::testing::Test {
protected:
    // The box is recorded before box_answer runs, so a box whose answer raises an error still
    // appears in boxes. Without a box_answer the user is taken to press OK.
    void SetUp() override {
        error_state.reset();
        host_.box = [this](const std::string& text, unsigned style) {
            boxes.push_back({text, style});
            return box_answer ? box_answer(text) : IDOK;
        };
        host_.log_pane = [this](std::string_view text, const LogCharFormat*, int) {
            logged.append(text);
        };
    }
    // Hooks and the follow-up message hold references to locals of the test body, which no longer
    // exist here, so they must go before anything raises again. The capture counters belong to
    // text_sink rather than error_state and are therefore cleared by hand.
    void TearDown() override {
        for (ErrorHook hook : kAllHooks) set_error_hook(hook, nullptr);
        error_state.reset();
        text_sink.text_capture_count = 0;
        text_sink.text_capture_end_pending = 0;
    }

    // Runs f, which must throw a JovError, and returns it.
    static JovError thrown_by(const std::function<void()>& f) {
        // Exceptions of another type are not caught here; they leave the test body and GoogleTest
        // reports them as a failure.
        try {
            f();
        } catch (const JovError& error) {
            return error;
        }
        // ADD_FAILURE records the failure and carries on, which is needed because the fatal FAIL
        // and ASSERT macros work only in functions returning void. The caller then gets a default
        // JovError.
        ADD_FAILURE() << "no JovError was thrown";
        return JovError();
    }

    std::vector<ShownBox> boxes;
    std::string logged;
    std::function<int(const std::string&)> box_answer;
    // Declared last so that it is destroyed first: its callbacks write to boxes and logged and
    // call box_answer, which must still exist while the host is installed.
    fixture::TestHost host_;
};

// The log form of an error: a line break, the marker, the text and a closing line break. Warnings
// are logged without the marker, as WarningsShowAndLogPerMode expects.
std::string error_log(const std::string& text) { return "\r\n*** ERROR *** " + text + "\r\n"; }

// Samples the tables by index, so a text inserted or dropped in the middle shifts the later ones
// and fails here. Numbers 0 and 3 have empty texts and the first real one is 4. Numbers outside
// the table, such as 86 and -1, must give an empty string rather than a read past its ends.
TEST_F(ErrorFacility, EngineErrorTablesHoldTheirTexts) {
    EXPECT_STREQ(engine_error_messages[0], "");
    EXPECT_STREQ(engine_error_messages[3], "");
    EXPECT_STREQ(engine_error_messages[4], "Insufficient memory.");
    EXPECT_STREQ(engine_error_messages[18], "Run cancelled.");
    EXPECT_STREQ(engine_error_messages[27], "\"const\" values may not be changed.");
    EXPECT_STREQ(engine_error_messages[55],
                 "Invalid initializer. If you are using expressions (e.g., p) for probability "
                 "data, you must leave the last state blank.");
    EXPECT_STREQ(engine_error_messages[61], "Invalid file format.");
    EXPECT_STREQ(engine_error_messages[85],
                 "A strategy table node cannot be conditioned by another node.");
    EXPECT_STREQ(engine_error_text(static_cast<EngineError>(86)), "");
    EXPECT_STREQ(engine_error_text(static_cast<EngineError>(-1)), "");
    EXPECT_STREQ(fp_error_messages[1],
                 "invalid.  May occur when:\r\n\t- arithmetic is performed on JOV strings;  e.g., "
                 "\"abc\"+1\r\n\t- zero is divided by zero");
    EXPECT_STREQ(fp_error_messages[11], "stack underflow");
}

// Every message number names the text it shows.
TEST_F(ErrorFacility, MessageNumbersNameTheirTexts) {
    const struct {
        EngineError code;
        const char* text;
    } cases[] = {
        {kErrInsufficientMemory, "Insufficient memory."},
        {kErrExpectedLeftBrace, "Expected left brace."},
        {kErrExpectedRightBrace, "Expected right brace."},
        {kErrExpectedEqualSign, "Expected equal sign."},
        {kErrExpectedSemicolon, "Expected semicolon."},
        {kErrExpectedComma, "Expected comma."},
        {kErrExpectedPeriod, "Expected period."},
        {kErrExpectedRightParen, "Expected right parenthesis."},
        {kErrExpectedColon, "Expected colon."},
        {kErrTooManyValues, "Too many values."},
        {kErrTooFewInitializers, "Too few initializers."},
        {kErrConditioningEventTwice, "Conditioning event specified twice."},
        {kErrEventAlreadyActive, "Event already active in earlier lottery/decision."},
        {kErrEventAlreadySet, "Event already set explicitly."},
        {kErrRunCancelled, "Run cancelled."},
        {kErrEndpointLacksEvent, "Endpoint data does not include this event."},
        {kErrExpectedEventName, "Expected event name."},
        {kErrExpectedStateName, "Expected event state name."},
        {kErrStateTwice, "Event state specified twice."},
        {kErrSubspaceModified, "Subspace modified."},
        {kErrExpectedChanceEvent, "Expected chance event name."},
        {kErrStringDependsOnEvents, "String may not depend on events."},
        {kErrExpectedUnsignedInteger, "Expected unsigned integer constant."},
        {kErrConstChanged, "\"const\" values may not be changed."},
        {kErrExpectedValueName, "Expected value name."},
        {kErrArrayReferenceInvalid, "Array reference invalid."},
        {kErrConstantRequired, "Constant value required."},
        {kErrTooManyArguments, "Too many arguments."},
        {kErrExpectedArrayOrSeries, "Expected array or series name."},
        {kErrInvalidRange, "Invalid range."},
        {kErrEmptyAvgMinMax, "Empty \"@avg,min,max\" argument list."},
        {kErrLookupOffsetOutOfRange, "@-lookup, offset out of range."},
        {kErrLookupValueNotInTable, "@-lookup, test value not in table."},
        {kErrCannotCloseOutput, "Unable to close output file."},
        {kErrValueExists, "Value already exists."},
        {kErrRelativeSubscript, "Relative subscript encountered while not computing series."},
        {kErrExpectedString, "Expected string."},
        {kErrExpectedLeftParen, "Expected left parenthesis."},
        {kErrSeriesHighBelowLow, "Series high bound lower than low bound."},
        {kErrCannotOpenOutput, "Unable to open output file."},
        {kErrLineTooLong, "Maximum line length exceeded."},
        {kErrClipboardUnavailable, "Clipboard unavailable."},
        {kErrSeriesRecursive, "Series definitions involving \"%s\" are recursive."},
        {kErrProbabilityDivisionByZero, "Cannot compute probability (requires division by zero)."},
        {kErrInsufficientMemoryReset, "Insufficient memory -- function reset entry not called."},
        {kErrGeneralFailure, "General failure."},
        {kErrInsufficientDiskSpace, "Insufficient disk space."},
        {kErrInvalidAttributeNumber, "Invalid attribute number."},
        {kErrInfluenceExists, "Influence already exists."},
        {kErrExpressionDependsOnEvents,
         "Expression variables or functions may not depend on events."},
        {kErrInfluenceCycle, "Influence would cause a cycle."},
        {kErrInvalidInitializer,
         "Invalid initializer. If you are using expressions (e.g., p) for probability data, you "
         "must leave the last state blank."},
        {kErrExpectedRightBracket, "Expected right bracket."},
        {kErrInsufficientResources, "Insufficient system resources."},
        {kErrTooFewStates, "A discrete event must have at least two states."},
        {kErrInvalidExpression, "Invalid expression."},
        {kErrInvalidStateName, "Invalid state name."},
        {kErrInvalidFileFormat, "Invalid file format."},
        {kErrNoValueSelected, "No value selected."},
        {kErrIdentifierTooLong, "Identifier or string too long."},
        {kErrZeroIncrement, "Value increment is equivalent to zero."},
        {kErrValueNotFound, "Value \"%s\" not found."},
        {kErrEndOfFile, "End-of-file before end of specification."},
        {kErrNullString, "String may not be null."},
        {kErrEventProbabilityDivisionByZero,
         "Cannot compute probability of event \"%s\" (requires division by zero)."},
        {kErrInfluencingEventUnknown, "Influencing event \"%s\" is not in a known state."},
        {kErrDontLotteryScope,
         "\"prob\", \"state\" and \"statename\" not valid within scope of \"dont\" lottery."},
        {kErrCellNotApplicable, "\"cell\" may be applied only to event and value definitions."},
        {kErrDontLotteryProbabilities,
         "Event associated with \"dont\" lottery -- probabilities cannot be computed."},
        {kErrDdeItemNotString, "DDE item identifier is not a string."},
        {kErrHaltNeedsTwoArguments,
         "\"halt\" requires two arguments for certain equivalent analysis."},
        {kErrInvalidStringInitializer, "Invalid string initializer."},
        {kErrDataCycle, "Adding data would cause a cycle."},
        {kErrReferencesRemoved, "References to this node in the decision tree will be removed."},
        {kErrDollarInBoundary, "\"$\" not valid in boundary expressions."},
        {kErrArrayTooLarge, "Array too large."},
        {kErrRowLengthsDiffer, "Each row of an array must contain the same number of columns."},
        {kErrNaEncountered, "\"@na\" encountered during execution."},
        {kErrListBoxFull, "List box full, additional items ignored."},
        {kErrSubscriptOutOfRange, "Subscript out of range."},
        {kErrTempFile, "Unable to generate required temporary file."},
        {kErrStrategyTableConditioned,
         "A strategy table node cannot be conditioned by another node."},
    };
    int previous = kErrNone;
    for (const auto& c : cases) {
        EXPECT_STREQ(engine_error_text(c.code), c.text) << static_cast<int>(c.code);
        EXPECT_GT(c.code, previous);
        previous = c.code;
    }
    // Together with the rising order checked in the loop, this count shows that no number is
    // skipped: 82 rows cover 4 to 85. Raising the count without adding a row fails here.
    EXPECT_EQ(static_cast<int>(std::size(cases)), kEngineErrorCount - kErrInsufficientMemory);
    EXPECT_STREQ(engine_error_text(kErrNone), "");
}

// What one error raised in a given mode shows, logs and keeps.
struct ModeCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    int batch;
    int log;
    int compile;
    int automation;
    int boxes_shown;
    int times_logged;
    // When false, the exception arrives silent with an empty text, but its code is still set.
    bool message_kept;
};

// ErrorFacility already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ErrorReportModes : public ErrorFacility, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ErrorReportModes, EngineErrorIsShownLoggedAndKeptPerMode) {
    const ModeCase& c = GetParam();
    error_state.batch_mode = c.batch;
    error_state.log_mode = c.log;
    error_state.compile_error_mode = c.compile;
    error_state.started_for_automation = c.automation;

    const JovError error = thrown_by([] { raise_engine_error(kErrInvalidFileFormat); });

    const std::string text = "Invalid file format.";
    std::vector<ShownBox> expected_boxes;
    for (int i = 0; i < c.boxes_shown; ++i) expected_boxes.push_back({text, MB_ICONWARNING});
    EXPECT_EQ(boxes, expected_boxes);
    std::string expected_log;
    // The log is compared as one string, so two entries in batch mode with log mode 2 mean the
    // same block twice in a row.
    for (int i = 0; i < c.times_logged; ++i) expected_log += error_log(text);
    EXPECT_EQ(logged, expected_log);
    EXPECT_EQ(error.text(), c.message_kept ? text : "");
    EXPECT_STREQ(error.what(), c.message_kept ? text.c_str() : "");
    EXPECT_EQ(error.silent(), !c.message_kept);
    EXPECT_EQ(error.code(), kErrInvalidFileFormat);
    // The marks of an abort in progress must be back at zero when the exception reaches the
    // caller, so that the next error is handled as a new one.
    EXPECT_EQ(
        error_state.abort_in_message + error_state.abort_in_cleanup + error_state.abort_in_report,
        0);
}

// Interactive errors get one box, and a log entry as well when logging is on. Batch mode shows no
// box; with log mode 1 the text goes to the log alone and the exception is silent, while with 2 it
// is logged twice and kept. Compile mode 1 leaves the report to the caller, so even log mode 2
// writes nothing, whereas compile mode 2 drops the box but still logs. Under automation, log mode
// 1 suppresses the box and 2 brings it back.
INSTANTIATE_TEST_SUITE_P(
    Modes, ErrorReportModes,
    ::testing::Values(ModeCase{"Interactive", 0, 0, 0, 0, 1, 0, true},
                      ModeCase{"InteractiveLogging", 0, 1, 0, 0, 1, 1, true},
                      ModeCase{"InteractiveLoggingTwo", 0, 2, 0, 0, 1, 1, true},
                      ModeCase{"BatchLogOnly", 1, 1, 0, 0, 0, 1, false},
                      ModeCase{"BatchLogAndKeep", 1, 2, 0, 0, 0, 2, true},
                      ModeCase{"BatchNoLog", 1, 0, 0, 0, 0, 0, true},
                      ModeCase{"CompileDriverReports", 0, 0, 1, 0, 0, 0, true},
                      ModeCase{"CompileDriverReportsWhileLogging", 0, 2, 1, 0, 0, 0, true},
                      ModeCase{"CompileForAutomation", 0, 0, 2, 0, 0, 0, true},
                      ModeCase{"CompileForAutomationLogging", 0, 1, 2, 0, 0, 1, true},
                      ModeCase{"StartedForAutomationLogOnly", 0, 1, 0, 1, 0, 1, true},
                      ModeCase{"StartedForAutomationLogTwo", 0, 2, 0, 1, 1, 1, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A null text aborts without telling the user: in all six combinations of batch and log mode there
// is no box, no log entry and no code, just a silent exception. The failure messages print the two
// modes side by side, so "12" means batch 1 and log 2.
TEST_F(ErrorFacility, NullTextRaisesSilentError) {
    for (int batch : {0, 1}) {
        for (int log : {0, 1, 2}) {
            error_state.batch_mode = batch;
            error_state.log_mode = log;
            const JovError error = thrown_by([] { raise_error_text(nullptr); });
            EXPECT_EQ(error.text(), "") << batch << log;
            EXPECT_TRUE(error.silent()) << batch << log;
            EXPECT_EQ(error.code(), kErrNone) << batch << log;
        }
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(logged, "");
}

// The order matters to whoever adds a stage: the four clean-up hooks finish before the box opens,
// so nothing of the failed run is still active while the user reads the message. The follow-up
// message comes after the box.
TEST_F(ErrorFacility, AbortRunsCleanUpStagesInOrderBeforeTheBox) {
    std::vector<std::string> order;
    set_error_hook(ErrorHook::ResetLibraries, [&] { order.push_back("reset libraries"); });
    set_error_hook(ErrorHook::CleanUpRun, [&] { order.push_back("clean up run"); });
    set_error_hook(ErrorHook::ClearSymbolFlags, [&] { order.push_back("clear flags"); });
    set_error_hook(ErrorHook::ResetRunContext, [&] { order.push_back("reset context"); });
    box_answer = [&](const std::string&) {
        order.push_back("box");
        return IDOK;
    };
    error_state.error_followup_message = [&] { order.push_back("follow-up"); };
    text_sink.text_capture_count = 1;

    const JovError error = thrown_by([] { raise_error_text("Bad node."); });
    EXPECT_EQ(error.text(), "Bad node.");
    EXPECT_FALSE(error.silent());
    EXPECT_EQ(error.code(), kErrNone);

    EXPECT_EQ(order, (std::vector<std::string>{"reset libraries", "clean up run", "clear flags",
                                               "reset context", "box", "follow-up"}));
    // The capture count was 1 when the error was raised, and the abort notes that the end of the
    // capture is still pending.
    EXPECT_EQ(text_sink.text_capture_end_pending, 1);
    // The follow-up is used once and then dropped; otherwise the next error would show it again.
    EXPECT_FALSE(error_state.error_followup_message);
}

TEST_F(ErrorFacility, ErrorDuringCleanUpReplacesMessageWithoutRepeatingCleanUp) {
    int cleanups = 0;
    int flag_clears = 0;
    // This hook raises each time it is called, so a clean-up that started over for the nested
    // error would never end. One call is proof that the nested error joins the abort already
    // running. The later stage, ClearSymbolFlags, must still run, and also just once.
    set_error_hook(ErrorHook::CleanUpRun, [&] {
        ++cleanups;
        raise_error_text("Library reset failed.");
    });
    set_error_hook(ErrorHook::ClearSymbolFlags, [&] { ++flag_clears; });
    error_state.log_mode = 2;

    const JovError error = thrown_by([] { raise_error_text("First error."); });

    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(flag_clears, 1);
    EXPECT_EQ(error.text(), "Library reset failed.");
    // The first text is never shown or logged. The user gets a single box, and the log a single
    // entry, both with the text of the error raised during clean-up.
    EXPECT_EQ(boxes, (std::vector<ShownBox>{{"Library reset failed.", MB_ICONWARNING}}));
    EXPECT_EQ(logged, error_log("Library reset failed."));
    EXPECT_EQ(
        error_state.abort_in_message + error_state.abort_in_cleanup + error_state.abort_in_report,
        0);

    // The next error starts a fresh abort.
    set_error_hook(ErrorHook::CleanUpRun, nullptr);
    thrown_by([] { raise_error_text("Second error."); });
    EXPECT_EQ(boxes.back(), (ShownBox{"Second error.", MB_ICONWARNING}));
}

// The counterpart of the test before: a nested error without text has nothing to put in place of
// the first one, so the text, code and box of the first error survive.
TEST_F(ErrorFacility, ErrorWithoutTextDuringCleanUpKeepsTheFirstError) {
    set_error_hook(ErrorHook::CleanUpRun, [] { raise_error_text(nullptr); });
    const JovError error = thrown_by([] { raise_engine_error(kErrInvalidFileFormat); });
    EXPECT_EQ(error.text(), "Invalid file format.");
    EXPECT_EQ(error.code(), kErrInvalidFileFormat);
    EXPECT_FALSE(error.silent());
    EXPECT_EQ(boxes, (std::vector<ShownBox>{{"Invalid file format.", MB_ICONWARNING}}));
}

// handled_error_text takes no argument and looks at the exception being handled, so it has to be
// called inside a catch block. A foreign exception gives an empty text.
TEST_F(ErrorFacility, HandledErrorTextIsTheJovErrorsText) {
    try {
        raise_error_text("Bad node.");
    } catch (...) {
        EXPECT_EQ(handled_error_text(), "Bad node.");
    }
    try {
        throw std::runtime_error("not ours");
    } catch (...) {
        EXPECT_EQ(handled_error_text(), "");
    }
    // A lack of memory outside the pools is said, not reported as an empty text.
    try {
        throw std::bad_alloc();
    } catch (...) {
        EXPECT_EQ(handled_error_text(), "Insufficient memory.");
    }
}

// Running out of memory during clean-up is reported under a different text from the plain
// "Insufficient memory.", which tells the user that the reset itself was not completed. It also
// replaces "Run failed.", leaving one box.
TEST_F(ErrorFacility, OutOfMemoryDuringCleanUpBecomesResetNotCalled) {
    set_error_hook(ErrorHook::ResetLibraries, [] { raise_engine_error(kErrInsufficientMemory); });
    EXPECT_EQ(thrown_by([] { raise_error_text("Run failed."); }).text(),
              "Insufficient memory -- function reset entry not called.");
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ErrorFacility, OutOfMemoryWhileErrorBoxIsOpenFreesMemoryAndReportsItself) {
    int frees = 0;
    set_error_hook(ErrorHook::FreeMemoryForReport, [&] { ++frees; });
    box_answer = [](const std::string& text) {
        // Raises for the first box alone. The second box, which reports the lack of memory, has
        // another text and is answered normally, so the report can finish.
        if (text == "Run failed.") raise_engine_error(kErrInsufficientMemory);
        return IDOK;
    };
    const JovError error = thrown_by([] { raise_error_text("Run failed."); });
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(boxes, (std::vector<ShownBox>{{"Run failed.", MB_ICONWARNING},
                                            {"Insufficient memory.", MB_ICONWARNING}}));
    // The exception carries the later error, not "Run failed.", although the user has seen both
    // boxes.
    EXPECT_EQ(error.text(), "Insufficient memory.");
    EXPECT_EQ(error.code(), kErrInsufficientMemory);
    EXPECT_EQ(
        error_state.abort_in_message + error_state.abort_in_cleanup + error_state.abort_in_report,
        0);
}

TEST_F(ErrorFacility, BoxThatCannotBeShownSoundsTheBeep) {
    int beeps = 0;
    host_.beep = [&] { ++beeps; };
    // An answer of 0 is how a message box says it could not be opened, as MessageBox does on
    // Windows. The beep is then the one sign the user gets.
    box_answer = [](const std::string&) { return 0; };
    thrown_by([] { raise_engine_error(kErrRunCancelled); });
    EXPECT_EQ(beeps, 1);
    // Back to the fixture's IDOK answer: a box that was shown adds no beep, so the count stays at
    // 1.
    box_answer = nullptr;
    thrown_by([] { raise_engine_error(kErrRunCancelled); });
    EXPECT_EQ(beeps, 1);
}

TEST_F(ErrorFacility, LongErrorTextKeepsItsFirst1024Bytes) {
    const std::string long_text(1500, 'a');
    EXPECT_EQ(thrown_by([&] { raise_error_text(long_text); }).text(), std::string(1024, 'a'));
    // Fatal on purpose, because reading boxes[0] from an empty vector would be undefined.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string(1024, 'a'));

    // A cut never leaves half a UTF-8 character behind.
    const std::string accented = std::string(1023, 'b') + "\xC3\xA9" + "tail";
    // The two-byte character takes bytes 1024 and 1025 of the text. A plain cut at 1024 would keep
    // its first byte, so the cut moves back to 1023.
    EXPECT_EQ(thrown_by([&] { raise_error_text(accented); }).text(), std::string(1023, 'b'));

    // Exactly at the limit nothing is cut, which guards against an off-by-one in the length check.
    const std::string exact(1024, 'c');
    EXPECT_EQ(thrown_by([&] { raise_error_text(exact); }).text(), exact);
}

// Negative numbers mean that no error number is known and are not printed. Zero counts as a
// number, so it appears as "Error number: 0".
TEST_F(ErrorFacility, FileErrorTexts) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {-1, "File error: /tmp/model.jov; Error number unspecified"},
        {-13, "File error: /tmp/model.jov; Error number unspecified"},
        {0, "File error: /tmp/model.jov; Error number: 0"},
        {5, "File error: /tmp/model.jov; Error number: 5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrown_by([&] { raise_file_error("/tmp/model.jov", c.number); }).text(), c.text);
    }
    EXPECT_EQ(thrown_by([] { raise_disk_full("out.csv"); }).text(),
              "Disk full while writing: out.csv");
}

// raise_error_box goes straight from the box to the exception, so none of the hooks may run. Its
// box has the error icon, where the other raising functions tested here use the warning icon.
TEST_F(ErrorFacility, ErrorBoxThrowsWithoutCleanUp) {
    int hooks_run = 0;
    for (ErrorHook hook : kAllHooks) set_error_hook(hook, [&] { ++hooks_run; });
    const JovError error =
        thrown_by([] { raise_error_box("The distribution library is missing."); });
    EXPECT_EQ(boxes,
              (std::vector<ShownBox>{{"The distribution library is missing.", MB_ICONERROR}}));
    EXPECT_EQ(hooks_run, 0);
    EXPECT_EQ(error.text(), "The distribution library is missing.");
    EXPECT_FALSE(error.silent());
}

// Warnings return instead of throwing. Batch mode alone decides on the box, and a nonzero log mode
// alone decides on the log, so modes 1 and 2 behave alike here, unlike for errors.
TEST_F(ErrorFacility, WarningsShowAndLogPerMode) {
    struct Case {
        int batch;
        int log;
        bool shown;
        bool logged;
    };
    const Case cases[] = {
        {0, 0, true, false},  {0, 1, true, true},  {0, 2, true, true},
        {1, 0, false, false}, {1, 1, false, true}, {1, 2, false, true},
    };
    for (const Case& c : cases) {
        boxes.clear();
        logged.clear();
        error_state.batch_mode = c.batch;
        error_state.log_mode = c.log;
        show_warning("Check the model.");
        EXPECT_EQ(boxes.size(), c.shown ? 1u : 0u) << c.batch << c.log;
        if (c.shown) {
            EXPECT_EQ(boxes[0], (ShownBox{"Check the model.", MB_ICONWARNING}));
        }
        EXPECT_EQ(logged, c.logged ? "Check the model.\r\n" : "") << c.batch << c.log;
    }
    boxes.clear();
    error_state.batch_mode = 0;
    error_state.log_mode = 0;
    show_engine_warning(kErrInsufficientMemory);
    show_message("Done.", MB_ICONINFORMATION);
    EXPECT_EQ(boxes, (std::vector<ShownBox>{{"Insufficient memory.", MB_ICONWARNING},
                                            {"Done.", MB_ICONINFORMATION}}));
}

// Nobody can answer in batch mode, so each question returns its agreeing answer without a box:
// true, true and IDYES. Log mode 1 is on to show that questions stay out of the log even then.
TEST_F(ErrorFacility, QuestionsAnswerThemselvesInBatchAndAreNeverLogged) {
    error_state.batch_mode = 1;
    error_state.log_mode = 1;
    EXPECT_TRUE(ask_ok_cancel("Continue?"));
    EXPECT_TRUE(ask_yes_no("Save?"));
    EXPECT_EQ(ask_yes_no_cancel("Save changes?"), IDYES);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(logged, "");

    error_state.batch_mode = 0;
    box_answer = [](const std::string&) { return IDNO; };
    EXPECT_FALSE(ask_yes_no("Save?"));
    EXPECT_EQ(ask_yes_no_cancel("Save changes?"), IDNO);
    box_answer = [](const std::string&) { return IDCANCEL; };
    EXPECT_FALSE(ask_ok_cancel("Continue?"));
    EXPECT_EQ(boxes, (std::vector<ShownBox>{{"Save?", MB_ICONQUESTION | MB_YESNO},
                                            {"Save changes?", MB_ICONQUESTION | MB_YESNOCANCEL},
                                            {"Continue?", MB_ICONQUESTION | MB_OKCANCEL}}));
    EXPECT_EQ(logged, "");
}

TEST_F(ErrorFacility, EmptyTextShowsNoBox) {
    // The result is 1, the value of IDOK, even though the style offers Yes and No. Callers cannot
    // expect one of the style's own buttons when the text is empty.
    EXPECT_EQ(message_box("", MB_ICONWARNING | MB_YESNO), 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorFacility, HeadlessBoxWritesToStderrAndGivesTheDefaultAnswer) {
    // With no box behaviour set, the call falls through to the host installed before this one,
    // which has no windows and writes to stderr.
    host_.box = nullptr;
    struct Case {
        unsigned style;
        int answer;
    };
    // The answer is the default button, counted in the order of the style's own buttons.
    // MB_YESNOCANCEL with the third as default gives Cancel, and MB_ABORTRETRYIGNORE with the
    // second gives Retry; without a default flag the first button counts.
    const Case cases[] = {
        {MB_OK | MB_ICONWARNING, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const int answer = message_box("Headless question", c.style);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Headless question\n");
        EXPECT_EQ(answer, c.answer) << std::hex << c.style;
    }
}

TEST_F(ErrorFacility, LogErrorIfLoggingWritesAndReportsLogOnlyMode) {
    for (int mode : {0, 1, 2}) {
        logged.clear();
        error_state.log_mode = mode;
        // Modes 1 and 2 both write the entry, but the result is true for 1 alone, where the log
        // takes the place of any other report.
        EXPECT_EQ(log_error_if_logging("Oops."), mode == 1);
        EXPECT_EQ(logged, mode == 0 ? "" : error_log("Oops."));
    }
}

TEST_F(ErrorFacility, ErrorsToLogAcceptsOnlyZeroOneTwo) {
    for (int value : {0, 1, 2}) {
        set_errors_to_log(value);
        EXPECT_EQ(error_state.log_mode, value);
    }
    // Starting from 2 makes a rejected value visible: had -1 or 3 been stored before the check,
    // the mode would no longer be 2.
    error_state.log_mode = 2;
    for (int value : {-1, 3}) {
        EXPECT_EQ(thrown_by([value] { set_errors_to_log(value); }).text(),
                  "ErrorsToLog needs to be 0, 1 or 2.");
        EXPECT_EQ(error_state.log_mode, 2);
    }
}

// The 0x80 bit is ignored, so 0x80 combined with kFpZeroDivide still reads "zero divide". Codes
// without a text of their own, here 12 and 0, give a question mark.
TEST_F(ErrorFacility, FloatingPointSubCodesGiveTheirTexts) {
    struct Case {
        int sub_code;
        const char* text;
    };
    const Case cases[] = {
        {kFpOverflow, "Floating point math: overflow"},
        {0x80 | kFpZeroDivide, "Floating point math: zero divide"},
        {kFpStackOverflow, "Floating point math: stack overflow"},
        {12, "Floating point math: ?"},
        {0, "Floating point math: ?"},
    };
    for (const Case& c : cases) {
        // Leaves old text in the shared buffer to show that none of it gets into the error
        // message.
        std::strcpy(error_state.message_buffer, "Evaluating variable: x\r\nleft over");
        EXPECT_EQ(thrown_by([&] { fp_exception_handler(SIGFPE, c.sub_code); }).text(), c.text);
    }
}

TEST_F(ErrorFacility, RaisedFloatingPointFlagsBecomeTheFloatingPointError) {
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, which is why zero and
        // big are static: static locals can be used without capturing them.
        double (*compute)();
        const char* fp_text;  // null: no error
    };
    // volatile keeps the compiler from working out the results in advance; the operations must
    // really run to raise the processor's flags.
    static volatile double zero = 0.0;
    static volatile double big = 1e308;
    // 1e308 * 10 exceeds the largest double, about 1.8e308, and overflows. 1e-308 / 1e308 is far
    // below the smallest double and becomes zero, which is accepted without an error.
    const Case cases[] = {
        {"overflow", [] { return big * 10.0; }, "overflow"},
        {"zero divide", [] { return 1.0 / zero; }, "zero divide"},
        {"invalid", [] { return zero / zero; }, fp_error_messages[kFpInvalid]},
        {"underflow only", [] { return 1e-308 / big; }, nullptr},
        {"clean", [] { return big / 2.0; }, nullptr},
    };
    for (const Case& c : cases) {
        // Flags stay raised until cleared, so any left over from earlier arithmetic would be
        // blamed on this case.
        fp_reset();
        volatile double result = c.compute();
        (void)result;
        if (c.fp_text != nullptr) {
            EXPECT_EQ(thrown_by([] { raise_on_fp_exceptions(); }).text(),
                      std::string("Floating point math: ") + c.fp_text)
                << c.name;
        } else {
            EXPECT_NO_THROW(raise_on_fp_exceptions()) << c.name;
        }
        // Reported flags are cleared: nothing is raised a second time.
        EXPECT_NO_THROW(raise_on_fp_exceptions()) << c.name;
    }
}

// The record and the direct call must produce the same text for the same name and kind. Kinds
// outside the six named ones, such as 0 and 7, are reported as indeterminate.
TEST_F(ErrorFacility, MathLibraryErrorsNameTheFunctionAndKind) {
    struct Case {
        int kind;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {kMathDomain, "log", "log: argument domain error"},
        {kMathSingularity, "log10", "log10: argument singularity"},
        {kMathOverflow, "exp", "exp: overflow range error"},
        {kMathUnderflow, "exp", "exp: underflow range error"},
        {kMathTotalLoss, "sin", "sin: total loss of precision"},
        {kMathPartialLoss, "cos", "cos: partial loss of precision"},
        {0, "pow", "pow: indeterminate error"},
        {7, "pow", "pow: indeterminate error"},
    };
    for (const Case& c : cases) {
        MathErrorRecord record;
        record.kind = c.kind;
        record.name = c.name;
        EXPECT_EQ(thrown_by([&] { report_math_error(record); }).text(), c.text);
        EXPECT_EQ(thrown_by([&] { raise_math_error(c.name, c.kind); }).text(), c.text);
    }
}

TEST_F(ErrorFacility, FatalInternalErrorShowsCodeShutsDownAndEndsProcess) {
    // The function ends the process, so the statement runs in a child process. What the child
    // records in boxes is lost to the parent, and so the box and the hook print to stderr, where
    // the pattern also checks their order: box, shutdown, final message. "box 10" is the style in
    // hexadecimal, 0x10, which is MB_ICONERROR.
    EXPECT_EXIT(
        {
            host_.box = [](const std::string& text, unsigned style) {
                std::fprintf(stderr, "box %x: %s\n", style, text.c_str());
                return IDOK;
            };
            set_error_hook(ErrorHook::ShutdownEngineHost,
                           [] { std::fprintf(stderr, "engine host shut down\n"); });
            fatal_internal_error(122);
        },
        ::testing::ExitedWithCode(kFatalExitStatus),
        "box 10: Internal error code: 122\\. Please note down the error code and contact "
        "technical support\\.\nengine host shut down\nInternal error code: 122\\..*\nJOV must be "
        "terminated\\. Click OK to continue\\.");
}

}  // namespace
}  // namespace jov

// The command line of the jov program and batch mode: "jov /DA INPUT.JOV [OUTPUT.LOG]" loads
// one program into a new workspace, runs a decision analysis on it and ends with an exit code
// that tells whether the analysis ran.
//
// Switches are whole arguments, after "/" or "-", in any case. The session log goes to the
// log file named on the command line (or to "JOV.LOG" with the /LOG switch) and to standard
// output; every failure is also written to standard error. The run holds an exclusive lock on
// its log file, so a second run naming the same file waits until the first has ended. A log
// or standard output that could not be written whole fails the run.
#pragma once

#include <string>
#include <vector>

#include "workspace/desktop_settings.h"

namespace jov {

struct ProfileSettings;

// The usage text names the program as it is called here: "jov".
inline constexpr char kBatchUsage[] = "Usage: jov /DA INPUT.JOV [OUTPUT.LOG]";
inline constexpr char kBatchSyntaxError[] =
    "Invalid syntax in batch mode command line.\nUsage: jov /DA INPUT.JOV [OUTPUT.LOG]";
inline constexpr char kBatchInternalError[] = "Batch mode internal error";
inline constexpr char kBatchRunError[] = "Error running analysis in batch mode.";
inline constexpr char kBatchProgramTitle[] = "program for batch run";
inline constexpr char kPlainLogFile[] = "JOV.LOG";

// Exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the program could not be loaded, the analysis failed or
                                       // the log could not be written
inline constexpr int kExitUsage = 2;   // the command line was refused

// Whether `argument` is the switch `name` ("/DA", "-da", ...).
bool is_switch(const std::string& argument, const char* name);

// The switches of a command line (arguments after the program name).
struct CommandLine {
    std::vector<std::string> arguments;
    bool batch = false;             // /DA
    bool log = false;               // /LOG
    bool mac = false;               // /MAC
    bool wait_for_command = false;  // /WAIT_FOR_COMMAND
};
CommandLine parse_command_line(std::vector<std::string> arguments);

// What a batch start runs: the program file and the log file ("" when none is named).
struct BatchArguments {
    std::string program;
    std::string log_file;
};
// Checks the arguments of a batch start: "/DA", a program file of at least five characters
// ending in ".JOV" or ".TMP" (any case), and optionally a log file name. A /LOG or /MAC switch
// in the place of the log name is the switch, not a name. False when they do not fit.
bool parse_batch_arguments(const CommandLine& line, BatchArguments& out);

// The settings a batch start takes from the profile read at start-up, as the desktop start
// takes them: the documents', the program's and the runs' (the endpoint display limit).
void apply_batch_settings(const ProfileSettings& profile);
// The program's settings a batch start took: batch mode has no desktop session to hold them
// (owned by app/batch.cpp).
extern DesktopSettings batch_desktop_settings;

// Runs a batch start end to end and returns the process exit code.
int run_batch(const CommandLine& line);

}  // namespace jov

// User-function libraries: shared libraries whose functions a program calls as LIB.ENTRY(...)
// or LIB(...) (the CALCULATE entry).
//
// A library is loaded the first time a compile names it and stays loaded for the session. It
// is opened only by absolute path, from the program's own library folder (the "lib" folder
// beside the running program, where MOCAR ships) or from a folder listed under the profile
// key "LibraryPath" (absolute folders separated by ':'; others are ignored), in that order; the
// host supplies both (core/host_interface.h). The
// file of library NAME is "lib" + the name in lower case + ".so". A name holding a path separator
// is refused. The library's LOAD entry receives the host's callback table (core/host_callbacks.h);
// this unit fills the slots that read the run context and the events, and calls the engine's
// services for the slots that belong to the engine.
//
// Every entry point receives as its first argument the count of the arguments that follow.
// All of this belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_callbacks.h"
#include "lang/code.h"
#include "platform/dynlib.h"

namespace jov {

struct CompiledModel;
struct RunContext;
struct Symbol;
struct Event;

inline constexpr int kMaxLibraryNameLength = 255;
inline constexpr int kMaxUserCallArguments = 8191;

// Library flags.
inline constexpr std::uint16_t kLibraryVolatile = 0x1;  // calls are volatile
inline constexpr std::uint16_t kLibraryNotifyAll =
    0x2;  // a call invalidates every library's notification symbol
inline constexpr std::uint16_t kLibraryNotifyOwn = 0x4;  // a call invalidates its own library's
inline constexpr std::uint16_t kLibraryUsed = 0x8;       // used by the current compile
inline constexpr std::uint16_t kLibrarySampling = 0x10;  // a distribution library (LOAD gave 4)

// The nine protocol entries, in the order of UserFunctionLibrary::entries.
enum UserLibraryEntry : int {
    kEntryLoad,
    kEntryUnload,
    kEntryBeginAnalysis,
    kEntryEndAnalysis,
    kEntryReset,
    kEntryCalculate,
    kEntryStartInterface,
    kEntryStopInterface,
    kEntryWindowFunctions,
    kUserLibraryEntryCount
};

// Entry types.
using UserLoadEntry = int (*)(int count, const UserFunctionCallback* table, int callbacks,
                              int version);
using UserValueEntry = double (*)(int count, double* arguments, int values);
using UserRecordEntry = int (*)(int count, void* library);  // UNLOAD, END_ANALYSIS, RESET
using UserBeginEntry = int (*)(int count, int quiet, int tornado, int mode, int initial,
                               int restart);
using UserWindowEntry = int (*)(int count, int code, int zero, void* library);

// One entry name resolved in a library.
struct UserFunctionEntry {
    UserFunctionEntry* next;
    std::uint16_t name_length;
    char name[kMaxLibraryNameLength + 1];  // upper case
    void* address;
};

// A loaded library (general pool, never released).
struct UserFunctionLibrary {
    UserFunctionLibrary* next;
    UserFunctionEntry* entry_cache;
    DynamicLibrary module;
    std::uint16_t flags;
    std::uint16_t name_length;
    char name[kMaxLibraryNameLength + 1];  // upper case
    Symbol* notification_symbol;
    void* entries[kUserLibraryEntryCount];

    std::string_view name_view() const { return {name, name_length}; }
};

// The user-function libraries' process-wide state, owned by lang/user_library.cpp.
struct UserLibraryGlobals {
    // The loaded libraries, newest first.
    UserFunctionLibrary* user_function_libraries = nullptr;
    // The program's own library folder once known (see user_library_folder).
    std::string own_library_folder;
    bool own_library_folder_set = false;
};
extern UserLibraryGlobals user_library_globals;

// The folders searched, in order: the program's own, then those of "LibraryPath".
std::vector<std::string> user_library_search_folders();

// "lib" + lower-case name + ".so".
std::string user_library_file_name(std::string_view name);

// The loaded library of that name, loading it first when needed. Raises
// "User function library \"<name>\" refused: a library name may not hold a path separator",
// "User function library \"<file>\" not found" when no allowed folder holds the file, the
// loader's reason when the file cannot be loaded, and LOAD's own errors (the library is then
// unloaded again).
UserFunctionLibrary* load_user_function_library(std::string_view name);

// The address of an entry (upper-cased name), from the library's cache or the module; raises
// "User function entry name \"<NAME>\" not found".
void* resolve_user_function_entry(UserFunctionLibrary& library, std::string_view entry);

// Compiles a library call; the scanner's current token is the library name and "(" or "."
// follows. The compiler reaches it through the engine's compile_user_call.
void compile_user_function_call(CompiledModel& model);

// Makes the notification symbol `n` depend on the value `s` (its value becomes s plus what it
// was).
void add_notification_dependency(CompiledModel& model, Symbol* n, Symbol* s);

// The library flags and notification Symbol kept in slot 2 of a user-call node.
std::uint16_t user_call_library_flags(const CodeNode* node);
Symbol* user_call_notification_symbol(const CodeNode* node);

// Calls the entry of a user-call node with its argument block and then invalidates the
// notification symbols its library flags name. The engine's interpreter calls it (it has the
// shape of its call_user_function service).
double call_user_function(RunContext& context, CodeNode* node, double* arguments, int count);

// ---- Protocol calls of the run drivers, the error path, the main frame and the shut-down --
void begin_analysis_user_libraries(int quiet, int tornado, int mode, int initial, int restart);
void end_analysis_user_libraries();
void reset_user_libraries_after_error();      // RESET of every library that has it
void notify_user_libraries_window(int code);  // WINDOW_FUNCTIONS(2, code, 0, library)
// UNLOAD of every library (errors ignored), then the modules are closed and the list emptied.
void unload_user_function_libraries();
// Clears flag 0x8 and the notification symbol of every library (run-context reset).
void clear_user_library_compile_marks();

// Offers user-function calls to the compiler and installs the run-context reset step and the
// error path's RESET step. Called once at start-up.
void install_user_libraries();

// ---- The engine's share of the callbacks --------------------------------------------------
// The engine installs these; a slot whose service is missing raises an error when called.
struct UserLibraryEngineServices {
    // Slot 30: one number of the run context's library random generator, widened to double.
    double (*uniform_random)(RunContext& context) = nullptr;
    // Slot 5: installs the endpoint hook (null: the default) and returns the hook installed.
    UserFunctionCallback (*set_endpoint_hook)(UserFunctionCallback hook) = nullptr;
    // Slot 6: the default endpoint hook.
    double (*default_endpoint_hook)(double a, double b) = nullptr;
    // Slot 27: stores the endpoint-check callback (the library's value is only checked for
    // null by the slot itself; nothing reads it afterwards).
    void (*set_endpoint_check)(UserFunctionCallback callback) = nullptr;
    // Slot 29: runs the array assignment of a two-slot node (slot 0 the array value, slot 1
    // the Symbol reference).
    void (*assign_array_broadcast)(RunContext& context, CodeNode* node) = nullptr;
    // Invalidates everything computed from a notification symbol (all its elements).
    void (*invalidate_symbol)(RunContext& context, Symbol* symbol) = nullptr;
};
extern UserLibraryEngineServices user_library_engine_services;

// Fills the table: the core slots, then those of this layer.
void fill_user_function_callbacks(UserFunctionCallbacks& table);

// ---- Event states -------------------------------------------------------------------------
// The index of the first state named exactly `name`, -1 when none. Without state names, a
// name "s<n>" gives the number n (leading blanks and a sign allowed, no digits 0).
int event_find_state(const Event& event, std::string_view name);

// Writes "\r\nEvent states:\r\n" and one "\tset ..." line per event (last defined first) to
// the session log.
void log_event_states(RunContext& context);

// The snapshot block of slot 25 (heap, zero-filled; the caller frees it), null when no memory.
void* snapshot_event_states(RunContext& context);

// Slot 26: each event's current state (definition order), -2 when not on the current path.
void write_event_states(RunContext& context, std::int32_t* states);

}  // namespace jov

// The table of host functions handed to every user-function library.
//
// A library's LOAD entry receives this table with the count 31 and the host version 0x90000.
// Through it the library raises errors, prints to the session log, draws random numbers and
// reads or steers the engine. The slots that only need core services are filled here; the
// slots that read the run context, the events or the engine are filled by the user-function
// library layer (engine/user_library.cpp) when the first library is loaded. Unsupported slots
// point to functions that ignore their arguments and return nothing (or 0).
//
// Memory handed to a library (slot 12, slot 25) is an ordinary heap block: the library frees
// it with the C library's free. Resource and bitmap slots (9 to 11) have no counterpart here
// and return null.
//
// The table belongs to the GUI thread; it is filled once per session.
#pragma once

#include <cstddef>

namespace jov {

inline constexpr int kUserFunctionCallbackCount = 31;
inline constexpr int kHostInterfaceVersion = 0x90000;

// A slot, as the library sees it: a C function pointer cast to the slot's own type.
using UserFunctionCallback = void (*)();

struct UserFunctionCallbacks {
    UserFunctionCallback slots[kUserFunctionCallbackCount];
};

// The one table (owned here). Slot 0 empty means "not filled yet".
extern UserFunctionCallbacks user_function_callbacks;

// Slot numbers with behaviour.
inline constexpr int kCallbackRaiseError = 0;
inline constexpr int kCallbackPrintMessage = 4;
inline constexpr int kCallbackSetEndpointHook = 5;
inline constexpr int kCallbackDefaultEndpointHook = 6;
inline constexpr int kCallbackNoValue = 8;
inline constexpr int kCallbackLoadResource = 9;
inline constexpr int kCallbackLockResource = 10;
inline constexpr int kCallbackCreateBitmap = 11;
inline constexpr int kCallbackGlobalAlloc = 12;
inline constexpr int kCallbackRootValues = 23;
inline constexpr int kCallbackLogEventStates = 24;
inline constexpr int kCallbackSnapshotEventStates = 25;
inline constexpr int kCallbackEventStates = 26;
inline constexpr int kCallbackUpdateMode = 27;
inline constexpr int kCallbackSetRandomState = 28;
inline constexpr int kCallbackArrayValue = 29;
inline constexpr int kCallbackUniformRandom = 30;

// Slot types of the core slots.
using UflRaiseError = void (*)(const char* text);
using UflPrintMessage = void (*)(const char* text);
using UflGlobalAlloc = void* (*)(unsigned flags, std::size_t bytes);

// Slot 0: raises the engine error with the library's text; never returns.
extern "C" [[noreturn]] void ufl_raise_error(const char* text);
// Slot 4: appends the library's text to the session log.
extern "C" void ufl_print_message(const char* text);
// Slot 12: a heap block of `bytes`, zero-filled when flags has 0x40; null when none.
extern "C" void* ufl_global_alloc(unsigned flags, std::size_t bytes);

// Fills every slot with the core functions and the do-nothing functions; the layers above
// then overwrite the slots they serve.
void fill_core_callbacks(UserFunctionCallbacks& table);

}  // namespace jov

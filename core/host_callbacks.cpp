/*
 * Builds the host's callback table in passes over the same array: a do-nothing default everywhere,
 * then a range that answers 0, then the slots with core behaviour. Later assignments win, so the
 * order of the passes matters. A layer that serves further slots must write them after
 * fill_core_callbacks, which overwrites the whole table.
 */
#include "core/host_callbacks.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/log.h"

namespace jov {

UserFunctionCallbacks user_function_callbacks = {};

namespace {

constexpr unsigned kZeroInit = 0x40;

// Slots without behaviour: whatever the library passes is ignored.
extern "C" void ufl_nothing() {}
extern "C" std::intptr_t ufl_zero() { return 0; }

template <typename F>
UserFunctionCallback slot(F f) {
    return reinterpret_cast<UserFunctionCallback>(f);
}

}  // namespace

extern "C" void ufl_raise_error(const char* text) {
    raise_error_text(std::string(text != nullptr ? text : ""));
}

extern "C" void ufl_print_message(const char* text) {
    if (text != nullptr) session_log_write(text, nullptr, 0, 1);
}

extern "C" void* ufl_global_alloc(unsigned flags, std::size_t bytes) {
    const unsigned short word = static_cast<unsigned short>(flags);
    // malloc(0) may return null, which the library could not tell from a lack of memory, so an
    // empty request gets one byte.
    if (bytes == 0) bytes = 1;
    return (word & kZeroInit) ? std::calloc(1, bytes) : std::malloc(bytes);
}

void fill_core_callbacks(UserFunctionCallbacks& table) {
    for (int i = 0; i < kUserFunctionCallbackCount; ++i) table.slots[i] = slot(&ufl_nothing);
    // Slots 13 to 22 answer 0 instead of nothing, so a library that reads their result gets a
    // defined value.
    for (int i = 13; i <= 22; ++i) table.slots[i] = slot(&ufl_zero);
    table.slots[kCallbackRaiseError] = slot(&ufl_raise_error);
    table.slots[kCallbackPrintMessage] = slot(&ufl_print_message);
    table.slots[kCallbackNoValue] = slot(&ufl_zero);
    table.slots[kCallbackLoadResource] = slot(&ufl_zero);
    table.slots[kCallbackLockResource] = slot(&ufl_zero);
    table.slots[kCallbackCreateBitmap] = slot(&ufl_zero);
    table.slots[kCallbackGlobalAlloc] = slot(&ufl_global_alloc);
}

}  // namespace jov

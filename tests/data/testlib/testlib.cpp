// A small user-function library for the tests: it records every protocol call it receives
// and offers entries that exercise the host's callbacks. The tests steer it through the
// lower-case functions at the end, which no program can name (entry names are upper case).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define TESTLIB_API extern "C" __attribute__((visibility("default")))

namespace {

using Callback = void (*)();
Callback table[31];
std::string record;
int load_result = 1;
int load_fails = 0;

void note(const char* format, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d, e);
    record += text;
}

[[noreturn]] void raise(const char* text) {
    reinterpret_cast<void (*)(const char*)>(table[0])(text);
    std::abort();
}

}  // namespace

TESTLIB_API int LOAD(int count, const Callback* callbacks, int callback_count, int version) {
    note("LOAD(%ld,%ld,%#lx);", count, callback_count, version);
    std::memcpy(table, callbacks, sizeof table);
    reinterpret_cast<void (*)(const char*)>(table[4])("testlib loaded\r\n");
    if (load_fails) raise("testlib refuses to load");
    return load_result;
}
TESTLIB_API int UNLOAD(int count, void*) {
    note("UNLOAD(%ld);", count);
    return 0;
}
TESTLIB_API int BEGIN_ANALYSIS(int count, int quiet, int tornado, int mode, int initial,
                               int restart) {
    note("BEGIN_ANALYSIS(%ld,%ld,%ld,%#lx,%ld,", count, quiet, tornado, mode, initial);
    note("%ld);", restart);
    return 0;
}
TESTLIB_API int END_ANALYSIS(int count, void* library) {
    note("END_ANALYSIS(%ld,%ld);", count, library != nullptr);
    return 0;
}
TESTLIB_API int RESET(int count, void* library) {
    note("RESET(%ld,%ld);", count, library != nullptr);
    return 0;
}
TESTLIB_API int START_INTERFACE(int) {
    note("START_INTERFACE;");
    return 0;
}
TESTLIB_API int STOP_INTERFACE(int) {
    note("STOP_INTERFACE;");
    return 0;
}
TESTLIB_API int WINDOW_FUNCTIONS(int count, int code, int zero, void* library) {
    note("WINDOW_FUNCTIONS(%ld,%ld,%ld,%ld);", count, code, zero, library != nullptr);
    return 0;
}

// CALCULATE: the number of values it was given.
TESTLIB_API double CALCULATE(int, double*, int values) {
    note("CALCULATE(%ld);", values);
    return values;
}
// ADD: the sum of its values.
TESTLIB_API double ADD(int count, double* values, int n) {
    note("ADD(%ld,%ld);", count, n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += values[i];
    return sum;
}
TESTLIB_API double RANDOM(int, double*, int) { return reinterpret_cast<double (*)()>(table[30])(); }
TESTLIB_API double FAIL(int, double*, int) { raise("testlib failure"); }
// ROOT: expected value + 1000 x certain equivalent (slot 23).
TESTLIB_API double ROOT(int, double*, int) {
    double pair[2] = {};
    reinterpret_cast<void (*)(double*)>(table[23])(pair);
    return pair[0] + 1000 * pair[1];
}
// STATES: the event states of slot 26, written as decimal digits (state + 3 each).
TESTLIB_API double STATES(int, double* values, int) {
    std::int32_t states[16] = {};
    reinterpret_cast<void (*)(std::int32_t*)>(table[26])(states);
    double digits = 0;
    for (int i = 0; i < static_cast<int>(values[0]); ++i) digits = digits * 10 + (states[i] + 3);
    return digits;
}
// SNAPSHOT: the size word of the slot 25 block, which it frees.
TESTLIB_API double SNAPSHOT(int, double*, int) {
    void* block = reinterpret_cast<void* (*)()>(table[25])();
    if (block == nullptr) return -1;
    std::int32_t size = 0;
    std::memcpy(&size, block, 4);
    std::free(block);
    return size;
}
// UPDATE(flags, value): slot 27 without a check callback.
TESTLIB_API double UPDATE(int, double* values, int) {
    reinterpret_cast<void (*)(std::int32_t, Callback, void*)>(table[27])(
        static_cast<std::int32_t>(values[0]), nullptr,
        reinterpret_cast<void*>(static_cast<std::intptr_t>(values[1])));
    return 0;
}
TESTLIB_API double UNUSED13(int, double*, int) {
    return static_cast<double>(reinterpret_cast<std::intptr_t (*)(int)>(table[13])(7));
}

TESTLIB_API const char* testlib_record() { return record.c_str(); }
TESTLIB_API void testlib_clear() { record.clear(); }
TESTLIB_API void testlib_set_load(int result, int fails) {
    load_result = result;
    load_fails = fails;
}

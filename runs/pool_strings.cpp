/*
 * Keeps a text in a block of a memory pool and searches arrays from front to back. The update
 * compares before it writes, so its result tells whether the stored text really changed. The
 * number and pointer searches share one template; the string search has its own loop because it
 * may cut each element or ignore case.
 */
#include "runs/pool_strings.h"

#include <cstring>

#include "core/errors.h"
#include "core/pool.h"

namespace jov {

namespace {

template <typename T>
int index_of(const std::vector<T>& array, const T& key) {
    for (std::size_t i = 0; i < array.size(); ++i)
        if (array[i] == key) return static_cast<int>(i);
    return -1;
}

// Folds A to Z only, without the locale, so bytes outside ASCII must match exactly.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool assign_pool_string(char** slot, const std::string& text, MemoryPool& pool) {
    const std::size_t n = text.size();
    const std::size_t m = *slot ? std::strlen(*slot) : 0;
    if (n == 0) {
        if (!*slot) return false;
        pool_free(pool, *slot);
        *slot = nullptr;
        return true;
    }
    if (*slot && m == n && std::memcmp(*slot, text.data(), n) == 0) return false;
    // The pool takes 32-bit sizes, so this check has to come before the narrowing cast below.
    if (n + 1 > UINT32_MAX) raise_engine_error(kErrInsufficientMemory);
    if (!*slot || m != n) {
        // The local copy keeps `*slot` untouched until the pool has delivered; going from "abc" to
        // "abcd" asks for 5 bytes, terminator included.
        void* block = *slot;
        const auto size = static_cast<std::uint32_t>(n + 1);
        if (!block) {
            block = pool_alloc(pool, size);
            if (!block) raise_engine_error(kErrInsufficientMemory);
        } else if (!pool_realloc(pool, block, size)) {
            raise_engine_error(kErrInsufficientMemory);
        }
        *slot = static_cast<char*>(block);
    }
    std::memcpy(*slot, text.c_str(), n + 1);
    return true;
}

int find_string_in_array(const std::vector<std::string>& array, const std::string& key,
                         bool exact, const char* delimiter) {
    for (std::size_t i = 0; i < array.size(); ++i) {
        std::string compared = array[i];
        // Only the first character of `delimiter` counts, and the key is not cut: with ":" the
        // element "Market:High" matches "Market", never "Market:High".
        if (delimiter) {
            const std::size_t at = compared.find(*delimiter);
            if (at != std::string::npos) compared.resize(at);
        }
        if (compared == key || (!exact && equal_ignoring_case(compared, key)))
            return static_cast<int>(i);
    }
    return -1;
}

int find_int_in_array(const std::vector<int>& array, int key) { return index_of(array, key); }

int find_pointer_in_array(const std::vector<const void*>& array, const void* key) {
    return index_of(array, key);
}

int find_pointer_in_array64(const std::vector<std::uint64_t>& array, std::uint64_t key) {
    return index_of(array, key);
}

}  // namespace jov

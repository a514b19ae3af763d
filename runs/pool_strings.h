// Small routines that many parts of the program call: a text kept in a memory-pool string,
// and the searches of string, int and pointer arrays. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

struct MemoryPool;

// Stores `text` in the pool string `*slot` (null is the empty text): an empty text frees it;
// the same bytes leave it alone; a text of the same length reuses its block, another length
// moves it. Returns whether the stored text changed. Engine error 4 "Insufficient memory."
// when the pool has no room (the slot is then unchanged).
bool assign_pool_string(char** slot, const std::string& text, MemoryPool& pool);

// The index of the first element equal to `key`, or -1. With a delimiter an element is
// compared only up to its first delimiter; without `exact` an ASCII case-insensitive equality
// matches too.
int find_string_in_array(const std::vector<std::string>& array, const std::string& key,
                         bool exact, const char* delimiter = nullptr);
int find_int_in_array(const std::vector<int>& array, int key);
int find_pointer_in_array(const std::vector<const void*>& array, const void* key);
int find_pointer_in_array64(const std::vector<std::uint64_t>& array, std::uint64_t key);

}  // namespace jov

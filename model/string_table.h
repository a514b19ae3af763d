// Node data string tables: a pooled block of n u32 offsets (from the block's start) followed by
// the NUL-terminated entry texts. Entries may share a text. In a row of a named distribution
// (texts opening with 0xFD or 0xFE) the row's entries share one text, stored at the row's last
// entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pool.h"

namespace jov {

struct ModelNode;

// The entry texts of a table, or nullopt when an offset points outside the block or a text
// has no terminator inside it.
std::optional<std::vector<std::string>> decode_string_table(const char* block, std::int32_t count,
                                                             std::int32_t size);

// The encoded bytes of a table whose rows (of the given length, the size of the last
// dimension) keep named-distribution rows shared: an entry opening with 0xFD/0xFE that is not
// the last of its row and has the same text as the row's last entry points at that entry's
// text, unless `own` marks it as keeping a copy of its own.
std::vector<char> encode_string_table(const std::vector<std::string>& texts, int row_length,
                                      const std::vector<bool>* own = nullptr);

// Replaces slot which (0 or 1) of the node by a pooled copy of the encoded table; false, with
// the node unchanged, when the pool is exhausted. An empty list drops the table.
bool store_string_table(MemoryPool& pool, ModelNode& node, int which,
                        const std::vector<std::string>& texts, int row_length,
                        const std::vector<bool>* own = nullptr);

// Entry i of slot which, or "" when the slot has no such entry.
std::string table_entry(const ModelNode& node, int which, int i);

// The text is blank when, trimmed of spaces, it is empty.
bool is_blank_text(const std::string& text);

}  // namespace jov

/*
 * Allocates model nodes, arcs and text blocks from a caller's pool, along with the texts that hang
 * off them. Records are zeroed first, then given their name or text buffer, so a failed second
 * allocation can be undone by freeing the record alone. Exhaustion comes back as null, except
 * through the checked copy, which raises instead.
 */
#include "model/records.h"

#include <cstring>

#include "core/errors.h"

namespace jov {

namespace {

template <typename T>
T* alloc_zeroed(MemoryPool& pool) {
    void* p = pool_alloc(pool, sizeof(T));
    if (p) std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

}  // namespace

ModelNode* new_model_node(MemoryPool& pool, std::int16_t name_length) {
    if (name_length < 0) return nullptr;
    ModelNode* node = alloc_zeroed<ModelNode>(pool);
    if (!node) return nullptr;
    // The extra byte holds the terminator: a name_length of 5 takes 6 bytes.
    node->name = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(name_length) + 1));
    if (!node->name) {
        pool_free(pool, node);
        return nullptr;
    }
    std::memset(node->name, 0, static_cast<std::size_t>(name_length) + 1);
    node->name_length = name_length;
    node->default_state = -1;
    return node;
}

// Only the name goes back with the record; tables, comment and other texts must be released
// separately. The name goes first because its pointer lives in the record.
void free_model_node(MemoryPool& pool, ModelNode* node) {
    if (!node) return;
    if (node->name) pool_free(pool, node->name);
    pool_free(pool, node);
}

ModelArc* new_model_arc(MemoryPool& pool) { return alloc_zeroed<ModelArc>(pool); }

TextBlock* new_text_block(MemoryPool& pool, std::int16_t text_length) {
    if (text_length < 0) return nullptr;
    TextBlock* block = alloc_zeroed<TextBlock>(pool);
    if (!block) return nullptr;
    block->text = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(text_length) + 1));
    if (!block->text) {
        pool_free(pool, block);
        return nullptr;
    }
    std::memset(block->text, 0, static_cast<std::size_t>(text_length) + 1);
    block->text_length = text_length;
    return block;
}

char* pool_strdup(MemoryPool& pool, const char* text, std::uint32_t length) {
    char* p = static_cast<char*>(pool_alloc(pool, length + 1));
    if (!p) return nullptr;
    // Exactly length bytes are copied, embedded NULs included; with length 0 text is not read and
    // may be null.
    if (length) std::memcpy(p, text, length);
    p[length] = '\0';
    return p;
}

char* pool_strdup_checked(MemoryPool& pool, const char* text, std::uint32_t length) {
    char* p = pool_strdup(pool, text, length);
    if (!p) raise_engine_error(kErrInsufficientMemory);
    return p;
}

}  // namespace jov

/*
 * Packs lists of texts into single blocks that hold their own offsets, unpacks them, and keeps
 * such blocks in a model node's two slots. Encoding builds the bytes in a vector first, and
 * storing copies them to the pool once they are complete, so a slot's pointer, entry count and
 * byte size change together. The full decoder refuses a damaged block as a whole, whereas the
 * single-entry lookup reads straight from the stored block and answers a bad index or offset with
 * an empty text.
 */
#include "model/string_table.h"

#include <algorithm>
#include <cstring>

#include "model/records.h"

namespace jov {

namespace {

bool opens_named_distribution(const std::string& text) {
    return !text.empty() && (static_cast<unsigned char>(text[0]) == kNamedDistribution ||
                             static_cast<unsigned char>(text[0]) == kNamedDistributionAlt);
}

void put_u32(std::vector<char>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<std::vector<std::string>> decode_string_table(const char* block, std::int32_t count,
                                                             std::int32_t size) {
    std::vector<std::string> texts;
    if (count == 0) return texts;
    // The product is widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 in
    // 32 bits and pass the size test. A count of 0 was accepted above, even with a null block.
    if (!block || count < 0 || size < 0 || static_cast<std::int64_t>(count) * 4 > size) return std::nullopt;
    texts.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t off = 0;
        std::memcpy(&off, block + 4 * static_cast<std::size_t>(i), 4);
        // No text may begin inside the offset array: with 3 entries the lowest valid offset is 12.
        // The upper bound also keeps size - off positive for the search below.
        if (off < static_cast<std::uint32_t>(count) * 4 || off >= static_cast<std::uint32_t>(size))
            return std::nullopt;
        const void* end = std::memchr(block + off, '\0', static_cast<std::size_t>(size) - off);
        if (!end) return std::nullopt;
        texts.emplace_back(block + off, static_cast<const char*>(end) - (block + off));
    }
    return texts;
}

std::vector<char> encode_string_table(const std::vector<std::string>& texts, int row_length,
                                      const std::vector<bool>* own) {
    const std::size_t n = texts.size();
    // A length below 1 would divide by zero below. With 1, each entry is the last of its own row
    // and nothing is shared.
    if (row_length < 1) row_length = 1;
    std::vector<char> out(n * 4, '\0');
    std::vector<std::size_t> pending;  // entries waiting for their row's shared text
    for (std::size_t i = 0; i < n; ++i) {
        const bool last_of_row = (i + 1) % static_cast<std::size_t>(row_length) == 0 || i + 1 == n;
        // Last entry of i's row, cut short for an incomplete final row: with rows of 3 and i = 4
        // this is 5, or 4 when there are just 5 entries.
        const std::size_t row_end =
            std::min(n - 1, (i / static_cast<std::size_t>(row_length) + 1) * static_cast<std::size_t>(row_length) - 1);
        const bool keeps_own = own && i < own->size() && (*own)[i];
        if (!last_of_row && !keeps_own && opens_named_distribution(texts[i]) && texts[i] == texts[row_end]) {
            pending.push_back(i);
            continue;
        }
        // The first text written lands at n * 4, right behind the offsets, which is the lowest
        // offset decode_string_table accepts.
        const std::size_t at = out.size();
        out.insert(out.end(), texts[i].begin(), texts[i].end());
        out.push_back('\0');
        put_u32(out, i * 4, static_cast<std::uint32_t>(at));
        for (std::size_t p : pending) put_u32(out, p * 4, static_cast<std::uint32_t>(at));
        pending.clear();
    }
    return out;
}

bool store_string_table(MemoryPool& pool, ModelNode& node, int which,
                        const std::vector<std::string>& texts, int row_length, const std::vector<bool>* own) {
    if (texts.empty()) {
        if (node.tables[which]) pool_free(pool, node.tables[which]);
        node.tables[which] = nullptr;
        node.table_entries[which] = 0;
        node.table_bytes[which] = 0;
        return true;
    }
    std::vector<char> bytes = encode_string_table(texts, row_length, own);
    char* block = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(bytes.size())));
    if (!block) return false;
    std::memcpy(block, bytes.data(), bytes.size());
    // The old block goes only after its replacement is allocated and filled, so a failed
    // allocation costs nothing.
    if (node.tables[which]) pool_free(pool, node.tables[which]);
    node.tables[which] = block;
    node.table_entries[which] = static_cast<std::int32_t>(texts.size());
    node.table_bytes[which] = static_cast<std::int32_t>(bytes.size());
    return true;
}

std::string table_entry(const ModelNode& node, int which, int i) {
    if (which < 0 || which > 1 || !node.tables[which] || i < 0 || i >= node.table_entries[which]) return {};
    std::uint32_t off = 0;
    std::memcpy(&off, node.tables[which] + 4 * static_cast<std::size_t>(i), 4);
    // This also keeps the length limit below from wrapping. A text without a terminator ends at
    // the block's end.
    if (off >= static_cast<std::uint32_t>(node.table_bytes[which])) return {};
    const char* p = node.tables[which] + off;
    return std::string(p, strnlen(p, static_cast<std::size_t>(node.table_bytes[which]) - off));
}

// An empty text is blank too; a tab or line break counts as text.
bool is_blank_text(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace jov

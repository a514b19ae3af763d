/*
 * Packs names into fixed-size records and reads them back; text over the limit is cut without
 * notice.
 */
#include "results/decision_names.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

namespace jov {

namespace {
// Two length bytes and one terminating zero leave 257 of the 260 bytes for text.
constexpr std::size_t kNameTextMax = kNameRecordBytes - 3;
}  // namespace

NameRecord make_name_record(const std::string& text, std::uint16_t length_word) {
    NameRecord r{};
    put_le16(r.data(), length_word);
    std::memcpy(r.data() + 2, text.data(), std::min(text.size(), kNameTextMax));
    return r;
}

NameRecord make_name_record(const std::string& text) {
    const std::size_t kept = std::min(text.size(), kNameTextMax);
    return make_name_record(text, static_cast<std::uint16_t>(kept + 1));
}

std::string name_record_text(const NameRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.data() + 2);
    // Stops at the first zero and ignores the length word.
    return std::string(text, strnlen(text, kNameRecordBytes - 2));
}

}  // namespace jov

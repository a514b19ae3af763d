// The decision names a policy-bearing result keeps: one record per decision of the compiled
// model with its alternatives, each name in the model's 260-byte form. The bar chart and the
// sensitivity documents store them alike. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace jov {

inline constexpr std::size_t kNameRecordBytes = 260;

// A name as the compiled model keeps it: a 16-bit length word, then the zero-terminated text
// (at most 257 bytes of it).
using NameRecord = std::array<std::uint8_t, kNameRecordBytes>;
NameRecord make_name_record(const std::string& text, std::uint16_t length_word);
// The length word counts the kept text and its terminating zero.
NameRecord make_name_record(const std::string& text);
std::string name_record_text(const NameRecord& record);

struct DecisionNames {
    NameRecord name{};
    std::vector<NameRecord> alternatives;
};
// The sensitivity documents' name for the same record.
using PolicyDecision = DecisionNames;

}  // namespace jov

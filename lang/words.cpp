/*
 * Maps words to token codes and back through tables that pack the words of one length into one
 * string. Built-in names and operators of three characters are found by a linear search in the
 * entry for their length. Keywords and shorter operators go through lookup tables computed from
 * the same entries at compile time, so a word is added in the packed tables alone, with its count
 * and the later top codes. token_word runs the other way, from code to word.
 */
#include "lang/words.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace jov {

// An entry without words carries the top code of the entry before it, so
// the codes run on without gaps from one length to the next.
constexpr WordTable keyword_table[17] = {
    {"", 0, 0, 19},
    {"", 1, 0, 19},
    {"oronofto", 2, 4, 23},
    {"andpaygetmaxminsetuselogexpabsmodpowletfornot", 3, 15, 38},
    {"thenstopquitproblosetakemakecasefromsqrtnextpokedonthaltxlor", 4, 15, 53},
    {"givenvaluearrayconstaboutlog10stateexcellotusxlandxlintxlmod", 5, 12, 65},
    {"gambledecidechanceseriesstringalwaysbinary", 6, 7, 72},
    {"receiveperformdefaultutilitydisplayrequestexecuteintegerxlmatchxlindexatleastexactlyxlsmallxl"
     "large",
     7, 14, 86},
    {"decisionsequenceinitiatexlmediancontinue", 8, 5, 91},
    {"toleranceterminatestatename", 9, 3, 94},
    {"controlledderivative", 10, 2, 96},
    {"xltranspose", 11, 1, 97},
    {"", 12, 0, 97},
    {"load_multiple", 13, 1, 98},
    {"", 14, 0, 98},
    {"", 15, 0, 98},
    {"request_multiple", 16, 1, 99},
};

// Codes go on from the last keyword code, 99. A word inserted here shifts the codes after it, so
// the enum and the operator table must move with it.
constexpr WordTable builtin_table[11] = {
    {"", 0, 0, 99},
    {"s", 1, 1, 100},
    {"iflnpifvpvna", 2, 6, 106},
    {"sumavgminmaxexpabsintlogmodirrnpvpmtstdvarddbslnsyd", 3, 17, 123},
    {"sqrttrueratetermcolsrows", 4, 6, 129},
    {"countroundfalsectermindexsmalllarge", 5, 7, 136},
    {"choose", 6, 1, 137},
    {"hlookupvlookuproundupproduct", 7, 4, 141},
    {"", 8, 0, 141},
    {"rounddown", 9, 1, 142},
    {"sumproduct", 10, 1, 143},
};

// Position decides the code: ">>" stands at position 7 of 20 in the second entry, so its code is
// 187 - (20 - 1 - 7) = 175, kOpShiftRight.
constexpr WordTable operator_table[4] = {
    {"", 0, 0, 143},
    {"()[]{}.,+-*/%&|!~<>=^?:;", 1, 24, 167},
    {"&&||==++..->-->><<<=>=!=+=-=*=/=%=&=^=|=", 2, 20, 187},
    {">>=<<=", 3, 2, 189},
};

const char* const fault_tree_operator_words[4] = {"and", "or", "not", "?"};

const char* const user_function_entry_names[kUserFunctionEntryCount] = {
    "LOAD",      "UNLOAD",          "BEGIN_ANALYSIS", "END_ANALYSIS",     "RESET",
    "CALCULATE", "START_INTERFACE", "STOP_INTERFACE", "WINDOW_FUNCTIONS",
};

int lookup_word(std::string_view text, const WordTable& entry) {
    if (static_cast<int>(text.size()) != entry.length) return -1;
    // Returning here for length 0 also keeps text[0] below from reading an empty view.
    if (entry.length == 0) return entry.count > 0 ? entry.count - 1 : -1;
    // Most words differ from the text in their first letter: compare that before the rest.
    const char first = text[0];
    for (int i = 0; i < entry.count; ++i) {
        const char* word = entry.words + static_cast<size_t>(i) * entry.length;
        if (word[0] == first && std::memcmp(word, text.data(), entry.length) == 0)
            return entry.count - 1 - i;
    }
    return -1;
}

namespace {

// The code of the operator `text` of `length` characters, the first match in its table entry
// as lookup_word finds it, or -1.
constexpr std::int16_t operator_in_table(int length, const char* text) {
    // Compares by hand because std::memcmp can't run in a constant expression.
    const WordTable& e = operator_table[length];
    for (int i = 0; i < e.count; ++i) {
        bool same = true;
        for (int k = 0; k < length; ++k) same = same && e.words[i * length + k] == text[k];
        if (same) return static_cast<std::int16_t>(e.top_code - (e.count - 1 - i));
    }
    return -1;
}

// The codes of every one- and two-character operator, as lookup_word finds them in the table.
constexpr ShortOperatorCodes make_short_operator_codes() {
    ShortOperatorCodes t{};
    for (int c = 0; c < 256; ++c) {
        // Zero can't mean "absent" here, since it is the position of "(".
        t.position[c] = -1;
        t.one[c] = -1;
    }
    for (int i = 0; i < kOperatorCharCount; ++i)
        t.position[static_cast<unsigned char>(kOperatorChars[i])] = static_cast<std::int8_t>(i);
    for (int i = 0; i < kOperatorCharCount; ++i) {
        const char one[2] = {kOperatorChars[i], 0};
        t.one[static_cast<unsigned char>(kOperatorChars[i])] = operator_in_table(1, one);
        // Pairs that spell no operator, such as "()", store -1, so every cell of the grid is set.
        for (int j = 0; j < kOperatorCharCount; ++j) {
            const char two[3] = {kOperatorChars[i], kOperatorChars[j], 0};
            t.two[i][j] = operator_in_table(2, two);
        }
    }
    return t;
}

// The length is checked before it indexes the table. lookup_word counts back from the entry's last
// word: "if" is first of 6, gives 5, and 106 - 5 is 101.
int code_in(const WordTable* table, int max_length, std::string_view text) {
    if (text.size() > static_cast<size_t>(max_length)) return -1;
    const WordTable& entry = table[text.size()];
    int r = lookup_word(text, entry);
    return r < 0 ? -1 : entry.top_code - r;
}

// Inverse of code_in. For code 175 the two-character entry starts at 187 - 20 + 1 = 168, so the
// word lies 7 * 2 = 14 characters in. The view points into the packed string, with no NUL after
// the word, so use its size.
std::string_view word_of(const WordTable* table, int max_length, int code) {
    for (int len = 0; len <= max_length; ++len) {
        const WordTable& e = table[len];
        int first = e.top_code - e.count + 1;
        if (e.count > 0 && code >= first && code <= e.top_code) {
            return {e.words + static_cast<size_t>(code - first) * len, static_cast<size_t>(len)};
        }
    }
    return {};
}

}  // namespace

// Built at compile time, so static initializers in other units can already use it. The extern
// declaration in the header gives it external linkage.
constexpr ShortOperatorCodes short_operator_codes = make_short_operator_codes();

constexpr KeywordInitials make_keyword_initials() {
    KeywordInitials t{};
    for (int len = 1; len <= kMaxKeywordLength; ++len) {
        const WordTable& e = keyword_table[len];
        for (int i = 0; i < e.count; ++i) {
            const auto c = static_cast<unsigned char>(e.words[i * len]);
            // "or", "on" and "of" all set bit 2 for the byte 'o', which makes its mask 4.
            t.lengths[c] |= std::uint32_t{1} << len;
        }
    }
    return t;
}

constexpr KeywordInitials keyword_initials = make_keyword_initials();

constexpr KeywordSlots make_keyword_slots() {
    // Zeroing marks every slot empty (length 0) and supplies the NUL padding that the 16-byte
    // comparison relies on.
    KeywordSlots t{};
    for (int len = 1; len <= kMaxKeywordLength; ++len) {
        const WordTable& e = keyword_table[len];
        for (int i = 0; i < e.count; ++i) {
            const char* word = e.words + static_cast<std::size_t>(i) * len;
            // For "or" the sum is 111 * 7 + 114 * 31 + 2 * 13 = 4337, which masks to slot 241. A
            // taken slot sends the word to the next one, wrapping at the end; keyword_slot_code
            // must probe in the same order. The 80 keywords leave free slots, so both loops end.
            unsigned h = KeywordSlots::hash(static_cast<unsigned char>(word[0]),
                                            static_cast<unsigned char>(word[len - 1]),
                                            static_cast<std::size_t>(len));
            while (t.slots[h].length != 0) h = (h + 1) & (KeywordSlots::kCount - 1);
            // A word of 16 characters fills the slot and leaves no terminator.
            for (int k = 0; k < len; ++k) t.slots[h].word[k] = word[k];
            t.slots[h].length = len;
            t.slots[h].code = e.top_code - (e.count - 1 - i);
        }
    }
    // The masks are laid out byte by byte, so they cover the first bytes in either byte order.
    for (int n = 0; n <= kMaxKeywordLength; ++n) {
        // For n = 10 the low mask keeps all 8 bytes and the high mask keeps the first 2.
        std::array<unsigned char, 8> low{}, high{};
        for (int k = 0; k < 8; ++k) {
            low[k] = k < n ? 0xFF : 0;
            high[k] = k + 8 < n ? 0xFF : 0;
        }
        t.low_mask[n] = std::bit_cast<std::uint64_t>(low);
        t.high_mask[n] = std::bit_cast<std::uint64_t>(high);
    }
    return t;
}

constexpr KeywordSlots keyword_slots = make_keyword_slots();
// keyword_slot_code reads the last byte of a keyword after its first: none is shorter than two.
static_assert(keyword_table[0].count == 0 && keyword_table[1].count == 0);

int keyword_code(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(kMaxKeywordLength)) return -1;
    // keyword_code_padded may read 16 bytes whatever the length, and the view may end sooner, so
    // the text is copied into a full buffer first.
    char padded[16] = {};
    std::memcpy(padded, text.data(), text.size());
    return keyword_code_padded(padded, text.size());
}

int builtin_code(std::string_view text) { return code_in(builtin_table, kMaxBuiltinLength, text); }

// Only texts of three characters reach the table search; code_in refuses longer ones.
int operator_code(std::string_view text) {
    if (text.empty()) return -1;
    if (text.size() == 1) return short_operator_code(text[0]);
    if (text.size() == 2) return short_operator_code(text[0], text[1]);
    return code_in(operator_table, kMaxOperatorLength, text);
}

// The three code ranges adjoin without overlap, so the code alone picks the table.
std::string_view token_word(int code) {
    if (code >= kFirstKeywordCode && code <= kLastKeywordCode)
        return word_of(keyword_table, kMaxKeywordLength, code);
    if (code >= kFirstBuiltinCode && code <= kLastBuiltinCode)
        return word_of(builtin_table, kMaxBuiltinLength, code);
    if (code >= kFirstOperatorCode && code <= kLastOperatorCode)
        return word_of(operator_table, kMaxOperatorLength, code);
    return {};
}

std::string builtin_display_name(int code) {
    if (code < kFirstBuiltinCode || code > kLastBuiltinCode) return "@function";
    return "@" + std::string(token_word(code));
}

}  // namespace jov

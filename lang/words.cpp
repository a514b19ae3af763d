#include "lang/words.h"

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
    for (int c = 0; c < 256; ++c) t.position[c] = -1;
    for (int i = 0; i < kOperatorCharCount; ++i)
        t.position[static_cast<unsigned char>(kOperatorChars[i])] = static_cast<std::int8_t>(i);
    for (int i = 0; i < kOperatorCharCount; ++i) {
        const char one[2] = {kOperatorChars[i], 0};
        t.one[i] = operator_in_table(1, one);
        for (int j = 0; j < kOperatorCharCount; ++j) {
            const char two[3] = {kOperatorChars[i], kOperatorChars[j], 0};
            t.two[i][j] = operator_in_table(2, two);
        }
    }
    return t;
}

// Every keyword in an open-addressed table, placed by a hash of its length and its first and last
// bytes: a name finds the keyword it spells in about one probe, or an empty slot.
struct KeywordHash {
    static constexpr unsigned kSlots = 256;  // a power of two, over twice the keywords
    struct Slot {
        const char* word = nullptr;  // null for an empty slot
        int length = 0;
        int code = 0;
    };
    Slot slots[kSlots] = {};

    static constexpr unsigned hash(const char* text, std::size_t length) {
        return (static_cast<unsigned char>(text[0]) * 7u +
                static_cast<unsigned char>(text[length - 1]) * 31u +
                static_cast<unsigned>(length) * 13u) &
               (kSlots - 1);
    }

    constexpr KeywordHash() {
        for (int len = 1; len <= kMaxKeywordLength; ++len) {
            const WordTable& e = keyword_table[len];
            for (int i = 0; i < e.count; ++i) {
                const char* word = e.words + static_cast<std::size_t>(i) * len;
                unsigned h = hash(word, static_cast<std::size_t>(len));
                while (slots[h].word) h = (h + 1) & (kSlots - 1);
                slots[h] = {word, len, e.top_code - (e.count - 1 - i)};
            }
        }
    }
};

constexpr KeywordHash kKeywordHash;

template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when the n bytes at a and b are the same, n from 1 to 16: the first and the last bytes
// are compared in two loads of the widest size n allows, which may overlap.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
               load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    }
    if (n >= 4) {
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    }
    if (n >= 2) {
        return load<std::uint16_t>(a) == load<std::uint16_t>(b) &&
               load<std::uint16_t>(a + n - 2) == load<std::uint16_t>(b + n - 2);
    }
    return a[0] == b[0];
}

int code_in(const WordTable* table, int max_length, std::string_view text) {
    if (text.size() > static_cast<size_t>(max_length)) return -1;
    const WordTable& entry = table[text.size()];
    int r = lookup_word(text, entry);
    return r < 0 ? -1 : entry.top_code - r;
}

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

constexpr ShortOperatorCodes short_operator_codes = make_short_operator_codes();

constexpr KeywordInitials make_keyword_initials() {
    KeywordInitials t{};
    for (int len = 1; len <= kMaxKeywordLength; ++len) {
        const WordTable& e = keyword_table[len];
        for (int i = 0; i < e.count; ++i) {
            const auto c = static_cast<unsigned char>(e.words[i * len]);
            t.bits[len][c >> 6] |= std::uint64_t{1} << (c & 63);
        }
    }
    return t;
}

constexpr KeywordInitials keyword_initials = make_keyword_initials();

int keyword_code(std::string_view text) {
    // Most names are no keyword: their length or first byte tells at once.
    if (!may_be_keyword(text)) return -1;
    const std::size_t length = text.size();
    for (unsigned h = KeywordHash::hash(text.data(), length);; h = (h + 1) & (KeywordHash::kSlots - 1)) {
        const KeywordHash::Slot& slot = kKeywordHash.slots[h];
        if (!slot.word) return -1;
        if (static_cast<std::size_t>(slot.length) == length &&
            same_bytes(slot.word, text.data(), length))
            return slot.code;
    }
}

int builtin_code(std::string_view text) { return code_in(builtin_table, kMaxBuiltinLength, text); }

int operator_code(std::string_view text) {
    if (text.empty()) return -1;
    if (text.size() == 1) return short_operator_code(text[0]);
    if (text.size() == 2) return short_operator_code(text[0], text[1]);
    return code_in(operator_table, kMaxOperatorLength, text);
}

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

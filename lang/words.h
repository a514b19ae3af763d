// The vocabulary of the Jov modelling language: reserved words, the built-in
// function names written after "@", and the operators, each with the token
// code the scanner returns and the parsers compare against.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace jov {

// Token codes. Keywords are 20 to 99, built-in names 100 to 143, operators
// and punctuation 144 to 189. The codes of one word length are consecutive.
enum TokenCode : int {
    // Keywords.
    kKwOr = 20,
    kKwOn,
    kKwOf,
    kKwTo,
    kKwAnd = 24,
    kKwPay,
    kKwGet,
    kKwMax,
    kKwMin,
    kKwSet,
    kKwUse,
    kKwLog,
    kKwExp,
    kKwAbs,
    kKwMod,
    kKwPow,
    kKwLet,
    kKwFor,
    kKwNot,
    kKwThen = 39,
    kKwStop,
    kKwQuit,
    kKwProb,
    kKwLose,
    kKwTake,
    kKwMake,
    kKwCase,
    kKwFrom,
    kKwSqrt,
    kKwNext,
    kKwPoke,
    kKwDont,
    kKwHalt,
    kKwXlor,
    kKwGiven = 54,
    kKwValue,
    kKwArray,
    kKwConst,
    kKwAbout,
    kKwLog10,
    kKwState,
    kKwExcel,
    kKwLotus,
    kKwXland,
    kKwXlint,
    kKwXlmod,
    kKwGamble = 66,
    kKwDecide,
    kKwChance,
    kKwSeries,
    kKwString,
    kKwAlways,
    kKwBinary,
    kKwReceive = 73,
    kKwPerform,
    kKwDefault,
    kKwUtility,
    kKwDisplay,
    kKwRequest,
    kKwExecute,
    kKwInteger,
    kKwXlmatch,
    kKwXlindex,
    kKwAtleast,
    kKwExactly,
    kKwXlsmall,
    kKwXllarge,
    kKwDecision = 87,
    kKwSequence,
    kKwInitiate,
    kKwXlmedian,
    kKwContinue,
    kKwTolerance = 92,
    kKwTerminate,
    kKwStatename,
    kKwControlled = 95,
    kKwDerivative,
    kKwXltranspose = 97,
    kKwLoadMultiple = 98,
    kKwRequestMultiple = 99,

    // Built-in function names (written with "@").
    kFnS = 100,
    kFnIf = 101,
    kFnLn,
    kFnPi,
    kFnFv,
    kFnPv,
    kFnNa,
    kFnSum = 107,
    kFnAvg,
    kFnMin,
    kFnMax,
    kFnExp,
    kFnAbs,
    kFnInt,
    kFnLog,
    kFnMod,
    kFnIrr,
    kFnNpv,
    kFnPmt,
    kFnStd,
    kFnVar,
    kFnDdb,
    kFnSln,
    kFnSyd,
    kFnSqrt = 124,
    kFnTrue,
    kFnRate,
    kFnTerm,
    kFnCols,
    kFnRows,
    kFnCount = 130,
    kFnRound,
    kFnFalse,
    kFnCterm,
    kFnIndex,
    kFnSmall,
    kFnLarge,
    kFnChoose = 137,
    kFnHlookup = 138,
    kFnVlookup,
    kFnRoundup,
    kFnProduct,
    kFnRounddown = 142,
    kFnSumproduct = 143,

    // Operators and punctuation.
    kOpLParen = 144,            // (
    kOpRParen,                  // )
    kOpLBracket,                // [
    kOpRBracket,                // ]
    kOpLBrace,                  // {
    kOpRBrace,                  // }
    kOpDot,                     // .
    kOpComma,                   // ,
    kOpPlus,                    // +
    kOpMinus,                   // -
    kOpStar,                    // *
    kOpSlash,                   // /
    kOpPercent,                 // %
    kOpAmp,                     // &
    kOpBar,                     // |
    kOpBang,                    // !
    kOpTilde,                   // ~
    kOpLess,                    // <
    kOpGreater,                 // >
    kOpAssign,                  // =
    kOpCaret,                   // ^
    kOpQuestion,                // ?
    kOpColon,                   // :
    kOpSemicolon,               // ;
    kOpAndAnd = 168,            // &&
    kOpOrOr,                    // ||
    kOpEqual,                   // ==
    kOpIncrement,               // ++
    kOpRange,                   // ..
    kOpArrow,                   // ->
    kOpDecrement,               // --
    kOpShiftRight,              // >>
    kOpShiftLeft,               // <<
    kOpLessEqual,               // <=
    kOpGreaterEqual,            // >=
    kOpNotEqual,                // !=
    kOpPlusAssign,              // +=
    kOpMinusAssign,             // -=
    kOpStarAssign,              // *=
    kOpSlashAssign,             // /=
    kOpPercentAssign,           // %=
    kOpAmpAssign,               // &=
    kOpCaretAssign,             // ^=
    kOpBarAssign,               // |=
    kOpShiftRightAssign = 188,  // >>=
    kOpShiftLeftAssign = 189,   // <<=
};

constexpr int kFirstKeywordCode = 20;
constexpr int kLastKeywordCode = 99;
constexpr int kFirstBuiltinCode = 100;
constexpr int kLastBuiltinCode = 143;
constexpr int kFirstOperatorCode = 144;
constexpr int kLastOperatorCode = 189;

// Longest word of each table; the tables are indexed by word length.
constexpr int kMaxKeywordLength = 16;
constexpr int kMaxBuiltinLength = 10;
constexpr int kMaxOperatorLength = 3;

// One entry per word length: the words of that length packed one after
// another without separators. The word at position i has the code
// top_code - (count - 1 - i).
struct WordTable {
    const char* words;
    int length;
    int count;
    int top_code;
};

// Indexed by word length: keywords 0..16, built-in names 0..10 (without the
// "@"), operators 0..3 (entry 0 is empty).
extern const WordTable keyword_table[kMaxKeywordLength + 1];
extern const WordTable builtin_table[kMaxBuiltinLength + 1];
extern const WordTable operator_table[kMaxOperatorLength + 1];

// Compares `text` with every word of `entry`, first to last, exactly and
// case-sensitively over the entry's word length. Returns count - 1 - i for
// the first match at position i, or -1 (also when the length differs). The
// caller forms the code as entry.top_code - result.
int lookup_word(std::string_view text, const WordTable& entry);

// Token code of `text` in the keyword, built-in ("@" left off) or operator
// table, or -1 when it is not there. Texts longer than the table's longest
// word are refused without a lookup.
int keyword_code(std::string_view text);
int builtin_code(std::string_view text);
int operator_code(std::string_view text);

// Which bytes begin a keyword of each length: bit n of lengths[c] is set when a keyword of n
// characters begins with the byte c.
struct KeywordInitials {
    std::uint32_t lengths[256];
};
static_assert(kMaxKeywordLength < 32);
extern const KeywordInitials keyword_initials;

// False when `text` is surely no keyword: no keyword of its length begins with its first byte.
// Most names are told apart here, without a call.
inline bool may_be_keyword(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(kMaxKeywordLength)) return false;
    return (keyword_initials.lengths[static_cast<unsigned char>(text[0])] >> text.size()) & 1;
}

// Every keyword in an open-addressed table, placed by a hash of its length and its first and last
// bytes: a name finds the keyword it spells in about one probe, or an empty slot. Each slot holds
// its word padded with NULs to 16 bytes, so a name is compared in two 8-byte moves.
struct KeywordSlots {
    static constexpr unsigned kCount = 256;  // a power of two, over twice the keywords
    struct Slot {
        char word[16];
        std::int32_t length;  // 0 for an empty slot
        std::int32_t code;
    };
    Slot slots[kCount];
    // Byte masks of the first n bytes of a 16-byte text, in its first and its second 8 bytes.
    std::uint64_t low_mask[kMaxKeywordLength + 1];
    std::uint64_t high_mask[kMaxKeywordLength + 1];

    static constexpr unsigned hash(unsigned char first, unsigned char last, std::size_t length) {
        return (first * 7u + last * 31u + static_cast<unsigned>(length) * 13u) & (kCount - 1);
    }
};
extern const KeywordSlots keyword_slots;

// True when a keyword of `length` characters begins with the byte `first`: a name that fails
// this is no keyword.
inline bool keyword_may_begin(char first, std::size_t length) {
    return length <= static_cast<std::size_t>(kMaxKeywordLength) &&
           ((keyword_initials.lengths[static_cast<unsigned char>(first)] >> length) & 1);
}

// The code of the keyword spelled by `first` and the `length` - 1 bytes at `rest`, or `absent`:
// the probe of keyword_slots alone, for a length of 2 (no keyword is shorter) to
// kMaxKeywordLength. The bytes at `rest` must be followed by bytes of any value up to 15 in all
// that may be read.
inline int keyword_slot_code(char first, const char* rest, std::size_t length, int absent = -1) {
    std::uint64_t low, high;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&low, rest, 8);
        std::memcpy(&high, rest + 7, 8);
        low = low << 8 | static_cast<unsigned char>(first);
    } else {
        char text[16];
        text[0] = first;
        std::memcpy(text + 1, rest, 15);
        std::memcpy(&low, text, 8);
        std::memcpy(&high, text + 8, 8);
    }
    low &= keyword_slots.low_mask[length];
    high &= keyword_slots.high_mask[length];
    const auto initial = static_cast<unsigned char>(first);
    const auto last = static_cast<unsigned char>(rest[length - 2]);
    for (unsigned h = KeywordSlots::hash(initial, last, length);;
         h = (h + 1) & (KeywordSlots::kCount - 1)) {
        const KeywordSlots::Slot& slot = keyword_slots.slots[h];
        if (slot.length == 0) return absent;
        std::uint64_t word_low, word_high;
        std::memcpy(&word_low, slot.word, 8);
        std::memcpy(&word_high, slot.word + 8, 8);
        if (static_cast<std::size_t>(slot.length) == length &&
            ((word_low ^ low) | (word_high ^ high)) == 0)
            return slot.code;
    }
}

// keyword_code for the `length` bytes at `text`, which must be followed by bytes of any value up
// to 16 in all that may be read.
inline int keyword_code_padded(const char* text, std::size_t length) {
    // No keyword has 0 characters: an empty text is refused here too.
    if (!keyword_may_begin(text[0], length)) return -1;
    return keyword_slot_code(text[0], text + 1, length);
}

// The operators of one and two characters by their bytes, for lookups without a call: the
// code operator_code gives for the text, or -1.
inline constexpr char kOperatorChars[] = "()[]{}.,+-*/%&|!~<>=^?:;";
inline constexpr int kOperatorCharCount = sizeof kOperatorChars - 1;
struct ShortOperatorCodes {
    std::int8_t position[256];  // place of a byte in kOperatorChars, or -1
    std::int16_t one[256];      // code of the operator of one character by its byte, or -1
    std::int16_t two[kOperatorCharCount][kOperatorCharCount];
};
extern const ShortOperatorCodes short_operator_codes;

inline int short_operator_code(char a) {
    return short_operator_codes.one[static_cast<unsigned char>(a)];
}
inline int short_operator_code(char a, char b) {
    const int i = short_operator_codes.position[static_cast<unsigned char>(a)];
    const int j = short_operator_codes.position[static_cast<unsigned char>(b)];
    return i < 0 || j < 0 ? -1 : short_operator_codes.two[i][j];
}

// Word of a token code in its table ("or", "sumproduct", ">>="), or an empty
// view for a code outside 20..189.
std::string_view token_word(int code);

// Name of built-in code `code` for messages: "@" and its word, or "@function"
// for a code outside 100..143.
std::string builtin_display_name(int code);

// Fault-tree operator words for messages, indexed 0 to 3.
extern const char* const fault_tree_operator_words[4];

// Entry points a user-function library may export, resolved by name.
constexpr int kUserFunctionEntryCount = 9;
extern const char* const user_function_entry_names[kUserFunctionEntryCount];

}  // namespace jov

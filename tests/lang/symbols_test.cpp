#include "lang/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/run_context.h"
#include "lang/fast_paths.h"
#include "lang/code.h"
#include "lang/scanner.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// The model is not made the current run context: the tests that need it set it themselves.
class SymbolTableTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    SymbolTableTest() : fixture::ModelUnderTest({.make_current = false}) {}

    Symbol* add(std::string_view name, std::int32_t kind = kKwValue) {
        EXPECT_EQ(lookup_value_name(model, name, kMustNotExist, false), nullptr);
        return new_symbol(model, kind, name);
    }

    Symbol* find(std::string_view name) { return lookup_value_name(model, name, kNoCheck, false); }
    // lookup_value with `name` as the scanner's current token.
    Symbol* find_token(std::string_view name, int mode, bool follow_alias) {
        scanner_globals.the_scanner.current_kind = kTokenName;
        scanner_globals.the_scanner.current.length = static_cast<std::int32_t>(name.size());
        std::memcpy(scanner_globals.the_scanner.current.text, name.data(), name.size());
        scanner_globals.the_scanner.current.text[name.size()] = '\0';
        return lookup_value(model, mode, follow_alias);
    }
    ~SymbolTableTest() override { scanner_globals.the_scanner.current_kind = kTokenEnd; }

    template <typename T>
    T* zeroed(std::size_t bytes = sizeof(T)) {
        return fixture::pool_zeroed<T>(model, bytes);
    }

    Event* event(std::string_view name, int states, std::int32_t kind = kEventDecision) {
        auto* e = zeroed<Event>();
        std::memcpy(e->name, name.data(), name.size());
        e->name_length = static_cast<std::uint16_t>(name.size());
        e->kind = kind;
        e->state_count = states;
        e->default_state = -1;
        e->chosen_state = -1;
        e->next = model.event_list;
        model.event_list = e;
        return e;
    }

    void name_states(Event* e, const std::vector<std::string>& names) {
        auto** table = zeroed<StateName*>(sizeof(StateName*) * names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto* n = zeroed<StateName>(sizeof(StateName) + names[i].size() + 1);
            n->length = static_cast<std::uint16_t>(names[i].size());
            std::memcpy(n->text, names[i].data(), names[i].size());
            table[i] = n;
        }
        e->state_names = table;
    }

    ValueCell* constant_cells(int n) {
        auto* cells = zeroed<ValueCell>(sizeof(ValueCell) * n);
        for (int i = 0; i < n; ++i) cells[i].flags = kCellValid;
        return cells;
    }

    // Makes `cell` a compiled expression that reads `target`.
    void reads(ValueCell* cell, Symbol* target) {
        auto* leaf = zeroed<CodeLeaf>();
        leaf->slot = kSlotRoot;
        leaf->flags = kLeafSymbolFlags;
        leaf->symbol = target;
        leaf->cell = cell;
        cell->flags = kCellCompiled;
        cell->code = leaf;
    }

    void depends_on(Symbol* s, Event* e, std::int32_t stride) {
        auto* link = zeroed<InfluenceLink>();
        link->event = e;
        link->symbol = s;
        link->stride = stride;
        link->next_of_symbol = s->influence_list;
        s->influence_list = link;
        s->value_flags |= kValueHasInfluences;
    }

    BranchGroup* group(std::vector<std::int32_t> states) {
        auto* g = zeroed<BranchGroup>();
        g->state_count = static_cast<std::int32_t>(states.size());
        g->states = zeroed<std::int32_t>(sizeof(std::int32_t) * states.size());
        std::copy(states.begin(), states.end(), g->states);
        return g;
    }

    bool no_marks_left() const {
        if (model.marked_symbols) return false;
        for (Symbol* s = model.symbol_list; s; s = s->next) {
            if (s->state_word & kSymbolMarked) return false;
        }
        return true;
    }

private:
    fixture::BatchSession batch_;
};

// Walks the index, checking that every leaf holds 1 to 9 consecutive symbols
// and that every separator divides its sides; returns the symbols in index order.
// With `copies`, a name entered more than once may also end the left side of a
// separator of that name.
void walk_index(const SymbolIndex& entry, std::vector<Symbol*>& out, bool copies = false) {
    if (entry.count < 0) {
        std::size_t before = out.size();
        walk_index(entry.node->left, out, copies);
        std::size_t middle = out.size();
        walk_index(entry.node->right, out, copies);
        std::string_view key = entry.node->key_view();
        // An empty separator (unnamed symbols split a leaf) has only unnamed ones on its left.
        for (std::size_t i = before; i < middle; ++i) {
            if (key.empty()) {
                EXPECT_EQ(out[i]->name_view(), "");
            } else if (copies) {
                EXPECT_LE(out[i]->name_view(), key);
            } else {
                EXPECT_LT(out[i]->name_view(), key);
            }
        }
        for (std::size_t i = middle; i < out.size(); ++i) EXPECT_GE(out[i]->name_view(), key);
        return;
    }
    EXPECT_GE(entry.count, 1);
    EXPECT_LT(entry.count, kIndexLeafCapacity);
    Symbol* s = entry.first;
    for (int i = 0; i < entry.count; ++i, s = s->next) {
        ASSERT_NE(s, nullptr);
        out.push_back(s);
    }
}

// The list is sorted byte-wise, the index covers exactly the list, and every
// name is found through the index.
void expect_consistent(CompiledModel& model, std::size_t expected_count) {
    std::vector<Symbol*> list;
    for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
    ASSERT_EQ(list.size(), expected_count);
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(std::strcmp(list[i - 1]->name, list[i]->name), 0) << list[i]->name;
    std::vector<Symbol*> indexed;
    walk_index(*model.symbol_index, indexed);
    EXPECT_EQ(indexed, list);
    // The array of symbols in the order made holds the same symbols as the list.
    std::vector<Symbol*> made = model.symbols;
    std::vector<Symbol*> listed = list;
    std::sort(made.begin(), made.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(made, listed);
    for (Symbol* s : list) {
        EXPECT_EQ(lookup_value_name(model, s->name_view(), kMustExist, false), s);
        EXPECT_EQ(s->name_view().size(), std::strlen(s->name));
    }
}

TEST_F(SymbolTableTest, AscendingInsertionSplitsTheRightmostLeaf) {
    char name[8];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(name, sizeof name, "v%03d", i);
        add(name);
        if (i == 8) {
            EXPECT_EQ(model.symbol_index->count, 9);
        }
    }
    ASSERT_EQ(model.symbol_index->count, -1);
    SymbolIndexNode* root = model.symbol_index->node;
    EXPECT_EQ(root->left.count, 5);
    EXPECT_EQ(root->right.count, 5);
    EXPECT_EQ(root->key_view(), "v005");

    for (int i = 10; i < 15; ++i) {
        std::snprintf(name, sizeof name, "v%03d", i);
        add(name);
    }
    EXPECT_EQ(root->left.count, 5);
    ASSERT_EQ(root->right.count, -1);
    EXPECT_EQ(root->right.node->key_view(), "v010");

    for (int i = 15; i < 400; ++i) {
        std::snprintf(name, sizeof name, "v%03d", i);
        add(name);
    }
    expect_consistent(model, 400);
}

TEST_F(SymbolTableTest, AnyInsertionOrderKeepsListSortedAndNamesFindable) {
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        std::string n = "x" + std::to_string(i * 7919 % 1000);
        if (i % 3 == 0) n[0] = 'X';
        if (i % 5 == 0) n += "_tail";
        if (i % 11 == 0) n = "A" + n;
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::mt19937 rng(12345);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) add(n);
    expect_consistent(model, names.size());
    EXPECT_EQ(find("x"), nullptr);
    EXPECT_EQ(find(""), nullptr);
    EXPECT_EQ(find("zzz"), nullptr);
}

// Programs name their values in counting order (V1, V2, ... V10, V11): most new names then sort
// right after the name made before them, but not all (V10 goes after V1, V100 after V10). Runs of
// such names, with unrelated names and names sorting just before or after the last one in
// between, must keep the list sorted and covered by the index, and every name findable.
TEST_F(SymbolTableTest, NamesMadeInCountingOrderKeepTheListSorted) {
    std::vector<std::string> names;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const std::string v = "V" + std::to_string(i);
        names.push_back(v);
        if (i % 7 == 3) names.push_back("W" + std::to_string(rng() % 100000));
        if (i % 13 == 5) names.push_back(v + "a");  // just after the last name
        if (i % 17 == 2) names.push_back(v.substr(0, v.size() - 1) + "~");  // past its run
    }
    std::vector<std::string> unique = names;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    std::vector<std::string> seen;
    for (const std::string& n : names) {
        if (find(n)) continue;  // the same name again
        add(n);
        seen.push_back(n);
    }
    ASSERT_EQ(seen.size(), unique.size());
    expect_consistent(model, unique.size());
    // The list holds exactly the sorted names.
    std::size_t i = 0;
    for (Symbol* s = model.symbol_list; s; s = s->next, ++i) {
        ASSERT_LT(i, unique.size());
        EXPECT_EQ(s->name_view(), unique[i]);
    }
    EXPECT_EQ(find("V3000"), nullptr);
    EXPECT_EQ(find("V29999"), nullptr);
}

// In counting order a name often sorts past the symbol after the one made last (V130 after V13,
// which follows V129) and goes after that symbol instead, without a walk down the index. After
// every declaration, in runs that start at several counts and step by one or more, the list must
// be sorted, the index must cover it leaf by leaf with every separator dividing its sides, and the
// declaration's lookup must have found nothing for a new name.
TEST_F(SymbolTableTest, CountingOrderKeepsTheIndexSoundAfterEveryName) {
    struct Case {
        const char* prefix;
        int first;
        int count;
        int step;
    };
    const Case cases[] = {{"V", 0, 1500, 1}, {"V", 95, 1200, 1}, {"n", 7, 900, 3},
                          {"V", 990, 400, 1}, {"k_", 1, 700, 7}};
    for (const Case& c : cases) {
        model.Release();
        std::vector<std::string> made;
        for (int k = 0; k < c.count; ++k) {
            const std::string n = c.prefix + std::to_string(c.first + k * c.step);
            ASSERT_EQ(lookup_value_name(model, n, kNoCheck, false), nullptr) << n;
            new_symbol(model, kKwValue, n);
            made.push_back(n);
            std::vector<Symbol*> list;
            for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
            ASSERT_EQ(list.size(), made.size()) << n;
            for (std::size_t i = 1; i < list.size(); ++i)
                ASSERT_LT(list[i - 1]->name_view(), list[i]->name_view()) << n;
            std::vector<Symbol*> indexed;
            walk_index(*model.symbol_index, indexed);
            ASSERT_EQ(indexed, list) << n;
            if (HasFailure()) return;
        }
        std::sort(made.begin(), made.end());
        std::size_t i = 0;
        for (Symbol* s = model.symbol_list; s; s = s->next, ++i) EXPECT_EQ(s->name_view(), made[i]);
        for (const std::string& n : made) ASSERT_NE(find(n), nullptr) << n;
    }
}

// Separators keep only the first bytes of their names: names that agree with them there, that
// end inside them or run past them, and bytes above 0x7F, must still be ordered byte-wise.
TEST_F(SymbolTableTest, LongNamesSharingTheirFirstBytesKeepTheOrder) {
    const std::string stem = "abcdefghijklmn";  // as long as the bytes an index node keeps
    std::vector<std::string> names;
    for (const std::string& base : {stem.substr(0, 13), stem, stem + "o", stem + "op"}) {
        for (int i = 0; i < 30; ++i) {
            names.push_back(base + std::to_string(i));
            names.push_back(base + std::to_string(i) + "\xC3\xA9");
        }
        names.push_back(base);
        names.push_back(base + "\xFF");
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::mt19937 rng(2024);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& n : names) add(n);
    expect_consistent(model, names.size());
    EXPECT_EQ(find(stem.substr(0, 12)), nullptr);
    EXPECT_EQ(find(stem + "0x"), nullptr);
    EXPECT_EQ(find(stem + "opq"), nullptr);
}

// Names are compared a word at a time, and short ones through a few of their bytes: at every
// length around those words (every name of up to four bytes over three letters, one a byte above
// 0x7F, and longer names that differ from a stem in one byte anywhere or only in length) the list
// holds exactly the names in byte-wise order, as std::string orders them.
TEST_F(SymbolTableTest, NamesOfEveryShortLengthAreOrderedByteWise) {
    const std::string letters = "az\x80";
    std::vector<std::string> names;
    std::vector<std::string> shorter = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& s : shorter)
            for (char c : letters) longer.push_back(s + c);
        names.insert(names.end(), longer.begin(), longer.end());
        shorter = longer;
    }
    const std::string stem = "mnopqrstuvwxyzabc";
    for (std::size_t length : {5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u}) {
        const std::string base = stem.substr(0, length);
        names.push_back(base);
        for (std::size_t at = 0; at < length; ++at) {
            for (char c : {'a', '\x90'}) {
                std::string n = base;
                n[at] = c;
                names.push_back(n);
            }
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    for (const std::string& n : shuffled) add(n);
    std::size_t i = 0;
    for (Symbol* s = model.symbol_list; s; s = s->next, ++i) {
        ASSERT_LT(i, names.size());
        ASSERT_EQ(s->name_view(), names[i]) << i;
    }
    EXPECT_EQ(i, names.size());
    for (const std::string& n : names) {
        Symbol* s = find(n);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(s->name_view(), n);
    }
    for (const std::string& n : {std::string("b"), std::string("aa\x81"), stem.substr(0, 6) + "~"})
        EXPECT_EQ(find(n), nullptr) << n;
}

// Lookups that find their name are answered without walking the index; they must still give the
// first symbol of that name in the list (found here by a plain scan), also for a name entered a
// second time after a lookup that found the first (it goes before it), before and after the
// index splits.
TEST_F(SymbolTableTest, FoundNamesAgreeWithAScanOfTheList) {
    auto first_in_list = [&](std::string_view name) -> Symbol* {
        for (Symbol* s = model.symbol_list; s; s = s->next)
            if (s->name_view() == name) return s;
        return nullptr;
    };
    const char* const names[] = {"k50", "k20", "k80", "k10", "k40", "k70", "k30", "k60"};
    for (const char* n : names) add(n);
    Symbol* older = find("k30");
    ASSERT_NE(older, nullptr);
    Symbol* newer = new_symbol(model, kKwValue, "k30");
    EXPECT_EQ(first_in_list("k20")->next, newer);
    EXPECT_EQ(newer->next, older);
    EXPECT_EQ(find("k30"), newer);
    EXPECT_EQ(lookup_value_name(model, "k30", kMustExist, false), newer);
    for (int i = 0; i < 40; ++i) add("m" + std::to_string(i * 7 % 40));
    ASSERT_EQ(model.symbol_index->count, -1);
    EXPECT_EQ(find("k30"), newer);
    for (Symbol* s = model.symbol_list; s; s = s->next)
        EXPECT_EQ(find(s->name_view()), first_in_list(s->name_view())) << s->name;
    EXPECT_EQ(find("k35"), nullptr);
    EXPECT_EQ(find("m40"), nullptr);
}

// A name entered again after a lookup that found it goes right before its first copy, and a
// lookup then gives that new copy, the first of the name in the list. Wherever the copy falls
// (at the head of a leaf other than the leftmost, at the end of a leaf just before a separator of
// its name, in a leaf that splits between the copies later) the list stays sorted, the index
// covers it, and every name gives the first symbol of that name found by a plain scan.
TEST_F(SymbolTableTest, ANameEnteredAgainIsFoundAsTheFirstCopyWhereverItFalls) {
    auto first_in_list = [&](std::string_view name) -> Symbol* {
        for (Symbol* s = model.symbol_list; s; s = s->next)
            if (s->name_view() == name) return s;
        return nullptr;
    };
    auto enter_again = [&](const std::string& name) {
        Symbol* older = find(name);
        EXPECT_NE(older, nullptr) << name;
        Symbol* newer = new_symbol(model, kKwValue, name);
        EXPECT_EQ(newer->next, older) << name;
        EXPECT_EQ(find(name), newer) << name;
        return newer;
    };
    auto expect_sound = [&](std::size_t count, const std::string& label) {
        std::vector<Symbol*> list;
        for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
        ASSERT_EQ(list.size(), count) << label;
        for (std::size_t i = 1; i < list.size(); ++i)
            ASSERT_LE(std::strcmp(list[i - 1]->name, list[i]->name), 0) << label;
        std::vector<Symbol*> indexed;
        walk_index(*model.symbol_index, indexed, true);
        ASSERT_EQ(indexed, list) << label;
        for (Symbol* s : list)
            ASSERT_EQ(find(s->name_view()), first_in_list(s->name_view())) << label << s->name;
    };

    struct Case {
        int names;      // d000, d001, ... entered first
        unsigned seed;  // 0: in ascending order, else shuffled
    };
    const Case cases[] = {{9, 0}, {10, 0}, {14, 0}, {30, 0}, {9, 5}, {23, 6}, {47, 7}};
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (int i = 0; i < c.names; ++i) {
            const std::string digits = std::to_string(i);
            names.push_back("d" + std::string(3 - digits.size(), '0') + digits);
        }
        for (int k = 0; k < c.names; ++k) {
            const std::string label = std::to_string(c.names) + "/" + std::to_string(c.seed) +
                                      " again " + names[k] + ": ";
            model.Release();
            std::vector<std::string> order = names;
            if (c.seed) std::shuffle(order.begin(), order.end(), std::mt19937(c.seed));
            for (const std::string& n : order) add(n);
            enter_again(names[k]);
            expect_sound(names.size() + 1, label);
            // Names around the copies split their leaves; a third copy follows.
            for (int i = 0; i < 12; ++i) add(names[k] + static_cast<char>('a' + i));
            enter_again(names[k]);
            for (int i = 0; i < 12; ++i) add(names[k].substr(0, 3) + "~" + std::to_string(i));
            expect_sound(names.size() + 26, label);
        }
    }
}

// The name table grows from a few slots to a table of megabytes (held in mapped memory): at every
// size each name gives its symbol in the list (found by a plain scan), and names never entered
// give none.
TEST_F(SymbolTableTest, NamesStayFoundWhileTheTableGrowsLarge) {
    std::vector<std::string> names;
    for (int i = 0; i < 40000; ++i) names.push_back("n" + std::to_string(i * 7919 % 40000));
    std::mt19937 rng(77);
    std::shuffle(names.begin(), names.end(), rng);
    auto expect_found = [&](std::size_t entered) {
        std::map<std::string, Symbol*, std::less<>> first;
        for (Symbol* s = model.symbol_list; s; s = s->next) first.emplace(s->name, s);
        ASSERT_EQ(first.size(), entered);
        for (const auto& [name, symbol] : first) ASSERT_EQ(find(name), symbol) << name;
        for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(find("m" + std::to_string(i * 13)), nullptr);
    };
    std::size_t entered = 0;
    for (const std::string& n : names) {
        add(n);
        ++entered;
        if (entered == 1000 || entered == 9000 || entered == names.size()) expect_found(entered);
    }
}

// A declaration looks its name up expecting a new one that sorts right after the name made
// before it, and a name's entry in the name table is written only when the next name is made.
// Neither may change an answer: in every order of names (counting order with names just before
// and after the last, shuffled, with names entered again and unnamed symbols between), the
// declaration's lookup gives the first symbol of the name found by a plain scan of the list, the
// symbol made then goes right before that one, and a lookup made at once finds the new symbol.
TEST_F(SymbolTableTest, DeclarationLookupsAgreeWithAScanOfTheList) {
    auto first_in_list = [&](std::string_view name) -> Symbol* {
        for (Symbol* s = model.symbol_list; s; s = s->next)
            if (s->name_view() == name) return s;
        return nullptr;
    };
    std::vector<std::string> counting;
    for (int i = 0; i < 1500; ++i) {
        const std::string v = "V" + std::to_string(i);
        counting.push_back(v);
        if (i % 13 == 5) counting.push_back(v + "a");
        if (i % 17 == 2) counting.push_back(v.substr(0, v.size() - 1) + "~");
        if (i % 29 == 9) counting.push_back("V" + std::to_string(i / 3));  // entered again
        if (i % 31 == 4) counting.push_back("");
    }
    std::vector<std::string> shuffled = counting;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(91));
    for (const auto* order : {&counting, &shuffled}) {
        model.Release();
        std::size_t made = 0;
        for (const std::string& n : *order) {
            Symbol* expected = first_in_list(n);
            ASSERT_EQ(lookup_value_name(model, n, kNoCheck, false), expected) << n;
            Symbol* s = new_symbol(model, kKwValue, n);
            ++made;
            if (expected) {
                EXPECT_EQ(s->next, expected) << n;
            }
            ASSERT_EQ(find(n), s) << n;
        }
        std::vector<Symbol*> list;
        for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
        ASSERT_EQ(list.size(), made);
        for (std::size_t i = 1; i < list.size(); ++i)
            ASSERT_LE(std::strcmp(list[i - 1]->name, list[i]->name), 0) << list[i]->name;
        std::vector<Symbol*> indexed;
        walk_index(*model.symbol_index, indexed, true);
        ASSERT_EQ(indexed, list);
        for (Symbol* s : list) ASSERT_EQ(find(s->name_view()), first_in_list(s->name_view()));
        // The name made last is gone with the compile like every other.
        const std::string last = order->back();
        model.Release();
        EXPECT_EQ(find(last), nullptr);
    }
}

// The names made last are the ones a program most often reads next, and are answered without the
// name table. In random runs over a few names (so that names are entered again, right after
// themselves or with one name between), with unnamed symbols between, every lookup of the name
// made last, the one before it and any other gives the first symbol of the name found by a plain
// scan of the list, and a symbol entered again after such a lookup goes right before that one.
TEST_F(SymbolTableTest, LookupsOfTheNamesMadeLastAgreeWithAScanOfTheList) {
    auto first_in_list = [&](std::string_view name) -> Symbol* {
        for (Symbol* s = model.symbol_list; s; s = s->next)
            if (s->name_view() == name) return s;
        return nullptr;
    };
    const std::vector<std::string> names = {"a", "b", "ab", "ba", "V1", "V10", "V2", "a1",
                                            "long_name_of_a_value", "long_name_of_a_valuf"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        model.Release();
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        std::vector<std::string> made;  // named symbols in the order made
        for (int step = 0; step < 120; ++step) {
            const std::size_t choice = pick(10);
            std::string n;
            if (choice < 2 && !made.empty()) {
                n = made.back();  // entered again at once
            } else if (choice < 3 && made.size() >= 2) {
                n = made[made.size() - 2];
            } else if (choice < 4) {
                // A symbol goes where the lookup of its name before it left its place.
                ASSERT_EQ(find(""), first_in_list(""));
                new_symbol(model, kKwValue, "");
                continue;
            } else {
                n = names[pick(names.size())] + (seed % 2 ? std::to_string(pick(3)) : "");
            }
            Symbol* expected = first_in_list(n);
            ASSERT_EQ(find(n), expected) << seed << " " << n;
            Symbol* s = new_symbol(model, kKwValue, n);
            if (expected) {
                ASSERT_EQ(s->next, expected) << seed << " " << n;
            }
            made.push_back(n);
            // The name just made, the one made before it and an older one, in every mode.
            std::vector<std::string> probes = {n};
            if (made.size() >= 2) probes.push_back(made[made.size() - 2]);
            probes.push_back(made[pick(made.size())]);
            for (const std::string& p : probes) {
                Symbol* first = first_in_list(p);
                ASSERT_NE(first, nullptr) << p;
                ASSERT_EQ(find(p), first) << seed << " " << p;
                ASSERT_EQ(lookup_value_name(model, p, kMustExist, false), first) << p;
                ASSERT_EQ(find_token(p, kMustExist, true), first) << p;
                EXPECT_EQ(fixture::required_error(
                              [&] { lookup_value_name(model, p, kMustNotExist, false); }),
                          "Value \"" + p + "\" already exists");
                EXPECT_EQ(fixture::required_error([&] { find_token(p, kMustNotExist, false); }),
                          "Value \"" + p + "\" already exists");
            }
        }
        std::vector<Symbol*> list;
        for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
        for (std::size_t i = 1; i < list.size(); ++i)
            ASSERT_LE(std::strcmp(list[i - 1]->name, list[i]->name), 0) << list[i]->name;
        std::vector<Symbol*> indexed;
        walk_index(*model.symbol_index, indexed, true);
        ASSERT_EQ(indexed, list);
    }
}

// A compile after a release starts its name table at the size the last one needed: names of the
// earlier compile are gone, the new ones (fewer or more than before) are found, and the symbol
// records and index nodes cut from the pool anew hold their names.
TEST_F(SymbolTableTest, ACompileAfterAReleaseFindsOnlyItsOwnNames) {
    for (int round = 0; round < 3; ++round) {
        const int count = round == 1 ? 300 : 5000;
        const std::string prefix = "r" + std::to_string(round) + "_";
        for (int i = 0; i < count; ++i) add(prefix + std::to_string(i * 7 % count));
        expect_consistent(model, static_cast<std::size_t>(count));
        for (int i = 0; i < count; i += 97) {
            Symbol* s = find(prefix + std::to_string(i));
            ASSERT_NE(s, nullptr) << prefix << i;
            EXPECT_EQ(s->name_view(), prefix + std::to_string(i));
        }
        if (round > 0) {
            const std::string old = "r" + std::to_string(round - 1) + "_";
            for (int i = 0; i < 300; i += 7) EXPECT_EQ(find(old + std::to_string(i)), nullptr);
        }
        model.Release();
        EXPECT_EQ(find(prefix + "0"), nullptr);
    }
}

// Unnamed symbols (hidden values, binary costs) are entered after a lookup of the empty name.
// Ten and more of them split leaves on an empty separator: they must still go to the head of the
// list, and named values entered before, between and after them keep the list sorted and the
// index covering it.
TEST_F(SymbolTableTest, ManyUnnamedSymbolsKeepNamedOnesInOrder) {
    auto unnamed = [&] {
        lookup_value_name(model, "", kNoCheck, false);
        return new_symbol(model, kKwValue, "");
    };
    std::vector<std::string> names;
    for (int i = 0; i < 90; ++i) names.push_back("n" + std::to_string(i * 37 % 90));
    std::mt19937 rng(99);
    std::shuffle(names.begin(), names.end(), rng);
    // Runs of named and unnamed entries, in turn.
    const int runs[][2] = {{3, 12}, {30, 1}, {0, 15}, {27, 9}, {30, 24}};
    std::size_t next_name = 0;
    std::size_t unnamed_count = 0;
    for (const auto& run : runs) {
        for (int i = 0; i < run[0]; ++i) add(names[next_name++]);
        for (int i = 0; i < run[1]; ++i, ++unnamed_count) unnamed();
    }
    ASSERT_EQ(next_name, names.size());

    std::vector<Symbol*> list;
    for (Symbol* s = model.symbol_list; s; s = s->next) list.push_back(s);
    ASSERT_EQ(list.size(), names.size() + unnamed_count);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i < unnamed_count) {
            EXPECT_EQ(list[i]->name_view(), "") << i;
        } else if (i > unnamed_count) {
            EXPECT_LT(std::strcmp(list[i - 1]->name, list[i]->name), 0) << list[i]->name;
        }
    }
    std::vector<Symbol*> indexed;
    walk_index(*model.symbol_index, indexed);
    EXPECT_EQ(indexed, list);
    // The array of symbols in the order made holds the same symbols as the list.
    std::vector<Symbol*> made = model.symbols;
    std::vector<Symbol*> listed = list;
    std::sort(made.begin(), made.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(made, listed);
    for (const std::string& n : names) {
        Symbol* s = find(n);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(s->name_view(), n);
    }
    // A name entered again after a lookup that found it goes ahead of it, through the index.
    Symbol* older = find("n45");
    Symbol* newer = new_symbol(model, kKwValue, "n45");
    EXPECT_EQ(newer->next, older);
    EXPECT_EQ(find("n45"), newer);
}

TEST_F(SymbolTableTest, NamesDifferingInCaseAreDifferentSymbols) {
    Symbol* lower = add("value");
    Symbol* upper = add("Value");
    Symbol* caps = add("VALUE");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(find("value"), lower);
    EXPECT_EQ(find("Value"), upper);
    EXPECT_EQ(find("VALUE"), caps);
    EXPECT_EQ(model.FindSymbol("vALUE"), nullptr);
    expect_consistent(model, 3);
}

TEST_F(SymbolTableTest, LongNamesUpToTheScannersLimitAreStoredAndFound) {
    // Names of the longest lengths, told apart only by their last byte, and
    // enough of the longest to split leaves on long separator keys.
    std::vector<std::string> names;
    const std::size_t lengths[] = {1, 16, 200, 255, kMaxNameLength, kMaxNameLength + 1};
    for (std::size_t length : lengths) {
        names.push_back(std::string(length - 1, 'n') + 'a');
        names.push_back(std::string(length - 1, 'n') + 'b');
    }
    for (int i = 0; i < 25; ++i)
        names.push_back(std::string(kMaxNameLength - 2, 'q') + char('A' + i / 10) +
                        char('0' + i % 10));
    for (const std::string& n : names) add(n);
    // Every field in front of the name is written: a record shorter than its name needs would
    // let a neighbour's fields overwrite the name or its NUL.
    for (const std::string& n : names) {
        Symbol* s = find(n);
        ASSERT_NE(s, nullptr) << n.size();
        s->fault_tree_level = -1;
        s->fault_tree_order = -1;
        s->fault_tree_latest_start = -1;
        s->fault_tree_structure = s;
    }

    for (const std::string& n : names) {
        Symbol* s = find(n);
        ASSERT_NE(s, nullptr) << n.size();
        EXPECT_EQ(s->name_length, n.size());
        EXPECT_EQ(s->name_view(), n);
        EXPECT_EQ(s->name[n.size()], '\0');
        EXPECT_EQ(s->fault_tree_structure, s);
        EXPECT_EQ(model.FindSymbol(n), s);
    }
    expect_consistent(model, names.size());
    EXPECT_EQ(find(std::string(kMaxNameLength, 'n')), nullptr);

    std::string too_long(kMaxNameLength + 2, 'z');
    EXPECT_EQ(find(too_long), nullptr);
    EXPECT_EQ(fixture::required_error([&] { new_symbol(model, kKwValue, too_long); }),
              "Identifier or string too long.");
}

TEST_F(SymbolTableTest, LookupModesReportMissingAndDuplicateValues) {
    Symbol* defined = add("defined");
    Symbol* declared = add("declared");
    declared->state_word |= kLinkDeclaredOnly;

    struct Case {
        const char* name;
        int mode;
        const char* error;  // null: no error
        Symbol* found;
    };
    const Case cases[] = {
        {"defined", kMustNotExist, "Value \"defined\" already exists", nullptr},
        {"defined", kMustExist, nullptr, defined},
        {"defined", kNoCheck, nullptr, defined},
        {"missing", kMustNotExist, nullptr, nullptr},
        {"missing", kMustExist, "Value \"missing\" not found", nullptr},
        {"missing", kNoCheck, nullptr, nullptr},
        {"declared", kMustExist, "Value \"declared\" not found", nullptr},
        {"declared", kNoCheck, nullptr, declared},
        {"declared", kMustNotExist, "Value \"declared\" already exists", nullptr},
    };
    for (const Case& c : cases) {
        if (c.error) {
            EXPECT_EQ(
                fixture::required_error([&] { lookup_value_name(model, c.name, c.mode, false); }),
                c.error);
        } else {
            EXPECT_EQ(lookup_value_name(model, c.name, c.mode, false), c.found) << c.name;
        }
    }
}

TEST_F(SymbolTableTest, LookupOfTheCurrentTokenNeedsAName) {
    Symbol* s = add("rate");
    scanner_globals.the_scanner.current_kind = kTokenName;
    scanner_globals.the_scanner.current.length = 4;
    std::memcpy(scanner_globals.the_scanner.current.text, "rate", 5);
    EXPECT_EQ(lookup_value(model, kMustExist, false), s);
    EXPECT_EQ(lookup_event(model, kNoCheck), nullptr);

    scanner_globals.the_scanner.current_kind = kTokenNumber;
    EXPECT_EQ(fixture::required_error([&] { lookup_value(model, kNoCheck, false); }),
              "Expected value name.");
    EXPECT_EQ(fixture::required_error([&] { lookup_event(model, kNoCheck); }),
              "Expected event name.");
    scanner_globals.the_scanner.current_kind = kTokenEnd;
}

TEST_F(SymbolTableTest, AliasesAndBinaryCostsAreFollowed) {
    Symbol* a = add("a");
    Symbol* b = add("b");
    Symbol* c = add("c");
    a->value_flags |= kValueAlias;
    a->alias_target = b;
    b->value_flags |= kValueAlias;
    b->alias_target = c;
    EXPECT_EQ(lookup_value_name(model, "a", kMustExist, true), c);
    EXPECT_EQ(lookup_value_name(model, "a", kMustExist, false), a);
    EXPECT_EQ(find_token("a", kMustExist, true), c);
    EXPECT_EQ(find_token("a", kMustExist, false), a);

    Symbol* true_cost = add("t_cost");
    Symbol* false_cost = add("f_cost");
    Symbol* bin = add("bin");
    bin->cost_link = true_cost;
    true_cost->cost_link = false_cost;
    const std::pair<int, Symbol*> modes[] = {{0, bin}, {1, true_cost}, {2, false_cost}};
    for (const auto& [mode, expected] : modes) {
        model.binary_cost_mode = mode;
        EXPECT_EQ(find("bin"), expected) << mode;
        EXPECT_EQ(find_token("bin", kNoCheck, false), expected) << mode;
    }
    model.binary_cost_mode = 0;

    // The names made last are answered without the table, and followed the same way.
    Symbol* d = add("d");
    d->value_flags |= kValueAlias;
    d->alias_target = a;
    EXPECT_EQ(find_token("d", kMustExist, true), c);
    EXPECT_EQ(find_token("d", kMustExist, false), d);
    EXPECT_EQ(find_token("bin", kMustExist, true), bin);
}

TEST_F(SymbolTableTest, EventsAreFoundByExactNameAtEveryLength) {
    std::string longest(kMaxNameLength, 'e');
    Event* shortest = event("E", 2);
    Event* full = event(longest, 3);
    Event* lower = event("e", 2);
    EXPECT_EQ(lookup_event_name(model, "E", kMustExist), shortest);
    EXPECT_EQ(lookup_event_name(model, "e", kMustExist), lower);
    EXPECT_EQ(lookup_event_name(model, longest, kMustExist), full);
    EXPECT_EQ(model.FindEvent(longest), full);
    EXPECT_EQ(lookup_event_name(model, longest.substr(1), kNoCheck), nullptr);
    EXPECT_EQ(fixture::required_error([&] { lookup_event_name(model, "F", kMustExist); }),
              "Event \"F\" not found");
    EXPECT_EQ(fixture::required_error([&] { lookup_event_name(model, "E", kMustNotExist); }),
              "Event \"E\" already exists");
}

// Event lookups are answered from a table of the names. Whatever happens to the list (events
// defined in front, put in front or behind by other code, the head dropped, a name given twice,
// an event renamed or unlinked inside the list and the table told, the model released), every
// lookup gives the first event of the name found by a plain scan of the list, and the lookup
// modes raise exactly when that scan finds or misses the name.
TEST_F(SymbolTableTest, EventLookupsAgreeWithAScanOfTheList) {
    auto first_in_list = [&](std::string_view name) -> Event* {
        for (Event* e = model.event_list; e; e = e->next)
            if (std::string_view(e->name, e->name_length) == name) return e;
        return nullptr;
    };
    // An event as the event parser makes it: in front of the list, then entered in the table.
    auto define = [&](std::string_view name) {
        Event* e = event(name, 2);
        enter_event(model, e);
        return e;
    };
    auto by_hand = [&](std::string_view name) {
        auto* e = zeroed<Event>();
        std::memcpy(e->name, name.data(), name.size());
        e->name_length = static_cast<std::uint16_t>(name.size());
        return e;
    };
    auto raises = [](auto&& f) { return fixture::error_raised_by(f).has_value(); };
    auto expect_as_scan = [&](const std::vector<std::string>& names, const std::string& label) {
        for (const std::string& n : names) {
            Event* expected = first_in_list(n);
            ASSERT_EQ(lookup_event_name(model, n, kNoCheck), expected) << label << " " << n;
            const bool missing = expected == nullptr;
            ASSERT_EQ(raises([&] { lookup_event_name(model, n, kMustExist); }), missing)
                << label << " " << n;
            ASSERT_EQ(raises([&] { lookup_event_name(model, n, kMustNotExist); }), !missing)
                << label << " " << n;
        }
    };

    const std::string longest(kMaxNameLength, 'q');
    const char* const short_names[] = {"E",  "e",  "E1",    "E10",   "E100",     "E01", "1E",
                                       "Ee", "eE", "ab",    "ba",    "abc",      "abd", "S",
                                       "T",  "t",  "value", "given", "\xC3\xA9", "\xFF"};
    std::vector<std::string> names(std::begin(short_names), std::end(short_names));
    names.insert(names.end(), {longest, longest.substr(1), "x" + longest.substr(1)});
    for (int i = 0; i < 60; ++i) names.push_back("N" + std::to_string(i * 37 % 101));

    // A table of lists, each made by definitions and then checked as a whole.
    struct Case {
        const char* label;
        std::vector<std::string> defined;  // in order of definition
    };
    const Case cases[] = {
        {"empty list", {}},
        {"one event", {"E"}},
        {"names differing in case and length", {"E", "e", "E1", "E10", "Ee", "eE"}},
        {"a name defined twice: the later one is first", {"E", "T", "E", "t", "E"}},
        {"keywords, bytes above 0x7F, the longest names",
         {"value", "given", "\xC3\xA9", "\xFF", longest, "x" + longest.substr(1)}},
        {"enough names to grow the table", std::vector<std::string>(names.begin(), names.end())},
    };
    for (const Case& c : cases) {
        model.Release();
        for (const std::string& n : c.defined) {
            define(n);
            expect_as_scan({n, "E", "missing"}, c.label);
        }
        expect_as_scan(names, c.label);
    }

    // A random sequence of changes to the list, checked after each.
    model.Release();
    std::mt19937 rng(4711);
    auto any_name = [&] { return names[rng() % names.size()]; };
    for (int step = 0; step < 1500; ++step) {
        const std::string label = "step " + std::to_string(step);
        switch (rng() % 9) {
        case 0:
        case 1:
        case 2:
            define(any_name());
            break;
        case 3: {  // put in front by other code
            Event* e = by_hand(any_name());
            e->next = model.event_list;
            model.event_list = e;
            break;
        }
        case 4: {  // added behind the last
            Event* e = by_hand(any_name());
            Event** tail = &model.event_list;
            while (*tail) tail = &(*tail)->next;
            *tail = e;
            break;
        }
        case 5:
            if (model.event_list) model.event_list = model.event_list->next;
            break;
        case 6:
        case 7: {  // renamed or unlinked inside the list, and the table told
            std::vector<Event**> links;
            for (Event** l = &model.event_list; *l; l = &(*l)->next) links.push_back(l);
            if (links.empty()) break;
            Event** link = links[rng() % links.size()];
            if (rng() % 2) {
                const std::string n = any_name();
                std::memcpy((*link)->name, n.data(), n.size());
                (*link)->name[n.size()] = '\0';
                (*link)->name_length = static_cast<std::uint16_t>(n.size());
            } else {
                *link = (*link)->next;
            }
            forget_event_index(model);
            break;
        }
        default:
            if (rng() % 20 == 0) model.Release();
            break;
        }
        const std::string probe = any_name();
        ASSERT_EQ(lookup_event_name(model, probe, kNoCheck), first_in_list(probe))
            << label << " " << probe;
        if (step % 50 == 0) expect_as_scan(names, label);
    }
    expect_as_scan(names, "end");
}

TEST_F(SymbolTableTest, StateNamesResolveByTheEventsForm) {
    Event* named = event("Named", 3);
    name_states(named, {"low", "mid", "high"});
    Event* three = event("Three", 3);
    Event* two = event("Two", 2);
    Event* many = event("Many", 12);

    struct Case {
        Event* event;
        const char* text;
        int state;  // -1: an error
        const char* error;
    };
    const Case cases[] = {
        {named, "low", 0, nullptr},
        {named, "high", 2, nullptr},
        {named, "Low", -1, "State name not found"},
        {named, "s1", -1, "State name not found"},
        {named, "hig", -1, "State name not found"},
        {three, "s1", 0, nullptr},
        {three, "S3", 2, nullptr},
        {three, "s03", 2, nullptr},
        {three, "s0", -1, "Invalid state name."},
        {three, "s4", -1, "Invalid state name."},
        {three, "s99999999999999999999", -1, "Invalid state name."},
        {three, "s", -1, "Invalid state name."},
        {three, "s1a", -1, "Invalid state name."},
        {three, "t", -1, "Invalid state name."},
        {many, "s12", 11, nullptr},
        {many, "s13", -1, "Invalid state name."},
        {two, "t", 0, nullptr},
        {two, "Y", 0, nullptr},
        {two, "F", 1, nullptr},
        {two, "n", 1, nullptr},
        {two, "s2", 1, nullptr},
        {two, "x", -1, "Invalid state name."},
        {two, "yes", -1, "Invalid state name."},
    };
    for (const Case& c : cases) {
        if (c.error) {
            EXPECT_EQ(fixture::required_error([&] { resolve_state_name(*c.event, c.text); }),
                      c.error)
                << c.text;
        } else {
            EXPECT_EQ(resolve_state_name(*c.event, c.text), c.state) << c.text;
        }
    }
}

TEST_F(SymbolTableTest, ParsingAStateNameSetsItAndReadsOn) {
    Event* ev = event("Weather", 3);
    std::vector<std::pair<Event*, int>> set_calls;
    EventStateSetter saved =
        set_event_state_setter([&](Event& e, int state) { set_calls.emplace_back(&e, state); });

    scan_open(scanner_globals.the_scanner);
    scan_set_text(scanner_globals.the_scanner, "s2 s3 ; 7");
    scan_next_token(scanner_globals.the_scanner);
    EXPECT_EQ(parse_state_name(model, *ev, true), kTokenName);
    ASSERT_EQ(set_calls.size(), 1u);
    EXPECT_EQ(set_calls[0], std::make_pair(ev, 1));
    EXPECT_EQ(ev->current_state, 0);  // the setter decides what a set does

    EXPECT_EQ(parse_state_name(model, *ev, false), kOpSemicolon);
    EXPECT_EQ(ev->current_state, 2);
    EXPECT_EQ(set_calls.size(), 1u);

    EXPECT_EQ(fixture::required_error([&] { parse_state_name(model, *ev, false); }),
              "Expected event state name.");
    scan_close(scanner_globals.the_scanner);
    set_event_state_setter(saved);
}

// ---- Default-state check --------------------------------------------------------------------

// X reads v; v depends on E (two cells: the first constant, the second reads
// w); w depends on F.
class DefaultStateTest : public SymbolTableTest {
protected:
    void SetUp() override {
        e = event("E", 2);
        f = event("F", 2);
        w = add("w");
        w->cells = constant_cells(2);
        depends_on(w, f, 1);
        v = add("v");
        auto* cells = constant_cells(2);
        reads(&cells[1], w);
        v->cells = cells;
        depends_on(v, e, 1);
        x = constant_cells(1);
        reads(x, v);
        host_.yes_all = [this](const std::string& text, const std::string& title,
                               const std::string& extra) {
            prompts.push_back(text);
            EXPECT_EQ(title, "Default States in Asymmetric Trees");
            EXPECT_EQ(extra, "Yes &All");
            return answer;
        };
        host_.box = [this](const std::string& text, unsigned style) {
            boxes.push_back(text);
            return (style & MB_TYPEMASK) == MB_YESNOCANCEL ? box_answer : IDOK;
        };
    }

    void set(Event* ev, const char* how) {
        ev->flags = 0;
        ev->current_group = nullptr;
        ev->current_state = 0;
        std::string h(how);
        if (h == "active0" || h == "active1") {
            ev->flags = kEventActive;
            ev->current_state = h.back() - '0';
        } else if (h == "group0") {
            ev->current_group = group({0});
        } else if (h == "group1") {
            ev->current_group = group({1});
        } else if (h == "group01") {
            ev->current_group = group({0, 1});
        }
    }

    Event* e = nullptr;
    Event* f = nullptr;
    Symbol* v = nullptr;
    Symbol* w = nullptr;
    ValueCell* x = nullptr;
    std::vector<std::string> prompts;
    std::vector<std::string> boxes;
    int answer = IDYES;
    int box_answer = IDYES;
    fixture::TestHost host_;
};

TEST_F(DefaultStateTest, FollowsTheStatesThePathAllows) {
    struct Case {
        const char* e;
        const char* f;
        int mode;
        int links;
        int result;           // -1: raises
        const char* unknown;  // event named by the error
    };
    const Case cases[] = {
        {"active0", "unknown", kCheckCompile, 0, 1, nullptr},  // v's first cell is constant
        {"group0", "unknown", kCheckCompile, 0, 1, nullptr},
        {"active1", "unknown", kCheckCompile, 0, -1, "F"},  // v's second cell reads w
        {"group1", "unknown", kCheckRun, 0, 0, nullptr},
        {"group01", "unknown", kCheckProb, 0, 0, nullptr},
        {"group01", "active1", kCheckCompile, 0, 1, nullptr},
        {"group01", "group01", kCheckProb, 0, 1, nullptr},
        {"unknown", "active0", kCheckCompile, 0, -1, "E"},
        {"unknown", "active0", kCheckRun, 0, 0, nullptr},
        {"unknown", "active0", kCheckRun, 1, 1, nullptr},
        {"unknown", "active0", kCheckProb, 1, 0, nullptr},
        {"unknown", "unknown", kCheckRun, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        set(e, c.e);
        set(f, c.f);
        options.links_sequence_mode = c.links;
        SCOPED_TRACE(std::string(c.e) + "/" + c.f + " mode " + std::to_string(c.mode));
        if (c.result < 0) {
            EXPECT_EQ(
                fixture::required_error([&] { check_expression_states(model, x, c.mode); }),
                std::string("Influencing event \"") + c.unknown + "\" is not in a known state.");
        } else {
            EXPECT_EQ(check_expression_states(model, x, c.mode), c.result);
        }
        EXPECT_TRUE(no_marks_left());
    }
    EXPECT_TRUE(prompts.empty());
}

TEST_F(DefaultStateTest, ReadsTheLeafChainOfAnInfluenceRecord) {
    auto* record = zeroed<InfluenceRecord>();
    record->chain = static_cast<CodeLeaf*>(x->code);
    x->code = record;
    x->flags |= kCellInfluenceRecord;
    set(e, "active1");
    set(f, "unknown");
    EXPECT_EQ(check_expression_states(model, x, kCheckRun), 0);
    set(f, "active0");
    EXPECT_EQ(check_expression_states(model, x, kCheckRun), 1);
}

TEST_F(DefaultStateTest, BatchModeAnswersTheQuestionByItself) {
    options.links_sequence_mode = 1;
    set(e, "unknown");
    set(f, "unknown");
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(e->flags & kEventDefaultAnswered);
    EXPECT_TRUE(no_marks_left());
}

TEST_F(DefaultStateTest, AsksOncePerEventAndYesAllStopsTheQuestions) {
    error_state.batch_mode = 0;
    options.links_sequence_mode = 1;
    set(e, "unknown");
    set(f, "active0");

    answer = IDYES;
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("The influencing event \"E\" is not in a known state"),
              std::string::npos);
    EXPECT_EQ(prompts[0].find("portfolio"), std::string::npos);
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    EXPECT_EQ(prompts.size(), 1u);  // E was answered

    // An event with a default state is not asked about.
    Event* g = event("G", 2);
    g->default_state = 1;
    depends_on(v, g, 2);
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    EXPECT_EQ(prompts.size(), 1u);

    Event* h = event("H", 2);
    depends_on(v, h, 4);
    answer = kPromptYesAll;
    context.rollback_state.flags.automated_caller = 1;
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find("Continue?\n\nYes All will stop checking for missing default "
                              "states for all models in the portfolio."),
              std::string::npos);
    EXPECT_EQ(model.ask_default_states, 0);
    EXPECT_FALSE(h->flags & kEventDefaultAnswered);

    Event* k = event("K", 2);
    depends_on(v, k, 8);
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DefaultStateTest, CancelStopsTheCompileWithAWarning) {
    error_state.batch_mode = 0;
    options.links_sequence_mode = 1;
    set(e, "unknown");
    answer = IDCANCEL;
    EXPECT_EQ(fixture::required_error([&] { check_expression_states(model, x, kCheckCompile); }),
              "Influencing event \"E\" is not in a known state.");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), "Compilation cancelled.");
    EXPECT_FALSE(e->flags & kEventDefaultAnswered);
    EXPECT_TRUE(no_marks_left());
}

TEST_F(DefaultStateTest, WithoutAPromptTheBoxRoutineAsksAndNoCancels) {
    host_.yes_all = nullptr;
    error_state.batch_mode = 0;
    options.links_sequence_mode = 1;
    set(e, "unknown");
    set(f, "active0");

    box_answer = IDYES;
    EXPECT_EQ(check_expression_states(model, x, kCheckCompile), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(e->flags & kEventDefaultAnswered);

    e->flags = 0;
    boxes.clear();
    box_answer = IDNO;
    EXPECT_EQ(fixture::required_error([&] { check_expression_states(model, x, kCheckCompile); }),
              "Influencing event \"E\" is not in a known state.");
    ASSERT_EQ(boxes.size(), 3u);  // the question, the warning, the error
    EXPECT_EQ(boxes[1], "Compilation cancelled.");
}

TEST_F(DefaultStateTest, ChanceEventTablesCheckEveryCellButTheLastOfEachGroup) {
    // C has three states given D (two states): two groups of three cells.
    Event* d = event("D", 2, kEventChance);
    Event* c = event("C", 3, kEventChance);
    c->flags = kEventProbMarked;
    auto* link = zeroed<InfluenceLink>();
    link->event = d;
    link->stride = 3;
    c->influence_list = link;
    auto* cells = constant_cells(6);
    c->probability_cells = cells;
    set(e, "unknown");  // v cannot be computed
    RunBinding binding(context);

    struct Case {
        int bad_cell;
        const char* d;
        int result;
    };
    const Case cases[] = {
        {3, "unknown", 0},  // D contributes all its states
        {3, "active0", 1},  // only D's first group is used
        {3, "active1", 0}, {4, "group1", 0},
        {5, "unknown", 1},  // the last cell of a group is one minus the others
        {2, "unknown", 1}, {0, "group1", 1},
        {1, "group01", 0},
    };
    for (const Case& k : cases) {
        for (int i = 0; i < 6; ++i) cells[i] = ValueCell{kCellValid, nullptr, 0.0};
        reads(&cells[k.bad_cell], v);
        set(d, k.d);
        EXPECT_EQ(check_chance_event_states(model, kCheckProb), k.result)
            << k.bad_cell << " " << k.d;
        EXPECT_TRUE(no_marks_left());
    }

    // Unmarked events are not checked.
    c->flags = 0;
    EXPECT_EQ(check_chance_event_states(model, kCheckProb), 1);
}

TEST_F(DefaultStateTest, NamedDistributionGroupsCheckTheirParameters) {
    Event* c = event("C", 2, kEventChance);
    c->flags = kEventProbMarked;
    auto* use = zeroed<DistributionUse>(sizeof(DistributionUse) + 4 * sizeof(ValueCell));
    use->event = c;
    use->parameter_count = 2;
    for (int i = 0; i < 4; ++i) use->cells()[i].flags = kCellValid;
    auto* cells = constant_cells(2);
    for (int i = 0; i < 2; ++i) {
        auto* leaf = zeroed<CodeLeaf>();
        leaf->flags = 0x11;
        leaf->owner = use;
        cells[i] = ValueCell{kCellNamedDistribution | kCellEventProbability, leaf, 0.0};
    }
    c->probability_cells = cells;
    set(e, "unknown");
    RunBinding binding(context);

    EXPECT_EQ(check_chance_event_states(model, kCheckProb), 1);
    reads(&use->cells()[3], v);  // an x-value cell, read only when x values are given
    EXPECT_EQ(check_chance_event_states(model, kCheckProb), 1);
    use->x_values = 1;
    EXPECT_EQ(check_chance_event_states(model, kCheckProb), 0);
    use->x_values = 0;
    reads(&use->cells()[1], v);
    EXPECT_EQ(check_chance_event_states(model, kCheckProb), 0);
}


// The symbol table with its fast paths on and off: the same declarations and lookups (names in
// counting order, shuffled, entered again, unnamed, sharing long stems, differing in one byte)
// give the same answers and the same list, and that list is the names in byte-wise order with the
// newest of a name first, as a plain sort of the names in the order made gives it.
TEST_F(SymbolTableTest, FastAndGeneralPathsGiveTheSameTable) {
    std::vector<std::string> names;
    std::mt19937 rng(17);
    for (int i = 0; i < 2500; ++i) {
        names.push_back("V" + std::to_string(i));
        if (i % 7 == 3) names.push_back("W" + std::to_string(rng() % 300));
        if (i % 11 == 5) names.push_back("V" + std::to_string(i) + "a");
        if (i % 13 == 2) names.push_back("V" + std::to_string(i / 4));
        if (i % 17 == 1) names.push_back("");
        if (i % 19 == 8) names.push_back(std::string(40, 's') + std::to_string(rng() % 50));
    }
    // Names of every length up to 20 that differ in one byte, the first, a middle or the last,
    // some of them above 0x7F, in counting order of their lengths and byte by byte.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            for (const char c : {'a', 'm', 'z', '\xE9'}) {
                std::string n(length, 'm');
                n[at] = c;
                names.push_back(n);
            }
        }
    }
    std::vector<std::string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));

    // The order made of every symbol in the list, and of the symbol each lookup found (-1: none).
    auto run = [&](const std::vector<std::string>& order, bool fast) {
        lang_fast_paths.symbol_order = fast;
        lang_fast_paths.name_table = fast;
        model.Release();
        std::map<const Symbol*, int> made;
        std::vector<int> answers;
        auto number = [&](const Symbol* s) { return s ? made.at(s) : -1; };
        for (std::size_t i = 0; i < order.size(); ++i) {
            answers.push_back(number(find(order[i])));
            made[new_symbol(model, kKwValue, order[i])] = static_cast<int>(i);
            answers.push_back(number(find(order[i])));
            answers.push_back(number(find(order[i / 2])));
            answers.push_back(number(find(order[i] + "0")));
        }
        std::vector<int> list;
        for (const Symbol* s = model.symbol_list; s; s = s->next) list.push_back(number(s));
        lang_fast_paths = LangFastPaths{};
        return std::make_pair(list, answers);
    };
    for (const auto* order : {&names, &shuffled}) {
        const auto fast = run(*order, true);
        const auto general = run(*order, false);
        EXPECT_EQ(fast.first, general.first);
        EXPECT_EQ(fast.second, general.second);
        std::vector<int> expected(order->size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<int>(expected.size() - 1 - i);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](int a, int b) { return (*order)[a] < (*order)[b]; });
        EXPECT_EQ(fast.first, expected);
    }
}

}  // namespace
}  // namespace jov

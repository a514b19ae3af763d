// The compiler's output kept byte for byte: every shipped and test program, the fuzz seeds, the
// compile benchmarks' programs and seeded random programs (and cut-short copies of them) are
// scanned token by token and compiled, and what came out is written as text: the tokens with
// their places and number bits, then the symbols with their names, kinds, flags, cell values and
// reference leaves, the events with their states, the bytes the model saves, the compile log, or
// the error with its line and column. The text must equal the dump kept in
// tests/data/compile_dumps; a dump longer than kInlineDumpLimit is kept as its length and
// checksum.
//
// With JOV_WRITE_COMPILE_DUMPS=1 in the environment the test writes the dumps instead of
// comparing them (and is reported skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/fault_tree_program.h"
#include "bench/large_program.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/driver.h"
#include "lang/expr.h"
#include "lang/fast_paths.h"
#include "lang/model_store.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "platform/archive.h"
#include "tests/lang/sheet_link_stub.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Dumps up to this many bytes are kept as text; longer ones as their length and checksum.
constexpr std::size_t kInlineDumpLimit = 24 * 1024;

std::string dump_directory() { return std::string(JOV_TEST_DATA) + "/compile_dumps"; }

bool writing_dumps() {
    const char* v = std::getenv("JOV_WRITE_COMPILE_DUMPS");
    return v && std::string_view(v) == "1";
}

// FNV-1a over the bytes, 64 bits.
std::uint64_t checksum(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string hex64(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string hex32(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Text with every byte outside printable ASCII, the backslash and the quote written as \xNN.
std::string escaped(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// A message or log with the source folder, which differs between machines, left out.
std::string without_source_dir(std::string text) {
    const std::string dir = JOV_SOURCE_DIR;
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "<src>");
    return text;
}

// ---- The programs ---------------------------------------------------------------------------

struct Program {
    std::string name;  // also the dump's file name
    std::string text;
};

// Every .jov file under `folder` (relative to the source folder), named by its path there.
void add_files(std::vector<Program>& programs, const std::string& folder) {
    std::vector<fs::path> paths;
    for (const auto& entry :
         fs::recursive_directory_iterator(std::string(JOV_SOURCE_DIR) + "/" + folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jov")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string name = fs::relative(path, JOV_SOURCE_DIR).string();
        for (char& c : name)
            if (c == '/') c = '-';
        programs.push_back({name, text.str()});
    }
}

// Seeded random programs in the language: names of every length and shape (counting order, a
// shared long stem, short capitals, bytes above 0x7F) declared in shuffled order, values that
// read earlier ones, arrays, series, strings, binaries with unnamed cost values, forward
// declarations, conditional values, "#if" blocks, numbers in every notation, comments, tabs
// and CR LF line ends, and a sequence over the events.
class ProgramMaker {
public:
    explicit ProgramMaker(unsigned seed) : random_(seed) {}

    std::string make(int values) {
        std::string p;
        const int events = 2 + pick(4);
        for (int e = 0; e < events; ++e) {
            const std::string n = std::to_string(e);
            if (e % 2 == 0)
                p += "decision D" + n + ".{a" + n + ", b" + n + "};" + line_end();
            else
                p += "chance D" + n + ".{x" + n + ", y" + n + "} = {0." +
                     std::to_string(1 + pick(8)) + "};" + line_end();
        }
        std::vector<std::string> names;
        for (int i = 0; i < values; ++i) names.push_back(name(i));
        // Runs in counting order, the runs shuffled.
        std::vector<std::vector<std::string>> runs;
        for (std::size_t i = 0; i < names.size();) {
            const std::size_t n = 1 + static_cast<std::size_t>(pick(12));
            runs.emplace_back(
                names.begin() + static_cast<std::ptrdiff_t>(i),
                names.begin() + static_cast<std::ptrdiff_t>(std::min(i + n, names.size())));
            i += n;
        }
        for (std::size_t i = runs.size(); i > 1; --i)
            std::swap(runs[i - 1], runs[static_cast<std::size_t>(pick(static_cast<int>(i)))]);
        std::vector<std::string> declared;
        p += "const Flag = " + std::to_string(pick(2)) + ";" + line_end();
        for (const auto& run : runs) {
            for (const std::string& n : run) {
                bool scalar = false;
                p += declaration(n, declared, events, scalar);
                // Later values read only the names that hold one number.
                if (scalar) declared.push_back(n);
                if (pick(9) == 0) p += comment();
            }
        }
        p += "value Total = " + (declared.empty() ? std::string("1") : declared.back()) + " + " +
             number() + ";" + line_end();
        p += "sequence:" + line_end() + blank();
        for (int e = 0; e < events; ++e)
            p += std::string(e % 2 == 0 ? "decide on D" : "gamble on D") + std::to_string(e) +
                 " then" + blank();
        p += "get Total" + line_end();
        return p;
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    std::string line_end() { return pick(5) == 0 ? "\r\n" : "\n"; }
    std::string blank() {
        static const char* const blanks[] = {" ", " ", "  ", "\t", " \t", "\n ", "\n\t"};
        return blanks[pick(7)];
    }
    std::string comment() {
        switch (pick(3)) {
        case 0:
            return "// note " + std::to_string(pick(1000)) + line_end();
        case 1:
            return "/* block\t" + std::to_string(pick(1000)) + " */" + line_end();
        default:
            return "/* two" + line_end() + " lines * / */ " + line_end();
        }
    }
    std::string name(int i) {
        const std::string n = std::to_string(i);
        switch (pick(6)) {
        case 0:
            return "Cost_of_goods_sold_" + n;  // a stem longer than an index node keeps
        case 1: {
            std::string s;
            for (int k = 0, len = 1 + pick(3); k < len; ++k) s += static_cast<char>('A' + pick(26));
            return s + n;
        }
        case 2:
            return "caf\xC3\xA9" + n;
        case 3:
            return "Q" + std::string(static_cast<std::size_t>(pick(30)), 'z') + n;
        default:
            return "V" + n;
        }
    }
    std::string number() {
        switch (pick(10)) {
        case 0:
            return "0x" + hex32(static_cast<std::uint32_t>(pick(4096)));
        case 1:
            return "0" + std::to_string(1 + pick(7)) + std::to_string(pick(8));
        case 2:
            return std::to_string(pick(100000)) + "L";
        case 3:
            return std::to_string(pick(1000)) + "." + std::to_string(pick(1000)) + "e" +
                   (pick(2) ? "-" : "+") + std::to_string(pick(20));
        case 4:
            return "." + std::to_string(pick(100000));
        case 5:
            return std::to_string(pick(2)) + "234567890123456";  // beyond 15 digits or at them
        case 6:
            return std::to_string(32760 + pick(16));
        default:
            return std::to_string(pick(1000)) + (pick(2) ? "." + std::to_string(pick(100)) : "");
        }
    }
    std::string operand(const std::vector<std::string>& declared) {
        if (declared.empty() || pick(3) == 0) return number();
        return declared[declared.size() - 1 -
                        static_cast<std::size_t>(
                            pick(std::min<int>(static_cast<int>(declared.size()), 20)))];
    }
    std::string expression(const std::vector<std::string>& declared) {
        static const char* const ops[] = {" + ", "-", " * ", "/", "\t+\t", " - "};
        std::string e = operand(declared);
        for (int k = 0, n = pick(4); k < n; ++k) {
            if (pick(4) == 0)
                e = "(" + e + ")" + ops[pick(6)] + operand(declared);
            else
                e += ops[pick(6)] + operand(declared);
        }
        return e;
    }
    std::string declaration(const std::string& n, const std::vector<std::string>& declared,
                            int events, bool& scalar) {
        const std::string end = ";" + line_end();
        const int form = pick(12);
        scalar = form == 0 || form >= 5;
        switch (form) {
        case 0:
            return "const " + n + " = " + number() + end;
        case 1:
            return "array " + n + " = {" + number() + ", " + number() + "; " + number() + ", " +
                   number() + "}" + end;
        case 2:
            return "series " + n + " = from 1: " + number() + ", from 2 to " +
                   std::to_string(2 + pick(9)) + ": " + n + "[$-1] * 1.5" + end;
        case 3:
            return "string " + n + " = \"text\\t" + std::to_string(pick(99)) + "\"" + end;
        case 4:
            return "binary " + n + " = 0." + std::to_string(1 + pick(8)) + " = " + number() +
                   " = " + number() + end;
        case 5:
            return "value " + n + end + "value " + n + " = " + expression(declared) + end;
        case 6: {
            const std::string e = "D" + std::to_string(pick(events));
            return "value " + n + " given " + e + " = " + expression(declared) + ", " + number() +
                   end;
        }
        case 7:
            return "#if Flag" + line_end() + "value " + n + " = " + expression(declared) + end +
                   "#else" + line_end() + "value " + n + " = " + number() + end + "#endif" +
                   line_end();
        case 8:
            return "integer value " + n + " = " + number() + end;
        default:
            return "value" + blank() + n + " =" + blank() + expression(declared) + end;
        }
    }

    std::mt19937 random_;
};

std::vector<Program> programs() {
    std::vector<Program> list;
    add_files(list, "examples");
    add_files(list, "tests/data");
    add_files(list, "fuzz/seeds");
    list.push_back({"bench-large_program-1", bench::large_program(1)});
    list.push_back({"bench-fault_tree_program-300", bench::fault_tree_program(300, true)});
    for (unsigned seed = 1; seed <= 6; ++seed) {
        ProgramMaker maker(seed);
        const std::string text = maker.make(seed <= 3 ? 60 : 2500);
        const std::string name = "random-" + std::to_string(seed);
        list.push_back({name, text});
        // Cut short at a few places: errors and the end of text anywhere in a line.
        std::mt19937 cuts(seed * 7919u);
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = cuts() % text.size();
            list.push_back({name + "-cut-" + std::to_string(at), text.substr(0, at)});
        }
    }
    return list;
}

// ---- The dump -------------------------------------------------------------------------------

class CompileDumpTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        install_compiler_with_engine();
        set_sheet_link(&link_);
        scanner_globals.tab_size = kDefaultTabSize;
    }

    std::string dump(const Program& program) {
        std::string out = "program " + program.name + "\n";
        out += tokens(program.text);
        out += compiled(program.text);
        return out;
    }

private:
    // Every token of the text as the compiler reads it, a peek before every third and an
    // operator told before every fifth. No directive is carried out (nothing is compiled that an
    // "#if" could read): their lines are read as tokens.
    std::string tokens(const std::string& text) {
        std::string out;
        Scanner& s = scanner_globals.the_scanner;
        DirectiveServices* const directives = set_directive_services(nullptr);
        try {
            fixture::capture_program_text(text, "dump");
            scan_open(s);
            for (int i = 0;; ++i) {
                if (i % 5 == 2) out += "tell " + std::to_string(scan_peek_operator(s)) + "\n";
                if (i % 3 == 1) out += "peek " + std::to_string(scan_peek_token(s)) + "\n";
                const int kind = scan_next_token(s);
                out += "token " + std::to_string(kind) + " " + std::to_string(s.token_line) + ":" +
                       std::to_string(s.token_column);
                if (kind == kTokenName || (kind >= kFirstKeywordCode && kind <= kLastBuiltinCode))
                    out += " at " + std::to_string(s.name_column);
                if (kind == kTokenNumber) {
                    std::uint64_t bits;
                    std::memcpy(&bits, &s.current.real, sizeof bits);
                    out += " type " + std::to_string(s.current.number_type) + " int " +
                           std::to_string(
                               s.current.number_type == kNumberDouble ? 0 : s.current.integer) +
                           " real " + hex64(bits);
                }
                if (kind != kTokenEnd) out += " " + escaped(s.current.view());
                out += "\n";
                if (kind == kTokenEnd) break;
            }
        } catch (const JovError& error) {
            out += "scan error " + escaped(without_source_dir(error.text())) + " at " +
                   std::to_string(s.token_line) + ":" + std::to_string(s.token_column) + "\n";
        }
        set_directive_services(directives);
        fixture::close_program_text();
        fixture::leave_compiler_idle();
        return out;
    }

    std::string compiled(const std::string& text) {
        std::string out;
        log_.clear();
        try {
            fixture::compile_program_text(model, text, "dump", 0);
        } catch (const JovError& error) {
            out += "log " + escaped(without_source_dir(log_)) + "\n";
            out += "error " + escaped(without_source_dir(error.text())) + " at " +
                   std::to_string(scanner_globals.the_scanner.token_line) + ":" +
                   std::to_string(scanner_globals.the_scanner.token_column) + "\n";
            fixture::leave_compiler_idle();
            context.Reset(true, false);
            return out;
        }
        out += "log " + escaped(without_source_dir(log_)) + "\n";
        number_symbols();
        for (Symbol* s = model.symbol_list; s; s = s->next) out += symbol(s);
        for (Event* e = model.event_list; e; e = e->next) out += event(*e);
        out += saved();
        out += lookups();
        fixture::leave_compiler_idle();
        context.Reset(true, false);
        return out;
    }

    void number_symbols() {
        numbers_.clear();
        for (std::size_t i = 0; i < model.symbols.size(); ++i) numbers_[model.symbols[i]] = i;
    }

    // A symbol by its number in the order made, and its name; "?" for a pointer to no symbol of
    // the model, which is not read.
    std::string ref(const Symbol* s) {
        if (!s) return "-";
        auto it = numbers_.find(s);
        if (it == numbers_.end()) return "?";
        return "#" + std::to_string(it->second) + escaped(s->name_view());
    }

    std::string value(TaggedValue v) {
        const int tag = value_tag(v);
        if (tag == 0) return hex64(value_bits(v));
        if (tag == kTagSymbol && (value_bits(v) & kPayloadMask) == 0) return "na";
        if (tag == kTagSymbol && (value_bits(v) & kPayloadMask) == kPayloadMask) return "na";
        if (tag == kTagPoolString || tag == kTagString)
            return "string " + escaped(string_text(v) ? string_text(v) : "");
        if (tag == kTagSymbol) return "symbol " + ref(value_pointer<Symbol>(v));
        return "tag " + std::to_string(tag);
    }

    // A cell's flags, value and reference leaves: each leaf's flags, slot and index, its symbol,
    // and the opcodes of the nodes from it to the cell.
    std::string cell(const ValueCell* c) {
        if (!c) return " null";
        std::string out = " flags " + hex32(c->flags) + " value " + value(c->value);
        if (!c->code) return out;
        if (c->flags & kCellNamedDistribution) return out + " distribution";
        const CodeLeaf* leaf = (c->flags & kCellInfluenceRecord)
                                   ? static_cast<const InfluenceRecord*>(c->code)->chain
                                   : static_cast<const CodeLeaf*>(c->code);
        out += " code";
        for (; leaf; leaf = leaf->next_leaf) {
            out += " [" + hex32(leaf->flags) + " " + std::to_string(leaf->slot) + " " +
                   std::to_string(leaf->index) + " " + ref(leaf->symbol);
            for (const CodeNode* n = parent_node(leaf); n; n = parent_node(n))
                out += " <" + std::to_string(n->opcode);
            out += "]";
        }
        return out;
    }

    std::string symbol(const Symbol* s) {
        std::string out =
            "symbol " + ref(s) + " kind " + std::to_string(s->kind) + " state " +
            hex32(s->state_word) + " flags " + hex32(s->value_flags) + " shape " +
            std::to_string(s->rows) + " " + std::to_string(s->columns) + " " +
            std::to_string(s->element_count) + " " + std::to_string(s->last_evaluated) + " cells " +
            std::to_string(s->cell_count) + " segments " + std::to_string(s->segment_count) +
            " marks " + std::to_string(s->fault_tree_marks) + "\n";
        if (s->alias_target) out += "  alias " + ref(s->alias_target) + "\n";
        if (s->cost_link) out += "  cost " + ref(s->cost_link) + "\n";
        if (s->next_binary) out += "  next binary " + ref(s->next_binary) + "\n";
        if (s->owning_event)
            out += "  event " +
                   escaped(std::string_view(s->owning_event->name, s->owning_event->name_length)) +
                   "\n";
        for (const InfluenceLink* l = s->influence_list; l; l = l->next_of_symbol)
            out += "  given " + escaped(std::string_view(l->event->name, l->event->name_length)) +
                   " stride " + std::to_string(l->stride) + "\n";
        std::vector<const ValueCell*> seen;
        for (int i = 0; i < s->cell_count && s->cells; ++i) {
            const bool pointers = s->kind == kKwSeries || (s->value_flags & kValueCellPointers);
            const ValueCell* c = pointers ? static_cast<ValueCell* const*>(s->cells)[i]
                                          : static_cast<const ValueCell*>(s->cells) + i;
            out += "  cell " + std::to_string(i);
            auto same = std::find(seen.begin(), seen.end(), c);
            if (c && same != seen.end())
                out += " same as " + std::to_string(same - seen.begin()) + "\n";
            else
                out += cell(c) + "\n";
            seen.push_back(c);
        }
        if (s->kind == kKwSeries && s->element_values) {
            for (int i = 0; i <= s->high_bound() - s->low_bound(); ++i)
                out += "  element " + std::to_string(i) + " " +
                       std::to_string(s->element_flags[i]) + " " + value(s->element_values[i]) +
                       "\n";
        }
        return out;
    }

    std::string event(const Event& e) {
        std::string out =
            "event " + escaped(std::string_view(e.name, e.name_length)) + " kind " +
            std::to_string(e.kind) + " flags " + hex32(e.flags) + " table " + hex32(e.table_flags) +
            " states " + std::to_string(e.state_count) + " current " +
            std::to_string(e.current_state) + " default " + std::to_string(e.default_state) +
            " chosen " + std::to_string(e.chosen_state) + " level " + std::to_string(e.tree_level) +
            " decision " + std::to_string(e.decision_number) + "\n";
        for (int i = 0; e.state_names && i < e.state_count; ++i) {
            const StateName* n = e.state_names[i];
            out += "  state " + std::to_string(i) + " " +
                   (n ? escaped(std::string_view(n->text, n->length)) : std::string("-")) + "\n";
        }
        for (const InfluenceLink* l = e.influence_list; l; l = l->next_of_symbol)
            out += "  given " + escaped(std::string_view(l->event->name, l->event->name_length)) +
                   " stride " + std::to_string(l->stride) + "\n";
        for (const InfluenceLink* l = e.dependants; l; l = l->next_of_event)
            out += "  dependant " + ref(l->symbol) + "\n";
        return out;
    }

    // The model's stored form, through the routine the documents save it with; the time the
    // compile took is left out.
    std::string saved() {
        model.settings.compile_time = 0;
        Archive archive;
        const int ok = save_compiled_model(model, archive);
        std::string out =
            "saved " + std::to_string(ok) + " " + std::to_string(archive.bytes().size()) + "\n";
        const auto& bytes = archive.bytes();
        for (std::size_t i = 0; i < bytes.size(); i += 32) {
            out += " ";
            for (std::size_t k = i; k < bytes.size() && k < i + 32; ++k) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", bytes[k]);
                out += buf;
            }
            out += "\n";
        }
        return out;
    }

    // Each name's lookup after the compile: the symbol it gives.
    std::string lookups() {
        std::string out;
        std::string_view last;
        for (Symbol* s = model.symbol_list; s; s = s->next) {
            if (s->name_length == 0 || s->name_view() == last) continue;
            last = s->name_view();
            out += "find " + escaped(last) + " " +
                   ref(lookup_value_name(model, last, kNoCheck, false)) + "\n";
        }
        return out;
    }

    std::unordered_map<const Symbol*, std::size_t> numbers_;
    std::string log_;
    StubSheetLink link_;
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log_};
    fixture::ErrorHooksCleared hooks_{fixture::kRunErrorHooks};
    fixture::CompilerServicesSaved services_;
    fixture::CompilerStateReset compiler_state_;
};

// The dump as kept: the text itself when short, else its length and checksum.
std::string kept_form(const std::string& dump) {
    if (dump.size() <= kInlineDumpLimit) return dump;
    return "length " + std::to_string(dump.size()) + " checksum " + hex64(checksum(dump)) + "\n";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(no dump kept at " + path + ")\n";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two dumps differ, both ways.
std::string first_difference(const std::string& got, const std::string& kept) {
    std::istringstream a(got), b(kept);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, x));
        const bool more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) return "the dumps differ";
        if (!more_a || !more_b || x != y)
            return "line " + std::to_string(line) + ":\n  now:  " + (more_a ? x : "(end)") +
                   "\n  kept: " + (more_b ? y : "(end)");
    }
}

TEST_F(CompileDumpTest, CompilesGiveTheKeptDumps) {
    const std::vector<Program> list = programs();
    if (writing_dumps()) {
        fs::create_directories(dump_directory());
        for (const Program& p : list) {
            std::ofstream out(dump_directory() + "/" + p.name + ".dump", std::ios::binary);
            out << kept_form(dump(p));
        }
        GTEST_SKIP() << "wrote " << list.size() << " dumps to " << dump_directory();
    }
    for (const Program& p : list) {
        SCOPED_TRACE(p.name);
        const std::string got = dump(p);
        const std::string kept = read_file(dump_directory() + "/" + p.name + ".dump");
        EXPECT_TRUE(kept_form(got) == kept) << first_difference(kept_form(got), kept);
        // The generated programs that were not cut short are sound programs.
        if (p.name.rfind("random-", 0) == 0 && p.name.find("-cut-") == std::string::npos) {
            EXPECT_EQ(got.find("\nerror "), std::string::npos);
        }
    }
}


// With every fast path of the scanner and the symbol table turned off, the general paths alone
// give the same dumps.
TEST_F(CompileDumpTest, GeneralPathsGiveTheKeptDumps) {
    if (writing_dumps()) GTEST_SKIP();
    struct Restore {
        ~Restore() { lang_fast_paths = LangFastPaths{}; }
    } restore;
    lang_fast_paths.line_tokens = false;
    lang_fast_paths.symbol_order = false;
    lang_fast_paths.name_table = false;
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string got = kept_form(dump(p));
        const std::string kept = read_file(dump_directory() + "/" + p.name + ".dump");
        EXPECT_TRUE(got == kept) << first_difference(got, kept);
    }
}

}  // namespace
}  // namespace jov

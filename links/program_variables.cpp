// The names the node dialogs offer and the variables of a model's programs, read from the
// programs' text declaration by declaration.
#include "links/program_variables.h"

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/identifier.h"
#include "lang/function_templates.h"
#include "workspace/program_text.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Shown when the scan ends normally but has listed nothing.
constexpr char kNoValues[] = "Include file empty/no valid values found.";
constexpr char kCannotParse[] = "Unable to parse include file.";
// The scanner keeps at most this much of a declaration's text.
constexpr std::size_t kCaptureLimit = 8189;

// Thrown by Tokens for an unterminated string or a captured declaration without its ';'.
// list_program_variables catches it and turns it into a warning.
struct ParseFailure {};

// Tokens of a program text: names, numbers, strings and single punctuation characters, with
// comments and blanks skipped. Each token remembers where it starts and ends.
class Tokens {
public:
    explicit Tokens(const std::string& text) : s_(text) {}

    struct Token {
        std::string text;
        bool name = false;
        std::size_t begin = 0, end = 0;
    };

    bool at_end() {
        skip();
        return i_ >= s_.size();
    }
    // At the end of the text the token is empty and no name, so a comparison with an expected word
    // simply fails. Numbers take letters and dots too: 1e5 is one token, while 1e-5 gives "1e",
    // "-" and "5".
    Token next() {
        skip();
        Token t;
        t.begin = i_;
        if (i_ >= s_.size()) {
            t.end = i_;
            return t;
        }
        const char c = s_[i_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@') {
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                                      s_[i_] == '@' || s_[i_] == '.'))
                ++i_;
            t.name = true;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
        } else if (c == '"') {
            for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_)
                if (s_[i_] == '\\') ++i_;
            // The test is >= because a backslash as the text's last character carries i_ one past
            // the end.
            if (i_ >= s_.size()) throw ParseFailure{};
            ++i_;
        } else {
            ++i_;
        }
        t.end = i_;
        t.text = s_.substr(t.begin, t.end - t.begin);
        return t;
    }
    Token peek() {
        // Reads the token for real and puts the position back, so peeking at an unterminated
        // string throws as well.
        const std::size_t saved = i_;
        Token t = next();
        i_ = saved;
        return t;
    }
    // Skips to just after the next ';' outside braces.
    void skip_statement() {
        // A stray '}' takes the depth below zero, which still lets the next ';' end the statement.
        // Running out of text is no error here, unlike in capture_to_semicolon.
        int depth = 0;
        while (!at_end()) {
            const Token t = next();
            if (t.text == "{") ++depth;
            else if (t.text == "}") --depth;
            else if (t.text == ";" && depth <= 0) return;
        }
    }
    // The text from `from` up to the next ';' outside brackets and braces, the ';' consumed.
    std::string capture_to_semicolon(std::size_t from) {
        int depth = 0;
        while (!at_end()) {
            const Token t = next();
            if (t.text == "{" || t.text == "(" || t.text == "[") ++depth;
            else if (t.text == "}" || t.text == ")" || t.text == "]") --depth;
            else if (t.text == ";" && depth <= 0) return s_.substr(from, t.begin - from);
        }
        throw ParseFailure{};
    }

private:
    void skip() {
        // Goes round again after each comment or '#' line, as another may follow. A '#' counts
        // wherever a token could start, not just at the start of a line.
        for (;;) {
            while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
            // compare() finds no match when i_ equals the size but throws std::out_of_range beyond
            // it, so i_ must not pass the end.
            if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (s_.compare(i_, 2, "/*") == 0) {
                const std::size_t close = s_.find("*/", i_ + 2);
                i_ = close == std::string::npos ? s_.size() : close + 2;
            } else if (i_ < s_.size() && s_[i_] == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;  // a preprocessor line
            } else {
                return;
            }
        }
    }
    // A reference, so the text must outlive the scanner.
    const std::string& s_;
    std::size_t i_ = 0;
};

int declared_kind(const std::string& word) {
    if (word == "value") return 55;
    if (word == "array") return 56;
    if (word == "const") return 57;
    if (word == "series") return 69;
    if (word == "string") return 70;
    if (word == "binary") return 72;
    return 0;
}

bool is_keyword(const std::string& word) {
    static const std::set<std::string> words = {"value",  "array",    "const", "series", "string",    "binary",
                                                "integer", "prob",    "chance", "decision", "controlled",
                                                "sequence", "excel",  "lotus"};
    return words.count(word) != 0;
}

// Handles one statement per round and appends bare names in mode kProgramNamesOnly, full entries
// in any other mode. A branch that gives up on a statement calls skip_statement to move on from
// it.
void scan_declarations(const std::string& text, std::vector<std::string>& entries, int mode) {
    Tokens tokens(text);
    while (!tokens.at_end()) {
        Tokens::Token t = tokens.next();
        // The scan ends for good here; whatever is declared after "sequence" is not listed.
        if (t.text == "sequence") return;
        if (t.text == "excel" || t.text == "lotus") {
            if (mode != kProgramNamesOnly) {
                tokens.skip_statement();
                continue;
            }
            // excel(channel, cell) followed by the declaration.
            if (tokens.next().text != "(") {
                tokens.skip_statement();
                continue;
            }
            tokens.next();
            if (tokens.next().text != ",") {
                tokens.skip_statement();
                continue;
            }
            tokens.next();
            if (tokens.next().text != ")") {
                tokens.skip_statement();
                continue;
            }
            // For excel(ch, "A1") value x = 3; this token is "value", the next one "x", and x is
            // listed. A bare name after the ')' works too, but array, series and the other
            // keywords fail the is_keyword test below.
            t = tokens.next();
            if (t.text == "chance") {
                tokens.skip_statement();
                continue;
            }
            if (t.text == "prob" || t.text == "integer") {
                if (tokens.peek().text == "value") tokens.next();
                t = tokens.next();
            } else if (t.text == "value") {
                t = tokens.next();
            }
            if (!t.name || is_keyword(t.text) || tokens.peek().text == ";") {
                tokens.skip_statement();
                continue;
            }
            entries.push_back(t.text);
            tokens.skip_statement();
            continue;
        }
        int kind = declared_kind(t.text);
        bool integer = false;
        // integer and prob are prefixes: the word after them sets the kind. In "integer n = 3;" n
        // is no keyword, so the kind is 55 and n stays unread for the name step below.
        if (t.text == "integer" || t.text == "prob") {
            integer = t.text == "integer";
            const Tokens::Token k = tokens.peek();
            kind = declared_kind(k.text);
            if (kind) tokens.next();
            else if (k.name && !is_keyword(k.text)) kind = 55;  // a bare name counts as a value
        }
        if (!kind) {
            tokens.skip_statement();
            continue;
        }
        // "(<", "(>" and "(*" qualifiers mark linked declarations, which are not listed.
        if (tokens.peek().text == "(") {
            tokens.skip_statement();
            continue;
        }
        const Tokens::Token name = tokens.next();
        if (!name.name || is_keyword(name.text)) {
            tokens.skip_statement();
            continue;
        }
        const Tokens::Token after = tokens.peek();
        // A declaration without a value, such as "value x;", is left out in both modes.
        if (after.text == ";") {
            tokens.next();
            continue;
        }
        if (mode == kProgramNamesOnly) {
            entries.push_back(name.text);
            tokens.skip_statement();
            continue;
        }
        // Entries are made only for value, array and series with a value or an index; const,
        // string and binary variables appear in names mode alone.
        if ((kind != 55 && kind != 56 && kind != 69) || (after.text != "=" && after.text != "[")) {
            tokens.skip_statement();
            continue;
        }
        std::string rest = tokens.capture_to_semicolon(name.end);
        const std::size_t first = rest.find_first_not_of(" \t\r\n");
        rest.erase(0, first == std::string::npos ? rest.size() : first);
        if (rest.size() > kCaptureLimit) rest.resize(kCaptureLimit);
        // For example, integer array a[2] = {1, 2}; becomes a|56|0|||[2] = {1, 2}|1, and value x =
        // 5; becomes x|55|0|||= 5|0.
        entries.push_back(name.text + "|" + std::to_string(kind) + "|0|||" + rest + "|" + (integer ? "1" : "0"));
    }
}

}  // namespace

int list_program_variables(const std::string& program_text, std::vector<std::string>& entries, int mode) {
    entries.clear();
    try {
        scan_declarations(program_text, entries, mode);
    } catch (const ParseFailure&) {
        // Drops the names gathered before the failure, so no partial list gets out.
        entries.clear();
        show_warning(kCannotParse);
        return 2;
    }
    if (entries.empty()) {
        show_warning(kNoValues);
        return 2;
    }
    return 1;
}

int list_program_variables(CEditTextDoc& program, std::vector<std::string>& entries, int mode) {
    return list_program_variables(program_text(program.editor), entries, mode);
}

int fill_node_name_list(CDrawDoc& model, std::vector<std::string>& names, const std::string& leave_out,
                        bool with_programs, bool without_nodes, int which_programs, bool only_flagged) {
    names.clear();
    if (!without_nodes)
        for (int k = 0; k < kNodeKindCount; ++k)
            for (const ModelNode* n = model.node_first[k]; n; n = n->next) {
                if (n->flags & kNodeCollection) continue;
                if (only_flagged && !(n->flags & kNodeConstant)) continue;
                const std::string id = make_identifier_str(n->GetName(true), '_', '_');
                // leave_out may be given in either form, as identifier or as plain name.
                if (!leave_out.empty() && (id == leave_out || n->GetName(true) == leave_out)) continue;
                names.push_back(id);
            }
    if (!with_programs) return 1;
    std::vector<std::string> titles;
    // 0 takes the first program only, 2 the second only, any other value both.
    if (which_programs != 2 && model.has_include_1) titles.push_back(model.include_path_1);
    if (which_programs != 0 && model.has_include_2) titles.push_back(model.include_path_2);
    for (const std::string& title : titles) {
        CEditTextDoc* program = model.workspace ? model.workspace->FindProgramByName(title) : nullptr;
        // A program not found in the workspace is passed over without failing.
        if (!program) continue;
        std::vector<std::string> entries;
        // names keeps what was collected so far, and a remaining program is not read.
        if (list_program_variables(*program, entries, kProgramNamesOnly) != 1) return 0;
        names.insert(names.end(), entries.begin(), entries.end());
    }
    return 1;
}

InsertedName insert_chosen_text(const std::string& edit_text, int start, int end, const std::string& chosen,
                                bool function_template) {
    const std::size_t size = edit_text.size();
    const std::size_t a = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)), size);
    // An end before the start is raised to it, so a reversed selection just inserts. With "a+bc",
    // 2, 4 and "x" the text becomes "a+x" and the caret 3.
    const std::size_t b = std::min<std::size_t>(std::max<std::size_t>(static_cast<std::size_t>(std::max(end, 0)), a), size);
    InsertedName out;
    out.text = edit_text.substr(0, a) + chosen + edit_text.substr(b);
    out.select_start = out.select_end = static_cast<int>(a + chosen.size());
    int from = 0, to = 0;
    // The span is counted within the chosen text, so it is shifted by the insert position.
    if (function_template && first_argument_span(chosen, from, to)) {
        out.select_start = static_cast<int>(a) + from;
        out.select_end = static_cast<int>(a) + to;
    }
    return out;
}

}  // namespace jov

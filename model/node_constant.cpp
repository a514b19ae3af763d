// Whether a node's data is made of constants: entries read with the language scanner.
#include <memory>
#include <string>
#include <vector>

#include "lang/scanner.h"
#include "model/draw_doc.h"
#include "model/string_table.h"

namespace jov {

namespace {

struct ScannedToken {
    int kind;
    std::string text;
};

// The tokens of one entry; the scan is closed on every exit.
std::vector<ScannedToken> scan_entry(const std::string& text) {
    auto scanner = std::make_unique<Scanner>();
    scanner_construct(*scanner);
    scan_open(*scanner);
    // close is declared after the scanner, so it is destroyed first and scan_close still sees a
    // live object, even when push_back throws.
    struct Close {
        Scanner& s;
        ~Close() { scan_close(s); }
    } close{*scanner};
    scan_set_text(*scanner, text);
    std::vector<ScannedToken> tokens;
    // Each text is copied into its own string, because the scanner is gone once the tokens are
    // returned.
    for (int kind = scan_next_token(*scanner); kind != kTokenEnd; kind = scan_next_token(*scanner))
        tokens.push_back({kind, std::string(scanner->current.view())});
    return tokens;
}

// A link to a spreadsheet or database: the entry opens with "=".
bool is_link_text(const std::string& text) { return !text.empty() && text[0] == '='; }

bool is_semicolon(const ScannedToken& t) { return t.kind != kTokenNumber && t.text == ";"; }

}  // namespace

// A string value is never scanned and gets the caller's own answer. Otherwise the single entry
// must be a link or scan to exactly one number token; an empty entry is not a constant.
bool ModelNode::IsSimpleConstant(bool asked) const {
    if (kind != kValueNode || dimensions != 0 || table_entries[1] != 1 || !tables[1] || HasInfluences()) return false;
    if (flags & kNodeStringValue) return asked;
    const std::string entry = table_entry(*this, 1, 0);
    if (entry.empty() || static_cast<unsigned char>(entry[0]) == kOldNamedDistribution) return false;
    if (is_link_text(entry)) return true;
    const std::vector<ScannedToken> tokens = scan_entry(entry);
    return tokens.size() == 1 && tokens[0].kind == kTokenNumber;
}

// Blank entries are skipped, and one failing entry settles the answer for the whole table. A table
// of blanks alone ends with any still false, so it does not count as constant data.
bool ModelNode::HasOnlyConstantData(const CDrawDoc& doc, bool use_table0) const {
    const int t = use_table0 ? 0 : 1;
    if (!tables[t]) return false;
    const auto texts = decode_string_table(tables[t], table_entries[t], table_bytes[t]);
    if (!texts) return false;
    bool any = false;
    for (const std::string& entry : *texts) {
        if (entry.empty()) continue;
        if (static_cast<unsigned char>(entry[0]) == kOldNamedDistribution) return false;
        any = true;
        if (is_link_text(entry)) continue;
        const std::vector<ScannedToken> tokens = scan_entry(entry);
        if (tokens.empty()) return false;
        if (tokens.size() == 1) {
            if (tokens[0].kind == kTokenNumber) continue;
            // A lone name passes only when the document has no node of that name, since otherwise
            // the entry refers to that node.
            if (tokens[0].kind == kTokenName && !doc.FindNode(tokens[0].text)) continue;
            return false;
        }
        // A series: a number and ";", then only numbers and ";".
        if (tokens[0].kind != kTokenNumber || !is_semicolon(tokens[1])) return false;
        // For "4;7;9" the first two tokens pass above, and 7, ";" and 9 pass here.
        for (std::size_t i = 2; i < tokens.size(); ++i)
            if (tokens[i].kind != kTokenNumber && !is_semicolon(tokens[i])) return false;
    }
    return any;
}

}  // namespace jov

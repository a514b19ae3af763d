// Value texts: the check that one is a single expression, the scan for the names of other
// nodes in it, and connecting the nodes that value texts name.
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "faulttree/convert/conversion.h"

namespace jov::ft {

namespace {

// Splits value text into tokens and works on those: is the text one expression, which node names
// does it hold, and which of them still need a connection. TextTokens feeds both check_value_text
// and ScanValueReferences, so the two agree on what is a name, a string or a comment.
// ConnectReferencedNodes repeats the scan with a growing skip list until it reports no further
// name. Names are compared as the identifiers node_reference_name makes, not as raw node names.
// Apart from this, marker_node finds the node behind a marker of a generated program. The marks
// 0x01 and 0x02 count as name characters, so a name holding them stays one token.
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 0x01 || c == 0x02;
}
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

struct Token {
    enum Kind { kName, kNumber, kString, kOther, kEnd } kind = kEnd;
    std::string text;
    bool call_or_member = false;  // a name followed by "(" or "."
};

// Reads the tokens of an expression text; comments are skipped. A string or comment left
// open ends the text.
class TextTokens {
public:
    explicit TextTokens(const std::string& text) : s_(text) {}

    // Returns one token per call and moves past it. At the end of the text the token keeps its
    // default kind, kEnd, which is what the callers' loops stop on.
    Token next() {
        skip_blanks_and_comments();
        Token t;
        if (i_ >= s_.size()) return t;
        const auto c = static_cast<unsigned char>(s_[i_]);
        const std::size_t start = i_;
        if (name_start(c)) {
            while (i_ < s_.size() && name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
            t.kind = Token::kName;
            t.text = s_.substr(start, i_ - start);
            // The look-ahead uses its own index, so the "(" or "." is still delivered as the next
            // token. Spaces and tabs may stand between, a line break may not.
            std::size_t j = i_;
            while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
            t.call_or_member = j < s_.size() && (s_[j] == '(' || s_[j] == '.');
        } else if (digit(c) || (c == '.' && i_ + 1 < s_.size() && digit(static_cast<unsigned char>(s_[i_ + 1])))) {
            while (i_ < s_.size()) {
                const auto d = static_cast<unsigned char>(s_[i_]);
                if (digit(d) || d == '.') { ++i_; continue; }
                // A sign belongs to the number only right after the exponent letter: "1e+5" is one
                // token, while "1+5" gives three.
                if ((d == 'e' || d == 'E') && i_ + 1 < s_.size()) {
                    ++i_;
                    if (s_[i_] == '+' || s_[i_] == '-') ++i_;
                    continue;
                }
                break;
            }
            t.kind = Token::kNumber;
            t.text = s_.substr(start, i_ - start);
        } else if (c == '"' || c == '\'') {
            ++i_;
            // Only the quote that opened the string closes it, so an apostrophe inside double
            // quotes is plain text.
            while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) != c) {
                // A backslash escapes the next character, if there is one.
                if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
                ++i_;
            }
            if (i_ >= s_.size()) open_ = true;
            else ++i_;
            t.kind = Token::kString;
            t.text = s_.substr(start, i_ - start);
        } else {
            ++i_;
            t.kind = Token::kOther;
            t.text = s_.substr(start, 1);
        }
        return t;
    }
    bool left_open() const { return open_; }
    bool line_comment() const { return line_comment_; }

private:
    void skip_blanks_and_comments() {
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
            // The index may equal the text length here but never exceeds it; compare would throw
            // beyond that.
            if (s_.compare(i_, 2, "//") == 0) {
                line_comment_ = true;
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (s_.compare(i_, 2, "/*") == 0) {
                const std::size_t end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) {
                    open_ = true;
                    // Jumping to the end makes next() report kEnd, so what follows an open comment
                    // is never taken for tokens.
                    i_ = s_.size();
                    return;
                }
                i_ = end + 2;
                continue;
            }
            return;
        }
    }

    // Held by reference, so the text must outlive the reader.
    const std::string& s_;
    std::size_t i_ = 0;
    bool open_ = false;
    bool line_comment_ = false;
};

}  // namespace

// Returns an empty string when the text is acceptable, else the message for the first rule found
// broken. Strings arrive as single tokens and comments not at all, so brackets and semicolons
// inside them are not counted.
std::string check_value_text(const std::string& text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0xFF || (c < 0x20 && c != '\t' && c != '\r' && c != '\n'))
            return "the value holds a character that cannot be written into program text";
    }
    TextTokens tokens(text);
    // Stack of brackets still open. In "(a]" the "]" wants "[" but finds "(" on top, which is
    // reported at once; a bracket left over is found after the loop.
    std::vector<char> open;
    bool any = false;
    for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
        any = true;
        if (t.kind != Token::kOther) continue;
        const char c = t.text[0];
        if (c == ';') return "the value must be one expression (\";\" is not allowed)";
        if (c == '(' || c == '[' || c == '{') open.push_back(c);
        if (c == ')' || c == ']' || c == '}') {
            const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || open.back() != want) return "the value has unbalanced brackets";
            open.pop_back();
        }
    }
    // The reader sets these flags while it skips and reads, so they are complete only after the
    // loop has reached kEnd.
    if (tokens.line_comment()) return "the value must be one expression (\"//\" is not allowed)";
    if (tokens.left_open()) return "the value has an unterminated string or comment";
    if (!open.empty()) return "the value has unbalanced brackets";
    // Text made of blanks and closed block comments gets this far without a single token.
    if (!any) return "the value is empty";
    return "";
}

// Takes the value out of stored entry data. After a leading 0x02 it is all the rest; after a
// leading 0x01 it is the part up to the next 0x01. Without that second mark the data comes back
// whole, leading mark included, and ScanValueReferences then ignores it. Null gives an empty
// string.
std::string value_part(const char* data) {
    if (!data) return "";
    if (data[0] == '\x02') return data + 1;
    if (data[0] == '\x01') {
        const char* end = std::strchr(data + 1, '\x01');
        if (end) return std::string(data + 1, end);
    }
    return data;
}

// The long name wins over the short one. A node with neither gives an empty string, which no name
// token can equal.
std::string node_reference_name(const FaultTreeNode* node) {
    if (node->longName) return make_identifier(node->longName);
    if (node->shortNameLen) return make_identifier(node->shortName);
    return "";
}

namespace {

const char* message_name(const FaultTreeNode* n) {
    const char* name = n->DisplayName();
    return name ? name : "(Unnamed)";
}

}  // namespace

// Looks up each name in the text among the sources connected to the entry. Mode 0 returns the
// first name that is not connected, mode 1 logs each such name and sets errors, and other modes
// just fill the result. A name before "(" or "." is taken as a call or member, not a node.
std::string ScanValueReferences(FaultTreeNode* node, FaultTreeInterval* entry, const std::string& text, int mode,
                                const std::vector<std::string>* skip, int* errors, ValueReferences* result) {
    ValueReferences local;
    ValueReferences& r = result ? *result : local;
    r = ValueReferences{};
    if (!text.empty() && (text[0] == '\x01' || text[0] == '\x02')) return "";
    bool has_name_char = false;
    for (char c : text)
        if (name_start(static_cast<unsigned char>(c))) has_name_char = true;
    if (!has_name_char) return "";
    const std::string own = node_reference_name(node);
    TextTokens tokens(text);
    for (Token t = tokens.next(); t.kind != Token::kEnd; t = tokens.next()) {
        if (t.kind != Token::kName || t.call_or_member) {
            // An operator, number, string or call means the text is more than a bare name: "A" can
            // leave single at 1, but "A*2" and "(A)" end at 0.
            r.single = 0;
            continue;
        }
        bool skipped = false;
        if (skip)
            for (const std::string& s : *skip)
                if (s == t.text) skipped = true;
        if (skipped || t.text == own) continue;
        FaultTreeConnection* found = nullptr;
        for (FaultTreeConnection* c = entry ? entry->connHead : nullptr; c && !found; c = c->nextIn)
            if (node_reference_name(c->source->BaseNode()) == t.text) found = c;
        if (found) {
            // Only the first connected name is recorded, and only if nothing before it has set
            // single to 0.
            if (r.single == 2) {
                r.single = 1;
                r.predecessor = found->source->BaseNode();
                r.connection = found;
            }
            continue;
        }
        r.single = 0;
        if (mode == 0) return t.text;
        if (mode == 1) {
            session_log_write("Error while converting: \"" + t.text + "\" was referenced in a value expression for \"" +
                              message_name(node) + "\" but is not connected to it\r\n");
            if (errors) *errors = 1;
        }
    }
    return "";
}

// Tries to connect each node that an entry's value text names but that is not yet connected to the
// entry. Gates and modules are passed over; binary events have all their slots scanned, other
// nodes just the first. Returns whether a connection was made.
bool ConnectReferencedNodes(CFaultTreeDoc& doc) {
    bool made = false;
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        if (n->IsGate() || n->kind == kModuleNode) continue;
        const int slots = n->kind == kBinaryEvent ? kSlotCount : 1;
        for (int s = 0; s < slots; ++s)
            for (FaultTreeInterval* e = n->slotHead[s]; e; e = e->next) {
                if (!e->data) continue;
                std::vector<std::string> skip;
                // Each name found joins the skip list whether or not it could be connected. The
                // next scan must then return a different name or none, which ends the loop.
                for (;;) {
                    const std::string name = ScanValueReferences(n, e, value_part(e->data), 0, &skip, nullptr, nullptr);
                    if (name.empty()) break;
                    skip.push_back(name);
                    for (FaultTreeNode* other = doc.m_nodeHead; other; other = other->next) {
                        if (other == n || node_reference_name(other) != name) continue;
                        // The source node is not among the arguments of CanConnect, so it has to
                        // be set here before the call.
                        doc.m_pConnectFrom = other;
                        // The entry's own text names the node: entered data does not make its
                        // slot taken for the connection the text asks for.
                        if (doc.CanConnect(n, true, false, false, true, true, nullptr)) made = true;
                        // Only the first other node with this name is tried, even when the
                        // connection is refused.
                        break;
                    }
                }
            }
    }
    if (made) {
        doc.UpdateStatusFlags();
        if (doc.m_pView) doc.m_pView->Repaint();
    }
    return made;
}

// Returns null when the index is out of range, the document's stamp differs from the recorded one,
// or no node carries the recorded stamp.
FaultTreeNode* marker_node(const GeneratedProgram& program, const SourceMarker& marker) {
    const std::uint64_t index = marker.reference();
    if (index >= program.markers.size()) return nullptr;
    const MarkerTarget& t = program.markers[index];
    if (!t.doc || t.doc->m_stamp != t.doc_stamp) return nullptr;
    for (FaultTreeNode* n = t.doc->m_nodeHead; n; n = n->next)
        if (n->stamp == t.node_stamp) return n;
    return nullptr;
}

}  // namespace jov::ft

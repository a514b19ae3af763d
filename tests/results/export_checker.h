// Small readers of the exports' two text forms, written apart from the writers: an XML
// well-formedness check that gives back every element's decoded text, and an RFC 4180 reader
// of comma-separated records. The awkward texts the export tests put into titles and names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jov::export_check {

// Texts that a naive writer breaks: markup characters, CSV separators and quotes, line ends,
// and UTF-8 beyond ASCII.
inline const std::vector<std::string> kAwkwardTexts = {
    "R&D <draft> \"quoted\" it's",
    "a,b,,c",
    "say \"hi\", then \"bye\"",
    "\"",
    "two\r\nlines",
    "line\nfeed",
    "Zürich – Ærø “Nord” ✓",
    "&amp; stays literal",
    "plain",
};

// read_xml sets ok only once it has reached the end of the text. After a failure error tells why,
// and root, leaves and attributes hold just what was read before it, so test ok first.
struct XmlResult {
    bool ok = false;
    std::string error;
    std::string root;
    // Every element holding text only, in document order: (tag, decoded text).
    std::vector<std::pair<std::string, std::string>> leaves;
    // Every attribute value, decoded.
    std::vector<std::string> attributes;

    bool HasLeaf(const std::string& tag, const std::string& text) const {
        for (const auto& [t, v] : leaves)
            if (t == tag && v == text) return true;
        return false;
    }
    bool HasText(const std::string& text) const {
        for (const auto& leaf : leaves)
            if (leaf.second == text) return true;
        return false;
    }
};

namespace detail {

// Works on one stretch of raw text, between two tags or inside one attribute's quotes. Only the
// five named entities are known; a numeric one such as &#10; fails as unknown. A bare '>' is
// refused too, which is stricter than XML asks. On failure out holds the part decoded so far.
inline bool decode_entities(const std::string& raw, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<' || c == '>') {
            error = "markup character in text: " + raw;
            return false;
        }
        if (c != '&') {
            out += c;
            continue;
        }
        const std::size_t end = raw.find(';', i);
        if (end == std::string::npos) {
            error = "'&' without ';' in: " + raw;
            return false;
        }
        const std::string name = raw.substr(i + 1, end - i - 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else {
            error = "unknown entity &" + name + "; in: " + raw;
            return false;
        }
        // Moves to the ';' and lets the loop step past it, so a decoded '&' is not looked at
        // again: "&amp;lt;" gives "&lt;" and not "<".
        i = end;
    }
    return true;
}

// ASCII only, without ':' or '.', so a tag such as <a:b> is read as "a" and then fails as a bad
// start tag.
inline bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace detail

// Reads the whole export: the declaration, comments and the document type first, then exactly
// one element tree with only white space around it.
inline XmlResult read_xml(const std::string& text) {
    XmlResult r;
    // The names of the elements not yet closed, innermost last. An end tag must match the last
    // one, which is what checks the nesting.
    std::vector<std::string> open;
    std::string pending;  // text since the last tag
    // One flag serves every depth: a start tag clears it and an end tag sets it, so at an end tag
    // it is true just when the element has a child. In <a><b>x</b></a>, </b> finds it false and
    // stores ("b", "x"), then </a> finds it true.
    bool had_child = false;
    std::size_t i = 0;
    // Captures i by reference; i stays at the '<' while j runs ahead, so an error inside a tag
    // gives the offset where that tag starts.
    auto fail = [&](const std::string& why) {
        r.error = why + " at offset " + std::to_string(i);
        return r;
    };
    auto blank = [](const std::string& s) {
        return s.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            if (open.empty() && text[i] != ' ' && text[i] != '\r' && text[i] != '\n' && text[i] != '\t')
                return fail("text outside the root");
            pending += text[i++];
            continue;
        }
        if (text.compare(i, 5, "<?xml") == 0 && r.root.empty() && open.empty()) {
            const std::size_t end = text.find("?>", i);
            if (end == std::string::npos) return fail("open declaration");
            i = end + 2;
            continue;
        }
        // The search for the end starts after the opening four characters, so "<!-->" does not
        // close itself. pending is left alone, so text on both sides of a comment joins into one.
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) return fail("open comment");
            i = end + 3;
            continue;
        }
        // Ends at the first '>', which suits a document type without an internal subset.
        if (text.compare(i, 9, "<!DOCTYPE") == 0 && r.root.empty()) {
            const std::size_t end = text.find('>', i);
            if (end == std::string::npos) return fail("open doctype");
            i = end + 1;
            continue;
        }
        const bool closing = text.compare(i, 2, "</") == 0;
        std::size_t j = i + (closing ? 2 : 1);
        std::string name;
        while (j < text.size() && detail::name_char(text[j])) name += text[j++];
        // Also stops what the branches above did not take, such as a CDATA section or a
        // declaration after the root, because '!' and '?' are not name characters.
        if (name.empty()) return fail("tag without a name");
        if (closing) {
            if (j >= text.size() || text[j] != '>') return fail("bad end tag");
            if (open.empty() || open.back() != name) return fail("end tag </" + name + "> unmatched");
            // An element with no child becomes a leaf even when empty, and its white space is
            // kept. With children, only white space may stand between them.
            if (!had_child) {
                std::string decoded;
                if (!detail::decode_entities(pending, decoded, r.error)) return r;
                r.leaves.emplace_back(name, decoded);
            } else if (!blank(pending)) {
                return fail("mixed content in <" + name + ">");
            }
            open.pop_back();
            pending.clear();
            had_child = true;
            i = j + 1;
            continue;
        }
        if (!open.empty() && !blank(pending)) return fail("mixed content before <" + name + ">");
        if (open.empty()) {
            if (!r.root.empty()) return fail("second root <" + name + ">");
            r.root = name;
        }
        // Exactly one space goes before each attribute; a second space, or one before '>', leaves
        // the name empty and fails. Values need double quotes.
        while (j < text.size() && text[j] == ' ') {
            ++j;
            std::string attribute;
            while (j < text.size() && detail::name_char(text[j])) attribute += text[j++];
            if (attribute.empty() || text.compare(j, 2, "=\"") != 0) return fail("bad attribute");
            const std::size_t end = text.find('"', j + 2);
            if (end == std::string::npos) return fail("open attribute value");
            std::string decoded;
            if (!detail::decode_entities(text.substr(j + 2, end - j - 2), decoded, r.error)) return r;
            r.attributes.push_back(decoded);
            j = end + 1;
        }
        // A self-closing tag such as <a/> fails here, so an empty element must be written as
        // <a></a>.
        if (j >= text.size() || text[j] != '>') return fail("bad start tag <" + name);
        open.push_back(name);
        pending.clear();
        had_child = false;
        i = j + 1;
    }
    if (!open.empty()) return fail("<" + open.back() + "> never closed");
    if (r.root.empty()) return fail("no root element");
    r.ok = true;
    return r;
}

struct CsvResult {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::string>> records;

    // The whole record must match: the same number of fields in the same order.
    bool HasRecord(const std::vector<std::string>& fields) const {
        for (const auto& r : records)
            if (r == fields) return true;
        return false;
    }
    bool HasField(const std::string& field) const {
        for (const auto& r : records)
            for (const auto& f : r)
                if (f == field) return true;
        return false;
    }
};

// Records end with CR LF; a field in double quotes may hold commas, quotes (doubled) and line
// ends; a quote anywhere else is an error.
inline CsvResult read_csv(const std::string& text) {
    CsvResult r;
    // The record and field being built. For a,"b,""c""" and a line end, the comma stores a, the
    // quoted part builds b,"c" and CR LF stores both as one record.
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        // A quote opens a quoted field only as its first character; later in an unquoted field it
        // falls through to the error below.
        if (text[i] == '"' && field.empty()) {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    r.error = "open quoted field";
                    return r;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // The field is not stored yet. This check ensures that a comma, CR LF or the end of
            // the text comes next, and those branches store it.
            if (i < text.size() && text[i] != ',' && text.compare(i, 2, "\r\n") != 0) {
                r.error = "text after a closing quote at offset " + std::to_string(i);
                return r;
            }
            continue;
        }
        if (text[i] == '"') {
            r.error = "quote inside an unquoted field at offset " + std::to_string(i);
            return r;
        }
        if (text[i] == ',') {
            record.push_back(field);
            field.clear();
            ++i;
            continue;
        }
        // An empty line counts as a record with one empty field.
        if (text.compare(i, 2, "\r\n") == 0) {
            record.push_back(field);
            field.clear();
            r.records.push_back(record);
            record.clear();
            i += 2;
            continue;
        }
        if (text[i] == '\r' || text[i] == '\n') {
            r.error = "bare line end at offset " + std::to_string(i);
            return r;
        }
        field += text[i++];
    }
    // The last record may lack its CR LF. After a final CR LF both are empty, so no extra record
    // appears, while "a," still gets its empty second field.
    if (!field.empty() || !record.empty()) {
        record.push_back(field);
        r.records.push_back(record);
    }
    r.ok = true;
    return r;
}

}  // namespace jov::export_check

/*
 * Turns found cut sets and derivatives into text for the log and for CSV and XML exports. The
 * listing prints sets in the order they stand, so any sorting has to come first. Literals refer to
 * names by index, so names and sets must belong together. The exports start instead from the
 * joined text kept for each set, which is split at its commas, relabelled if asked, and converted
 * to UTF-8 before it is escaped.
 */
#include "faulttree/analysis/cut_set_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>

#include "core/text_utilities.h"
#include "faulttree/analysis/node_arrays.h"

namespace jov::ft {

bool sort_cut_sets(std::vector<FoundCutSet>& sets, bool by_cost) {
    // The sort works on two arrays beside the sets, each set's key and its place in the list;
    // the sets themselves are then moved into that order without further memory.
    const std::size_t n = sets.size();
    NodeArray<double> keys;
    NodeArray<std::size_t> order;
    try {
        // Both arrays are allocated before any set moves, so running out of memory here returns
        // with the list untouched.
        keys.resize(n);
        order.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Probability is negated so that one ascending comparison serves both orders: 0.3 and 0.1
        // become -0.3 and -0.1, and 0.3 comes first.
        keys[i] = by_cost ? sets[i].cost : -sets[i].probability;
        order[i] = i;
    }
    // std::stable_sort falls back to a slower method when it gets no buffer, so only the two
    // arrays above must be obtained.
    std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // order[k] is the set that belongs at k; each cycle of the permutation is moved round once.
    for (std::size_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        // With order {2, 0, 1}, set 0 is held, set 2 moves to place 0 and set 1 to place 2;
        // order[1] is 0, which ends the loop, and the held set goes to place 1.
        FoundCutSet held = std::move(sets[i]);
        std::size_t at = i;
        while (order[at] != i) {
            const std::size_t from = order[at];
            sets[at] = std::move(sets[from]);
            order[at] = at;
            at = from;
        }
        sets[at] = std::move(held);
        order[at] = at;
    }
    return true;
}

std::string list_cut_sets(const CutSetListing& listing, int dp) {
    std::string out = listing.true_costs
                          ? "Probability\tCost\tEvents\r\n------------\t------------\t------------\r\n"
                          : "Probability\tEvents\r\n------------\t------------\r\n";
    // One slot for each size from 0 to the number of names, as a set that uses no event twice
    // can't have more literals than that.
    std::vector<std::uint32_t> by_size(listing.names.size() + 1, 0);
    for (const FoundCutSet& set : listing.sets) {
        if (listing.true_costs)
            out += printf_text("%-*.*g\t%-*.*g\t", 12, dp, set.probability, 12, dp, set.cost);
        else
            out += printf_text("%-*.*g\t", 12, dp, set.probability);
        bool first = true;
        for (const CutSetLiteral& l : set.literals) {
            if (!first) out += ", ";
            if (l.negated) out += '~';
            out += listing.names[static_cast<std::size_t>(l.index)];
            first = false;
        }
        out += "\r\n";
        const std::size_t size = set.literals.size();
        if (size < by_size.size()) ++by_size[size];
    }
    out += "\r\n#Cut Sets\t\tw/ #Events\r\n";
    // Sizes without sets get no line: two sets of 1 event and one set of 3 give the rows 2, 1 and
    // 1, 3.
    for (std::size_t k = 0; k < by_size.size(); ++k)
        if (by_size[k] != 0) out += printf_text("%15u\t%15u\r\n", by_size[k], static_cast<unsigned>(k));
    return out;
}

std::string cut_set_report_body(const CutSetListing& listing, bool uncertain_values,
                                const std::vector<ExpectedValue>& expected, int dp) {
    std::string out;
    if (uncertain_values) {
        out += listing.true_costs ? "\r\nExpected basic event probabilities and costs:\r\n"
                                  : "\r\nExpected basic event probabilities:\r\n";
        const int w = dp - 1;
        for (std::size_t i = 0; i < expected.size() && i < listing.names.size(); ++i) {
            const ExpectedValue& e = expected[i];
            if (!e.uncertain) continue;
            const char* name = listing.names[i].c_str();
            // False costs are shown only beside true costs; without true costs the row holds just
            // the probability and the name.
            if (listing.true_costs && listing.false_costs)
                out += printf_text("%-*.*g  %-*.*g  %-*.*g  %s\r\n", w, dp, e.probability, w, dp, e.true_cost,
                              w, dp, e.false_cost, name);
            else if (listing.true_costs)
                out += printf_text("%-*.*g  %-*.*g  %s\r\n", w, dp, e.probability, w, dp, e.true_cost, name);
            else
                out += printf_text("%-*.*g  %s\r\n", w, dp, e.probability, name);
        }
    }
    out += printf_text("\r\nCut sets: %i\r\n\r\n", static_cast<int>(listing.sets.size()));
    out += list_cut_sets(listing, dp);
    return out;
}

std::string cut_set_text(const CutSetListing& listing, const FoundCutSet& set) {
    std::string out;
    // The bare comma is the separator that event_names splits at, so the two have to change
    // together.
    for (const CutSetLiteral& l : set.literals) {
        if (!out.empty()) out += ',';
        if (l.negated) out += '~';
        out += listing.names[static_cast<std::size_t>(l.index)];
    }
    return out;
}

std::string cut_set_display_name(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '\x01' || c == '\x02') c = '_';
    return out;
}

// Returns the input unchanged when it decodes as UTF-8, and otherwise rereads every byte as one
// Windows-1252 character. A lone 0xE9, for instance, looks like the lead of a three-byte sequence,
// fails for want of continuation bytes, and comes out as 0xC3 0xA9.
std::string text_as_utf8(const std::string& bytes) {
    // Valid UTF-8 (no overlong forms, no surrogates) is kept as it is.
    auto valid = [&bytes] {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            std::size_t extra;
            std::uint32_t cp;
            if (c < 0x80) { ++i; continue; }
            // The lead byte's high bits give the number of continuation bytes, its low bits the
            // top of the code point.
            if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
            else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
            else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
            else return false;
            for (std::size_t k = 1; k <= extra; ++k) {
                if (i + k >= bytes.size()) return false;
                const auto d = static_cast<unsigned char>(bytes[i + k]);
                if ((d & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (d & 0x3F);
            }
            // The smallest code point that needs each number of extra bytes: 0xC0 0x80 decodes to
            // 0, below 0x80, and is rejected as overlong.
            static const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            i += extra + 1;
        }
        return true;
    };
    if (valid()) return bytes;
    static const std::uint16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Only bytes 0x80 to 0x9F need the table; 0x80 becomes 0x20AC, which is written below as
        // 0xE2 0x82 0xAC.
        const std::uint32_t cp = c < 0x80 ? c : (c < 0xA0 ? high[c - 0x80] : c);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// The event pieces of a set's text under the name type.
std::vector<std::string> event_names(const CutSetText& set, int name_type, const CutSetLabel& label) {
    std::vector<std::string> pieces;
    // Type 2 replaces the separators 0x01 and 0x02 at once; for the other types they stay in, so
    // the label function sees the identifier as stored.
    const std::string text = name_type == 2 ? cut_set_display_name(set.text) : set.text;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        pieces.push_back(text.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (name_type != 2 && label) {
        for (std::string& piece : pieces) {
            const std::string l = label(piece, name_type);
            if (!l.empty()) piece = l;
        }
    }
    // Conversion comes after labelling so that the labels end up as UTF-8 too.
    for (std::string& piece : pieces) piece = text_as_utf8(piece);
    return pieces;
}

// A comma-separated field: quoted, with quotes doubled, when it holds a comma, a quote or a
// line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Working byte by byte suits UTF-8, since the bytes of a multi-byte sequence are all 0x80 or above
// and pass through unchanged. The cast to unsigned is needed for that: where char is signed, those
// bytes would compare below 0x20 and become '_'.
std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 has no place for control characters other than tab and line breaks.
            out += (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') ? '_' : c;
        }
    }
    return out;
}

}  // namespace

std::string export_cut_sets_csv(const std::vector<CutSetText>& sets, int name_type, const CutSetLabel& label) {
    std::string out = "Minimal Cut Sets\r\n\r\nProbability,Cost,Events\r\n";
    for (const CutSetText& set : sets) {
        out += printf_text("%.12f,", set.probability);
        // A cost of 0 leaves the field empty but keeps its comma, so the events still begin in the
        // third column.
        out += set.cost != 0.0 ? printf_text("%.12f,", set.cost) : std::string(",");
        for (const std::string& name : event_names(set, name_type, label)) out += csv_field(name) + ",";
        out += "\r\n";
    }
    return out;
}

std::string export_cut_sets_xml(const std::vector<CutSetText>& sets, int name_type, const CutSetLabel& label,
                                const std::string& banner) {
    std::string out = banner + "<cut_sets>\r\n";
    int id = 0;
    for (const CutSetText& set : sets) {
        out += printf_text("<cutset ID=\"%d\">\r\n", id++);
        out += printf_text("<probability>%.12f</probability>\r\n", set.probability);
        if (set.cost != 0.0) out += printf_text("<cost>%.12f</cost>\r\n", set.cost);
        out += "<events>\r\n";
        for (const std::string& name : event_names(set, name_type, label))
            out += "<event>" + xml_text(name) + "</event>\r\n";
        out += "</events>\r\n</cutset>\r\n";
    }
    return out + "</cut_sets>\r\n";
}

// When the top probability is linear in the event's, this is how far it falls if the event's
// probability goes to the end that lowers it: 0 for a positive derivative, 1 for a negative one.
// At probability 0.2, a derivative of 0.5 gives 0.1 and -0.5 gives 0.4.
double maximum_impact(double derivative, double probability) {
    return derivative < 0.0 ? derivative * (probability - 1.0) : derivative * probability;
}

std::string derivative_report_one(const std::string& top, const std::string& event, double d, double p,
                                  bool top_is_series, std::int32_t period, int dp) {
    // The temporary strings behind the c_str() calls live until the end of this whole expression,
    // so the pointers stay valid while printf_text runs.
    std::string out = printf_text(
        "\r\nPartial derivative of \"%s\" with respect to \"%s\"\r\n  = %s (probability = %s, maximum "
        "impact = %s)\r\n",
        cut_set_display_name(top).c_str(), cut_set_display_name(event).c_str(),
        printf_text("%.*g", dp, d).c_str(), printf_text("%.*g", dp, p).c_str(),
        printf_text("%.*g", dp, maximum_impact(d, p)).c_str());
    if (top_is_series) out += printf_text("Period = %i\r\n", period);
    return out;
}

std::string derivative_report_all(const std::string& top, const std::vector<std::string>& names,
                                  const std::vector<double>& d, const std::vector<double>& p,
                                  const std::vector<bool>& uncertain, bool by_impact, bool top_is_series,
                                  std::int32_t period, int dp) {
    std::string out = printf_text(
        "\r\nPartial derivatives of \"%s\" with respect to all basic binary events (* = expected "
        "probability)\r\n",
        cut_set_display_name(top).c_str());
    if (top_is_series) out += printf_text("Period = %i\r\n", period);
    out += "\r\nPartial\t\t\t\tMaximum\r\nDeriv\t\tProbability\tImpact\t\tEvent\r\n----------\t\t-----------\t\t------\t\t------\r\n";
    // Only these indices are sorted, so names, d, p and uncertain stay parallel; d and p need an
    // entry for each name.
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // The choice can reverse the order: with both probabilities at 0.1, derivatives 0.5 and -0.2
    // rank in that order by size, but their impacts are 0.05 and 0.18.
    auto key = [&](std::size_t i) { return by_impact ? maximum_impact(d[i], p[i]) : std::fabs(d[i]); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
    for (std::size_t i : order) {
        // The uncertain flags may be fewer than the names, or none; events past their end are
        // printed without a star.
        out += printf_text("%-*.*g\t%-*.*g%c\t%-*.*g\t%s\r\n", 12, dp, d[i], 12, dp, p[i],
                      i < uncertain.size() && uncertain[i] ? '*' : ' ', 12, dp, maximum_impact(d[i], p[i]),
                      cut_set_display_name(names[i]).c_str());
    }
    return out + "\r\n";
}

}  // namespace jov::ft

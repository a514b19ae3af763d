// The information text of a diagram node (type line, data summary, comments) and the plain
// helpers of the node data pop-up: the multiple-experts text, working tables and replacing a
// cell's text in a working table.
#include "model/node_info.h"

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"

namespace jov {

namespace {

// Measured in bytes since the last line break. A single piece longer than this still goes in
// whole, on a line of its own.
constexpr std::size_t kSummaryLine = 250;
// Covers the whole comments text, its "Comments: " label and the closing "..." included.
constexpr std::size_t kCommentsLimit = 1024;
// In bytes, offsets and texts together. It lies below 2^31, so a size that passes the check fits
// the signed size field of WorkingTable.
constexpr std::uint32_t kMaxWorkingTable = 0x3FFFFFEC;

// Plain ASCII test, independent of the locale; bytes from 0x80 up do not count as letters.
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The data summary under construction: pieces start a new line when the line would grow
// beyond its limit.
struct Summary {
    std::string text;
    // Bytes on the current line. Code that appends to text directly must reset this itself, or the
    // next pieces break in the wrong place.
    std::size_t line = 0;

    // The break comes before the piece, so a piece is not split. With 240 bytes on the line, a
    // piece of 10 still fits and one of 11 starts a new line.
    void piece(const std::string& s) {
        if (line + s.size() > kSummaryLine) new_line();
        text += s;
        line += s.size();
    }
    void new_line() {
        text += '\n';
        line = 0;
    }
};

// An entry as the summary shows it: a multiple-experts text, a database or spreadsheet
// reference, or the entry itself.
std::string entry_display(const std::string& entry, bool database) {
    if (!entry.empty() && static_cast<unsigned char>(entry[0]) == kMultipleExperts)
        return format_multiple_experts(entry);
    // The equals sign stays in the text: "=A1" becomes "Excel(=A1)", or "Database(=A1)" for a
    // database link.
    if (!entry.empty() && entry[0] == '=') return (database ? "Database(" : "Excel(") + entry + ")";
    return entry;
}

// Drops the whole leading run of bytes from 0x80 up, which GetDataSummary uses to recognise a
// distribution. A multiple-experts marker (0x01) is below that range and survives for
// entry_display.
std::string skip_high_bytes(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) ++i;
    return s.substr(i);
}

}  // namespace

std::string format_multiple_experts(const std::string& text) {
    if (text.empty() || static_cast<unsigned char>(text[0]) != kMultipleExperts) return text;
    // The search starts at 1 to pass over the opening marker. For 0x01 "a;b" 0x01 the end is 4,
    // and the three characters from position 1 are taken. Without a second marker the rest of the
    // text is used.
    const std::size_t end = text.find(static_cast<char>(kMultipleExperts), 1);
    return "Multiple Experts: " + text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// The first matching case decides the type, so a module name hides every flag and a dummy hides
// its definition. A plain collection matches no case and gets no type line.
std::string ModelNode::GetTypeText(const std::string& module_name) const {
    std::string line;
    if (!module_name.empty()) {
        line = "Module: " + module_name;
    } else if (flags & kNodeDummy) {
        line = "Dummy";
    } else if (flags & (kNodeSharedDefinition | kNodeSharedDefinition2)) {
        const bool macro = IsExcelMacro();
        if (macro)
            line = "Macro";
        else if (HasData() || kind != kValueNode)
            line = "Driver";
        else
            line = "Metric";
        if (definition) {
            std::string def = definition;
            // Relies on IsExcelMacro being true just for definitions that carry this prefix, since
            // substr throws when the text is shorter. "XLMACRO.Foo" is shown as "Macro: Foo".
            if (macro) def = def.substr(std::strlen("XLMACRO."));
            line += ": " + def;
        }
    } else if (flags & (kNodeWorkbookDriver | kNodeMetric)) {
        // The driver flag wins when both flags are set.
        line = (flags & kNodeWorkbookDriver) ? "Driver" : "Metric";
        if (portfolio_name) line += std::string(": ") + portfolio_name;
    } else if (!(flags & kNodeCollection)) {
        line = "Local";
    }
    if (kind == kValueNode && (flags & kNodeInteger)) line += "\nInteger";
    return line;
}

// Table 0 supplies the probabilities (p) and table 1 the values (v). Both are decoded and walked
// in step by storage index, and the fault-tree link text is added at the end.
std::string ModelNode::GetDataSummary(const FaultTreeLinks* fault_tree) const {
    Summary s;
    bool finished = false;
    // Such nodes skip their tables but can still show a fault-tree link.
    const bool silent = (flags & (kNodeDummy | kNodeMetric)) || HasInfluences();
    if (!silent && (tables[0] || tables[1])) {
        try {
            std::vector<std::string> p, v;
            if (tables[0]) {
                auto d = decode_string_table(tables[0], table_entries[0], table_bytes[0]);
                // Handled by the catch below, so a corrupt table leaves the summary without data
                // and the message does not reach the caller.
                if (!d) raise_error_text("Node data corrupt.");
                p = std::move(*d);
            }
            if (tables[1]) {
                auto d = decode_string_table(tables[1], table_entries[1], table_bytes[1]);
                if (!d) raise_error_text("Node data corrupt.");
                v = std::move(*d);
            }
            std::vector<std::string> states;
            GetStateNames(states, true);
            // The first byte of the first probability entry decides for the whole table.
            const bool distribution = !p.empty() && !p[0].empty() && static_cast<unsigned char>(p[0][0]) >= 0x80;
            const bool array = kind == kValueNode && dimensions != 0;
            const bool database = link_source && (link_source->flags & 0x1);
            // At least 1, because the row test below takes the index modulo this number.
            const int cols = std::max(1, columns);
            // Either table may be missing or shorter, so each use of p[i] and v[i] below checks
            // its own size.
            const std::size_t passes = std::max(p.size(), v.size());
            for (std::size_t i = 0; i < passes && !finished; ++i) {
                // Without an array each entry starts a line. A two-dimensional array breaks at
                // each row whose first cell has text: with 3 columns, at cells 3, 6 and so on. A
                // one-dimensional array breaks per cell only when it has intervals.
                if (!s.text.empty() &&
                    (!array || (dimensions == 2 && i % static_cast<std::size_t>(cols) == 0 && i < v.size() && !v[i].empty()) ||
                     (dimensions == 1 && instance_count > 0)))
                    s.new_line();
                if (kind != kValueNode && !distribution && i < states.size()) {
                    std::string label = states[i];
                    // A state name that starts with a digit or sign gets N in place of that
                    // character: "5low" is shown as "Nlow".
                    if (!label.empty() && !is_letter(static_cast<unsigned char>(label[0]))) label[0] = 'N';
                    if (static_cast<int>(i) == default_state) label += " (def)";
                    s.piece(label + ": ");
                }
                if (i < p.size()) {
                    s.piece(distribution ? "dist=" : "p=");
                    const std::string entry = skip_high_bytes(p[i]);
                    s.piece(entry_display(entry, database));
                    // A distribution is described by its first entry alone, cut at the first
                    // semicolon: "dist=abc;def" becomes "dist=abc". Setting finished also keeps
                    // the fault-tree link out of the text.
                    if (distribution) {
                        const std::size_t cut = s.text.find(';');
                        if (cut != std::string::npos) s.text.resize(cut);
                        finished = true;
                        break;
                    }
                    if (i < v.size()) s.piece(", ");
                    // A reference ends its line, so the value that belongs to it follows on the
                    // next one.
                    if ((!entry.empty() && entry[0] == '=') || (database && !entry.empty())) s.new_line();
                }
                if (i < v.size()) {
                    std::string entry = v[i];
                    // The size line goes in once, ahead of the first cell, and only if no
                    // probability text came before it.
                    if (array && s.text.empty()) {
                        char size[128];
                        if (dimensions == 2) {
                            std::snprintf(size, sizeof size, "Size: %d row%s x %d column%s\n", rows,
                                          rows >= 2 ? "s" : "", columns, columns > 1 ? "s" : "");
                        } else {
                            // Intervals take precedence over rows, and rows over columns. With no
                            // intervals and 4 rows the line reads "Size: 4 rows".
                            const int n = instance_count ? instance_count : rows ? rows : columns;
                            const char* unit = instance_count ? "interval" : rows ? "row" : "col";
                            const bool plural = instance_count > 1 || rows > 1 || columns > 1;
                            std::snprintf(size, sizeof size, "Size: %d %s%s\n", n, unit, plural ? "s" : "");
                        }
                        s.text += size;
                        // The size text was added without piece and ends in a line break, so the
                        // count restarts by hand.
                        s.line = 0;
                    }
                    if (!array) s.piece("v=");
                    if (dimensions == 1 && instance_count > 0) {
                        std::string range;
                        GetInstanceRangeText(range, static_cast<int>(i), " to ");
                        s.piece(range + ": ");
                        // The range is already shown, so only the part after the last semicolon is
                        // kept: "a;b;5" gives "5".
                        const std::size_t last = entry.rfind(';');
                        if (last != std::string::npos) entry = entry.substr(last + 1);
                    } else if (array && !v[i].empty() && !(s.text.size() && s.text.back() == '\n')) {
                        // Same limit as in piece, tested here so that a comma does not open a
                        // line. At 248 bytes the separator still fits; at 249 a line break
                        // replaces it.
                        if (s.line + 2 < kSummaryLine + 1)
                            s.piece(", ");
                        else
                            s.new_line();
                    }
                    s.piece(entry_display(entry, database));
                }
            }
        } catch (const JovError&) {
            // Discards whatever was built before the error, so no half summary appears; the link
            // text below can still be added.
            s.text.clear();
        }
    }
    if (!finished && fault_tree) {
        const std::string link = fault_tree->GetLinkText(this);
        if (!link.empty()) {
            if (!s.text.empty()) s.text += '\n';
            s.text += link;
        }
    }
    return s.text;
}

// No comment gives an empty text, which GetTooltipText leaves out. An empty but present comment
// still yields the label.
std::string ModelNode::GetCommentsText() const {
    if (!comment) return {};
    std::string text = std::string("Comments: ") + comment;
    // 1021 bytes plus the three dots make exactly 1024. As the label takes 10 bytes, comments of
    // up to 1014 bytes are shown whole.
    if (text.size() > kCommentsLimit) text = text.substr(0, kCommentsLimit - 3) + "...";
    return text;
}

std::string ModelNode::GetTooltipText(unsigned, const std::string& module_name,
                                      const FaultTreeLinks* fault_tree) const {
    std::string text = GetTypeText(module_name);
    for (const std::string& part : {GetDataSummary(fault_tree), GetCommentsText()}) {
        // Skipping empty parts keeps blank lines out of the joined text.
        if (part.empty()) continue;
        if (!text.empty()) text += '\n';
        text += part;
    }
    return text;
}

// The block comes from the document's pool and passes to the caller. It must go back to that same
// pool, as node_data_move_text does when it replaces the block.
WorkingTable make_working_table(CDrawDoc& doc, const ModelNode& node, int t, int cell_count, bool both_shown) {
    WorkingTable slot;
    if (node.tables[t]) {
        // A negative byte count turns into a huge unsigned one and fails the limit check instead
        // of reaching the copy.
        const std::uint32_t size = static_cast<std::uint32_t>(node.table_bytes[t]);
        if (size > kMaxWorkingTable) raise_engine_error(kErrTooManyValues);
        slot.block = static_cast<char*>(pool_alloc_checked(doc.pool, std::max<std::uint32_t>(size, 1)));
        std::memcpy(slot.block, node.tables[t], size);
        slot.count = node.table_entries[t];
        slot.size = node.table_bytes[t];
        return slot;
    }
    const std::vector<std::string>& defaults = doc.defaults.probabilities;
    const int n = node.state_count;
    std::vector<std::string> texts;
    if (t == 0 && both_shown && n > 0 && static_cast<int>(defaults.size()) == n && !node.link_source) {
        // Whole rows only: 6 cells with 3 states give two copies of the defaults, and 7 cells also
        // give 6 entries, so count can be below cell_count.
        for (int row = 0; row < cell_count / n; ++row) texts.insert(texts.end(), defaults.begin(), defaults.end());
    } else {
        texts.assign(static_cast<std::size_t>(std::max(cell_count, 0)), std::string());
    }
    // Layout: one 4-byte offset per entry, then the zero-terminated texts. An empty entry
    // therefore costs 5 bytes. The sum is 64-bit so that it cannot wrap before the limit check.
    std::uint64_t size = 4ull * texts.size();
    for (const std::string& s : texts) size += s.size() + 1;
    if (size > kMaxWorkingTable) raise_engine_error(kErrTooManyValues);
    slot.block = static_cast<char*>(pool_alloc_checked(doc.pool, std::max<std::uint32_t>(static_cast<std::uint32_t>(size), 1)));
    // Offsets count from the start of the block. Two entries "0.5" get offsets 8 and 12, and the
    // block is 16 bytes long.
    std::uint32_t at = static_cast<std::uint32_t>(4 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::memcpy(slot.block + 4 * i, &at, 4);
        std::memcpy(slot.block + at, texts[i].c_str(), texts[i].size() + 1);
        at += static_cast<std::uint32_t>(texts[i].size() + 1);
    }
    slot.count = static_cast<std::int32_t>(texts.size());
    slot.size = static_cast<std::int32_t>(size);
    return slot;
}

// Null also comes back for a cell out of range, a missing block, or an offset or text that runs
// past the block. The pointer returned includes any marker and is valid until the block is next
// replaced. new_text must not contain a zero byte, which would end the stored text early.
char* node_data_move_text(CDrawDoc& doc, WorkingTable& slot, int cell, const std::string& new_text) {
    if (cell < 0 || cell >= slot.count || !slot.block) return nullptr;
    std::uint32_t own;
    std::memcpy(&own, slot.block + 4 * cell, 4);
    if (own >= static_cast<std::uint32_t>(slot.size)) return nullptr;
    std::uint32_t start = own;
    const unsigned char first = static_cast<unsigned char>(slot.block[start]);
    if (first == kNamedDistribution || first == kNamedDistributionAlt) ++start;  // the marker stays
    // Bounded by the block's size, so a text without a terminator is detected rather than read
    // past the end.
    const void* zero = std::memchr(slot.block + start, 0, static_cast<std::size_t>(slot.size) - start);
    if (!zero) return nullptr;
    const std::uint32_t old_length = static_cast<std::uint32_t>(static_cast<const char*>(zero) - (slot.block + start));
    const auto new_length = static_cast<std::uint32_t>(new_text.size());
    // With equal lengths no offset changes, so the text is overwritten in place and the block
    // stays where it is.
    if (new_length == old_length) {
        if (std::memcmp(slot.block + start, new_text.data(), new_length) != 0)
            std::memcpy(slot.block + start, new_text.data(), new_length);
        return slot.block + own;
    }
    // Signed, because a shorter text gives a negative shift.
    const std::int64_t delta = static_cast<std::int64_t>(new_length) - old_length;
    const std::uint32_t tail = start + old_length;  // the terminator and everything after it
    const std::uint32_t tail_bytes = static_cast<std::uint32_t>(slot.size) - tail;
    const auto new_size = static_cast<std::uint32_t>(slot.size + delta);
    if (new_size > kMaxWorkingTable) raise_engine_error(kErrTooManyValues);
    // The old block is neither changed nor freed until this has succeeded, which is what leaves
    // the table intact on failure.
    auto* block = static_cast<char*>(pool_alloc(doc.pool, std::max<std::uint32_t>(new_size, 1)));
    if (!block) return nullptr;
    // The first part holds the offsets, the earlier texts and the marker, if there is one.
    std::memcpy(block, slot.block, start);
    std::memcpy(block + start, new_text.data(), new_length);
    std::memcpy(block + start + new_length, slot.block + tail, tail_bytes);
    pool_free(doc.pool, slot.block);
    slot.block = block;
    slot.size = static_cast<std::int32_t>(new_size);
    // Every text stored after the edited one moves; entries sharing the edited text keep it.
    for (int i = 0; i < slot.count; ++i) {
        std::uint32_t off;
        std::memcpy(&off, slot.block + 4 * i, 4);
        // Compares positions, not cell numbers, since texts need not be stored in cell order. With
        // offsets 8, 12 and 16, changing the text at 12 from "0.5" to "0.25" moves 16 to 17 and
        // leaves the other two.
        if (off > own) {
            off = static_cast<std::uint32_t>(off + delta);
            std::memcpy(slot.block + 4 * i, &off, 4);
        }
    }
    return slot.block + own;
}

}  // namespace jov

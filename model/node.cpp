// Queries and small changes of one diagram node: its name forms, the parameters in its
// comments, its arcs, its collections and the questions about its data tables.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "core/identifier.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"

namespace jov {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a CR LF text, untrimmed.
std::vector<std::string_view> raw_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. There is at least one line
    // even for empty text, and a closing CR LF adds an empty last line: "a\r\n" gives "a" and "".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Only blanks and tabs go; the result is a view into the same text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The blank is in the list, so a trimmed key of two words, as in "see also: x", is not taken for a
// parameter name.
constexpr std::string_view kParameterNameForbidden = " ~!@#$%^&*()-+=;'\",.<>/\\{}|?";

// Entry i of table 1 of a node with instances: the number at its start.
long leading_number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

// The length bounds the text, so no terminator is needed. Null gives an empty string.
std::string model_name_form(const char* text, std::size_t length, bool display) {
    if (!text) return {};
    const std::string_view source(text, length);
    // Display: the lines joined by a blank, every character kept; identifier: joined by '_',
    // other characters made '_' and the first made a letter.
    return display ? make_identifier(source, ' ', '\0', true, false) : make_identifier_str(source, '_', '_');
}

// ---- names ---------------------------------------------------------------------------------

std::string ModelNode::GetName(bool display) const {
    return name ? model_name_form(name, std::strlen(name), display) : std::string();
}

void ModelNode::AssignName(std::string& out, bool display) const { out = GetName(display); }

// Covers both a node without a name and a name whose requested form comes out empty.
std::string ModelNode::GetNameOrUnnamed(bool display) const {
    std::string s = GetName(display);
    return s.empty() ? std::string("Unnamed") : s;
}

void ModelNode::GetNameParts(std::vector<std::string>& out, bool display) const {
    out.clear();
    if (!name) return;
    // One line at a time, characters kept; the identifier form makes each first a letter.
    std::string_view rest(name, std::strlen(name));
    for (;;) {
        std::size_t next = std::string_view::npos;
        // make_identifier reports in next where the following line starts, counted from the start
        // of rest. It stays npos after the last line, which ends the loop.
        out.push_back(make_identifier(rest, '\0', '\0', display, false, &next));
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next);
    }
}

int ModelNode::GetStateNames(std::vector<std::string>& out, bool display) const {
    // The list gets exactly state_count entries: states without a line of text stay empty and
    // surplus lines are ignored. A negative count gives an empty list, though the raw count is
    // still returned.
    out.assign(static_cast<std::size_t>(state_count > 0 ? state_count : 0), std::string());
    if (state_names && state_count > 0) {
        const auto lines = raw_lines(std::string_view(state_names, static_cast<std::size_t>(state_names_size)));
        // Each state's text without the blanks around it; the identifier form makes its first
        // character a letter.
        for (std::size_t i = 0; i < out.size() && i < lines.size(); ++i)
            out[i] = make_identifier(lines[i], '\0', '\0', display, false);
    }
    return state_count;
}

void ModelNode::SetStateNames(const std::vector<std::string>& list, MemoryPool& pool) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) text += "\r\n";
        text += list[i];
    }
    // The new text is made before the old block is released, so an allocation that raises leaves
    // the node with its old names.
    char* buffer = pool_strdup_checked(pool, text.data(), static_cast<std::uint32_t>(text.size()));
    if (state_names) pool_free(pool, state_names);
    state_names = buffer;
    state_count = static_cast<std::int16_t>(list.size());
    state_names_size = static_cast<std::int32_t>(text.size());
}

void ModelNode::TrimStateNames(std::int32_t length, MemoryPool& pool) {
    // Here length is the size the text had before; state_names_size must already hold the new,
    // smaller one. Nothing is done unless the text shrank.
    if (state_names_size >= length) return;
    if (state_names_size == 0) {
        if (state_names) pool_free(pool, state_names);
        state_names = nullptr;
        return;
    }
    // The extra byte keeps the terminator.
    if (!pool_realloc(pool, state_names, static_cast<std::uint32_t>(state_names_size) + 1))
        raise_engine_error(kErrInsufficientMemory);
}

// ---- parameters ----------------------------------------------------------------------------

std::string ModelNode::GetNextParameterName(int after, int& index) const {
    // Pass -1 to start and then the index of the last hit to go on. For the lines "cost: 5",
    // "note", "rate: 2", a start of -1 finds "cost" at 0, and 0 finds "rate" at 2. The index is
    // left alone when nothing more is found.
    if (!comment) return {};
    const auto lines = raw_lines(comment);
    for (int i = after + 1; i < static_cast<int>(lines.size()); ++i) {
        const std::string_view line = lines[static_cast<std::size_t>(i)];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, colon));
        if (key.find_first_of(kParameterNameForbidden) != std::string_view::npos) continue;
        index = i;
        return std::string(key);
    }
    return {};
}

std::string ModelNode::GetParameterValue(const std::string& wanted) const {
    if (!comment) return {};
    for (std::string_view line : raw_lines(comment)) {
        // Only the first colon separates, so "time: 10:30" has the value "10:30". The first
        // matching line wins, the comparison is case sensitive, and a missing key gives the same
        // empty string as an empty value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (trim(line.substr(0, colon)) == wanted) return std::string(trim(line.substr(colon + 1)));
    }
    return {};
}

// ---- arcs ----------------------------------------------------------------------------------

bool ModelNode::HasInfluences() const {
    // An arc without kind bits does not count here, unlike in HasInfluenceInput, which accepts
    // whatever is not a membership arc.
    for (ModelArc* a = first_in_arc; a; a = a->in_next)
        if (a->flags & kArcKindBits) return true;
    return false;
}

bool ModelNode::HasInfluencedNodes() const {
    for (ModelArc* a = first_out_arc; a; a = a->out_next)
        if (a->flags & kArcKindBits) return true;
    return false;
}

bool ModelNode::IsConditioned() const {
    // Nodes of other kinds answer false before their arcs are looked at.
    if (kind != kChanceNode) return false;
    for (ModelArc* a = first_in_arc; a; a = a->in_next) {
        const std::uint32_t k = a->flags & kArcKindBits;
        if (k == kArcValues || k == kArcProbabilities) return true;
    }
    return false;
}

bool ModelNode::HasInfluenceInput() const {
    for (ModelArc* a = first_in_arc; a; a = a->in_next)
        if (!(a->flags & kArcMembership)) return true;
    return false;
}

// Also true when the node has no influencers at all; membership arcs are passed over.
bool ModelNode::AllInfluencersSelected() const {
    for (ModelArc* a = first_in_arc; a; a = a->in_next)
        if (!(a->flags & kArcMembership) && !(a->from->marks & kMarkSelected)) return false;
    return true;
}

// Asks for an arc that leads from node to other and has at least one bit of mask. It walks the
// incoming list of other and does not use the object it is called on. A mask of 0 matches nothing.
bool ModelNode::HasArcFrom(const ModelNode* node, const ModelNode* other, std::uint32_t mask) {
    for (ModelArc* a = other->first_in_arc; a; a = a->in_next)
        if (a->from == node && (a->flags & mask)) return true;
    return false;
}

// The opposite direction to HasArcFrom: an arc that leads from other to node.
bool ModelNode::HasArcTo(const ModelNode* node, const ModelNode* other, std::uint32_t mask) {
    for (ModelArc* a = other->first_out_arc; a; a = a->out_next)
        if (a->to == node && (a->flags & mask)) return true;
    return false;
}

// Uses the same test as HasInfluenceInput, so the count is 0 exactly when that answers false.
int ModelNode::CountInfluences() const {
    int n = 0;
    for (ModelArc* a = first_in_arc; a; a = a->in_next)
        if (!(a->flags & kArcMembership)) ++n;
    return n;
}

// The kind of the arc is not tested, so a membership arc can be returned too. With several arcs to
// the target, the first in list order is given.
ModelArc* ModelNode::FindArcTo(const ModelNode* target) const {
    for (ModelArc* a = first_out_arc; a; a = a->out_next)
        if (a->to == target) return a;
    return nullptr;
}

// The flag is derived from the incoming arcs and goes stale when they change. Code that changes
// the kind bits of an arc has to call this for the node at its head, as DropConditioningArcs does.
void ModelNode::UpdateIndependentFlag() {
    if (kind != kChanceNode) return;
    bool conditioned = false;
    for (ModelArc* a = first_in_arc; a; a = a->in_next) {
        const std::uint32_t k = a->flags & kArcKindBits;
        if (k == kArcValues || k == kArcProbabilities) conditioned = true;
    }
    if (conditioned)
        flags &= ~kNodeIndependent;
    else
        flags |= kNodeIndependent;
}

// ---- collections ---------------------------------------------------------------------------

void ModelNode::SetMembersHidden(bool hide) {
    // The outgoing arcs of a collection lead to its members. The membership bit is not tested
    // here, so the walk relies on that.
    for (ModelArc* a = first_out_arc; a; a = a->out_next) {
        ModelNode* member = a->to;
        // A collapsed inner collection is hidden or shown itself, but its members are left alone.
        // Showing the outer collection therefore does not bring out what the inner one keeps
        // hidden.
        if ((member->flags & kNodeCollection) && !(member->flags & kNodeCollapsed)) member->SetMembersHidden(hide);
        if (hide) {
            member->flags |= kNodeHidden;
            // A hidden member loses its selection, and showing it again does not restore it.
            member->marks &= ~kMarkSelected;
        } else {
            member->flags &= ~kNodeHidden;
        }
    }
}

// Searches to any depth; a node that is not a collection contains nothing, which ends the
// recursion.
bool ModelNode::CollectionContains(const ModelNode* node) const {
    if (!(flags & kNodeCollection)) return false;
    for (ModelArc* a = first_out_arc; a; a = a->out_next)
        if (a->to == node || a->to->CollectionContains(node)) return true;
    return false;
}

// Without nearest_collapsed this gives the direct collection. With it, the search climbs until a
// collapsed collection is found, and gives null when the outermost one is open.
ModelNode* ModelNode::GetCollection(bool nearest_collapsed) const {
    const ModelNode* at = this;
    // The limit ends the climb if memberships form a circle; the answer is then null.
    for (int guard = 0; guard < 1 << 20; ++guard) {
        ModelNode* collection = nullptr;
        for (ModelArc* a = at->first_in_arc; a; a = a->in_next)
            if (a->flags & kArcMembership) {
                collection = a->from;
                break;
            }
        if (!collection || !nearest_collapsed || (collection->flags & kNodeCollapsed)) return collection;
        at = collection;
    }
    return nullptr;
}

// ---- data questions ------------------------------------------------------------------------

bool ModelNode::HasData() const {
    if (!tables[1]) return false;
    // Without dimensions the presence of the table is enough; its text is not examined.
    if (dimensions == 0) return true;
    // Instances take the place of rows when there are any. The cell count is then limited to the
    // entries the table really holds.
    const int r = std::max(1, instance_count > 0 ? instance_count : rows);
    const int c = std::max(1, columns);
    const int n = std::min(r * c, table_entries[1]);
    for (int i = 0; i < n; ++i) {
        std::string text = table_entry(*this, 1, i);
        if (instance_count > 0) {
            // An instance entry carries its range before the value, so only what follows the last
            // semicolon counts: "4;12;20" has the data "20", and "4;12;" has none.
            const std::size_t semi = text.rfind(';');
            if (semi != std::string::npos) text = text.substr(semi + 1);
        }
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) return true;
    }
    return false;
}

// The strict form looks at data alone. Otherwise a metric qualifies even with data, and a node
// with a shared definition qualifies only without it.
bool ModelNode::IsValueWithoutData(bool strict) const {
    if (kind != kValueNode) return false;
    if (strict) return !HasData();
    if ((flags & (kNodeSharedDefinition | kNodeSharedDefinition2)) && !HasData()) return true;
    return (flags & kNodeMetric) != 0;
}

int ModelNode::CountCells() const {
    if (instance_count <= 0) return std::max(1, rows) * std::max(1, columns);
    if (!tables[1]) return 1;
    // With instances, the cells run from the start of the first entry to the end written in the
    // last one. For "1;10" and "4;12;20" that is 1 to 12, so 12 cells. Bounds that give no
    // positive count yield 1.
    const long first = leading_number(table_entry(*this, 1, 0));
    const std::string last_entry = table_entry(*this, 1, instance_count - 1);
    const std::size_t semi = last_entry.find(';');
    const long last = semi == std::string::npos ? 0 : std::strtol(last_entry.c_str() + semi + 1, nullptr, 10);
    const long cells = last - first + 1;
    return cells > 0 ? static_cast<int>(cells) : 1;
}

bool ModelNode::HasValues() const {
    if ((flags & kNodeDummy) || (flags & kNodeCollection)) return false;
    return tables[1] || kind == kValueNode || (flags & kNodeContinuous);
}

bool ModelNode::IsExcelMacro() const {
    // The prefix must match in case and include the dot.
    return kind == kValueNode && (flags & kNodeSharedDefinition) && definition &&
           std::strncmp(definition, "XLMACRO.", 8) == 0;
}

bool ModelNode::HasMarkedTable() const {
    if (!tables[0] || table_entries[0] < 1) return false;
    const std::string first = table_entry(*this, 0, 0);
    // The marker is the first byte of the first entry, compared as unsigned because char may be
    // signed.
    return !first.empty() && static_cast<unsigned char>(first[0]) == kMultipleExperts;
}

bool ModelNode::LacksDefinition() const {
    return !(flags & (kNodeDummy | kNodeMetric)) && dimensions == 0 && !IsExcelMacro() && !HasMarkedTable();
}

bool ModelNode::IsDiscrete() const {
    // Value nodes are not discrete; decision and controlled nodes are, whatever their flags say.
    return kind != kValueNode && !(kind == kChanceNode && (flags & kNodeContinuous));
}

// An instance ends just before the next one starts, and the last one has its end written between
// its first two semicolons. For "1;10" and "4;12;20", instance 0 covers 1 to 3 and instance 1
// covers 4 to 12. The result is -1 when there is no such bound.
int ModelNode::GetInstanceBound(int i, bool first) const {
    if (dimensions != 1 || instance_count <= 0 || i < 0 || i >= instance_count) return -1;
    if (first) return static_cast<int>(leading_number(table_entry(*this, 1, i)));
    if (i + 1 < instance_count) return static_cast<int>(leading_number(table_entry(*this, 1, i + 1))) - 1;
    const std::string text = table_entry(*this, 1, i);
    const std::size_t a = text.find(';');
    const std::size_t b = text.rfind(';');
    if (a == std::string::npos || b == a) return -1;
    return static_cast<int>(std::strtol(text.c_str() + a + 1, nullptr, 10));
}

// The text counterpart of GetInstanceBound, which also copes with bounds that are names. Entries
// starting "1" and "4" with the separator " - " give "1 - 3" for the first.
void ModelNode::GetInstanceRangeText(std::string& out, int i, const char* separator) const {
    out.clear();
    if (dimensions != 1 || instance_count <= 0 || i < 0 || i >= instance_count) return;
    const std::string entry = table_entry(*this, 1, i);
    out = entry.substr(0, entry.find(';'));
    out += separator;
    std::string q;
    long v = -1;
    if (i + 1 < instance_count) {
        const std::string next = table_entry(*this, 1, i + 1);
        q = next.substr(0, next.find(';'));
        char* end = nullptr;
        const long number = std::strtol(q.c_str(), &end, 10);
        if (end != q.c_str() && number != 0) {
            v = number - 1;
        } else {
            // A bound that is a name cannot be reduced by one, so the subtraction is written out:
            // a next start of "n" gives "n-1".
            q += "-1";
        }
    } else {
        const std::size_t a = entry.find(';');
        const std::size_t b = entry.rfind(';');
        // The last instance carries its own end, so nothing is subtracted. With fewer than two
        // semicolons the end stays empty.
        if (a != std::string::npos && b > a) q = entry.substr(a + 1, b - a - 1);
        char* end = nullptr;
        const long number = std::strtol(q.c_str(), &end, 10);
        if (end != q.c_str()) v = number;
    }
    if (v >= 1)
        out += std::to_string(v);
    else
        out += q;
}

// ---- tables --------------------------------------------------------------------------------

void ModelNode::SetTextTable(MemoryPool& pool, const char* text, int which, int n) {
    // Builds a string table whose first entry is the text and whose other entries are empty. Null
    // or empty text, or no entries, leaves the node unchanged; a negative which means table 1.
    if (!text || !*text || n < 1) return;
    if (which < 0) which = 1;
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
    // Each of the n entries needs a 4-byte offset and a terminator, hence 5 bytes per entry beside
    // the text. For "abc" and n = 3 the block has 18 bytes.
    const std::uint32_t size = length + 5 * static_cast<std::uint32_t>(n);
    char* block = static_cast<char*>(pool_alloc_checked(pool, size));
    // The zeros serve as the terminator of the text and as the empty strings after it.
    std::memset(block, 0, size);
    const std::uint32_t first = 4 * static_cast<std::uint32_t>(n);
    std::memcpy(block, &first, 4);
    std::memcpy(block + first, text, length);
    for (int k = 1; k < n; ++k) {
        // The empty entries each point at a zero byte at the end of the block. In the 18-byte
        // example the offsets are 12, 16 and 17.
        const std::uint32_t off = size - static_cast<std::uint32_t>(n - k);
        std::memcpy(block + 4 * k, &off, 4);
    }
    tables[which] = block;
    table_entries[which] = n;
    table_bytes[which] = static_cast<std::int32_t>(size);
}

}  // namespace jov

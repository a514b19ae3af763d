/*
 * Turns nodes into a self-contained byte block and back. The writer works in one of two modes: a
 * multiple selection with a list of arcs after the node records, or the current node followed by
 * the nodes that influence it, each carrying the flags of its own arc. The reader parses the whole
 * block into Record values, then adds nodes, then arcs, and finally selects the result. Node
 * addresses serve as identities linking arcs to records, and the workspace and model key tell
 * whether the paste returns to where the copy was made.
 */
#include "views/node_clipboard.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "core/errors.h"
#include "core/pool.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

constexpr char kDamaged[] = "Damaged clipboard data.";
// The suffix is 8 bytes long, so a name of 32759 bytes can still be copied within its own model
// and one of 32760 is refused.
constexpr char kCopySuffix[] = "\r\n(copy)";
// Keeps a copy from covering its original; both shifts are positive, so with y upwards it lands to
// the right and above.
constexpr std::int32_t kPasteShiftX = 100;  // 10 mm
constexpr std::int32_t kPasteShiftY = 75;   // 7.5 mm
// LinkSource.flags of a database source.
constexpr std::uint16_t kLinkSourceDatabase = 0x1;

// Puts numbers out low byte first whatever the machine's own order: 0x1234 becomes 34 12, and a
// 16-bit -1 becomes FF FF.
class Writer {
public:
    std::vector<unsigned char> bytes;
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i16(std::int16_t v) { put(static_cast<std::uint16_t>(v), 2); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void f64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        put(u, 8);
    }
    // A null pointer writes nothing, so the length field written for it must be 0 or the reader
    // loses its place.
    void raw(const char* p, std::size_t n) {
        if (p && n) bytes.insert(bytes.end(), p, p + n);
    }

private:
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

// Keeps a reference to the block, which must outlive the reader. The position moves only after a
// bounds check and so never passes the end.
class Reader {
public:
    Reader(const std::vector<unsigned char>& b) : b_(b) {}
    std::uint64_t get(int n) {
        // At position 10 of a 12-byte block, reading 4 bytes would end at 14 and raises the error
        // before any byte is touched.
        if (at_ + static_cast<std::size_t>(n) > b_.size()) raise_error_text(kDamaged);
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(b_[at_ + i]) << (8 * i);
        at_ += static_cast<std::size_t>(n);
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(get(4)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::int16_t i16() { return static_cast<std::int16_t>(get(2)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint64_t u64() { return get(8); }
    double f64() {
        const std::uint64_t u = get(8);
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    std::string text(std::int64_t n) {
        // The length comes from the block as a signed number; a negative one must be caught before
        // the cast turns it into a huge size.
        if (n < 0 || at_ + static_cast<std::size_t>(n) > b_.size()) raise_error_text(kDamaged);
        std::string s(reinterpret_cast<const char*>(b_.data() + at_), static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return s;
    }
    std::size_t at() const { return at_; }

private:
    const std::vector<unsigned char>& b_;
    std::size_t at_ = 0;
};

// The number is only compared and used as a map key, never turned back into a pointer, so a stale
// one does no more than fail to match.
std::uint64_t identity(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

std::int32_t text_length(const char* p) { return p ? static_cast<std::int32_t>(std::strlen(p)) : 0; }

// Membership arcs do not count as influences, and a node without influencing nodes passes.
bool all_influencers_selected(const ModelNode* n) {
    for (const ModelArc* a = n->first_in_arc; a; a = a->in_next)
        if (!(a->flags & kArcMembership) && !(a->from->marks & kMarkSelected)) return false;
    return true;
}

char* pooled(MemoryPool& pool, const std::string& s) {
    return pool_strdup_checked(pool, s.data(), static_cast<std::uint32_t>(s.size()));
}

// One node record as read.
struct Record {
    std::int32_t kind;
    std::uint32_t flags, role_flags;
    std::int16_t state_count;
    std::int32_t default_state;
    std::int32_t table_entries[2];
    std::int32_t dimensions, rows, columns, intervals;
    std::int32_t x, y;
    double cx, cy;
    std::uint16_t push_count;
    std::int32_t arc_records;
    std::uint64_t source;
    std::uint16_t influence_flags;
    std::int32_t model_key;
    // 1 when all influencing nodes were selected too, 2 when some were left out; always 1 without
    // selection mode.
    std::int32_t completeness;
    std::int32_t selection_mode;
    std::uint64_t workspace;
    Rect box;
    std::string name, states, tables[2], comment, workbook;
    // The node's definition with the source it belongs to, and the source its data reads.
    std::string link_name, link_text, shared_path;
    std::uint16_t shared_flags;
};

// A null name matches nothing, not even an empty one. The casts matter because tolower is
// undefined for negative char values.
bool same_name_no_case(const char* a, const std::string& b) {
    if (!a || std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The model's link source of the name and kind (database or workbook), added at the end of
// its list when it has none.
LinkSource* find_or_add_link_source(CDrawDoc& doc, const std::string& name, std::uint16_t flags) {
    // Points at the link to follow, not at the entry, so after an unsuccessful search it is the
    // null link at the end of the list and the new source can be stored there even if the list was
    // empty.
    LinkSource** at = &doc.link_sources;
    for (; *at; at = &(*at)->next)
        if (((*at)->flags & kLinkSourceDatabase) == (flags & kLinkSourceDatabase) && same_name_no_case((*at)->name, name))
            return *at;
    auto* s = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
    // Clears the next link and every field not set below. The entry joins the list only once it is
    // filled in, so a failed name allocation leaves the list as it was.
    std::memset(s, 0, sizeof(LinkSource));
    s->flags = flags & kLinkSourceDatabase;
    s->name = pooled(doc.pool, name);
    s->reserved[0] = s->reserved[1] = -1;
    s->object_id = doc.NextObjectId();
    *at = s;
    return s;
}

}  // namespace

std::vector<unsigned char> write_nodes_clipboard(CDrawDoc& doc, const NodeClipboardSource& source) {
    ModelNode* current = doc.last_node;
    // Decides the layout of the whole block: two or more selected nodes, or multi-select editing
    // even with fewer.
    const bool selection_mode = doc.CountSelectedNodes(true) >= 2 || (doc.edit_flags & kEditMultiSelect);
    std::vector<ModelNode*> nodes;
    std::vector<std::uint16_t> influence;
    if (selection_mode) {
        for (SelectionEntry* e = doc.sel_first; e; e = e->next)
            if (e->kind == kSelNode) {
                nodes.push_back(static_cast<ModelNode*>(e->item));
                influence.push_back(0);
            }
    } else {
        if (!current || !doc.FindSelected(kSelNode, current)) return {};
        nodes.push_back(current);
        influence.push_back(0);
        // The current node must stay first, because the reader draws the influencing nodes' arcs
        // into record 0. Only the low 16 bits of the arc flags travel.
        for (ModelArc* a = current->first_in_arc; a; a = a->in_next)
            if (!(a->flags & kArcMembership)) {
                nodes.push_back(a->from);
                influence.push_back(static_cast<std::uint16_t>(a->flags & 0xFFFF));
            }
    }
    if (nodes.empty()) return {};
    // Without selection mode an influencing strategy table is let through; the reader strips its
    // strategy flags and gives it no tables.
    for (ModelNode* n : nodes)
        if ((n->role_flags & kRoleStrategyTable) && (selection_mode || n == current)) {
            show_warning(kCannotCopyStrategyTable);
            return {};
        }
    Writer w;
    std::vector<std::pair<ModelArc*, ModelNode*>> arcs;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ModelNode* r = nodes[i];
        std::int32_t completeness = 1, arc_records = 0;
        if (selection_mode || !r->first_in_arc) {
            completeness = all_influencers_selected(r) ? 1 : 2;
            if (completeness == 1) arc_records = r->CountInfluences();
            ModelNode* holder = r->GetCollection(false);
            if (selection_mode && holder && (holder->marks & kMarkSelected)) ++arc_records;
        }
        // No arc list follows in this mode; each influencing node's arc is rebuilt from its
        // influence field.
        if (!selection_mode) {
            completeness = 1;
            arc_records = 0;
        }
        const std::int32_t name_length = r->name_length;
        // The name is taken only if the node has both a definition and a source, and the text only
        // with a name, so the two travel together.
        const char* link_name = r->definition && r->definition_source ? r->definition_source->name : nullptr;
        const char* link_text = link_name ? r->definition : nullptr;
        const char* shared_path = r->link_source ? r->link_source->name : nullptr;
        // From here to the box comes the fixed-size part, then the strings in the order of their
        // lengths' use below. read_nodes_clipboard takes the fields by position alone, so order
        // and width must change in both places at once.
        w.i32(r->kind);
        w.u32(r->flags);
        w.u32(r->role_flags);
        w.i16(static_cast<std::int16_t>(name_length));
        w.i16(r->state_count);
        w.i32(r->default_state);
        // A size is forced to 0 when its pointer is null, because no bytes will follow for it.
        w.i32(r->state_names ? r->state_names_size : 0);
        for (int t = 0; t < 2; ++t) w.i32(r->tables[t] ? r->table_entries[t] : 0);
        for (int t = 0; t < 2; ++t) w.i32(r->tables[t] ? r->table_bytes[t] : 0);
        w.i32(r->dimensions);
        w.i32(r->rows);
        w.i32(r->columns);
        w.i32(r->intervals);
        w.i32(text_length(r->comment));
        w.i32(text_length(r->workbook_path));
        w.i32(r->x);
        w.i32(r->y);
        w.f64(r->cx);
        w.f64(r->cy);
        w.u16(r->push_count);
        w.i32(text_length(link_name));
        w.i32(text_length(link_text));
        // Repeated in every record, though the reader takes it from the first one only.
        w.i32(static_cast<std::int32_t>(nodes.size()));
        w.i32(arc_records);
        w.u64(identity(r));
        w.u16(influence[i]);
        w.i32(source.model_key);
        w.i32(completeness);
        w.i32(text_length(shared_path));
        w.u16(shared_path ? static_cast<std::uint16_t>(r->link_source->flags & kLinkSourceDatabase) : 0);
        w.i32(selection_mode ? 1 : 0);
        w.u64(source.workspace_identity);
        w.i32(r->box.left);
        w.i32(r->box.top);
        w.i32(r->box.right);
        w.i32(r->box.bottom);
        w.raw(r->name, static_cast<std::size_t>(name_length));
        if (r->state_names) w.raw(r->state_names, static_cast<std::size_t>(r->state_names_size));
        for (int t = 0; t < 2; ++t)
            if (r->tables[t]) w.raw(r->tables[t], static_cast<std::size_t>(r->table_bytes[t]));
        w.raw(r->comment, static_cast<std::size_t>(text_length(r->comment)));
        w.raw(r->workbook_path, static_cast<std::size_t>(text_length(r->workbook_path)));
        w.raw(link_name, static_cast<std::size_t>(text_length(link_name)));
        w.raw(link_text, static_cast<std::size_t>(text_length(link_text)));
        w.raw(shared_path, static_cast<std::size_t>(text_length(shared_path)));
    }
    if (selection_mode) {
        // Arcs are gathered only for nodes whose influencing nodes are all selected, so both ends
        // of such an arc are in the block. A membership arc is added when the collection holding
        // the node is selected as well.
        for (ModelNode* b : nodes) {
            if (!all_influencers_selected(b)) continue;
            for (ModelArc* a = b->first_in_arc; a; a = a->in_next)
                if (!(a->flags & kArcMembership)) arcs.emplace_back(a, b);
            ModelNode* holder = b->GetCollection(false);
            if (holder && (holder->marks & kMarkSelected))
                if (ModelArc* m = holder->FindArcTo(b)) arcs.emplace_back(m, b);
        }
        for (const auto& [a, b] : arcs) {
            w.u64(identity(a->from));
            w.u64(identity(a->to));
            w.u16(static_cast<std::uint16_t>(a->flags & 0xFFFF));
        }
    }
    // A member of a local object is not moved by a plain return, so the explicit move saves
    // copying the block.
    return std::move(w.bytes);
}

int read_nodes_clipboard(CDrawDoc& doc, const std::vector<unsigned char>& block, const NodeClipboardSource& here) {
    // Read and check everything before the model changes.
    Reader in(block);
    std::vector<Record> records;
    // One record is assumed until the first has been read and supplies the real number.
    std::int32_t count = 1;
    std::int64_t arc_total = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        Record r{};
        r.kind = in.i32();
        r.flags = in.u32();
        r.role_flags = in.u32();
        const std::int16_t name_length = in.i16();
        r.state_count = in.i16();
        r.default_state = in.i32();
        const std::int32_t states_size = in.i32();
        r.table_entries[0] = in.i32();
        r.table_entries[1] = in.i32();
        // Braces guarantee evaluation from left to right, so the first size read belongs to table
        // 0; function arguments would give no such guarantee.
        const std::int32_t table_bytes[2] = {in.i32(), in.i32()};
        r.dimensions = in.i32();
        r.rows = in.i32();
        r.columns = in.i32();
        r.intervals = in.i32();
        const std::int32_t comment_length = in.i32();
        const std::int32_t workbook_length = in.i32();
        r.x = in.i32();
        r.y = in.i32();
        r.cx = in.f64();
        r.cy = in.f64();
        r.push_count = in.u16();
        const std::int32_t link_name_length = in.i32();
        const std::int32_t link_text_length = in.i32();
        const std::int32_t n = in.i32();
        r.arc_records = in.i32();
        r.source = in.u64();
        r.influence_flags = in.u16();
        r.model_key = in.i32();
        r.completeness = in.i32();
        const std::int32_t shared_length = in.i32();
        r.shared_flags = in.u16();
        r.selection_mode = in.i32();
        r.workspace = in.u64();
        r.box.left = in.i32();
        r.box.top = in.i32();
        r.box.right = in.i32();
        r.box.bottom = in.i32();
        if (i == 0) {
            // A count that could not fit even if every record were a bare header is refused at
            // once. The product is formed in 64 bits so that a large count cannot wrap round and
            // pass.
            if (n <= 0 || static_cast<std::uint64_t>(n) * kNodeClipboardHeaderBytes > block.size())
                raise_error_text(kDamaged);
            count = n;
        }
        // The kind later indexes the model's node lists, and a negative number of arcs would lower
        // the total summed over all records.
        if (r.kind < 0 || r.kind >= kNodeKindCount || name_length < 0 || r.state_count < 0 || r.arc_records < 0 ||
            std::fabs(r.cx) > kMaxCoordinate || std::fabs(r.cy) > kMaxCoordinate)
            raise_error_text(kDamaged);
        r.name = in.text(name_length);
        r.states = in.text(states_size);
        for (int t = 0; t < 2; ++t) r.tables[t] = in.text(table_bytes[t]);
        r.comment = in.text(comment_length);
        r.workbook = in.text(workbook_length);
        r.link_name = in.text(link_name_length);
        r.link_text = in.text(link_text_length);
        r.shared_path = in.text(shared_length);
        // Summed in 64 bits, as several large 32-bit counts could overflow. An overstated total
        // ends in the damaged-data error when the bytes run out.
        arc_total += r.arc_records;
        records.push_back(std::move(r));
    }
    const bool selection_mode = records.front().selection_mode != 0;
    struct ArcRecord {
        std::uint64_t from, to;
        std::uint16_t flags;
    };
    std::vector<ArcRecord> arc_records;
    if (selection_mode)
        for (std::int64_t i = 0; i < arc_total; ++i) {
            ArcRecord a{};
            a.from = in.u64();
            a.to = in.u64();
            a.flags = in.u16();
            arc_records.push_back(a);
        }

    // Stored node addresses mean something only in the workspace and model they came from, so both
    // must agree.
    const bool same_place =
        records.front().workspace == here.workspace_identity && records.front().model_key == here.model_key;
    // An influencing node pasted back into its own model that is still there keeps its place.
    const auto still_there = [&](std::size_t i) -> ModelNode* {
        const Record& r = records[i];
        // Record 0 is never matched, so the current node is always pasted as a new copy and
        // becomes the target of the arcs.
        if (selection_mode || i == 0 || !same_place) return nullptr;
        ModelNode* existing = nullptr;
        // The address alone is not enough: after a deletion another node may occupy it. State
        // count and name must agree too before the node is reused.
        for (ModelNode* n = doc.node_first[r.kind]; n; n = n->next)
            if (identity(n) == r.source && n->state_count == r.state_count && static_cast<std::size_t>(n->name_length) == r.name.size() &&
                (r.name.empty() || std::memcmp(n->name, r.name.data(), r.name.size()) == 0))
                existing = n;
        return existing;
    };
    // A copy's name gains a second line: every new node's name must still fit before any
    // node is added.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (same_place && records[i].name.size() + std::strlen(kCopySuffix) > 0x7FFF && !still_there(i))
            raise_error_text(kDamaged);
    // Maps the address a node had when copied to its new node, so arc records can be resolved once
    // all nodes exist.
    std::map<std::uint64_t, ModelNode*> pasted;
    ModelNode* first = nullptr;
    int added = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (ModelNode* existing = still_there(i)) {
            // The existing node gains the arc.
            if (!ModelNode::HasArcTo(existing, first, ~0u) && !doc.NewArc(r.influence_flags, existing, first))
                raise_engine_error(kErrInsufficientMemory);
            continue;
        }
        const std::string name = same_place ? r.name + kCopySuffix : r.name;
        ModelNode* node = doc.AddNode(r.kind, name);
        node->object_id = node->object_id ? node->object_id : doc.NextObjectId();
        node->flags = r.flags;
        // Clearing the measured flag makes the box be computed afresh, which the longer name or a
        // different font in this model requires.
        node->role_flags = r.role_flags & ~(kRoleStrategyTable | kRoleStrategyColumn | kRoleMeasured);
        node->default_state = r.default_state;
        node->dimensions = r.dimensions;
        node->rows = r.rows;
        node->columns = r.columns;
        node->intervals = r.intervals;
        node->push_count = r.push_count;
        // Applied alike to the centre, the integer position and the box, so the three stay in
        // step.
        const std::int32_t dx = same_place ? kPasteShiftX : 0, dy = same_place ? kPasteShiftY : 0;
        node->cx = r.cx + dx;
        node->cy = r.cy + dy;
        node->x = r.x + dx;
        node->y = r.y + dy;
        node->box = Rect{r.box.left + dx, r.box.top + dy, r.box.right + dx, r.box.bottom + dy};
        if (r.state_count > 0) {
            node->state_names = pooled(doc.pool, r.states);
            node->state_names_size = static_cast<std::int32_t>(r.states.size());
            node->state_count = r.state_count;
        }
        // Tables are kept only where the influencing nodes came along: in selection mode with
        // completeness 1, otherwise for the current node alone. Other nodes arrive without tables.
        const bool keep_data = selection_mode ? r.completeness == 1 : i == 0;
        for (int t = 0; t < 2 && keep_data; ++t)
            if (!r.tables[t].empty()) {
                auto* table = static_cast<char*>(pool_alloc(doc.pool, static_cast<std::uint32_t>(r.tables[t].size())));
                if (!table) raise_engine_error(kErrInsufficientMemory);
                std::memcpy(table, r.tables[t].data(), r.tables[t].size());
                node->tables[t] = table;
                node->table_bytes[t] = static_cast<std::int32_t>(r.tables[t].size());
                node->table_entries[t] = r.table_entries[t];
            }
        if (!r.comment.empty()) node->comment = pooled(doc.pool, r.comment);
        if (!r.workbook.empty()) node->workbook_path = pooled(doc.pool, r.workbook);
        if (!r.link_name.empty()) {
            node->definition_source = find_or_add_link_source(doc, r.link_name, 0);
            node->definition = pooled(doc.pool, r.link_text);
            // A source counts its uses separately: a definition raises calc_count, a data link
            // below raises init_count, and one node can do both.
            ++node->definition_source->calc_count;
        }
        if (!r.shared_path.empty()) {
            node->link_source = find_or_add_link_source(doc, r.shared_path, r.shared_flags);
            ++node->link_source->init_count;
        }
        ++added;
        if (i == 0) first = node;
        pasted[r.source] = node;
        // Record 0 was stored as first just above, so each later record can be joined to it at
        // once.
        if (!selection_mode && i > 0 && !doc.NewArc(r.influence_flags, node, first))
            raise_engine_error(kErrInsufficientMemory);
    }
    for (const ArcRecord& a : arc_records) {
        auto f = pasted.find(a.from), t = pasted.find(a.to);
        // An arc with an end that was not pasted, or with both ends on the same node, is passed
        // over without an error.
        if (f == pasted.end() || t == pasted.end() || f->second == t->second) continue;
        if (!doc.NewArc(a.flags, f->second, t->second)) raise_engine_error(kErrInsufficientMemory);
    }
    // Done after the last arc, since the flags copied from the source reflect the arcs the node
    // had there.
    for (auto& [id, node] : pasted) node->UpdateIndependentFlag();
    doc.ClearSelection();
    if (selection_mode) {
        for (auto& [id, node] : pasted) doc.Select(kSelNode, node, true);
    } else if (first) {
        doc.Select(kSelNode, first, true);
    }
    doc.UpdateStatusFlags(0, 0, 1, 1);
    // Counts new nodes only: a current node with two influencing nodes, one of them still in the
    // model, gives 2.
    return added;
}

}  // namespace jov

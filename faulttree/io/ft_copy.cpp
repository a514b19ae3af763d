// The copy form of a fault tree's selection: writing it (and counting its exact size), and
// pasting it back into a tree. Records refer to each other by copy numbers instead of ids.
//
// A paste reads the whole form into plain values first and checks every number, length and
// chain before the tree is touched, so a damaged form is refused with the tree as it was.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/io/ft_records.h"
#include "model/records.h"

namespace jov::ft {

namespace {

constexpr std::uint32_t kBroken = 0x10000000;
constexpr std::uint32_t kNewFromRead = 0x1;

// ---- Writing and counting ----

// The copy number of the nearest copied connection from `c` on along `link` (c included).
std::int64_t nearest(const FaultTreeConnection* c, ConnLink link) {
    for (; c; c = c->*link)
        if (c->copyNumber > 0) return c->copyNumber;
    return 0;
}

bool in_first_entry(const FaultTreeConnection* c) {
    const FaultTreeInterval* first = c->dest->slotHead[c->Slot()];
    for (const FaultTreeConnection* k = first ? first->connHead : nullptr; k; k = k->nextIn)
        if (k == c) return true;
    return false;
}

// A reference node travels with its one reference connection; the per-period copies of a
// series reference stay behind (the reference node carries no value entries to hold them).
bool copied(const FaultTreeConnection* c) {
    if (!(c->dest->flags & kNodeSelected)) return false;
    if (c->flags & kConnReference) return in_first_entry(c);
    return (c->flags & kConnSelected) && (c->source->flags & kNodeSelected);
}

// Records refer to each other by copy numbers; a list names its nearest copied connection.
class CopyNumbers : public RecordNumbers {
public:
    std::int64_t node(const FaultTreeNode* n) const override { return n ? n->copyNumber : 0; }
    std::int64_t conn(const FaultTreeConnection* c) const override { return c->copyNumber; }
    std::int64_t list(const FaultTreeConnection* c, ConnLink link) const override {
        return nearest(c, link);
    }
};

// The copy form's text blocks keep a font height within reach of 32 bits, else 0.
std::int32_t copy_font_height(double height) {
    return static_cast<std::int32_t>(std::fabs(height) < 2e9 ? height : 0);
}

void write_copy(CFaultTreeDoc& doc, RecordWriter& w) {
    const bool several = (doc.m_flags & kDocMultiSelect) != 0;
    const CopyNumbers numbers;
    w.i32(kRecCopyHeader);
    w.i32(doc.m_gateHalfWidth);
    w.i32(doc.m_nodeHalfHeight);
    w.u64(doc.m_stamp);
    const FaultTreeTextBlock* first_block = doc.m_textHead;
    if (first_block && (first_block->flags & kTextSelected) && (first_block->flags & kTextLegend))
        for (int i = 0; i < kLegendSlots; ++i)
            if (doc.m_markerLegend[i]) write_legend(w, i, doc.m_markerLegend[i]);
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        if (!(n->flags & kNodeSelected)) continue;
        CFaultTreeDoc::SyncProbabilityList(n, true);
        write_node(w, numbers, *n, several || n->IsReference(), several, 0);
    }
    for (const FaultTreeConnection* c = doc.m_connHead; c; c = c->next)
        if (c->copyNumber > 0) write_connection(w, numbers, *c);
    for (const FaultTreeTextBlock* b = doc.m_textHead; b; b = b->next)
        if (b->flags & kTextSelected) write_text_block(w, doc, *b, copy_font_height(b->fontHeight));
    w.i32(kRecEnd);
}

// ---- Reading ----

[[noreturn]] void damaged() { raise_error_text(kUnexpectedEnd); }

// The records of a form read into plain values.
struct PEntry : EntryFields {
    bool has_text;
    std::string text;
};

struct PNode : NodeFields {
    std::string short_name;
    bool has_comment = false;
    std::string long_name, note, comment;
    std::vector<PEntry> entries[kSlotCount];
    bool has_module = false;
    std::uint64_t module_stamp = 0;
};

struct PLink {
    std::uint64_t doc_stamp, node_stamp;
    std::vector<PLink> children;
};

struct PConn : ConnectionFields {
    std::vector<PLink> links;
};

struct PText {
    std::uint32_t flags;
    FtRect rect;
    std::int32_t x, y;
    double x_pos, y_pos, font_height;
    std::string text;
};

struct PLegend {
    std::int32_t slot;
    std::string text;
};

struct Parsed {
    bool same_tree = true;
    std::vector<PNode> nodes;
    std::vector<PConn> conns;
    std::vector<PText> texts;
    std::vector<PLegend> legends;
};

// The text up to its first NUL.
std::string text_of(std::string bytes) {
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}

void read_node(RecordReader& r, Parsed& out) {
    PNode n;
    static_cast<NodeFields&>(n) = read_node_fields(r);
    const std::size_t rest = r.length(n.total);
    if (n.short_len < 0 || static_cast<std::size_t>(n.short_len) + 1 > rest) r.refuse();
    const std::string part = r.chars(rest);
    const std::size_t short_size = static_cast<std::size_t>(n.short_len);
    n.short_name = text_of(part.substr(0, short_size));
    std::size_t at = short_size + 1;
    const auto next_string = [&]() {
        if (at >= rest) r.refuse();
        const std::size_t nul = part.find('\0', at);
        if (nul == std::string::npos) r.refuse();
        std::string text = part.substr(at, nul - at);
        at = nul + 1;
        return text;
    };
    if (n.has_long) n.long_name = next_string();
    if (n.has_note) n.note = next_string();
    if (rest - at >= 2) {
        n.comment = next_string();
        n.has_comment = !n.comment.empty();
    }
    out.nodes.push_back(std::move(n));
}

void read_entry(RecordReader& r, Parsed& out, int slot) {
    if (out.nodes.empty()) r.refuse();
    PEntry e;
    static_cast<EntryFields&>(e) = read_entry_fields(r);
    const std::size_t size = r.length(e.length);
    e.has_text = size > 0;
    if (size) e.text = text_of(r.chars(size));
    out.nodes.back().entries[slot].push_back(std::move(e));
}

Parsed parse(std::span<const std::uint8_t> bytes, std::uint64_t tree_stamp) {
    const auto add_link = [](const InputLinkFields& f, std::vector<PLink>* into) {
        into->push_back(PLink{f.doc_stamp, f.node_stamp, {}});
        return &into->back().children;
    };
    Parsed out;
    FtSpanSource source(bytes);
    RecordReader r(source, kCopyFormWidth, nullptr);
    std::int32_t type = r.i32();
    for (;;) {
        switch (type) {
        case kRecEnd:
            return out;
        case kRecCopyHeader:
            r.skip(8);
            out.same_tree = r.u64() == tree_stamp;
            break;
        case kRecNode:
            read_node(r, out);
            break;
        case kRecModuleLink: {
            const ModuleLinkFields f = read_module_link_fields(r);
            if (out.nodes.empty() || out.nodes.back().kind != kModuleNode || out.nodes.back().has_module)
                r.refuse();
            out.nodes.back().has_module = true;
            out.nodes.back().module_stamp = f.stamp;
            break;
        }
        case kRecOldValue:
        case kRecValue0:
            read_entry(r, out, 0);
            break;
        case kRecValue1:
            read_entry(r, out, 1);
            break;
        case kRecValue2:
            read_entry(r, out, 2);
            break;
        case kRecConnection: {
            PConn c;
            static_cast<ConnectionFields&>(c) = read_connection_fields(r);
            c.flags &= 0x1F;
            out.conns.push_back(std::move(c));
            break;
        }
        case kRecInputLink:
            if (out.conns.empty()) r.refuse();
            type = read_input_links(r, &out.conns.back().links, add_link);
            continue;
        case kRecTextBlock: {
            const TextBlockFields f = read_text_block_fields(r);
            if (!placeable(f.x_pos) || !placeable(f.y_pos)) r.refuse();
            PText t;
            t.flags = f.flags & 0x7;
            t.rect = f.rect;
            t.x = f.x;
            t.y = f.y;
            t.x_pos = f.x_pos;
            t.y_pos = f.y_pos;
            t.font_height = f.font_height;
            t.text = text_of(r.chars(r.length(f.length) + 1));
            out.texts.push_back(std::move(t));
            break;
        }
        case kRecLegend: {
            PLegend l;
            l.slot = r.i32();
            if (l.slot < 0 || l.slot >= kLegendSlots) r.refuse();
            l.text = text_of(r.chars(r.length(r.i32()) + 1));
            out.legends.push_back(std::move(l));
            break;
        }
        case kRecEmbedded:
            raise_error_text(kEmbeddedItems);
        default:
            r.refuse();
        }
        type = r.i32();
    }
}

// ---- Building the pasted records ----

// Everything a paste made, so that a refusal can take it all back.
struct Made {
    CFaultTreeDoc& doc;
    std::vector<FaultTreeNode*> nodes;
    std::vector<FaultTreeConnection*> conns;
    std::vector<FaultTreeInterval*> entries;
    std::vector<FaultTreeTextBlock*> texts;
    std::vector<char*> strings;
    bool committed = false;

    explicit Made(CFaultTreeDoc& d) : doc(d) {}
    ~Made() {
        if (committed) return;
        for (char* s : strings) pool_free(doc.m_pool, s);
        for (FaultTreeInterval* e : entries) pool_free(doc.m_pool, e);
        for (FaultTreeConnection* c : conns) pool_free(doc.m_pool, c);
        for (FaultTreeTextBlock* t : texts) {
            pool_free(doc.m_pool, t->text);
            pool_free(doc.m_pool, t);
        }
        for (FaultTreeNode* n : nodes) {
            pool_free(doc.m_pool, n->shortName);
            pool_free(doc.m_pool, n);
        }
    }
    char* text(const std::string& s) {
        auto* t = static_cast<char*>(pool_alloc(doc.m_pool, static_cast<std::uint32_t>(s.size() + 1)));
        if (!t) raise_engine_error(kErrInsufficientMemory);
        std::memcpy(t, s.c_str(), s.size() + 1);
        strings.push_back(t);
        return t;
    }
};

// Whether `from` reaches `to` through module links, itself included. Depth-first with an
// explicit stack, each tree once.
bool embeds(const CFaultTreeDoc* from, const CFaultTreeDoc* to) {
    std::vector<const CFaultTreeDoc*> stack{from};
    std::unordered_set<const CFaultTreeDoc*> seen{from};
    while (!stack.empty()) {
        const CFaultTreeDoc* t = stack.back();
        stack.pop_back();
        if (t == to) return true;
        for (const FaultTreeNode* n = t->m_nodeHead; n; n = n->next) {
            const CFaultTreeDoc* e = n->kind == kModuleNode && n->moduleLink ? n->moduleLink->target : nullptr;
            if (e && seen.insert(e).second) stack.push_back(e);
        }
    }
    return false;
}

// Walks a chain of new connections from `head` along `next` to `tail`, each answered by its
// back link and accepted by `fits`; each connection may be met once over all chains of `seen`.
template <typename Fits>
bool chain_ok(FaultTreeConnection* head, FaultTreeConnection* tail, ConnLink next, ConnLink prev,
              const std::unordered_set<const FaultTreeConnection*>& fresh,
              std::unordered_set<const FaultTreeConnection*>& seen, Fits fits) {
    if (!head || !tail) return head == tail;
    if (head->*prev || tail->*next) return false;
    for (FaultTreeConnection* c = head; c; c = c->*next) {
        if (!fresh.count(c) || !fits(c) || !seen.insert(c).second) return false;
        if (c->*next && (c->*next)->*prev != c) return false;
        if (!(c->*next) && c != tail) return false;
    }
    return true;
}

}  // namespace

void ft_number_copy(CFaultTreeDoc& doc) {
    doc.m_copyNodeNumber = 1;
    doc.m_copyConnNumber = 1;
    doc.m_copyOriginNumber = -1;
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next)
        n->copyNumber = (n->flags & kNodeSelected) ? doc.m_copyNodeNumber++ : 0;
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next)
        c->copyNumber = copied(c) ? doc.m_copyConnNumber++ : 0;
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next)
        if (c->copyNumber > 0 && (c->flags & kConnReference) && c->source->copyNumber == 0)
            c->source->copyNumber = doc.m_copyOriginNumber--;
}

std::size_t ft_copy_form_size(CFaultTreeDoc& doc) {
    ft_number_copy(doc);
    RecordWriter w(nullptr, kCopyFormWidth);
    write_copy(doc, w);
    return w.count();
}

std::vector<std::uint8_t> ft_write_copy_form(CFaultTreeDoc& doc) {
    ft_number_copy(doc);
    std::vector<std::uint8_t> out;
    RecordWriter w(&out, kCopyFormWidth);
    write_copy(doc, w);
    return out;
}

namespace {

// Pasting a copy form into a tree: the parsed records are made, checked as a whole, and only
// then joined to the tree; what could not be linked goes again afterwards.
class CopyFormPaste {
public:
    CopyFormPaste(CFaultTreeDoc& doc, const std::vector<CFaultTreeDoc*>& trees, Parsed parsed)
        : doc(doc), trees(trees), p(std::move(parsed)), made(doc) {}

    // The records, not yet in the tree.
    void make_records() {
        const double dx = 4.0 * (doc.m_gateHalfWidth + doc.m_gridSize);
        const double dy = -2.0 * (doc.m_nodeHalfHeight + doc.m_gridSize);
        std::unordered_set<std::uint64_t> stamps;
        if (p.same_tree)
            for (const FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) stamps.insert(n->stamp);
        for (const PNode& pn : p.nodes) {
            std::string short_name = pn.short_name;
            std::int32_t short_len = pn.short_len;
            std::string long_name = pn.long_name;
            double x = pn.x, y = pn.y;
            if (p.same_tree) {
                if (!short_name.empty() && short_len + 2 < 10) {
                    short_name += "_c";
                    short_len += 2;
                }
                if (pn.has_long) long_name += " (copy)";
                x += dx;
                y += dy;
            }
            FaultTreeNode* n = doc.NewNodeRecord(short_len);
            if (!n) raise_engine_error(kErrInsufficientMemory);
            made.nodes.push_back(n);
            std::memcpy(n->shortName, short_name.data(), std::min<std::size_t>(short_name.size(), static_cast<std::size_t>(short_len)));
            n->copyNumber = pn.number;
            n->kind = pn.kind;
            n->flags = (pn.flags & ~kBroken) | kNodeSelected;
            n->markerType = static_cast<std::int32_t>((pn.flags >> 10) & 0xF);
            n->modelNodeId = pn.model_id;
            // Stamps name nodes across trees; within one tree they must stay unique.
            n->stamp = stamps.count(pn.stamp) ? next_node_stamp() : pn.stamp;
            stamps.insert(n->stamp);
            n->xPos = x;
            n->yPos = y;
            n->marks |= kNewFromRead;
            if (pn.has_long) n->longName = made.text(long_name);
            if (pn.has_note) n->annotation = made.text(pn.note);
            if (pn.has_comment) n->comment = made.text(pn.comment);
            for (int s = 0; s < kSlotCount; ++s)
                for (const PEntry& pe : pn.entries[s]) {
                    FaultTreeInterval* e = doc.NewIntervalRecord();
                    if (!e) raise_engine_error(kErrInsufficientMemory);
                    made.entries.push_back(e);
                    e->from = pe.from;
                    e->to = pe.to;
                    if (pe.has_text && !pe.text.empty()) e->data = made.text(pe.text);
                    append(n->slotHead[s], n->slotTail[s], e);
                }
            if (!n->slotHead[0]) {
                FaultTreeInterval* e = doc.NewIntervalRecord();
                if (!e) raise_engine_error(kErrInsufficientMemory);
                made.entries.push_back(e);
                n->slotHead[0] = n->slotTail[0] = e;
            }
        }
        for (const PConn& pc : p.conns) {
            FaultTreeConnection* c = doc.NewConnectionRecord();
            if (!c) raise_engine_error(kErrInsufficientMemory);
            made.conns.push_back(c);
            c->copyNumber = pc.number;
            c->flags = pc.flags;
            c->marks |= kNewFromRead;
        }
        for (const PText& pt : p.texts) {
            FaultTreeTextBlock* b = doc.NewTextBlockRecord(static_cast<std::int32_t>(pt.text.size()));
            if (!b) raise_engine_error(kErrInsufficientMemory);
            made.texts.push_back(b);
            std::memcpy(b->text, pt.text.data(), pt.text.size());
            b->flags = pt.flags | kTextSelected;
            b->rect = pt.rect;
            b->x = pt.x;
            b->y = pt.y;
            b->xPos = pt.x_pos;
            b->yPos = pt.y_pos;
            b->fontHeight = pt.font_height;
            if (p.same_tree) {
                b->xPos += dx;
                b->yPos += dy;
                b->x = static_cast<std::int32_t>(std::round(b->xPos));
                b->y = static_cast<std::int32_t>(std::round(b->yPos));
            }
        }
    }

    // Numbers become records: the first node of the tree's list with the number (old nodes
    // keep only the negative numbers of a copy made here), the first pasted connection.
    void resolve_numbers() {
        for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next)
            if (n->copyNumber != 0) node_of.emplace(n->copyNumber, n);
        for (FaultTreeNode* n : made.nodes)
            if (n->copyNumber != 0) node_of.emplace(n->copyNumber, n);
        for (FaultTreeConnection* c : made.conns)
            if (c->copyNumber != 0) conn_of.emplace(c->copyNumber, c);
        fresh_nodes.insert(made.nodes.begin(), made.nodes.end());
        fresh.insert(made.conns.begin(), made.conns.end());
        for (std::size_t i = 0; i < p.conns.size(); ++i) {
            const PConn& pc = p.conns[i];
            FaultTreeConnection* c = made.conns[i];
            c->dest = node(pc.dest);
            c->source = node(pc.source);
            c->nextIn = conn(pc.next_in);
            c->prevIn = conn(pc.prev_in);
            c->nextOut = conn(pc.next_out);
            c->prevOut = conn(pc.prev_out);
            // A pasted connection ends at a pasted node; only a reference connection may start at a
            // node of this tree (the one it refers to) or, lost, at none.
            if (!c->dest || !fresh_nodes.count(c->dest)) damaged();
            const bool reference = (c->flags & kConnReference) != 0;
            if (!reference && !c->source) damaged();
            if (c->source && !fresh_nodes.count(c->source) && !(reference && pc.source < 0)) damaged();
            if (c->source == c->dest) damaged();
            if (reference && (!c->source || (!p.same_tree && !fresh_nodes.count(c->source)))) {
                // The node referred to is not here: the reference node goes again.
                if (c->source && !fresh_nodes.count(c->source)) c->source = nullptr;
                c->flags |= kBroken;
                lost_references.push_back(c);
            }
            if (reference && !fresh_nodes.count(c->source)) c->nextOut = c->prevOut = nullptr;
        }
    }

    // Every list must be a chain of pasted connections that a walk ends on.
    void check_lists() {
        for (std::size_t i = 0; i < p.nodes.size(); ++i) {
            const PNode& pn = p.nodes[i];
            FaultTreeNode* n = made.nodes[i];
            const bool old_slot0 = pn.entries[0].empty();
            if (old_slot0) {
                n->slotHead[0]->connHead = conn(pn.in_head);
                n->slotHead[0]->connTail = conn(pn.in_tail);
            }
            for (int s = 0; s < kSlotCount; ++s) {
                std::size_t k = 0;
                for (FaultTreeInterval* e = n->slotHead[s]; e; e = e->next, ++k) {
                    if (!(s == 0 && old_slot0)) {
                        e->connHead = conn(pn.entries[s][k].head);
                        e->connTail = conn(pn.entries[s][k].tail);
                    }
                    if (!chain_ok(e->connHead, e->connTail, &FaultTreeConnection::nextIn,
                                  &FaultTreeConnection::prevIn, fresh, in_seen,
                                  [&](const FaultTreeConnection* c) {
                                      return c->dest == n && c->Slot() == s;
                                  }))
                        damaged();
                    if (e == n->slotHead[s])
                        for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) primary.insert(c);
                }
            }
            n->inHead = n->slotHead[0]->connHead;
            n->inTail = n->slotHead[0]->connTail;
            n->outHead = conn(pn.out_head);
            n->outTail = conn(pn.out_tail);
            if (!chain_ok(n->outHead, n->outTail, &FaultTreeConnection::nextOut,
                          &FaultTreeConnection::prevOut, fresh, out_seen,
                          [&](const FaultTreeConnection* c) { return c->source == n; }))
                damaged();
        }
    }

    // A reference node has one input, the reference connection from the node it refers to,
    // and reference connections end at reference nodes only.
    void check_references() {
        for (FaultTreeNode* n : made.nodes) {
            if (!n->IsReference()) continue;
            const FaultTreeConnection* in = n->slotHead[0]->connHead;
            if (!in || in->nextIn || !(in->flags & kConnReference) || n->slotHead[0]->next ||
                n->slotHead[1] || n->slotHead[2])
                damaged();
        }
        for (FaultTreeConnection* c : made.conns) {
            if ((c->flags & kConnReference) && !c->dest->IsReference()) damaged();
            if (!in_seen.count(c)) damaged();  // in no list of its destination
            // Out lists hold connections into first value entries only (a reference connection
            // from a node of this tree joins one).
            const bool joins_old_node = c->source && !fresh_nodes.count(c->source);
            if ((out_seen.count(c) || joins_old_node) && !primary.count(c)) damaged();
            if (c->nextIn && !in_seen.count(c->nextIn)) damaged();
            if (c->nextOut && !out_seen.count(c)) damaged();
            if (c->prevOut && !out_seen.count(c)) damaged();
        }
    }

    // No pasted node may feed itself, directly or further down (a ring can only run through
    // pasted nodes: nodes of this tree feed pasted ones by reference only). Walked with an
    // explicit stack; 1: on the current path, 2: done.
    void check_no_rings() {
        std::unordered_map<const FaultTreeNode*, int> state;
        for (const FaultTreeConnection* c : made.conns)
            if (c->source == c->dest) damaged();
        for (const FaultTreeNode* root : made.nodes) {
            if (state[root]) continue;
            std::vector<std::pair<const FaultTreeNode*, std::vector<const FaultTreeNode*>>> path;
            const auto enter = [&](const FaultTreeNode* n) {
                state[n] = 1;
                std::vector<const FaultTreeNode*> sources;
                for (int slot = 0; slot < kSlotCount; ++slot)
                    for (const FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next)
                        for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn)
                            if (c->source && fresh_nodes.count(c->source)) sources.push_back(c->source);
                path.emplace_back(n, std::move(sources));
            };
            enter(root);
            while (!path.empty()) {
                auto& sources = path.back().second;
                if (sources.empty()) {
                    state[path.back().first] = 2;
                    path.pop_back();
                    continue;
                }
                const FaultTreeNode* s = sources.back();
                sources.pop_back();
                if (state[s] == 1) damaged();
                if (state[s] == 0) enter(s);
            }
        }
    }

    // The form is sound: the records join the tree.
    void join_tree() {
        made.committed = true;
        for (FaultTreeNode* n : made.nodes) {
            append(doc.m_nodeHead, doc.m_nodeTail, n);
            doc.UpdateNodeRect(n, false);
        }
        for (FaultTreeConnection* c : made.conns) append(doc.m_connHead, doc.m_connTail, c);
        for (FaultTreeTextBlock* b : made.texts) {
            if ((b->flags & kTextLegend) && doc.m_textHead && (doc.m_textHead->flags & kTextLegend)) {
                FaultTreeTextBlock* old = doc.m_textHead;
                b->prev = nullptr;
                b->next = old->next;
                (old->next ? old->next->prev : doc.m_textTail) = b;
                doc.m_textHead = b;
                if (doc.m_pCurText == old) doc.m_pCurText = nullptr;
                pool_free(doc.m_pool, old->text);
                pool_free(doc.m_pool, old);
            } else if (b->flags & kTextLegend) {
                b->prev = nullptr;
                b->next = doc.m_textHead;
                (doc.m_textHead ? doc.m_textHead->prev : doc.m_textTail) = b;
                doc.m_textHead = b;
            } else {
                append(doc.m_textHead, doc.m_textTail, b);
            }
        }
        for (const PLegend& l : p.legends) {
            char* t = doc.CopyText(l.text.c_str());
            if (doc.m_markerLegend[l.slot]) pool_free(doc.m_pool, doc.m_markerLegend[l.slot]);
            doc.m_markerLegend[l.slot] = t;
        }
        // Reference connections from nodes of this tree go at the end of their out lists.
        for (FaultTreeConnection* c : made.conns) {
            FaultTreeNode* s = c->source;
            if (!s || fresh_nodes.count(s)) continue;
            c->nextOut = nullptr;
            c->prevOut = s->outTail;
            (s->outTail ? s->outTail->nextOut : s->outHead) = c;
            s->outTail = c;
        }
    }

    // Module nodes link to their trees; a module of the tree itself, or of a tree that embeds
    // it, would make a loop and is left broken.
    void link_modules() {
        for (std::size_t i = 0; i < p.nodes.size(); ++i) {
            if (!p.nodes[i].has_module) continue;
            FaultTreeNode* n = made.nodes[i];
            CFaultTreeDoc* target = tree_with(p.nodes[i].module_stamp);
            // A module of the tree itself, or of a tree that embeds it, would make a loop.
            if (!target || embeds(target, &doc)) {
                n->flags |= kBroken;
                module_problem = true;
                continue;
            }
            auto* link = static_cast<FaultTreeModuleLink*>(
                pool_alloc(pool_state.general_pool, sizeof(FaultTreeModuleLink)));
            if (!link) raise_engine_error(kErrInsufficientMemory);
            *link = FaultTreeModuleLink{};
            link->target = target;
            link->owner = &doc;
            link->node = n;
            link->savedTargetStamp = target->m_stamp;
            link->next = doc.m_newModuleLinks;
            doc.m_newModuleLinks = link;
            n->moduleLink = link;
            doc.AddModuleRef(link);
        }
    }

    // Input links: a link whose tree or node is not open is dropped with the links under it,
    // and its connection goes with its module node below.
    void link_inputs() {
        for (std::size_t i = 0; i < p.conns.size(); ++i) attach(p.conns[i].links, made.conns[i], true, made.conns[i]);
    }

    // What could not be linked goes: a lost reference connection is taken out before its
    // reference node is deleted (it starts at no node).
    void drop_what_could_not_be_linked() {
        for (FaultTreeConnection* c : lost_references) {
            FaultTreeNode* d = c->dest;
            for (FaultTreeInterval* e = d->slotHead[0]; e; e = e->next) {
                for (FaultTreeConnection* x = e->connHead; x; x = x->nextIn) {
                    if (x != c) continue;
                    (c->prevIn ? c->prevIn->nextIn : e->connHead) = c->nextIn;
                    (c->nextIn ? c->nextIn->prevIn : e->connTail) = c->prevIn;
                    break;
                }
            }
            CFaultTreeDoc::SyncProbabilityList(d, false);
            (c->prev ? c->prev->next : doc.m_connHead) = c->next;
            (c->next ? c->next->prev : doc.m_connTail) = c->prev;
            pool_free(doc.m_pool, c);
        }
        for (bool again = true; again;) {
            again = false;
            for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next)
                if ((c->marks & kNewFromRead) && (c->flags & kBroken) && c->dest) {
                    doc.DeleteNode(c->dest, false);
                    again = true;
                    break;
                }
        }
        if (!lost_references.empty()) {
            for (FaultTreeNode* n = doc.m_nodeHead; n;) {
                FaultTreeNode* next = n->next;
                if ((n->marks & kNewFromRead) && n->IsReference() && !n->inHead) {
                    doc.DeleteNode(n, false);
                    next = doc.m_nodeHead;
                }
                n = next;
            }
            show_warning(kReferencesNotPasted);
        } else if (module_problem) {
            show_warning(kModulesNotPasted);
        }
    }

private:
    FaultTreeNode* node(std::int64_t k) const {
        auto it = k ? node_of.find(k) : node_of.end();
        return it == node_of.end() ? nullptr : it->second;
    }
    FaultTreeConnection* conn(std::int64_t k) const {
        auto it = k ? conn_of.find(k) : conn_of.end();
        return it == conn_of.end() ? nullptr : it->second;
    }
    CFaultTreeDoc* tree_with(std::uint64_t stamp) const {
        for (CFaultTreeDoc* t : trees)
            if (t->m_stamp == stamp) return t;
        return nullptr;
    }
    void attach(const std::vector<PLink>& links, void* owner, bool first_level, FaultTreeConnection* c) {
        for (const PLink& pl : links) {
            CFaultTreeDoc* t = tree_with(pl.doc_stamp);
            FaultTreeNode* target = nullptr;
            if (t)
                for (FaultTreeNode* n = t->m_nodeHead; n && !target; n = n->next)
                    if (n->stamp == pl.node_stamp) target = n;
            if (!target) {
                c->flags |= kBroken;
                module_problem = true;
                continue;
            }
            auto* link = static_cast<FaultTreeInputLink*>(
                pool_alloc(pool_state.general_pool, sizeof(FaultTreeInputLink)));
            if (!link) raise_engine_error(kErrInsufficientMemory);
            *link = FaultTreeInputLink{};
            link->ownerDoc = first_level ? &doc : nullptr;
            link->owner = owner;
            link->targetDoc = t;
            link->targetNode = target;
            link->nextChanged = doc.m_newInputLinks;
            doc.m_newInputLinks = link;
            CFaultTreeDoc::AttachInputLink(link);
            CFaultTreeDoc::AddTargetInputLink(link);
            attach(pl.children, link, false, c);
        }
    }

    CFaultTreeDoc& doc;
    const std::vector<CFaultTreeDoc*>& trees;
    const Parsed p;
    Made made;
    std::unordered_map<std::int64_t, FaultTreeNode*> node_of;
    std::unordered_map<std::int64_t, FaultTreeConnection*> conn_of;
    std::unordered_set<const FaultTreeNode*> fresh_nodes;
    std::unordered_set<const FaultTreeConnection*> fresh;
    std::unordered_set<const FaultTreeConnection*> in_seen, out_seen, primary;
    std::vector<FaultTreeConnection*> lost_references;
    bool module_problem = false;
};

}  // namespace

void ft_paste_copy_form(CFaultTreeDoc& doc, std::span<const std::uint8_t> bytes,
                        const std::vector<CFaultTreeDoc*>& trees) {
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        n->marks &= ~kNewFromRead;
        n->flags &= ~kBroken;
        if (n->copyNumber > 0) n->copyNumber = 0;
    }
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next) {
        c->marks &= ~kNewFromRead;
        c->flags &= ~kBroken;
        c->copyNumber = 0;
    }
    CopyFormPaste paste(doc, trees, parse(bytes, doc.m_stamp));
    paste.make_records();
    paste.resolve_numbers();
    paste.check_lists();
    paste.check_references();
    paste.check_no_rings();
    paste.join_tree();
    paste.link_modules();
    paste.link_inputs();
    paste.drop_what_could_not_be_linked();
    doc.CountSelection(true, true);
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

}  // namespace jov::ft

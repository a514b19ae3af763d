// Writing and reading the record stream of a fault tree, and the tables of one archive pass.
#include "faulttree/io/ft_data.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/io/ft_records.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "platform/paths.h"

namespace jov::ft {

FtArchiveState ft_archive_state;

namespace {

constexpr std::uint32_t kConnLost = 0x10000000;

// ---- Writing ----

// Sequential nonzero ids of the nodes and connections of one stream, in list order; a list is
// named by the id of its first connection.
class StreamIds : public RecordNumbers {
public:
    explicit StreamIds(const CFaultTreeDoc& doc) {
        std::uint32_t next = 0;
        for (const FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) ids_[n] = ++next;
        next = 0;
        for (const FaultTreeConnection* c = doc.m_connHead; c; c = c->next) ids_[c] = ++next;
    }
    std::int64_t node(const FaultTreeNode* n) const override { return of(n); }
    std::int64_t conn(const FaultTreeConnection* c) const override { return of(c); }
    std::int64_t list(const FaultTreeConnection* c, ConnLink) const override { return of(c); }

private:
    std::uint32_t of(const void* p) const {
        if (!p) return 0;
        auto it = ids_.find(p);
        return it == ids_.end() ? 0 : it->second;
    }
    std::unordered_map<const void*, std::uint32_t> ids_;
};

std::uint32_t library_index_of(const FaultTreeModuleLink* link) {
    if (link->target) return link->target->m_libraryIndex;
    return static_cast<std::uint32_t>(link->libraryId);
}

// The id a library entry is written with: 1, 2, ... over the entries in use, in list order; 0
// for an entry not written.
std::uint32_t written_library_id(std::uint32_t index) {
    const auto& libs = ft_archive_state.libraries;
    if (index == 0 || index >= libs.size() || !libs[index].used) return 0;
    std::uint32_t id = 0;
    for (std::uint32_t i = 1; i <= index; ++i) id += libs[i].used ? 1 : 0;
    return id;
}

// A double as an i32, for fields that hold whole numbers (out-of-range values become 0).
std::int32_t whole(double v) {
    return v > -2147483648.0 && v < 2147483647.0 ? static_cast<std::int32_t>(v) : 0;
}

}  // namespace

std::int32_t FtLogFont::Height() const {
    std::int32_t h;
    std::memcpy(&h, bytes, 4);
    return h;
}

void FtLogFont::SetHeight(std::int32_t height) { std::memcpy(bytes, &height, 4); }

namespace {

std::int32_t font_i32(const std::uint8_t* at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                     static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

void put_font_i32(std::uint8_t* at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

LogFont FtLogFont::Fields() const {
    LogFont f{};
    f.height = font_i32(bytes);
    f.width = font_i32(bytes + 4);
    f.escapement = font_i32(bytes + 8);
    f.orientation = font_i32(bytes + 12);
    f.weight = font_i32(bytes + 16);
    f.italic = bytes[20];
    f.underline = bytes[21];
    f.strike_out = bytes[22];
    f.char_set = bytes[23];
    f.out_precision = bytes[24];
    f.clip_precision = bytes[25];
    f.quality = bytes[26];
    f.pitch_and_family = bytes[27];
    std::memcpy(f.face_name, bytes + 28, sizeof f.face_name);
    // A face name that fills its field has no terminator of its own.
    f.face_name[sizeof f.face_name - 1] = '\0';
    return f;
}

FtLogFont FtLogFont::FromFields(const LogFont& font) {
    FtLogFont r;
    put_font_i32(r.bytes, font.height);
    put_font_i32(r.bytes + 4, font.width);
    put_font_i32(r.bytes + 8, font.escapement);
    put_font_i32(r.bytes + 12, font.orientation);
    put_font_i32(r.bytes + 16, font.weight);
    r.bytes[20] = font.italic;
    r.bytes[21] = font.underline;
    r.bytes[22] = font.strike_out;
    r.bytes[23] = font.char_set;
    r.bytes[24] = font.out_precision;
    r.bytes[25] = font.clip_precision;
    r.bytes[26] = font.quality;
    r.bytes[27] = font.pitch_and_family;
    std::memcpy(r.bytes + 28, font.face_name, sizeof font.face_name);
    r.bytes[59] = 0;
    return r;
}

namespace {

void write_file_form(CFaultTreeDoc& doc, int version, RecordWriter& w) {
    FtArchiveState& st = ft_archive_state;

    if (!st.libraries_written) {
        for (std::size_t i = 1; i < st.libraries.size(); ++i) {
            const FtLibrary& lib = st.libraries[i];
            if (!lib.used) continue;
            const std::string& path = lib.alt_path.empty() ? lib.path : lib.alt_path;
            w.i32(kRecLibrary);
            w.u32(written_library_id(static_cast<std::uint32_t>(i)));
            w.i32(static_cast<std::int32_t>(path.size()));
            w.text(path.data(), path.size());
        }
        if (!w.counting()) st.libraries_written = true;
    }

    w.i32(kRecHeader);
    w.u64(doc.m_stamp);
    w.u32(doc.m_pOwnerModel ? doc.m_pOwnerModel->document_object_id : doc.m_ownerModelId);
    w.font(doc.m_treeFont);
    w.font(doc.m_extraFont);

    if (doc.m_text) {
        const std::int32_t n = ft_text_length(doc.m_text);
        w.i32(kRecDocText);
        w.i32(n);
        w.text(doc.m_text, static_cast<std::size_t>(n));
    }
    for (int i = 0; i < kLegendSlots; ++i)
        if (doc.m_markerLegend[i]) write_legend(w, i, doc.m_markerLegend[i]);
    if (version >= 4) {
        const auto zoom = [](const FtLogFont& screen, const FtLogFont& chosen) {
            return chosen.Height() == 0 ? 1.0
                                        : static_cast<double>(screen.Height()) / chosen.Height();
        };
        w.i32(kRecFonts);
        w.font(doc.m_treeFont);
        w.font(doc.m_circuitFont);
        w.f64(zoom(doc.m_treeScreenFont, doc.m_treeFont));
        w.f64(zoom(doc.m_circuitScreenFont, doc.m_circuitFont));
    }
    if (version >= 5) {
        for (const FaultTreeInterval* e = doc.m_intervalHead; e; e = e->next)
            write_interval(w, *e);
    }

    const StreamIds ids(doc);
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        if (FaultTreeInterval* first = n->slotHead[0]) {
            first->connHead = n->inHead;
            first->connTail = n->inTail;
        }
        const std::uint32_t library =
            n->moduleLink ? written_library_id(library_index_of(n->moduleLink)) : 0;
        write_node(w, ids, *n, true, true, library);
    }
    for (const FaultTreeConnection* c = doc.m_connHead; c; c = c->next) write_connection(w, ids, *c);
    for (const FaultTreeTextBlock* b = doc.m_textHead; b; b = b->next)
        write_text_block(w, doc, *b, whole(b->fontHeight));
    w.i32(kRecEnd);
}

}  // namespace

std::vector<std::uint8_t> ft_write_file_form(CFaultTreeDoc& doc, int version) {
    std::vector<std::uint8_t> out;
    RecordWriter w(&out, kFileFormWidth);
    write_file_form(doc, version, w);
    return out;
}

std::size_t ft_count_file_form(CFaultTreeDoc& doc, int version) {
    RecordWriter w(nullptr, kFileFormWidth);
    write_file_form(doc, version, w);
    return w.count();
}

// ---- Reading ----

namespace {

[[noreturn]] void refuse(CFaultTreeDoc& doc) {
    doc.ClearData();
    raise_error_text(kUnexpectedEnd);
}

// `size` bytes of text into the document pool, NUL-terminated whatever the stream holds.
char* pooled(RecordReader& r, CFaultTreeDoc& doc, std::size_t size) {
    r.need(size);
    auto* t = static_cast<char*>(pool_alloc(doc.m_pool, static_cast<std::uint32_t>(size + 1)));
    if (!t) {
        doc.ClearData();
        raise_engine_error(kErrInsufficientMemory);
    }
    r.raw(t, size);
    t[size] = 0;
    return t;
}

struct NodeScratch {
    FaultTreeNode* node;
    std::uint32_t in_head, in_tail, out_head, out_tail;
    char* old_data;
    std::uint32_t two_bits;
};

struct ConnScratch {
    FaultTreeConnection* conn;
    std::uint32_t source, dest, next_in, prev_in, next_out, prev_out;
};

struct EntryScratch {
    FaultTreeInterval* entry;
    std::uint32_t head, tail;
};

void sync_font_heights(CFaultTreeDoc& doc) {
    const auto sync = [](double& height, const FtLogFont& screen) {
        const double a = std::abs(static_cast<double>(screen.Height()));
        if (height < 0 || std::abs(height - a) >= 1.0) height = a;
    };
    sync(doc.m_treeFontHeight, doc.m_treeScreenFont);
    sync(doc.m_circuitFontHeight, doc.m_circuitScreenFont);
}

std::int32_t scaled_height(std::int32_t height, double zoom) {
    const double h = height * zoom;
    if (!(h > -2147483648.0 && h < 2147483647.0)) return height;  // NaN or out of range
    // A ratio written from whole heights gives its height back, not one less by rounding.
    const double nearest = std::round(h);
    if (std::abs(h - nearest) < 1e-9 * std::max(1.0, std::abs(h)))
        return static_cast<std::int32_t>(nearest);
    return static_cast<std::int32_t>(h);
}

class StreamReader {
public:
    StreamReader(CFaultTreeDoc& doc, FtSource& src, int version)
        : doc_(doc), r_(src, kFileFormWidth, &doc), version_(version) {}

    void Run() {
        std::int32_t type = r_.i32();
        for (;;) {
            switch (type) {
            case kRecEnd:
                // The end record closes the stream: a 0 word read before the block's end is a
                // damaged length or count, not an empty tree.
                if (r_.remaining() != 0) {
                    doc_.ClearData();
                    raise_engine_error(kErrInvalidFileFormat);
                }
                // The heights follow the fonts read, whether or not a fonts record came: a
                // height that a stream without one leaves negative would otherwise become the
                // fonts' own height only when the tree is read again.
                sync_font_heights(doc_);
                Complete();
                return;
            case kRecHeader:
            case kRecOldHeader:
                Header(type);
                break;
            case kRecFonts:
                Fonts();
                break;
            case kRecNode:
                Node();
                break;
            case kRecModuleLink:
                ModuleLink();
                break;
            case kRecOldValue:
            case kRecValue0:
            case kRecValue1:
            case kRecValue2:
            case kRecInterval:
                Entry(type);
                break;
            case kRecConnection:
                Connection();
                break;
            case kRecInputLink:
                if (!last_conn_) refuse(doc_);
                type = InputLinks(last_conn_);
                continue;
            case kRecTextBlock:
                TextBlock();
                break;
            case kRecDocText:
                DocText();
                break;
            case kRecLegend:
                Legend();
                break;
            case kRecLibrary:
                type = Libraries();
                continue;
            case kRecEmbedded:
                raise_error_text(kEmbeddedItems);
            default:
                refuse(doc_);
            }
            type = r_.i32();
        }
    }

private:
    void Header(std::int32_t type) {
        const std::uint64_t stamp = r_.u64();
        const std::uint32_t model = r_.u32();
        FtLogFont font;
        r_.font(font);
        if (type == kRecHeader)
            r_.font(doc_.m_extraFont);
        else
            doc_.m_extraFont = FtLogFont{};
        doc_.m_stamp = stamp;
        doc_.m_ownerModelId = model;
        if (model) doc_.m_flags |= kDocOwnedByModel;
        if (version_ < 4) {
            doc_.m_treeFont = doc_.m_circuitFont = font;
            doc_.m_treeScreenFont = doc_.m_circuitScreenFont = font;
            sync_font_heights(doc_);
        }
    }

    void Fonts() {
        r_.font(doc_.m_treeFont);
        r_.font(doc_.m_circuitFont);
        const double tree_zoom = r_.f64();
        const double circuit_zoom = r_.f64();
        doc_.m_treeScreenFont = doc_.m_treeFont;
        doc_.m_treeScreenFont.SetHeight(scaled_height(doc_.m_treeFont.Height(), tree_zoom));
        doc_.m_circuitScreenFont = doc_.m_circuitFont;
        doc_.m_circuitScreenFont.SetHeight(
            scaled_height(doc_.m_circuitFont.Height(), circuit_zoom));
        doc_.m_zoom = tree_zoom;
        sync_font_heights(doc_);
    }

    void Node() {
        const NodeFields f = read_node_fields(r_);
        NodeScratch s{};
        s.in_head = static_cast<std::uint32_t>(f.in_head);
        s.in_tail = static_cast<std::uint32_t>(f.in_tail);
        s.out_head = static_cast<std::uint32_t>(f.out_head);
        s.out_tail = static_cast<std::uint32_t>(f.out_tail);
        const std::uint32_t id = static_cast<std::uint32_t>(f.number);
        const std::int32_t short_len = f.short_len;
        std::size_t rest = r_.length(f.total);
        const std::size_t short_size = r_.length(short_len);
        if (short_size + 1 > rest) refuse(doc_);

        FaultTreeNode* n = doc_.NewNodeRecord(short_len);
        if (!n) {
            doc_.ClearData();
            raise_engine_error(kErrInsufficientMemory);
        }
        r_.raw(n->shortName, short_size + 1);
        n->shortName[short_size] = 0;
        rest -= short_size + 1;
        n->modelNodeId = f.model_id;
        n->kind = f.kind;
        n->stamp = f.stamp;
        n->xPos = f.x;
        n->yPos = f.y;
        n->flags = f.flags;
        n->marks |= 0x1;
        n->markerType = static_cast<std::int32_t>((f.flags >> 10) & 0xF);
        s.two_bits = version_ < 5 ? (f.flags >> 8) & 0x3 : 0;
        s.node = n;
        // The variable part is read whole once, then taken apart.
        std::vector<char> part(rest);
        if (rest) r_.raw(part.data(), rest);
        std::size_t at = 0;
        const auto next_string = [&]() -> char* {
            if (at >= part.size()) refuse(doc_);
            const void* nul = std::memchr(part.data() + at, 0, part.size() - at);
            if (!nul) refuse(doc_);
            const std::size_t len =
                static_cast<std::size_t>(static_cast<const char*>(nul) - (part.data() + at));
            char* t = doc_.CopyText(std::string(part.data() + at, len).c_str());
            at += len + 1;
            return t;
        };
        append(doc_.m_nodeHead, doc_.m_nodeTail, n);
        if (f.has_long) n->longName = next_string();
        if (f.old_data) s.old_data = next_string();
        if (f.has_note) n->annotation = next_string();
        // The comment is the rest; an empty one (however many NULs) is none.
        if (part.size() - at >= 2) {
            char* comment = next_string();
            if (*comment)
                n->comment = comment;
            else
                pool_free(doc_.m_pool, comment);
        }
        nodes_.push_back(s);
        if (id && !node_ids_.count(id)) node_ids_[id] = n;
        last_node_ = n;
        doc_.UpdateNodeRect(n, false);
    }

    void ModuleLink() {
        const auto [stamp, library_id] = read_module_link_fields(r_);
        if (!last_node_ || last_node_->kind != kModuleNode || last_node_->moduleLink) refuse(doc_);
        std::uint32_t library = 0;
        // Inside a library file, id 0 names that file itself.
        if (library_id != 0 || ft_archive_state.reading_library >= 0) {
            auto& ids = ft_archive_state.library_ids;
            auto it = std::find_if(ids.begin(), ids.end(),
                                   [id = library_id](const FtLibraryId& i) { return i.id == id; });
            if (it == ids.end()) refuse(doc_);
            if (it->library < 0) refuse(doc_);
            library = static_cast<std::uint32_t>(it->library);
            FtLibrary& lib = ft_archive_state.libraries[static_cast<std::size_t>(it->library)];
            if (std::find(lib.loaded.begin(), lib.loaded.end(), stamp) == lib.loaded.end() &&
                std::find(lib.needed.begin(), lib.needed.end(), stamp) == lib.needed.end())
                lib.needed.insert(lib.needed.begin(), stamp);
        }
        auto* link = static_cast<FaultTreeModuleLink*>(
            pool_alloc(pool_state.general_pool, sizeof(FaultTreeModuleLink)));
        if (!link) {
            doc_.ClearData();
            raise_engine_error(kErrInsufficientMemory);
        }
        *link = FaultTreeModuleLink{};
        link->libraryId = library;
        link->savedTargetStamp = stamp;
        link->node = last_node_;
        link->owner = &doc_;
        last_node_->moduleLink = link;
        doc_.m_mode |= 0x2000;
        ft_archive_state.pending_module_links.insert(ft_archive_state.pending_module_links.begin(),
                                                     FtPendingModuleLink{&doc_, link});
    }

    void Entry(std::int32_t type) {
        const auto [head, tail, from, to, len] = read_entry_fields(r_);
        EntryScratch s{};
        s.head = static_cast<std::uint32_t>(head);
        s.tail = static_cast<std::uint32_t>(tail);
        const std::size_t size = r_.length(len);
        const int slot = type == kRecOldValue ? 0 : type - kRecValue0;
        if (type != kRecInterval && !last_node_) refuse(doc_);
        FaultTreeInterval* e = doc_.NewIntervalRecord();
        if (!e) {
            doc_.ClearData();
            raise_engine_error(kErrInsufficientMemory);
        }
        e->from = from;
        e->to = to;
        if (type == kRecInterval) {
            r_.skip(size);
            append(doc_.m_intervalHead, doc_.m_intervalTail, e);
            return;
        }
        if (size) {
            e->data = pooled(r_, doc_, size);
        }
        append(last_node_->slotHead[slot], last_node_->slotTail[slot], e);
        s.entry = e;
        entries_.push_back(s);
    }

    void Connection() {
        const ConnectionFields f = read_connection_fields(r_);
        FaultTreeConnection* c = doc_.NewConnectionRecord();
        if (!c) {
            doc_.ClearData();
            raise_engine_error(kErrInsufficientMemory);
        }
        ConnScratch s{};
        const std::uint32_t id = static_cast<std::uint32_t>(f.number);
        s.source = static_cast<std::uint32_t>(f.source);
        s.dest = static_cast<std::uint32_t>(f.dest);
        s.next_in = static_cast<std::uint32_t>(f.next_in);
        s.prev_in = static_cast<std::uint32_t>(f.prev_in);
        s.next_out = static_cast<std::uint32_t>(f.next_out);
        s.prev_out = static_cast<std::uint32_t>(f.prev_out);
        c->flags = f.flags;
        c->marks |= 0x1;
        s.conn = c;
        append(doc_.m_connHead, doc_.m_connTail, c);
        conns_.push_back(s);
        if (id && !conn_ids_.count(id)) conn_ids_[id] = c;
        last_conn_ = c;
    }

    // Reads a run of input links for the connection (first type word already read); the links
    // wait in the pass tables. Returns the type word that ends the run.
    std::int32_t InputLinks(FaultTreeConnection* conn) {
        const auto add = [&](const InputLinkFields& f, void* owner) -> void* {
            auto* link = static_cast<FaultTreeInputLink*>(
                pool_alloc(pool_state.general_pool, sizeof(FaultTreeInputLink)));
            if (!link) {
                doc_.ClearData();
                raise_engine_error(kErrInsufficientMemory);
            }
            *link = FaultTreeInputLink{};
            link->savedDocStamp = f.doc_stamp;
            link->savedNodeStamp = f.node_stamp;
            link->ownerDoc = owner == conn ? &doc_ : nullptr;
            link->owner = owner;
            CFaultTreeDoc::AttachInputLink(link);
            doc_.m_mode |= 0x2000;
            ft_archive_state.pending_input_links.insert(
                ft_archive_state.pending_input_links.begin(), FtPendingInputLink{&doc_, link});
            return link;
        };
        return read_input_links(r_, static_cast<void*>(conn), add);
    }

    void TextBlock() {
        const TextBlockFields f = read_text_block_fields(r_);
        const std::uint32_t flags = f.flags;
        const std::int32_t n = f.length;
        const std::size_t size = r_.length(n, 1);
        FaultTreeTextBlock* b = nullptr;
        bool replace = false;
        if ((flags & kTextLegend) && doc_.m_textHead && (doc_.m_textHead->flags & kTextLegend) &&
            doc_.m_textHead->textLen == n) {
            b = doc_.m_textHead;
            replace = true;
        } else {
            b = doc_.NewTextBlockRecord(n);
            if (!b) {
                doc_.ClearData();
                raise_engine_error(kErrInsufficientMemory);
            }
        }
        if ((flags & kTextLegend) && doc_.m_textHead && (doc_.m_textHead->flags & kTextLegend) &&
            !replace) {
            // The legend is replaced by one of another length: drop the old block.
            FaultTreeTextBlock* old = doc_.m_textHead;
            doc_.m_textHead = old->next;
            (old->next ? old->next->prev : doc_.m_textTail) = nullptr;
            if (old->next) old->next->prev = nullptr;
            pool_free(doc_.m_pool, old->text);
            pool_free(doc_.m_pool, old);
        }
        b->flags = flags;
        b->rect = f.rect;
        b->x = f.x;
        b->y = f.y;
        b->xPos = f.x_pos;
        b->yPos = f.y_pos;
        b->fontHeight = f.font_height;
        r_.raw(b->text, size + 1);
        b->text[size] = 0;
        if (replace) return;
        if (flags & kTextLegend) {
            b->prev = nullptr;
            b->next = doc_.m_textHead;
            (doc_.m_textHead ? doc_.m_textHead->prev : doc_.m_textTail) = b;
            doc_.m_textHead = b;
        } else {
            append(doc_.m_textHead, doc_.m_textTail, b);
        }
    }

    void DocText() {
        const std::int32_t n = r_.i32();
        const std::size_t size = r_.length(n, 1);
        char* t = pooled(r_, doc_, size);
        r_.skip(1);
        if (doc_.m_text) pool_free(doc_.m_pool, doc_.m_text);
        doc_.m_text = t;
    }

    void Legend() {
        const std::int32_t slot = r_.i32();
        const std::int32_t n = r_.i32();
        if (slot < 0 || slot >= kLegendSlots) refuse(doc_);
        const std::size_t size = r_.length(n, 1);
        char* t = pooled(r_, doc_, size);
        r_.skip(1);
        if (doc_.m_markerLegend[slot]) pool_free(doc_.m_pool, doc_.m_markerLegend[slot]);
        doc_.m_markerLegend[slot] = t;
    }

    std::int32_t Libraries() {
        std::int32_t type = kRecLibrary;
        while (type == kRecLibrary) {
            const std::uint32_t id = r_.u32();
            const std::int32_t n = r_.i32();
            const std::size_t size = r_.length(n, 1);
            std::string path(size, '\0');
            if (size) r_.raw(path.data(), size);
            r_.skip(1);
            path.resize(std::strlen(path.c_str()));
            ft_add_library_id(id, path);
            type = r_.i32();
        }
        return type;
    }

    FaultTreeConnection* conn(std::uint32_t id) const {
        if (!id) return nullptr;
        auto it = conn_ids_.find(id);
        return it == conn_ids_.end() ? nullptr : it->second;
    }
    FaultTreeNode* node(std::uint32_t id) const {
        if (!id) return nullptr;
        auto it = node_ids_.find(id);
        return it == node_ids_.end() ? nullptr : it->second;
    }

    void Complete();
    void check_connection_chains();
    void check_references_and_cycles();
    void check_series_predecessors();

    CFaultTreeDoc& doc_;
    RecordReader r_;
    int version_;
    FaultTreeNode* last_node_ = nullptr;
    FaultTreeConnection* last_conn_ = nullptr;
    std::vector<NodeScratch> nodes_;
    std::vector<ConnScratch> conns_;
    std::vector<EntryScratch> entries_;
    std::unordered_map<std::uint32_t, FaultTreeConnection*> conn_ids_;
    std::unordered_map<std::uint32_t, FaultTreeNode*> node_ids_;
};

}  // namespace

namespace {

// Old files kept a series node's values as entries over runs of periods; the tree now keeps one
// entry per period of the document's intervals.
void spread_old_series(CFaultTreeDoc& doc, const std::vector<NodeScratch>& nodes, std::int32_t lo,
                       std::int32_t hi) {
    for (std::int32_t p = lo; p <= hi; ++p) {
        FaultTreeInterval* i = doc.AddInterval(p, p == hi ? hi : 0);
        if (!i) raise_engine_error(kErrInsufficientMemory);
    }
    doc.m_flags |= kDocSeriesMarks;
    for (const NodeScratch& s : nodes) {
        FaultTreeNode* n = s.node;
        if (!(n->flags & kNodeSeries)) continue;
        const int slots = n->kind == kBinaryEvent ? kSlotCount : 1;
        for (int slot = 0; slot < slots; ++slot) {
            FaultTreeInterval* old = n->slotHead[slot];
            n->slotHead[slot] = n->slotTail[slot] = nullptr;
            const FaultTreeInterval* cover = nullptr;
            FaultTreeInterval* e = old;
            for (std::int32_t p = lo; p <= hi; ++p) {
                while (e && e->from <= p) {
                    cover = e;
                    e = e->next;
                }
                const bool past_last = cover && !cover->next && p > cover->to;
                const FaultTreeInterval* at = past_last ? nullptr : cover;
                FaultTreeInterval* made = doc.NewIntervalRecord();
                if (!made) raise_engine_error(kErrInsufficientMemory);
                made->from = p;
                made->to = p == hi ? hi : 0;
                if (at && at->from == p) {
                    made->connHead = at->connHead;
                    made->connTail = at->connTail;
                }
                if (at && at->data && *at->data) made->data = doc.CopyText(at->data);
                append(n->slotHead[slot], n->slotTail[slot], made);
            }
            while (old) {
                FaultTreeInterval* next = old->next;
                if (old->data) pool_free(doc.m_pool, old->data);
                pool_free(doc.m_pool, old);
                old = next;
            }
        }
        n->flags |= kNodeSeries;
        n->inHead = n->slotHead[0] ? n->slotHead[0]->connHead : nullptr;
        n->inTail = n->slotHead[0] ? n->slotHead[0]->connTail : nullptr;
    }
}

}  // namespace

void StreamReader::Complete() {
    std::unordered_map<FaultTreeInterval*, const EntryScratch*> entry_ids;
    for (const EntryScratch& e : entries_) entry_ids[e.entry] = &e;

    bool any_series = false;
    std::int32_t lo = 0, hi = 0;
    bool have_range = false;
    for (NodeScratch& s : nodes_) {
        FaultTreeNode* n = s.node;
        n->outHead = conn(s.out_head);
        n->outTail = conn(s.out_tail);
        if (!n->slotHead[0]) {
            FaultTreeInterval* e = doc_.NewIntervalRecord();
            if (!e) {
                doc_.ClearData();
                raise_engine_error(kErrInsufficientMemory);
            }
            if (s.two_bits == 0) {
                e->connHead = conn(s.in_head);
                e->connTail = conn(s.in_tail);
                e->data = s.old_data;
                s.old_data = nullptr;
            }
            n->slotHead[0] = n->slotTail[0] = e;
        } else if (s.old_data) {
            pool_free(doc_.m_pool, s.old_data);
            s.old_data = nullptr;
        }
        for (int slot = kSlotCount - 1; slot >= 0; --slot)
            for (FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next) {
                auto it = entry_ids.find(e);
                if (it == entry_ids.end()) continue;
                e->connHead = conn(it->second->head);
                e->connTail = conn(it->second->tail);
            }
        n->inHead = n->slotHead[0]->connHead;
        n->inTail = n->slotHead[0]->connTail;
        if (version_ < 5 && (n->flags & kNodeSeries)) {
            const int slots = n->kind == kBinaryEvent ? kSlotCount : 1;
            for (int slot = 0; slot < slots; ++slot) {
                const FaultTreeInterval* first = n->slotHead[slot];
                const FaultTreeInterval* last = n->slotTail[slot];
                if (!first) continue;
                if (!have_range || first->from < lo) lo = first->from;
                if (!have_range || last->to > hi) hi = last->to;
                have_range = true;
                any_series = true;
            }
        }
    }
    // Old files: one interval per period (a damaged range that would make more than a
    // period per stored byte of the tree is refused).
    if (version_ < 5 && any_series) {
        const std::int64_t periods = static_cast<std::int64_t>(hi) - lo + 1;
        if (periods < 1 || periods > 100000) refuse(doc_);
        spread_old_series(doc_, nodes_, lo, hi);
    }
    for (const ConnScratch& s : conns_) {
        FaultTreeConnection* c = s.conn;
        c->source = node(s.source);
        c->dest = node(s.dest);
        c->nextIn = conn(s.next_in);
        c->prevIn = conn(s.prev_in);
        c->nextOut = conn(s.next_out);
        c->prevOut = conn(s.prev_out);
    }
    check_connection_chains();
    check_references_and_cycles();
    if (version_ < 5) check_series_predecessors();
    // A per-period copy of a connection goes with the connection its source has into the first
    // entry, which deleting the source finds; a copy without one would outlive the source.
    std::unordered_set<const FaultTreeConnection*> in_first;
    for (const FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next)
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (const FaultTreeInterval* first = n->slotHead[slot])
                for (const FaultTreeConnection* c = first->connHead; c; c = c->nextIn) in_first.insert(c);
    for (const FaultTreeConnection* c = doc_.m_connHead; c; c = c->next) {
        if (in_first.count(c)) continue;
        const FaultTreeConnection* o = c->source->outHead;
        while (o && o->dest != c->dest) o = o->nextOut;
        if (!o) refuse(doc_);
    }
}

// Old files kept a series event's predecessors per run of periods: every period must list the
// same ones. A period whose list differs from the first one loses its connections; when one
// period alone still has some, they are made again for every period.
void StreamReader::check_series_predecessors() {
    bool differed = false;
    const auto same_chain = [](const FaultTreeConnection* a, const FaultTreeConnection* b) {
        for (; a && b; a = a->nextIn, b = b->nextIn)
            if (a->source != b->source) return false;
        return !a && !b;
    };
    const auto show_source = [&](FaultTreeNode* source) {
        source->flags &= ~kNodeHidden;
        if (!(source->flags & kNodeCollapsed)) doc_.ShowInputs(source, false, false);
    };
    for (const NodeScratch& ns : nodes_) {
        FaultTreeNode* n = ns.node;
        if (!(n->flags & kNodeSeries) || n->IsReference() || !n->IsEvent()) continue;
        for (int slot = n->kind == kBinaryEvent ? kSlotCount - 1 : 0; slot >= 0; --slot) {
            FaultTreeInterval* first = nullptr;
            for (FaultTreeInterval* e = n->slotHead[slot]; e && !first; e = e->next)
                if (e->connHead) first = e;
            if (!first) continue;
            bool slot_differed = false;
            for (FaultTreeInterval* e = first->next; e; e = e->next) {
                if (!e->connHead || same_chain(e->connHead, first->connHead)) continue;
                slot_differed = true;
                while (FaultTreeConnection* c = e->connHead) {
                    if (!c->source || c->dest != n) refuse(doc_);
                    show_source(c->source);
                    doc_.DeleteConnection(c, false, e);
                    if (e->connHead == c) refuse(doc_);  // not in its own list: damaged
                }
            }
            if (slot_differed) {
                differed = true;
                if (first->connHead && (first->connHead->flags & kConnHidden))
                    for (FaultTreeConnection* c = first->connHead; c; c = c->nextIn) {
                        if (!c->source) refuse(doc_);
                        c->flags &= ~kConnHidden;
                        show_source(c->source);
                    }
            }
            int with_connections = 0;
            FaultTreeInterval* only = nullptr;
            for (FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next)
                if (e->connHead) {
                    ++with_connections;
                    only = e;
                }
            if (with_connections != 1) continue;
            // The period's predecessors become those of every period: each is connected again
            // as for a new series connection, one per period.
            std::vector<FaultTreeNode*> sources;
            while (FaultTreeConnection* c = only->connHead) {
                if (!c->source || c->dest != n) refuse(doc_);
                sources.push_back(c->source);
                doc_.DeleteConnection(c, false, only);
                if (only->connHead == c) refuse(doc_);
            }
            const std::uint32_t slot_flags = slot == 1 ? kConnTrueCost : slot == 2 ? kConnFalseCost : 0;
            for (FaultTreeNode* source : sources) {
                doc_.m_pConnectFrom = source;
                if (!doc_.AddConnection(n, slot_flags, true, nullptr, false)) {
                    doc_.ClearData();
                    raise_engine_error(kErrInsufficientMemory);
                }
            }
        }
        CFaultTreeDoc::SyncProbabilityList(n, false);
    }
    doc_.m_pConnectFrom = nullptr;
    if (differed)
        show_warning(
            "Predecessors differed across intervals for some series nodes. Arcs have been deleted.");
}

// The input and output chains must be lists a walk ends on: each link answered by its
// partner's back link, along one destination (inputs) or one source (outputs), and no ring.
// A damaged file could otherwise send every later walk of the tree round for ever.
void StreamReader::check_connection_chains() {
    for (const ConnScratch& s : conns_) {
        const FaultTreeConnection* c = s.conn;
        if (c->nextIn && (c->nextIn->prevIn != c || c->nextIn->dest != c->dest)) refuse(doc_);
        if (c->prevIn && c->prevIn->nextIn != c) refuse(doc_);
        if (c->nextOut && (c->nextOut->prevOut != c || c->nextOut->source != c->source))
            refuse(doc_);
        if (c->prevOut && c->prevOut->nextOut != c) refuse(doc_);
    }
    // With the links paired, a chain is a path or a ring: every connection reached from a chain
    // start (no back link) lies on a path; any other lies on a ring.
    std::size_t on_in_paths = 0, on_out_paths = 0;
    for (const ConnScratch& s : conns_) {
        if (!s.conn->prevIn)
            for (const FaultTreeConnection* c = s.conn; c; c = c->nextIn) ++on_in_paths;
        if (!s.conn->prevOut)
            for (const FaultTreeConnection* c = s.conn; c; c = c->nextOut) ++on_out_paths;
    }
    if (on_in_paths != conns_.size() || on_out_paths != conns_.size()) refuse(doc_);
    // A connection lies in one value entry's list at most, and only in one of its destination:
    // deleting it from one list must not leave it in another.
    std::unordered_set<const FaultTreeConnection*> listed, primary;
    for (const NodeScratch& s : nodes_)
        for (int slot = 0; slot < kSlotCount; ++slot)
            for (const FaultTreeInterval* e = s.node->slotHead[slot]; e; e = e->next) {
                // An entry's list runs from its head, with nothing before it, to its tail.
                if (e->connHead && e->connHead->prevIn) refuse(doc_);
                const FaultTreeConnection* last = nullptr;
                for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                    if (c->dest != s.node || !listed.insert(c).second) refuse(doc_);
                    if (e == s.node->slotHead[slot]) primary.insert(c);
                    last = c;
                }
                if (last != e->connTail) refuse(doc_);
            }
    for (const NodeScratch& s : nodes_)
        for (const FaultTreeConnection* c = s.node->outHead; c; c = c->nextOut)
            if (c->source != s.node) refuse(doc_);
    // A connection in no value entry of its destination feeds nothing: it is dropped, with the
    // links routed through it, so that no walk meets it once its nodes are gone.
    std::erase_if(conns_, [&](const ConnScratch& s) {
        FaultTreeConnection* c = s.conn;
        if (listed.count(c)) return false;
        if (c->prevOut) c->prevOut->nextOut = c->nextOut;
        if (c->nextOut) c->nextOut->prevOut = c->prevOut;
        if (c->source && c->source->outHead == c) c->source->outHead = c->nextOut;
        if (c->source && c->source->outTail == c) c->source->outTail = c->prevOut;
        if (c->prevIn) c->prevIn->nextIn = c->nextIn;
        if (c->nextIn) c->nextIn->prevIn = c->prevIn;
        std::unordered_set<const FaultTreeInputLink*> under;
        const auto gather = [&](auto&& self, const FaultTreeInputLink* l) -> void {
            for (; l; l = l->next) {
                under.insert(l);
                self(self, l->childHead);
            }
        };
        gather(gather, c->inputLinkHead);
        std::erase_if(ft_archive_state.pending_input_links,
                      [&](const FtPendingInputLink& p) { return under.count(p.link) != 0; });
        doc_.DeleteInputLinks(c, false);
        (c->prev ? c->prev->next : doc_.m_connHead) = c->next;
        (c->next ? c->next->prev : doc_.m_connTail) = c->prev;
        if (last_conn_ == c) last_conn_ = nullptr;
        pool_free(doc_.m_pool, c);
        return true;
    });
    // Every connection left runs from a node of the tree.
    for (const ConnScratch& s : conns_)
        if (!s.conn->source) refuse(doc_);
    // A node's out list holds its own connections into first value entries (the per-period
    // copies of a series connection are in no out list): deleting the node empties it.
    std::unordered_set<const FaultTreeConnection*> out_listed;
    for (const NodeScratch& s : nodes_) {
        const FaultTreeNode* n = s.node;
        if (n->outHead && n->outHead->prevOut) refuse(doc_);
        const FaultTreeConnection* last = nullptr;
        for (const FaultTreeConnection* c = n->outHead; c; c = c->nextOut) {
            if (!primary.count(c)) refuse(doc_);
            out_listed.insert(c);
            last = c;
        }
        if (last != n->outTail) refuse(doc_);
    }
    // Links between connections in no out list lead nowhere; they are cleared.
    for (const ConnScratch& s : conns_)
        if (!out_listed.count(s.conn)) s.conn->nextOut = s.conn->prevOut = nullptr;
    // And every connection into a first value entry lies in its source's out list, where the
    // editor puts it (into a reference node at the tail, else at the head): deleting the source
    // walks that list, and a connection missing from it would outlive its node.
    for (const ConnScratch& s : conns_) {
        FaultTreeConnection* c = s.conn;
        if (!primary.count(c) || out_listed.count(c)) continue;
        FaultTreeNode* source = c->source;
        if (c->dest->IsReference()) {
            c->nextOut = nullptr;
            c->prevOut = source->outTail;
            (source->outTail ? source->outTail->nextOut : source->outHead) = c;
            source->outTail = c;
        } else {
            c->prevOut = nullptr;
            c->nextOut = source->outHead;
            (source->outHead ? source->outHead->prevOut : source->outTail) = c;
            source->outHead = c;
        }
    }
}

// Reference flags must pair up: a reference node is fed by reference connections alone, all
// from the one node it stands for, and a reference connection ends at a reference node. And no
// node may feed itself, directly or further down: the recursive walks of the tree (inputs,
// predecessors, the conversion) would never end on such a graph.
void StreamReader::check_references_and_cycles() {
    for (const ConnScratch& s : conns_) {
        const FaultTreeConnection* c = s.conn;
        if ((c->flags & kConnReference) && !c->dest->IsReference()) refuse(doc_);
        if (c->source == c->dest) refuse(doc_);
    }
    for (const NodeScratch& s : nodes_) {
        const FaultTreeNode* n = s.node;
        if (!n->IsReference()) continue;
        const FaultTreeNode* base = nullptr;
        for (int slot = 0; slot < kSlotCount; ++slot)
            for (const FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next)
                for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                    if (slot != 0 || !(c->flags & kConnReference)) refuse(doc_);
                    if (base && c->source != base) refuse(doc_);
                    base = c->source;
                }
        if (!base) refuse(doc_);
    }
    // Depth-first over the connections into every entry, with an explicit stack so that a long
    // chain in a damaged file cannot exhaust the call stack. 1: on the current path, 2: done.
    std::unordered_map<const FaultTreeNode*, std::vector<const FaultTreeNode*>> sources;
    for (const NodeScratch& s : nodes_) {
        auto& list = sources[s.node];
        for (int slot = 0; slot < kSlotCount; ++slot)
            for (const FaultTreeInterval* e = s.node->slotHead[slot]; e; e = e->next)
                for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) list.push_back(c->source);
    }
    std::unordered_map<const FaultTreeNode*, int> state;
    std::vector<std::pair<const FaultTreeNode*, std::size_t>> stack;
    for (const NodeScratch& root : nodes_) {
        if (state[root.node]) continue;
        state[root.node] = 1;
        stack.emplace_back(root.node, 0);
        while (!stack.empty()) {
            auto& [n, next] = stack.back();
            const auto& inputs = sources[n];
            if (next == inputs.size()) {
                state[n] = 2;
                stack.pop_back();
                continue;
            }
            const FaultTreeNode* source = inputs[next++];
            const int seen = state[source];
            if (seen == 1) refuse(doc_);
            if (seen == 0) {
                state[source] = 1;
                stack.emplace_back(source, 0);
            }
        }
    }
}

void ft_read_file_form(CFaultTreeDoc& doc, FtSource& source, int version) {
    StreamReader reader(doc, source, version);
    reader.Run();
    if (ft_archive_state.reading_library < 0 && !ft_archive_state.libraries.empty())
        ft_archive_state.libraries[0].loaded.insert(ft_archive_state.libraries[0].loaded.begin(),
                                                    doc.m_stamp);
}

void FtSpanSource::read(void* data, std::size_t size) {
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
}

std::size_t FtArchiveSource::remaining() const { return ar_.remaining(); }
void FtArchiveSource::read(void* data, std::size_t size) { ar_.Read(data, size); }

// ---- The pass tables ----

void ft_add_library_id(std::uint32_t id, std::string path) {
    FtArchiveState& st = ft_archive_state;
    if (st.reading_library >= 0) {
        // A library's own table: only its first one counts, and its paths are relative to it.
        if (st.library_ids.size() > 1) return;
        path = path_join(st.reading_folder, native_path(path));
    }
    FtLibraryId item;
    item.id = id;
    item.path = path;
    // The entry of that file: one per path, whatever case the path is written in.
    for (std::size_t i = 0; i < st.libraries.size(); ++i) {
        const FtLibrary& lib = st.libraries[i];
        if (strcasecmp(lib.path.c_str(), path.c_str()) == 0 ||
            (!lib.alt_path.empty() && strcasecmp(lib.alt_path.c_str(), path.c_str()) == 0)) {
            item.library = static_cast<int>(i);
            break;
        }
    }
    if (item.library < 0) {
        if (st.libraries.empty()) st.libraries.emplace_back();
        FtLibrary lib;
        lib.path = path;
        st.libraries.push_back(std::move(lib));
        item.library = static_cast<int>(st.libraries.size() - 1);
    }
    st.library_ids.push_back(std::move(item));
}

void ft_reset_read_tables(const std::string& path) {
    FtArchiveState& st = ft_archive_state;
    st.libraries.clear();
    st.library_ids.clear();
    FtLibrary self;
    self.path = path;
    st.libraries.push_back(std::move(self));
}

void ft_forget_pending(const CFaultTreeDoc* doc) {
    FtArchiveState& st = ft_archive_state;
    std::erase_if(st.pending_module_links,
                  [doc](const FtPendingModuleLink& p) { return p.owner == doc; });
    std::erase_if(st.pending_input_links,
                  [doc](const FtPendingInputLink& p) { return p.owner == doc; });
}

namespace {

// The trees of a loop through module links, from a tree that reaches itself back to it (the
// first tree again at the end), or nothing. Depth-first with an explicit stack over the module
// nodes of every tree: the walks of an embedded tree (the check, the conversion, the cut sets)
// recurse into it and would never end on such a loop.
std::vector<CFaultTreeDoc*> module_cycle(const std::vector<CFaultTreeDoc*>& trees) {
    const auto next_module = [](FaultTreeNode* n) {
        while (n && !(n->kind == kModuleNode && n->moduleLink && n->moduleLink->target)) n = n->next;
        return n;
    };
    std::unordered_map<const CFaultTreeDoc*, int> state;  // 1: on the current path, 2: done
    std::vector<std::pair<CFaultTreeDoc*, FaultTreeNode*>> stack;
    for (CFaultTreeDoc* root : trees) {
        if (state[root]) continue;
        state[root] = 1;
        stack.emplace_back(root, next_module(root->m_nodeHead));
        while (!stack.empty()) {
            auto& [tree, module] = stack.back();
            if (!module) {
                state[tree] = 2;
                stack.pop_back();
                continue;
            }
            CFaultTreeDoc* embedded = module->moduleLink->target;
            module = next_module(module->next);
            const int seen = state[embedded];
            if (seen == 1) {
                // The path from the tree reached again to the top of the stack is the loop.
                std::vector<CFaultTreeDoc*> loop;
                bool on = false;
                for (const auto& item : stack) {
                    on = on || item.first == embedded;
                    if (on) loop.push_back(item.first);
                }
                loop.push_back(embedded);
                return loop;
            }
            if (seen == 0) {
                state[embedded] = 1;
                stack.emplace_back(embedded, next_module(embedded->m_nodeHead));
            }
        }
    }
    return {};
}

// "Fault tree "A" embeds itself through its modules: "A" > "B" > "A"."
std::string module_cycle_text(const std::vector<CFaultTreeDoc*>& loop) {
    const auto name = [](const CFaultTreeDoc* t) {
        const std::string& title = t->title;
        return "\"" + (title.empty() ? std::string("(untitled)") : title) + "\"";
    };
    std::string text = "Fault tree " + name(loop.front()) + " embeds itself through its modules: ";
    for (std::size_t i = 0; i < loop.size(); ++i) text += (i ? " > " : "") + name(loop[i]);
    return text + ".";
}

}  // namespace

void ft_resolve_pending_links(const std::vector<CFaultTreeDoc*>& trees, int which) {
    FtArchiveState& st = ft_archive_state;
    const auto tree = [&](std::uint64_t stamp) -> CFaultTreeDoc* {
        for (CFaultTreeDoc* t : trees)
            if (t->m_stamp == stamp) return t;
        return nullptr;
    };
    for (const FtPendingModuleLink& p : st.pending_module_links) {
        FaultTreeModuleLink* link = p.link;
        const bool library = link->libraryId != 0;
        if ((which == 1 && library) || (which == 0 && !library)) continue;
        if (link->target) continue;
        link->target = tree(link->savedTargetStamp);
        p.owner->m_mode &= ~0x2000u;
        if (link->target)
            link->target->AddModuleRef(link);
        else
            link->node->flags |= kNodeBroken;
    }
    for (const FtPendingInputLink& p : st.pending_input_links) {
        FaultTreeInputLink* link = p.link;
        if (link->targetDoc || (link->nextAtTarget || link->prevAtTarget)) continue;
        link->targetDoc = tree(link->savedDocStamp);
        link->targetNode = nullptr;
        if (link->targetDoc)
            for (FaultTreeNode* n = link->targetDoc->m_nodeHead; n; n = n->next)
                if (n->stamp == link->savedNodeStamp) {
                    link->targetNode = n;
                    break;
                }
        p.owner->m_mode &= ~0x2000u;
        if (link->targetNode) {
            CFaultTreeDoc::AddTargetInputLink(link);
        } else {
            // The first-level link's connection is marked lost.
            FaultTreeInputLink* top = link;
            while (top->OwnerLink()) top = top->OwnerLink();
            if (FaultTreeConnection* c = top->OwnerConnection()) c->flags |= kConnLost;
        }
    }
    // A tree that embeds itself, directly or through other modules, is refused like any other
    // damage to the file.
    if (const std::vector<CFaultTreeDoc*> loop = module_cycle(trees); !loop.empty()) {
        loop.front()->ClearData();
        raise_error_text(module_cycle_text(loop));
    }
}

std::int32_t ft_text_length(const char* text) {
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n > 0x7FFFFFF0u) raise_engine_error(kErrInsufficientMemory);
    return static_cast<std::int32_t>(n);
}

NodeTextLengths ft_node_text_lengths(const FaultTreeNode& n) {
    NodeTextLengths l;
    l.short_len = std::max(n.shortNameLen, 0);
    l.short_bytes =
        n.shortName ? strnlen(n.shortName, static_cast<std::size_t>(l.short_len)) : 0;
    l.long_len = ft_text_length(n.longName);
    l.note_len = ft_text_length(n.annotation);
    l.comment_len = ft_text_length(n.comment);
    std::int64_t total = l.short_len + 1;
    if (n.longName) total += l.long_len + 1;
    if (n.annotation) total += l.note_len + 1;
    if (n.comment) total += l.comment_len + 1;
    if (total > 0x7FFFFFF0) raise_engine_error(kErrInsufficientMemory);
    l.total = static_cast<std::int32_t>(total);
    return l;
}

}  // namespace jov::ft

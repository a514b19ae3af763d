/*
 * Turns a drawing document into a flat stream of typed, little-endian records and rebuilds a
 * document from such a stream, older record layouts included. Writing walks the document's lists
 * and appends to an Out buffer: signature, header, settings, link sources, nodes, arcs, tree
 * nodes, text blocks. Reading moves an In cursor over the bytes while Reader creates the objects
 * straight in the document. Records carry no overall length, so both sides must agree on each
 * field, and a part belongs to the object read just before it. References are file identifiers;
 * finish() resolves those that can point forward, converts old data and checks the model.
 */
#include "model/record_file.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "core/util.h"
#include "model/string_table.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::size_t kFontRecordSize = 50;
// Size of one fixed, zero-padded part of a program path. A name must be shorter than this so that
// at least one zero ends it.
constexpr std::size_t kPathPartSize = 256;
// The bits of doc_flags that travel in the header. The reader replaces these bits and leaves the
// document's other bits as they were.
constexpr std::uint32_t kHeaderFlagMask = 0xE600;
// Tree flags outside this mask are dropped on writing; the reader takes the flags field as it
// stands.
constexpr std::uint32_t kTreeFlagMask = 0xB9FB7;
constexpr std::uint32_t kArcFlagMask = 0x37;
constexpr std::uint32_t kBlockFlagMask = 0xF;
// Bytes of one item in table 2. That table has one item for each entry of table 1, so its size is
// table_entries[1] times this.
constexpr std::size_t kItemSize = 24;

// The 16-bit number that opens a record. Node records use kRecNode plus the node's kind, so the
// numbers just above 10000 are taken by the kinds and must not be given to another record. Older
// layouts that are only read appear mostly as plain numbers in the reader's switches.
enum RecordType : std::uint16_t {
    kRecConstraint = 118,
    kRecStrategy = 128,
    kRecAttributes = 129,
    kRecUnits = 130,
    kRecDocumentId = 131,
    kRecComments = 132,
    kRecNodeLink = 133,
    kRecDimensions = 134,
    kRecEstimation = 135,
    kRecDataProgram = 5113,
    kRecCalcProgram = 5114,
    kRecDefinition = 6117,
    kRecNodeComments = 6119,
    kRecArcText = 6120,
    kRecTreeText = 6121,
    kRecTable0 = 6122,
    kRecTable1 = 6123,
    kRecTable2 = 6125,
    kRecPortfolioName = 6126,
    kRecGetPay = 6108,
    kRecTolerance = 6110,
    kRecUtility = 6111,
    kRecLotusSource = 8116,
    kRecLinkSource = 8115,
    kRecStateNames = 9102,
    kRecHeader = 9109,
    kRecNode = 10000,
    kRecArc = 10004,
    kRecTextBlock = 10005,
    kRecTreeNodeOld = 10006,
    kRecTreeBlock = 10107,
    kRecTreeNode = 11006,
    kRecOldHeader3109 = 3109,
    kRecOldHeader7109 = 7109,
    kRecOldDataProgram = 113,
    kRecOldCalcProgram = 114,
};

constexpr char kNodeDataTooLarge[] = "Node data too large -- not written.";

// Called where a text does not fit its 16-bit length field. It has to stop the write, since a
// truncated length would make the reader take the rest of the text for the next record.
[[noreturn]] void record_too_large() { raise_error_text("Maximum record size exceeded."); }

// ---- writing -------------------------------------------------------------------------------

class Out {
public:
    // Public because write_model_records reserves room in it beforehand and moves it out at the
    // end.
    std::vector<unsigned char> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    // Low byte first, whatever the byte order of the machine: 0x1234 is stored as 34 12. The wider
    // writers are built on this one, so the whole stream has the same order.
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // Copies the bit pattern through memcpy, so a value comes back bit for bit, and writes the low
    // half first as In::f64 expects.
    void f64(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, 8);
        u32(static_cast<std::uint32_t>(b));
        u32(static_cast<std::uint32_t>(b >> 32));
    }
    void f32(float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void raw(const void* p, std::size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    // A text of at most 32,767 characters: its i16 length is written by the caller.
    void text(const char* t, std::size_t n) {
        raw(t, n);
        u8(0);
    }
    // Makes room for a node data record of n bytes (a data table or the portfolio name). When
    // the memory for it cannot be had, warns and gives false: the model is written without
    // that record.
    bool room_for_node_data(std::size_t n) {
        try {
            // Reserves before the caller has written the record's type. A failure therefore leaves
            // the buffer ending at a record boundary, and the write can go on with the next
            // record.
            if (bytes.capacity() - bytes.size() < n) bytes.reserve(bytes.size() + n);
        } catch (const std::bad_alloc&) {
            show_warning(kNodeDataTooLarge);
            // The caller must skip the whole record on false; writing just its head would shift
            // what the reader sees after it.
            return false;
        } catch (const std::length_error&) {
            show_warning(kNodeDataTooLarge);
            return false;
        }
        return true;
    }
};

// A null text counts as length 0. The limit of 32,767 is the largest value of the signed 16-bit
// length field.
std::int16_t text_length(const char* t) {
    const std::size_t n = t ? std::strlen(t) : 0;
    if (n > 0x7FFF) record_too_large();
    return static_cast<std::int16_t>(n);
}
// Counts the string's own size, so zeros inside the text are part of the length, unlike in the
// overload for a plain pointer.
std::int16_t text_length(const std::string& t) {
    if (t.size() > 0x7FFF) record_too_large();
    return static_cast<std::int16_t>(t.size());
}

// The short font form: five 16-bit numbers, eight single bytes and a 32-byte face name, 10 + 8 +
// 32 = 50 bytes. read_font_record must take the fields in the same order.
void font_record(Out& o, const LogFont& f) {
    o.i16(static_cast<std::int16_t>(f.height));
    o.i16(static_cast<std::int16_t>(f.width));
    o.i16(static_cast<std::int16_t>(f.escapement));
    o.i16(static_cast<std::int16_t>(f.orientation));
    o.i16(static_cast<std::int16_t>(f.weight));
    for (std::uint8_t b : {f.italic, f.underline, f.strike_out, f.char_set, f.out_precision,
                           f.clip_precision, f.quality, f.pitch_and_family})
        o.u8(b);
    o.raw(f.face_name, 32);
}

// The wide font form, used for the strategy table's fonts: the same fields, but the five numbers
// keep their 32 bits, which gives 20 + 8 + 32 = 60 bytes.
void whole_logfont(Out& o, const LogFont& f) {
    for (std::int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) o.i32(v);
    for (std::uint8_t b : {f.italic, f.underline, f.strike_out, f.char_set, f.out_precision,
                           f.clip_precision, f.quality, f.pitch_and_family})
        o.u8(b);
    o.raw(f.face_name, 32);
}

// Writes a part that names its owner: type, owner identifier, length, text, closing zero. The
// length is checked before a byte is written. The callers pass texts that are not null.
void owned_text(Out& o, std::uint16_t type, std::uint32_t owner, const char* t) {
    const std::int16_t n = text_length(t);
    o.u16(type);
    o.u32(owner);
    o.i16(n);
    o.text(t, static_cast<std::size_t>(n));
}

// The same without an owner, for texts that belong to the document itself.
void doc_text(Out& o, std::uint16_t type, const std::string& t) {
    const std::int16_t n = text_length(t);
    o.u16(type);
    o.i16(n);
    o.text(t.data(), t.size());
}

// A missing reference is written as 0, and the reader takes 0 as no reference, so 0 must not be
// given out as a real identifier.
std::uint32_t id_of(const ModelNode* n) { return n ? n->object_id : 0; }
std::uint32_t id_of(const TreeNode* t) { return t ? t->object_id : 0; }
std::uint32_t id_of(const LinkSource* s) { return s ? s->object_id : 0; }

// Objective text for files older than version 4: no braces, first line only.
std::string reduced_objective(const std::string& text) {
    // Drops the braces first and then cuts at the first line break: "{a}\r\nb" becomes "a". A text
    // without a CR LF pair keeps its full length.
    std::string out;
    for (char c : text)
        if (c != '{' && c != '}') out += c;
    const std::size_t crlf = out.find("\r\n");
    if (crlf != std::string::npos) out.resize(crlf);
    return out;
}

// Writes the node record and then its parts. The node must come first, because the reader attaches
// the parts to the node it made last and skips the owner identifier stored in them.
void write_node(Out& o, const ModelNode* n) {
    o.u16(static_cast<std::uint16_t>(kRecNode + n->kind));
    o.u32(n->object_id);
    o.u32(n->flags);
    o.f64(n->cx);
    o.f64(n->cy);
    o.i16(n->name_length);
    o.text(n->name, static_cast<std::size_t>(n->name_length));
    if (n->state_names) {
        // This length field is read as unsigned, so state names may take up to 65,535 bytes, twice
        // the limit of the other texts.
        if (n->state_names_size > 0xFFFF) record_too_large();
        o.u16(kRecStateNames);
        o.u32(n->object_id);
        o.u16(static_cast<std::uint16_t>(n->state_count));
        // A default state of -1 is stored as 0xFFFF; the reader takes the field as signed and gets
        // -1 back.
        o.u16(static_cast<std::uint16_t>(n->default_state));
        o.u16(static_cast<std::uint16_t>(n->state_names_size));
        o.text(n->state_names, static_cast<std::size_t>(n->state_names_size));
    }
    // Written for each node, with four numbers whose meaning depends on kNodeCollection: a box for
    // a collection, the data's dimensions otherwise. The reader chooses by the same flag, which it
    // already has from the node record.
    o.u16(kRecDimensions);
    if (n->flags & kNodeCollection) {
        for (std::int32_t v : {n->box.bottom, n->box.top, n->box.right, n->box.left}) o.i32(v);
    } else {
        for (std::int32_t v : {n->dimensions, n->rows, n->columns, n->instance_count}) o.i32(v);
    }
    for (int t = 0; t < 2; ++t) {
        if (!n->tables[t]) continue;
        // The 14 bytes are the record's head: type 2, owner 4, entry count 4 and byte size 4. A
        // table that cannot get its room is left out, and the loop goes on to the next one.
        if (!o.room_for_node_data(14 + static_cast<std::size_t>(n->table_bytes[t]))) continue;
        o.u16(t == 0 ? kRecTable0 : kRecTable1);
        o.u32(n->object_id);
        o.u32(static_cast<std::uint32_t>(n->table_entries[t]));
        o.u32(static_cast<std::uint32_t>(n->table_bytes[t]));
        // The table goes out as one block, offsets and texts together, just as it lies in memory;
        // its offsets count from the block's own start and need no change.
        o.raw(n->tables[t], static_cast<std::size_t>(n->table_bytes[t]));
    }
    if (n->tables[2]) {
        // Table 2 has no count of its own: with 5 entries in table 1 it takes 5 * 24 = 120 bytes.
        // The reader's finish() demands the same relation and refuses a file that breaks it.
        const std::uint32_t s = static_cast<std::uint32_t>(n->table_entries[1]) * kItemSize;
        if (o.room_for_node_data(10 + std::size_t{s})) {
            o.u16(kRecTable2);
            o.u32(n->object_id);
            o.u32(s);
            o.raw(n->tables[2], s);
        }
    }
    // The 11 bytes are type 2, owner 4, length 4 and the closing zero. The length has 32 bits
    // here, so the 32,767 limit of the other texts does not apply.
    if (n->portfolio_name && o.room_for_node_data(11 + std::strlen(n->portfolio_name))) {
        o.u16(kRecPortfolioName);
        o.u32(n->object_id);
        const std::size_t len = std::strlen(n->portfolio_name);
        o.u32(static_cast<std::uint32_t>(len));
        o.text(n->portfolio_name, len);
    }
    if (n->definition) {
        const std::int16_t len = text_length(n->definition);
        o.u16(kRecDefinition);
        o.i16(len);
        // The identifier of the link source the definition comes from, or 0 for a definition
        // without one. Sources are written before the nodes so that the reader can look this up at
        // once.
        o.u32(id_of(n->definition_source));
        o.text(n->definition, static_cast<std::size_t>(len));
    }
    if (n->link_source) {
        o.u16(kRecNodeLink);
        // This number and the byte after the identifier are placeholders that the reader skips;
        // they must stay, since the reader counts on their three bytes.
        o.u16(0);
        o.u32(id_of(n->link_source));
        o.u8(0);
    }
    if (n->comment) owned_text(o, kRecNodeComments, n->object_id, n->comment);
}

// Writes one tree node with its branches and parts. Flags, branch_x and the form of the branch
// data are worked out in local copies, so writing an older version leaves the document unchanged.
void write_tree_node(Out& o, const TreeNode* t, int version) {
    std::uint32_t parent = id_of(t->parent);
    std::uint32_t flags = t->flags & kTreeFlagMask;
    double branch_x = t->branch_x;
    bool as_text = (t->flags & kTreeTextBranches) != 0;
    // Files before version 5 do not keep children under a performing node. A child of kind
    // kValueNode is left out, and another child becomes the head of a tree of its own. On reading
    // such a file, add_performer_continuations gives the performer an endpoint child again.
    if (version < 5 && t->parent && t->parent->perform) {
        if (t->tree_kind == kValueNode) return;
        parent = 0;
        // The text flag and as_text must change together: the reader decides by the stored flag
        // how many bytes of branch data to take.
        flags |= kTreeHead | kTreeTextBranches;
        branch_x = t->x;
        as_text = true;
    }
    const std::int16_t n = t->branch_count;
    // Both layouts end with the branch count, and the branch data follows directly. The older one
    // has no objective index, but two more fields, written as 0 and -1.
    if (version >= 5) {
        o.u16(kRecTreeNode);
        o.u32(t->object_id);
        o.u32(parent);
        o.u32(id_of(t->perform));
        o.u32(id_of(t->model_node));
        o.u16(t->tree_kind);
        o.u32(flags);
        o.f64(t->x);
        o.f64(t->y);
        o.f64(branch_x);
        o.u32(t->objective_index);
        o.i16(n);
    } else {
        o.u16(kRecTreeNodeOld);
        o.u32(t->object_id);
        o.u32(parent);
        o.u32(id_of(t->perform));
        o.u32(id_of(t->model_node));
        // The reader takes this field as a set event and raises a notice for a value other than 0,
        // so 0 keeps a rewritten file quiet.
        o.u32(0);
        o.i16(-1);
        o.u16(t->tree_kind);
        o.u32(flags);
        o.f64(t->x);
        o.f64(t->y);
        o.f64(branch_x);
        o.i16(n);
    }
    // Text branches hold n characters and at least one more byte, never fewer than two in total: n
    // = 0 and n = 1 give 2 bytes, n = 3 gives 4. Reader::tree_node works out the same number as
    // max(n - 1, 0) + 2.
    if (as_text) {
        // The branch block always holds at least n + 2 bytes (see NewTreeNode).
        const std::size_t len =
            std::max<std::size_t>(static_cast<std::size_t>(std::max<int>(n, 0)) + 1, 2);
        const auto* data = reinterpret_cast<const unsigned char*>(t->branches);
        for (std::size_t i = 0; i < len; ++i) o.u8(data ? data[i] : 0);
    } else {
        for (int i = 0; i < n; ++i) o.i16(t->branches[i]);
        if (n == 0) o.u16(0);  // the reader always takes two data bytes
    }
    // The block is a part of the tree node and has to follow it before the next tree node is
    // written. Blocks that belong to no tree node are written at the end of the file under another
    // type.
    if (const TextBlock* b = t->text_block) {
        o.u16(kRecTreeBlock);
        o.u32(t->object_id);
        o.f64(b->cx);
        o.f64(b->cy);
        font_record(o, b->nominal_font);
        o.u32(b->flags & kBlockFlagMask);
        o.i16(b->text_length);
        o.text(b->text, static_cast<std::size_t>(b->text_length));
    }
    if (t->get_pay) owned_text(o, kRecGetPay, t->object_id, t->get_pay);
    if (t->risk_tolerance) owned_text(o, kRecTolerance, t->object_id, t->risk_tolerance);
    // A utility is two zero-terminated texts lying back to back in one allocation. The length
    // field counts the characters of both without their zeros: "ab" and "c" give 3, followed by 5
    // bytes.
    if (t->utility) {
        const char* first = t->utility;
        const char* second = first + std::strlen(first) + 1;
        const std::size_t a = std::strlen(first), b = std::strlen(second);
        // The sum has to fit the field, so two texts that would each fit can still be too large
        // together.
        if (a + b > 0x7FFF) record_too_large();
        o.u16(kRecUtility);
        o.u32(t->object_id);
        o.i16(static_cast<std::int16_t>(a + b));
        o.text(first, a);
        o.text(second, b);
    }
    if (t->extra_text) owned_text(o, kRecTreeText, t->object_id, t->extra_text);
}

}  // namespace

// Builds the whole file in memory. The order matters to the reader: link sources come before the
// nodes whose definitions name them, nodes before the arcs and tree nodes that point to them. The
// version changes the objective text and the form of the tree nodes; the other records are the
// same for all versions.
std::vector<unsigned char> write_model_records(CDrawDoc& doc, int version) {
    Out o;
    // Room for the whole file at once: the tables dominate, every record has a small fixed part.
    std::size_t estimate = 4096;
    // The sum is a guess to spare repeated growth, not a limit; a record larger than its share
    // still goes in through the vector's normal growth.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next)
            estimate +=
                256 + static_cast<std::size_t>(n->name_length) +
                static_cast<std::size_t>(n->state_names_size) +
                static_cast<std::size_t>(n->table_bytes[0]) +
                static_cast<std::size_t>(n->table_bytes[1]) +
                (n->tables[2] ? static_cast<std::size_t>(n->table_entries[1]) * kItemSize : 0);
    for (const ModelArc* a = doc.arc_first; a; a = a->next) estimate += 64;
    for (const TreeNode* t = doc.tree_first; t; t = t->next)
        estimate += 96 + 2 * static_cast<std::size_t>(t->branch_count);
    try {
        o.bytes.reserve(estimate);
    } catch (const std::bad_alloc&) {
        // Without room for all at once the records grow the buffer one by one.
    }
    // The reader compares these eight bytes before it looks at a record and refuses the data when
    // they differ.
    o.raw(kModelFileSignature, 8);
    const std::string objective =
        version < 4 ? reduced_objective(doc.objective_text) : doc.objective_text;
    const std::int16_t objective_length = text_length(objective);
    o.u16(kRecHeader);
    o.u32(static_cast<std::uint32_t>(doc.key));
    o.u16(static_cast<std::uint16_t>(doc.doc_flags & kHeaderFlagMask));
    font_record(o, doc.infl_base_font);
    font_record(o, doc.tree_base_font);
    // The zooms are stored with single precision, so a zoom can come back slightly rounded.
    o.f32(static_cast<float>(doc.infl_zoom));
    o.f32(static_cast<float>(doc.tree_zoom));
    o.u16(static_cast<std::uint16_t>(doc.attribute_count));
    o.i16(objective_length);
    o.text(objective.data(), objective.size());
    // On reading, this number goes to document_file_id; the document keeps its own object
    // identifier.
    o.u16(kRecDocumentId);
    o.u32(doc.document_object_id);
    // An empty text gets no record, and the reader then leaves the corresponding text of its
    // document alone.
    if (!doc.constraint_text.empty()) doc_text(o, kRecConstraint, doc.constraint_text);
    if (!doc.attribute_names.empty()) doc_text(o, kRecAttributes, doc.attribute_names);
    if (!doc.units_text.empty()) doc_text(o, kRecUnits, doc.units_text);
    if (!doc.comments_text.empty()) doc_text(o, kRecComments, doc.comments_text);
    if (!doc.estimation_file.empty()) doc_text(o, kRecEstimation, doc.estimation_file);
    for (int slot = 0; slot < 2; ++slot) {
        const bool has = slot == 0 ? doc.has_include_1 : doc.has_include_2;
        const std::string& name = slot == 0 ? doc.include_path_1 : doc.include_path_2;
        if (!has) continue;
        // A name of 255 characters is the longest that leaves room for a zero in the field of 256
        // bytes.
        if (name.size() >= kPathPartSize) raise_error_text("Program file name too long: " + name);
        o.u16(slot == 0 ? kRecDataProgram : kRecCalcProgram);
        // Leaves the drive (3 bytes) and the folder (256) empty, then come the name and an empty
        // extension, each 256 bytes wide: 3 + 3 * 256 = 771 bytes after the type. With an empty
        // drive the reader does not offer an include file.
        o.zeros(3 + kPathPartSize);
        o.raw(name.data(), name.size());
        o.zeros(kPathPartSize - name.size());
        o.zeros(kPathPartSize);
    }
    if (const ModelNode* s = doc.strategy.node) {
        // Columns and rows are cut at 12, the most the reader accepts and the size up to which it
        // fills the table.
        const int c = std::min<int>(doc.strategy.column_count, 12);
        // The rows are the states of the node that owns the table, so the row count is not kept in
        // the strategy itself.
        const int r = std::min<int>(s->state_count, 12);
        o.u16(kRecStrategy);
        o.u32(s->object_id);
        o.u16(static_cast<std::uint16_t>(c));
        o.u16(static_cast<std::uint16_t>(r));
        // Both lengths come before the identifiers and cells, while the texts themselves follow
        // after them; the reader has to carry the lengths along.
        o.i16(text_length(doc.strategy.title));
        o.i16(text_length(doc.strategy.subtitle));
        o.u8(0);
        for (int k = 0; k < c; ++k) o.u32(id_of(doc.strategy.columns[k]));
        for (int row = 0; row < r; ++row)
            for (int k = 0; k < c; ++k) o.i16(doc.strategy.cells[row][k]);
        o.text(doc.strategy.title.data(), doc.strategy.title.size());
        o.text(doc.strategy.subtitle.data(), doc.strategy.subtitle.size());
        for (const LogFont& f : doc.strategy.fonts) whole_logfont(o, f);
    }
    // Sources of older spreadsheet files first, then workbook and database sources.
    const std::pair<const LinkSource*, std::uint16_t> source_lists[] = {{doc.lotus_link_sources, kRecLotusSource},
                                                                       {doc.link_sources, kRecLinkSource}};
    // Both lists share one layout and differ in the type. Within a list the order is kept, and the
    // reader rebuilds its list in file order.
    for (const auto& [first, record] : source_lists) {
        for (const LinkSource* s = first; s; s = s->next) {
            // A source without a name is written with length 0, and the reader turns an empty name
            // back into a null pointer.
            const std::int16_t n = text_length(s->name);
            o.u16(record);
            o.i16(n);
            o.u16(s->calc_count);
            o.u32(s->object_id);
            o.i16(s->init_count);
            o.u16(s->flags);
            o.text(s->name ? s->name : "", static_cast<std::size_t>(n));
        }
    }
    // Goes through the nodes kind by kind. number_as_written() in the reader numbers the objects
    // in this same order, so a change here needs the same change there.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next) write_node(o, n);
    // An arc record does not contain the arc's own identifier. Its text is found through its place
    // in the file, right after the arc.
    for (const ModelArc* a = doc.arc_first; a; a = a->next) {
        o.u16(kRecArc);
        o.f64(a->label_x);
        o.f64(a->label_y);
        o.f64(a->length);
        o.u32(id_of(a->from));
        o.u32(id_of(a->to));
        o.u32(a->flags & kArcFlagMask);
        if (a->text) owned_text(o, kRecArcText, a->object_id, a->text);
    }
    // A default tree is not stored, because finish() has it generated from the diagram after a
    // read.
    if (!(doc.doc_flags & kDocDefaultTree))
        for (const TreeNode* t = doc.tree_first; t; t = t->next) write_tree_node(o, t, version);
    for (const TextBlock* b = doc.block_first; b; b = b->next) {
        o.u16(kRecTextBlock);
        o.f64(b->cx);
        o.f64(b->cy);
        font_record(o, b->nominal_font);
        o.u32(b->flags & kBlockFlagMask);
        o.i16(b->text_length);
        o.text(b->text, static_cast<std::size_t>(b->text_length));
    }
    // The explicit move is needed: bytes is a member and not a local variable, so a plain return
    // would copy the whole file image.
    return std::move(o.bytes);
}

}  // namespace jov

namespace jov {

namespace {

// ---- reading -------------------------------------------------------------------------------

[[noreturn]] void damaged(const std::string& what, std::size_t at) {
    // Ends the read with the byte offset where the trouble was noticed. Record handlers mostly
    // pass the offset of the record's type; In passes its current position.
    raise_error_text("Model file damaged: " + what + " at byte " + std::to_string(at) + ".");
}

// A cursor over bytes it does not own; the buffer must outlive it. Reads go through need(), which
// keeps pos_ at or below size_, so left() cannot wrap around.
class In {
public:
    In(const unsigned char* d, std::size_t n) : data_(d), size_(n) {}
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return size_ - pos_; }
    void need(std::size_t n) const {
        // Compares with what is left instead of adding n to the position, so a huge length from
        // the file cannot overflow the sum.
        if (n > left()) damaged("a record is cut short", pos_);
    }
    std::uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        // The first byte is the low one: 34 12 gives 0x1234.
        const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        // The low half is read in a statement of its own. In one expression the compiler could
        // choose which of the two reads runs first, and the halves could be swapped.
        const std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() {
        // Two statements for the same reason as in u32(): the order of the reads is the order of
        // the bytes.
        const std::uint64_t lo = u32();
        const std::uint64_t b = lo | (static_cast<std::uint64_t>(u32()) << 32);
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    float f32() {
        const std::uint32_t b = u32();
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
    // Gives a pointer into the buffer without copying. A caller that keeps the bytes has to copy
    // them to memory of its own.
    const unsigned char* take(std::size_t n) {
        need(n);
        const unsigned char* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // A text of n characters and its zero (the zero is not checked).
    std::string text(std::int64_t n) {
        // The parameter has 64 bits so that a signed 16-bit length and an unsigned 32-bit one both
        // fit. Without the check for negatives, the conversion to size_t would turn -2 into an
        // enormous length.
        if (n < 0) damaged("a negative text length", pos_);
        const auto* p = take(static_cast<std::size_t>(n) + 1);
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Takes the 50 bytes font_record writes and widens the five numbers back to 32 bits with their
// sign, so a negative height stays negative.
LogFont read_font_record(In& in) {
    LogFont f{};
    f.height = in.i16();
    f.width = in.i16();
    f.escapement = in.i16();
    f.orientation = in.i16();
    f.weight = in.i16();
    for (std::uint8_t* b : {&f.italic, &f.underline, &f.strike_out, &f.char_set, &f.out_precision,
                            &f.clip_precision, &f.quality, &f.pitch_and_family})
        *b = in.u8();
    std::memcpy(f.face_name, in.take(32), 32);
    // The name may fill its 32 bytes without a zero in a file; setting the last byte keeps later
    // string functions inside the field.
    f.face_name[31] = '\0';
    return f;
}

// Takes the 60 bytes written by whole_logfont.
LogFont read_whole_logfont(In& in) {
    LogFont f{};
    for (std::int32_t* v : {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight})
        *v = in.i32();
    for (std::uint8_t* b : {&f.italic, &f.underline, &f.strike_out, &f.char_set, &f.out_precision,
                            &f.clip_precision, &f.quality, &f.pitch_and_family})
        *b = in.u8();
    std::memcpy(f.face_name, in.take(32), 32);
    f.face_name[31] = '\0';
    return f;
}

// One use of this class reads one file. node_, arc_ and tree_ hold the object made last, to which
// the parts that follow belong. The maps lead from the file's identifiers to the new objects,
// while the flags and identifiers collected on the way are settled in finish().
class Reader {
public:
    Reader(CDrawDoc& doc, In& in, int version, const ModelReadOptions& options)
        : doc_(doc),
          in_(in),
          version_(version),
          combine_(options.combine),
          keep_objective_(options.keep_objective),
          first_object_id_(doc.last_object_id) {}

    // Checks the signature, hands on one record after another and finishes the model. The loop
    // ends at kRecordEnd or when fewer than two bytes are left.
    void run() {
        const auto* sig = in_.left() >= 8 ? in_.take(8) : nullptr;
        if (!sig || std::memcmp(sig, kModelFileSignature, 8) != 0)
            damaged("the signature is missing", 0);
        // Has to run before the first record, since it marks whatever the document holds at this
        // moment as having been there before.
        if (combine_) begin_combine();
        while (in_.left() >= 2) {
            // The offset of the type, remembered for error messages; the handlers have moved the
            // cursor on by the time they find a fault.
            const std::size_t at = in_.pos();
            const std::uint16_t type = in_.u16();
            if (type == kRecordEnd) break;
            record(type, at);
        }
        finish();
    }

private:
    // For parts that need a node in front of them. Fails when no node has been read yet; otherwise
    // it gives the latest one.
    ModelNode* need_node(std::size_t at) {
        if (!node_) damaged("a node record's part without its node", at);
        return node_;
    }
    TreeNode* need_tree(std::size_t at) {
        if (!tree_) damaged("a tree node record's part without its tree node", at);
        return tree_;
    }
    // Puts a text into the document's pool, so that it lives as long as the document and not as
    // long as the record's string.
    char* copy(const std::string& s) {
        return pool_strdup_checked(doc_.pool, s.data(), static_cast<std::uint32_t>(s.size()));
    }
    // The owner's identifier is read just to get past it; the place in the file decides the owner.
    std::string owned_text() {
        in_.u32();
        return in_.text(in_.i16());
    }
    // The same for old records, whose owner identifier has 16 bits.
    std::string short_owned_text() {
        in_.u16();
        return in_.text(in_.i16());
    }
    // A fixed-size text field: the text up to its first zero.
    std::string field(std::size_t n) {
        const char* p = reinterpret_cast<const char*>(in_.take(n));
        // strnlen stops at the field's end, so a field filled without a zero gives all its n
        // characters.
        return std::string(p, strnlen(p, n));
    }

    // ---- the model-level texts, with the rules for combining
    void take_text(std::string& target, const std::string& incoming, const char* question, bool keepable,
                   bool* refused = nullptr) {
        // A plain read replaces the text, even by an empty one. When combining, an empty text of
        // the document takes the incoming one without a question, unless the text is keepable and
        // the options say to keep the document's own.
        if (!combine_ || (target.empty() && !(keepable && keep_objective_))) {
            if (!combine_ || !incoming.empty()) target = incoming;
            return;
        }
        if (target.empty()) return;  // kept: the workspace's own
        if (keepable && keep_objective_) return;
        if (incoming.empty()) return;
        // Reached when combining with both texts present. A refusal is reported through refused,
        // because the caller may have more to undo than the text.
        if (ask_yes_no(question))
            target = incoming;
        else if (refused)
            *refused = true;
    }

    // Derives a display unit from a font height: 254 per inch means tenths of a millimetre. A
    // height of -16 at zoom 1 and 96 pixels per inch is -42.3, rounded to -42 and stored as 42.
    void display_unit(const LogFont& base, double zoom, double& unit, bool tree, bool only_unset) {
        const int ppi = doc_.Canvas().pixels_per_inch();
        const double height = std::fabs(static_cast<double>(
            round_to_int(static_cast<double>(base.height) * zoom * 254.0 / static_cast<double>(ppi))));
        // The tree's unit is set in each case. The diagram's unit is set while it is negative,
        // which stands for unset, or when it would move by at least 1 and only_unset does not
        // forbid it.
        if (tree)
            unit = height;
        else if (unit < 0 || (!only_unset && std::fabs(unit - height) >= 1.0))
            unit = height;
    }

    // An old header's display font, turned into the default font and a zoom.
    void scale_font_to_default(const LogFont& shown, LogFont& base, double& zoom) {
        // Expresses an old font height as a zoom of the default font. With a default height of -16
        // at 96 pixels per inch, which is 42.3 tenths of a millimetre, a stored height of -85
        // gives a zoom of about 2.
        const ModelCanvas& canvas = doc_.Canvas();
        const LogFont def = canvas.default_text_font();
        const double ppi = canvas.pixels_per_inch();
        const double def_height = std::fabs(static_cast<double>(def.height)) * 254.0 / ppi;
        zoom = def_height > 0 ? std::fabs(static_cast<double>(shown.height)) / def_height : 1.0;
        // In a Windows font description a positive height means the whole character cell and a
        // negative one the characters alone, so a positive height is scaled down to be comparable.
        if (shown.height > 0) zoom *= 0.85;
        // A zoom within five percent of 1 becomes exactly 1, which hides small differences caused
        // by rounding.
        if (zoom > 0.95 && zoom < 1.05) zoom = 1.0;
        base = def;
    }

    // Brings the values that depend on fonts and zooms up to date, so it has to run after both
    // have been stored.
    void header_done(bool old_form) {
        display_unit(doc_.tree_base_font, doc_.tree_zoom, doc_.tree_unit, true, false);
        display_unit(doc_.infl_base_font, doc_.infl_zoom, doc_.infl_unit, false, old_form);
        doc_.ApplyTreeFontMetrics();
    }

    // Reads three header forms. The current one and 7109 have the same fields in the same order,
    // but fonts of the latter are turned into default fonts with a zoom. Form 3109 has no key and
    // no zooms.
    void header(std::uint16_t type) {
        std::string objective;
        if (type == kRecOldHeader3109) {
            const std::uint16_t flags = in_.u16();
            const LogFont infl = read_font_record(in_);
            const LogFont tree = read_font_record(in_);
            // These eight bytes are not used, but they have to be consumed to reach the attribute
            // count.
            in_.take(8);
            // This form brings no key, so the current time is taken for it.
            doc_.key = static_cast<std::int32_t>(current_time());
            doc_.doc_flags = (doc_.doc_flags & ~kHeaderFlagMask) | (flags & kHeaderFlagMask);
            doc_.attribute_count = in_.i16();
            objective = in_.text(in_.i16());
            scale_font_to_default(infl, doc_.infl_base_font, doc_.infl_zoom);
            scale_font_to_default(tree, doc_.tree_base_font, doc_.tree_zoom);
        } else {
            doc_.key = static_cast<std::int32_t>(in_.u32());
            // Clears the masked bits first and then sets those of the file, so a flag that is off
            // in the file is switched off in the document too.
            doc_.doc_flags = (doc_.doc_flags & ~kHeaderFlagMask) | (in_.u16() & kHeaderFlagMask);
            const LogFont infl = read_font_record(in_);
            const LogFont tree = read_font_record(in_);
            const float infl_zoom = in_.f32();
            const float tree_zoom = in_.f32();
            doc_.attribute_count = in_.i16();
            objective = in_.text(in_.i16());
            if (type == kRecHeader) {
                doc_.infl_base_font = infl;
                doc_.tree_base_font = tree;
                doc_.infl_zoom = infl_zoom;
                doc_.tree_zoom = tree_zoom;
            } else {
                // The zooms stored in this form were read to keep the cursor in place; they are
                // not used, because the zoom follows from the font height.
                scale_font_to_default(infl, doc_.infl_base_font, doc_.infl_zoom);
                scale_font_to_default(tree, doc_.tree_base_font, doc_.tree_zoom);
            }
        }
        take_text(doc_.objective_text, objective,
                  "Overwrite existing objective with objective from model you are combining?", true);
        header_done(type == kRecOldHeader3109);
    }

    // ---- program paths: the file name is all a model keeps
    void program_path(std::uint16_t type, const std::string& drive, const std::string& folder,
                      const std::string& name, const std::string& extension, bool short_form) {
        const bool data = type == kRecDataProgram;
        std::string& slot = data ? doc_.include_path_1 : doc_.include_path_2;
        bool& has = data ? doc_.has_include_1 : doc_.has_include_2;
        // When combining, a program of the same slot is replaced after a yes. On no, the slot
        // stays untouched and no include file is offered. Paths in the short form skip the
        // question.
        if (combine_ && has && !short_form) {
            const char* kind = data ? "data definition" : "calculation";
            if (!ask_yes_no(std::string("Substitute Jov ") + kind + " program from model you are combining for existing Jov " +
                            kind + " program?"))
                return;
        }
        // A full path is present when both drive and extension are filled. Records made by the
        // writer here leave both empty, so they lead to no offer.
        if (!drive.empty() && !extension.empty()) offer_include_file(drive + folder + name + extension, name + extension);
        slot = extension.empty() || drive.empty() ? name : name + extension;
        if (!drive.empty() && !extension.empty()) slot = name;
        has = true;
    }

    // Offers the include file a path record names with its full path as a new program of the
    // model's workspace. Only a regular file is offered, and it is read only after a user's yes: in
    // batch and automation mode nobody answers, so nothing a workspace names is taken in.
    void offer_include_file(const std::string& windows_path, const std::string& title) {
        const std::string path = native_path(windows_path);
        int fd = -1;
        // The file is opened to find out whether it exists and is a regular file, and it is closed
        // again before the user is asked.
        if (open_regular_file(path, fd) != 0) {
            show_warning("Could not find include file " + windows_path +
                         ".  You should import the file into the project before running an analysis.");
            return;
        }
        ::close(fd);
        // In batch mode the read goes on without the file; the warning above is still given there
        // when the file is not found.
        if (error_state.batch_mode) return;
        if (!ask_yes_no("Do you want to add the include file " + windows_path + " to the project?")) return;
        std::string text;
        // The size limit applies to the whole file, before the cut at a form feed. A file that
        // cannot be read is a warning here, and the model still loads.
        if (const int error = read_whole_file(path, text, kMaxProgramFileSize); error != 0) {
            show_warning(read_error_text(windows_path, error));
            return;
        }
        // The program text ends at the first form feed; whatever follows it in the file is not
        // loaded.
        const std::size_t form_feed = text.find('\x0C');
        if (form_feed != std::string::npos) text.resize(form_feed);
        if (!doc_.workspace) raise_engine_error(kErrInsufficientResources);
        CEditTextDoc& program = doc_.workspace->AddProgram(title);
        // The editor is emptied before the text is loaded, so the program holds the file's text
        // and nothing from before.
        clear_program_text(program.editor);
        load_program_text(program.editor, text);
    }

    // ---- link sources
    void link_source(const std::string& name, std::uint16_t calc, std::uint32_t id, std::int16_t init,
                     std::uint16_t flags) {
        // The memory comes raw from the pool and is cleared at once, so pointers that are not set
        // below start as null.
        auto* s = static_cast<LinkSource*>(pool_alloc_checked(doc_.pool, sizeof(LinkSource)));
        std::memset(s, 0, sizeof(LinkSource));
        s->calc_count = calc;
        // The file's identifier serves lookups during the read. The source gets a fresh object
        // identifier further down, since when combining the file's numbers may already be in use.
        s->file_id = id;
        s->init_count = init;
        s->flags = flags;
        std::string stored = name;
        // Sources with flag 0x1 from before version 5 have their "|-1" marks rewritten to
        // "|-2147483648", the smallest 32-bit integer. The search goes on 12 characters further,
        // which is the length of the replacement: "a|-1|-1" has both marks changed.
        if (version_ < 5 && (flags & 0x1))
            for (std::size_t at = stored.find("|-1"); at != std::string::npos; at = stored.find("|-1", at + 12))
                stored.replace(at, 3, "|-2147483648");
        s->name = stored.empty() ? nullptr : copy(stored);
        s->reserved[0] = s->reserved[1] = -1;
        s->object_id = doc_.NextObjectId();
        // The sources keep the order of the file (the writer writes the list from its first
        // element), ahead of those the document held before the read.
        LinkSource** at = last_source_ ? &last_source_->next : &doc_.link_sources;
        // Inserts behind the last source of this read: a document holding X that reads A and B
        // ends with A, B, X.
        s->next = *at;
        *at = s;
        last_source_ = s;
        (flags & 0x1 ? doc_.current_database_source : doc_.current_spreadsheet_source) = s;
        // Definitions and node links that come later in the file find the source through this
        // entry.
        sources_[s->file_id] = s;
        link_seen_ = true;
    }

    // These sources are not kept. The flag makes definition() drop the definitions that follow,
    // since they may name a source that is not in the map.
    void lotus_source() {
        lotus_seen_ = true;
        show_warning("Lotus 1-2-3 links are no longer supported. Contact technical support to discuss migration alternatives.");
    }

    // ---- nodes and their parts
    void node(int kind, std::uint32_t id, std::uint32_t flags, double x, double y, const std::string& name,
              std::size_t at) {
        if (name.size() > 0x7FFF) damaged("a name longer than its field", at);
        // new_model_node is told the length of the name, and the copy below fills exactly that
        // many characters.
        ModelNode* n = new_model_node(doc_.pool, static_cast<std::int16_t>(name.size()));
        if (!n) raise_engine_error(kErrInsufficientMemory);
        std::memcpy(n->name, name.data(), name.size());
        n->kind = kind;
        // The file's identifier stays beside the new object identifier; arcs, tree nodes and the
        // strategy table refer to the former.
        n->file_id = id;
        n->flags = flags & ~kNodeSharedDefinition2;  // the mark of a definition by a dropped link kind
        n->role_flags |= kRoleRead;
        n->cx = x;
        n->cy = y;
        // x and y are rounded copies of cx and cy. Code that moves a node has to change both
        // pairs, as end_combine() does.
        n->x = round_to_int(x);
        n->y = round_to_int(y);
        n->object_id = doc_.NextObjectId();
        doc_.LinkNode(n);
        // Makes the node reachable for later references by identifier, and for the parts that
        // follow as the current node.
        nodes_[id] = n;
        node_ = n;
    }

    // Used where the file has no usable default state. A chance node takes its middle state: 3
    // states give 1, 4 give 1, 5 give 2. With a single state the value is -1. The notice lets the
    // workspace be told about it after the read.
    void default_state_of(ModelNode* n) {
        if (n->kind == kChanceNode)
            n->default_state = n->state_count == 1 ? -1 : (n->state_count + 1) / 2 - 1;
        else
            n->default_state = 0;
        doc_.load_notices |= kNoticeDefaultStates;
    }

    // Fills in the states of the current node. Older records come without a default and have
    // has_default false, so the default is chosen here.
    void states(std::uint16_t count, std::int16_t def, bool has_default, const std::string& names, std::size_t at) {
        ModelNode* n = need_node(at);
        if (count > 0x7FFF) damaged("a state count out of range", at);
        // A second record for the same node replaces the first, whose names go back to the pool.
        if (n->state_names) pool_free(doc_.pool, n->state_names);
        n->state_names = copy(names);
        n->state_names_size = static_cast<std::int32_t>(names.size());
        n->state_count = static_cast<std::int16_t>(count);
        if (has_default)
            n->default_state = def;
        else
            default_state_of(n);
    }

    void table(ModelNode* n, int t, std::uint32_t count, std::uint32_t size, const unsigned char* bytes,
               std::size_t at, bool short_rows) {
        // A table is a row of count 4-byte offsets followed by the texts. Comparing count with
        // size / 4 proves that the offsets fit the block and that 4 * count cannot overflow.
        if (size > kPoolMaxChunk || size > 0x7FFFFFFF || count > size / 4)
            damaged("a data table count out of range", at);
        std::vector<char> rebuilt;
        const char* data = reinterpret_cast<const char*>(bytes);
        if (short_rows && n->kind == kChanceNode && n->state_count >= 2 && t == 0) {
            // Rows stored without their last entry get it back as an empty text.
            const std::uint32_t m = static_cast<std::uint32_t>(n->state_count - 1);
            // m is the number of stored entries per row. With 3 states m is 2, so 4 stored entries
            // make 2 rows, and the rebuilt table has 6 entries. A count that is no multiple of m
            // cannot be cut into rows.
            if (count % m != 0) damaged("a probability table whose rows do not fit its states", at);
            const std::uint32_t k = count / m;
            std::vector<std::string> texts;
            // The texts are taken one after another from the end of the offsets; the stored
            // offsets are not consulted, as the table gets new ones.
            std::size_t p = 4ull * count;
            for (std::uint32_t i = 0; i < count; ++i) {
                // The search is limited to the bytes left in the table, so a last text without its
                // zero is reported instead of being read past the end.
                const void* zero = p < size ? std::memchr(data + p, 0, size - p) : nullptr;
                if (!zero) damaged("a data table whose texts are cut short", at);
                const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(zero) - (data + p));
                texts.emplace_back(data + p, len);
                p += len + 1;
            }
            const std::uint32_t new_count = count + k;
            // Reserves the offsets in front, filled with zeros, and lets the texts grow behind
            // them. For 6 entries the first text starts at byte 24.
            rebuilt.assign(4ull * new_count, 0);
            std::uint32_t slot = 0;
            auto put = [&](const std::string& s) {
                const std::uint32_t off = static_cast<std::uint32_t>(rebuilt.size());
                // The offset is stored before the text is appended, and data() is asked for anew
                // in each call, because appending may move the vector's memory.
                std::memcpy(rebuilt.data() + 4 * slot++, &off, 4);
                rebuilt.insert(rebuilt.end(), s.begin(), s.end());
                rebuilt.push_back('\0');
            };
            for (std::uint32_t r = 0; r < k; ++r) {
                for (std::uint32_t i = 0; i < m; ++i) put(texts[r * m + i]);
                put(std::string());
            }
            // From here on count, size and data describe the rebuilt table, so the check and the
            // copy below treat both forms alike.
            count = new_count;
            size = static_cast<std::uint32_t>(rebuilt.size());
            data = rebuilt.data();
        }
        // A count of 0 is settled after the last record; any other table must hold its texts.
        if (count > 0 && !decode_string_table(data, static_cast<std::int32_t>(count), static_cast<std::int32_t>(size)))
            damaged("a data table whose offsets point outside it", at);
        if (n->tables[t]) pool_free(doc_.pool, n->tables[t]);
        // At least one byte is requested, so a table of size 0 still has a block, and finish() can
        // find it by its pointer together with its entry count of 0.
        n->tables[t] = static_cast<char*>(pool_alloc_checked(doc_.pool, std::max<std::uint32_t>(size, 1)));
        std::memcpy(n->tables[t], data, size);
        n->table_entries[t] = static_cast<std::int32_t>(count);
        n->table_bytes[t] = static_cast<std::int32_t>(size);
        // The right count depends on the states of the preceding nodes, and their arcs are not
        // read yet.
        if (t == 0 && count == 0) empty_table0_ = true;
        if (t == 1) drop_dummy_data(n);
    }

    // A dummy node holds no data: its table 1 is dropped after OK, Cancel fails the read.
    void drop_dummy_data(ModelNode* n) {
        if (!(n->flags & kNodeDummy) || !n->HasData()) return;
        // The user is asked for each such node. Cancel ends the whole read through an error
        // without a text.
        if (!ask_ok_cancel("Data not loaded for dummy node \"" + n->GetName(true) + "\""))
            raise_error_text(static_cast<const char*>(nullptr));
        pool_free(doc_.pool, n->tables[1]);
        n->tables[1] = nullptr;
        n->table_entries[1] = n->table_bytes[1] = 0;
    }

    // Reads the head common to the table records. t_or_by_kind is the table's index, or -1 in old
    // records that leave it to the node: table 1 for a value node, table 0 for another. wide_owner
    // tells whether the skipped owner identifier has 32 or 16 bits.
    void table_record(int t_or_by_kind, std::size_t at, bool wide_owner, bool short_rows) {
        ModelNode* n = need_node(at);
        if (wide_owner)
            in_.u32();
        else
            in_.u16();
        const std::uint32_t count = in_.u32();
        const std::uint32_t size = in_.u32();
        // Checked before the bytes are taken, so the message names the table and the offset of its
        // record.
        if (size > in_.left()) damaged("a data table longer than the file", at);
        const auto* bytes = in_.take(size);
        const int t = t_or_by_kind >= 0 ? t_or_by_kind : (n->kind == kValueNode ? 1 : 0);
        table(n, t, count, size, bytes, at, short_rows);
    }

    // The text has already been read by the caller, so returning early leaves the cursor at the
    // next record.
    void definition(std::uint32_t owner, const std::string& text, std::size_t at) {
        ModelNode* n = need_node(at);
        // After a Lotus source the owner may be a source that was not kept. Looking it up would
        // then report damage for a file that is merely old, so this test has to come first.
        if (lotus_seen_) return;
        auto s = sources_.find(owner);
        if (owner != 0 && s == sources_.end()) damaged("a definition whose source is not in the file", at);
        n->definition = copy(text);
        n->definition_source = owner ? s->second : nullptr;
    }

    void arc(double lx, double ly, double length, std::uint32_t from, std::uint32_t to, std::uint32_t flags,
             std::size_t at, bool old_value_arc) {
        // Both ends must have been read already, which is why the nodes stand before the arcs in a
        // file.
        auto f = nodes_.find(from), t = nodes_.find(to);
        if (f == nodes_.end() || t == nodes_.end()) damaged("an arc whose end nodes are not in the file", at);
        if (f->second == t->second) damaged("an arc from a node to itself", at);
        // Arcs of record 3004 into a chance node did not say what they influence, so it is derived
        // here: probabilities in each case, and values if the target is marked independent.
        if (old_value_arc && t->second->kind == kChanceNode) {
            flags |= kArcProbabilities;
            if (t->second->flags & kNodeIndependent)
                flags |= kArcValues;
            else
                flags &= ~kArcValues;
        }
        // The flags are complete before the arc is made, because NewArc receives them.
        ModelArc* a = doc_.NewArc(flags, f->second, t->second);
        if (!a) raise_engine_error(kErrInsufficientMemory);
        a->label_x = lx;
        a->label_y = ly;
        a->length = length;
        a->length_units = round_to_int(length);
        arc_ = a;
    }

    // Makes a tree node from fields its callers have read in their various layouts. It reads the
    // branch count and the branches itself, so a caller must have consumed everything in front of
    // the count.
    void tree_node(std::uint32_t id, std::uint32_t parent, std::uint32_t perform, std::uint32_t model,
                   std::uint32_t set_event, std::uint16_t kind, std::uint32_t flags, double x, double y, double bx,
                   std::uint32_t objective, std::size_t at) {
        const std::int16_t n = in_.i16();
        if (n < 0) damaged("a negative branch count", at);
        // The set event itself is not kept; the notice reports that it was there.
        if (set_event) doc_.load_notices |= kNoticeSetEvents;
        TreeNode* t = doc_.NewTreeNode(static_cast<std::uint16_t>(flags), n);
        t->file_id = id;
        // A parent or a performed subtree may come later in the file, so their identifiers are
        // kept here until link_tree() can resolve them.
        tree_links_[t] = {parent, perform};
        t->tree_kind = kind;
        // NewTreeNode gets the low 16 bits of the flags; the full 32 bits are stored here.
        t->flags = flags;
        t->x = x;
        t->y = y;
        t->branch_x = bx;
        t->objective_index = objective;
        if (flags & kTreeTextBranches) {
            // Matches the number of bytes written: 2 for n = 0 or 1, and n + 1 above that.
            const std::size_t len = static_cast<std::size_t>(std::max(n - 1, 0)) + 2;
            std::memcpy(t->branches, in_.take(len), len);
            // Ends the text behind the bytes read, or at n + 1 if that comes first. For n = 3 four
            // bytes are read and the zero goes to index 4, the last of the n + 2 bytes of the
            // block.
            reinterpret_cast<char*>(t->branches)[std::min<std::size_t>(len, static_cast<std::size_t>(n) + 1)] = 0;
        } else {
            for (int i = 0; i < n; ++i) t->branches[i] = in_.i16();
            // A node without branches still has two bytes of data in the file, which have to be
            // skipped.
            if (n == 0) in_.u16();
        }
        t->ix = round_to_int(x);
        t->iy = round_to_int(y);
        t->branch_ix = round_to_int(bx);
        // 0 means no model node. Otherwise the node must have been read before and must not be a
        // value node.
        if (model) {
            auto m = nodes_.find(model);
            if (m == nodes_.end() || m->second->kind == kValueNode)
                damaged("a tree node whose model node is not in the file", at);
            t->model_node = m->second;
        }
        // Parents are looked up by identifier, so two tree nodes with the same one would make the
        // links ambiguous.
        if (!trees_.emplace(id, t).second) damaged("two tree nodes with one identifier", at);
        doc_.AppendTreeNode(t);
        tree_ = t;
    }

    void text_block(TreeNode* owner, double x, double y, const LogFont& font, std::uint32_t flags,
                    const std::string& text, std::size_t at) {
        if (text.size() > 0x7FFF) damaged("a text longer than its field", at);
        TextBlock* b = new_text_block(doc_.pool, static_cast<std::int16_t>(text.size()));
        if (!b) raise_engine_error(kErrInsufficientMemory);
        std::memcpy(b->text, text.data(), text.size());
        b->cx = x;
        b->cy = y;
        b->x = round_to_int(x);
        b->y = round_to_int(y);
        b->nominal_font = font;
        // The block starts out with its nominal font also as the font in use.
        b->font = font;
        b->flags = flags;
        b->object_id = doc_.NextObjectId();
        if (owner) {
            if (owner->text_block) damaged("a second text block of one tree node", at);
            // For a block owned by a tree node prev points to that node, and the block is not in
            // the document's list. Code that walks the list therefore does not meet it and has to
            // reach it through the tree node.
            b->prev = owner;
            owner->text_block = b;
        } else {
            b->prev = doc_.block_last;
            if (doc_.block_last)
                doc_.block_last->next = b;
            else
                doc_.block_first = b;
            doc_.block_last = b;
        }
        // Runs last, since the measurement needs the text and font set above.
        measure_text_block(doc_.Canvas(), *b);
    }

    // Works on a copy, so the document's base font is not underlined along with the block.
    LogFont underlined_tree_font() const {
        LogFont f = doc_.tree_base_font;
        f.underline = 1;
        return f;
    }

    // Offers the type to the four groups in turn. A group that does not know it returns false
    // without moving the cursor, so the next one starts at the same place.
    void record(std::uint16_t type, std::size_t at) {
        if (document_record(type, at) || node_record(type, at) || arc_record(type, at) || tree_record(type, at))
            return;
        switch (type) {
        // Types of formats from before 3.0. They get a message of their own, so the user learns
        // that the file is old and not broken.
        case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        case 100: case 101: case 106: case 107: case 109:
        case 1000: case 1001: case 1002: case 1003: case 1004:
            show_warning("File contains records from a pre 3.0 file format. Contact support for assistance.");
            raise_error_text("Model file refused: records from a pre 3.0 file format at byte " + std::to_string(at) +
                             ".");
        default:
            // An unknown record cannot be skipped, because nothing in the file tells its length.
            damaged("an unknown record type " + std::to_string(type), at);
        }
    }

    // The document's own records: header, identity, settings, programs, strategy and link sources.
    // False when the type is not one of them.
    bool document_record(std::uint16_t type, std::size_t at) {
        switch (type) {
        case kRecHeader:
        case kRecOldHeader7109:
        case kRecOldHeader3109:
            header(type);
            return true;
        case kRecDocumentId:
            doc_.document_file_id = in_.u32();
            return true;
        case kRecConstraint:
            take_text(doc_.constraint_text, in_.text(in_.i16()),
                      "Overwrite existing constraint function with constraint function from model you are combining?",
                      false);
            return true;
        case kRecAttributes: {
            bool refused = false;
            const bool had = !doc_.attribute_names.empty();
            take_text(doc_.attribute_names, in_.text(in_.i16()),
                      "Overwrite existing attributes with attributes from model you are combining?", true, &refused);
            if (combine_ && keep_objective_ && (had || doc_.attribute_names.empty())) attributes_kept_ = true;
            // The header has already put the file's attribute count into the document. The flag
            // makes end_combine() restore the earlier count, so that it fits the names that were
            // kept.
            if (refused) attributes_refused_ = true;
            return true;
        }
        case kRecUnits:
            take_text(doc_.units_text, in_.text(in_.i16()),
                      "Overwrite existing units with units from model you are combining?", false);
            return true;
        case kRecComments: {
            const std::string text = in_.text(in_.i16());
            // Comments are the one text joined instead of replaced when combining: the new text
            // follows the old after an empty line, and no question is asked.
            if (combine_ && !doc_.comments_text.empty())
                doc_.comments_text += "\r\n\r\n" + text;
            else
                doc_.comments_text = text;
            return true;
        }
        case kRecEstimation:
            doc_.estimation_file = in_.text(in_.i16());
            return true;
        case kRecDataProgram:
        case kRecCalcProgram: {
            // The initialisers of one declaration run from left to right, so the four parts are
            // read in file order. Passing the reads directly as call arguments would leave that
            // order open.
            const std::string drive = field(3), folder = field(kPathPartSize), name = field(kPathPartSize),
                              ext = field(kPathPartSize);
            program_path(type, drive, folder, name, ext, false);
            return true;
        }
        case kRecOldDataProgram:
        case kRecOldCalcProgram: {
            // The old short form has narrower fields, 3 + 130 + 9 + 5 = 147 bytes in all.
            const std::string drive = field(3), folder = field(130), name = field(9), ext = field(5);
            program_path(type == kRecOldDataProgram ? kRecDataProgram : kRecCalcProgram, drive, folder, name, ext,
                         true);
            return true;
        }
        case kRecStrategy: {
            // The table comes before the nodes in a file, so its owner and columns are kept as
            // identifiers until finish() can look them up.
            strategy_owner_ = in_.u32();
            const std::uint16_t c = in_.u16();
            const std::uint16_t r = in_.u16();
            const std::int16_t t = in_.i16();
            const std::int16_t u = in_.i16();
            in_.u8();
            // Tested before a column or cell is stored; the document's table would otherwise be
            // written outside the 12 by 12 range the writer keeps to.
            if (c > 12 || r > 12) damaged("a strategy table of more than 12 columns or rows", at);
            doc_.strategy.column_count = c;
            strategy_columns_.assign(c, 0);
            // One identifier per column, each of which has to name a decision node, as finish()
            // verifies.
            for (auto& id : strategy_columns_) id = in_.u32();
            for (int row = 0; row < r; ++row)
                for (int k = 0; k < c; ++k) doc_.strategy.cells[row][k] = in_.i16();
            doc_.strategy.title = in_.text(t);
            doc_.strategy.subtitle = in_.text(u);
            for (LogFont& f : doc_.strategy.fonts) f = read_whole_logfont(in_);
            strategy_seen_ = true;
            return true;
        }
        case kRecLotusSource: {
            const std::int16_t n = in_.i16();
            // Skips the calculation count, identifier, initial count and flags, 2 + 4 + 2 + 2 = 10
            // bytes, the same fields a kept link source has.
            in_.take(10);
            in_.text(n);
            lotus_source();
            return true;
        }
        case kRecLinkSource: {
            const std::int16_t n = in_.i16();
            const std::uint16_t calc = in_.u16();
            const std::uint32_t id = in_.u32();
            const std::int16_t init = in_.i16();
            const std::uint16_t flags = in_.u16();
            // The name is the last field although its length came first. It is also the one
            // argument that reads from the file, so the order in which arguments are evaluated
            // does not matter.
            link_source(in_.text(n), calc, id, init, flags);
            return true;
        }
        // Old sources with 16-bit identifiers and neither initial count nor flags. The types
        // ending in 116 are Lotus sources: their fields are read to get past them and then
        // dropped.
        case 115: case 116: case 2115: case 2116: {
            const std::int16_t n = in_.i16();
            const std::uint16_t calc = in_.u16();
            const std::uint32_t id = in_.u16();
            const std::string name = in_.text(n);
            if (type == 116 || type == 2116)
                lotus_source();
            else
                link_source(name, calc, id, 0, 0);
            return true;
        }
        // The same fields as in the group above, with the identifier widened to 32 bits.
        case 6115: case 6116: {
            const std::int16_t n = in_.i16();
            const std::uint16_t calc = in_.u16();
            const std::uint32_t id = in_.u32();
            const std::string name = in_.text(n);
            if (type == 6116)
                lotus_source();
            else
                link_source(name, calc, id, 0, 0);
            return true;
        }
        default:
            return false;
        }
    }

    // Nodes and what they hold: states, dimensions, data tables, definitions, links and comments.
    // False when the type is not one of them.
    bool node_record(std::uint16_t type, std::size_t at) {
        switch (type) {
        // The four node types are consecutive, so the kind is the distance from the first.
        case kRecNode: case kRecNode + 1: case kRecNode + 2: case kRecNode + 3: {
            const std::uint32_t id = in_.u32();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f64(), y = in_.f64();
            node(type - kRecNode, id, flags, x, y, in_.text(in_.i16()), at);
            return true;
        }
        // The oldest node form that is read: identifiers and flags of 16 bits, single-precision
        // positions. Type 3001 implies the independent mark, while 4001 is a chance node without
        // adding it.
        case 3000: case 3001: case 3002: case 3003: case 4001: {
            const std::uint32_t id = in_.u16();
            std::uint32_t flags = in_.u16();
            const double x = in_.f32(), y = in_.f32();
            if (type == 3001) flags |= kNodeIndependent;
            node(type == 4001 ? kChanceNode : type - 3000, id, flags, x, y, in_.text(in_.i16()), at);
            return true;
        }
        // Here the identifier has 32 bits and the flags still 16; the 9000 group below widens the
        // flags as well.
        case 6000: case 6001: case 6002: case 6003: {
            const std::uint32_t id = in_.u32();
            const std::uint32_t flags = in_.u16();
            const double x = in_.f32(), y = in_.f32();
            node(type - 6000, id, flags, x, y, in_.text(in_.i16()), at);
            return true;
        }
        case 9000: case 9001: case 9002: case 9003: {
            const std::uint32_t id = in_.u32();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f32(), y = in_.f32();
            node(type - 9000, id, flags, x, y, in_.text(in_.i16()), at);
            return true;
        }
        case kRecStateNames: {
            in_.u32();
            const std::uint16_t count = in_.u16();
            const std::int16_t def = in_.i16();
            const std::uint16_t n = in_.u16();
            // Before version 3 the stored default is read but not used, and states() chooses one
            // from the number of states.
            states(count, def, version_ >= 3, in_.text(n), at);
            return true;
        }
        case 102: {
            in_.u16();
            in_.text(in_.i16());
            // The warning is given once per read, however many of these records there are.
            if (!state_info_warned_) show_warning("State information discarded");
            state_info_warned_ = true;
            return true;
        }
        // Older state names: no default state and a signed length. The two types differ in the
        // width of the skipped owner identifier.
        case 103:
        case 6102: {
            if (type == 103)
                in_.u16();
            else
                in_.u32();
            const std::uint16_t count = in_.u16();
            states(count, 0, false, in_.text(in_.i16()), at);
            return true;
        }
        case kRecDimensions: {
            ModelNode* n = need_node(at);
            std::int32_t v[4];
            // The four numbers are read before the flag is looked at, since both meanings take the
            // same 16 bytes.
            for (auto& x : v) x = in_.i32();
            if (n->flags & kNodeCollection) {
                n->box.bottom = v[0];
                n->box.top = v[1];
                n->box.right = v[2];
                n->box.left = v[3];
            } else {
                n->dimensions = v[0];
                n->rows = v[1];
                n->columns = v[2];
                n->instance_count = v[3];
            }
            return true;
        }
        case kRecTable0:
        case kRecTable1:
            table_record(type == kRecTable0 ? 0 : 1, at, true, false);
            return true;
        // These types do not name their table, so it follows from the node's kind. Type 104 left
        // out the last entry of each row of a chance node, which table() puts back.
        case 104:
        case 112:
            table_record(-1, at, false, type == 104);
            return true;
        case 122:
        case 123:
            table_record(type == 122 ? 0 : 1, at, false, false);
            return true;
        case kRecTable2: {
            ModelNode* n = need_node(at);
            in_.u32();
            const std::uint32_t size = in_.u32();
            if (size > in_.left()) damaged("an item table longer than the file", at);
            const auto* bytes = in_.take(size);
            std::vector<unsigned char> items(bytes, bytes + size);
            if (version_ < 3) {
                // Older items are 16 bytes; the wider item ends in a field that reads -1.
                if (size % 16 != 0) damaged("an item table of a broken size", at);
                // Two old items, 32 bytes, become 48 bytes. The old 16 bytes lead each new item,
                // bytes 16 to 21 stay zero, and the last two are set to 0xFF, which is -1 as a
                // 16-bit number.
                items.assign(size / 16 * kItemSize, 0);
                for (std::uint32_t i = 0; i < size / 16; ++i) {
                    std::memcpy(items.data() + i * kItemSize, bytes + i * 16, 16);
                    items[i * kItemSize + 22] = 0xFF;
                    items[i * kItemSize + 23] = 0xFF;
                }
            }
            if (items.size() > kPoolMaxChunk) damaged("an item table out of range", at);
            if (n->tables[2]) pool_free(doc_.pool, n->tables[2]);
            n->tables[2] = static_cast<char*>(
                pool_alloc_checked(doc_.pool, std::max<std::uint32_t>(static_cast<std::uint32_t>(items.size()), 1)));
            std::memcpy(n->tables[2], items.data(), items.size());
            // The size can be compared with table 1 once the whole file is read, whichever of the
            // two tables comes first.
            item_sizes_[n] = items.size();
            return true;
        }
        case kRecPortfolioName: {
            ModelNode* n = need_node(at);
            in_.u32();
            const std::uint32_t len = in_.u32();
            // The comparison includes equality because the closing zero needs one byte more than
            // the text.
            if (len >= in_.left()) damaged("a text longer than the file", at);
            n->portfolio_name = copy(in_.text(len));
            return true;
        }
        case kRecDefinition: {
            const std::int16_t n = in_.i16();
            const std::uint32_t owner = in_.u32();
            definition(owner, in_.text(n), at);
            return true;
        }
        case 117: {
            const std::int16_t n = in_.i16();
            const std::uint32_t owner = in_.u16();
            definition(owner, in_.text(n), at);
            return true;
        }
        case kRecNodeLink: {
            ModelNode* n = need_node(at);
            in_.u16();
            const std::uint32_t id = in_.u32();
            in_.u8();
            auto s = sources_.find(id);
            // An identifier that is not in the map leaves the node without a link. That covers 0
            // as well as a Lotus source that was not kept.
            if (s != sources_.end()) n->link_source = s->second;
            return true;
        }
        case kRecNodeComments:
            need_node(at)->comment = copy(owned_text());
            return true;
        // This old form carries no owner identifier at all, just the text.
        case 119: {
            ModelNode* n = need_node(at);
            n->comment = copy(in_.text(in_.i16()));
            return true;
        }
        default:
            return false;
        }
    }

    // Arcs and their texts.
    // False when the type is not one of them.
    bool arc_record(std::uint16_t type, std::size_t at) {
        // The arc forms differ in the width of their fields and meet in arc(), which checks the
        // ends.
        switch (type) {
        case kRecArc: {
            const double lx = in_.f64(), ly = in_.f64(), length = in_.f64();
            const std::uint32_t from = in_.u32(), to = in_.u32(), flags = in_.u32();
            arc(lx, ly, length, from, to, flags, at, false);
            return true;
        }
        case 124:
        case 3004: {
            const double lx = in_.f32(), ly = in_.f32(), length = in_.f32();
            const std::uint32_t from = in_.u16(), to = in_.u16(), flags = in_.u16();
            arc(lx, ly, length, from, to, flags, at, type == 3004);
            // Models with these arcs may hold value nodes that carry another node's data; finish()
            // merges them after the last record.
            if (type == 3004) old_arcs_ = true;
            return true;
        }
        case 6004: {
            const double lx = in_.f32(), ly = in_.f32(), length = in_.f32();
            const std::uint32_t from = in_.u32(), to = in_.u32(), flags = in_.u16();
            arc(lx, ly, length, from, to, flags, at, false);
            return true;
        }
        case kRecArcText:
        case 120: {
            if (!arc_) damaged("an arc annotation without its arc", at);
            const std::string text = type == 120 ? in_.text(in_.i16()) : owned_text();
            show_warning("Arc annotations are no longer supported");
            // The text is kept in the model in spite of the warning, so the writer puts it into
            // the next file again.
            arc_->text = copy(text);
            return true;
        }
        default:
            return false;
        }
    }

    // Tree nodes, text blocks and the tree's get/pay, tolerance, utility and annotations.
    // False when the type is not one of them.
    bool tree_record(std::uint16_t type, std::size_t at) {
        switch (type) {
        case kRecTreeNode: {
            const std::uint32_t id = in_.u32(), parent = in_.u32(), perform = in_.u32(), model = in_.u32();
            const std::uint16_t kind = in_.u16();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f64(), y = in_.f64(), bx = in_.f64();
            const std::uint32_t objective = in_.u32();
            tree_node(id, parent, perform, model, 0, kind, flags, x, y, bx, objective, at);
            return true;
        }
        // This layout has a set event and a further 16-bit field, and no objective index, which is
        // passed as 0.
        case kRecTreeNodeOld: {
            const std::uint32_t id = in_.u32(), parent = in_.u32(), perform = in_.u32(), model = in_.u32(),
                                set_event = in_.u32();
            in_.u16();
            const std::uint16_t kind = in_.u16();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f64(), y = in_.f64(), bx = in_.f64();
            tree_node(id, parent, perform, model, set_event, kind, flags, x, y, bx, 0, at);
            return true;
        }
        case 3006: {
            const std::uint32_t id = in_.u16(), parent = in_.u16(), perform = in_.u16(), model = in_.u16(),
                                set_event = in_.u16();
            in_.u16();
            const std::uint16_t kind = in_.u16();
            const std::uint32_t flags = in_.u16();
            const double x = in_.f32(), y = in_.f32(), bx = in_.f32();
            tree_node(id, parent, perform, model, set_event, kind, flags, x, y, bx, 0, at);
            // Marks branch indices in the old convention, which finish() converts once siblings
            // are linked.
            old_tree_ = true;
            return true;
        }
        case 6006:
        case 7006: {
            const std::uint32_t id = in_.u32(), parent = in_.u32(), perform = in_.u32(), model = in_.u32(),
                                set_event = in_.u32();
            in_.u16();
            const std::uint16_t kind = in_.u16();
            // Type 6006 has 16-bit flags and type 7006 32-bit ones. The branch conversion is
            // likewise needed for 6006 alone.
            const std::uint32_t flags = type == 6006 ? in_.u16() : in_.u32();
            const double x = in_.f32(), y = in_.f32(), bx = in_.f32();
            tree_node(id, parent, perform, model, set_event, kind, flags, x, y, bx, 0, at);
            if (type == 6006) old_tree_ = true;
            return true;
        }
        // Both types share their fields. The block of a tree node has the owner's identifier in
        // front, which is skipped in favour of the tree node read last.
        case kRecTreeBlock:
        case kRecTextBlock: {
            TreeNode* owner = nullptr;
            if (type == kRecTreeBlock) {
                owner = need_tree(at);
                in_.u32();
            }
            const double x = in_.f64(), y = in_.f64();
            const LogFont font = read_font_record(in_);
            const std::uint32_t flags = in_.u32();
            const std::int16_t n = in_.i16();
            text_block(owner, x, y, font, flags, in_.text(n), at);
            return true;
        }
        case 3005:
        case 9005: {
            const double x = in_.f32(), y = in_.f32();
            const LogFont stored = read_font_record(in_);
            in_.take(4);
            const std::uint32_t flags = in_.u16();
            const std::int16_t n = in_.i16();
            // Type 9005 uses the font in its record. Type 3005 takes the base font of the tree or
            // the diagram, so the header has to be read before it.
            const LogFont font = type == 9005 ? stored : (flags & kBlockOnTree) ? doc_.tree_base_font : doc_.infl_base_font;
            text_block(nullptr, x, y, font, flags, in_.text(n), at);
            return true;
        }
        case 3107: {
            TreeNode* owner = need_tree(at);
            in_.u16();
            const double x = in_.f32(), y = in_.f32();
            // As many bytes as the font record of 50 and the 4 bytes after it take in type 6107.
            // The block gets the underlined tree font instead.
            in_.take(54);
            const std::uint32_t flags = in_.u16();
            const std::int16_t n = in_.i16();
            text_block(owner, x, y, underlined_tree_font(), flags, in_.text(n), at);
            return true;
        }
        case 6107:
        case 9107: {
            TreeNode* owner = need_tree(at);
            in_.u32();
            const double x = in_.f32(), y = in_.f32();
            const LogFont stored = read_font_record(in_);
            in_.take(4);
            const std::uint32_t flags = in_.u16();
            const std::int16_t n = in_.i16();
            text_block(owner, x, y, type == 9107 ? stored : underlined_tree_font(), flags, in_.text(n), at);
            return true;
        }
        case kRecGetPay:
            need_tree(at)->get_pay = copy(owned_text());
            return true;
        case 108:
            need_tree(at)->get_pay = copy(short_owned_text());
            return true;
        case kRecTolerance:
            need_tree(at)->risk_tolerance = copy(owned_text());
            return true;
        case 110:
            need_tree(at)->risk_tolerance = copy(short_owned_text());
            return true;
        case kRecUtility:
        case 111: {
            TreeNode* t = need_tree(at);
            if (type == 111)
                in_.u16();
            else
                in_.u32();
            // n counts the characters of both texts, so n + 2 bytes follow, which include the two
            // zeros.
            const std::int16_t n = in_.i16();
            if (n < 0) damaged("a negative text length", at);
            const auto* p = in_.take(static_cast<std::size_t>(n) + 2);
            const char* first = reinterpret_cast<const char*>(p);
            const std::size_t a = strnlen(first, static_cast<std::size_t>(n) + 2);
            // The first text must end at index n or earlier, or no room is left for the second
            // one's zero. For "ab" and "c" n is 3, the first zero is at index 2 and the second at
            // index 4.
            if (a > static_cast<std::size_t>(n)) damaged("a utility function without its two texts", at);
            t->utility = static_cast<char*>(pool_alloc_checked(doc_.pool, static_cast<std::uint32_t>(n) + 2));
            std::memcpy(t->utility, p, static_cast<std::size_t>(n) + 2);
            // Sets the final zero in the copy, so the second text ends inside the block whatever
            // the file had there.
            t->utility[n + 1] = '\0';
            t->utility[a] = '\0';
            return true;
        }
        case kRecTreeText:
        case 121: {
            TreeNode* t = need_tree(at);
            const std::string text = type == 121 ? in_.text(in_.i16()) : owned_text();
            show_warning("Tree node annotations are no longer supported");
            t->extra_text = copy(text);
            return true;
        }
        default:
            return false;
        }
    }

    // ---- combining: the items there before are marked, the new ones move below them
    static void extent_of(const CDrawDoc& doc, BoundingBox& diagram, BoundingBox& tree) {
        // Widens a box to take in a point. The callers tell a box that nothing was added to by its
        // minimum being above its maximum and use 0 in that case.
        auto grow = [](BoundingBox& b, double x, double y) {
            b.min_x = std::min(b.min_x, x);
            b.max_x = std::max(b.max_x, x);
            b.min_y = std::min(b.min_y, y);
            b.max_y = std::max(b.max_y, y);
        };
        for (int k = 0; k < kNodeKindCount; ++k)
            for (const ModelNode* n = doc.node_first[k]; n; n = n->next) grow(diagram, n->cx, n->cy);
        for (const TreeNode* t = doc.tree_first; t; t = t->next) grow(tree, t->x, t->y);
        // A listed block counts for the tree when either flag is set, for the diagram otherwise.
        // end_combine() must sort the blocks by the same flags.
        for (const TextBlock* b = doc.block_first; b; b = b->next)
            grow((b->flags & (kBlockOnTree | kBlockAttached)) ? tree : diagram, b->cx, b->cy);
    }

    // Notes where the present items end and which they are. With a lowest y of -200 the anchor
    // becomes -210; smaller y means further down here.
    void begin_combine() {
        BoundingBox diagram, tree;
        extent_of(doc_, diagram, tree);
        diagram_anchor_ = (diagram.min_y <= diagram.max_y ? diagram.min_y : 0) - 10;
        tree_anchor_ = (tree.min_y <= tree.max_y ? tree.min_y : 0) - 10;
        // Kept because the header of the incoming model overwrites the count.
        attributes_before_ = doc_.attribute_count;
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc_.node_first[k]; n; n = n->next) existing_.insert(n);
        // Pointers of all three sorts share one set, which works because it is used for nothing
        // but asking whether an object was there before.
        for (TreeNode* t = doc_.tree_first; t; t = t->next) existing_.insert(t);
        for (TextBlock* b = doc_.block_first; b; b = b->next) existing_.insert(b);
    }

    void end_combine() {
        BoundingBox diagram, tree;
        extent_of(doc_, diagram, tree);
        // The distance that brings the highest item below the anchor. With an anchor of -210 and a
        // highest y of 300 it is -210 - 310 = -520, so that item ends at -220.
        const double dy = diagram_anchor_ - ((diagram.max_y >= diagram.min_y ? diagram.max_y : 0) + 10);
        const double dt = tree_anchor_ - ((tree.max_y >= tree.min_y ? tree.max_y : 0) + 10);
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc_.node_first[k]; n; n = n->next)
                if (!existing_.count(n)) {
                    n->cy += dy;
                    // The rounded position is taken anew from the exact one, so that repeated
                    // moves do not add up rounding errors.
                    n->y = round_to_int(n->cy);
                }
        for (TreeNode* t = doc_.tree_first; t; t = t->next) {
            if (!existing_.count(t)) {
                t->y += dt;
                t->iy = round_to_int(t->y);
                // The block of a tree node is not in the document's block list, so it is moved
                // here with its node and not again below.
                if (TextBlock* b = t->text_block) {
                    b->cy += dt;
                    b->y = round_to_int(b->cy);
                }
            }
        }
        for (TextBlock* b = doc_.block_first; b; b = b->next)
            if (!existing_.count(b)) {
                b->cy += (b->flags & (kBlockOnTree | kBlockAttached)) ? dt : dy;
                b->y = round_to_int(b->cy);
            }
        if (keep_objective_ && attributes_kept_) doc_.attribute_count = 1;
        if (keep_objective_) doc_.attribute_count = 1;
        // A refusal keeps the old attribute names, and the count has to go back with them.
        if (attributes_refused_) doc_.attribute_count = attributes_before_;
        // Duplicates can arise from sources this read added, so without one there is nothing to
        // merge.
        if (link_seen_) merge_duplicate_link_sources();
    }

    // Sources of one name become one: nodes of a later duplicate take the first source.
    void merge_duplicate_link_sources() {
        // Compares each source with those behind it, so the earliest one of a name survives.
        // Sources without a name are not merged.
        for (LinkSource* s = doc_.link_sources; s; s = s->next) {
            for (LinkSource* prev = s; prev->next;) {
                LinkSource* d = prev->next;
                // The database flag has to agree too: a spreadsheet and a database source of the
                // same name stay apart.
                const bool same = s->name && d->name && std::strcmp(s->name, d->name) == 0 &&
                                  (s->flags & 0x1) == (d->flags & 0x1);
                if (!same) {
                    prev = d;
                    continue;
                }
                // Both pointers of a node can lead to the duplicate, and both must be changed
                // before it leaves the list.
                for (int k = 0; k < kNodeKindCount; ++k)
                    for (ModelNode* n = doc_.node_first[k]; n; n = n->next) {
                        if (n->link_source == d) n->link_source = s;
                        if (n->definition_source == d) n->definition_source = s;
                    }
                // The first source now serves the duplicate's nodes: it takes their counts.
                s->calc_count = static_cast<std::uint16_t>(s->calc_count + d->calc_count);
                // The calculation count above and this one are sums: sources with counts 2 and 3
                // leave one source with 5.
                s->init_count = static_cast<std::int16_t>(s->init_count + d->init_count);
                for (LinkSource** current : {&doc_.current_spreadsheet_source, &doc_.current_database_source})
                    if (*current == d) *current = s;
                // prev stays where it is, since its new successor has not been compared yet.
                prev->next = d->next;
            }
        }
    }

    // ---- after the last record
    void link_tree() {
        if (doc_.tree_first && (doc_.doc_flags & kDocDefaultTree) && !(doc_.doc_flags & kDocTreeEdited)) {
            // A default tree is rebuilt from the diagram; what the file held goes.
            for (auto& [t, links] : tree_links_) {
                (void)links;
                t->flags |= kTreeHead;
            }
            for (TreeNode* t = doc_.tree_first; t;) {
                if (!tree_links_.count(t)) {
                    t = t->next;
                    continue;
                }
                // The entry goes out of the map before its key is removed from the document. Each
                // round takes out one entry, so the loop comes to an end.
                tree_links_.erase(t);
                doc_.RemoveTreeNode(t, true, false);
                // Starts again at the head of the list, as the removed node's next pointer can no
                // longer be followed.
                t = doc_.tree_first;
            }
            return;
        }
        for (TreeNode* t = doc_.tree_first; t; t = t->next) {
            auto found = tree_links_.find(t);
            // Tree nodes without an entry were in the document before this read and keep their
            // links.
            if (found == tree_links_.end()) continue;
            const auto [parent_id, perform_id] = found->second;
            if (parent_id) {
                auto p = trees_.find(parent_id);
                // A parent that was not read, or a node that names itself as parent, makes the
                // file invalid. Longer loops are found by the walk further down.
                if (p == trees_.end() || p->second == t) damaged("a tree node whose parent is not in the file", in_.pos());
                insert_child(p->second, t);
            }
            if (perform_id) {
                auto p = trees_.find(perform_id);
                if (p == trees_.end()) damaged("a tree node whose subtree is not in the file", in_.pos());
                TreeNode* root = p->second;
                // Puts t at the front of the list of nodes that perform this root. The list is
                // linked both ways, so the former first entry has to point back to t.
                t->perform = root;
                t->perform_prev = nullptr;
                t->perform_next = root->performed_by;
                if (root->performed_by) root->performed_by->perform_prev = t;
                root->performed_by = t;
            }
        }
        // Each chain of parents is walked once: meeting a node of the walk in progress is a
        // loop, whether or not it passes through the node the walk started from.
        std::unordered_map<const TreeNode*, char> state;  // 1 on the current walk, 2 done
        std::vector<const TreeNode*> path;
        for (const TreeNode* t = doc_.tree_first; t; t = t->next) {
            path.clear();
            const TreeNode* a = t;
            // Stops at a root or at a node seen before. A node marked 1 belongs to this walk and
            // closes a loop: A with parent B, B with parent C and C with parent B is caught when B
            // comes up again.
            while (a && !state.count(a)) {
                state[a] = 1;
                path.push_back(a);
                a = a->parent;
            }
            if (a && state[a] == 1) damaged("a tree whose parents form a loop", in_.pos());
            // Marked as done, these nodes end later walks early, which keeps the total work
            // proportional to the number of tree nodes.
            for (const TreeNode* p : path) state[p] = 2;
        }
    }

    // Value nodes flagged independent carried the data of the node behind their first arc.
    void merge_old_value_nodes() {
        for (ModelNode* v = doc_.node_first[kValueNode]; v;) {
            // Taken before the node is deleted at the end of the round.
            ModelNode* next = v->next;
            if (!(v->flags & kNodeIndependent) || !v->first_in_arc) {
                v = next;
                continue;
            }
            // The node that receives the data. Whatever it had in table 1 is given back to the
            // pool first.
            ModelNode* q = v->first_in_arc->from;
            if (q->tables[1]) pool_free(doc_.pool, q->tables[1]);
            q->tables[1] = v->tables[1];
            q->table_entries[1] = v->table_entries[1];
            q->table_bytes[1] = v->table_bytes[1];
            q->definition = v->definition;
            q->definition_source = v->definition_source;
            // Has to come before the dummy check, which looks at the merged flags of q.
            q->flags |= v->flags;
            // The table now has one owner, q; v must not point to it any more when it is deleted.
            v->tables[1] = nullptr;
            v->table_entries[1] = v->table_bytes[1] = 0;
            // The data now belongs to q: as when read for q itself, a dummy q keeps none, or
            // the model would hold a table that its own file, read again, drops.
            drop_dummy_data(q);
            v->definition = nullptr;
            // The arc from q goes first. The loop below would otherwise meet it and look for an
            // arc from q to itself.
            doc_.RemoveArc(v->first_in_arc, 0);
            // The remaining predecessors of v become predecessors of q. An existing arc gets the
            // information flag instead of a second arc beside it. Each round removes the first
            // arc, so the loop ends.
            while (ModelArc* a = v->first_in_arc) {
                ModelNode* s = a->from;
                if (ModelArc* existing = s->FindArcTo(q))
                    existing->flags |= kArcInformation;
                else if (s != q && !doc_.NewArc(kArcInformation, s, q))
                    raise_engine_error(kErrInsufficientMemory);
                doc_.RemoveArc(a, 0);
            }
            // Does the same for the successors of v, which now follow q.
            while (ModelArc* a = v->first_out_arc) {
                ModelNode* r = a->to;
                if (ModelArc* existing = q->FindArcTo(r))
                    existing->flags |= kArcInformation;
                else if (r != q && !doc_.NewArc(kArcInformation, q, r))
                    raise_engine_error(kErrInsufficientMemory);
                doc_.RemoveArc(a, 0);
            }
            doc_.DeleteNode(v);
            v = next;
        }
    }

    // Old files kept the complemented index on the chosen branch; now every other branch of
    // the siblings holds the complement.
    void convert_old_chosen_branches() {
        for (TreeNode* t = doc_.tree_first; t; t = t->next) {
            // t is a chosen branch with index data. Text branches hold characters in the same
            // memory and must not be complemented.
            if (!(t->flags & kTreeBranchControl) || (t->flags & kTreeTextBranches)) continue;
            // Complements all siblings, t included. A chosen branch stored as -3 becomes 2, while
            // a sibling with 1 becomes -2. The operation is its own inverse, so a second pass
            // would undo it.
            for (TreeNode* s = t->FirstSibling(); s; s = s->next_sibling) {
                if (s->flags & kTreeTextBranches) continue;
                for (int i = 0; i < s->branch_count; ++i)
                    s->branches[i] = static_cast<std::int16_t>(-(s->branches[i] + 1));
            }
        }
    }

    // Runs when the identifiers of the file are complete. The order of the steps matters: links
    // first, then the conversion of old data, then the checks and the default tree on the final
    // arcs, and last positions and numbers.
    void finish() {
        if (strategy_seen_) {
            auto owner = nodes_.find(strategy_owner_);
            if (owner == nodes_.end() || owner->second->kind != kDecisionNode)
                damaged("a strategy table whose node is not in the file", in_.pos());
            doc_.strategy.node = owner->second;
            owner->second->role_flags |= kRoleStrategyTable;
            for (std::size_t k = 0; k < strategy_columns_.size(); ++k) {
                auto c = nodes_.find(strategy_columns_[k]);
                if (c == nodes_.end() || c->second->kind != kDecisionNode)
                    damaged("a strategy table column that is not in the file", in_.pos());
                doc_.strategy.columns[k] = c->second;
                c->second->role_flags |= kRoleStrategyColumn;
            }
        }
        // An item table has to hold one item per value of table 1, which could not be tested while
        // either of them was still to come.
        for (auto& [n, size] : item_sizes_)
            if (size != static_cast<std::size_t>(n->table_entries[1]) * kItemSize)
                damaged("an item table that does not match its values", in_.pos());
        link_tree();
        // Changes arcs and removes nodes, so it must precede the cycle check and the default tree.
        if (old_arcs_) merge_old_value_nodes();
        // Needs the sibling links made by link_tree().
        if (old_tree_) convert_old_chosen_branches();
        if (empty_table0_)
            for (ModelNode* c = doc_.node_first[kChanceNode]; c; c = c->next) {
                if (!c->tables[0] || c->table_entries[0] != 0) continue;
                std::int64_t expected = c->state_count;
                // The expected number of entries is the node's states times the states of each
                // predecessor: 3 states behind one node with 2 states give 6.
                for (ModelArc* a = c->first_in_arc; a; a = a->in_next) expected *= a->from->state_count;
                std::uint32_t first = 0;
                if (c->table_bytes[0] >= 4) std::memcpy(&first, c->tables[0], 4);
                // Offsets stand in front of the texts, so in a table of 6 entries the first offset
                // must be 24. If that holds and the texts can be decoded, the missing count is
                // restored; otherwise the table is dropped.
                if (expected > 0 && first == expected * 4 &&
                    decode_string_table(c->tables[0], static_cast<std::int32_t>(expected), c->table_bytes[0])) {
                    c->table_entries[0] = static_cast<std::int32_t>(expected);
                } else {
                    pool_free(doc_.pool, c->tables[0]);
                    c->tables[0] = nullptr;
                    c->table_entries[0] = c->table_bytes[0] = 0;
                }
            }
        // A drawing never closes a cycle of dependence arcs; a file that does is damaged (the
        // default tree's walk would find no node to take).
        if (dependence_cycle()) damaged("dependence arcs that form a cycle", in_.pos());
        try {
            // A model it cannot put in order is reported as damage, so callers get one sort of
            // error for a bad file.
            doc_.GenerateDefaultTree(true);
        } catch (const CDrawDoc::UnorderedModel&) {
            damaged("dependence arcs that leave no node to take next", in_.pos());
        }
        // Comes after the default tree, so that the positions it moves are the final ones.
        if (combine_) end_combine();
        if (doc_.kind_flags == 0) {
            doc_.SnapToGridIfSet(false, false);
            // The bounds are needed right after this, since the new endpoints are placed to the
            // right of their performers' rectangles.
            for (TreeNode* t = doc_.tree_first; t; t = t->next) doc_.ComputeTreeNodeBounds(t);
            if (version_ < 5 && !doc_.IsDefaultTree()) add_performer_continuations();
        }
        // The numbering runs over the whole lists, and when combining it would change the
        // identifiers of objects that were there before. The new objects then keep the numbers
        // they got while being read.
        if (!combine_) number_as_written();
    }

    // Whether the dependence arcs (kArcInformation) of the model close a cycle: a depth-first
    // walk that meets a node still on its path.
    bool dependence_cycle() const {
        std::unordered_map<const ModelNode*, int> state;  // 1 on the path, 2 done
        for (int k = 0; k < kNodeKindCount; ++k)
            for (const ModelNode* root = doc_.node_first[k]; root; root = root->next) {
                if (state[root] != 0) continue;
                // Each entry is a node with the next arc to look at. An explicit stack is used, so
                // a long chain of nodes does not deepen the call stack.
                std::vector<std::pair<const ModelNode*, const ModelArc*>> path{{root, root->first_out_arc}};
                state[root] = 1;
                while (!path.empty()) {
                    // References into the last entry. They are invalid after emplace_back, which
                    // is why arc is advanced before a new entry is added.
                    auto& [node, arc] = path.back();
                    while (arc && !(arc->flags & kArcInformation)) arc = arc->out_next;
                    if (!arc) {
                        state[node] = 2;
                        path.pop_back();
                        continue;
                    }
                    const ModelNode* next = arc->to;
                    arc = arc->out_next;
                    // The target is still on the path, so the arc closes a cycle. A target marked
                    // 2 was explored completely before and is passed over.
                    if (state[next] == 1) return true;
                    if (state[next] == 0) {
                        state[next] = 1;
                        path.emplace_back(next, next->first_out_arc);
                    }
                }
            }
        return false;
    }

    // The objects are numbered in the order the writer writes them, from the number the
    // document had reached before the read: a file the writer wrote gets the numbers it was
    // read with, and a file in any other order is saved with numbers that the next read gives
    // again. References are pointers by now; the identifiers of the file stay in file_id.
    void number_as_written() {
        // Starts from the number before the read, so the numbers given out provisionally during it
        // are used again.
        std::uint32_t id = first_object_id_;
        for (LinkSource* list : {doc_.lotus_link_sources, doc_.link_sources})
            for (LinkSource* s = list; s; s = s->next) s->object_id = ++id;
        for (int k = 0; k < kNodeKindCount; ++k)
            for (ModelNode* n = doc_.node_first[k]; n; n = n->next) n->object_id = ++id;
        for (ModelArc* a = doc_.arc_first; a; a = a->next) a->object_id = ++id;
        for (TreeNode* t = doc_.tree_first; t; t = t->next) {
            t->object_id = ++id;
            // The block of a tree node takes the number after its node, in keeping with its place
            // in the file.
            if (t->text_block) t->text_block->object_id = ++id;
        }
        for (TextBlock* b = doc_.block_first; b; b = b->next) b->object_id = ++id;
        // New objects go on from the highest number in use after the renumbering.
        doc_.last_object_id = id;
    }

    // Files before version 5 held the continuation behind a performing node as a tree of its
    // own; each performer gets an endpoint child again.
    void add_performer_continuations() {
        // Collected first, because the loop below appends to the very list that is being walked
        // here.
        std::vector<TreeNode*> performers;
        for (TreeNode* t = doc_.tree_first; t; t = t->next)
            if (t->perform && !t->first_child) performers.push_back(t);
        for (TreeNode* t : performers) {
            TreeNode* e = doc_.NewTreeNode(0, 1);
            e->tree_kind = kTreeEndpoint;
            // Puts the endpoint to the right of the performer, using the rectangle computed just
            // before in finish().
            e->x = t->rect.right + doc_.tree_x_spacing + doc_.tree_half_width;
            e->y = t->iy;
            e->branch_x = 3.0 * doc_.tree_x_spacing;
            e->ix = round_to_int(e->x);
            e->iy = round_to_int(e->y);
            e->branch_ix = round_to_int(e->branch_x);
            // The performer has no children, so the endpoint becomes its first child and needs no
            // place among siblings.
            e->parent = t;
            t->first_child = e;
            doc_.AppendTreeNode(e);
            doc_.ComputeTreeNodeBounds(e);
        }
    }

    // Keeps siblings in descending order of iy. Between siblings at 30 and 10, a node at 20 goes
    // in the middle; a node at 30 goes in front of the one already there, because the search stops
    // at an equal value.
    void insert_child(TreeNode* parent, TreeNode* t) {
        t->parent = parent;
        TreeNode* before = parent->first_child;
        TreeNode* last = nullptr;
        while (before && before->iy > t->iy) {
            last = before;
            before = before->next_sibling;
        }
        t->next_sibling = before;
        t->prev_sibling = last;
        if (before) before->prev_sibling = t;
        if (last)
            last->next_sibling = t;
        else
            parent->first_child = t;
    }

    CDrawDoc& doc_;
    In& in_;
    int version_;
    bool combine_;
    bool keep_objective_;
    // The document's last identifier before the read, taken at construction and thus before an
    // object is made.
    std::uint32_t first_object_id_;
    LinkSource* last_source_ = nullptr;  // the last source this read put in the list
    // The objects made last; the parts that follow in the file attach to them. They are null until
    // the first of their sort is read.
    ModelNode* node_ = nullptr;
    ModelArc* arc_ = nullptr;
    TreeNode* tree_ = nullptr;
    bool strategy_seen_ = false;
    bool lotus_seen_ = false;
    bool link_seen_ = false;
    // Set when a table 0 without a count was read, so that finish() looks for such tables.
    bool empty_table0_ = false;
    bool old_arcs_ = false;
    bool old_tree_ = false;
    bool state_info_warned_ = false;
    bool attributes_kept_ = false;
    bool attributes_refused_ = false;
    std::int32_t attributes_before_ = 1;
    // Upper limits, for the diagram and for the tree, below which the combined items are placed.
    double diagram_anchor_ = 0;
    double tree_anchor_ = 0;
    std::uint32_t strategy_owner_ = 0;
    std::vector<std::uint32_t> strategy_columns_;
    // These maps are keyed by the identifiers in the file, not by those the new objects receive.
    std::unordered_map<std::uint32_t, ModelNode*> nodes_;
    std::unordered_map<std::uint32_t, TreeNode*> trees_;
    std::unordered_map<std::uint32_t, LinkSource*> sources_;
    // For each tree node of this read the file identifiers of its parent and of the subtree it
    // performs, 0 for none.
    std::unordered_map<TreeNode*, std::pair<std::uint32_t, std::uint32_t>> tree_links_;
    // The byte size of each item table, compared with table 1 in finish().
    std::unordered_map<ModelNode*, std::size_t> item_sizes_;
    // When combining: the items the document held before the read.
    std::unordered_set<const void*> existing_;
};

}  // namespace

// Reads one model into the document and returns the position after the last byte used, so a caller
// can go on with data stored behind the model. The version has to come from the caller, as the
// records do not contain it.
std::size_t read_model_records(CDrawDoc& doc, const unsigned char* data, std::size_t size,
                               int version, const ModelReadOptions& options) {
    In in(data, size);
    const std::uint32_t earlier_notices = doc.load_notices;
    // Cleared so that the notices seen after the read come from this file alone; the earlier ones
    // are added again at the end.
    doc.load_notices = 0;
    try {
        Reader(doc, in, version, options).run();
    } catch (...) {
        // A failed read leaves no half-built model. The release covers the whole document, so what
        // it held before a combine goes as well.
        doc.ReleaseContents();
        doc.load_notices = earlier_notices;
        throw;
    }
    // The workspace says what this read did once the whole file is read.
    if (doc.workspace) {
        if (doc.load_notices & kNoticeDefaultStates) doc.workspace->defaultStatesSet = true;
        if (doc.load_notices & kNoticeSetEvents) doc.workspace->setEventDataDropped = true;
    }
    doc.load_notices |= earlier_notices;
    return in.pos();
}

// A document without nodes, arcs, blocks and tree nodes writes nothing, and a file already at the
// path stays as it is.
void write_model_file(CDrawDoc& doc, const std::string& path, int version) {
    if (doc.NodeCount() == 0 && !doc.arc_first && !doc.block_first && !doc.tree_first) return;
    // The bytes are complete before the file is touched, so an error such as a text that is too
    // long does not affect a file that exists.
    const std::vector<unsigned char> bytes = write_model_records(doc, version);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const int error = write_file_atomic(path, data); error != 0) raise_write_error(path, error);
}

// Reads a file on its own as version 5, with the default options. The string holds the bytes for
// as long as the cursor needs them, since the objects copy what they keep.
void read_model_file(CDrawDoc& doc, const std::string& path) {
    std::string bytes;
    if (const int error = read_whole_file(path, bytes); error != 0) raise_read_error(path, error);
    read_model_records(doc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 5);
}

}  // namespace jov

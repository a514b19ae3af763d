// Writing the records the copy form and the file form share.
#include "faulttree/io/ft_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "model/records.h"

namespace jov::ft {

// Without an output buffer the writer only counts: size_ grows and p is never read. The same write
// calls can thus measure a record first and produce it later.
void RecordWriter::bytes(const void* p, std::size_t n) {
    if (!out_) {
        size_ += n;
        return;
    }
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_->insert(out_->end(), b, b + n);
}

void RecordWriter::zeros(std::size_t n) {
    if (!out_) {
        size_ += n;
        return;
    }
    out_->insert(out_->end(), n, 0);
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void RecordWriter::u32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b, 4);
}

void RecordWriter::f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

// A number's width depends on the form: 64 bits in the copy form, the low 32 bits otherwise.
// Counting takes kCopyFormWidth regardless of width_, so a measured size is that of the copy form.
void RecordWriter::number(std::int64_t v) {
    if (!out_) {
        size_ += kCopyFormWidth;
        return;
    }
    if (width_ == kCopyFormWidth)
        u64(static_cast<std::uint64_t>(v));
    else
        u32(static_cast<std::uint32_t>(v));
}

// Placeholders go through number() rather than zeros() so that they follow the form's width: two
// of them take 16 bytes in the copy form and 8 in the file form.
void RecordWriter::zero_numbers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) number(0);
}

namespace {

// The stored length counts the terminator, so 0 is left to mean no data: a text of length 5 stores
// 6, and an empty one stores 1 and stays distinct from null.
void write_entry(RecordWriter& w, std::int32_t type, std::int64_t head, std::int64_t tail,
                 std::int32_t from, std::int32_t to, const char* data) {
    w.i32(type);
    w.zero_numbers(2);
    w.number(head);
    w.number(tail);
    w.i32(from);
    w.i32(to);
    if (data) {
        const std::int32_t n = ft_text_length(data);
        w.number(n + 1);
        w.text(data, static_cast<std::size_t>(n));
    } else {
        w.number(0);
    }
}

// With lists false, the connection head and tail are written as 0, but the entries themselves
// still follow in list order.
void write_entries(RecordWriter& w, const RecordNumbers& numbers, std::int32_t type,
                   const FaultTreeInterval* head, bool lists) {
    for (const FaultTreeInterval* e = head; e; e = e->next)
        write_entry(w, type, lists ? numbers.list(e->connHead, &FaultTreeConnection::nextIn) : 0,
                    lists ? numbers.list(e->connTail, &FaultTreeConnection::prevIn) : 0, e->from,
                    e->to, e->data);
}

// Writes the links depth first: a link's children follow it between begin and end markers, and a
// link without children gets no markers. An unresolved target falls back to its saved stamp, so
// writing a tree before its links are resolved does not lose them.
void write_input_links(RecordWriter& w, const FaultTreeInputLink* first) {
    for (const FaultTreeInputLink* l = first; l; l = l->next) {
        w.i32(kRecInputLink);
        w.zeros(8);
        w.u64(l->targetDoc ? l->targetDoc->m_stamp : l->savedDocStamp);
        w.zeros(4);
        w.u64(l->targetNode ? l->targetNode->stamp : l->savedNodeStamp);
        w.u32(l->ownerDoc ? 1 : 0);
        if (l->childHead) {
            w.i32(kRecBeginNested);
            write_input_links(w, l->childHead);
            w.i32(kRecEndNested);
        }
    }
}

}  // namespace

void write_legend(RecordWriter& w, int slot, const char* label) {
    const std::int32_t n = ft_text_length(label);
    w.i32(kRecLegend);
    w.i32(slot);
    w.i32(n);
    w.text(label, static_cast<std::size_t>(n));
}

// The fixed fields come first, then the texts, the module link and the value entries.
// read_node_fields reads the fixed part back, so a change in order or width here must be made
// there too.
void write_node(RecordWriter& w, const RecordNumbers& numbers, const FaultTreeNode& n,
                bool node_lists, bool entry_lists, std::uint32_t library_id) {
    const auto list = [&](const FaultTreeConnection* c, ConnLink link) {
        return node_lists ? numbers.list(c, link) : 0;
    };
    const auto [short_len, short_bytes, long_len, note_len, comment_len, total] =
        ft_node_text_lengths(n);
    // The copy form keeps the texts' length beside the stamp, the file form after the short
    // name's width.
    const bool total_by_stamp = w.width() == kCopyFormWidth;
    w.i32(kRecNode);
    w.zero_numbers(2);
    w.number(numbers.node(&n));
    w.number(list(n.inHead, &FaultTreeConnection::nextIn));
    w.number(list(n.inTail, &FaultTreeConnection::prevIn));
    w.number(list(n.outHead, &FaultTreeConnection::nextOut));
    w.number(list(n.outTail, &FaultTreeConnection::prevOut));
    w.zero_numbers(3);
    // A linked node names its model node by the model's record id, never by an address; until
    // the model documents relink a tree, its nodes keep the stored ids.
    w.number(n.modelNode ? static_cast<const ModelNode*>(n.modelNode)->object_id : n.modelNodeId);
    w.i32(n.kind);
    // The marker type shares the flags word, in bits 10 to 13: type 3 adds 0xC00. Only its low
    // four bits survive, and flags outside kNodeStoredFlags are dropped.
    w.u32((n.flags & kNodeStoredFlags) | ((static_cast<std::uint32_t>(n.markerType) & 0xF) << 10));
    w.u64(n.stamp);
    w.i32(total_by_stamp ? total : 0);
    w.zeros(4);
    w.f64(n.xPos);
    w.f64(n.yPos);
    w.number(0);
    // These two numbers only say whether the text is present. The annotation's comes first
    // although the long name's text is written first below; the comment has no such number.
    w.number(n.annotation ? 1 : 0);
    w.number(n.longName ? 1 : 0);
    w.i32(short_len);
    w.number(total_by_stamp ? 0 : total);
    w.bytes(n.shortName, short_bytes);
    // Pads the short name to its declared width plus a terminator: width 8 with 5 bytes present
    // adds 4 zeros, 9 bytes in all. short_bytes must not exceed short_len, or the unsigned
    // subtraction wraps.
    w.zeros(static_cast<std::size_t>(short_len) - short_bytes + 1);
    if (n.longName) w.text(n.longName, static_cast<std::size_t>(long_len));
    if (n.annotation) w.text(n.annotation, static_cast<std::size_t>(note_len));
    if (n.comment) w.text(n.comment, static_cast<std::size_t>(comment_len));

    if (const FaultTreeModuleLink* link = n.moduleLink) {
        w.i32(kRecModuleLink);
        w.u64(link->target ? link->target->m_stamp : link->savedTargetStamp);
        w.zeros(4);
        w.u32(library_id);
    }
    // A reference ends here, after any module link, and writes no value entries of its own.
    if (n.IsReference()) return;
    if (n.kind == kBinaryEvent || n.kind == kValueNode)
        write_entries(w, numbers, kRecValue0, n.slotHead[0], entry_lists);
    if (n.kind == kBinaryEvent) {
        write_entries(w, numbers, kRecValue1, n.slotHead[1], entry_lists);
        write_entries(w, numbers, kRecValue2, n.slotHead[2], entry_lists);
    }
}

void write_interval(RecordWriter& w, const FaultTreeInterval& e) {
    write_entry(w, kRecInterval, 0, 0, e.from, e.to, nullptr);
}

// Neighbours and end nodes are written as record numbers, never as addresses. Only the low five
// flag bits are kept, and the input links follow as records of their own.
void write_connection(RecordWriter& w, const RecordNumbers& numbers, const FaultTreeConnection& c) {
    w.i32(kRecConnection);
    w.zero_numbers(4);
    w.number(numbers.conn(&c));
    w.number(numbers.node(c.source));
    w.number(numbers.node(c.dest));
    w.number(numbers.list(c.nextIn, &FaultTreeConnection::nextIn));
    w.number(numbers.list(c.prevIn, &FaultTreeConnection::prevIn));
    w.number(numbers.list(c.nextOut, &FaultTreeConnection::nextOut));
    w.number(numbers.list(c.prevOut, &FaultTreeConnection::prevOut));
    w.u32(c.flags & 0x1F);
    write_input_links(w, c.inputLinkHead);
}

void write_text_block(RecordWriter& w, const CFaultTreeDoc& doc, const FaultTreeTextBlock& b,
                      std::int32_t font_height) {
    const std::int32_t n = std::max(b.textLen, 0);
    // A text may end before its declared length, so only the bytes up to its terminator are copied
    // and zeros fill the rest: length 10 with 4 present writes 4 bytes and 7 zeros. A null text
    // writes zeros alone, and a negative length counts as 0.
    const std::size_t present = b.text ? strnlen(b.text, static_cast<std::size_t>(n)) : 0;
    w.i32(kRecTextBlock);
    w.zero_numbers(2);
    w.u32(b.flags & 0x7);
    w.i32(b.rect.left);
    w.i32(b.rect.top);
    w.i32(b.rect.right);
    w.i32(b.rect.bottom);
    w.i32(b.x);
    w.i32(b.y);
    w.f64(b.xPos);
    w.f64(b.yPos);
    // Text blocks keep their font as a height only; the rest of the LOGFONT is the tree's.
    FtLogFont font = doc.m_treeFont;
    font.SetHeight(font_height);
    w.font(font);
    w.f64(b.fontHeight);
    w.i32(n);
    w.bytes(b.text, present);
    w.zeros(static_cast<std::size_t>(n) - present + 1);
}

// ---- Reading ----

void RecordReader::refuse() {
    // A document being filled is emptied before the error is raised, so no half-read tree remains;
    // without one, only the error is raised.
    if (cleared_) cleared_->ClearData();
    raise_error_text(kUnexpectedEnd);
}

void RecordReader::skip(std::size_t n) {
    // The whole length is checked before the loop, which then discards it in pieces of at most 64
    // bytes: 150 goes as 64, 64 and 22.
    need(n);
    std::uint8_t b[64];
    while (n) {
        const std::size_t k = std::min(n, sizeof b);
        src_.read(b, k);
        n -= k;
    }
}

std::uint32_t RecordReader::u32() {
    std::uint8_t b[4];
    raw(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

double RecordReader::f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// A file-form number is widened without its sign: 0xFFFFFFFF reads as 4294967295, not -1. Callers
// that need a signed 32-bit value cast it back.
std::int64_t RecordReader::number() {
    if (width_ == kCopyFormWidth) return static_cast<std::int64_t>(u64());
    return u32();
}

// Checks a length from the stream, plus extra bytes that must follow it, before it is used.
// Subtracting only after the first test avoids overflow and wrapping: with 10 bytes remaining, a
// length of 6 and an extra of 5 is refused because only 4 are left.
std::size_t RecordReader::length(std::int32_t n, std::size_t extra) {
    if (n < 0) refuse();
    const std::size_t size = static_cast<std::size_t>(n);
    if (size > src_.remaining() || extra > src_.remaining() - size) refuse();
    return size;
}

// The string is allocated before anything is read, so a length taken from a record should pass
// through length() first.
std::string RecordReader::chars(std::size_t n) {
    std::string s(n, '\0');
    if (n) raw(s.data(), n);
    return s;
}

// The reach of logical coordinates: far beyond any drawing, and far enough inside 32-bit
// integers that a node's box around a position cannot overflow.
constexpr double kMaxCoordinate = 1e9;

// The limit itself is accepted, on either side of zero; infinities and NaN are not.
bool placeable(double position) {
    return std::isfinite(position) && std::fabs(position) <= kMaxCoordinate;
}

// Expects the record type to be consumed already and stops before the short name, leaving the
// texts to the caller. The lengths are returned as stored and still need checking.
NodeFields read_node_fields(RecordReader& r) {
    NodeFields f;
    // The copy form keeps the texts' length beside the stamp, the file form after the short
    // name's width.
    const bool total_by_stamp = r.number_width() == kCopyFormWidth;
    r.skip_numbers(2);
    f.number = r.number();
    f.in_head = r.number();
    f.in_tail = r.number();
    f.out_head = r.number();
    f.out_tail = r.number();
    r.skip_numbers(3);
    f.model_id = static_cast<std::uint32_t>(r.number());
    // Keeping the low 16 bits also rules out a negative kind, so the upper bound tested below is
    // enough.
    f.kind = r.i32() & 0xFFFF;
    f.flags = r.u32();
    f.stamp = r.u64();
    f.total = r.i32();
    r.skip(4);
    f.x = r.f64();
    f.y = r.f64();
    f.old_data = r.number() != 0;
    f.has_note = r.number() != 0;
    f.has_long = r.number() != 0;
    f.short_len = r.i32();
    // Read in both forms, even where the value is not used, to leave the stream at the start of
    // the short name.
    const std::int32_t late_total = static_cast<std::int32_t>(r.number());
    if (!total_by_stamp) f.total = late_total;
    // Positions become whole logical units with the node's box around them: a position that
    // is not a number or lies beyond the drawing's reach cannot be placed.
    if (f.kind > kModuleNode || !placeable(f.x) || !placeable(f.y)) r.refuse();
    return f;
}

// The length includes the terminator, with 0 for no data, and is not checked here.
EntryFields read_entry_fields(RecordReader& r) {
    EntryFields f;
    r.skip_numbers(2);
    f.head = r.number();
    f.tail = r.number();
    f.from = r.i32();
    f.to = r.i32();
    f.length = static_cast<std::int32_t>(r.number());
    return f;
}

ModuleLinkFields read_module_link_fields(RecordReader& r) {
    ModuleLinkFields f;
    f.stamp = r.u64();
    r.skip(4);
    f.library_id = r.u32();
    return f;
}

// The flags come back unmasked, and the connection's input links are still to be read as separate
// records.
ConnectionFields read_connection_fields(RecordReader& r) {
    ConnectionFields f;
    r.skip_numbers(4);
    f.number = r.number();
    f.source = r.number();
    f.dest = r.number();
    f.next_in = r.number();
    f.prev_in = r.number();
    f.next_out = r.number();
    f.prev_out = r.number();
    f.flags = r.u32();
    return f;
}

// Stops before the text, which takes length + 1 bytes in the stream. The length may be negative in
// damaged input, so it must be checked before use.
TextBlockFields read_text_block_fields(RecordReader& r) {
    TextBlockFields f;
    r.skip_numbers(2);
    f.flags = r.u32();
    f.rect.left = r.i32();
    f.rect.top = r.i32();
    f.rect.right = r.i32();
    f.rect.bottom = r.i32();
    f.x = r.i32();
    f.y = r.i32();
    f.x_pos = r.f64();
    f.y_pos = r.f64();
    r.font(f.font);
    f.font_height = r.f64();
    f.length = r.i32();
    return f;
}

}  // namespace jov::ft

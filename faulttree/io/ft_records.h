// The records the copy form and the file form share (nodes with their module links and value
// entries, connections with their input links, text blocks, legend labels), written and read
// once for both. The forms lay these records out alike; they differ in the width of the fields that hold
// record numbers and the pointer-sized fields around them: 8 bytes in the copy form, 4 in the
// file form. Internal to faulttree/io.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "faulttree/io/ft_data.h"

namespace jov::ft {

inline constexpr std::size_t kLogFontSize = 60;
// Width of the number fields in each form.
inline constexpr std::size_t kCopyFormWidth = 8;
inline constexpr std::size_t kFileFormWidth = 4;

// Writes records into a buffer, or, without one, counts them. A count takes every number field
// at the copy form's width, so that it is the exact size of a copy form and, for a file form,
// the size with every record it shares with the copy form counted at its copy-form size.
class RecordWriter {
public:
    RecordWriter(std::vector<std::uint8_t>* out, std::size_t width) : out_(out), width_(width) {}
    void bytes(const void* p, std::size_t n);
    void zeros(std::size_t n);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void f64(double v);
    void font(const FtLogFont& f) { bytes(f.bytes, kLogFontSize); }
    // The text with its NUL.
    void text(const char* t, std::size_t n) {
        bytes(t, n);
        zeros(1);
    }
    // A number field of the form's width.
    void number(std::int64_t v);
    // `count` number fields of zeros.
    void zero_numbers(std::size_t count);
    std::size_t width() const { return width_; }
    bool counting() const { return out_ == nullptr; }
    std::size_t count() const { return size_; }

private:
    std::vector<std::uint8_t>* out_;
    std::size_t width_;
    std::size_t size_ = 0;
};

using ConnLink = FaultTreeConnection* FaultTreeConnection::*;

// Puts `item` at the end of the list from `head` to `tail`.
template <typename T>
void append(T*& head, T*& tail, T* item) {
    item->next = nullptr;
    item->prev = tail;
    (tail ? tail->next : head) = item;
    tail = item;
}

// How a form numbers the records that records refer to (0 for none).
class RecordNumbers {
public:
    virtual ~RecordNumbers() = default;
    virtual std::int64_t node(const FaultTreeNode* n) const = 0;
    virtual std::int64_t conn(const FaultTreeConnection* c) const = 0;
    // The list of connections that starts at `c` and runs along `link`.
    virtual std::int64_t list(const FaultTreeConnection* c, ConnLink link) const = 0;
};

// The legend label of `slot`.
void write_legend(RecordWriter& w, int slot, const char* label);
// A node record, its module link (with `library_id`) and its value entries. `node_lists` and
// `entry_lists` say whether its connection lists and its entries' lists are written or left 0.
void write_node(RecordWriter& w, const RecordNumbers& numbers, const FaultTreeNode& n,
                bool node_lists, bool entry_lists, std::uint32_t library_id);
// A series interval of the file form: laid out as a value entry with no lists and no text.
void write_interval(RecordWriter& w, const FaultTreeInterval& e);
// A connection record and its input links.
void write_connection(RecordWriter& w, const RecordNumbers& numbers, const FaultTreeConnection& c);
// A text block, its font the tree's with the height `font_height`.
void write_text_block(RecordWriter& w, const CFaultTreeDoc& doc, const FaultTreeTextBlock& b,
                      std::int32_t font_height);

// ---- Reading ----

// Reads the fields of a record stream. A field or length beyond the bytes left refuses the
// stream with "Unexpected end of file", clearing `cleared` first when there is one.
class RecordReader {
public:
    RecordReader(FtSource& src, std::size_t width, CFaultTreeDoc* cleared)
        : src_(src), width_(width), cleared_(cleared) {}
    [[noreturn]] void refuse();
    std::size_t remaining() const { return src_.remaining(); }
    void need(std::size_t n) {
        if (n > src_.remaining()) refuse();
    }
    void raw(void* p, std::size_t n) {
        need(n);
        src_.read(p, n);
    }
    void skip(std::size_t n);
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        const std::uint64_t lo = u32();
        return lo | (static_cast<std::uint64_t>(u32()) << 32);
    }
    double f64();
    void font(FtLogFont& f) { raw(f.bytes, kLogFontSize); }
    // A number field of the form's width.
    std::int64_t number();
    void skip_numbers(std::size_t count) { skip(count * width_); }
    std::size_t number_width() const { return width_; }
    // A length read from the stream, checked against what remains (plus `extra` bytes).
    std::size_t length(std::int32_t n, std::size_t extra = 0);
    // `n` bytes as they stand.
    std::string chars(std::size_t n);

private:
    FtSource& src_;
    std::size_t width_;
    CFaultTreeDoc* cleared_;
};

// Whether a position read from a stream lies within the reach of logical coordinates.
bool placeable(double position);

// The fixed part of a node record; `total` bytes of texts follow it. The kind and the position
// are checked.
struct NodeFields {
    std::int64_t number, in_head, in_tail, out_head, out_tail;
    std::uint32_t model_id;
    std::int32_t kind;
    std::uint32_t flags;
    std::uint64_t stamp;
    double x, y;
    bool old_data, has_note, has_long;
    std::int32_t short_len, total;
};
NodeFields read_node_fields(RecordReader& r);

// A value entry record after its type word; `length` bytes of text follow it.
struct EntryFields {
    std::int64_t head, tail;
    std::int32_t from, to, length;
};
EntryFields read_entry_fields(RecordReader& r);

// A module link record after its type word.
struct ModuleLinkFields {
    std::uint64_t stamp;
    std::uint32_t library_id;
};
ModuleLinkFields read_module_link_fields(RecordReader& r);

// A connection record after its type word.
struct ConnectionFields {
    std::int64_t number, source, dest, next_in, prev_in, next_out, prev_out;
    std::uint32_t flags;
};
ConnectionFields read_connection_fields(RecordReader& r);

// A text block record after its type word, up to its text of `length` bytes and a NUL.
struct TextBlockFields {
    std::uint32_t flags;
    FtRect rect;
    std::int32_t x, y;
    double x_pos, y_pos;
    FtLogFont font;
    double font_height;
    std::int32_t length;
};
TextBlockFields read_text_block_fields(RecordReader& r);

struct InputLinkFields {
    std::uint64_t doc_stamp, node_stamp;
};

inline constexpr int kMaxLinkNesting = 64;

// Reads a run of input links whose first type word was read, with the runs nested under them:
// `add(fields, parent)` makes a link under `parent` and gives what the links nested under it
// go under. Returns the type word after the run.
template <typename Parent, typename Add>
std::int32_t read_input_links(RecordReader& r, Parent parent, Add& add, int depth = 0) {
    const bool first_level = depth == 0;
    std::int32_t type = kRecInputLink;
    bool any = false;
    Parent last{};
    for (;;) {
        if (type == kRecInputLink) {
            InputLinkFields f;
            r.skip(8);
            f.doc_stamp = r.u64();
            r.skip(4);
            f.node_stamp = r.u64();
            r.skip(4);  // tells a first-level link; the record's place must agree
            last = add(f, parent);
            any = true;
            type = r.i32();
        } else if (type == kRecBeginNested) {
            if (!any || depth >= kMaxLinkNesting) r.refuse();
            if (r.i32() != kRecInputLink) r.refuse();
            type = read_input_links(r, last, add, depth + 1);
        } else if (type == kRecEndNested) {
            if (first_level) r.refuse();
            return r.i32();
        } else {
            if (!first_level) r.refuse();
            return type;
        }
    }
}

}  // namespace jov::ft

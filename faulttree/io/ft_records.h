// The records the copy form and the file form share (nodes with their module links and value
// entries, connections with their input links, text blocks, legend labels), written once for
// both. The forms lay these records out alike; they differ in the width of the fields that hold
// record numbers and the pointer-sized fields around them: 8 bytes in the copy form, 4 in the
// file form. Internal to faulttree/io.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace jov::ft

/*
 * Reads and writes a little-endian binary archive in memory. An archive either stores, appending
 * to buffer_, or loads, moving position_ through view_ within the bound end_; using it the wrong
 * way round or reading too far throws ArchiveError. Numbers, counts and strings are built on
 * Write() and Read(). Object tags number classes and objects from one shared counter, so a loader
 * must read them in the order they were written. It must also bind each new object before anything
 * refers back to it.
 */
#include "platform/archive.h"

#include <bit>
#include <cstring>

namespace jov {

namespace {

// Marked noreturn so that callers can use it as a guard with no return statement after it.
[[noreturn]] void fail(ArchiveError::Kind kind, const char* what) {
    throw ArchiveError(kind, what);
}

// Encodes one code point in one to four bytes: U+20AC gives E2 82 AC. Surrogates are not checked
// here; ReadString() replaces unpaired ones before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

Archive::Archive(int format_version) : storing_(true), format_version_(format_version) {}

// Copies the bytes, so the caller's may go away afterwards. view_ and end_ are initialised from
// buffer_, which therefore has to be declared before them.
Archive::Archive(std::span<const std::uint8_t> bytes, int format_version)
    : storing_(false),
      format_version_(format_version),
      buffer_(bytes.begin(), bytes.end()),
      view_(buffer_),
      end_(buffer_.size()) {
    // Slot 0 is a placeholder, so classes and objects get indexes from 1 on.
    loaded_.resize(1);
}

// Nothing is copied here: the caller's bytes must stay alive and unchanged as long as the archive
// reads from them.
Archive::Archive(Borrow, std::span<const std::uint8_t> bytes, int format_version)
    : storing_(false), format_version_(format_version), view_(bytes), end_(bytes.size()) {
    loaded_.resize(1);
}

void Archive::RequireStoring() const {
    if (!storing_) fail(ArchiveError::Kind::WrongMode, "write on a loading archive");
}

void Archive::RequireLoading() const {
    if (storing_) fail(ArchiveError::Kind::WrongMode, "read on a storing archive");
}

// ---- Raw bytes and numbers ----------------------------------------------------------------

void Archive::Write(const void* data, std::size_t size) {
    RequireStoring();
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
}

void Archive::Read(void* data, std::size_t size) {
    RequireLoading();
    // Comparing with what remains avoids adding size to position_, which could overflow. A refused
    // read leaves the position where it was.
    if (size > remaining()) fail(ArchiveError::Kind::EndOfFile, "unexpected end of archive");
    // An empty read may come with a null pointer, which memcpy does not allow even for zero bytes.
    if (size) std::memcpy(data, view_.data() + position_, size);
    position_ += size;
}

// Returns a window on the archive's own or borrowed bytes, so it must not be used after they are
// gone.
std::span<const std::uint8_t> Archive::ReadView(std::size_t size) {
    RequireLoading();
    if (size > remaining()) fail(ArchiveError::Kind::EndOfFile, "unexpected end of archive");
    auto out = view_.subspan(position_, size);
    position_ += size;
    return out;
}

void Archive::Skip(std::size_t size) {
    RequireLoading();
    if (size > remaining()) fail(ArchiveError::Kind::EndOfFile, "unexpected end of archive");
    position_ += size;
}

// Moves to a position and limits later reads to the given end. The end is checked against the
// whole view and not the current end_, so a narrowed range can be widened again. Both checks come
// before the first change.
void Archive::SeekWithin(std::size_t position, std::size_t end) {
    RequireLoading();
    if (end > view_.size() || position > end)
        fail(ArchiveError::Kind::EndOfFile, "position outside the archive");
    position_ = position;
    end_ = end;
}

void Archive::Patch(std::size_t offset, const void* data, std::size_t size) {
    RequireStoring();
    // Overwrites bytes already written and never grows the buffer. The offset is tested first so
    // that the subtraction cannot wrap: at offset 8 of a 10-byte buffer, at most 2 bytes fit.
    if (offset > buffer_.size() || size > buffer_.size() - offset)
        fail(ArchiveError::Kind::BadFormat, "patch outside the archive");
    if (size) std::memcpy(buffer_.data() + offset, data, size);
}

void Archive::WriteU8(std::uint8_t v) { Write(&v, 1); }

void Archive::WriteU16(std::uint16_t v) {
    // Shifts make the stored order independent of the machine: 0x1234 is written as 34 12.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Write(b, 2);
}

void Archive::WriteU32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Write(b, 4);
}

void Archive::WriteU64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Write(b, 8);
}

// The bit pattern is stored, so the value comes back exactly, without any rounding.
void Archive::WriteDouble(double v) { WriteU64(std::bit_cast<std::uint64_t>(v)); }

std::uint8_t Archive::ReadU8() {
    std::uint8_t v;
    Read(&v, 1);
    return v;
}

std::uint16_t Archive::ReadU16() {
    std::uint8_t b[2];
    Read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Archive::ReadU32() {
    std::uint8_t b[4];
    Read(b, 4);
    std::uint32_t v = 0;
    // Starts with the last byte, the most significant one, to mirror the order of WriteU32().
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::uint64_t Archive::ReadU64() {
    std::uint8_t b[8];
    Read(b, 8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

double Archive::ReadDouble() { return std::bit_cast<double>(ReadU64()); }

// ---- Counts and strings -------------------------------------------------------------------

void Archive::WriteCount(std::uint64_t count) {
    // 0xFFFF is the mark for a longer form, so it cannot stand for itself: 65534 takes 2 bytes,
    // while 65535 takes the mark and 4 more.
    if (count < 0xFFFF) {
        WriteU16(static_cast<std::uint16_t>(count));
        return;
    }
    WriteU16(0xFFFF);
    if (count < 0xFFFFFFFFu) {
        WriteU32(static_cast<std::uint32_t>(count));
        return;
    }
    // The same escape one level up: a count of 0xFFFFFFFF or more takes 2 + 4 + 8 = 14 bytes.
    WriteU32(0xFFFFFFFFu);
    WriteU64(count);
}

std::uint64_t Archive::ReadCount() {
    std::uint16_t w = ReadU16();
    if (w != 0xFFFF) return w;
    std::uint32_t d = ReadU32();
    if (d != 0xFFFFFFFFu) return d;
    return ReadU64();
}

void Archive::WriteString(std::string_view text) {
    const std::uint64_t n = text.size();
    // The length counts bytes, not characters. 254 fits in one byte; 255 is written as the mark FF
    // and two more bytes.
    if (n < 0xFF) {
        WriteU8(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        WriteU8(0xFF);
        WriteU16(static_cast<std::uint16_t>(n));
    } else {
        // This form already starts at 0xFFFE and not at 0xFFFF, because ReadString() takes 0xFFFE
        // in this place as the UTF-16 marker.
        WriteU8(0xFF);
        WriteU16(0xFFFF);
        if (n < 0xFFFFFFFFu) {
            WriteU32(static_cast<std::uint32_t>(n));
        } else {
            WriteU32(0xFFFFFFFFu);
            WriteU64(n);
        }
    }
    Write(text.data(), text.size());
}

std::string Archive::ReadString() {
    bool wide = false;
    std::uint64_t n = ReadU8();
    if (n == 0xFF) {
        n = ReadU16();
        if (n == 0xFFFE) {
            // UTF-16 marker; the length follows in the same encoding.
            wide = true;
            n = ReadU8();
            if (n == 0xFF) n = ReadU16();
        }
        // Reached by both encodings, so a wide string can also have a 32- or 64-bit length.
        if (n == 0xFFFF) {
            n = ReadU32();
            if (n == 0xFFFFFFFFu) n = ReadU64();
        }
    }
    const std::uint64_t bytes = wide ? n * 2 : n;
    // The length is checked before any memory is reserved for it. For wide text n is compared with
    // half the remaining bytes, because n * 2 can wrap: 2^63 units would double to 0 and pass the
    // second test.
    if ((wide && n > remaining() / 2) || bytes > remaining())
        fail(ArchiveError::Kind::EndOfFile, "string runs past the end of the archive");
    if (!wide) {
        std::string text(static_cast<std::size_t>(n), '\0');
        Read(text.data(), text.size());
        return text;
    }
    std::string text;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t unit = ReadU16();
        // The test of i + 1 keeps a high surrogate at the end from reading past the string.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n) {
            std::uint32_t low = ReadU16();
            ++i;
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins the pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // U+1F600.
                append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
            // The unpaired high surrogate becomes the replacement character. The unit read after
            // it is already consumed, so it is passed on to the line below instead of being lost.
            append_utf8(text, 0xFFFD);
            unit = low;
        }
        append_utf8(text, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
    }
    return text;
}

// ---- Object and class tags ------------------------------------------------------------------

std::uint32_t Archive::NextIndex() {
    // Classes and objects count together towards this limit.
    if (map_count_ >= kMaxMapCount)
        fail(ArchiveError::Kind::BadFormat, "too many objects in archive");
    return map_count_++;
}

void Archive::WriteIndexTag(std::uint32_t index, bool is_class) {
    // Small indexes share one word with the class flag; larger ones follow an escape word in 32
    // bits, with a flag bit of their own.
    if (index < kBigObjectTag) {
        WriteU16(static_cast<std::uint16_t>(is_class ? (kClassTag | index) : index));
    } else {
        WriteU16(kBigObjectTag);
        WriteU32(is_class ? (kBigClassTag | index) : index);
    }
}

// A true result means that the object is new and the caller must write its contents next. After
// false the tag says everything.
bool Archive::WriteObjectTag(const void* object, const ArchiveClass& cls) {
    RequireStoring();
    if (!object) {
        WriteU16(kNullTag);
        return false;
    }
    // Objects are recognised by address, so each must stay alive and in place until storing is
    // finished; another object at a reused address would be taken for the earlier one.
    if (auto it = stored_objects_.find(object); it != stored_objects_.end()) {
        WriteIndexTag(it->second, false);
        return false;
    }
    // Classes are recognised by name, so two descriptors with the same name share one index.
    const std::string name(cls.name);
    if (auto it = stored_classes_.find(name); it != stored_classes_.end()) {
        WriteIndexTag(it->second, true);
    } else {
        if (name.size() > kMaxClassName) fail(ArchiveError::Kind::BadClass, "class name too long");
        WriteU16(kNewClassTag);
        WriteU16(cls.schema);
        WriteU16(static_cast<std::uint16_t>(name.size()));
        Write(name.data(), name.size());
        stored_classes_[name] = NextIndex();
    }
    // The number is given before the contents are written, so a reference back to this object from
    // inside them becomes a plain index. It also comes after the class's number, as
    // ReadObjectTag() expects.
    stored_objects_[object] = NextIndex();
    return true;
}

Archive::ObjectTag Archive::ReadObjectTag(std::span<const ArchiveClass* const> classes) {
    RequireLoading();
    ObjectTag tag;
    const std::uint16_t word = ReadU16();
    std::uint32_t ob_tag;
    if (word == kBigObjectTag) {
        ob_tag = ReadU32();
    } else {
        // Widens the short form to the long one by moving the class flag up 16 bits, so the tests
        // below serve both.
        ob_tag =
            (static_cast<std::uint32_t>(word & kClassTag) << 16) | (word & ~kClassTag & 0xFFFFu);
    }

    const ArchiveClass* cls = nullptr;
    // Tests the raw word, since the mark for a new class exists only in the short form.
    if (word == kNewClassTag) {
        const std::uint16_t schema = ReadU16();
        const std::uint16_t length = ReadU16();
        if (length == 0 || length > kMaxClassName)
            fail(ArchiveError::Kind::BadClass, "bad class name");
        std::string name(length, '\0');
        Read(name.data(), length);
        for (const ArchiveClass* c : classes) {
            if (c && name == c->name) cls = c;
        }
        if (!cls) fail(ArchiveError::Kind::BadClass, "unknown class in archive");
        // The schema must match exactly; other versions are refused, not converted.
        if (cls->schema != schema) fail(ArchiveError::Kind::BadSchema, "class schema differs");
        // The counter and loaded_ must grow together, or later indexes would point at the wrong
        // slots. In a fresh archive the first class takes slot 1 and its object slot 2.
        NextIndex();
        loaded_.push_back({cls, nullptr});
    } else if (ob_tag & kBigClassTag) {
        const std::uint32_t index = ob_tag & ~kBigClassTag;
        // Refuses the placeholder, an index past the table, and a slot that holds an object
        // instead of a class.
        if (index == 0 || index >= loaded_.size() || !loaded_[index].cls)
            fail(ArchiveError::Kind::BadIndex, "bad class index in archive");
        cls = loaded_[index].cls;
        bool allowed = false;
        // A class accepted by an earlier call may still be unwelcome here, so it is checked
        // against this call's list.
        for (const ArchiveClass* c : classes) allowed = allowed || c == cls;
        if (!allowed) fail(ArchiveError::Kind::BadClass, "object of an unexpected class");
    } else {
        if (ob_tag == kNullTag) return tag;
        // Besides bad indexes and class slots, this refuses an object that has not been bound yet.
        if (ob_tag >= loaded_.size() || loaded_[ob_tag].cls || !loaded_[ob_tag].object)
            fail(ArchiveError::Kind::BadIndex, "bad object index in archive");
        tag.kind = ObjectTag::Kind::Known;
        tag.object = loaded_[ob_tag].object;
        return tag;
    }

    tag.kind = ObjectTag::Kind::New;
    tag.cls = cls;
    tag.index = NextIndex();
    // Reserves the object's slot, empty until BindLoadedObject() fills it. The caller should bind
    // before loading contents that may refer back to the object.
    loaded_.push_back({nullptr, nullptr});
    return tag;
}

void Archive::BindLoadedObject(const ObjectTag& tag, void* object) {
    // Only a tag for a new object has a slot to fill; null and known tags are refused.
    if (tag.kind != ObjectTag::Kind::New || tag.index >= loaded_.size())
        fail(ArchiveError::Kind::BadIndex, "no object to bind");
    loaded_[tag.index].object = object;
}

}  // namespace jov

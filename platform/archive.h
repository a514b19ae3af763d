// The serialisation archive of document files: a byte stream written or read
// in one direction, with the little-endian layout of the application
// framework's archives, so that files stay exchangeable:
// - plain numbers of 1, 2, 4 and 8 bytes, little-endian, no padding;
// - counts: a u16, or 0xFFFF and a u32, or 0xFFFF, 0xFFFFFFFF and a u64;
// - strings: the count of bytes as a u8, or 0xFF and a u16, or 0xFF, 0xFFFF
//   and a u32 (0xFF 0xFFFE introduces a UTF-16 string), then the bytes;
// - object and class tags: 0 for null, 0xFFFF followed by the class record
//   (u16 schema, u16 name length, name) for a class met the first time,
//   0x8000 | index for a class met before, index for an object met before;
//   indices above 0x7FFE are written as 0x7FFF and a u32. Classes and
//   objects share one index sequence that starts at 1.
//
// Storing collects the bytes in memory; loading reads from a buffer. Reading
// past the end or meeting an impossible tag throws ArchiveError; nothing is
// read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jov {

// The current format version of workspace files, and the earliest read.
inline constexpr int kArchiveFormatCurrent = 5;
inline constexpr int kArchiveFormatOldest = 3;

class ArchiveError : public std::runtime_error {
public:
    enum class Kind {
        EndOfFile,  // fewer bytes left than a read needs
        BadIndex,   // an object or class tag refers to nothing read yet
        BadClass,   // a class that is not known, or an object of the wrong class
        BadSchema,  // a class record with another schema than expected
        BadFormat,  // a value outside its limits
        WrongMode,  // a write on a loading archive or a read on a storing one
    };
    ArchiveError(Kind kind, const char* what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A class that can travel in an archive under an object tag.
struct ArchiveClass {
    const char* name;
    std::uint16_t schema;
};

class Archive {
public:
    // Tags of the object stream.
    static constexpr std::uint16_t kNullTag = 0x0000;
    static constexpr std::uint16_t kNewClassTag = 0xFFFF;
    static constexpr std::uint16_t kClassTag = 0x8000;
    static constexpr std::uint16_t kBigObjectTag = 0x7FFF;
    static constexpr std::uint32_t kBigClassTag = 0x80000000u;
    static constexpr std::uint32_t kMaxMapCount = 0x3FFFFFFE;
    static constexpr std::size_t kMaxClassName = 64;

    // A storing archive.
    explicit Archive(int format_version = kArchiveFormatCurrent);
    // A loading archive over a copy of `bytes`.
    Archive(std::span<const std::uint8_t> bytes, int format_version = kArchiveFormatCurrent);
    // A loading archive over `bytes` themselves, which must outlive it.
    struct Borrow {};
    Archive(Borrow, std::span<const std::uint8_t> bytes, int format_version);

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsStoring() const { return storing_; }
    bool IsLoading() const { return !storing_; }
    // The format version of the file being written or read.
    int format_version() const { return format_version_; }
    // Loading: bytes not yet read before the read end. Storing: 0.
    std::size_t remaining() const { return storing_ ? 0 : end_ - position_; }
    // Storing: everything written.
    const std::vector<std::uint8_t>& bytes() const { return buffer_; }
    // Storing: hands over everything written; the archive is empty afterwards.
    std::vector<std::uint8_t> TakeBytes() { return std::move(buffer_); }
    // Storing: room for `size` bytes in all, so that large writes do not move the buffer.
    void Reserve(std::size_t size) { buffer_.reserve(size); }

    // ---- Raw bytes and numbers ----
    void Write(const void* data, std::size_t size);
    void Read(void* data, std::size_t size);
    // Loading: the next `size` bytes in place, valid while the archive lives.
    std::span<const std::uint8_t> ReadView(std::size_t size);
    // Skips `size` bytes of a loading archive.
    void Skip(std::size_t size);
    // Loading: the read position; storing: the number of bytes written.
    std::size_t position() const { return storing_ ? buffer_.size() : position_; }
    // Loading: moves the read position and sets the end that reads may not pass (both within
    // the buffer); the object and class numbering carries on.
    void SeekWithin(std::size_t position, std::size_t end);
    // Storing: overwrites bytes already written at `offset`.
    void Patch(std::size_t offset, const void* data, std::size_t size);

    void WriteU8(std::uint8_t v);
    void WriteU16(std::uint16_t v);
    void WriteU32(std::uint32_t v);
    void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
    void WriteU64(std::uint64_t v);
    void WriteDouble(double v);
    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
    std::uint64_t ReadU64();
    double ReadDouble();

    // ---- Counts and strings ----
    void WriteCount(std::uint64_t count);
    std::uint64_t ReadCount();
    // Bytes as they are (UTF-8 in everything this program writes).
    void WriteString(std::string_view text);
    // A UTF-16 string is returned as UTF-8. The length is checked against the
    // bytes left before anything is allocated.
    std::string ReadString();

    // ---- Object and class tags ----
    // Writes the tag of `object` of class `cls`: the null tag, the index of an
    // object written before, or the class (record or index) of a new object,
    // which gets the next index. True when the caller must now write the
    // object's own data.
    bool WriteObjectTag(const void* object, const ArchiveClass& cls);

    struct ObjectTag {
        enum class Kind { Null, Known, New } kind = Kind::Null;
        const ArchiveClass* cls = nullptr;  // New: the class of the object to make
        void* object = nullptr;             // Known: the object read before
        std::uint32_t index = 0;            // New: the index to bind the object to
    };
    // Reads an object tag. Classes met the first time must be one of `classes`
    // with the same schema.
    ObjectTag ReadObjectTag(std::span<const ArchiveClass* const> classes);
    // Binds the object made for a New tag to its index, before its data is read.
    void BindLoadedObject(const ObjectTag& tag, void* object);

private:
    void RequireStoring() const;
    void RequireLoading() const;
    void WriteIndexTag(std::uint32_t index, bool is_class);
    std::uint32_t NextIndex();

    bool storing_;
    int format_version_;
    std::vector<std::uint8_t> buffer_;
    std::span<const std::uint8_t> view_;  // loading: the bytes read (buffer_ or borrowed)
    std::size_t position_ = 0;
    std::size_t end_ = 0;  // loading: reads stop here
    std::uint32_t map_count_ = 1;
    // Storing: index of each object and class written.
    std::map<const void*, std::uint32_t> stored_objects_;
    std::map<std::string, std::uint32_t> stored_classes_;
    // Loading: what each index stands for.
    struct LoadedEntry {
        const ArchiveClass* cls = nullptr;  // set for a class entry
        void* object = nullptr;
    };
    std::vector<LoadedEntry> loaded_;  // index 0 unused
};

}  // namespace jov

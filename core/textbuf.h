// Growable byte buffers for large texts.
//
// MappedFileBuffer keeps a text in a temporary file mapped into memory (captured
// output of the text writer, generated program text) or maps an existing file
// read-only. GlobalTextBuffer keeps a text in one heap block that grows in steps
// (text windows, the program editor, the policy-tree text).
#pragma once

#include <cstdint>
#include <string>

namespace jov {

// A file mapped into memory. The creator sets initial_size and growth_step
// (for a temporary file) or path (for OpenRead). Readers of a capture use view
// and used directly.
struct MappedFileBuffer {
    std::string path;               // the mapped file
    std::string root;               // folder whose file system's free space limits growth
    int file = -1;                  // descriptor; -1 when no file is open
    char* view = nullptr;           // where the mapped file starts in memory
    std::uint32_t used = 0;         // bytes written so far (the size of the text)
    std::uint32_t mapped_size = 0;  // bytes currently mapped
    std::uint32_t read_cursor = 0;  // offset of the next byte Read returns
    std::uint32_t initial_size = 0;
    std::uint32_t growth_step = 0;

    MappedFileBuffer() = default;
    MappedFileBuffer(const MappedFileBuffer&) = delete;
    MappedFileBuffer& operator=(const MappedFileBuffer&) = delete;
    ~MappedFileBuffer() { Close(); }

    // Creates an anonymous temporary file in the temporary folder and maps its
    // first part. Engine error 84 when the file cannot be made or mapped, 50
    // when the disk has too little room.
    void CreateTemp();
    // Maps the file named by path read-only and whole (an empty file maps
    // nothing and has no view). A file error when it cannot be opened, engine
    // error 84 when it cannot be mapped.
    void OpenRead();
    // Unmaps and closes; a temporary file disappears. Harmless when closed.
    void Close();
    // Appends n bytes, creating the temporary file first when none is open and
    // growing the mapping until the bytes fit; returns the new used size.
    // Engine error 84 or 50 (and the buffer is closed) when it cannot grow.
    std::uint32_t Append(const void* bytes, std::uint32_t n);
    // Copies up to n bytes from the read cursor, advances it and returns the
    // number copied (0 at the end).
    std::uint32_t Read(void* destination, std::uint32_t n);

    bool is_open() const { return file >= 0; }
};

// A text in one heap block that grows by whole growth steps.
struct GlobalTextBuffer {
    char* data = nullptr;  // the block; null when none
    std::uint64_t used = 0;
    std::uint64_t capacity = 0;  // the block's size
    std::uint64_t initial_size = 0;
    std::uint64_t growth_step = 0;

    GlobalTextBuffer() = default;
    GlobalTextBuffer(const GlobalTextBuffer&) = delete;
    GlobalTextBuffer& operator=(const GlobalTextBuffer&) = delete;
    ~GlobalTextBuffer() { Free(); }

    // Allocates a block of the initial size (not cleared); engine error 4 when
    // it cannot be had.
    void Create();
    // Frees the block and clears data, capacity and used. Harmless without one.
    void Free();
    // Appends n bytes, making the block on first use and growing it by as many
    // growth steps as the bytes need. False, with the text unchanged, when it
    // cannot grow.
    bool Append(const void* bytes, std::uint64_t n);
    // Copies n bytes into / out of the block at an offset inside the capacity.
    void WriteAt(std::uint64_t offset, const void* bytes, std::uint64_t n);
    void ReadAt(std::uint64_t offset, void* destination, std::uint64_t n) const;
};

}  // namespace jov

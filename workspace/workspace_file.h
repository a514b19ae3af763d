// The workspace file: a 36-byte header, a directory of 52-byte entries, a string table of
// NUL-terminated block names, then the blocks in directory order (the settings first, then
// every document as an archive object, the stored risk profiles ...). One archive covers the
// whole file, so class and object numbers run on from block to block.
//
// Reading checks every count, offset, size and name against the bytes of the file before it
// uses it; a damaged file gives "Invalid file format." and leaves no document behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive.h"

namespace jov {

class CJovDoc;
class CJovSubDoc;

inline constexpr std::uint8_t kWorkspaceMagic[8] = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xCC};
inline constexpr int kWorkspaceVersion = 5;
inline constexpr int kOldestWrittenVersion = 3;
inline constexpr std::size_t kHeaderSize = 36;
inline constexpr std::size_t kEntrySize = 52;
inline constexpr std::size_t kSettingsReservedBytes = 16;
inline constexpr std::uint32_t kSettingsWords = 70;
inline constexpr std::size_t kMaxArchiveString = 4095;
inline constexpr std::size_t kMaxSettingsRecord = 256;

// Entry flag bits owned by the file.
inline constexpr std::uint32_t kEntryKeepShowState = 0x10;
inline constexpr std::uint32_t kEntryGlobalDrivers = 0x4000;
inline constexpr std::uint32_t kEntryFirstPaneOnly = 0x10000;
inline constexpr std::uint32_t kEntrySecondPaneOnly = 0x20000;
inline constexpr std::uint32_t kEntryMainModel = 0x100000;
inline constexpr std::uint32_t kEntryMaximized = 0x200000;
inline constexpr std::uint32_t kEntryMinimized = 0x400000;
inline constexpr std::uint32_t kEntrySplitByColumns = 0x800000;
inline constexpr std::uint32_t kEntryOldDriverProgram = 0x1000000;
inline constexpr std::uint32_t kEntryWideOffsets = 0x2000000;
inline constexpr std::uint32_t kEntrySplitLayoutBits = kEntryFirstPaneOnly | kEntrySecondPaneOnly | kEntrySplitByColumns;
inline constexpr std::uint32_t kEntryWindowBits = kEntryFirstPaneOnly | kEntrySecondPaneOnly |
                                                  kEntryMainModel | kEntryMaximized |
                                                  kEntryMinimized | kEntrySplitByColumns;

// One directory entry: its 52 stored bytes as fields, and what the reader and writer keep
// beside it.
struct DirectoryEntry {
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t name = 0;  // offset of the name in the string table (the document's symbol)
    std::uint16_t offset_high = 0;
    std::uint16_t size_high = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::int32_t time = 0;
    std::int32_t key = 0;
    std::int32_t main_model_key = 0;

    std::string name_text;           // the name the offset points at
    CJovSubDoc* document = nullptr;  // the document of the block, once it exists
    int item = 0;                    // blocks without a document: which one of their kind

    std::uint64_t BlockOffset() const;
    std::uint64_t BlockSize() const;
    void Pack(std::uint8_t* at) const;
    void Unpack(const std::uint8_t* at);
};

// Length-prefixed texts inside payloads: uint32 length (at most 4095), then the bytes.
void archive_write_string(Archive& ar, std::string_view text);
std::string archive_read_string(Archive& ar);

// A file's header fields and directory with the names, every offset, size and name checked
// against the bytes; raises "Invalid file format." for a file it cannot read.
struct FileDirectory {
    std::int32_t version = 0;
    std::int32_t extra_flags = 0;
    std::vector<DirectoryEntry> entries;
};
FileDirectory read_file_directory(std::span<const std::uint8_t> bytes);

// Walks the fault-tree blocks of another workspace file (a library of fault-tree modules) with
// that file's own version, directory and names; the open workspace is left as it is.
class FaultTreeBlockReader {
public:
    // Null when the bytes are not a workspace file that can be read ("Invalid file format."
    // has been shown).
    static std::unique_ptr<FaultTreeBlockReader> Open(std::vector<std::uint8_t> bytes);
    // Moves to the next fault tree of the file that is not itself a module taken from a
    // library, with the archive at the fault tree's own data; false after the last.
    bool NextFaultTreeBlock();
    // The name of the current block ("" before the first and after the last).
    const std::string& GetBlockName() const;
    // The archive over the file: its class and object numbers are the file's.
    Archive& archive() { return *archive_; }
    int version() const { return file_.version; }

private:
    FaultTreeBlockReader() = default;
    std::vector<std::uint8_t> bytes_;
    FileDirectory file_;
    std::unique_ptr<Archive> archive_;
    std::size_t current_ = 0;
};

// Reads the bytes of a workspace file at `path`; raises the read error, or "Invalid file format."
// for a file that does not begin as a workspace file does, before the rest of it is read.
void read_workspace_file(const std::string& path, std::string& data);

// The file's bytes for the workspace, in its file version in use (3, 4 or 5).
std::vector<std::uint8_t> store_workspace(CJovDoc& workspace);
// Reads a workspace file's bytes into the (emptied) workspace; raises "Invalid file format."
// or a message of its own for a file it cannot read. On an error the documents read so far are
// closed again.
void load_workspace(CJovDoc& workspace, std::span<const std::uint8_t> bytes);

}  // namespace jov

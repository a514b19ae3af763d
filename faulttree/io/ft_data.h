// The stored form of a fault tree: a stream of typed little-endian records (a header, the
// document text, legend labels, fonts, series intervals, then every node with its module link
// and value entries, every connection with its input links, every text block, and an end
// record). The writer assembles each record in a growable buffer; the reader checks every
// length against the bytes that remain and refuses a damaged stream with "Unexpected end of
// file", leaving the tree empty.
//
// Links between trees travel as stamps. While a workspace file is read they wait in the pass
// tables and are resolved once all its blocks are in (ft_resolve_pending_links).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "platform/archive.h"

namespace jov {
class Archive;
class CJovDoc;
}  // namespace jov

namespace jov::ft {

inline constexpr char kUnexpectedEnd[] = "Unexpected end of file";
inline constexpr char kEmbeddedItems[] = "Unable to open file with embedded items";

// The length of a stored text (0 for none); a text too long for the stream's 32-bit lengths
// raises "insufficient memory".
std::int32_t ft_text_length(const char* text);

// The lengths of a node's texts as the record streams store them: the short name in its
// reserved width (`short_bytes` of it used), then the long name, annotation and comment, each
// with its NUL when present, and `total`, the bytes all of them take. Raises "insufficient
// memory" when together they would not fit.
struct NodeTextLengths {
    std::int32_t short_len = 0;
    std::size_t short_bytes = 0;
    std::int32_t long_len = 0;
    std::int32_t note_len = 0;
    std::int32_t comment_len = 0;
    std::int32_t total = 0;
};
NodeTextLengths ft_node_text_lengths(const FaultTreeNode& node);

// Record types.
enum FtRecord : std::int32_t {
    kRecEnd = 0,
    kRecOldHeader = 1,
    kRecNode = 2,
    kRecConnection = 3,
    kRecTextBlock = 4,
    kRecCopyHeader = 5,
    kRecModuleLink = 6,
    kRecInputLink = 7,
    kRecBeginNested = 8,
    kRecEndNested = 9,
    kRecLibrary = 10,
    kRecOldValue = 11,
    kRecDocText = 12,
    kRecValue0 = 13,
    kRecValue1 = 14,
    kRecValue2 = 15,
    kRecEmbedded = 20,
    kRecHeader = 21,
    kRecLegend = 22,
    kRecFonts = 23,
    kRecInterval = 24,
};

// Bytes to read the stream from: the rest of a workspace block, or a buffer.
class FtSource {
public:
    virtual ~FtSource() = default;
    virtual std::size_t remaining() const = 0;
    // Reads exactly `size` bytes; the caller has checked them against remaining().
    virtual void read(void* data, std::size_t size) = 0;
};

class FtSpanSource : public FtSource {
public:
    explicit FtSpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t remaining() const override { return bytes_.size() - at_; }
    void read(void* data, std::size_t size) override;
    std::size_t position() const { return at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

class FtArchiveSource : public FtSource {
public:
    explicit FtArchiveSource(Archive& ar) : ar_(ar) {}
    std::size_t remaining() const override;
    void read(void* data, std::size_t size) override;

private:
    Archive& ar_;
};

// The file form of the tree for a workspace file of `version` (3, 4 or 5). Library records go
// only into the first tree written in a pass.
std::vector<std::uint8_t> ft_write_file_form(CFaultTreeDoc& doc, int version);
// A bound on the size of the file form: every record it shares with the copy form counted at
// its copy-form size, the others at their own. Writes nothing and leaves the pass's tables
// (the libraries still to be written stay so).
std::size_t ft_count_file_form(CFaultTreeDoc& doc, int version);

// Reads one file-form stream into the (empty) document. Module and input links wait in the
// pass tables. On a refusal the document is cleared and "Unexpected end of file" (or the
// embedded-items message) is raised.
void ft_read_file_form(CFaultTreeDoc& doc, FtSource& source, int version);

// ---- The copy form: the selection of a tree on the clipboard ----

// The private clipboard format the copy form travels under.
inline constexpr char kFaultTreeClipboardFormat[] = "Jov Fault Tree";
inline constexpr char kReferencesNotPasted[] =
    "Reference node(s) not pasted. To copy/paste a reference node to a different fault tree, you must also copy/paste the node to which it refers.";
inline constexpr char kModulesNotPasted[] = "All module nodes could not be pasted.";

// Numbers the selection for a copy: selected nodes 1, 2, ..., copied connections 1, 2, ...,
// nodes outside the selection that copied reference nodes refer to -1, -2, ...
void ft_number_copy(CFaultTreeDoc& doc);
// The exact byte size of the copy form of the selection (the tree is numbered first).
std::size_t ft_copy_form_size(CFaultTreeDoc& doc);
// The copy form of the selection (the tree is numbered first).
std::vector<std::uint8_t> ft_write_copy_form(CFaultTreeDoc& doc);
// Pastes a copy form into the tree: the pasted items come selected, module and input links
// find their targets among `trees` by stamp, and what cannot be linked is dropped with a
// warning. A damaged form raises "Unexpected end of file" and leaves the tree as it was.
void ft_paste_copy_form(CFaultTreeDoc& doc, std::span<const std::uint8_t> bytes,
                        const std::vector<CFaultTreeDoc*>& trees);

// ---- The tables of one archive pass ----

struct FtLibrary {
    std::string path;
    std::string alt_path;  // where the user found the file when the recorded one was missing
    bool allowed = false;  // the user allowed the recorded file outside the workspace's folder
    bool used = false;
    std::vector<std::uint64_t> loaded;  // stamps of trees taken from the file
    std::vector<std::uint64_t> needed;  // stamps still to take
};

struct FtLibraryId {
    std::uint32_t id = 0;
    std::string path;
    int library = -1;  // index into libraries, found lazily
};

struct FtPendingModuleLink {
    CFaultTreeDoc* owner;
    FaultTreeModuleLink* link;
};

struct FtPendingInputLink {
    CFaultTreeDoc* owner;
    FaultTreeInputLink* link;
};

// Process-wide state of the archive pass in progress (GUI thread only).
struct FtArchiveState {
    // Entry 0 is the file of the last read pass.
    std::vector<FtLibrary> libraries;
    std::vector<FtLibraryId> library_ids;
    std::vector<FtPendingModuleLink> pending_module_links;
    std::vector<FtPendingInputLink> pending_input_links;
    bool libraries_written = false;
    // While a library file is read: its entry (library id 0 then names it) and its folder
    // (the library paths it records are relative to it); -1 otherwise.
    int reading_library = -1;
    std::string reading_folder;
};
extern FtArchiveState ft_archive_state;

// Starts a pass: when saving, marks the libraries that the trees (those of the workspace) embed
// modules from; when loading, empties the pending links and the library tables and makes entry
// 0 for the file at `path`.
void ft_begin_archive_pass(const std::vector<CFaultTreeDoc*>& trees, bool storing,
                           const std::string& path);
// Adds a library record read from a stream to the ids, with the entry of its file (made when
// there is none yet).
void ft_add_library_id(std::uint32_t id, std::string path);
// Empties the library tables; entry 0 gets `path`.
void ft_reset_read_tables(const std::string& path);
// Resolves the pending links of a read: `which` 2 all module links, 1 those of this workspace
// (library id 0), 0 those of libraries; input links always. Trees are found among `trees` by
// stamp; a link whose target is missing leaves its node or connection flagged broken.
void ft_resolve_pending_links(const std::vector<CFaultTreeDoc*>& trees, int which);
// Drops the document's links from the pending tables (the document is being cleared).
void ft_forget_pending(const CFaultTreeDoc* doc);

// The titles of the fault trees of a library file (another workspace file) that a tree may
// embed, in file order. A file that is missing or cannot be read raises its error ("Library
// file "%s" not found.", "Error accessing library file "%s"", "Error reading file "%s""); an
// untitled tree or two trees of one title are warned about and give an empty list.
std::vector<std::string> list_library_modules(const std::string& path);
// The tree at `position` (from 0) of that list as a read-only module of the workspace: the one
// already read from that file, else read now with the modules it embeds. Raises the errors of
// list_library_modules; null when the tree could not be taken.
CFaultTreeDoc* open_library_module(CJovDoc& workspace, const std::string& path, int position);

// The class name the workspace file stores fault trees under.
extern const ArchiveClass kFaultTreeDocClass;
// Registers the fault-tree block kind, its sub-document kind and the relinking after a read.
void register_fault_tree_documents();

}  // namespace jov::ft

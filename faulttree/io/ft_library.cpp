// Module libraries and duplicates. A fault tree may embed a tree of another workspace file,
// its library: after a workspace is read, every tree still needed is read from its library
// into a read-only document of the workspace, and the links wait until then. A library path
// the workspace records is taken relative to the workspace's folder; a file found nowhere, or
// lying outside that folder, is opened only when the user chooses or allows it.
//
// A duplicate is the file form of a tree read back into a new document.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/util.h"
#include "faulttree/io/ft_data.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov::ft {

namespace {

constexpr std::uint32_t kModelOwnedEntry = 0x10;
constexpr std::uint32_t kModeLinksPending = 0x2000;
constexpr std::uint32_t kModeRepaintAfterLinks = 0x1000;

[[noreturn]] void reading_failed(const std::string& path) {
    raise_error_text("Error reading file \"" + path + "\"");
}

std::vector<CFaultTreeDoc*> open_trees(CJovDoc& w) {
    std::vector<CFaultTreeDoc*> trees;
    for (const auto& d : w.documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get())) trees.push_back(t);
    return trees;
}

// Whether `path` lies in `folder` or below it (both absolute, '/'-separated).
bool inside(const std::string& path, const std::string& folder) {
    if (folder.empty() || !is_absolute_path(folder)) return false;
    std::string f = folder;
    if (f.back() != '/') f += '/';
    if (path.compare(0, f.size(), f) != 0) return false;
    // No way back out of it.
    return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
}

// The workspace's folder as an absolute path without "." or ".." parts: a workspace opened by a
// relative path finds its libraries as one opened by its full path does.
std::string library_folder(const std::string& workspace_path) {
    std::string folder(path_directory(workspace_path));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder.empty() ? "." : folder, error);
    if (error) return folder;
    folder = absolute.lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A recorded library path resolved against that folder, without "." or ".." parts.
std::string library_path(const std::string& folder, const std::string& recorded) {
    return std::filesystem::path(path_join(folder, native_path(recorded))).lexically_normal().string();
}

// The bytes of the library file of an entry: its recorded path resolved against the
// workspace's folder, or the path the user chose. Asks before a file outside the workspace's
// folder is opened and when the file is not found; a cancel ends the load without a message.
std::string read_library(FtLibrary& lib, const std::string& workspace_path) {
    const std::string folder = library_folder(workspace_path);
    std::string path = lib.alt_path;
    if (path.empty()) {
        path = library_path(folder, lib.path);
        if (!lib.allowed && !inside(path, folder) && host().can_choose_library_file()) {
            const std::string answer = host().choose_library_file(path, false);
            if (answer.empty()) raise_error_text(nullptr);
            if (answer == path)
                lib.allowed = true;
            else
                path = lib.alt_path = answer;
        }
    }
    for (;;) {
        std::string bytes;
        const int error = file_exists(path) ? read_whole_file(path, bytes) : ENOENT;
        if (error == 0) return bytes;
        if (error != ENOENT && error != ENOTDIR)
            raise_error_text("Error accessing library file \"" + path + "\"");
        // Nobody to ask for it: the load fails, saying why.
        if (!host().can_choose_library_file()) raise_error_text("Library file \"" + path + "\" not found.");
        show_warning("Library file \"" + path + "\" not found.");
        const std::string chosen = host().choose_library_file(path, true);
        if (chosen.empty()) raise_error_text(nullptr);
        lib.alt_path = chosen;
        path = chosen;
    }
}

struct LibraryBlock {
    DirectoryEntry entry;
    std::string name;
};

// The header, directory and names of a workspace file, checked against its bytes.
std::vector<LibraryBlock> read_directory(std::span<const std::uint8_t> bytes, int& version,
                                         const std::string& path, bool accessing = false) {
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kWorkspaceMagic, sizeof kWorkspaceMagic) != 0) {
        if (accessing) raise_error_text("Error accessing library file \"" + path + "\"");
        reading_failed(path);
    }
    version = static_cast<std::int32_t>(le32(8));
    const std::uint64_t table_size = le32(12), table_offset = le32(16), count = le32(20);
    const std::uint64_t entry_size = le32(24), directory_offset = le32(28);
    const std::uint64_t size = bytes.size();
    if (version < 1 || version > kWorkspaceVersion || entry_size != kEntrySize ||
        directory_offset > size || count > (size - directory_offset) / kEntrySize ||
        table_offset > size || table_size > size - table_offset) {
        if (accessing) raise_error_text("Error accessing library file \"" + path + "\"");
        reading_failed(path);
    }
    std::vector<LibraryBlock> blocks;
    std::uint64_t block_end = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        LibraryBlock b;
        b.entry.Unpack(bytes.data() + directory_offset + kEntrySize * i);
        const std::uint64_t offset = b.entry.BlockOffset();
        if (offset > size || b.entry.BlockSize() > size - offset) reading_failed(path);
        if (b.entry.type < kFirstBlockType || b.entry.type > kLastBlockType) continue;
        if (offset < block_end) reading_failed(path);
        block_end = offset + b.entry.BlockSize();
        if (b.entry.name >= table_offset && b.entry.name - table_offset < table_size) {
            const std::uint8_t* at = bytes.data() + b.entry.name;
            const std::size_t room = static_cast<std::size_t>(table_offset + table_size - b.entry.name);
            b.name.assign(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), room));
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// The tree stamp in the header of a record stream, after the library records in front of it
// (which join the ids); nothing when the stream has no header there.
std::optional<std::uint64_t> stream_stamp(std::span<const std::uint8_t> s) {
    std::size_t at = 0;
    const auto u32 = [&]() -> std::optional<std::uint32_t> {
        if (s.size() - at < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(s[at + i]) << (8 * i);
        at += 4;
        return v;
    };
    for (;;) {
        const auto type = u32();
        if (!type) return std::nullopt;
        if (*type == static_cast<std::uint32_t>(kRecLibrary)) {
            const auto id = u32();
            const auto n = u32();
            if (!id || !n || *n > 0x7FFFFFF0u || s.size() - at < static_cast<std::size_t>(*n) + 1)
                return std::nullopt;
            const char* text = reinterpret_cast<const char*>(s.data() + at);
            ft_add_library_id(*id, std::string(text, strnlen(text, *n)));
            at += *n + 1;
            continue;
        }
        if (*type != static_cast<std::uint32_t>(kRecHeader) && *type != static_cast<std::uint32_t>(kRecOldHeader))
            return std::nullopt;
        const auto lo = u32();
        const auto hi = u32();
        if (!lo || !hi) return std::nullopt;
        return *lo | (static_cast<std::uint64_t>(*hi) << 32);
    }
}

// Reading one library file: the pass tables name it as library id 0 meanwhile.
class LibraryScope {
public:
    LibraryScope(int library, const std::string& path) {
        FtArchiveState& st = ft_archive_state;
        st.library_ids.clear();
        FtLibraryId self;
        self.id = 0;
        self.path = path;
        self.library = library;
        st.library_ids.push_back(std::move(self));
        st.reading_library = library;
        st.reading_folder = std::string(path_directory(path));
    }
    ~LibraryScope() {
        FtArchiveState& st = ft_archive_state;
        st.reading_library = -1;
        st.reading_folder.clear();
        st.library_ids.clear();
    }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

bool take_needed(FtLibrary& lib, std::uint64_t stamp) {
    for (auto it = lib.needed.begin(); it != lib.needed.end(); ++it)
        if (*it == stamp) {
            lib.needed.erase(it);
            lib.loaded.insert(lib.loaded.begin(), stamp);
            return true;
        }
    return false;
}

// One sweep over the fault-tree blocks of a library file: every block whose tree is still
// needed becomes a read-only document of the workspace. Whether one was taken.
bool sweep(CJovDoc& w, std::span<const std::uint8_t> bytes, int library, const std::string& path,
           std::vector<CFaultTreeDoc*>* created) {
    int version = 0;
    const std::vector<LibraryBlock> blocks = read_directory(bytes, version, path);
    Archive ar(Archive::Borrow{}, bytes, version);
    static int unread_document;  // what the tags of blocks not taken are bound to
    bool took = false;
    try {
        for (const LibraryBlock& b : blocks) {
            if (ft_archive_state.libraries[static_cast<std::size_t>(library)].needed.empty()) break;
            const BlockKind* kind = find_block_kind(b.entry.type);
            // Every document block's tag keeps the archive's class and object numbering.
            if (!kind || kind->load_block || kind->classes.empty()) continue;
            ar.SeekWithin(static_cast<std::size_t>(b.entry.BlockOffset()),
                          static_cast<std::size_t>(b.entry.BlockOffset() + b.entry.BlockSize()));
            const Archive::ObjectTag tag = ar.ReadObjectTag(kind->classes);
            if (tag.kind != Archive::ObjectTag::Kind::New) reading_failed(path);
            if (b.entry.type != kBlockFaultTree || (b.entry.flags & kModelOwnedEntry)) {
                ar.BindLoadedObject(tag, &unread_document);
                continue;
            }
            auto doc = make_document<CFaultTreeDoc>(&w);
            ar.BindLoadedObject(tag, doc.get());
            doc->SetEntryFlags(b.entry.flags & ~kEntryWindowBits);
            if (version > 2) doc->CJovSubDoc::Serialize(ar);
            const std::span<const std::uint8_t> stream = ar.ReadView(ar.remaining());
            const std::optional<std::uint64_t> stamp = stream_stamp(stream);
            if (!stamp) reading_failed(path);
            FtLibrary& lib = ft_archive_state.libraries[static_cast<std::size_t>(library)];
            if (!take_needed(lib, *stamp)) continue;
            FtSpanSource source(stream);
            ft_read_file_form(*doc, source, version);
            doc->m_flags |= kDocLibraryModule;
            doc->m_libraryIndex = static_cast<std::uint32_t>(library);
            doc->title = b.name + " (read only)";
            doc->key = w.NewSubDocKey();
            CFaultTreeDoc* made = doc.get();
            w.AddDocument(std::move(doc));
            if (created) created->push_back(made);
            took = true;
        }
    } catch (const ArchiveError&) {
        reading_failed(path);
    }
    return took;
}

// The bytes of a library file the user named: "Library file "%s" not found." when there is
// none, "Error accessing library file "%s"" when it cannot be read.
std::string read_named_library(const std::string& path) {
    std::string bytes;
    const int error = file_exists(path) ? read_whole_file(path, bytes) : ENOENT;
    if (error == ENOENT || error == ENOTDIR) raise_error_text("Library file \"" + path + "\" not found.");
    if (error != 0) raise_error_text("Error accessing library file \"" + path + "\"");
    return bytes;
}

// The fault trees of a library file that a tree may embed (those a model owns are left out),
// in file order, with their tree stamps.
struct LibraryTree {
    std::string name;
    std::uint64_t stamp = 0;
};

std::vector<LibraryTree> library_trees(std::span<const std::uint8_t> bytes, const std::string& path) {
    int version = 0;
    const std::vector<LibraryBlock> blocks = read_directory(bytes, version, path, true);
    // The scan reads the file's library table too; what it adds to the pass tables goes again.
    FtArchiveState& st = ft_archive_state;
    const std::size_t libraries = st.libraries.size();
    struct Restore {
        FtArchiveState& st;
        std::size_t libraries;
        ~Restore() {
            if (st.libraries.size() > libraries) st.libraries.resize(libraries);
        }
    } restore{st, libraries};
    LibraryScope scope(-1, path);
    Archive ar(Archive::Borrow{}, bytes, version);
    static int unread_document;
    std::vector<LibraryTree> trees;
    try {
        for (const LibraryBlock& b : blocks) {
            const BlockKind* kind = find_block_kind(b.entry.type);
            if (!kind || kind->load_block || kind->classes.empty()) continue;
            ar.SeekWithin(static_cast<std::size_t>(b.entry.BlockOffset()),
                          static_cast<std::size_t>(b.entry.BlockOffset() + b.entry.BlockSize()));
            const Archive::ObjectTag tag = ar.ReadObjectTag(kind->classes);
            if (tag.kind != Archive::ObjectTag::Kind::New) reading_failed(path);
            ar.BindLoadedObject(tag, &unread_document);
            if (b.entry.type != kBlockFaultTree || (b.entry.flags & kModelOwnedEntry)) continue;
            CFaultTreeDoc header;
            if (version > 2) header.CJovSubDoc::Serialize(ar);
            const std::optional<std::uint64_t> stamp = stream_stamp(ar.ReadView(ar.remaining()));
            if (!stamp) reading_failed(path);
            trees.push_back({b.name, *stamp});
        }
    } catch (const ArchiveError&) {
        reading_failed(path);
    }
    return trees;
}

bool same_path(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

std::vector<std::string> list_library_modules(const std::string& path) {
    const std::string data = read_named_library(path);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::vector<std::string> names;
    for (const LibraryTree& t : library_trees(bytes, path)) {
        if (t.name.empty() || t.name == "(untitled)") {
            show_warning("All fault trees must have titles.");
            return {};
        }
        if (std::find(names.begin(), names.end(), t.name) != names.end()) {
            show_warning("Some modules have duplicate names -- cannot present selection list");
            return {};
        }
        names.push_back(t.name);
    }
    return names;
}

CFaultTreeDoc* open_library_module(CJovDoc& w, const std::string& path, int position) {
    const std::string data = read_named_library(path);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const std::vector<LibraryTree> trees = library_trees(bytes, path);
    if (position < 0 || static_cast<std::size_t>(position) >= trees.size())
        raise_error_text("Error reading file \"" + path + "\"");
    const std::uint64_t stamp = trees[static_cast<std::size_t>(position)].stamp;
    FtArchiveState& st = ft_archive_state;
    auto entry_path = [&st](std::uint32_t i) {
        const FtLibrary& lib = st.libraries[i];
        return lib.alt_path.empty() ? lib.path : lib.alt_path;
    };
    // Open already from that file: nothing is loaded.
    for (CFaultTreeDoc* t : open_trees(w))
        if (t->m_stamp == stamp && (t->m_flags & kDocLibraryModule) && t->m_libraryIndex > 0 &&
            t->m_libraryIndex < st.libraries.size() && same_path(entry_path(t->m_libraryIndex), path))
            return t;
    if (st.libraries.empty()) ft_reset_read_tables(w.pathName);
    std::size_t index = 0;
    for (std::size_t i = 1; i < st.libraries.size() && index == 0; ++i)
        if (same_path(st.libraries[i].path, path) ||
            (!st.libraries[i].alt_path.empty() && same_path(st.libraries[i].alt_path, path)))
            index = i;
    if (index == 0) {
        // The user named this file: it is read where it is, without asking again.
        FtLibrary lib;
        lib.path = path;
        lib.alt_path = path;
        lib.allowed = true;
        st.libraries.push_back(std::move(lib));
        index = st.libraries.size() - 1;
    }
    st.libraries[index].needed.insert(st.libraries[index].needed.begin(), stamp);
    st.pending_module_links.clear();
    st.pending_input_links.clear();
    std::vector<CFaultTreeDoc*> created;
    CFaultTreeDoc::LoadModuleFromLibrary(w, &created);
    for (CFaultTreeDoc* t : open_trees(w))
        if (t->m_stamp == stamp && t->m_libraryIndex == index && (t->m_flags & kDocLibraryModule)) return t;
    return nullptr;
}

void CFaultTreeDoc::LoadModuleFromLibrary(CJovDoc& w, std::vector<CFaultTreeDoc*>* created) {
    FtArchiveState& st = ft_archive_state;
    st.library_ids.clear();
    const std::string workspace_path = st.libraries.empty() ? w.pathName : st.libraries[0].path;
    for (bool loaded = true; loaded;) {
        loaded = false;
        for (std::size_t i = 1; i < st.libraries.size(); ++i) {
            if (st.libraries[i].needed.empty()) continue;
            const std::string data = read_library(st.libraries[i], workspace_path);
            const std::string path = st.libraries[i].alt_path.empty()
                                         ? library_path(library_folder(workspace_path), st.libraries[i].path)
                                         : st.libraries[i].alt_path;
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                      data.size());
            {
                LibraryScope scope(static_cast<int>(i), path);
                // A tree read may need another of the same file that came earlier: sweep again.
                while (sweep(w, bytes, static_cast<int>(i), path, created)) {
                    loaded = true;
                    if (st.libraries[i].needed.empty()) break;
                }
            }
            if (!st.libraries[i].needed.empty())
                raise_error_text("Required module not found in file \"" + path + "\"");
        }
    }
    const std::vector<CFaultTreeDoc*> trees = open_trees(w);
    if ((!st.pending_module_links.empty() || !st.pending_input_links.empty()) && !trees.empty())
        ft_resolve_pending_links(trees, created ? 0 : 2);
    for (CFaultTreeDoc* t : trees) {
        t->m_mode &= ~kModeLinksPending;
        if (t->m_mode & kModeRepaintAfterLinks) {
            t->m_mode &= ~kModeRepaintAfterLinks;
            if (t->m_pView) t->m_pView->Repaint();
        }
    }
}

void CFaultTreeDoc::CopyViaTempFile(CFaultTreeDoc& target, CFaultTreeDoc& source) {
    const std::uint64_t kept_stamp = target.m_stamp;
    // The copy is written and read with pass tables of its own: it names its modules by stamp
    // alone, and the workspace's library table stays as it is.
    FtArchiveState saved = std::move(ft_archive_state);
    ft_archive_state = FtArchiveState{};
    ft_archive_state.libraries_written = true;
    struct Restore {
        FtArchiveState& saved;
        ~Restore() { ft_archive_state = std::move(saved); }
    } restore{saved};

    const int version = kWorkspaceVersion;
    const std::vector<std::uint8_t> bytes = ft_write_file_form(source, version);
    target.m_flags = source.m_flags;
    target.m_treeFontHeight = source.m_treeFontHeight;
    target.m_circuitFontHeight = source.m_circuitFontHeight;
    target.m_visFlags = source.m_visFlags;
    target.m_gridSize = source.m_gridSize;
    target.m_annotationChars = source.m_annotationChars;
    target.m_annotationLines = source.m_annotationLines;
    target.run_options = source.run_options;
    target.advanced_flags = source.advanced_flags;
    target.dde_timeout_ms = source.dde_timeout_ms;
    target.reset_sheet_values = source.reset_sheet_values;
    target.disable_sheet_screen_updating = source.disable_sheet_screen_updating;
    target.open_workbooks_read_only = source.open_workbooks_read_only;
    ft_reset_read_tables("");
    FtSpanSource in(bytes);
    ft_read_file_form(target, in, version);
    std::vector<CFaultTreeDoc*> trees;
    if (source.workspace) trees = open_trees(*source.workspace);
    if (std::find(trees.begin(), trees.end(), &target) == trees.end()) trees.push_back(&target);
    ft_resolve_pending_links(trees, 2);
    target.m_mode &= ~kModeLinksPending;
    // A key of its own: unique among the workspace's documents.
    target.key = target.workspace ? target.workspace->NewSubDocKey()
                                  : static_cast<std::int32_t>(current_time());
    target.change_time = source.change_time;
    target.m_stamp = kept_stamp;
}

}  // namespace jov::ft

/*
 * Turns a workspace into the bytes of its file and builds one back from them. The bytes are a
 * header, a directory of fixed-size entries, a table of NUL-terminated names and then the blocks,
 * one for each entry. Saving plans the directory first, leaves room for it, writes names and
 * blocks, and patches the entries in once their offsets are known. Loading checks the directory
 * against the byte count before it reads a block, then converts older content. While blocks are
 * handled the workspace points at the directory, and around document bodies at the current entry.
 * A failed load closes the documents already made.
 */
#include "workspace/workspace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "platform/files.h"
#include "workspace/document_services.h"
#include "workspace/registry.h"
#include "workspace/window_placement.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Directory order of the block types when writing (the settings block comes first).
constexpr int kWriteOrder[] = {27, 3,  30, 4,  14, 19, 5,  7,  6,  11, 9,  13, 8,
                               16, 17, 15, 22, 28, 23, 29, 24, 25, 26, 31, 32, 33};

// Largest value the 32-bit offset, size and name fields of an entry can hold.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
// Limit for an entry with wide offsets: 32 low bits plus 16 bits from the matching high field.
constexpr std::uint64_t kMax48 = 0xFFFFFFFFFFFFull;

[[noreturn]] void invalid_file() { raise_engine_error(kErrInvalidFileFormat); }

// Keeps the workspace's view of the directory and its current entry for the length of a read
// or write, and clears both on every way out.
class DirectoryScope {
public:
    // The workspace gets a plain pointer to the caller's vector, so the vector must be declared
    // before the scope and outlive it.
    DirectoryScope(CJovDoc& w, std::vector<DirectoryEntry>& dir) : w_(w) { w_.directory = &dir; }
    ~DirectoryScope() {
        w_.directory = nullptr;
        w_.currentEntry = nullptr;
    }
    // A copy would clear the workspace's pointers when it died, while the first scope was still in
    // use.
    DirectoryScope(const DirectoryScope&) = delete;
    DirectoryScope& operator=(const DirectoryScope&) = delete;

private:
    CJovDoc& w_;
};

// Fills an entry from a live document. The name offset, block offset and size stay unset here,
// since store_workspace learns them only while writing.
void describe_document(CJovDoc& w, const CJovSubDoc& doc, int type, DirectoryEntry& e) {
    e.type = type;
    // The window bits are masked out of the document's own flags, because the show state is taken
    // afresh from the window placement below.
    e.flags = doc.GetEntryFlags() & ~kEntryWindowBits;
    if (&doc == w.mainModel) e.flags |= kEntryMainModel;
    // A document with a window keeps where it stood; one without keeps a zero rectangle.
    SavedWindowPlace place;
    if (w.windowPlaces && w.windowPlaces->PlacementOf(doc, place)) {
        for (int i = 0; i < 4; ++i) e.rect[i] = place.rect[i];
        e.flags |= place.show & (kEntryMaximized | kEntryMinimized);
    }
    if (doc.IsModel()) e.flags |= doc.window_bits & kEntrySplitLayoutBits;
    e.time = doc.change_time;
    e.key = doc.key;
    e.main_model_key = doc.main_model_key;
    e.name_text = doc.title;
    // The entry needs a non-const pointer because store_block later calls Serialize through it;
    // nothing is changed here.
    e.document = const_cast<CJovSubDoc*>(&doc);
}

// Plans the file without writing a byte. Entries come out in the order their blocks will be
// stored, settings first, and FaultTreeBlockReader relies on that first place. The rest comes from
// three sources: the data set list, kinds that count their own blocks, and open documents that a
// kind claims.
std::vector<DirectoryEntry> build_directory(CJovDoc& w, int version) {
    std::vector<DirectoryEntry> dir;
    DirectoryEntry settings;
    settings.type = kBlockSettings;
    settings.name_text = w.comments;
    dir.push_back(settings);
    for (int type : kWriteOrder) {
        // Data sets have no window or document, so their entries reuse those fields: flags carries
        // the kind, rect[0] and rect[2] the two sub-indexes, and rect[1] the id. read_block takes
        // them out of the same places.
        if (type == kBlockProfileDataSet) {
            const auto& entries = w.distribList.entries();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const DistribListEntry& d = entries[i];
                DirectoryEntry e;
                e.type = type;
                e.flags = static_cast<std::uint32_t>(d.kind);
                e.rect[0] = d.sub_index1;
                e.rect[1] = d.id;
                e.rect[2] = d.sub_index2;
                e.time = d.time;
                e.main_model_key = d.model_key;
                e.name_text = d.name;
                // Only the index is kept, so the list must not change between this point and the
                // call of WriteData in store_block.
                e.item = static_cast<int>(i);
                dir.push_back(e);
            }
            continue;
        }
        const BlockKind* kind = find_block_kind(type);
        if (!kind) continue;
        // A kind with a block count is not tied to single documents: it gets one entry per index,
        // and store_block hands that index back to it.
        if (kind->block_count) {
            const int count = kind->block_count(w);
            for (int i = 0; i < count; ++i) {
                DirectoryEntry e;
                e.type = type;
                e.item = i;
                if (kind->describe_block) kind->describe_block(w, e, i);
                dir.push_back(e);
            }
            continue;
        }
        if (!kind->holds) continue;
        // Reset for each block type, so one type warns at most once however many of its documents
        // are left out.
        bool warned = false;
        for (const auto& doc : w.documents()) {
            if (!kind->holds(*doc)) continue;
            // Before version 5 the format has no place for these kinds, so their documents are
            // left out of the file. The user is told only if the kind has a warning text and its
            // test picks out the document being dropped.
            if (kind->version5_only && version < 5) {
                if (!warned && kind->dropped_warning && kind->warn_when_dropped &&
                    kind->warn_when_dropped(*doc)) {
                    show_warning(kind->dropped_warning);
                    warned = true;
                }
                continue;
            }
            DirectoryEntry e;
            describe_document(w, *doc, type, e);
            dir.push_back(e);
        }
    }
    return dir;
}

// Writes the body of one entry at the archive's current position. The branches must stay in step
// with read_block and its helpers, which expect the same bytes in the same order.
void store_block(CJovDoc& w, Archive& ar, DirectoryEntry& e) {
    if (e.type == kBlockSettings) {
        const std::uint8_t reserved[kSettingsReservedBytes] = {};
        ar.Write(reserved, sizeof reserved);
        w.WriteSettings(ar, w.SettingsContext());
        // A record count of zero. From version 3 on, read_settings_block expects a count here,
        // followed by that many length-prefixed records.
        ar.WriteI32(0);
        return;
    }
    if (e.type == kBlockProfileDataSet) {
        w.distribList.WriteData(ar, e.item);
        return;
    }
    const BlockKind* kind = find_block_kind(e.type);
    // build_directory adds an entry of the remaining types only after finding its kind, so the
    // lookup succeeds here too.
    if (kind->store_block) {
        kind->store_block(w, ar, e, e.item);
        return;
    }
    // Lets Serialize reach its own directory entry through the workspace. If it throws,
    // DirectoryScope clears the pointer instead of the line below.
    w.currentEntry = &e;
    // A kind that covers several classes picks one by looking at the document; otherwise the first
    // class in its list is written.
    const ArchiveClass* cls = kind->class_of ? kind->class_of(*e.document) : nullptr;
    if (!ar.WriteObjectTag(e.document, cls ? *cls : *kind->classes.front()))
        raise_error_text("A document was written twice to the workspace file.");
    e.document->Serialize(ar);
    w.currentEntry = nullptr;
}

// The NUL-terminated name at `name_offset`. Names follow one another in the table, so each
// must start at or after the end of the one before (`next`, moved past this one): a directory
// that points many entries at one long name or one large block cannot multiply the work.
std::string name_at(std::span<const std::uint8_t> table, std::uint32_t table_offset,
                    std::uint32_t name_offset, std::uint64_t& next) {
    // Name offsets count from the start of the file. Testing before the subtraction keeps the
    // unsigned result from wrapping. With the table at 1000 and a name at 1010, start is 10; if
    // the name is "abc", length is 3 and next becomes 14.
    if (name_offset < table_offset) invalid_file();
    const std::size_t start = name_offset - table_offset;
    // Even an empty name needs its NUL byte, so a start at the very end of the table is refused.
    if (start >= table.size() || start < next) invalid_file();
    const auto* begin = table.data() + start;
    // The search stops at the end of the table, so an unterminated last name is an error and
    // cannot run on into the blocks.
    const void* nul = std::memchr(begin, 0, table.size() - start);
    if (!nul) invalid_file();
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - begin);
    next = start + length + 1;
    return std::string(reinterpret_cast<const char*>(begin), length);
}

// Reads the settings and gathers values of older formats in `legacy`, which load_workspace passes
// to the load hooks after all blocks are done.
void read_settings_block(CJovDoc& w, Archive& ar, DirectoryEntry& e,
                         CJovDoc::LegacySettings& legacy) {
    ar.Skip(kSettingsReservedBytes);
    w.ReadSettings(ar, w.SettingsContext(), legacy);
    if (w.fileVersion >= 3) {
        const std::uint32_t records = ar.ReadU32();
        // Each record takes at least the 4 bytes of its length, so with 40 bytes left no more than
        // 10 can follow. This bounds the loop before it starts.
        if (records > ar.remaining() / 4) invalid_file();
        for (std::uint32_t i = 0; i < records; ++i) {
            const std::uint32_t length = ar.ReadU32();
            if (length > kMaxSettingsRecord) invalid_file();
            ar.Skip(length);
        }
    }
    // The workspace comments have no field in the block: build_directory stores them as the name
    // of the settings entry.
    w.comments = e.name_text;
}

// Model blocks: the current type and the two older codes.
bool is_model_block(int type) { return type == 2 || type == 18 || type == kBlockModel; }

// Makes the document named by the class tag, hands it to the workspace, and only then reads its
// body. Title, keys and time come from the directory entry and are set after the body has loaded.
void read_document_block(CJovDoc& w, Archive& ar, DirectoryEntry& e, const BlockKind& kind) {
    const Archive::ObjectTag tag = ar.ReadObjectTag(kind.classes);
    // A document block has to begin with a new object; any other kind of tag means the file is
    // malformed.
    if (tag.kind != Archive::ObjectTag::Kind::New || !kind.create) invalid_file();
    std::unique_ptr<CJovSubDoc> made = kind.create(*tag.cls);
    if (!made) raise_engine_error(kErrInsufficientResources);
    made->TakeWorkspaceDefaults(&w);
    CJovSubDoc& doc = w.AddDocument(std::move(made));
    ar.BindLoadedObject(tag, &doc);
    // For version 1 files, a main-model flag on a program gets a further flag, set before
    // SetEntryFlags below so that the document sees it while it loads.
    if (e.type == kBlockProgram && w.fileVersion < 2 && (e.flags & kEntryMainModel))
        e.flags |= kEntryOldDriverProgram;
    // Set before Serialize, so that read_blocks can find and close a half-loaded document if the
    // body throws.
    e.document = &doc;
    // The window bits describe the frame, not the document.
    doc.SetEntryFlags(e.flags & ~kEntryWindowBits);
    // A model's split direction, and from version 5 on the pane it shows alone.
    if (doc.IsModel())
        doc.window_bits = e.flags & (w.fileVersion >= 5 ? kEntrySplitLayoutBits : kEntrySplitByColumns);
    doc.Serialize(ar);
    // A document can also report failure without throwing. It is then dropped quietly, and the
    // entry is cleared so the directory keeps no pointer to a closed document.
    if (doc.load_failed) {
        e.document = nullptr;
        w.CloseDocument(&doc);
        return;
    }
    // A hidden model that holds a portfolio's global drivers is kept aside, to become a
    // program once the file is read, when it has a link source; otherwise it is dropped.
    if (is_model_block(e.type) && (e.flags & kEntryGlobalDrivers) && doc.IsModel()) {
        auto& model = static_cast<CJovInputDoc&>(doc);
        // The title is set here because this branch returns before the general assignments below;
        // the keys and the time are not set for such a model.
        model.title = e.name_text;
        const auto& has_link_source = workspace_services.model.has_link_source;
        // If no service is installed to answer, the model counts as having no link source and is
        // closed.
        if (has_link_source && has_link_source(model)) {
            w.globalDriversModels.push_back(&model);
        } else {
            e.document = nullptr;
            w.CloseDocument(&doc);
        }
        return;
    }
    if (e.flags & kEntryMainModel) {
        // The flag has no effect on a document that is not a CJovInputDoc. If several qualifying
        // entries carry it, the last one read wins.
        if (auto* input = dynamic_cast<CJovInputDoc*>(&doc)) w.mainModel = input;
    }
    doc.change_time = e.time;
    // Version 1 files use the entry's time as the document's key.
    doc.key = w.fileVersion < 2 ? e.time : e.key;
    doc.main_model_key = e.main_model_key;
    doc.title = e.name_text;
    // A document saved with a window gets it back once the file is read, unless its entry
    // leaves the show state alone.
    const bool had_window = e.rect[2] > e.rect[0] || (e.flags & (kEntryMaximized | kEntryMinimized));
    // The window is only queued here. A zero rectangle with no show bits means there was none,
    // while a maximized or minimized bit is enough even if the rectangle is empty.
    if (had_window && !(e.flags & kEntryKeepShowState)) {
        LoadedWindow window;
        window.document = &doc;
        for (int i = 0; i < 4; ++i) window.placement.rect[i] = e.rect[i];
        window.placement.show = e.flags & (kEntryMaximized | kEntryMinimized);
        w.loadedWindows.push_back(window);
    }
}

// Confines the archive to the entry's own bytes, so a block at 5000 with size 300 is read between
// 5000 and 5300. On an exception currentEntry stays set; read_blocks clears it when it recovers,
// and DirectoryScope does so otherwise.
void read_block(CJovDoc& w, Archive& ar, DirectoryEntry& e, CJovDoc::LegacySettings& legacy) {
    ar.SeekWithin(static_cast<std::size_t>(e.BlockOffset()),
                  static_cast<std::size_t>(e.BlockOffset() + e.BlockSize()));
    w.currentEntry = &e;
    if (e.type == kBlockSettings) {
        read_settings_block(w, ar, e, legacy);
    } else if (e.type == kBlockProfileDataSet) {
        // Undoes the field reuse of build_directory. Files up to version 2 supply no id, so -1 is
        // passed instead.
        w.distribList.ReadItem(ar, e.name_text, e.time, e.main_model_key,
                               static_cast<std::int32_t>(e.flags), e.rect[0], e.rect[2],
                               w.fileVersion <= 2 ? -1 : e.rect[1]);
    } else if (const BlockKind* kind = find_block_kind(e.type)) {
        if (kind->load_block)
            kind->load_block(w, ar, e);
        else
            read_document_block(w, ar, e, *kind);
    } else {
        // Reached by a type inside the known range that has no registered kind. In a normal open
        // this error ends the whole load.
        raise_error_text("This workspace file holds a block of kind " + std::to_string(e.type) +
                         " (" + block_type_description(e.type) +
                         ") that this version of Jov cannot read.");
    }
    w.currentEntry = nullptr;
}

// Reads blocks in directory order. In a normal open the first error leaves this function and
// load_workspace discards everything; a recovery open loses only the failing block.
CJovDoc::LegacySettings read_blocks(CJovDoc& w, Archive& ar, std::vector<DirectoryEntry>& dir) {
    CJovDoc::LegacySettings legacy;
    w.loadedWindows.clear();
    for (DirectoryEntry& e : dir) {
        // Types outside the known range are skipped with a warning in both modes, so they do not
        // stop a file from opening.
        if (e.type < kFirstBlockType || e.type > kLastBlockType) {
            show_warning(
                "Skipping block of unknown type (file may be corrupted or may be from a later version of Jov).");
            continue;
        }
        if (!w.recoveryOpen) {
            read_block(w, ar, e, legacy);
            continue;
        }
        // Recovery open: a block that cannot be read is dropped with a warning.
        bool failed = false;
        // Only these two error types are absorbed. Anything else, such as running out of memory,
        // still ends the load.
        try {
            read_block(w, ar, e, legacy);
        } catch (const JovError&) {
            failed = true;
        } catch (const ArchiveError&) {
            failed = true;
        }
        if (failed) {
            // Set if read_document_block had already added the document when the error came; it
            // must not stay in the workspace half read.
            if (e.document) w.CloseDocument(e.document);
            e.document = nullptr;
            w.currentEntry = nullptr;
            show_warning("Encountered error while loading doc type " + std::to_string(e.type) +
                         ". File may be corrupted. Skipping block.");
        }
    }
    return legacy;
}

}  // namespace

// ---- Directory entries ------------------------------------------------------------------------

std::uint64_t DirectoryEntry::BlockOffset() const {
    // The high halves count only when the flag is set, because fault-tree entries keep something
    // else in those bytes. With the flag, offset_high 1 and offset 0x10 give 0x100000010.
    const std::uint64_t high = (flags & kEntryWideOffsets) ? offset_high : 0;
    return (high << 32) | offset;
}

// Offset and size each stay below 2^48, so callers can add them in 64 bits without overflow.
std::uint64_t DirectoryEntry::BlockSize() const {
    const std::uint64_t high = (flags & kEntryWideOffsets) ? size_high : 0;
    return (high << 32) | size;
}

// Lays the entry out in bytes 0 to 51, little-endian. Unpack must mirror every position.
// name_text, item and document exist only in memory and are not stored.
void DirectoryEntry::Pack(std::uint8_t* at) const {
    put_le32(at + 0, static_cast<std::uint32_t>(type));
    put_le32(at + 4, flags);
    put_le32(at + 8, name);
    put_le16(at + 12, offset_high);
    put_le16(at + 14, size_high);
    put_le32(at + 16, offset);
    put_le32(at + 20, size);
    for (int i = 0; i < 4; ++i) put_le32(at + 24 + 4 * i, static_cast<std::uint32_t>(rect[i]));
    put_le32(at + 40, static_cast<std::uint32_t>(time));
    put_le32(at + 44, static_cast<std::uint32_t>(key));
    put_le32(at + 48, static_cast<std::uint32_t>(main_model_key));
}

// Does no checking: the caller must supply a full entry's bytes and validate the offsets
// afterwards. The name text is looked up separately.
void DirectoryEntry::Unpack(const std::uint8_t* at) {
    type = static_cast<std::int32_t>(get_le32(at + 0));
    flags = get_le32(at + 4);
    name = get_le32(at + 8);
    offset_high = get_le16(at + 12);
    size_high = get_le16(at + 14);
    offset = get_le32(at + 16);
    size = get_le32(at + 20);
    for (int i = 0; i < 4; ++i) rect[i] = static_cast<std::int32_t>(get_le32(at + 24 + 4 * i));
    time = static_cast<std::int32_t>(get_le32(at + 40));
    key = static_cast<std::int32_t>(get_le32(at + 44));
    main_model_key = static_cast<std::int32_t>(get_le32(at + 48));
}

// ---- Archive strings --------------------------------------------------------------------------

void archive_write_string(Archive& ar, std::string_view text) {
    // The reader enforces the same limit, so a longer string would produce a file that could not
    // be read back.
    if (text.size() > kMaxArchiveString) raise_error_text("String too long writing archive");
    ar.WriteU32(static_cast<std::uint32_t>(text.size()));
    // An empty view may have a null data pointer, so only the zero length is written for it.
    if (!text.empty()) ar.Write(text.data(), text.size());
}

std::string archive_read_string(Archive& ar) {
    const std::uint32_t length = ar.ReadU32();
    // Tested before the string is allocated, so a corrupt length cannot ask for gigabytes.
    if (length > kMaxArchiveString) raise_error_text("String too long reading archive");
    std::string text(length, '\0');
    ar.Read(text.data(), length);
    return text;
}

// ---- Writing ----------------------------------------------------------------------------------

std::vector<std::uint8_t> store_workspace(CJovDoc& w) {
    const int version = w.fileVersion;
    // Loading stores the file's version in the workspace, so one opened from a later version is
    // refused here while it keeps that number.
    if (version < kOldestWrittenVersion || version > kWorkspaceVersion)
        raise_error_text("Workspace files of version " + std::to_string(version) +
                         " cannot be written.");
    // The directory has to be complete first, because the number of entries fixes where the name
    // table and the blocks begin.
    std::vector<DirectoryEntry> dir = build_directory(w, version);
    DirectoryScope scope(w, dir);
    begin_archive_pass(w, true);
    Archive ar(version);
    // Room for the texts of the programs and the data sets, and a little for each block.
    std::size_t estimate = 4096;
    for (const DirectoryEntry& e : dir) {
        estimate += 1024 + e.name_text.size();
        if (e.document && e.document->IsProgram())
            estimate += static_cast<const CEditTextDoc*>(e.document)->Text().size();
    }
    for (const DistribListEntry& d : w.distribList.entries()) estimate += d.block.size();
    ar.Reserve(estimate);

    const std::uint64_t n = dir.size();
    const std::uint64_t table_offset = kHeaderSize + kEntrySize * n;
    std::uint64_t table_size = 0;
    for (const DirectoryEntry& e : dir) {
        // Endpoint entries have no name of their own; they are pointed at the first name further
        // down.
        if (e.type == kBlockEndpoints) continue;
        // Readers end a name at its first NUL, so an embedded one would cut the name short.
        if (e.name_text.find('\0') != std::string::npos)
            raise_error_text("A name with a NUL byte cannot be stored: " + e.name_text);
        // One byte more for the terminator: "abc" takes 4.
        table_size += e.name_text.size() + 1;
    }
    if (table_offset + table_size > kMax32) raise_error_text("Workspace file too large.");

    // read_file_directory and read_workspace_file expect these positions: version at 8, table size
    // at 12, table offset at 16, entry count at 20, entry size at 24, directory offset at 28 and
    // extra flags at 32.
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, kWorkspaceMagic, sizeof kWorkspaceMagic);
    put_le32(header + 8, static_cast<std::uint32_t>(version));
    put_le32(header + 12, static_cast<std::uint32_t>(table_size));
    put_le32(header + 16, static_cast<std::uint32_t>(table_offset));
    put_le32(header + 20, static_cast<std::uint32_t>(n));
    put_le32(header + 24, static_cast<std::uint32_t>(kEntrySize));
    put_le32(header + 28, static_cast<std::uint32_t>(kHeaderSize));
    put_le32(header + 32, static_cast<std::uint32_t>(w.extraFlags));
    ar.Write(header, sizeof header);
    // Holds the directory's place. Block offsets and sizes are not known yet, so the real entries
    // are patched over these zeros at the end.
    const std::vector<std::uint8_t> blank(kEntrySize * n, 0);
    ar.Write(blank.data(), blank.size());

    std::uint32_t first_name = 0;
    bool have_first = false;
    for (DirectoryEntry& e : dir) {
        if (e.type == kBlockEndpoints) continue;
        // The archive starts at byte 0 of the file, so its position is already the absolute offset
        // that name_at expects.
        e.name = static_cast<std::uint32_t>(ar.position());
        if (!have_first) first_name = e.name;
        have_first = true;
        ar.Write(e.name_text.data(), e.name_text.size());
        ar.WriteU8(0);
    }
    for (DirectoryEntry& e : dir)
        if (e.type == kBlockEndpoints) e.name = first_name;

    // Blocks follow one another in directory order with no overlap, which read_file_directory
    // insists on.
    for (DirectoryEntry& e : dir) {
        const std::uint64_t start = ar.position();
        store_block(w, ar, e);
        const std::uint64_t size = ar.position() - start;
        // Only policy tree blocks may reach past 4 GB. A start of 0x120000000 is split into
        // offset_high 1 and offset 0x20000000. Any other block must end within 32 bits, so one
        // that follows a policy tree beyond that point makes the save fail.
        if (e.type == kBlockPolicyTree) {
            if (start > kMax48 || size > kMax48) raise_error_text("Workspace file too large.");
            e.flags |= kEntryWideOffsets;
            e.offset_high = static_cast<std::uint16_t>(start >> 32);
            e.size_high = static_cast<std::uint16_t>(size >> 32);
        } else if (start + size > kMax32) {
            raise_error_text("Workspace file too large.");
        }
        e.offset = static_cast<std::uint32_t>(start);
        e.size = static_cast<std::uint32_t>(size);
    }

    // Packed last, since name, flags, offset and size were filled in along the way.
    std::uint8_t packed[kEntrySize];
    for (std::size_t i = 0; i < dir.size(); ++i) {
        dir[i].Pack(packed);
        ar.Patch(kHeaderSize + kEntrySize * i, packed, kEntrySize);
    }
    return ar.TakeBytes();
}

// ---- Reading ----------------------------------------------------------------------------------

FileDirectory read_file_directory(std::span<const std::uint8_t> bytes) {
    const std::uint64_t file_size = bytes.size();
    ByteReader header(bytes);
    const auto magic = header.bytes(sizeof kWorkspaceMagic);
    if (!header.ok() || std::memcmp(magic.data(), kWorkspaceMagic, sizeof kWorkspaceMagic) != 0)
        invalid_file();
    FileDirectory d;
    d.version = header.i32();
    const std::uint32_t table_size = header.u32();
    const std::uint32_t table_offset = header.u32();
    const std::uint32_t count = header.u32();
    const std::uint32_t entry_size = header.u32();
    const std::uint32_t directory_offset = header.u32();
    // Headers before version 3 do not supply this field, so it is read as 0.
    d.extra_flags = d.version >= 3 ? header.i32() : 0;
    // Unpack knows a single fixed layout, so a different entry size cannot be interpreted.
    if (!header.ok() || d.version < 1 || entry_size != kEntrySize) invalid_file();
    // Dividing the space left avoids a product of count and entry size, and it bounds the resize
    // below by the real size of the file.
    if (directory_offset > file_size ||
        static_cast<std::uint64_t>(count) > (file_size - directory_offset) / kEntrySize)
        invalid_file();
    // Written as a subtraction so that nothing can wrap: in a file of 1000 bytes, a table at 900
    // may hold at most 100.
    if (table_offset > file_size || table_size > file_size - table_offset) invalid_file();
    if (d.version > kWorkspaceVersion)
        show_warning(
            "This file was created with a later version of Jov. Some workspace components may not be compatible.");

    const auto table = bytes.subspan(table_offset, table_size);
    d.entries.resize(count);
    std::uint64_t next_name = 0;
    std::uint64_t block_end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        DirectoryEntry& e = d.entries[i];
        e.Unpack(bytes.data() + directory_offset + kEntrySize * i);
        // Endpoint entries repeat the first name's offset, which would break the rising order
        // name_at demands.
        if (e.type != kBlockEndpoints)
            e.name_text = name_at(table, table_offset, e.name, next_name);
        const std::uint64_t offset = e.BlockOffset();
        // Applies to entries of unknown type as well, although their blocks are never read.
        if (offset > file_size || e.BlockSize() > file_size - offset) invalid_file();
        // The blocks that are read lie in directory order without overlapping.
        if (e.type < kFirstBlockType || e.type > kLastBlockType) continue;
        // Touching blocks and gaps are accepted: after a block ending at 5300 the next may start
        // at 5300 but not at 5299.
        if (offset < block_end) invalid_file();
        block_end = offset + e.BlockSize();
    }
    return d;
}

// Works in three steps: the header, then the directory alone, then the file from byte 0 to the
// furthest byte the directory reaches. If a file of 10000 bytes has its last block end at 8000,
// only 8000 are read.
void read_workspace_file(const std::string& path, std::string& data) {
    data.clear();
    std::string head;
    if (const int error = read_file_head(path, kHeaderSize, head); error != 0)
        raise_read_error(path, error);
    if (head.size() < sizeof kWorkspaceMagic ||
        std::memcmp(head.data(), kWorkspaceMagic, sizeof kWorkspaceMagic) != 0)
        invalid_file();
    // The header, the directory and the blocks it names are checked against the file's size
    // before the bytes are read, and only the bytes they reach are read: a large file with a
    // workspace's header reads no further than its directory says.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) raise_read_error(path, errno);
    const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);
    // The fields the directory needs end at byte 32 (older files' headers end there).
    if (head.size() < 32) invalid_file();
    const auto field = [&head](std::size_t at) {
        return get_le32(reinterpret_cast<const std::uint8_t*>(head.data()) + at);
    };
    const std::uint64_t table_size = field(12), table_offset = field(16), count = field(20);
    const std::uint64_t entry_size = field(24), directory_offset = field(28);
    if (entry_size != kEntrySize || directory_offset > file_size ||
        count > (file_size - directory_offset) / kEntrySize || table_offset > file_size ||
        table_size > file_size - table_offset)
        invalid_file();
    const std::uint64_t directory_end = directory_offset + count * kEntrySize;
    // The starting value covers header, directory and names; the loop over the entries pushes it
    // out to the last block.
    std::uint64_t end = std::max<std::uint64_t>({head.size(), directory_end, table_offset + table_size});
    // The directory alone, read where the header puts it.
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(count * kEntrySize));
    {
        int fd = -1;
        if (const int error = open_regular_file(path, fd); error != 0) raise_read_error(path, error);
        std::size_t got = 0;
        int error = 0;
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped and
        // retries after a signal. A return of 0 means the file ended early, which is reported as
        // an invalid file and not as a read error.
        while (got < directory.size()) {
            const ssize_t n = ::pread(fd, directory.data() + got, directory.size() - got,
                                      static_cast<off_t>(directory_offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (error != 0) raise_read_error(path, error);
        if (got != directory.size()) invalid_file();
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        DirectoryEntry e;
        e.Unpack(directory.data() + kEntrySize * i);
        const std::uint64_t offset = e.BlockOffset();
        // Keeps `end` within the file size, so the final read never asks for more than the file
        // held.
        if (offset > file_size || e.BlockSize() > file_size - offset) invalid_file();
        end = std::max(end, offset + e.BlockSize());
    }
    if (end == file_size) {
        if (const int error = read_whole_file(path, data); error != 0) raise_read_error(path, error);
    } else if (const int error = read_file_head(path, static_cast<std::size_t>(end), data); error != 0) {
        raise_read_error(path, error);
    }
    // Differs when the file shrank or grew between the stat call and this read.
    if (data.size() != end) invalid_file();
}

// The directory is checked before the workspace is touched, so a malformed one leaves `w` as it
// was. The archive borrows `bytes`, which must stay valid until this returns.
void load_workspace(CJovDoc& w, std::span<const std::uint8_t> bytes) {
    FileDirectory file = read_file_directory(bytes);
    const std::int32_t version = file.version;
    const std::int32_t extra = file.extra_flags;
    std::vector<DirectoryEntry>& dir = file.entries;

    w.fileVersion = version;
    w.extraFlags = extra;
    w.olderVersion = version <= 4 ? 1 : 0;
    w.globalDriversModels.clear();
    w.convertedGlobalDrivers = nullptr;
    w.globalDriversConversionFailed = false;
    w.defaultStatesSet = w.setEventDataDropped = false;
    DirectoryScope scope(w, dir);
    try {
        Archive ar(Archive::Borrow{}, bytes, version);
        begin_archive_pass(w, false);
        const CJovDoc::LegacySettings legacy = read_blocks(w, ar, dir);
        // A portfolio's global drivers become a program; a file marked for it makes that
        // program every model's data-definition include.
        w.ConvertGlobalDriversModels();
        // Has to run before convertedGlobalDrivers is cleared on the next line, and after the
        // conversion above.
        if (extra == 1) w.FixUpGlobalDriversProgram();
        w.convertedGlobalDrivers = nullptr;
        // Later subsystems convert what older files kept and relink what refers to other
        // documents (the legacy values, policy documents, endpoint grids).
        for (const auto& hook : workspace_load_hooks()) hook(w, legacy);
        // The catalog of the portfolio's data source, asking first when the workspace asks.
        if (const auto& info = workspace_services.portfolio.database_info)
            w.LoadDatabaseInfo(info(w), true);
        w.ShowPendingModelMessages();
    } catch (const ArchiveError&) {
        // The list holds plain pointers to documents, so it is emptied before those documents are
        // closed.
        w.globalDriversModels.clear();
        w.CloseAllSubDocuments();
        // Callers see an archive error as the ordinary invalid-file error; other exceptions are
        // passed on unchanged.
        invalid_file();
    } catch (...) {
        w.globalDriversModels.clear();
        w.CloseAllSubDocuments();
        throw;
    }
    // Reached only after a complete load; a failed one leaves the previous time in place.
    w.lastFileTime = stored_now();
}

// ---- Fault-tree blocks of another file ----------------------------------------------------------

std::unique_ptr<FaultTreeBlockReader> FaultTreeBlockReader::Open(std::vector<std::uint8_t> bytes) {
    std::unique_ptr<FaultTreeBlockReader> reader(new FaultTreeBlockReader);
    // The reader takes over the bytes because its archive only borrows them; they must live as
    // long as the archive does.
    reader->bytes_ = std::move(bytes);
    try {
        reader->file_ = read_file_directory(reader->bytes_);
    } catch (const JovError&) {
        // A null result means the bytes have no valid workspace directory.
        return nullptr;
    }
    reader->archive_ = std::make_unique<Archive>(Archive::Borrow{}, reader->bytes_,
                                                 reader->file_.version);
    return reader;
}

// Moves to the next usable fault-tree block and leaves the archive at the start of that block's
// data, limited to the block's end.
bool FaultTreeBlockReader::NextFaultTreeBlock() {
    // The first entry is the settings; the walk starts after it.
    while (++current_ < file_.entries.size()) {
        const DirectoryEntry& e = file_.entries[current_];
        if (e.type != kBlockFaultTree || (e.flags & kEntryKeepShowState)) continue;
        // Bytes 12 to 15 of a fault-tree entry hold where its own data starts in the block.
        const std::uint64_t data = static_cast<std::uint64_t>(e.offset_high) |
                                   static_cast<std::uint64_t>(e.size_high) << 16;
        const std::uint64_t end = e.BlockOffset() + e.BlockSize();
        // The start is an absolute file offset, built from offset_high as the low half and
        // size_high as the high half: 0x5678 and 1 give 0x15678. A start outside the block causes
        // the entry to be passed over.
        if (data < e.BlockOffset() || data > end) continue;
        archive_->SeekWithin(static_cast<std::size_t>(data), static_cast<std::size_t>(end));
        return true;
    }
    // Pulled back to the entry count, so further calls keep returning false and GetBlockName gives
    // the empty name.
    current_ = file_.entries.size();
    return false;
}

// Returns a reference into the reader's directory, valid only while the reader exists; past the
// last entry it is a shared empty string.
const std::string& FaultTreeBlockReader::GetBlockName() const {
    static const std::string none;
    return current_ < file_.entries.size() ? file_.entries[current_].name_text : none;
}

}  // namespace jov

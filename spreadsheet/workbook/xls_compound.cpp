/*
 * Extracts one named stream from a compound file held in memory. open() checks the header and then
 * loads the FAT first, because the directory, the mini stream and the mini FAT are themselves
 * sector chains followed through it. stream() finds the entry below the root and gathers its bytes
 * from regular sectors or, under the cutoff size, from 64-byte sectors of the mini stream. Broken
 * links are thrown as a Fault whose status read_compound_stream returns after clearing the output.
 */
#include "spreadsheet/workbook/xls_compound.h"

#include <cstring>
#include <string>

namespace jov::xls {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Values above this are marks such as end of chain, not sector numbers.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;

struct Fault {
    CompoundStatus status;
};

// Keeps a view of the bytes, not a copy, so they must outlive the object. stream() may be called
// only after open() has returned normally.
class Container {
public:
    explicit Container(std::string_view bytes) : b_(bytes) {}

    void open() {
        // 512 bytes cover every fixed header field read later: the last one, the 109th FAT sector
        // number, ends at 0x4C + 4 * 109 = 512.
        if (b_.size() < 512 || std::memcmp(b_.data(), kSignature, 8) != 0) fail();
        const std::uint16_t shift = u16(0x1E);
        // Sectors are 512 or 4096 bytes (shift 9 or 12). The mini sector shift must be 6, since
        // stream() works with a fixed 64 bytes, and 0xFFFE is the little-endian byte order mark.
        if ((shift != 9 && shift != 12) || u16(0x20) != 6 || u16(0x1C) != 0xFFFE) fail();
        sector_size_ = std::size_t{1} << shift;
        // The header fills the first sector; sector n starts at (n + 1) * size.
        if (b_.size() < sector_size_) fail();
        // Rounds up, so a cut last sector is counted: 1300 bytes with 512-byte sectors give (788 +
        // 511) / 512 = 2. sector() still refuses to hand out the incomplete one.
        sector_count_ = (b_.size() - sector_size_ + sector_size_ - 1) / sector_size_;
        cutoff_ = u32(0x38);
        read_fat();
        read_directory();
        read_mini_fat();
    }

    CompoundStatus stream(const char* name, std::vector<std::uint8_t>& out) {
        // Outside the try below: a broken directory tree passes up to read_compound_stream and is
        // reported as NotCompound, not as Damaged.
        const std::uint32_t entry = find_child(name);
        if (entry == kNoStream) return CompoundStatus::NoStream;
        const std::uint8_t* e = dir_.data() + std::size_t{entry} * 128;
        const std::uint32_t start = get32(e + 0x74);
        const std::uint64_t size = get32(e + 0x78);
        // Checked before the reserve, so a false size in the directory cannot ask for more memory
        // than the file itself takes.
        if (size > b_.size()) return CompoundStatus::Damaged;
        out.clear();
        out.reserve(static_cast<std::size_t>(size));
        try {
            if (size < cutoff_) {
                // In the mini stream: 64-byte sectors chained in the mini FAT.
                const std::vector<std::uint32_t> chain = follow(mini_fat_, start, size, 64, CompoundStatus::Damaged);
                for (std::uint32_t s : chain) {
                    const std::size_t at = std::size_t{s} * 64;
                    if (at + 64 > mini_stream_.size()) return CompoundStatus::Damaged;
                    out.insert(out.end(), mini_stream_.begin() + static_cast<std::ptrdiff_t>(at),
                               mini_stream_.begin() + static_cast<std::ptrdiff_t>(at + 64));
                }
            } else {
                read_chain(start, size, out, CompoundStatus::Damaged);
            }
        } catch (const Fault& f) {
            out.clear();
            return f.status;
        }
        // Whole sectors were copied, so the tail is cut off: a stream of 100 bytes takes two mini
        // sectors, 128 bytes, of which 28 go. follow() has made sure that the chain is long
        // enough, so this does not pad.
        out.resize(static_cast<std::size_t>(size));
        return CompoundStatus::Ok;
    }

private:
    std::string_view b_;
    std::size_t sector_size_ = 512;
    std::size_t sector_count_ = 0;
    std::uint32_t cutoff_ = 4096;
    std::vector<std::uint32_t> fat_, mini_fat_;
    std::vector<std::uint8_t> dir_, mini_stream_;

    [[noreturn]] static void fail(CompoundStatus s = CompoundStatus::NotCompound) { throw Fault{s}; }
    static std::uint32_t get32(const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b_[at]) |
                                          (static_cast<std::uint8_t>(b_[at + 1]) << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        return get32(reinterpret_cast<const std::uint8_t*>(b_.data()) + at);
    }
    // The bytes of a regular sector; a sector beyond the file is a fault.
    const std::uint8_t* sector(std::uint32_t n, CompoundStatus s) const {
        if (n >= sector_count_) fail(s);
        const std::size_t at = (std::size_t{n} + 1) * sector_size_;
        if (at + sector_size_ > b_.size()) fail(s);
        return reinterpret_cast<const std::uint8_t*>(b_.data()) + at;
    }

    // The sectors of a chain: every link inside the table, no sector twice, ended by the
    // end-of-chain mark, and long enough for `size` bytes (any length when size is 0 and
    // `any` is set for the directory and the mini FAT).
    std::vector<std::uint32_t> follow(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                      std::uint64_t size, std::size_t unit, CompoundStatus s,
                                      bool any = false) const {
        std::vector<std::uint32_t> chain;
        std::vector<bool> seen(table.size(), false);
        for (std::uint32_t n = start; n != kEndOfChain;) {
            // Marking sectors makes the walk end after at most table.size() steps, even when the
            // links loop. A free-sector mark (0xFFFFFFFF) inside a chain fails the range test.
            if (n >= table.size() || seen[n]) fail(s);
            seen[n] = true;
            chain.push_back(n);
            n = table[n];
        }
        // 1000 bytes in 512-byte sectors need (1000 + 511) / 512 = 2 links. A longer chain is
        // accepted.
        if (!any && chain.size() < (size + unit - 1) / unit) fail(s);
        return chain;
    }
    void read_chain(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>& out,
                    CompoundStatus s, bool any = false) const {
        // Appends whole sectors, so out may end up longer than size; a caller that needs the exact
        // length trims it.
        for (std::uint32_t n : follow(fat_, start, size, sector_size_, s, any)) {
            const std::uint8_t* p = sector(n, s);
            out.insert(out.end(), p, p + sector_size_);
        }
    }

    void read_fat() {
        const std::uint32_t fat_sectors = u32(0x2C);
        // Bounds the lists below by the real file length before anything is gathered.
        if (fat_sectors > sector_count_) fail();
        std::vector<std::uint32_t> ids;
        // The header itself holds the first 109 FAT sector numbers.
        for (std::uint32_t i = 0; i < 109 && ids.size() < fat_sectors; ++i) ids.push_back(u32(0x4C + 4 * i));
        // Further FAT sector numbers in the DIFAT chain: each sector holds them and, last, the
        // next DIFAT sector.
        std::uint32_t next = u32(0x44);
        std::size_t difat_read = 0;
        // A 512-byte sector gives 127 numbers, and its 128th entry is the link to the next DIFAT
        // sector.
        const std::size_t per = sector_size_ / 4 - 1;
        while (ids.size() < fat_sectors) {
            // Counting the sectors read stops a DIFAT chain that loops.
            if (next > kMaxRegularSector || ++difat_read > sector_count_) fail();
            const std::uint8_t* p = sector(next, CompoundStatus::NotCompound);
            for (std::size_t i = 0; i < per && ids.size() < fat_sectors; ++i) ids.push_back(get32(p + 4 * i));
            next = get32(p + 4 * per);
        }
        fat_.reserve(ids.size() * (sector_size_ / 4));
        // The order of ids matters, because fat_[n] must be the link of sector n: with 512-byte
        // sectors the FAT sector at position k describes sectors 128 * k to 128 * k + 127.
        for (std::uint32_t id : ids) {
            const std::uint8_t* p = sector(id, CompoundStatus::NotCompound);
            for (std::size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(get32(p + 4 * i));
        }
    }

    void read_directory() {
        // No size is passed for the directory, so its chain may have any length and its end mark
        // alone tells where it stops.
        read_chain(u32(0x30), 0, dir_, CompoundStatus::NotCompound, true);
        if (dir_.size() < 128 || dir_[0x42] != 5) fail();  // entry 0 is the root
        // The root's chain is the mini stream.
        const std::uint32_t root_start = get32(dir_.data() + 0x74);
        const std::uint64_t root_size = get32(dir_.data() + 0x78);
        if (root_size > b_.size()) fail();
        // A root of size 0 leaves mini_stream_ empty, and a stream that points to mini sectors is
        // then reported as Damaged.
        if (root_size > 0) read_chain(root_start, root_size, mini_stream_, CompoundStatus::NotCompound);
    }

    void read_mini_fat() {
        const std::uint32_t first = u32(0x3C);
        // mini_fat_ stays empty here, so follow() accepts only a chain that has no sectors at all.
        if (first == kEndOfChain || u32(0x40) == 0) return;
        std::vector<std::uint8_t> bytes;
        read_chain(first, 0, bytes, CompoundStatus::NotCompound, true);
        mini_fat_.reserve(bytes.size() / 4);
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) mini_fat_.push_back(get32(bytes.data() + i));
    }

    // The stream entry `name` among the root's children (a tree through the left and right
    // sibling links), or kNoStream.
    std::uint32_t find_child(const char* name) const {
        const std::size_t entries = dir_.size() / 128;
        std::vector<bool> seen(entries, false);
        // Walks with its own stack, so a deep tree cannot exhaust the call stack. It visits
        // entries until one matches and does not rely on the siblings being sorted.
        std::vector<std::uint32_t> todo{get32(dir_.data() + 0x4C)};
        while (!todo.empty()) {
            const std::uint32_t n = todo.back();
            todo.pop_back();
            if (n == kNoStream) continue;
            // Refusing an entry met twice keeps looping sibling links from running forever.
            if (n >= entries || seen[n]) fail();
            seen[n] = true;
            const std::uint8_t* e = dir_.data() + std::size_t{n} * 128;
            todo.push_back(get32(e + 0x44));
            todo.push_back(get32(e + 0x48));
            const std::size_t name_bytes = e[0x40] | (e[0x41] << 8);
            // Type 2 is a stream. The name length is in bytes and includes the terminating zero,
            // so "Book" has 10 and len becomes 4. Both siblings are already pushed, so skipping an
            // entry does not cut off the rest of the tree.
            if (e[0x42] != 2 || name_bytes < 2 || name_bytes > 64) continue;
            const std::size_t len = name_bytes / 2 - 1;
            if (len != std::strlen(name)) continue;
            bool same = true;
            for (std::size_t i = 0; i < len && same; ++i) {
                const unsigned c = e[2 * i] | (e[2 * i + 1] << 8);
                auto up = [](unsigned ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; };
                same = up(c) == up(static_cast<unsigned char>(name[i]));
            }
            if (same) return n;
        }
        return kNoStream;
    }
};

}  // namespace

bool has_compound_signature(std::string_view bytes) {
    // A file cut short inside the 512-byte header gives false even when its first eight bytes
    // match.
    return bytes.size() >= 512 && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

CompoundStatus read_compound_stream(std::string_view bytes, const char* name,
                                    std::vector<std::uint8_t>& out) {
    out.clear();
    try {
        Container c(bytes);
        c.open();
        return c.stream(name, out);
    } catch (const Fault& f) {
        out.clear();
        return f.status;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a status too, so this exception does not reach the
        // caller.
        out.clear();
        return CompoundStatus::Damaged;
    }
}

}  // namespace jov::xls

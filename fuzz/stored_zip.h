// A zip package of stored (uncompressed) entries, for the targets that put fuzzed bytes into
// one part of an otherwise valid .xlsx package.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jov::fuzz {

// A zip of stored (uncompressed) entries.
inline std::vector<std::uint8_t> stored_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
    // Central directory records gather here while the entries go to out, because the directory
    // must follow the last entry's data.
    std::vector<std::uint8_t> out, central;
    // Low byte first, as zip requires: 0x0403 becomes 03 04. Higher bits are dropped, so a length
    // or count above 65535 would wrap.
    auto u16 = [](std::vector<std::uint8_t>& v, unsigned x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    auto u32 = [&](std::vector<std::uint8_t>& v, unsigned long x) {
        u16(v, static_cast<unsigned>(x & 0xFFFF));
        u16(v, static_cast<unsigned>(x >> 16));
    };
    for (const auto& [name, data] : parts) {
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        // Taken before the local header is written, as the directory record must point to the
        // header's first byte.
        unsigned long offset = out.size();
        u32(out, 0x04034b50);
        u16(out, 20); u16(out, 0); u16(out, 0); u16(out, 0); u16(out, 0);
        // Stored data has equal compressed and uncompressed sizes, so the size is written twice.
        u32(out, crc); u32(out, data.size()); u32(out, data.size());
        u16(out, static_cast<unsigned>(name.size())); u16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        u32(central, 0x02014b50);
        u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0);
        u32(central, crc); u32(central, data.size()); u32(central, data.size());
        u16(central, static_cast<unsigned>(name.size())); u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0);
        u32(central, 0); u32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    // The directory's offset, read before it is appended. One part named "a" with 3 data bytes
    // gives a 30-byte header, 1 name byte and 3 data bytes, so start is 34.
    unsigned long start = out.size();
    out.insert(out.end(), central.begin(), central.end());
    u32(out, 0x06054b50);
    u16(out, 0); u16(out, 0);
    u16(out, static_cast<unsigned>(parts.size())); u16(out, static_cast<unsigned>(parts.size()));
    u32(out, central.size()); u32(out, start); u16(out, 0);
    return out;
}

}  // namespace jov::fuzz

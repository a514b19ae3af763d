#include "spreadsheet/workbook/xls_compound.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <cstring>

namespace jov::workbook {

namespace {

// Drops a GObject reference on leaving a scope.
template <typename T>
struct Unref {
    T* object = nullptr;
    ~Unref() {
        if (object) g_object_unref(object);
    }
};

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

bool has_compound_signature(std::string_view bytes) {
    return bytes.size() >= 512 && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

CompoundStatus read_compound_stream(std::string_view bytes, const char* name,
                                    std::vector<std::uint8_t>& out) {
    out.clear();
    if (!has_compound_signature(bytes)) return CompoundStatus::NotCompound;
    Unref<GsfInput> input{gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                               static_cast<gsf_off_t>(bytes.size()), FALSE)};
    if (!input.object) return CompoundStatus::NotCompound;
    GError* error = nullptr;
    Unref<GsfInfile> storage{gsf_infile_msole_new(input.object, &error)};
    if (error) g_error_free(error);
    if (!storage.object) return CompoundStatus::NotCompound;
    Unref<GsfInput> stream{gsf_infile_child_by_name(storage.object, name)};
    if (!stream.object) return CompoundStatus::NoStream;
    // A storage entry of that name is no stream.
    if (GSF_IS_INFILE(stream.object) && gsf_infile_num_children(GSF_INFILE(stream.object)) >= 0)
        return CompoundStatus::NoStream;
    const gsf_off_t size = gsf_input_size(stream.object);
    if (size < 0 || static_cast<std::uint64_t>(size) > bytes.size()) return CompoundStatus::Damaged;
    try {
        out.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return CompoundStatus::Damaged;
    }
    gsf_off_t done = 0;
    while (done < size) {
        const gsf_off_t chunk = size - done < 65536 ? size - done : 65536;
        if (!gsf_input_read(stream.object, static_cast<size_t>(chunk), out.data() + done)) {
            out.clear();
            return CompoundStatus::Damaged;
        }
        done += chunk;
    }
    return CompoundStatus::Ok;
}

}  // namespace jov::workbook

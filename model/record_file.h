// The model record file: the records of one model, written into the workspace file (ended by
// the end record 127) or into a file of its own, and read back into a document.
//
// Objects are named in the file by their sequential object numbers; the reader resolves them
// through maps from identifier to record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class CDrawDoc;

inline constexpr unsigned char kModelFileSignature[8] = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xAA};
inline constexpr std::uint16_t kRecordEnd = 127;

// The records of the model for the workspace file version (3, 4 or 5), signature first, without
// the end record. Raises "Maximum record size exceeded." when a record cannot be formed; the
// caller then writes nothing. A node's data table or portfolio name for which no memory can be
// had is left out with the warning "Node data too large -- not written.", and the rest of the
// model is still written.
std::vector<unsigned char> write_model_records(CDrawDoc& doc, int version);

struct ModelReadOptions {
    // Merge into the document instead of loading into an empty one: model-level settings
    // both models have are asked about, and the new items move below the existing ones.
    bool combine = false;
    // With combine: the document keeps its objective and attributes without asking.
    bool keep_objective = false;
};

// Reads records into the (empty) document from data, up to the end record or the end of the
// data; returns the bytes taken (the end record included). Any failure releases the document
// and raises an error naming what was wrong.
std::size_t read_model_records(CDrawDoc& doc, const unsigned char* data, std::size_t size, int version,
                               const ModelReadOptions& options = {});

// Writes the model's own record file: into a temporary file beside the path, renamed over it
// once complete, so a failed save leaves the old file as it was. An empty model writes no
// file. Raises on failure.
void write_model_file(CDrawDoc& doc, const std::string& path, int version);
// Reads a model's own record file into the empty document.
void read_model_file(CDrawDoc& doc, const std::string& path);

}  // namespace jov

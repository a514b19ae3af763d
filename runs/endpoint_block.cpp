#include "runs/endpoint_block.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "platform/archive.h"
#include "workspace/registry.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

bool holds_endpoints(const CJovInputDoc& doc) {
    return (doc.run_contexts[0].endpoint_database.flags & kEndpointsComplete) != 0;
}

CJovInputDoc* document_at(const CJovDoc& workspace, int index) {
    const std::vector<CJovInputDoc*> docs = documents_with_endpoints(workspace);
    if (index < 0 || static_cast<std::size_t>(index) >= docs.size())
        raise_error_text("Error writing endpoints");
    return docs[static_cast<std::size_t>(index)];
}

void describe(CJovDoc& workspace, DirectoryEntry& entry, int index) {
    const CJovInputDoc* doc = document_at(workspace, index);
    const EndpointDatabase& db = doc->run_contexts[0].endpoint_database;
    entry.time = static_cast<std::int32_t>(db.time_stamp);
    entry.main_model_key = doc->key;
}

void store(CJovDoc& workspace, Archive& ar, DirectoryEntry&, int index) {
    const CJovInputDoc* doc = document_at(workspace, index);
    std::vector<std::uint8_t> bytes;
    // The writer has shown its warning; the save ends without a second message.
    if (!doc->run_contexts[0].endpoint_database.WriteBinary(bytes)) raise_error_text(nullptr);
    ar.Write(bytes.data(), bytes.size());
}

// The model whose key the entry names, or else the program with that key; null when the
// workspace holds neither.
CJovInputDoc* endpoint_owner(const CJovDoc& workspace, std::int32_t key) {
    CJovInputDoc* program = nullptr;
    for (const auto& d : workspace.documents()) {
        auto* input = dynamic_cast<CJovInputDoc*>(d.get());
        if (!input || input->key != key) continue;
        if (input->IsModel()) return input;
        if (input->IsProgram() && !program) program = input;
    }
    return program;
}

void load(CJovDoc& workspace, Archive& ar, DirectoryEntry& entry) {
    CJovInputDoc* doc = endpoint_owner(workspace, entry.main_model_key);
    // Endpoints of a document the file does not hold have nobody to belong to: the block is
    // left out and the rest of the file is read.
    if (!doc) {
        show_warning("No driver model for endpoints.");
        return;
    }
    EndpointDatabase& db = doc->run_contexts[0].endpoint_database;
    const std::span<const std::uint8_t> block = ar.ReadView(ar.remaining());
    std::size_t offset = 0;
    // A damaged block has been refused with its warning and left the database empty.
    if (db.ReadBinary(block, offset) < 0) raise_error_text(nullptr);
    if (offset != block.size()) {
        db.Clear();
        show_warning("Error reading endpoints");
        raise_error_text(nullptr);
    }
    db.time_stamp = entry.time;
}

}  // namespace

std::vector<CJovInputDoc*> documents_with_endpoints(const CJovDoc& workspace) {
    std::vector<CJovInputDoc*> docs;
    for (bool models : {true, false}) {
        for (const auto& d : workspace.documents()) {
            auto* input = dynamic_cast<CJovInputDoc*>(d.get());
            if (!input || !holds_endpoints(*input)) continue;
            if (models ? input->IsModel() : (!input->IsModel() && input->IsProgram()))
                docs.push_back(input);
        }
    }
    return docs;
}

void register_endpoint_block() {
    BlockKind kind;
    kind.block_type = kBlockEndpoints;
    kind.block_count = [](const CJovDoc& w) {
        return static_cast<int>(documents_with_endpoints(w).size());
    };
    kind.describe_block = describe;
    kind.store_block = store;
    kind.load_block = load;
    register_block_kind(std::move(kind));
}

}  // namespace jov

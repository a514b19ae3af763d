// The model document inside the workspace file: its settings block after the run options, then
// its model records, ended by the record 127.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

const ArchiveClass kDrawDocClass = {"CDrawDoc", 0};
constexpr std::uint32_t kSettingsCount = 21;

void write_double(Archive& ar, double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    ar.WriteU32(static_cast<std::uint32_t>(bits));
    ar.WriteU32(static_cast<std::uint32_t>(bits >> 32));
}

// Before the workspace is written, every model takes a document id that no other model of the
// workspace has: a tree a model owns stores that id to find its model when the file is read.
// The first model keeps its id; a later one with an id taken already draws its next own object
// id, which no record of its own uses either.
void give_models_distinct_ids(CJovDoc& workspace) {
    std::vector<std::uint32_t> taken;
    for (const auto& d : workspace.documents()) {
        auto* model = dynamic_cast<CDrawDoc*>(d.get());
        if (!model) continue;
        while (model->document_object_id == 0 ||
               std::find(taken.begin(), taken.end(), model->document_object_id) != taken.end())
            model->document_object_id = model->NextObjectId();
        taken.push_back(model->document_object_id);
    }
}

// A scale in hundredths, truncated. A scale read from hundredths gives its hundredths back:
// 57 / 100.0 times 100 is just below 57 in doubles, and is not cut to 56.
std::int32_t stored_hundredths(double scale) {
    const double h = scale * 100;
    if (!(h > -2147483648.0 && h < 2147483647.0)) return 0;  // NaN or out of range
    const double nearest = std::round(h);
    if (std::abs(h - nearest) < 1e-9 * std::max(1.0, std::abs(h))) return static_cast<std::int32_t>(nearest);
    return static_cast<std::int32_t>(h);
}

}  // namespace

void CDrawDoc::SerializeStore(Archive& ar) {
    CJovInputDoc::SerializeStore(ar);
    ar.WriteU32(kSettingsCount);
    for (std::int32_t v :
         {infl_vis_flags, infl_grid_size, tree_vis_flags, tree_grid_size, tree_init_grouping})
        ar.WriteI32(v);
    ar.WriteU32(kind_flags);
    ar.WriteU32(tree_options);
    ar.WriteI32(stored_hundredths(scale_a));
    ar.WriteI32(stored_hundredths(scale_b));
    write_double(ar, infl_unit);
    for (double v : view_values) write_double(ar, v);
    ar.WriteI32(append_table_name);
    ar.WriteU32(model_options);
}

void CDrawDoc::SerializeLoad(Archive& ar) {
    CJovInputDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    const std::uint32_t count = ar.ReadU32();
    std::uint32_t words[kSettingsCount] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t w = ar.ReadU32();
        if (i < kSettingsCount) words[i] = w;
    }
    auto have = [&](std::uint32_t n) { return count >= n; };
    auto as_double = [&](int low) {
        return std::bit_cast<double>(static_cast<std::uint64_t>(words[low]) |
                                     (static_cast<std::uint64_t>(words[low + 1]) << 32));
    };
    std::int32_t* ints[] = {&infl_vis_flags, &infl_grid_size, &tree_vis_flags, &tree_grid_size,
                            &tree_init_grouping};
    for (std::uint32_t i = 0; i < 5; ++i)
        if (have(i + 1)) *ints[i] = static_cast<std::int32_t>(words[i]);
    if (have(6)) kind_flags = words[5];
    if (have(7)) tree_options = words[6];
    if (have(8)) scale_a = static_cast<std::int32_t>(words[7]) / 100.0;
    if (have(9)) scale_b = static_cast<std::int32_t>(words[8]) / 100.0;
    if (have(11)) infl_unit = as_double(9);
    for (int k = 0; k < 4; ++k)
        if (have(13 + 2 * k)) view_values[k] = as_double(11 + 2 * k);
    if (have(20)) append_table_name = static_cast<std::int32_t>(words[19]);
    if (have(21)) model_options = words[20];
}

void CDrawDoc::Serialize(Archive& ar) {
    const int version = ar.format_version();
    if (version > 2) CJovInputDoc::Serialize(ar);
    if (ar.IsStoring()) {
        // The records are formed whole first: a record that cannot be formed fails the save
        // before anything of the model is written.
        const std::vector<unsigned char> records = write_model_records(*this, version);
        ar.Write(records.data(), records.size());
        ar.WriteU16(kRecordEnd);
        return;
    }
    const std::size_t left = ar.remaining();
    const std::span<const std::uint8_t> view = ar.ReadView(left);
    const std::size_t used = read_model_records(*this, view.data(), view.size(), version);
    // Give back what follows the model's records.
    ar.SeekWithin(ar.position() - (left - used), ar.position());
}

void register_model_documents() {
    BlockKind k;
    k.block_type = kBlockModel;
    k.classes = {&kDrawDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CDrawDoc>(); };
    k.holds = [](const CJovSubDoc& d) { return d.IsModel(); };
    k.begin_pass = [](CJovDoc& workspace, bool storing) {
        if (storing) give_models_distinct_ids(workspace);
    };
    register_block_kind(std::move(k));
    static bool classifier_registered = false;  // the block kind may be registered again
    if (classifier_registered) return;
    classifier_registered = true;
    register_kind_classifier(
        [](const CJovSubDoc& d) { return d.IsModel() ? kKindModel : kKindUnknown; });
}

}  // namespace jov

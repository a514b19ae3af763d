// Helpers of desktop tests that draw a model: its record bytes (to compare states of the model)
// and what the node definition sheet does when the analyst names a node and gives its states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/record_file.h"
#include "views/diagram_geometry.h"
#include "workspace/workspace_file.h"

namespace jov::fixture {

inline std::vector<unsigned char> record_bytes(CDrawDoc& model) {
    return write_model_records(model, kWorkspaceVersion);
}

inline void define(CDrawDoc& model, ModelNode* node, const std::string& name,
                   const std::vector<std::string>& states) {
    node->name = pool_strdup_checked(model.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    node->name_length = static_cast<std::int16_t>(name.size());
    if (!states.empty()) node->SetStateNames(states, model.pool);
    node->role_flags &= ~kRoleMeasured;
}

}  // namespace jov::fixture

// Helpers of desktop tests that draw a model: its record bytes (to compare states of the model),
// what the node definition sheet does when the analyst names a node and gives its states, and
// the model's nodes and arcs read apart from the code under test.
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

// A node's name as the model window shows it.
inline std::string name_of(const ModelNode* n) { return n->GetName(true); }

// The node named `name`, of any kind; null when the model has none.
inline ModelNode* find_node(CDrawDoc& model, const std::string& name) {
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = model.node_first[k]; n; n = n->next)
            if (name_of(n) == name) return n;
    return nullptr;
}

inline int count_arcs(const CDrawDoc& model) {
    int n = 0;
    for (const ModelArc* a = model.arc_first; a; a = a->next) ++n;
    return n;
}

}  // namespace jov::fixture

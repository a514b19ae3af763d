// Small models built by hand for the model document's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/draw_doc.h"
#include "model/string_table.h"

namespace jov::fixture {

// The entry texts of slot which of a node ("" for each entry when the table is damaged).
inline std::vector<std::string> entries(const ModelNode* node, int which) {
    auto texts = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
    EXPECT_TRUE(texts.has_value());
    return texts ? *texts : std::vector<std::string>();
}

// A node of the kind with the given states (set straight into the record, no reshaping).
inline ModelNode* add_node(CDrawDoc& doc, std::int32_t kind, const std::string& name,
                           const std::vector<std::string>& states) {
    ModelNode* node = doc.AddNode(kind, name);
    if (!states.empty()) node->SetStateNames(states, doc.pool);
    return node;
}

inline void set_table(CDrawDoc& doc, ModelNode* node, int which, const std::vector<std::string>& texts,
                      int row_length) {
    ASSERT_TRUE(store_string_table(doc.pool, *node, which, texts, row_length));
}

}  // namespace jov::fixture

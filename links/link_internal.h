// Helpers the link units share; not for other subsystems.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "model/draw_doc.h"

namespace jov {

bool same_text_ignoring_case(const std::string& a, const std::string& b);
// A stored link path as a full path of this system: relative names lie in the workspace
// file's folder; the workspace's own path while it lives in a workbook.
std::string resolve_linked_path(const CDrawDoc& model, const std::string& stored);
// A path relative to the workspace file's folder where it lies below it.
std::string relative_to_workspace(const CDrawDoc& model, const std::string& path);
// The file-name parts (folders ignored) are equal without regard to case.
bool same_file_name(const std::string& a, const std::string& b);
// Every node of the value, controlled, chance and decision lists, in that order (the callback
// may unlink the node it is given).
void for_each_model_node(const CDrawDoc& model, const std::function<void(ModelNode*)>& f);
// The pattern with each "%s" replaced by the next text, in order (the texts are not read as
// patterns); surplus "%s" stay empty.
std::string fill_pattern(const char* pattern, std::initializer_list<std::string> texts);
// The first entry of the node's table (0 probabilities, 1 values); empty when none.
std::string first_table_entry(const ModelNode* node, int which);

}  // namespace jov

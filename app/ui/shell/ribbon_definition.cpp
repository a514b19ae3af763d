/*
 * Looks command names up in a hash map built from the id table on the first call, where the first
 * of two equal names wins.
 */
#include "app/ui/shell/ribbon_definition.h"

#include <unordered_map>

#include "core/command_ids.h"

namespace jov {

std::optional<int> CommandIdByName(std::string_view name) {
    static const std::unordered_map<std::string_view, int> ids = [] {
        std::unordered_map<std::string_view, int> m;
        for (const CommandIdName& row : kCommandIdNames) m.emplace(row.name, row.id);
        return m;
    }();
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

}  // namespace jov

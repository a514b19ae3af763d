/*
 * Looks a command id up along a chain of tables, from the class's own table to those of its bases,
 * and runs what it finds on the target itself.
 */
#include "framework/command.h"

namespace jov::fw {

const CommandTable::Handler* CommandTable::FindHandler(int id) const {
    for (const CommandTable* t = this; t != nullptr; t = t->base_) {
        auto it = t->entries_.find(id);
        // An entry made only by OnUpdate has an empty handler, so the search goes on to the base
        // table instead of stopping at the id.
        if (it != t->entries_.end() && it->second.handler) return &it->second.handler;
    }
    return nullptr;
}

const CommandTable::UpdateHandler* CommandTable::FindUpdate(int id) const {
    for (const CommandTable* t = this; t != nullptr; t = t->base_) {
        auto it = t->entries_.find(id);
        if (it != t->entries_.end() && it->second.update) return &it->second.update;
    }
    return nullptr;
}

const CommandTable& CommandTarget::Commands() const {
    static const CommandTable empty;
    return empty;
}

bool CommandTarget::RunCommand(int id) {
    const CommandTable::Handler* handler = Commands().FindHandler(id);
    if (handler == nullptr) return false;
    (*handler)(*this, id);
    return true;
}

bool CommandTarget::RunUpdate(CommandState& state, bool& has_handler) {
    const CommandTable& table = Commands();
    if (const CommandTable::UpdateHandler* update = table.FindUpdate(state.id)) {
        (*update)(*this, state);
        return true;
    }
    // The flag is raised here but not cleared, so the caller must start it at false.
    if (table.FindHandler(state.id) != nullptr) has_handler = true;
    return false;
}

}  // namespace jov::fw

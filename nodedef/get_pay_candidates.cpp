/*
 * Walks the symbol list of a compiled program and collects the names of values that could be final
 * outputs.
 */
#include "nodedef/get_pay_candidates.h"

#include "lang/compiled_model.h"
#include "lang/symbols.h"

namespace jov {

std::vector<std::string> get_pay_candidates(const CompiledModel& model) {
    constexpr std::uint32_t kNotOffered = 0x10 | kValueString | kValueAlias;
    std::vector<std::string> names;
    for (const Symbol* s = model.symbol_list; s; s = s->next) {
        // A symbol with a referrer feeds something else, so it is not final.
        if (s->kind != kKindValue || s->referrer_list || (s->value_flags & kNotOffered)) continue;
        const std::string_view name = s->name_view();
        if (name.find("Link_") != std::string_view::npos || name.find("_Dummy") != std::string_view::npos) continue;
        // Copies the name, so the result does not depend on the model's lifetime.
        names.emplace_back(name);
    }
    return names;
}

}  // namespace jov

// Database link texts, as a node's data holds them in a workspace file from anywhere
// ("=[table.field]" or "=[table.NodeID]=id[rows][columns]"): any text is taken apart or
// refused, never a crash. The parts of a text that reads are written again by the program's
// own writer and read back the same, and a text added to a model's query lists keeps the lists
// parallel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "links/database_links.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace {

using namespace jov;

bool has_any(const std::string& text, const char* chars) { return text.find_first_of(chars) != std::string::npos; }

struct Model {
    CDrawDoc doc;
    ModelNode* value = nullptr;
    ModelNode* chance = nullptr;
    Model() {
        doc.title = "Plan";
        value = doc.AddNode(kValueNode, "Cost");
        chance = doc.AddNode(kChanceNode, "Demand");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    static Model model;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string table, rest, id, rows, columns;
    const int form = parse_database_link_text(model.doc, text, table, rest, size % 2 == 0);
    if (form != kDatabaseLinkInvalid && (table.empty() || rest.empty())) std::abort();
    bool valid = form == kDatabaseLinkField;
    if (form == kDatabaseLinkKeyed) {
        valid = parse_database_link_node_id(model.doc, rest, id, rows, columns, true);
        if (valid && id.empty()) std::abort();
    }
    // Parts that hold none of the text's own punctuation come back unchanged.
    if (valid && !has_any(table, ".[]=")) {
        const bool keyed = form == kDatabaseLinkKeyed;
        const std::string field_or_id = keyed ? id : rest;
        if (!has_any(field_or_id, "[]=")) {
            const std::string again = make_database_link_text(model.doc, keyed, table, field_or_id, rows, columns);
            std::string table2, rest2, id2, rows2, columns2;
            if (parse_database_link_text(model.doc, again, table2, rest2, true) != form || table2 != table) std::abort();
            if (keyed) {
                if (!parse_database_link_node_id(model.doc, rest2, id2, rows2, columns2, true)) std::abort();
                if (id2 != id || rows2 != rows || columns2 != (rows.empty() || !columns.empty() ? columns : "1"))
                    std::abort();
            } else if (rest2 != rest) {
                std::abort();
            }
        }
    }
    DatabaseLinkQueries q;
    for (ModelNode* node : {model.value, model.chance}) {
        const int added = add_database_link_query(model.doc, node, text, q, 0, true);
        if (added == 1 && !valid) std::abort();
        const std::size_t n = q.node_ids.size();
        if (q.query_texts.size() != n || q.entry_sources.size() != n || q.entry_tables.size() != n) std::abort();
        for (int t : q.entry_tables)
            if (t < 0 || static_cast<std::size_t>(t) >= q.tables.size()) std::abort();
    }
    return 0;
}

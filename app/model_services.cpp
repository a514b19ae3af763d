/*
 * Fills the function slots through which the workspace asks about models, so that it can handle
 * input documents without knowing the drawing class. The functions that take a document cast it to
 * CDrawDoc first and treat one of another kind like a model with nothing in it. Those that deal
 * with links walk the model's sources or nodes, where one flag bit tells a database source from
 * the rest.
 */
#include "app/model_services.h"

#include <string>

#include "core/errors.h"
#include "links/database_program.h"
#include "links/link_sources.h"
#include "model/generate.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/record_file.h"
#include "workspace/document_services.h"
#include "workspace/workbook_link.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::uint16_t kDatabaseSource = 0x1;

const CDrawDoc* as_model(const CJovInputDoc& doc) { return dynamic_cast<const CDrawDoc*>(&doc); }

}  // namespace

void install_model_services() {
    ModelServices& m = workspace_services.model;
    m.includes_program = [](const CJovInputDoc& doc, const std::string& name) {
        const CDrawDoc* model = as_model(doc);
        if (!model) return false;
        // A path counts only while its flag is set, so one left over from a switched-off include
        // does not match. The comparison is exact, including case.
        return (model->has_include_1 && model->include_path_1 == name) ||
               (model->has_include_2 && model->include_path_2 == name);
    };
    // `end` picks the second include, otherwise the first. One that is switched off reads as an
    // empty name, and set_include_name takes an empty name to switch it off.
    m.include_name = [](const CJovInputDoc& doc, bool end) {
        const CDrawDoc* model = as_model(doc);
        if (!model) return std::string();
        if (end) return model->has_include_2 ? model->include_path_2 : std::string();
        return model->has_include_1 ? model->include_path_1 : std::string();
    };
    m.set_include_name = [](CJovInputDoc& doc, bool end, const std::string& name) {
        auto* model = dynamic_cast<CDrawDoc*>(&doc);
        if (!model) return;
        (end ? model->include_path_2 : model->include_path_1) = name;
        (end ? model->has_include_2 : model->has_include_1) = !name.empty();
    };
    // Copies the fault tree alone, and only between two models; a source without a tree leaves the
    // copy as it is.
    m.copy_owned = [](CJovInputDoc& source, CJovInputDoc& copy) {
        auto* from = dynamic_cast<CDrawDoc*>(&source);
        auto* to = dynamic_cast<CDrawDoc*>(&copy);
        if (from && to && from->fault_tree) from->fault_tree->CopyTree(*from, *to);
    };
    m.read_model_file = [](const CJovDoc& workspace, const std::string& path) -> std::unique_ptr<CJovInputDoc> {
        auto model = make_document<CDrawDoc>(&workspace);
        read_model_file(*model, path);
        return model;
    };
    m.is_empty = [](const CJovInputDoc& doc) {
        const CDrawDoc* model = as_model(doc);
        return !model || model->IsEmpty(false, false);
    };
    m.display_text = [](const CJovInputDoc& doc, const std::string& node,
                        const std::string& state) {
        std::string text;
        // An empty state goes in as a null pointer, not as an empty string.
        if (const CDrawDoc* model = as_model(doc))
            model->GetDisplayText(text, node, state.empty() ? nullptr : state.c_str());
        return text;
    };
    // The workbooks of a model: its link sources that are not databases and name a workbook.
    m.workbook_links = [](const CJovInputDoc& doc, std::string& workbook) {
        const CDrawDoc* model = as_model(doc);
        int count = 0;
        // Each by its full name: resolved against the workspace's folder, or the workbook the
        // workspace lives in (whose sources keep no path of their own).
        for (const LinkSource* s = model ? model->link_sources : nullptr; s; s = s->next) {
            if (s->flags & kDatabaseSource) continue;
            const std::string name = link_source_name(*model, s, false);
            if (!is_workbook_path(name)) continue;
            // Only the first match is stored, and `workbook` stays untouched when the count is 0.
            // Sources are counted, not distinct workbooks: two that name the same workbook give 2.
            if (++count == 1) workbook = name;
        }
        return count;
    };
    // A model has database links when one of its nodes is linked through a database source.
    m.has_database_links = [](const CJovInputDoc& doc) {
        // A database source that no node uses does not count here, though relink_database_source
        // would still rename it.
        const CDrawDoc* model = as_model(doc);
        for (int k = 0; model && k < kNodeKindCount; ++k)
            for (const ModelNode* n = model->node_first[k]; n; n = n->next)
                if (n->link_source && (n->link_source->flags & kDatabaseSource)) return true;
        return false;
    };
    // Renames the first database source only, and returns true only when its name has changed.
    m.relink_database_source = [](CJovInputDoc& doc, const std::string& data_source) {
        auto* model = dynamic_cast<CDrawDoc*>(&doc);
        LinkSource* source = model ? model->link_sources : nullptr;
        while (source && !(source->flags & kDatabaseSource)) source = source->next;
        if (!source) return false;
        const std::string name = source->name ? source->name : "";
        const std::size_t bar = name.find('|');
        // The data source is the part before the first bar, and the rest is kept: "Old|T1" with
        // the new source "New" becomes "New|T1". Without a bar, find gives npos, so the whole name
        // is compared and replaced.
        if (name.substr(0, bar) == data_source) return false;
        const std::string renamed = data_source + (bar == std::string::npos ? std::string() : name.substr(bar));
        // The new name is allocated before the old one is freed, so an allocation that throws
        // leaves the source with its old name. Both strings belong to the model's pool.
        char* copy = pool_strdup_checked(model->pool, renamed.data(), static_cast<std::uint32_t>(renamed.size()));
        if (source->name) pool_free(model->pool, source->name);
        source->name = copy;
        return true;
    };
    m.has_link_source = [](const CJovInputDoc& doc) {
        const CDrawDoc* model = as_model(doc);
        return model && model->link_sources != nullptr;
    };
    // An older file's hidden global-drivers model becomes a program holding its generated text
    // (its database data extracted into "db_" + title, as a compile does); null when no text
    // could be made.
    m.convert_to_program = [](CJovInputDoc& doc) -> std::unique_ptr<CEditTextDoc> {
        auto* model = dynamic_cast<CDrawDoc*>(&doc);
        if (!model) return nullptr;
        try {
            WorkspaceDatabaseLinks links(model->workspace);
            GenerateOptions options;
            // The options hold just the address of `links`, so it has to live until
            // generate_program returns.
            options.links = &links;
            const GeneratedProgram program = generate_program(*model, options);
            if (program.result != 1) return nullptr;
            auto made = make_document<CEditTextDoc>(model->workspace);
            made->SetText(program.text);
            return made;
        } catch (const JovError&) {
            // Only a JovError turns into null; an exception of another type passes on to the
            // caller.
            return nullptr;
        }
    };
    workspace_services.relocate_links = rewrite_link_paths;
}

}  // namespace jov

/*
 * Answers an import's questions about fault trees through functions that
 * install_fault_tree_import_services places in a shared service table, with signatures that use
 * only general document types. The queries downcast the document they are given, and one that is
 * not a fault tree yields an empty list or false. Attaching a tree to its model drops links into
 * the workspace it came from, then relinks by stored id.
 */
#include "faulttree/io/ft_import.h"

#include <algorithm>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

const CFaultTreeDoc* as_tree(const CJovInputDoc& doc) {
    return dynamic_cast<const CFaultTreeDoc*>(&doc);
}

// Gives one entry per module node, in node order; null stands for a module without a link or with
// an unresolved target, so callers must check.
std::vector<CJovInputDoc*> modules_of(const CJovInputDoc& doc) {
    std::vector<CJovInputDoc*> modules;
    const CFaultTreeDoc* tree = as_tree(doc);
    if (!tree) return modules;
    for (FaultTreeNode* n = tree->m_nodeHead; n; n = n->next)
        if (n->kind == kModuleNode) modules.push_back(n->moduleLink ? n->moduleLink->target : nullptr);
    return modules;
}

// A null model asks whether the tree has an owner at all. Otherwise a set owner pointer decides
// alone, and the stored id counts only while that pointer is null; id 0 matches no model.
bool embedded_in(const CJovInputDoc& doc, const CJovInputDoc* model) {
    const CFaultTreeDoc* tree = as_tree(doc);
    if (!tree) return false;
    if (!model) return tree->OwnedByModel() || tree->m_pOwnerModel || tree->m_ownerModelId != 0;
    if (tree->m_pOwnerModel) return tree->m_pOwnerModel == model;
    const auto* draw = dynamic_cast<const CDrawDoc*>(model);
    return draw && tree->m_ownerModelId != 0 && draw->document_file_id == tree->m_ownerModelId;
}

bool from_library(const CJovInputDoc& doc) {
    const CFaultTreeDoc* tree = as_tree(doc);
    return tree && ((tree->m_flags & kDocLibraryModule) != 0 || tree->m_libraryIndex != 0);
}

void attach_to_owner_model(CJovInputDoc& doc, CJovDoc& workspace) {
    auto* tree = dynamic_cast<CFaultTreeDoc*>(&doc);
    if (!tree || !embedded_in(*tree, nullptr)) return;
    std::vector<CDrawDoc*> models;
    for (const auto& d : workspace.documents())
        if (auto* m = dynamic_cast<CDrawDoc*>(d.get())) models.push_back(m);
    // An owner that came along keeps the links it has.
    if (tree->m_pOwnerModel &&
        std::find(models.begin(), models.end(), tree->m_pOwnerModel) != models.end())
        return;
    // Otherwise the links pointed into the other workspace's model: the tree finds its
    // owner here by its stored id, or keeps none.
    tree->m_pOwnerModel = nullptr;
    // The count and the node pointers go before the relink, so a tree that finds no owner keeps
    // nothing pointing into the old model.
    tree->m_linkedNodeCount = 0;
    for (FaultTreeNode* n = tree->m_nodeHead; n; n = n->next) n->modelNode = nullptr;
    tree->RelinkOwnerModel(models);
}

std::vector<CJovInputDoc*> load_modules_from_library(CJovDoc& workspace) {
    std::vector<CFaultTreeDoc*> created;
    CFaultTreeDoc::LoadModuleFromLibrary(workspace, &created);
    return {created.begin(), created.end()};
}

}  // namespace

void install_fault_tree_import_services() {
    FaultTreeImportServices& s = workspace_services.fault_tree_import;
    s.modules = modules_of;
    s.embedded_in = embedded_in;
    s.from_library = from_library;
    s.attach_to_owner_model = attach_to_owner_model;
    s.load_modules_from_library = load_modules_from_library;
}

}  // namespace jov::ft

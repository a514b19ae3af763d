/*
 * Ties a run document to the document in its workspace that keeps its cut sets. Creating and
 * closing both begin with the same lookup by flag and key, so a second request finds the first
 * document again. Storing overwrites the whole earlier result. Apart from that, the marked symbols
 * of a compiled model can be invalidated before an evaluation.
 */
#include "faulttree/analysis/cut_set_document.h"

#include <memory>

#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/symbols.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov::ft {

CFaultTreeDoc* find_cut_set_document(const CJovInputDoc& run_document) {
    // Key 0 counts as no key, so it can't match documents whose main_model_key is also 0.
    if (!run_document.workspace || run_document.key == 0) return nullptr;
    for (const auto& d : run_document.workspace->documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get());
            t && (t->m_flags & kDocCutSets) && t->main_model_key == run_document.key)
            return t;
    return nullptr;
}

CFaultTreeDoc* cut_set_document(CJovInputDoc& run_document) {
    if (CFaultTreeDoc* found = find_cut_set_document(run_document)) return found;
    CJovDoc* workspace = run_document.workspace;
    if (!workspace || run_document.key == 0) return nullptr;
    auto made = make_document<CFaultTreeDoc>(workspace);
    made->m_flags |= kDocCutSets;
    made->main_model_key = run_document.key;
    made->key = workspace->NewSubDocKey();
    made->m_circuitFontHeight = static_cast<double>(-made->m_circuitScreenFont.Height());
    // Ownership passes to the workspace here, so the document is reached through the returned
    // reference from now on.
    CFaultTreeDoc& doc = static_cast<CFaultTreeDoc&>(workspace->AddDocument(std::move(made)));
    doc.title = workspace->GetDefaultSubDocName(&doc, "Cut Sets", false);
    return &doc;
}

void store_cut_sets(CFaultTreeDoc& cut_sets, const CutSetOutcome& outcome, const FaultTreeFormula* formula,
                    const std::string& top_name) {
    cut_sets.m_cutSetEvents = outcome.listing.names;
    cut_sets.m_cutSets = outcome.listing.sets;
    cut_sets.m_cutSetTexts = outcome.texts;
    cut_sets.m_cutSetCount = outcome.count;
    // The index restarts because the old one may lie past the end of the new sets.
    cut_sets.m_curCutSet = 0;
    // A null formula clears the structure kept from an earlier generation.
    cut_sets.m_cutSetFormula = formula ? *formula : FaultTreeFormula{};
    cut_sets.m_cutSetTop = top_name;
}

void release_cut_set_document(CJovInputDoc& run_document) {
    if (CFaultTreeDoc* doc = find_cut_set_document(run_document)) doc->workspace->CloseDocument(doc);
}

void link_fault_tree_code(RunContext& context) {
    if (!context.compiled_model) return;
    for (Symbol* s = context.compiled_model->symbol_list; s; s = s->next)
        if (s->fault_tree_marks != 0) invalidate_dependents(context, s, kAllLow, kAllHigh);
}

}  // namespace jov::ft

// The fault tree as a document of the workspace: its stored block (the run options, its own
// settings, then the record stream), the flags its directory entry keeps, clearing, and the
// registration of the block kind.
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/prompt.h"
#include "core/pool.h"
#include "core/util.h"
#include "engine/policy_store.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/io/ft_data.h"
#include "model/draw_doc.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::ft {

// Ties a fault tree into its workspace: registration supplies the block kind, and each archive
// pass first prepares the shared library and link tables, then runs Serialize for a tree. Settings
// travel as a counted list of 32-bit words, separate from the record stream. On loading, links
// between trees stay in the pass tables until the load hook has all documents at hand. ClearData
// must undo those ties from both ends before the tree's memory goes, because other trees and the
// pass tables hold raw pointers into it.
const ArchiveClass kFaultTreeDocClass = {"CFaultTreeDoc", 0};

namespace {

// Document flags the directory entry keeps: miniature NOTs, annotations, auto-arrange,
// model-owned, series marks, long names.
constexpr std::uint32_t kEntryDocFlags = 0x805D;
constexpr std::uint32_t kVisSnapToGrid = 0x2;
// Four integers take one word each and two doubles take two each: 4 + 2 * 2 = 8.
constexpr std::uint32_t kSettingsCount = 8;

// Copies the bit pattern instead of converting the value, so a height survives storing exactly.
// For 1.0 the low half is 0 and the high half is 0x3FF00000.
std::uint32_t low_half(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return static_cast<std::uint32_t>(bits);
}
std::uint32_t high_half(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return static_cast<std::uint32_t>(bits >> 32);
}
double from_halves(std::uint32_t lo, std::uint32_t hi) {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t bits = lo | (static_cast<std::uint64_t>(hi) << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Leaves out cut-set documents but keeps library modules, so a caller that must not touch those
// has to test for them. The pointers are borrowed from the workspace's document list.
std::vector<CFaultTreeDoc*> open_trees(CJovDoc& w) {
    std::vector<CFaultTreeDoc*> trees;
    for (const auto& d : w.documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && !(t->m_flags & kDocCutSets)) trees.push_back(t);
    return trees;
}

}  // namespace

// Circuits and library modules are left entirely unchanged, flags included. A bit given in both
// masks ends up cleared. A definition change also counts as a change, and both times then get the
// same value.
void CFaultTreeDoc::UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits,
                                      int touch_change, int touch_definition) {
    if (m_flags & (kDocCircuit | kDocLibraryModule)) return;
    m_flags = (m_flags | set_bits) & ~clear_bits;
    ++m_modifiedCount;
    if (workspace) workspace->NoteDocumentChange();
    if (touch_change || touch_definition) {
        change_time = stored_now();
        if (touch_definition) definition_time = change_time;
    }
}

// Without a view, or for a library module, only the object's own size is reported. Otherwise the
// result is an upper bound on the stored form, not its exact length.
std::size_t CFaultTreeDoc::GetDataSize() {
    if (!m_pView || (m_flags & kDocLibraryModule)) return sizeof(CFaultTreeDoc);
    return ft_count_file_form(*this, workspace ? workspace->fileVersion : 5);
}

// Decides whether the document may be deleted; true lets the deletion go on. A tree that others
// embed is refused even when a model owns it, while an owned tree that nobody embeds passes
// without a question. Cut-set documents are exempt from the rule that one model must remain.
bool CFaultTreeDoc::SaveModified() {
    if (m_refByHead) {
        show_warning(
            "This fault tree is linked to as a module in another fault tree. To delete it, you must delete the modules first.");
        return false;
    }
    if (OwnedByModel()) return true;
    // The first runnable document other than this one that could become the main model.
    const auto other_model = [this]() -> CJovInputDoc* {
        if (!workspace) return nullptr;
        for (const auto& d : workspace->documents()) {
            if (d.get() == this) continue;
            // Cut-set documents and a model's own trees run with their owners, not as main models.
            if (const auto* t = dynamic_cast<const CFaultTreeDoc*>(d.get());
                t && (t->m_flags & (kDocCutSets | kDocOwnedByModel)))
                continue;
            const bool driver = d->IsProgram() && static_cast<const CEditTextDoc&>(*d).IsDriverProgram();
            if (d->IsModel() || d->IsFaultTree() || driver) return static_cast<CJovInputDoc*>(d.get());
        }
        return nullptr;
    };
    const bool cut_sets = (m_flags & kDocCutSets) != 0;
    if (!cut_sets && !other_model()) {
        show_warning("A Workspace must have at least one model in it.");
        return false;
    }
    if (!ask_delete_sub_doc(title, cut_sets ? "Cut Sets" : "Fault Tree")) return false;
    if (workspace) {
        // The main model moves to another document while this one is still in the list, which is
        // why the search skips this one.
        if (!cut_sets && workspace->mainModel == this) workspace->SetMainModel(other_model());
        workspace->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
    return true;
}

void CFaultTreeDoc::SetFont(const FtLogFont& font) {
    SaveUndo("Set Font");
    const bool circuit = (m_flags & kDocCircuit) != 0;
    FtLogFont& chosen = circuit ? m_circuitFont : m_treeFont;
    FtLogFont& screen = circuit ? m_circuitScreenFont : m_treeScreenFont;
    double& height = circuit ? m_circuitFontHeight : m_treeFontHeight;
    // A chosen font of height 0 has no ratio to keep: the form is taken as unzoomed (as when
    // the zoom is written).
    const double zoom = chosen.Height() == 0 ? 1.0 : static_cast<double>(screen.Height()) / chosen.Height();
    // The zoom had to be taken before this line overwrites the old height. With a chosen height of
    // -10 shown at -15 the zoom is 1.5, so a new font of -12 is shown at -18 and the stored height
    // becomes 18.
    chosen = font;
    screen = font;
    const double scaled = std::round(font.Height() * zoom);
    // Converting a double outside the 32-bit range is undefined, so such a result falls back to
    // the unzoomed height.
    const std::int32_t h = scaled > -2147483648.0 && scaled < 2147483647.0 ? static_cast<std::int32_t>(scaled)
                                                                          : font.Height();
    screen.SetHeight(h);
    height = -static_cast<double>(h);
    if (m_pView) m_pView->RescaleToTextMetrics();
    UpdateStatusFlags(0, 0, 1, 1);
}

void CFaultTreeDoc::SnapToGrid(bool with_undo) {
    if (!m_pView) return;
    if (with_undo) SaveUndo("Snap to grid");
    const double step = m_gridSize * m_treeFontHeight;
    // A zero grid size or font height gives no grid, and the divisions below would fail.
    if (step == 0.0) return;
    ClearMarks(0x2, true, false);
    FaultTreeNode* only = nullptr;
    const int tops = FindTopNode(&only);
    // Rounds to the nearest grid point, halves going up: with a step of 10, 14 becomes 10 and 15
    // becomes 20. The move takes the shift, not the new position.
    auto snap = [&](FaultTreeNode* n) {
        const double x = step * std::floor((n->xPos + step / 2) / step);
        const double y = step * std::floor((n->yPos + step / 2) / step);
        m_pView->MoveNodeAndInputs(n, x - n->xPos, y - n->yPos);
    };
    if (tops == 1) {
        snap(only);
    } else {
        // With several tops, or none, the starting points are nodes that have no output or whose
        // first output is a reference connection.
        std::vector<FaultTreeNode*> all;
        for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
            if (!n->outHead || (n->outHead->flags & kConnReference)) all.push_back(n);
        for (FaultTreeNode* n : all) snap(n);
    }
    m_pView->RepaintMoved();
}

std::uint32_t CFaultTreeDoc::GetEntryFlags() const { return m_flags & kEntryDocFlags; }

// Bits outside the mask keep their present value. The snap bit is derived from auto-arrange here,
// so the two agree after this call.
void CFaultTreeDoc::SetEntryFlags(std::uint32_t flags) {
    m_flags = (m_flags & ~kEntryDocFlags) | (flags & kEntryDocFlags);
    if (m_flags & kDocAutoArrange)
        m_visFlags |= kVisSnapToGrid;
    else
        m_visFlags &= ~kVisSnapToGrid;
}

void CFaultTreeDoc::SerializeStore(Archive& ar) {
    CJovInputDoc::SerializeStore(ar);
    if (ar.format_version() == 3) {
        // A count of zero makes the reader keep its present settings.
        ar.WriteU32(0);
        return;
    }
    ar.WriteU32(kSettingsCount);
    ar.WriteU32(m_visFlags);
    ar.WriteI32(m_gridSize);
    ar.WriteI32(m_annotationChars);
    ar.WriteI32(m_annotationLines);
    ar.WriteU32(low_half(m_treeFontHeight));
    ar.WriteU32(high_half(m_treeFontHeight));
    ar.WriteU32(low_half(m_circuitFontHeight));
    ar.WriteU32(high_half(m_circuitFontHeight));
}

void CFaultTreeDoc::SerializeLoad(Archive& ar) {
    CJovInputDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    const std::uint32_t count = ar.ReadU32();
    // Dividing the remaining bytes avoids the overflow that multiplying a damaged count by 4 could
    // cause.
    if (count > ar.remaining() / 4) raise_error_text(kUnexpectedEnd);
    std::uint32_t v[kSettingsCount] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t word = ar.ReadU32();
        // Words past the eighth are still read, so that the stream ends up just behind the list.
        if (i < kSettingsCount) v[i] = word;
    }
    if (count > 0) m_visFlags = v[0];
    if (count > 1) m_gridSize = static_cast<std::int32_t>(v[1]);
    if (count > 2) m_annotationChars = static_cast<std::int32_t>(v[2]);
    if (count > 3) m_annotationLines = static_cast<std::int32_t>(v[3]);
    // A double is taken only when both halves are there: a count of 5 leaves this height
    // unchanged, 6 sets it.
    if (count > 5) m_treeFontHeight = from_halves(v[4], v[5]);
    if (count > 7) m_circuitFontHeight = from_halves(v[6], v[7]);
}

void CFaultTreeDoc::Serialize(Archive& ar) {
    if (ar.format_version() > 2) CJovSubDoc::Serialize(ar);
    if (ar.IsStoring()) {
        const std::vector<std::uint8_t> bytes = ft_write_file_form(*this, ar.format_version());
        ar.Write(bytes.data(), bytes.size());
    } else {
        FtArchiveSource source(ar);
        ft_read_file_form(*this, source, ar.format_version());
    }
}

void CFaultTreeDoc::ClearData() {
    // Must come first, as the pending tables point at links that are freed below.
    ft_forget_pending(this);
    // These links belong to the trees embedding this one, so they are detached and not freed. The
    // loop ends because each removal takes the link off the list.
    while (FaultTreeModuleLink* link = m_refByHead) {
        RemoveModuleRef(link);
        link->target = nullptr;
    }
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        if (FaultTreeModuleLink* link = n->moduleLink) {
            RemoveModuleRef(link);
            // Module links come from the general pool, so releasing the document's own pool below
            // would not free them.
            pool_free(pool_state.general_pool, link);
            n->moduleLink = nullptr;
        }
        while (FaultTreeInputLink* link = n->inputLinkHead) {
            RemoveTargetInputLink(link);
            link->targetDoc = nullptr;
            link->targetNode = nullptr;
        }
    }
    for (FaultTreeConnection* c = m_connHead; c; c = c->next) DeleteInputLinks(c, false);
    const auto free_module_links = [](FaultTreeModuleLink*& head) {
        while (FaultTreeModuleLink* l = head) {
            head = l->next;
            pool_free(pool_state.general_pool, l);
        }
    };
    // Deleted input links are chained through nextChanged, unlike module links, which use next.
    // The head advances before the link is freed.
    const auto free_input_links = [](FaultTreeInputLink*& head) {
        while (FaultTreeInputLink* l = head) {
            head = l->nextChanged;
            pool_free(pool_state.general_pool, l);
        }
    };
    free_module_links(m_deletedModuleLinks);
    free_input_links(m_deletedInputLinks);
    ReleaseUndoLevels();
    pool_release_all(m_pool);
    m_undoCaption = nullptr;
    m_nodeHead = m_nodeTail = nullptr;
    m_connHead = m_connTail = nullptr;
    m_textHead = m_textTail = nullptr;
    m_intervalHead = m_intervalTail = nullptr;
    m_pCurNode = nullptr;
    m_pCurConn = nullptr;
    m_pCurText = nullptr;
    m_pConnectFrom = nullptr;
    m_pTopNode = nullptr;
    m_text = nullptr;
    for (char*& label : m_markerLegend) label = nullptr;
    m_newModuleLinks = nullptr;
    m_newInputLinks = nullptr;
    UpdateStatusFlags(0, 0, 1, 1);
}

void ft_begin_archive_pass(const std::vector<CFaultTreeDoc*>& trees, bool storing,
                           const std::string& path) {
    FtArchiveState& st = ft_archive_state;
    if (storing) {
        for (FtLibrary& lib : st.libraries) lib.used = false;
        for (CFaultTreeDoc* t : trees) {
            if (t->m_flags & kDocLibraryModule) continue;
            for (FaultTreeNode* n = t->m_nodeHead; n; n = n->next) {
                if (!n->moduleLink) continue;
                const FaultTreeModuleLink* link = n->moduleLink;
                // A resolved link takes the library index from its target; an unresolved one still
                // carries the stored id. Index 0 is not a library and is skipped below.
                const std::uint32_t lib = link->target
                                              ? link->target->m_libraryIndex
                                              : static_cast<std::uint32_t>(link->libraryId);
                if (lib > 0 && lib < st.libraries.size()) st.libraries[lib].used = true;
            }
        }
        // With no libraries there is nothing to write, so the pass starts as if they were done;
        // otherwise the first tree written still has them to store.
        st.libraries_written = st.libraries.empty();
        return;
    }
    st.pending_module_links.clear();
    st.pending_input_links.clear();
    ft_reset_read_tables(path);
}

void register_fault_tree_documents() {
    BlockKind kind;
    kind.block_type = kBlockFaultTree;
    kind.classes = {&kFaultTreeDocClass};
    kind.create = [](const ArchiveClass&) { return std::make_unique<CFaultTreeDoc>(); };
    kind.holds = [](const CJovSubDoc& d) {
        const auto* t = dynamic_cast<const CFaultTreeDoc*>(&d);
        // Library modules are never written to the workspace, nor are cut-sets documents: they
        // hold the results of a run, which the tree's records do not carry.
        return t && !(t->m_flags & (kDocLibraryModule | kDocCutSets));
    };
    kind.begin_pass = [](CJovDoc& w, bool storing) {
        ft_begin_archive_pass(open_trees(w), storing, w.pathName);
    };
    register_block_kind(std::move(kind));
    // Releasing a run's policy data closes the cut-sets document of its document.
    policy_store_services.release_run_results = [](CJovInputDoc& document) { release_cut_set_document(document); };
    // Repeated calls set the block kind and the release service again, but add the classifier and
    // load hook only once.
    static bool once = false;
    if (once) return;
    once = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        const auto* t = dynamic_cast<const CFaultTreeDoc*>(&d);
        return !t ? kKindUnknown : (t->m_flags & kDocCutSets) ? kKindCutSets : kKindFaultTree;
    });
    // After a read: the modules of library files, then the links between trees.
    register_workspace_load_hook([](CJovDoc& w, const LegacyWorkspaceSettings&) {
        CFaultTreeDoc::LoadModuleFromLibrary(w, nullptr);
        // A model's own tree finds its model and the model's nodes again by their stored ids.
        std::vector<CDrawDoc*> models;
        for (const auto& d : w.documents())
            if (auto* m = dynamic_cast<CDrawDoc*>(d.get())) models.push_back(m);
        for (CFaultTreeDoc* t : open_trees(w)) t->RelinkOwnerModel(models);
    });
}

}  // namespace jov::ft

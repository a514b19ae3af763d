// The commands of the fault-tree window that change the tree's content: the clipboard, deleting,
// connections and references, NOT, inverting, collapsing, text blocks, markers and the legend,
// and the find and report commands that select or write what the tree holds. Each change takes
// its undo step first and drops it again when nothing changed.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <cstring>
#include <span>
#include <vector>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pool.h"
#include "faulttree/convert/conversion.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/ui/ft_canvas.h"
#include "faulttree/ui/ft_dialogs.h"
#include "faulttree/ui/ft_view.h"
#include "faulttree/ui/ft_view_text.h"
#include "framework/edit_string_dlg.h"

namespace jov::ft {

namespace {

// Whether the node needs a NOT on its connection when the tree above it is inverted.
bool needs_complement(const FaultTreeNode* n) {
    // Answers for one node only; the walk in InvertSubtree does the descending. True stops the
    // inversion here with a NOT on the node's outgoing side, false lets it carry on through the
    // node. A gate gives false because swapping its kind does the work.
    if (n->kind == kValueNode || n->kind == kModuleNode) return true;
    if (n->IsGate()) return false;
    if (n->flags & kNodeSeriesProbability) return true;
    const FaultTreeInterval* first = n->slotHead[0];
    const FaultTreeInterval* last = n->slotTail[0];
    // Compares the first connection of the first interval with the last connection of the last
    // one. No connection at all means a leaf, which can only be negated from above. Two different
    // ends mean several inputs, so there is no single path to push the inversion down. One shared
    // connection passes the inversion on, unless its source is a value node.
    const FaultTreeConnection* a = first ? first->connHead : nullptr;
    const FaultTreeConnection* b = last ? last->connTail : nullptr;
    if (!a) return true;
    if (a != b) return true;
    return a->source->kind == kValueNode;
}

}  // namespace

// ---- Clipboard -------------------------------------------------------------------------------

void CFaultTreeView::Copy() {
    if (doc_->m_flags & kDocCircuit) return;
    canvas_->CancelBand();
    auto* mime = new QMimeData;
    // Without a selected node or text block, only the two pictures go on the clipboard, so Paste
    // later finds no fault-tree format there. The extents are computed before the block is
    // written.
    if (doc_->m_pCurNode || doc_->m_pCurText) {
        try {
            canvas_->ComputeExtents();
            const std::vector<std::uint8_t> block = ft_write_copy_form(*doc_);
            mime->setData(QString::fromLatin1(kFaultTreeMimeType),
                          QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size())));
        } catch (const JovError&) {
            // A copy that could not be written leaves only the pictures.
        }
    }
    mime->setData(QStringLiteral("image/png"), PicturePng());
    mime->setData(QStringLiteral("image/svg+xml"), PictureSvg());
    // The clipboard takes ownership of the mime object here, so it must not be deleted or touched
    // afterwards.
    QApplication::clipboard()->setMimeData(mime);
    Changed();
}

// Pastes the fault-tree block from the clipboard. A read-only or busy canvas is refused silently,
// while a clipboard without the fault-tree format gets a warning. Both checks come before
// SaveUndo, so a refusal leaves no undo step.
void CFaultTreeView::Paste() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!canvas_->Editable() || canvas_->Busy()) return;
    if (!mime || !mime->hasFormat(QString::fromLatin1(kFaultTreeMimeType))) {
        show_warning(kClipboardUnavailable);
        return;
    }
    const QByteArray data = mime->data(QString::fromLatin1(kFaultTreeMimeType));
    doc_->SaveUndo("Paste Node(s)");
    canvas_->CancelBand();
    canvas_->ClearSelection();
    canvas_->ComputeExtents();
    // Bit 0x1, kNodeBroken and the copy numbers are working state on what the tree already holds.
    // They are cleared before ft_paste_copy_form runs, so that values left by an earlier command
    // do not reach it.
    for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next) {
        n->marks &= ~0x1u;
        n->flags &= ~kNodeBroken;
    }
    for (FaultTreeConnection* c = doc_->m_connHead; c; c = c->next) {
        c->marks &= ~0x1u;
        c->copyNumber = 0;
    }
    try {
        ft_paste_copy_form(*doc_,
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                         static_cast<std::size_t>(data.size())),
                           host_.FaultTrees());
    } catch (const JovError&) {
        canvas_->update();
        return;
    }
    // The selection is counted again after the paste, before the layout and status updates.
    doc_->CountSelection(true, true);
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    canvas_->Relayout();
    Changed();
}

// ---- Delete ----------------------------------------------------------------------------------

void CFaultTreeView::Delete() {
    // Deletes nodes first, then connections, then text blocks, all under one undo step. Each kind
    // is tested again just before its turn, because removing nodes can change what is still
    // selected.
    if (!canvas_->Editable() || doc_->CountSelection(true, true) == 0) return;
    const int nodes = doc_->CountSelectedNodes(false);
    const int conns = doc_->CountSelectedConnections(false);
    const int texts = doc_->CountSelectedTextBlocks(false);
    // The caption names a kind only when nothing else is selected: three nodes give "Delete
    // Nodes", but three nodes and one connection give "Delete Selected Items".
    std::string caption;
    if (nodes && !conns && !texts)
        caption = nodes > 1 ? "Delete Nodes" : "Delete Node";
    else if (conns && !nodes && !texts)
        caption = conns > 1 ? "Delete Connections" : "Delete Connection";
    else if (texts && !nodes && !conns)
        caption = texts > 1 ? "Delete Text Blocks" : "Delete Text Block";
    else
        caption = "Delete Selected Items";
    doc_->SaveUndo(caption.c_str());
    bool relayout = false;
    // The delete call stands to the left of the || so that it runs whatever relayout already
    // holds; the other way round, a true from the nodes would skip deleting the connections.
    if (doc_->m_pCurNode) relayout = DeleteSelectedNodes() || relayout;
    if (doc_->m_pCurConn) relayout = DeleteSelectedConnections() || relayout;
    if (doc_->m_pCurText) DeleteSelectedTextBlocks();
    if (relayout) {
        if (doc_->m_flags & kDocAutoArrange)
            canvas_->AutoArrange();
        else if (doc_->m_visFlags & 0x2)
            doc_->SnapToGrid(false);
    }
    ft_update_geometry(*doc_);
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
}

// Returns true when nodes were removed and the tree needs arranging again. All checks and the
// question run in a pass of their own before the first removal, so a refusal leaves every node in
// place.
bool CFaultTreeView::DeleteSelectedNodes() {
    if (!doc_->m_pCurNode || canvas_->Busy() || !canvas_->Editable()) return false;
    const bool several = (doc_->m_flags & kDocMultiSelect) != 0;
    bool asked = false;
    for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next) {
        if (!(n->flags & kNodeSelected)) continue;
        if (n->inputLinkHead) {
            const char* name = n->longName ? n->longName : n->HasShortName() ? n->shortName : "(Unnamed)";
            show_warning(several ? "\"" + std::string(name) +
                                       "\" is linked as a module input from another fault tree. Unselect it to delete other nodes. Or to delete it, delete the module input links first."
                                 : std::string("This node is linked as a module input from another fault tree. To delete it, you must delete the module input links first."));
            // The undo step belongs to the whole Delete command. It is dropped here only when no
            // connections or text blocks are selected, since those are still deleted under it
            // after this function returns false.
            if (!doc_->CountSelectedConnections(false) && !doc_->CountSelectedTextBlocks(false)) doc_->CancelUndo();
            return false;
        }
        if (n->flags & kNodeCollapsed) {
            // The question is put once, however many collapsed nodes are met; one yes covers them
            // all.
            if (!asked) {
                asked = true;
                if (!ask_yes_no(several ? "One or more nodes is collapsed. The subtrees of collapsed nodes will also be deleted. Continue?"
                                        : "This node is collapsed. Its subtree will also be deleted. Continue?")) {
                    if (!doc_->CountSelectedConnections(false) && !doc_->CountSelectedTextBlocks(false))
                        doc_->CancelUndo();
                    return false;
                }
            }
            // Selecting the subtree is what gets it deleted: the loop below removes selected
            // nodes, and the hidden ones would otherwise stay behind without their parent.
            canvas_->SelectSubtree(n, true);
        }
    }
    while (doc_->m_pCurNode) doc_->RemoveNode(doc_->m_pCurNode, true);
    return true;
}

// Returns true only when a reference was folded back into its source; removing plain connections
// alone asks for no new arrangement. Example: S feeds gate A directly and gate B through reference
// R. Deleting S to A leaves S with only the link to R, so R goes and S feeds B directly.
bool CFaultTreeView::DeleteSelectedConnections() {
    if (!doc_->m_pCurConn || canvas_->Busy() || !canvas_->Editable()) return false;
    bool folded = false;
    while (FaultTreeConnection* c = doc_->m_pCurConn) {
        // The source is read before the removal, since c must not be used after it.
        FaultTreeNode* s = c->source;
        doc_->RemoveConnection(c, true);
        FaultTreeConnection* r = s->outHead;
        if (r && (r->flags & kConnReference) && r->dest->IsReference()) {
            // The node feeds only references now: the first one folds back into it.
            FaultTreeNode* ref = r->dest;
            // k is the reference's own outgoing connection, the one that must survive. It is
            // unhooked from ref's list first, because removing ref while k still hangs on it would
            // put k at risk.
            FaultTreeConnection* k = ref->outHead;
            doc_->RemoveConnection(r, true);
            if (k) {
                ref->outHead = k->nextOut;
                (k->nextOut ? k->nextOut->prevOut : ref->outTail) = k->prevOut;
                k->nextOut = k->prevOut = nullptr;
            }
            // The annotation moves only when the source has none. Clearing the pointer in ref
            // leaves a single holder when ref is removed; the source's rectangle is then updated
            // for the text it gained.
            if (!s->annotation && ref->annotation) {
                s->annotation = ref->annotation;
                ref->annotation = nullptr;
                doc_->UpdateNodeRect(s, false);
            }
            doc_->RemoveNode(ref, true);
            // The surviving connection goes to the head of the source's list, where the reference
            // link was. With a second reference still there, the list reads k, then that link, so
            // the first entry is again a direct connection.
            if (k) {
                k->nextOut = s->outHead;
                k->prevOut = nullptr;
                (s->outHead ? s->outHead->prevOut : s->outTail) = k;
                s->outHead = k;
                k->source = s;
            }
            folded = true;
        }
    }
    return folded;
}

void CFaultTreeView::DeleteSelectedTextBlocks() {
    if (!doc_->m_pCurText || canvas_->Busy() || !canvas_->Editable()) return;
    while (doc_->m_pCurText) doc_->DeleteTextBlock(doc_->m_pCurText);
    canvas_->ComputeExtents();
}

// ---- Connections -----------------------------------------------------------------------------

void CFaultTreeView::AddConnection() {
    // What happens depends on how many nodes are selected: two are joined at once, none or one
    // starts a connection by hand, and three or more are joined in bulk when a single target or
    // value can be made out.
    if (canvas_->Busy() || !canvas_->Editable()) return;
    const int n = doc_->CountSelectedNodes(false);
    if (n == 2 && doc_->m_pCurNode) {
        FaultTreeNode* from = nullptr;
        for (FaultTreeNode* k = doc_->m_nodeHead; k && !from; k = k->next)
            if ((k->flags & kNodeSelected) && k != doc_->m_pCurNode) from = k;
        // The current node is the one handed to CanConnect and the other selected node is the
        // starting side. The first call, with every switch false, only tests; the second makes the
        // connection. When the test fails, the user picks a source instead.
        doc_->m_pConnectFrom = from;
        doc_->SaveUndo("Add Connection");
        if (doc_->CanConnect(doc_->m_pCurNode, false, false, false, false, false, nullptr)) {
            canvas_->CancelBand();
            bool made = false;
            try {
                made = doc_->CanConnect(doc_->m_pCurNode, true, true, false, true, false, nullptr) != 0;
            } catch (const JovError&) {
                // The memory message has been shown; the connection not made drops its undo step below.
            }
            if (!made) {
                doc_->CancelUndo();
            } else {
                canvas_->Relayout();
                Changed();
            }
        } else {
            doc_->CancelUndo();
            doc_->m_pConnectFrom = nullptr;
            canvas_->ClearSelection();
            canvas_->WaitForConnectionSource();
        }
        return;
    }
    if (n <= 1) {
        if (doc_->m_pCurNode)
            canvas_->StartConnectionFromCurrent();
        else
            canvas_->WaitForConnectionSource();
        canvas_->setFocus();
        return;
    }
    // Three or more: into the one selected gate, or references of the one value carrier.
    int gates = 0, carriers = 0;
    FaultTreeNode* gate = nullptr;
    FaultTreeNode* value = nullptr;
    FaultTreeNode* current = doc_->m_pCurNode;
    for (FaultTreeNode* k = doc_->m_nodeHead; k; k = k->next) {
        if (!(k->flags & kNodeSelected)) continue;
        if (k->IsGate()) {
            ++gates;
            gate = k;
        }
        // A reference counts as the node it refers to, so selecting a reference of a value works
        // like selecting the value itself. A binary event carries a value when its first interval
        // has non-empty text. Carriers are counted per selected node: a value selected together
        // with its own reference makes two.
        const FaultTreeNode* base = k->IsReference() && k->inHead ? k->inHead->source : k;
        const bool carries = base->kind == kValueNode ||
                             (base->kind == kBinaryEvent && base->slotHead[0] && base->slotHead[0]->data &&
                              base->slotHead[0]->data[0]);
        if (carries) {
            ++carriers;
            value = const_cast<FaultTreeNode*>(base);
        }
    }
    int made = 0;
    // A single gate takes precedence over a single carrier. With gate G, value V and event E
    // selected, V and E are both connected to G and no references are made.
    if (gates == 1) {
        doc_->SaveUndo("Add Connections to Gate");
        for (FaultTreeNode* k = doc_->m_nodeHead; k; k = k->next) {
            if (!(k->flags & kNodeSelected) || k == gate) continue;
            doc_->m_pConnectFrom = k;
            try {
                made += doc_->CanConnect(gate, true, true, true, true, false, nullptr);
            } catch (const JovError&) {
                // A failure ends the loop but keeps the connections already made; the undo step is
                // dropped below only if the count is still zero.
                break;
            }
        }
    } else if (carriers == 1) {
        doc_->SaveUndo("Add References");
        for (FaultTreeNode* k = doc_->m_nodeHead; k; k = k->next) {
            if (!(k->flags & kNodeSelected) || k == value || k->IsReference()) continue;
            doc_->m_pConnectFrom = value;
            doc_->m_pCurNode = k;
            try {
                made += doc_->CanConnect(k, true, true, true, true, false, nullptr);
            } catch (const JovError&) {
                break;
            }
        }
    } else {
        doc_->m_pCurNode = current;
        canvas_->StartConnectionFromCurrent();
        return;
    }
    doc_->m_pConnectFrom = nullptr;
    if (made == 0) {
        doc_->CancelUndo();
    } else {
        canvas_->Relayout();
        Changed();
    }
}

// Flips the NOT on each selected connection that may have one. Connections that may not are passed
// over silently, and if none was flipped the undo step is dropped.
void CFaultTreeView::ToggleNot() {
    if (!doc_->m_pCurConn || canvas_->Busy() || !canvas_->Editable()) return;
    const int selected = doc_->CountSelectedConnections(false);
    doc_->SaveUndo(selected >= 2 ? "Toggle NOTs" : "Toggle NOT");
    bool toggled = false;
    for (FaultTreeConnection* c = doc_->m_connHead; c; c = c->next) {
        if (!(c->flags & kConnSelected)) continue;
        FaultTreeNode* s = c->source;
        FaultTreeNode* d = c->dest;
        if (s->kind == kValueNode) continue;
        // Into a value node with a series, a NOT can be added only if some interval's text finds
        // the source and consists of that one identifier. A NOT already present can still be taken
        // off, hence the test of kConnNegated.
        if (d->kind == kValueNode && doc_->HasSeries(d, false)) {
            bool single = false;
            for (FaultTreeInterval* e = d->slotHead[0]; e && !single; e = e->next) {
                if (!e->data) continue;
                std::string id;
                single = doc_->FindNodeByIdentifier(e->data, id, true) == s && id == make_identifier(e->data);
            }
            if (!single && !(c->flags & kConnNegated)) continue;
        }
        c->flags ^= kConnNegated;
        toggled = true;
    }
    if (!toggled) {
        doc_->CancelUndo();
        return;
    }
    canvas_->Relayout();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
}

// ---- Inverting -------------------------------------------------------------------------------

void CFaultTreeView::InvertGates() {
    if (!canvas_->Editable()) return;
    doc_->SaveUndo("Invert Gates");
    // Swaps all gates of the tree, selected or not, and leaves the connections alone, so this is
    // not the logical complement that InvertFaultTree produces.
    for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next)
        if (n->IsGate()) n->kind = n->kind == kOrGate ? kAndGate : kOrGate;
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
}

// Complements the tree below n by De Morgan's rule: gates swap between OR and AND, and the
// inversion moves down until it can be put on a connection. An OR of A and a negated B becomes an
// AND of a negated A and a plain B, as the flag is toggled rather than set. `via` is the
// connection the walk came down by, null only for the top.
bool CFaultTreeView::InvertSubtree(FaultTreeConnection* via, FaultTreeNode* n) {
    CFaultTreeDoc::SyncProbabilityList(n, true);
    if (n->IsGate()) {
        n->kind = n->kind == kOrGate ? kAndGate : kOrGate;
        for (FaultTreeConnection* k = n->inHead; k; k = k->nextIn)
            if (!InvertSubtree(k, k->source)) return false;
        return true;
    }
    FaultTreeConnection* f = n->inHead;
    if (needs_complement(n) || (n->IsReference() && f && needs_complement(f->source))) {
        // Reached only when the top node itself would need the NOT, as there is no connection
        // above it to hold one.
        if (!via) return false;
        via->flags ^= kConnNegated;
        return true;
    }
    // An event with one plain input passes the inversion on to that input. A reference does not:
    // its source is inverted where its own branch is walked, and following it here would swap
    // those gates back.
    if (!n->IsReference() && f) return InvertSubtree(f, f->source);
    return true;
}

void CFaultTreeView::InvertFaultTree() {
    if (!canvas_->Editable()) return;
    FaultTreeNode* top = nullptr;
    const int tops = doc_->FindTopNode(&top);
    if (tops == 0) {
        show_warning(kInvertNoTop);
        return;
    }
    if (tops > 1) {
        show_warning(kInvertManyTops);
        return;
    }
    doc_->SaveUndo("Invert Fault Tree");
    if (!InvertSubtree(nullptr, top)) {
        show_warning(kInvertComplement);
        // Puts the tree back from the step just saved, as the walk has already begun on the top
        // node.
        doc_->Undo(1);
        canvas_->update();
        return;
    }
    canvas_->Relayout();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
}

// ---- Collapse, text, legend, markers ---------------------------------------------------------

void CFaultTreeView::Collapse() {
    FaultTreeNode* n = doc_->m_pCurNode;
    if ((doc_->m_flags & kDocCircuit) || canvas_->Busy() || !n || n->IsReference()) return;
    // A node without inputs cannot be collapsed, but one already collapsed can still be opened.
    if (!(n->flags & kNodeCollapsed) && !ft_has_inputs(n)) return;
    doc_->SaveUndo("Toggle Node Collapse");
    if (n->flags & kNodeCollapsed)
        doc_->ShowInputs(n, false, true);
    else
        doc_->HideInputs(n, true);
    n->flags ^= kNodeCollapsed;
    doc_->UpdateNodeRect(n, false);
    canvas_->Relayout(n);
    // The last argument is 0 here, as for the legend and the markers, whereas Paste, Delete,
    // ToggleNot, the inverting commands and EditText pass 1.
    doc_->UpdateStatusFlags(0, 0, 1, 0);
    Changed();
}

void CFaultTreeView::EditText() {
    FaultTreeTextBlock* t = doc_->m_pCurText;
    if (!t || canvas_->Busy() || !canvas_->Editable()) return;
    if (t->flags & kTextLegend) {
        EditLegend();
        return;
    }
    CEditStringDlg dialog(this);
    dialog.multi_line = 1;
    dialog.font = canvas_->Metrics().font;
    // Line breaks are stored as carriage returns but edited as newlines; the text is converted
    // here and back again on OK.
    dialog.text = QString::fromUtf8(t->text ? t->text : "").replace('\r', '\n');
    const QPoint centre = canvas_->mapToGlobal(canvas_->ToPixel(QPoint(t->x, t->y)));
    // Twice the block's size with a floor: a block 30 wide and 50 high gives an editor of 80 by
    // 100.
    const int w = 2 * std::max(40, t->rect.right - t->rect.left), h = 2 * std::max(20, t->rect.bottom - t->rect.top);
    dialog.rectangle = QRect(centre.x() - w / 2, centre.y() - h / 2, w, h);
    const bool fresh = (t->flags & kTextNew) != 0;
    std::string text;
    if (dialog.exec() == QDialog::Accepted) {
        text = dialog.text.replace('\n', '\r').toStdString();
        if (!fresh) doc_->SaveUndo("Edit Text");
    } else if (!t->text || !t->text[0]) {
        text = "Text";
    } else {
        t->flags &= ~kTextNew;
        canvas_->update();
        return;
    }
    // The copy is made before the old text is freed, so if CopyText throws, the block still has
    // its text. The length counts UTF-8 bytes without the terminator, not characters.
    char* copy = doc_->CopyText(text.c_str());
    pool_free(doc_->m_pool, t->text);
    t->text = copy;
    t->textLen = static_cast<std::int32_t>(text.size());
    t->flags &= ~kTextNew;
    canvas_->ComputeExtents();
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 1);
    Changed();
}

void CFaultTreeView::EditLegend() {
    FaultTreeTextBlock* legend = ft_legend_block(*doc_, false);
    const bool border = legend ? (legend->flags & kTextBorder) != 0 : true;
    const bool shown = legend ? !(legend->flags & kTextHidden) : true;
    // Taken before the dialog opens because the dialog holds the document itself; a cancel drops
    // the step again.
    doc_->SaveUndo("Edit Legend");
    CFTLegendDlg dialog(*doc_, border, shown, this);
    if (dialog.exec() != QDialog::Accepted) {
        doc_->CancelUndo();
        return;
    }
    legend = ft_legend_block(*doc_, true);
    // A position of exactly 0, 0 is taken to mean not yet placed. With a canvas 800 wide and a
    // gate half-width of 20, x becomes -400 + 160 = -240.
    if (!legend->x && !legend->y) {
        // A new legend sits at the top left of what is shown.
        legend->x = -canvas_->width() / 2 + 8 * doc_->m_gateHalfWidth;
        legend->y = -canvas_->height() / 2 + 7 * doc_->m_nodeHalfHeight;
        legend->xPos = legend->x;
        legend->yPos = legend->y;
    }
    legend->flags = (legend->flags & ~(kTextBorder | kTextHidden)) | (dialog.ShowBorder() ? kTextBorder : 0u) |
                    (dialog.ShowLegend() ? 0u : kTextHidden);
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 0);
    Changed();
}

void CFaultTreeView::ToggleLegend() {
    FaultTreeTextBlock* legend = ft_legend_block(*doc_, false);
    if (!legend) return;
    doc_->SaveUndo("Toggle Legend");
    legend->flags ^= kTextHidden;
    // A hidden legend must not stay selected, or a later Delete would act on a block the user
    // cannot see; the recount below brings the selection totals into line.
    if (legend->flags & kTextHidden) legend->flags &= ~kTextSelected;
    doc_->CountSelection(true, true);
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 0);
    Changed();
}

// Handles the legend commands, the three removals and the setting of a marker. Any other id falls
// through to setting one, so callers must pass only the ids that run on from kCommandMarker1.
void CFaultTreeView::OnMarkerCommand(int id) {
    if (!doc_) return;
    if (id == kCommandEditLegend) {
        EditLegend();
        return;
    }
    if (id == kCommandShowLegend) {
        ToggleLegend();
        return;
    }
    const bool several = doc_->CountSelectedNodes(false) >= 2;
    std::string caption = id == kCommandRemoveMarker      ? "Remove Marker from Node"
                          : id == kCommandRemoveAllOfType ? "Remove Marker Type"
                          : id == kCommandRemoveAll       ? "Remove All Markers"
                                                          : "Set Marker on Node";
    if (several && id != kCommandRemoveAll) caption += "s";
    doc_->SaveUndo(caption.c_str());
    // Type 0 is also the first real marker, so kNodeMarker alone tells whether a node has one.
    auto clear = [](FaultTreeNode* n) {
        n->flags &= ~kNodeMarker;
        n->markerType = 0;
    };
    if (id == kCommandRemoveAll) {
        for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next) clear(n);
    } else if (id == kCommandRemoveAllOfType) {
        // The types are collected from the selected nodes before anything is cleared, because
        // clear resets the type being looked for. Clearing then covers the whole tree, unselected
        // nodes included. A type collected twice does no harm: its second pass finds nothing.
        std::vector<std::int32_t> types;
        for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next)
            if ((n->flags & kNodeSelected) && (n->flags & kNodeMarker)) types.push_back(n->markerType);
        for (std::int32_t type : types)
            for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next)
                if ((n->flags & kNodeMarker) && n->markerType == type) clear(n);
    } else {
        for (FaultTreeNode* n = doc_->m_nodeHead; n; n = n->next) {
            if (!(n->flags & kNodeSelected)) continue;
            if (id == kCommandRemoveMarker) {
                clear(n);
            } else {
                n->flags |= kNodeMarker;
                n->markerType = id - kCommandMarker1;
            }
        }
    }
    canvas_->update();
    doc_->UpdateStatusFlags(0, 0, 1, 0);
    Changed();
}

// ---- Find and report -------------------------------------------------------------------------

void CFaultTreeView::ValueReport() {
    if ((doc_->m_flags & kDocCircuit) || !doc_->m_nodeHead) return;
    session_log_write(ft_node_information(*doc_));
}

void CFaultTreeView::Find(bool next) {
    if (canvas_->Busy() || (doc_->m_flags & kDocCircuit)) return;
    FtFindState& state = ft_find_state();
    if (next) {
        if (!state.hasLastFind) return;
        // The find state is shared, so it may hold a match in another tree. Dropping its document
        // means a match is shown below only if the new search sets the document to this one.
        if (state.doc != doc_) state.doc = nullptr;
        if (!ft_find_next(*doc_, state.lastFind, state.flags)) {
            show_warning("Find text \"" + state.lastFind + "\" not found");
            return;
        }
    } else {
        canvas_->CancelBand();
        canvas_->ClearSelection();
        CFTFind dialog(*doc_, host_.FaultTrees(), this);
        if (dialog.exec() != QDialog::Accepted) return;
        if (dialog.SelectedAll()) {
            doc_->CountSelection(true, true);
            canvas_->update();
            Changed();
            return;
        }
    }
    // A match in another tree is not this view's to show.
    if (state.doc != doc_) return;
    if (state.node) {
        // A hidden match shows through its nearest visible node above.
        FaultTreeNode* shown = state.node;
        while ((shown->flags & kNodeHidden) && shown->outHead) shown = shown->outHead->dest;
        canvas_->SelectOnly(shown);
        if (shown != state.node) show_warning("The node containing the find text is hidden below the selected node");
        if (!canvas_->rect().contains(canvas_->ToPixel(QPoint(shown->x, shown->y)))) {
            // Moves the view only when the node lies outside the window; the factor 1.0 keeps the
            // scale.
            canvas_->ZoomBy(shown->x, shown->y, 1.0);
            canvas_->ComputeExtents();
        }
    } else if (state.textBlock) {
        canvas_->ClearSelection();
        state.textBlock->flags |= kTextSelected;
        doc_->m_pCurText = state.textBlock;
        doc_->CountSelection(true, true);
        canvas_->update();
    }
    Changed();
}

void CFaultTreeView::OnFindCommand(int id) {
    if (doc_) Find(id == kTextFindNext);
}

}  // namespace jov::ft

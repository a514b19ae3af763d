#include "nodedef/ui/node_sheet.h"

#include <QCloseEvent>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/general_page.h"
#include "nodedef/ui/instance_page.h"
#include "nodedef/ui/node_data_page.h"
#include "nodedef/ui/node_links_page.h"
#include "links/ui/model_links_page.h"
#include "workspace/workspace.h"
#include "views/diagram_geometry.h"
#include "views/node_types.h"

namespace jov {

namespace {

constexpr char kCopySuffix[] = "\r\n(copy)";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A whole-word, case-sensitive search of the identifier in the model's node data and get/pay
// texts.
FindReplaceArgs name_search(const std::string& identifier) {
    FindReplaceArgs args;
    args.whole_model = true;
    args.restart = true;
    args.data = 2;
    args.get_pays = true;
    args.find_text = identifier;
    args.match_case = true;
    args.whole_word = true;
    return args;
}

bool name_in_use(CDrawDoc& doc, const std::string& identifier) {
    FindReplaceArgs args = name_search(identifier);
    std::string found_in;
    return doc.FindReplace(found_in, args) != 0;
}

void replace_name(CDrawDoc& doc, const std::string& from, const std::string& to) {
    FindReplaceArgs args = name_search(from);
    args.all = true;
    args.replace = true;
    args.replace_text = to;
    std::string found_in;
    doc.FindReplace(found_in, args);
    doc.UpdateStatusFlags(0, 0, 1, 1);
}

// Whether a request opens the sheet within a flow that already took its undo level.
bool flow_holds_snapshot(int request) {
    return request == kNodeRequestNewNode || request == kNodeRequestStates || request == kNodeRequestNewInstance ||
           request == kNodeRequestReopen || request == kNodeRequestReopenInstance;
}

int start_page(const NodeSheetPages& pages, const ModelNode& node, int request) {
    auto data_rule = [&] {
        if (pages.data < 0 || (node.flags & kNodeCollection)) return pages.general;
        if (pages.probabilities >= 0 && node.tables[0] && !node.tables[1]) return pages.probabilities;
        return pages.data;
    };
    switch (request) {
    case kNodeRequestInstance:
        return pages.instance >= 0 ? pages.instance : pages.general;
    case kNodeRequestLinks:
        return pages.links >= 0 ? pages.links : pages.general;
    case kNodeRequestData:
        return pages.probabilities >= 0 ? pages.probabilities : data_rule();
    case kNodeRequestDefine:
    case kNodeRequestManageValues:
    case kNodeRequestDoubleClick:
    case kNodeRequestEdit:
        return data_rule();
    default:
        return pages.general;
    }
}

}  // namespace

CNodePage::CNodePage(const QString& title, CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node)
    : fw::PropertyPage(title), m_pNode(node), m_pDoc(doc), m_pSheet(sheet) {}

void CNodePage::MarkConfirmed() {
    if (!m_pSheet->m_bOKPressed || m_pSheet->m_bRebuilding || (m_pNode->role_flags & kRoleDefinitionConfirmed)) return;
    m_pNode->role_flags |= kRoleDefinitionConfirmed;
    if (m_pNode->role_flags & kRoleStrategyTable)
        for (ModelNode* d = m_pDoc->node_first[kDecisionNode]; d; d = d->next)
            if (d->role_flags & kRoleStrategyColumn) d->role_flags |= kRoleDefinitionConfirmed;
}

CNodeInfoPropertySheet::CNodeInfoPropertySheet(const QString& caption, QWidget* parent)
    : fw::PropertySheet(caption, parent, false) {
    // No close box: the sheet ends through OK, Cancel or Escape.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
}

void CNodeInfoPropertySheet::accept() {
    m_bOKPressed = 1;
    fw::PropertySheet::accept();
    if (result() != QDialog::Accepted) m_bOKPressed = 0;
}

void CNodeInfoPropertySheet::reject() {
    m_bOKPressed = 0;
    for (int i = 0; i < PageCount(); ++i)
        if (auto* page = dynamic_cast<CNodePage*>(Page(i))) {
            try {
                page->OnCancel();
            } catch (const JovError&) {
                // Shown when raised; the other pages still drop what they hold, and the opener restores the model.
            }
        }
    fw::PropertySheet::reject();
}

void CNodeInfoPropertySheet::closeEvent(QCloseEvent* event) { event->ignore(); }

QString node_sheet_caption(const ModelNode& node, const std::string& display_name) {
    return QStringLiteral("%1: %2")
        .arg(QLatin1String((node.flags & kNodeCollection) ? "Collection" : "Node Definition"),
             QString::fromStdString(display_name));
}

NodeSheetPages add_pages(CNodeInfoPropertySheet& sheet, fw::Shell& shell, NodeSheetHost& host, CDrawDoc& doc,
                         ModelNode& node, TreeNode* instance, int request) {
    NodeSheetPages pages;
    pages.general = sheet.PageCount();
    sheet.AddPage(new CNodeGeneral(&sheet, &doc, &node, request == kNodeRequestStates, shell));
    if (!(node.flags & kNodeCollection)) {
        const bool scalar = node.dimensions == 0;
        if (!(scalar && (node.flags & (kNodeDummy | kNodeMetric)))) {
            int mode = kDataValues;
            QString title = QStringLiteral("Data");
            if (node.kind == kChanceNode) {
                sheet.m_bNamedDistribution = (node.flags & kNodeNamedDistributions) ? 1 : 0;
                if (node.role_flags & kRoleSeparateTrees)
                    title = QStringLiteral("Values");
                else
                    mode = kDataBoth;
            }
            pages.data = sheet.PageCount();
            sheet.AddPage(new CNodeData(&sheet, &doc, &node, mode, title, host));
        }
        if (node.kind == kChanceNode && (!(node.flags & kNodeIndependent) || (node.role_flags & kRoleSeparateTrees))) {
            pages.probabilities = sheet.PageCount();
            sheet.AddPage(new CNodeData(&sheet, &doc, &node, kDataProbabilities, QStringLiteral("Probabilities"), host));
        }
    }
    // The Links page: not for collections, dummy nodes and strategy tables.
    if (host.Links() != nullptr && !(node.flags & (kNodeCollection | kNodeDummy)) &&
        !(node.role_flags & kRoleStrategyTable)) {
        pages.links = sheet.PageCount();
        sheet.AddPage(new CNodeLinks(&sheet, &doc, &node, host));
    }
    if (instance && (request == kNodeRequestInstance || request == kNodeRequestNewInstance ||
                     request == kNodeRequestReopenInstance)) {
        int count = 0, position = 0;
        for (TreeNode* t = node.first_tree_node; t; t = t->model_next) {
            if (t == instance) position = count;
            ++count;
        }
        sheet.m_nInstanceCount = count;
        sheet.m_nInstance = count - position;
        pages.instance = sheet.PageCount();
        sheet.AddPage(new CNodeInstance(&sheet, &doc, &node, instance));
    }
    return pages;
}

bool open_node_definition(fw::Shell& shell, NodeSheetHost& host, CDrawDoc& doc, ModelNode& node, int request,
                          TreeNode* instance, QWidget* parent) {
    // A double-click on an instance's name block takes its own undo level, then opens the sheet
    // as for an instance just placed.
    const bool from_label = request == kNodeRequestInstanceLabel;
    if (from_label) request = kNodeRequestNewInstance;
    const std::string raw_name = node.name ? std::string(node.name) : std::string();
    if (request != kNodeRequestInstance && ends_with(raw_name, kCopySuffix)) request = kNodeRequestNewNode;
    // Without undo the model keeps a ring of one level while the sheet is open, so that Cancel
    // can always restore it.
    const bool own_ring = !doc.undo_ring && make_drawing_undo(doc, 1);
    if (from_label || !flow_holds_snapshot(request) || own_ring)
        save_drawing_undo(doc, request == kNodeRequestManageValues ? "Manage Values" : "Node Definition");
    const std::string old_identifier = node.GetName(false);
    if (node.IsConditioned()) {
        node.role_flags |= kRoleSeparateTrees;
        node.flags &= ~kNodeIndependent;
    }
    bool accepted = false;
    bool restored = false;
    int go_to_links = 0;
    for (;;) {
        CNodeInfoPropertySheet sheet(node_sheet_caption(node, node.GetName(true)), parent);
        sheet.m_bInitializing = 1;
        const NodeSheetPages pages = add_pages(sheet, shell, host, doc, node, instance, request);
        sheet.SetActivePage(start_page(pages, node, request));
        sheet.m_bInitializing = 0;
        const int result = sheet.exec();
        go_to_links = sheet.m_nGoToLinks;
        if (result != QDialog::Accepted && !sheet.m_bReopen) {
            undo_drawing(doc, 1);
            restored = true;
            break;
        }
        accepted = true;
        doc.UpdateStatusFlags(0, 0, 1, 1);
        // A generated default tree follows the node at the tree's next paint; a node just
        // placed, or given its states before it has a tree instance, joins it at once. A tree
        // edited by hand (the Instance page counts as such) is left alone.
        doc.redraw_flags |= kRedrawArcsChanged;
        node.role_flags &= ~kRoleMeasured;
        const bool joins_tree = node.kind != kValueNode &&
                                (request == kNodeRequestNewNode ||
                                 (request == kNodeRequestStates && !node.first_tree_node));
        try {
            if (joins_tree && doc.IsDefaultTree()) doc.GenerateDefaultTree(false);
        } catch (const JovError&) {
            // Shown when raised; the tree is built again at its next paint.
        }
        doc.Canvas().invalidate_diagram_canvas();
        doc.Canvas().invalidate_tree_canvas();
        if (!sheet.m_bReopen) break;
        request = sheet.m_nInstance >= 0 ? kNodeRequestReopenInstance : kNodeRequestReopen;
    }
    if (accepted && !restored && request != kNodeRequestNewNode && !(node.flags & kNodeCollection)) {
        const std::string new_identifier = node.GetName(false);
        if (!old_identifier.empty() && new_identifier != old_identifier && name_in_use(doc, old_identifier)) {
            // The workspace's policy answers, or the analyst, who may make the answer the policy.
            std::int32_t ask_each_time = 2;
            std::int32_t& mode = doc.workspace ? doc.workspace->nameChangeMode : ask_each_time;
            if (replace_after_rename(mode)) replace_name(doc, old_identifier, new_identifier);
        }
    }
    if (!restored) node.UpdateIndependentFlag();
    if (own_ring) free_drawing_undo(doc);
    // "Go to Manage Links" goes on to the model's link management.
    if (go_to_links != 0 && host.Links() != nullptr) manage_model_links(doc, *host.Links(), parent);
    return accepted && !restored;
}

}  // namespace jov

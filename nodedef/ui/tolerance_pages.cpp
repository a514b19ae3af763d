/*
 * Edits the risk tolerance or the pair of utility functions of one tree node and stores them as
 * pooled texts of the document. The base page loads the fields in its constructor, checks their
 * combination in OnKillActive() and writes them in Store(). The derived pages choose the node and
 * add what must happen around the store, such as the undo snapshot. Both functions share a single
 * block in the node, two strings one after the other, so loading and storing must keep to the same
 * layout.
 */
#include "nodedef/ui/tolerance_pages.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "core/errors.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"

namespace jov {

namespace {

constexpr char kExplanation[] =
    "You can use either the built-in exponential utility function or a custom function, but not both. A custom function is only necessary when the exponential utility function is inappropriate.";
constexpr char kInverseExplanation[] =
    "If you use a custom function, you must specify functions to convert both to and from utiles (i.e., the utility function and its inverse).";
constexpr char kBranchNote[] =
    "Note: Use this dialog to specify a risk tolerance or utility function at different points in the tree. "
    "Specify a single risk tolerance for the entire tree on the ribbon or use Objective & Utility | Options | Risk "
    "Tolerance.";

// Replaces a pooled text of the document; an empty text is stored as none.
void assign_text(CDrawDoc& doc, char*& slot, const std::string& text, std::size_t length) {
    // The slot is a reference to the node's own pointer. It is cleared after the free so that an
    // empty text does not leave it pointing at released memory.
    if (slot) pool_free(doc.pool, slot);
    slot = nullptr;
    // The length is passed separately because the text may hold a NUL in the middle, where a
    // strlen would stop.
    if (!text.empty()) slot = pool_strdup_checked(doc.pool, text.data(), static_cast<std::uint32_t>(length));
}

}  // namespace

CToleranceEditPage::CToleranceEditPage(CDrawDoc& model, TreeNode* node, bool branch, QWidget* parent)
    : fw::PropertyPage(QStringLiteral("Risk Tolerance"), parent), model_(model), node_(node) {
    auto* layout = new QVBoxLayout(this);
    if (branch) {
        auto* note = new QLabel(QString::fromLatin1(kBranchNote), this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    tolerance_ = new QLineEdit(this);
    to_utiles_ = new QLineEdit(this);
    from_utiles_ = new QLineEdit(this);
    auto* tolerance_form = new QFormLayout;
    tolerance_form->addRow(branch ? QStringLiteral("&Risk Tolerance:") : QStringLiteral("&Risk tolerance coefficient:"),
                           tolerance_);
    layout->addLayout(tolerance_form);
    auto* explanation = new QLabel(QString::fromLatin1(kExplanation), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto* utility_form = new QFormLayout;
    utility_form->addRow(branch ? QStringLiteral("&To Utiles:") : QStringLiteral("&To utiles:"), to_utiles_);
    utility_form->addRow(branch ? QStringLiteral("From &Utiles:") : QStringLiteral("From &utiles:"), from_utiles_);
    layout->addLayout(utility_form);
    auto* inverse = new QLabel(QString::fromLatin1(kInverseExplanation), this);
    inverse->setWordWrap(true);
    layout->addWidget(inverse);
    setMinimumWidth(fw::DialogUnitsX(*this, 250));
    layout->addStretch(1);
    // Without a node the fields stay empty and Store() does nothing.
    if (node_) {
        if (node_->risk_tolerance) tolerance_->setText(fw::to_qstring(node_->risk_tolerance));
        if (node_->utility) {
            to_utiles_->setText(fw::to_qstring(node_->utility));
            // The inverse starts just after the first string's NUL: with "ln(x)", five characters
            // long, it is at offset 6. This relies on the block Store() builds.
            from_utiles_->setText(fw::to_qstring(node_->utility + std::strlen(node_->utility) + 1));
        }
    }
    tolerance_->setFocus();
}

// Accepts a tolerance alone, both functions, or nothing. Only emptiness is checked; the texts are
// not parsed.
bool CToleranceEditPage::OnKillActive() {
    const bool tolerance = !tolerance_->text().isEmpty();
    const bool to = !to_utiles_->text().isEmpty();
    const bool from = !from_utiles_->text().isEmpty();
    // Tested before the pair, so a tolerance with just one function gets the message about using
    // both methods.
    if (tolerance && (to || from)) {
        show_warning(kToleranceAndUtility);
        return false;
    }
    // True when exactly one of the two functions is filled in.
    if (to != from) {
        show_warning(kUtilityPairNeeded);
        return false;
    }
    return true;
}

void CToleranceEditPage::OnOK() { Store(); }

void CToleranceEditPage::Store() {
    if (!node_) return;
    const std::string tolerance = fw::to_bytes(tolerance_->text());
    const std::string to = fw::to_bytes(to_utiles_->text());
    const std::string from = fw::to_bytes(from_utiles_->text());
    assign_text(model_, node_->risk_tolerance, tolerance, tolerance.size());
    // Looking at the first function is enough once OnKillActive() has passed, since it refuses one
    // function without the other.
    if (to.empty()) {
        assign_text(model_, node_->utility, std::string(), 0);
    } else {
        // The utility text, a NUL, the inverse and the closing NUL.
        std::string block = to;
        // The NUL is part of the block's size: "ln(x)" and "exp(x)" give 5 + 1 + 6 = 12 bytes to
        // copy.
        block += '\0';
        block += from;
        assign_text(model_, node_->utility, block, block.size());
    }
}

CTolerance::CTolerance(CDrawDoc& model, QWidget* parent)
    : CToleranceEditPage(model, model.GetTreeRoot(), false, parent) {
    SetHelpTopic("IDD_TOLERANCE");
}

void CTolerance::OnSetActive() {
    // node_ was fixed at construction, so a root created later is not picked up by this page.
    if (node_) return;
    show_warning(kNoTreeForTolerance);
    // The sheet ends as cancelled once it has finished showing the page.
    QTimer::singleShot(0, this, [this] {
        if (auto* sheet = qobject_cast<QDialog*>(window())) sheet->reject();
    });
}

void CTolerance::OnOK() {
    // Returning here also skips the status update, as nothing was stored.
    if (!node_) return;
    Store();
    model_.UpdateStatusFlags(0, kDocDefaultTree, 1, 1);
}

// The flag is held by reference, so the caller's variable must outlive the page.
CBranchUtility::CBranchUtility(CDrawDoc& model, TreeNode& node, bool& undo_taken, QWidget* parent)
    : CToleranceEditPage(model, &node, true, parent), undo_taken_(undo_taken) {
    SetHelpTopic("IDD_BRANCH_UTILITY");
}

void CBranchUtility::OnOK() {
    // The snapshot must come before Store(), or it would already contain the new texts. The shared
    // flag keeps a later OnOK() from taking a second one.
    if (!undo_taken_) {
        save_drawing_undo(model_, "Branch Definition");
        undo_taken_ = true;
    }
    Store();
    model_.UpdateStatusFlags(0, 0, 1, 1);
}

}  // namespace jov

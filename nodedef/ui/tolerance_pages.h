// The risk tolerance and utility pages: a risk tolerance coefficient for the built-in
// exponential utility, or a custom utility function with its inverse, on the tree's root (the
// model's "Risk Tolerance" page) or on the node at the end of a branch (the branch page).
#pragma once

#include "framework/dialogs.h"

class QLineEdit;

namespace jov {

class CDrawDoc;
struct TreeNode;

inline constexpr char kToleranceAndUtility[] =
    "Specify either a risk tolerance coefficent or a custom utility function (not both).";
inline constexpr char kUtilityPairNeeded[] = "Both the utility function and its inverse must be specified.";
inline constexpr char kNoTreeForTolerance[] = "Cannot set the risk tolerance until there are nodes in the tree.";

class CToleranceEditPage : public fw::PropertyPage {
    Q_OBJECT
public:
    QLineEdit* Tolerance() const { return tolerance_; }
    QLineEdit* ToUtiles() const { return to_utiles_; }
    QLineEdit* FromUtiles() const { return from_utiles_; }
    TreeNode* Node() const { return node_; }

    bool OnKillActive() override;
    void OnOK() override;

protected:
    // `branch`: the branch page's texts and note.
    CToleranceEditPage(CDrawDoc& model, TreeNode* node, bool branch, QWidget* parent);
    // Writes the three texts into the node.
    void Store();

    CDrawDoc& model_;
    TreeNode* node_;

private:
    QLineEdit* tolerance_;
    QLineEdit* to_utiles_;
    QLineEdit* from_utiles_;
};

// The model's page: the tree's root. Without a single root, Node() is null and the page says
// so when shown (its sheet then ends as cancelled).
class CTolerance : public CToleranceEditPage {
    Q_OBJECT
public:
    explicit CTolerance(CDrawDoc& model, QWidget* parent = nullptr);
    void OnSetActive() override;
    void OnOK() override;
};

// The branch page: the node at the end of the chosen branch. `undo_taken` is the sheet's mark
// that one undo snapshot was taken for this showing of the sheet.
class CBranchUtility : public CToleranceEditPage {
    Q_OBJECT
public:
    CBranchUtility(CDrawDoc& model, TreeNode& node, bool& undo_taken, QWidget* parent = nullptr);
    void OnOK() override;

private:
    bool& undo_taken_;
};

}  // namespace jov

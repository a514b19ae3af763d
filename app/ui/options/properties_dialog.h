// The properties of a project tree item: its time stamps, size, status, file version and
// counts; the owner of an output, derived model, command program or data set, which the user
// may change; and for a model, a fault tree or the workspace its comments, which the user may
// edit. The caller sets what the dialog describes (one of the members below) before running
// it; after OK, `text` holds the edited comments and a changed owner has been applied.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>

#include "framework/dialogs.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;
class DesktopSession;

// Longest comments the box takes.
inline constexpr int kPropertiesCommentsLimit = 130000;

class CPropertiesDialog : public fw::Dialog {
    Q_OBJECT
public:
    // An item of the session's workspace unless `workspace` names another.
    explicit CPropertiesDialog(const DesktopSession& session, QWidget* parent = nullptr);

    // What the dialog describes: set one.
    CJovInputDoc* endpoint_model = nullptr;  // the model whose recorded endpoints are shown
    CJovSubDoc* endpoint_grid = nullptr;     // a grid holding an endpoint database
    CJovSubDoc* document = nullptr;          // a model, program, fault tree or output
    CJovDoc* workspace = nullptr;            // the workspace itself
    int data_set = -1;                       // an index in the workspace's stored risk profiles
    // The editable comments, shown while `has_text` is set.
    bool has_text = false;
    std::string text;

    // Fills the controls from what was set, then runs the dialog.
    int exec() override;
    // Applies an owner change, then keeps the comments.
    void accept() override;

    // The lines of the dialog, each a label and a read-only box.
    enum Line { kCreated, kModified, kSize, kExtra1, kExtra2, kStatus, kFileVersion, kLineCount };
    QLabel* LabelOf(Line line) const { return labels_[line]; }
    QLineEdit* BoxOf(Line line) const { return boxes_[line]; }
    QLabel* OwnerLabel() const { return owner_label_; }
    QComboBox* Owner() const { return owner_; }
    QLabel* CommentsLabel() const { return comments_label_; }
    QPlainTextEdit* Comments() const { return comments_; }
    // An owner change was applied by OK: the project tree has items to move.
    bool OwnerApplied() const { return owner_applied_; }

private:
    // The workspace of the item described.
    CJovDoc* Workspace() const;
    void Fill();
    void FillOwners(std::int32_t owner_key);
    void OnOwnerSelected(int index);

    const DesktopSession& session_;
    std::array<QLabel*, kLineCount> labels_{};
    std::array<QLineEdit*, kLineCount> boxes_{};
    QGridLayout* grid_ = nullptr;
    QLabel* owner_label_ = nullptr;
    QComboBox* owner_ = nullptr;
    QLabel* comments_label_ = nullptr;
    QPlainTextEdit* comments_ = nullptr;
    bool filled_ = false;
    bool owner_changed_ = false;
    int initial_owner_ = 0;
    bool owner_editable_ = false;
    bool owner_applied_ = false;
};

}  // namespace jov

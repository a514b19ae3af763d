// The properties of a project tree item: what it is, its dates and sizes, and for a model, a
// fault tree or the workspace its comments, which the user may edit. The caller sets what the
// dialog describes (one of the members below) before running it; after OK, `text` holds the
// edited comments.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "framework/dialogs.h"

class QFormLayout;
class QPlainTextEdit;

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;

class CPropertiesDialog : public fw::Dialog {
    Q_OBJECT
public:
    explicit CPropertiesDialog(QWidget* parent = nullptr);

    // What the dialog describes: set one.
    CJovInputDoc* endpoint_owner = nullptr;  // the model whose recorded endpoints are shown
    CJovSubDoc* grid = nullptr;              // an endpoint grid
    CJovSubDoc* document = nullptr;          // a model, program, fault tree or output
    CJovDoc* workspace = nullptr;            // the workspace itself
    int data_set = -1;                       // an index in the workspace's stored risk profiles
    // The editable comments, shown while `has_text` is set.
    bool has_text = false;
    std::string text;

    // Fills the rows from what was set, then runs the dialog.
    int exec() override;
    void accept() override;

    // The rows shown (label, value), and the comments box (null without comments).
    const std::vector<std::pair<QString, QString>>& Rows() const { return rows_; }
    QPlainTextEdit* Comments() const { return comments_; }

private:
    void Fill();
    void AddRow(const QString& label, const QString& value);

    QFormLayout* form_ = nullptr;
    QPlainTextEdit* comments_ = nullptr;
    std::vector<std::pair<QString, QString>> rows_;
};

}  // namespace jov

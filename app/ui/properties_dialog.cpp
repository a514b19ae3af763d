/*
 * Shows a list of facts about one project item, with an optional editable comments box below it.
 * The caller sets what to describe and calls exec(), which fills the form once and then runs the
 * dialog. When several sources are set, the first match wins, in the order endpoint owner, grid,
 * document, workspace, data set. Each row goes both into the form and into the list that Rows()
 * returns. Comments travel through `text`, which is overwritten on OK, so a cancelled dialog
 * leaves it as the caller set it.
 */
#include "app/ui/properties_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cstdint>
#include <vector>

#include "engine/endpoint_database.h"
#include "runs/prepare.h"
#include "workspace/project_tree.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

QString text_of(const std::string& s) { return QString::fromStdString(s); }
QString date_of(std::int64_t stamp) { return text_of(format_item_date(stamp)); }

// The tests run in order and "Output" is what remains, so a new kind of document reads as Output
// until it gets a test of its own here.
QString kind_text(const CJovSubDoc& doc) {
    if (doc.IsModel()) return QStringLiteral("Model");
    if (doc.IsFaultTree()) return QStringLiteral("Fault Tree");
    if (doc.IsProgram()) return QStringLiteral("Program");
    return QStringLiteral("Output");
}

}  // namespace

CPropertiesDialog::CPropertiesDialog(QWidget* parent) : fw::Dialog(parent) {
    setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPropertiesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPropertiesDialog::reject);
    layout->addWidget(buttons);
}

void CPropertiesDialog::AddRow(const QString& label, const QString& value) {
    rows_.emplace_back(label, value);
    auto* shown = new QLabel(value, this);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form_->addRow(label + QLatin1Char(':'), shown);
}

// Once rows or a comments box exist, a second exec() shows them again unchanged, even if the
// caller has set other members in between. Use a new dialog for each item.
void CPropertiesDialog::Fill() {
    if (!rows_.empty() || comments_ != nullptr) return;  // filled by an earlier run
    if (endpoint_owner != nullptr) {
        const EndpointDatabase& db = endpoint_owner->run_contexts[0].endpoint_database;
        // The size is what the database takes in the workspace file.
        std::vector<std::uint8_t> bytes;
        db.WriteBinary(bytes);
        AddRow(QStringLiteral("Endpoints of"), text_of(endpoint_owner->title));
        AddRow(QStringLiteral("Endpoints"), QString::number(db.endpoint_count));
        AddRow(QStringLiteral("Events"), QString::number(db.event_count));
        AddRow(QStringLiteral("Recorded"), date_of(db.time_stamp));
        AddRow(QStringLiteral("Size"), text_of(format_byte_size(bytes.size())));
    } else if (grid != nullptr) {
        AddRow(QStringLiteral("Name"), text_of(grid->title));
        AddRow(QStringLiteral("Type"), QStringLiteral("Endpoint Grid"));
        AddRow(QStringLiteral("Modified"), date_of(grid->change_time));
    } else if (document != nullptr) {
        AddRow(QStringLiteral("Name"), text_of(document->title));
        AddRow(QStringLiteral("Type"), kind_text(*document));
        AddRow(QStringLiteral("Modified"), date_of(document->change_time));
        // Only input documents carry a compile time; for the others the cast gives null and the
        // row is left out.
        if (const auto* input = dynamic_cast<const CJovInputDoc*>(document))
            AddRow(QStringLiteral("Compiled"), date_of(input->compiled_time));
    } else if (workspace != nullptr) {
        AddRow(QStringLiteral("File"),
               workspace->pathName.empty() ? QStringLiteral("N/A") : text_of(workspace->pathName));
        // A negative file time is passed on as 0, so that the formatter gets one single value for
        // a workspace without a usable save time.
        AddRow(QStringLiteral("Saved"), date_of(workspace->lastFileTime > 0 ? workspace->lastFileTime : 0));
        AddRow(QStringLiteral("Modified"), date_of(workspace->lastChangeTime));
        AddRow(QStringLiteral("Last run"), date_of(workspace->lastRunTime));
    } else if (data_set >= 0 && theWorkspaceDoc != nullptr &&
               data_set < theWorkspaceDoc->distribList.GetCount()) {
        // The index was checked against the list's count just above, so the default of -1 or an
        // index past the end adds no rows.
        const DistribList& list = theWorkspaceDoc->distribList;
        AddRow(QStringLiteral("Name"), text_of(list.GetName(data_set)));
        AddRow(QStringLiteral("Type"), QStringLiteral("Risk Profile Dataset"));
        AddRow(QStringLiteral("Created"), date_of(list.GetCreatedTime(data_set)));
    }
    if (has_text) {
        comments_ = new QPlainTextEdit(this);
        comments_->setPlainText(text_of(text));
        form_->addRow(QStringLiteral("Comments:"), comments_);
    }
}

int CPropertiesDialog::exec() {
    Fill();
    return fw::Dialog::exec();
}

void CPropertiesDialog::accept() {
    // Without a comments box `text` stays untouched, since there is nothing to read back.
    if (comments_ != nullptr) text = comments_->toPlainText().toStdString();
    fw::Dialog::accept();
}

}  // namespace jov

/*
 * Shows the properties of one item: a workspace, a document, a distribution data set, or an
 * endpoint database held in a grid or a model. The caller names the item through the dialog's
 * fields, and exec() then has Fill() work out a Values record from it and show the rows that have
 * something to say. Owner and comments are the two parts the user can edit. accept() writes a
 * changed owner straight into the document or data set, while the comments go back into the
 * dialog's text field for the caller to read.
 */
#include "app/ui/options/properties_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/pool.h"
#include "engine/endpoint_database.h"
#include "faulttree/model/fault_tree_doc.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/prepare.h"
#include "workspace/desktop_session.h"
#include "workspace/document_services.h"
#include "workspace/project_tree.h"
#include "workspace/registry.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr char kHelpTopic[] = "IDD_PROPERTIES";
// Owner entries other than "(none)" carry their document's key.
constexpr int kOwnerKeyRole = Qt::UserRole + 1;

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// What the dialog shows, worked out from the item; -1 and empty texts stand for none.
struct Values {
    std::string name;
    std::int64_t created = -1;
    std::int64_t modified = -1;
    // A negative key hides the owner row; 0 shows it with "(none)" chosen.
    std::int32_t owner_key = -1;
    std::int64_t size = -1;
    std::string status;
    std::string file_version;
    std::string extra1_label, extra1;
    std::string extra2_label, extra2;
    // When false, the owner list is disabled and accept() leaves the stored owner alone.
    bool owner_editable = false;
};

std::string file_version_text(const CJovDoc& w) {
    static const char* const kReleases[] = {"Jov Release 4.0", "Jov Release 5.0",
                                            "Jov Release 6.0", "Jov Release 7",
                                            "Jov Release 8",   "Jov Release 9"};
    // Keeps the index inside the table, where 0 gives "Jov Release 4.0" and 5 gives "Jov Release
    // 9".
    if (w.fileVersion < 0 || w.fileVersion > 5) return "Earlier than Jov Release 4.0";
    std::string text = kReleases[w.fileVersion];
    // Marked when the workspace holds a portfolio: every portfolio has a key, defined or not.
    const auto& has_portfolio = workspace_services.portfolio.has_groups;
    // The suffix needs version 3 (Release 7) or later, and the service is tested before the call
    // because it may not be set.
    if (w.fileVersion >= 3 && has_portfolio && has_portfolio(w)) text += " (Portfolio)";
    return text;
}

std::string number_text(std::int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(n));
    return text;
}

// True for a policy tree or policy summary. document_values shows an owner for these instead of a
// status.
bool is_derived_model(const CJovSubDoc& doc) {
    const auto* model = dynamic_cast<const CDrawDoc*>(&doc);
    return model != nullptr && (model->kind_flags & (kPolicyTree | kPolicySummary)) != 0;
}

// The order of the tests decides which text wins when several flags are set. An external tree with
// cut sets fails the first two tests and reads "Cut set viewer", while a main model that is not
// external reads "Active model" even with cut sets.
std::string fault_tree_status(const ft::CFaultTreeDoc& tree, const CJovDoc* w) {
    const std::uint32_t flags = tree.m_flags;
    const bool external = (flags & ft::kDocLibraryModule) != 0;
    const bool circuit = (flags & ft::kDocCircuit) != 0;
    if (!external && w != nullptr && w->mainModel == &tree)
        return circuit ? "Active model; circuit diagram" : "Active model";
    if (external && !(flags & ft::kDocCutSets))
        return circuit ? "External (read only); circuit" : "External (read only)";
    if (flags & ft::kDocCutSets) return "Cut set viewer";
    if (circuit) return "Circuit diagram";
    return "Idle";
}

// A grid counts its cell arrays on top of the object itself: 100 cells with one flag and one value
// each add 100 * (4 + 8) = 1200 bytes. The other known kinds report the size of their object
// alone, and an unknown kind reports a flat 1024.
std::int64_t output_size(const CJovOutputDoc& doc) {
    if (const auto* grid = dynamic_cast<const CGridDoc*>(&doc)) {
        std::int64_t cells = 0;
        for (const GridSheet& s : grid->sheets)
            cells += static_cast<std::int64_t>(s.flags.size() * sizeof(std::uint32_t) +
                                               s.values.size() * sizeof(std::uint64_t));
        return static_cast<std::int64_t>(sizeof(CGridDoc)) + cells;
    }
    if (dynamic_cast<const CBarGraphDoc*>(&doc)) return sizeof(CBarGraphDoc);
    if (dynamic_cast<const CDistribDoc*>(&doc)) return sizeof(CDistribDoc);
    if (dynamic_cast<const CBubbleDoc*>(&doc)) return sizeof(CBubbleDoc);
    if (dynamic_cast<const CSensDoc*>(&doc)) return sizeof(CSensDoc);
    return 1024;
}

void document_values(CJovSubDoc& doc, CJovDoc* w, Values& v) {
    v.name = doc.title;
    if (auto* input = dynamic_cast<CJovInputDoc*>(&doc)) {
        // The document's key doubles as its creation time; the same number is shown in hex as the
        // ID at the end.
        v.created = doc.key;
        v.modified = doc.change_time;
        const bool main_model = w != nullptr && w->mainModel == input;
        if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(input)) {
            v.size = static_cast<std::int64_t>(tree->GetDataSize());
            // A tree without a head node gets no status, which hides that row.
            if (tree->m_nodeHead != nullptr) v.status = fault_tree_status(*tree, w);
        } else if (auto* program = dynamic_cast<CEditTextDoc*>(input)) {
            v.size = count_text_length(program->editor);
            if (program->IsCommandProgram()) {
                v.status = "Command";
                // Among text documents, a command program is the one kind with an owner the user
                // can set; the rest show whether they are the active model or linked.
                v.owner_key = doc.main_model_key;
                v.owner_editable = true;
            } else {
                v.status = main_model                            ? "Active model"
                           : program->model_reference_count > 0 ? "Linked"
                                                                 : "Idle";
            }
        } else if (auto* model = dynamic_cast<CDrawDoc*>(input)) {
            if (is_derived_model(*model)) {
                v.owner_key = doc.main_model_key;
                // The size comes from the policy store in use, with 1024 as the least value: no
                // context or no store counts as 0 and shows 1024, a store of 5000 shows 5000.
                const PolicyDataStore* store = model->current_context != nullptr
                                                   ? model->current_context->policy_store_in_use
                                                   : nullptr;
                const std::int64_t used = store != nullptr ? static_cast<std::int64_t>(store->used_size) : 0;
                v.size = std::max<std::int64_t>(used, 1024);
                v.owner_editable = true;
            } else {
                v.size = static_cast<std::int64_t>(pool_bytes_used(model->pool) + sizeof(CDrawDoc));
                v.status = main_model ? "Active model" : "Idle";
            }
        }
    } else if (auto* output = dynamic_cast<CJovOutputDoc*>(&doc)) {
        v.created = doc.key;
        v.modified = doc.change_time;
        v.owner_key = doc.main_model_key;
        v.owner_editable = true;
        v.size = output_size(*output);
    }
    char id[16];
    // The cast to unsigned gives eight hex digits for negative keys too; key 255 becomes
    // "0x000000ff", which with its terminator fits the buffer.
    std::snprintf(id, sizeof id, "0x%08x", static_cast<std::uint32_t>(doc.key));
    v.extra1_label = "ID:";
    v.extra1 = id;
}

void workspace_values(const CJovDoc& w, Values& v) {
    // The workspace's title: its file's name, "Untitled" before it is first saved.
    v.name = w.pathName.empty() ? "Untitled" : std::filesystem::path(w.pathName).filename().string();
    // The newest of the workspace's own stamps, the data set list's stamp and the change times of
    // its documents counts as the modification time.
    std::int64_t latest = std::max({w.lastFileTime, w.lastRunTime, w.lastChangeTime,
                                     w.distribList.own_time});
    for (const auto& d : w.documents()) latest = std::max<std::int64_t>(latest, d->change_time);
    // Raised to at least 0, because Fill() hides a date below 0.
    v.modified = std::max<std::int64_t>(latest, 0);
    v.file_version = file_version_text(w);
    v.extra1_label = "Path:";
    v.extra1 = w.pathName.empty() ? "Unsaved" : w.pathName;
}

void endpoint_grid_values(const CGridDoc& grid, Values& v) {
    v.name = "Endpoint Database";
    v.created = grid.change_time;
    v.size = output_size(grid);
    // Without a sheet the name, date and size are still shown, but no counts.
    if (grid.GetSheetCount() < 1) return;
    const GridSheet& sheet = grid.Sheet(0);
    v.extra1_label = "Endpoints:";
    v.extra1 = number_text(sheet.data_rows);
    // Event columns come first among the data columns; their cells carry the event mark.
    int events = 0;
    if (sheet.data_rows > 0) {
        for (int col = sheet.fixed_cols; col < sheet.Cols(); ++col) {
            // Probes the first data row from the first data column on and stops at the first cell
            // without the mark. With one fixed column, marks in columns 1 to 3 and none in column
            // 4, the count is 3. The index check ends the scan if the flag array is shorter than
            // the sheet.
            const std::size_t at = sheet.At(sheet.fixed_rows, col);
            if (at >= sheet.flags.size() || !(sheet.flags[at] & kCellColumnLabel)) break;
            ++events;
        }
    }
    v.extra2_label = "Events:";
    v.extra2 = number_text(events);
}

void endpoint_model_values(const CJovInputDoc& model, Values& v) {
    const EndpointDatabase& db = model.run_contexts[0].endpoint_database;
    v.name = "Endpoint Database";
    v.created = db.time_stamp;
    // The record size is taken to cover the first attribute, so further ones add a double each and
    // events two bytes each. With 3 attributes and 4 events an endpoint takes
    // sizeof(EndpointRecord) + 16 + 8 bytes. The test keeps a count of 0 from going negative.
    const std::int64_t further = db.attribute_count > 1 ? db.attribute_count - 1 : 0;
    const std::int64_t record = static_cast<std::int64_t>(sizeof(EndpointRecord)) +
                                further * static_cast<std::int64_t>(sizeof(double)) +
                                static_cast<std::int64_t>(db.event_count) * 2;
    v.size = static_cast<std::int64_t>(db.endpoint_count) * record;
    v.extra1_label = "Endpoints:";
    v.extra1 = number_text(db.endpoint_count);
    v.extra2_label = "Events:";
    v.extra2 = number_text(db.event_count);
}

}  // namespace

CPropertiesDialog::CPropertiesDialog(const DesktopSession& session, QWidget* parent)
    : fw::Dialog(parent, kHelpTopic), session_(session) {
    setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(this);
    grid_ = new QGridLayout;
    layout->addLayout(grid_);
    // Puts a label and its read-only box side by side, so a line takes columns 0 and 1 or columns
    // 2 and 3. All lines are made here; Fill() later hides those without a value and replaces the
    // "Dim" labels.
    const auto add_line = [&](Line line, const char* label, int row, int column) {
        labels_[line] = new QLabel(QString::fromLatin1(label), this);
        boxes_[line] = new QLineEdit(this);
        boxes_[line]->setReadOnly(true);
        labels_[line]->setBuddy(boxes_[line]);
        grid_->addWidget(labels_[line], row, column);
        grid_->addWidget(boxes_[line], row, column + 1);
    };
    add_line(kCreated, "Created: ", 0, 0);
    add_line(kModified, "Modified: ", 1, 0);
    add_line(kSize, "Size: ", 2, 0);
    add_line(kExtra1, "Dim1: ", 3, 0);
    add_line(kExtra2, "Dim2: ", 4, 0);
    add_line(kStatus, "Status: ", 0, 2);
    add_line(kFileVersion, "File version: ", 1, 2);
    owner_label_ = new QLabel(QStringLiteral("&Owner: "), this);
    owner_ = new QComboBox(this);
    owner_label_->setBuddy(owner_);
    grid_->addWidget(owner_label_, 2, 2);
    grid_->addWidget(owner_, 2, 3);
    // activated is sent for a choice by the user and not for setCurrentIndex, so filling the list
    // does not count as a change of owner.
    connect(owner_, &QComboBox::activated, this, &CPropertiesDialog::OnOwnerSelected);

    comments_label_ = new QLabel(QStringLiteral("Comments:"), this);
    layout->addWidget(comments_label_);
    comments_ = new QPlainTextEdit(this);
    comments_->setMinimumSize(560, 260);
    layout->addWidget(comments_);
    // The box takes no more than its limit: what a paste would add beyond it is cut off.
    connect(comments_, &QPlainTextEdit::textChanged, this, [this] {
        const QString all = comments_->toPlainText();
        if (all.size() <= kPropertiesCommentsLimit) return;
        // setPlainText sends textChanged again; that inner call finds the text at the limit and
        // returns, which ends the recursion. It also puts the cursor at the start, hence the move
        // to the end.
        comments_->setPlainText(all.left(kPropertiesCommentsLimit));
        comments_->moveCursor(QTextCursor::End);
    });

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CPropertiesDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CPropertiesDialog::reject);
}

// The workspace being shown comes first, then the session's. The result may be null, so callers
// test it.
CJovDoc* CPropertiesDialog::Workspace() const {
    return workspace != nullptr ? workspace : session_.Workspace();
}

void CPropertiesDialog::Fill() {
    // Filling happens once, so a repeated call cannot overwrite comments or an owner the user has
    // already edited.
    if (filled_) return;
    filled_ = true;
    CJovDoc* w = Workspace();
    Values v;
    // The first item that is set wins, in this order. A data set index outside the list falls
    // through to the endpoint cases, and if nothing matches, the defaults of Values leave the
    // value rows hidden.
    if (workspace != nullptr) {
        workspace_values(*workspace, v);
    } else if (document != nullptr) {
        document_values(*document, w, v);
    } else if (data_set >= 0 && w != nullptr && data_set < w->distribList.GetCount()) {
        const DistribList& list = w->distribList;
        v.name = list.GetName(data_set);
        v.created = list.GetCreatedTime(data_set);
        v.size = list.GetDataSize(data_set);
        v.owner_key = list.GetModelKey(data_set);
        // A profile filed by a run keeps the run's model until the user names it.
        v.owner_editable = !list.HasKind(data_set);
    } else if (auto* grid = dynamic_cast<CGridDoc*>(endpoint_grid)) {
        endpoint_grid_values(*grid, v);
    } else if (endpoint_model != nullptr) {
        endpoint_model_values(*endpoint_model, v);
    }
    owner_editable_ = v.owner_editable;

    setWindowTitle(text_of(v.name + " Properties"));
    // Hides label and box together when the stamp is negative; 0 is still shown as a date.
    const auto show_date = [&](Line line, std::int64_t stamp) {
        labels_[line]->setVisible(stamp >= 0);
        boxes_[line]->setVisible(stamp >= 0);
        if (stamp >= 0) boxes_[line]->setText(text_of(format_item_date(stamp)));
    };
    show_date(kCreated, v.created);
    show_date(kModified, v.modified);
    // An empty value hides the line. An empty label keeps the one from the constructor, as for the
    // status and file version.
    const auto show_text = [&](Line line, const std::string& label, const std::string& value) {
        labels_[line]->setVisible(!value.empty());
        boxes_[line]->setVisible(!value.empty());
        if (value.empty()) return;
        if (!label.empty()) labels_[line]->setText(text_of(label));
        boxes_[line]->setText(text_of(value));
    };
    show_text(kExtra1, v.extra1_label, v.extra1);
    // The workspace's path takes the width of both columns.
    if (workspace != nullptr && !v.extra1.empty()) {
        // Taken out of the layout first, then added again at row 3 across columns 1 to 3, which is
        // free because the right-hand lines end at row 2.
        grid_->removeWidget(boxes_[kExtra1]);
        grid_->addWidget(boxes_[kExtra1], 3, 1, 1, 3);
    }
    show_text(kExtra2, v.extra2_label, v.extra2);

    owner_label_->setVisible(v.owner_key >= 0);
    owner_->setVisible(v.owner_key >= 0);
    if (v.owner_key >= 0) FillOwners(v.owner_key);
    // An owner can be visible but locked, as for a data set that has a kind.
    owner_->setEnabled(owner_editable_);

    labels_[kSize]->setVisible(v.size >= 0);
    boxes_[kSize]->setVisible(v.size >= 0);
    if (v.size >= 0) boxes_[kSize]->setText(text_of(format_byte_size(static_cast<std::uint64_t>(v.size))));
    show_text(kStatus, {}, v.status);
    show_text(kFileVersion, {}, v.file_version);

    comments_label_->setVisible(has_text);
    comments_->setVisible(has_text);
    owner_changed_ = false;
    if (has_text) comments_->setPlainText(text_of(text));
    // Runs last, so that the dialog shrinks to the rows left visible.
    adjustSize();
}

void CPropertiesDialog::FillOwners(std::int32_t owner_key) {
    owner_->clear();
    owner_->addItem(QStringLiteral("(none)"));
    CJovDoc* w = Workspace();
    if (w != nullptr) {
        // Called once per kind, so the list groups models first, then driver programs, then fault
        // trees.
        const auto add_kind = [&](int kind) {
            for (const auto& d : w->documents()) {
                if (w->GetSubDocKind(d.get()) != kind) continue;
                // Models that hold database-linked global drivers own nothing.
                if (kind == kKindModel && (d->GetEntryFlags() & kEntryGlobalDrivers)) continue;
                owner_->addItem(text_of(d->title));
                // Titles are for display; the key stored with the entry is what identifies the
                // owner. "(none)" carries no key, which accept() reads as 0.
                owner_->setItemData(owner_->count() - 1, d->key, kOwnerKeyRole);
            }
        };
        add_kind(kKindModel);
        add_kind(kKindDriverProgram);
        add_kind(kKindFaultTree);
    }
    int selected = 0;
    // An owner that no longer exists, or one left out of the list, shows as "(none)". The stored
    // key stays as it is unless the user picks another entry.
    if (w != nullptr && owner_key != 0 && w->FindRunnableByKey(owner_key) != nullptr) {
        const int at = owner_->findData(owner_key, kOwnerKeyRole);
        if (at >= 0) selected = at;
    }
    owner_->setCurrentIndex(selected);
    // The starting point for OnOwnerSelected: with entry 2 selected at first, picking 3 and then 2
    // again counts as no change.
    initial_owner_ = selected;
}

void CPropertiesDialog::OnOwnerSelected(int index) { owner_changed_ = index != initial_owner_; }

void CPropertiesDialog::accept() {
    CJovDoc* w = Workspace();
    // Writes the owner after a real change only, so OK on an item whose owner is missing from the
    // list does not clear its key.
    if (owner_editable_ && owner_changed_ && w != nullptr) {
        const QVariant data = owner_->currentData(kOwnerKeyRole);
        const std::int32_t key = data.isValid() ? data.toInt() : 0;
        if (document != nullptr) {
            // A policy tree or summary leaves the model that shows it as its result.
            for (const auto& d : w->documents()) {
                auto* input = dynamic_cast<CJovInputDoc*>(d.get());
                if (input == nullptr) continue;
                if (input->policy_tree_doc == document) input->policy_tree_doc = nullptr;
                if (input->second_policy_tree_doc == document) input->second_policy_tree_doc = nullptr;
            }
            document->main_model_key = key;
            // Set only where a key was stored, so it stays unchanged when the item is neither a
            // document nor a valid data set.
            owner_applied_ = true;
        } else if (data_set >= 0 && data_set < w->distribList.GetCount()) {
            // The index is checked again here before the list is written to.
            w->distribList.SetModelKey(data_set, key);
            owner_applied_ = true;
        }
    }
    // The text field changes on OK alone; after Cancel it still holds what the caller put in.
    if (has_text) text = comments_->toPlainText().toStdString();
    fw::Dialog::accept();
}

// Filling waits until here so that the caller can set the item and its text after construction.
int CPropertiesDialog::exec() {
    Fill();
    return fw::Dialog::exec();
}

}  // namespace jov

/*
 * Edits a node's data in one of two forms, chosen by its dimension count when the page becomes
 * active. With zero dimensions the cells are loaded into cells_, which the edit bar, the cell grid
 * and the data tree show together, each following the current cell of the others. Otherwise a
 * series grid works on series_, with controls for its size and shape. Edits stay in these copies
 * until the page is left or a dialog needs the node itself; then they are written back. Attach and
 * Detach bracket the first form, and state_ records which form is live.
 */
#include "nodedef/ui/node_data_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "lang/compiled_model.h"
#include "links/database_links.h"
#include "links/link_sources.h"
#include "links/ui/link_dialogs.h"
#include "links/ui/range_names_dialog.h"
#include "model/records.h"
#include "nodedef/series_fill.h"
#include "nodedef/ui/conditioning_dlg.h"
#include "nodedef/ui/data_grid.h"
#include "nodedef/ui/general_page.h"
#include "nodedef/ui/node_info_bar.h"
#include "nodedef/ui/small_dialogs.h"
#include "views/ui/data_tree_canvas.h"
#include "views/ui/prob_wheel.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kMetricQuestion[] =
    "This node is a metric node and it has data. Metric nodes may not have data. Would you like to keep it as a metric node and remove data? (No retains data and sets it to be a driver node.)";

QToolButton* arrow(QWidget* parent, Qt::ArrowType type) {
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    b->setAutoRepeat(true);
    // Auto-repeat is on by now, so holding an arrow down keeps stepping the count.
    return b;
}

}  // namespace

// The focus handler hangs on the application object and reads cells_, which is destroyed before
// the base class deletes the child widgets. Cutting the connection first keeps a focus change
// during that teardown from reaching it.
CNodeData::~CNodeData() { disconnect(focus_watch_); }

CNodeData::CNodeData(CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node, int mode, const QString& title,
                     NodeSheetHost& host)
    : CNodePage(title, sheet, doc, node), host_(host), mode_(mode) {
    bar_ = new CNodeInfoDialogBar(this);
    bar_->SetOwnerPage(this);
    grid_ = new CDataGrid(this);
    grid_->setObjectName(QStringLiteral("NodeDataGrid"));
    cells_model_ = new NodeCellsModel(cells_, this);
    grid_->setModel(cells_model_);
    grid_->horizontalHeader()->setStretchLastSection(true);
    series_view_ = new CSeriesGrid(this);
    series_view_->setObjectName(QStringLiteral("SeriesGrid"));
    series_model_ = new SeriesTableModel(series_, this);
    series_view_->setModel(series_model_);
    rows_label_ = new QLabel(this);
    rows_edit_ = new QLineEdit(this);
    rows_edit_->setAlignment(Qt::AlignRight);
    // With this validator an empty field does not send editingFinished. StoreSeriesGrid calls the
    // handlers directly, though, so they still check the conversion themselves.
    rows_edit_->setValidator(new QIntValidator(0, 99999, rows_edit_));
    rows_up_ = arrow(this, Qt::UpArrow);
    rows_down_ = arrow(this, Qt::DownArrow);
    columns_label_ = new QLabel(QStringLiteral("Columns:"), this);
    columns_edit_ = new QLineEdit(this);
    columns_edit_->setAlignment(Qt::AlignRight);
    columns_edit_->setValidator(new QIntValidator(0, 99999, columns_edit_));
    columns_up_ = arrow(this, Qt::UpArrow);
    columns_down_ = arrow(this, Qt::DownArrow);
    interval_box_ = new QCheckBox(QStringLiteral("Series interval entry"), this);
    column_vector_box_ = new QCheckBox(QStringLiteral("Create M x 1 column vector"), this);
    fill_ = new QPushButton(QStringLiteral("[...]"), this);
    fill_->setToolTip(QStringLiteral("Fill"));
    variable_ = new QPushButton(QIcon::fromTheme(QStringLiteral("insert-object")), QStringLiteral("&v"), this);
    function_ = new QPushButton(QIcon::fromTheme(QStringLiteral("accessories-calculator")), QStringLiteral("&f"), this);
    link_ = new QPushButton(QIcon::fromTheme(QStringLiteral("insert-link")), QStringLiteral("&l"), this);
    link_->setObjectName(QStringLiteral("SeriesLinkButton"));
    link_->setToolTip(QStringLiteral("Link cells"));
    // The pickers insert into the cell's open edit box, which keeps the focus meanwhile.
    for (QPushButton* b : {fill_, variable_, function_, link_}) b->setAutoDefault(false);
    variable_->setFocusPolicy(Qt::NoFocus);
    function_->setFocusPolicy(Qt::NoFocus);

    data_tree_ = new DataTreeCanvas(this);
    cells_split_ = new QSplitter(Qt::Vertical, this);
    cells_split_->addWidget(data_tree_);
    cells_split_->addWidget(grid_);
    cells_split_->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar_);
    layout->addWidget(cells_split_, 1);
    auto* counts = new QHBoxLayout;
    // The order of this list is the order of the controls from left to right.
    for (QWidget* w : std::initializer_list<QWidget*>{rows_label_, rows_edit_, rows_up_, rows_down_, columns_label_,
                                                      columns_edit_, columns_up_, columns_down_, interval_box_,
                                                      column_vector_box_, variable_, function_, link_, fill_})
        counts->addWidget(w);
    counts->addStretch(1);
    layout->addLayout(counts);
    layout->addWidget(series_view_, 1);

    connect(bar_->ConditioningButton(), &QPushButton::clicked, this, [this] { OnConditioning(); });
    connect(bar_->CopyButton(), &QPushButton::clicked, this, [this] { OnCopy(); });
    connect(bar_->WheelButton(), &QPushButton::clicked, this, [this] { OnWheel(); });
    connect(bar_->ReorderButton(), &QPushButton::clicked, this, [this] { OnReorder(); });
    connect(bar_->FullScreenButton(), &QPushButton::clicked, this, [this] { OnFullScreen(); });
    connect(bar_, &CNodeInfoDialogBar::InsertRequested, this, [this](int row, bool function) {
        host_.Pick(*m_pDoc, bar_->Row(row), function, function ? std::string() : m_pNode->GetName(false), false);
    });
    connect(bar_, &CNodeInfoDialogBar::CellsChanged, this, [this] {
        cells_model_->Refresh();
        grid_->resizeColumnToContents(cells_model_->ColumnOfTable(0));
        FillDataTreeCells();
    });
    connect(bar_, &CNodeInfoDialogBar::CellShown, this, [this](int cell) {
        // The bar already shows this cell. Blocking the selection model keeps the row change from
        // being sent back to the bar as another request to show it.
        const QSignalBlocker block(grid_->selectionModel());
        grid_->setCurrentIndex(cells_model_->index(cells_model_->RowOfCell(cell), cells_model_->ColumnOfTable(0)));
        FillDataTreeCells();
    });
    connect(data_tree_, &DataTreeCanvas::CellClicked, this, [this](int row, bool on_probability) {
        // The canvas can still send clicks while no cells are attached, and the bar has nothing to
        // show then.
        if (!bar_->Attached()) return;
        bar_->OnEditChar(CNodeInfoDialogBar::kShowCell, true, cells_model_->CellOfRow(row));
        // The value side of a cell shown with its probability puts the caret into the value.
        const int field = on_probability || !cells_.HasValueTable() ? 0 : bar_->ValueRow();
        bar_->Row(field)->setFocus();
        bar_->Row(field)->selectAll();
        data_tree_->SetCurrentCell(row, on_probability);
    });
    // A field of the bar taking the focus makes its side of the current cell the active one.
    focus_watch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The new focus widget is null when the focus leaves the application; the active side of
        // the cell then stays as it was.
        if (!bar_->Attached() || !now) return;
        for (int i = 0; i < 4; ++i)
            if (now == bar_->Row(i)) {
                const bool value_side = cells_.HasValueTable() && i == bar_->ValueRow();
                data_tree_->SetCurrentCell(data_tree_->Cells().current_cell, !value_side);
            }
    });
    connect(data_tree_, &DataTreeCanvas::StepRequested, this, [this](int delta) {
        if (bar_->Attached()) bar_->OnEditChar(delta < 0 ? CNodeInfoDialogBar::kUp : CNodeInfoDialogBar::kDown, true, -1);
    });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                // Rows follow the display order, so they are translated to cells first. The
                // comparison with the bar's current cell ends the loop in which bar and grid would
                // keep answering each other.
                const int cell = cells_model_->CellOfRow(now.row());
                if (now.isValid() && bar_->Attached() && cell != bar_->CurrentCell())
                    bar_->OnEditChar(CNodeInfoDialogBar::kShowCell, true, cell);
            });
    // An edit made directly in the grid has to reach the other two views, which keep their own
    // text of the cell.
    connect(cells_model_, &QAbstractItemModel::dataChanged, this, [this] {
        if (!bar_->Attached()) return;
        bar_->Reload();
        FillDataTreeCells();
    });
    connect(rows_edit_, &QLineEdit::editingFinished, this, [this] { OnRowsEdited(); });
    connect(columns_edit_, &QLineEdit::editingFinished, this, [this] { OnColumnsEdited(); });
    connect(rows_up_, &QToolButton::clicked, this, [this] { StepRows(1); });
    connect(rows_down_, &QToolButton::clicked, this, [this] { StepRows(-1); });
    connect(columns_up_, &QToolButton::clicked, this, [this] { StepColumns(1); });
    connect(columns_down_, &QToolButton::clicked, this, [this] { StepColumns(-1); });
    // These two use clicked, which setChecked does not send, so UpdateSeriesControls can set the
    // boxes without starting another reshaping.
    connect(interval_box_, &QCheckBox::clicked, this, [this] { OnIntervalEntry(); });
    connect(column_vector_box_, &QCheckBox::clicked, this, [this] { OnColumnVector(); });
    connect(fill_, &QPushButton::clicked, this, [this] { OnFillData(); });
    connect(link_, &QPushButton::clicked, this, [this] { OnLinkCells(); });
    connect(variable_, &QPushButton::clicked, this, [this] { InsertReference(false); });
    connect(function_, &QPushButton::clicked, this, [this] { InsertReference(true); });
}

// Reads the cells afresh from the node, so edits not committed before this call are lost. The
// order matters: cells_ is filled before the model and the bar look at it, and the bar is attached
// before the tree is built, because the tree asks the bar for the current cell.
void CNodeData::Attach(int cell) {
    cells_ = load_node_cells(*m_pDoc, *m_pNode, mode_);
    cells_model_->Refresh();
    grid_->resizeColumnsToContents();
    bar_->Attach(m_pNode, &cells_, cell);
    state_ |= kAttached;
    BuildDataTree();
    // Multiple experts are recognised by a marker in the first byte of the first cell. The cast
    // makes that byte compare as 0 to 255 even where char is signed. Such a node, an Excel macro
    // or a constant cannot be conditioned from here.
    const bool experts = !cells_.tables[0].empty() && !cells_.tables[0][0].empty() &&
                         static_cast<unsigned char>(cells_.tables[0][0][0]) == kMultipleExperts;
    bar_->ConditioningButton()->setEnabled(!experts && !m_pNode->IsExcelMacro() && !(m_pNode->flags & kNodeConstant));
    grid_->setCurrentIndex(
        cells_model_->index(cells_model_->RowOfCell(bar_->CurrentCell()), cells_model_->ColumnOfTable(0)));
    // The wheel sets discrete probabilities, so it needs a chance node that is not continuous and
    // a page that is not showing values.
    bar_->WheelButton()->setEnabled(m_pNode->kind == kChanceNode && !(m_pNode->flags & kNodeContinuous) &&
                                    mode_ != kDataValues);
}

// Does nothing when no cells are attached, so a second call is harmless. With commit false the
// edits in cells_ are dropped and the node keeps its data.
void CNodeData::Detach(bool commit) {
    if (!(state_ & kAttached)) return;
    if (commit) {
        // Text still in the bar's fields has to be stored into cells_ before the commit reads
        // them.
        bar_->OnEditChar(CNodeInfoDialogBar::kStoreOnly, true, bar_->CurrentCell());
        commit_node_cells(*m_pDoc, *m_pNode, cells_);
    }
    bar_->Detach();
    state_ &= ~kAttached;
}

void CNodeData::OnSetActive() {
    try {
        // The sheet's flag is taken from the node on the first activation alone; later visits
        // leave what the pages have set since.
        if (!initialized_) {
            initialized_ = true;
            m_pSheet->m_bValueWithoutData = m_pNode->IsValueWithoutData(false) ? 1 : 0;
        }
        const bool scalar = m_pNode->dimensions == 0;
        // F1 opens the help of what the page shows: a node's data or its series grid.
        SetHelpTopic(scalar ? "IDD_NODE_DATA" : "IDC_SERIES_GRID");
        bar_->setVisible(scalar);
        cells_split_->setVisible(scalar);
        if (scalar) {
            ShowSeriesControls(false);
            Attach(0);
        } else {
            state_ |= kSeriesShown;
            LoadSeriesGrid();
            // The widths depend on the viewport, which gets its final size after the pending
            // layout, so they are set again from the event loop. With the view as context the call
            // is dropped if the view is gone by then.
            QTimer::singleShot(0, series_view_, [this] {
                SetSeriesColumnWidths();
                series_view_->setFocus();
            });
        }
    } catch (const JovError&) {
        // Closing is put off to the event loop because the sheet is still in the middle of
        // switching pages. The other handlers here that catch a JovError and close the sheet do it
        // the same way.
        QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
    }
}

// Returns false, which keeps the page open, in one case: Cancel at the metric question. After an
// error it returns true and the sheet closes itself a moment later.
bool CNodeData::OnKillActive() {
    try {
        if (state_ & kAttached) {
            // Has to be asked before the commit, since the test below looks for a value node that
            // gained its data during this visit.
            const bool had_data = m_pNode->kind == kValueNode && m_pNode->HasData();
            bar_->OnEditChar(CNodeInfoDialogBar::kStoreOnly, true, bar_->CurrentCell());
            // Just the first cell of each table goes through the link clean-up, before the commit,
            // so that the node receives the cleaned text.
            for (int c = 0; c < (cells_.HasValueTable() ? 2 : 1); ++c)
                if (!cells_.tables[c].empty()) clean_database_link(cells_.tables[c][0]);
            commit_node_cells(*m_pDoc, *m_pNode, cells_);
            bar_->Detach();
            state_ &= ~kAttached;
            if (m_pNode->kind == kValueNode && !had_data && m_pNode->HasData()) {
                // A metric node may not hold data, so one that has just received some becomes a
                // workbook driver without a question. The series branch below asks first.
                if (m_pNode->flags & kNodeMetric) {
                    m_pNode->flags &= ~kNodeMetric;
                    m_pNode->flags |= kNodeWorkbookDriver;
                }
                m_pSheet->m_bValueWithoutData = 0;
            }
        } else if (state_ & kSeriesShown) {
            // The grid is stored before the question, because HasData() has to see the new
            // entries. After Cancel the node therefore already holds them while the page stays
            // open.
            StoreSeriesGrid();
            if ((m_pNode->flags & kNodeMetric) && m_pNode->HasData()) {
                const int answer = ask_yes_no_cancel(kMetricQuestion);
                if (answer == IDCANCEL) return false;
                if (answer == IDYES) {
                    m_pDoc->ClearNodeData(m_pNode);
                } else {
                    m_pNode->flags &= ~kNodeMetric;
                    m_pNode->flags |= kNodeWorkbookDriver;
                    m_pSheet->m_bValueWithoutData = 0;
                }
            }
        }
        if (m_pNode->kind == kChanceNode)
            m_pSheet->m_bNamedDistribution = (m_pNode->flags & kNodeNamedDistributions) ? 1 : 0;
        MarkConfirmed();
    } catch (const JovError&) {
        QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
    }
    return true;
}

void CNodeData::OnCancel() { Detach(false); }

void CNodeData::OnConditioning() {
    // Strategy table nodes cannot be conditioned: the engine error is raised, a JovError closes
    // the sheet, and the return keeps the dialog from opening in either case.
    if (m_pNode->role_flags & (kRoleStrategyTable | kRoleStrategyColumn)) {
        try {
            raise_engine_error(kErrStrategyTableConditioned);
        } catch (const JovError&) {
            QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
        }
        return;
    }
    const int cell = bar_->CurrentCell();
    try {
        // The dialog works on the node rather than on cells_, so modified cells are committed
        // before it opens. Attach then reloads whatever it changed and goes back to the cell
        // remembered above.
        Detach(cells_.modified);
        CConditioningDlg dialog(m_pNode, m_pDoc, mode_, this);
        if (dialog.Ready()) dialog.exec();
        Attach(cell);
    } catch (const JovError&) {
        QTimer::singleShot(0, m_pSheet, [sheet = m_pSheet] { sheet->reject(); });
    }
}

// Moves the bar and the split view between the page and a temporary widget that covers the sheet.
// The cells are detached for the move and attached again at the same cell.
void CNodeData::OnFullScreen() {
    auto* page_layout = qobject_cast<QVBoxLayout*>(layout());
    QLayout* sheet_layout = m_pSheet->layout();
    if (!(state_ & kAttached) || !page_layout || !sheet_layout) {
        // The click has already toggled the button, so it is set back to the real state when the
        // switch cannot be made.
        bar_->FullScreenButton()->setChecked((state_ & kFullScreen) != 0);
        return;
    }
    const int cell = bar_->CurrentCell();
    Detach(cells_.modified);
    if (!(state_ & kFullScreen)) {
        state_ |= kFullScreen;
        for (QWidget* w : m_pSheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Widgets already hidden are not recorded, so leaving full screen does not reveal
            // them. Separate windows owned by the sheet are left alone.
            if (w->isWindow() || !w->isVisible()) continue;
            hidden_.emplace_back(w);
            w->hide();
        }
        full_ = new QWidget(m_pSheet);
        auto* full_layout = new QVBoxLayout(full_);
        full_layout->setContentsMargins(0, 0, 0, 0);
        // Adding the widgets to this layout also makes them children of full_.
        full_layout->addWidget(bar_);
        full_layout->addWidget(cells_split_, 1);
        sheet_layout->addWidget(full_);
        full_->show();
        m_pSheet->showMaximized();
    } else {
        state_ &= ~kFullScreen;
        // Both widgets must be back in the page's layout before full_ is deleted, as it would
        // otherwise destroy them along with itself.
        page_layout->insertWidget(0, bar_);
        page_layout->insertWidget(1, cells_split_, 1);
        delete full_;
        full_ = nullptr;
        m_pSheet->showNormal();
        // The pointers are guarded, so a widget deleted during full screen is skipped.
        for (const QPointer<QWidget>& w : hidden_)
            if (w) w->show();
        hidden_.clear();
    }
    bar_->FullScreenButton()->setChecked((state_ & kFullScreen) != 0);
    Attach(cell);
}

void CNodeData::OnWheel() {
    if (!(state_ & kAttached) || mode_ == kDataValues) return;
    bar_->OnEditChar(CNodeInfoDialogBar::kStoreOnly, true, bar_->CurrentCell());
    // The wheel works on one column, the run of cells holding the probabilities of one
    // distribution. With a start of 3 and a length of 3 it takes cells 3 to 5. A run that does not
    // fit inside the table ends the call without a change.
    const int start = cells_.ColumnStart(bar_->CurrentCell());
    const int length = cells_.ColumnLength();
    if (start < 0 || length <= 0 || start + length > cells_.Count()) return;
    auto first = cells_.tables[0].begin() + start;
    const std::vector<std::string> row(first, first + length);
    std::vector<std::string> texts;
    try {
        // The wheel gets a copy of the column, so cancelling leaves cells_ untouched. The last
        // dimension supplies the state names because a table's own states are innermost.
        if (!run_probability_wheel(row, cells_.dim_states.empty() ? std::vector<std::string>() : cells_.dim_states.back(),
                                   texts, this))
            return;
    } catch (const JovError&) {
        // The refusal has been shown.
        return;
    }
    std::copy(texts.begin(), texts.end(), first);
    // The table was written directly, so the flag is set by hand; OnConditioning and OnFullScreen
    // use it to decide whether to commit.
    cells_.modified = true;
    cells_model_->Refresh();
    bar_->Reload();
}

// Changes the order in which the dimensions are displayed; the model's row and cell translation
// takes care of the rest.
void CNodeData::OnReorder() {
    if (!(state_ & kAttached)) return;
    bar_->OnEditChar(CNodeInfoDialogBar::kStoreOnly, true, bar_->CurrentCell());
    std::vector<int> order = cells_model_->DimensionOrder();
    // An empty order stands for the natural one, which is spelled out here because the dialog's
    // answer is looked up in it.
    if (order.empty())
        for (int k = 0; k < static_cast<int>(cells_.dim_names.size()); ++k) order.push_back(k);
    std::vector<std::string> names;
    for (int k : order) names.push_back(cells_.dim_names[static_cast<std::size_t>(k)]);
    // The own states of a probability table stay innermost.
    CReorderDlg dialog(std::move(names), mode_ != kDataValues ? kReorderKeepLast : 0, this);
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<int> shown;
    // The dialog answers with positions in the list it was given, not with dimension numbers. If
    // the list was in order 2, 0, 1 and the answer is 1, 2, 0, the new order is 0, 1, 2.
    for (int p : dialog.Order()) shown.push_back(order[static_cast<std::size_t>(p)]);
    cells_model_->SetDimensionOrder(std::move(shown));
    grid_->resizeColumnsToContents();
    BuildDataTree();
    // The old row now stands for another cell, so all views restart at the first row of the new
    // order.
    bar_->OnEditChar(CNodeInfoDialogBar::kShowCell, true, cells_model_->CellOfRow(0));
    grid_->setCurrentIndex(cells_model_->index(0, cells_model_->ColumnOfTable(0)));
}

// Sets up the tree's levels in the display order and then its texts. It has to run again after
// each change of the order or of the loaded cells, since row numbers in the tree follow that
// order.
void CNodeData::BuildDataTree() {
    std::vector<int> order = cells_model_->DimensionOrder();
    if (order.empty())
        for (int k = 0; k < static_cast<int>(cells_.dim_nodes.size()); ++k) order.push_back(k);
    std::vector<DataTreeDim> dims;
    for (int k : order) {
        DataTreeDim d;
        d.node = cells_.dim_nodes[static_cast<std::size_t>(k)];
        d.state_count = static_cast<int>(cells_.dim_states[static_cast<std::size_t>(k)].size());
        dims.push_back(d);
    }
    data_tree_->SetDimensions(dims, m_pDoc->tree_base_font);
    DataTreeCells& shown = data_tree_->Cells();
    shown.node_kind = m_pNode->kind;
    shown.values_only = mode_ == kDataValues;
    shown.has_slot1 = cells_.HasValueTable();
    // Comes last because it reads has_slot1 to size the second set of texts.
    FillDataTreeCells();
}

// Copies the cell texts into the tree in row order, not cell order, so a clicked row can be
// translated with CellOfRow.
void CNodeData::FillDataTreeCells() {
    DataTreeCells& shown = data_tree_->Cells();
    const int count = cells_.Count();
    shown.slot0.assign(static_cast<std::size_t>(count), std::string());
    shown.slot1.assign(shown.has_slot1 ? static_cast<std::size_t>(count) : 0, std::string());
    for (int row = 0; row < count; ++row) {
        const int cell = cells_model_->CellOfRow(row);
        // A row without a valid cell keeps the empty text assigned above.
        if (cell < 0 || cell >= count) continue;
        shown.slot0[static_cast<std::size_t>(row)] = cells_.tables[0][static_cast<std::size_t>(cell)];
        // The value table may be shorter than the cell count; rows beyond its end stay empty.
        if (shown.has_slot1 && cell < static_cast<int>(cells_.tables[1].size()))
            shown.slot1[static_cast<std::size_t>(row)] = cells_.tables[1][static_cast<std::size_t>(cell)];
    }
    // Passing the stored side back keeps the probability or the value active, whichever it was,
    // across a refill.
    data_tree_->SetCurrentCell(cells_model_->RowOfCell(bar_->CurrentCell()), shown.on_probability);
}

// The copy is a picture of the grid as it is drawn, not text that could be pasted into cells.
void CNodeData::OnCopy() { QApplication::clipboard()->setImage(grid_->grab().toImage()); }

void CNodeData::ShowSeriesControls(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{series_view_, rows_label_, rows_edit_, rows_up_, rows_down_,
                                                      columns_label_, columns_edit_, columns_up_, columns_down_,
                                                      interval_box_, column_vector_box_, variable_, function_})
        w->setVisible(shown);
    // Fill and link exclude each other: a node with a link source gets its entries through the
    // link button, any other node through the fill button.
    fill_->setVisible(shown && !m_pNode->link_source);
    link_->setVisible(shown && m_pNode->link_source);
}

void CNodeData::UpdateSeriesControls() {
    const bool vector = !series_.matrix;
    // A vector has a single count, kept as the row count. It is labelled by how the vector lies:
    // five entries show as "Columns: 5", or as "Rows: 5" once the column vector box is checked.
    rows_label_->setText(series_.intervals ? QStringLiteral("Intervals:")
                                           : (series_.matrix || series_.column_vector ? QStringLiteral("Rows:")
                                                                                      : QStringLiteral("Columns:")));
    rows_edit_->setText(QString::number(series_.RowCount()));
    columns_edit_->setText(QString::number(series_.columns));
    for (QWidget* w : std::initializer_list<QWidget*>{columns_label_, columns_edit_, columns_up_, columns_down_})
        w->setVisible(series_.matrix);
    interval_box_->setVisible(vector);
    column_vector_box_->setVisible(vector);
    interval_box_->setChecked(series_.intervals != 0);
    column_vector_box_->setChecked(series_.column_vector);
    // Interval entry and column vector rule each other out, so choosing one disables the box of
    // the other. Linked nodes cannot switch to or from intervals either.
    interval_box_->setEnabled(!m_pNode->link_source && !series_.column_vector);
    column_vector_box_->setEnabled(series_.intervals == 0);
}

void CNodeData::LoadSeriesGrid() {
    series_ = load_series_grid(*m_pNode);
    series_model_->Reshape();
    ShowSeriesControls(true);
    UpdateSeriesControls();
    // In an interval grid data columns 0 and 1 are From and To, so the focus starts on the
    // expression in column 2.
    int row = 0, column = series_.intervals ? 2 : 0;
    if (m_pDoc->error_entry > 0 && m_pDoc->error_table == 2) {
        // The entry number counts from 1 through the matrix row by row. Entry 8 with three columns
        // gives k = 7, hence row 2 and column 1. It is cleared once read so that the next load
        // does not jump there again, and an entry outside the grid leaves the focus at the start.
        const int k = m_pDoc->error_entry - 1;
        m_pDoc->error_entry = 0;
        if (series_.matrix) {
            if (k / series_.columns < series_.rows) {
                row = k / series_.columns;
                column = k % series_.columns;
            }
        } else if (k < series_.RowCount()) {
            row = k;
        }
    }
    SetSeriesColumnWidths();
    FocusSeriesCell(row, column);
}

// Takes a data column; the grid's own column 0 holds the row numbers, hence the shift by one. The
// block selection is collapsed first so that a single cell remains.
void CNodeData::FocusSeriesCell(int row, int data_column) {
    series_view_->CollapseSelection();
    series_view_->FocusCell(row, data_column + 1);
}

// The width counts as at least 300, which gives usable columns even while the viewport is still
// small before its first layout.
void CNodeData::SetSeriesColumnWidths() {
    // The row number 50 wide; From and To 50 each and the expression the rest of an interval
    // grid; otherwise the data columns share the rest, at most six of them across the grid.
    const int width = std::max(series_view_->viewport()->width(), 300);
    series_view_->SetColumnWidthEverywhere(0, 50);
    if (series_.intervals) {
        series_view_->SetColumnWidthEverywhere(1, 50);
        series_view_->SetColumnWidthEverywhere(2, 50);
        series_view_->SetColumnWidthEverywhere(3, std::max(50, width - 150));
        return;
    }
    // At a width of 650, three columns get 200 each. Ten columns get 100 each, as the division
    // stops at six, and the view has to scroll to the others.
    const int each = std::max(30, (width - 50) / std::min(std::max(series_.columns, 1), 6));
    for (int c = 1; c <= series_.DataColumns(); ++c) series_view_->SetColumnWidthEverywhere(c, each);
}

// A count still being typed may not have sent editingFinished, so both counts are applied here,
// and the open cell is closed with its text kept before the series goes to the node.
void CNodeData::StoreSeriesGrid() {
    OnRowsEdited();
    if (series_.matrix) OnColumnsEdited();
    series_view_->EndEdit(true);
    store_series_grid(*m_pDoc, *m_pNode, series_);
}

// Brings everything in line after the shape of series_ has changed. The model comes first, since
// the widths and the focus refer to the new columns, and the focus returns to the first entry
// because the old cell may no longer exist.
void CNodeData::SeriesChanged() {
    series_model_->Reshape();
    SetSeriesColumnWidths();
    UpdateSeriesControls();
    FocusSeriesCell(0, series_.intervals ? 2 : 0);
    series_view_->setFocus();
}

void CNodeData::OnRowsEdited() {
    bool ok = false;
    const int count = rows_edit_->text().toInt(&ok);
    // An unchanged count stops here, so merely leaving the field does not throw the focus back to
    // the first cell. A count that is no number or is refused by set_series_rows is replaced by
    // the current one.
    if (!ok || count == series_.RowCount() || !set_series_rows(series_, count)) {
        rows_edit_->setText(QString::number(series_.RowCount()));
        return;
    }
    SeriesChanged();
}

void CNodeData::OnColumnsEdited() {
    bool ok = false;
    const int count = columns_edit_->text().toInt(&ok);
    if (!ok || count == series_.columns || !set_series_columns(series_, count)) {
        columns_edit_->setText(QString::number(series_.columns));
        return;
    }
    SeriesChanged();
}

void CNodeData::StepRows(int delta) {
    // The limits are left to set_series_rows: a step it refuses changes nothing, and the grid gets
    // the focus either way.
    if (set_series_rows(series_, series_.RowCount() + delta)) SeriesChanged();
    series_view_->setFocus();
}

void CNodeData::StepColumns(int delta) {
    if (set_series_columns(series_, series_.columns + delta)) SeriesChanged();
    series_view_->setFocus();
}

void CNodeData::OnIntervalEntry() {
    set_series_intervals(series_, interval_box_->isChecked());
    SeriesChanged();
}

void CNodeData::OnFillData() {
    // The text of an open cell has to be in series_ before the fill reads and overwrites entries.
    series_view_->EndEdit(true);
    FillRange range;
    const QPoint focus = series_view_->FocusedCell();
    range.row = std::max(0, focus.y());
    // Grid columns are turned into data columns, so grid column 3 becomes 2. The row number
    // column, or no focused cell at all, falls back to 0.
    range.column = std::max(0, focus.x() - 1);
    if (series_view_->HasBlockSelection()) {
        const fw::ReportBlock& block = series_view_->Block();
        range.block = true;
        range.top = block.top;
        range.bottom = block.bottom;
        range.left = std::max(0, block.left - 1);
        range.right = std::max(0, block.right - 1);
    }
    FillServices services;
    services.warn = [](const std::string& text) { show_warning(text); };
    services.ask_yes_no = [](const std::string& text) { return ask_yes_no(text); };
    services.interval_count = [this](const std::string& identifier) {
        // An identifier that names no node answers -1 instead of a count.
        ModelNode* source = m_pDoc->FindNode(identifier);
        if (!source) return -1;
        CompiledModel model;
        int is_number = 1;
        std::string base;
        return m_pDoc->ResolveInstanceIndex(source, is_number, base, model);
    };
    fill_series_range(*m_pDoc, series_, range, services);
    series_model_->Refresh();
    series_view_->setFocus();
}

void CNodeData::InsertReference(bool function) {
    const QPoint cell = series_view_->FocusedCell();
    // The row number column takes no reference, and neither does a grid without a focused cell.
    if (cell.x() < 1 || cell.y() < 0) return;
    const QModelIndex index = series_model_->index(cell.y(), cell.x());
    if (!(series_model_->flags(index) & Qt::ItemIsEditable)) return;
    // The chooser inserts into a field that holds the cell's text and the edit box's selection
    // (the caret at the end when no edit box was open).
    QLineEdit field;
    bool was_editing = false;
    if (series_view_->Editing()) {
        if (auto* editor = qobject_cast<QLineEdit*>(series_view_->indexWidget(index))) {
            was_editing = true;
            // Text and selection are taken over before EndEdit below, which closes the edit box
            // they come from.
            field.setText(editor->text());
            if (editor->hasSelectedText())
                field.setSelection(editor->selectionStart(), static_cast<int>(editor->selectedText().size()));
            else
                field.setCursorPosition(editor->cursorPosition());
        }
        series_view_->EndEdit(true);
    }
    if (!was_editing) {
        field.setText(index.data(Qt::EditRole).toString());
        field.end(false);
    }
    // An interval grid's outer bounds, the first From and the last To, take a constant only.
    const bool bound = series_.intervals != 0 && ((cell.y() == 0 && cell.x() == 1) ||
                                                  (cell.y() == series_.intervals - 1 && cell.x() == 2));
    // An empty answer means nothing was picked, and the cell keeps its text. In a grid of four
    // intervals the bound flag is set for From in row 0 and To in row 3.
    const bool chosen = !host_.Pick(*m_pDoc, &field, function, std::string(), bound).empty();
    if (chosen) series_view_->SetCellText(cell.y(), cell.x(), field.text());
    series_view_->setFocus();
    if (!was_editing) return;
    // Editing goes on with the selection the insertion left.
    series_view_->edit(index);
    // The edit box that was open before is gone, so the newly opened one is looked up again.
    if (auto* editor = qobject_cast<QLineEdit*>(series_view_->indexWidget(index))) {
        if (field.hasSelectedText())
            editor->setSelection(field.selectionStart(), static_cast<int>(field.selectedText().size()));
        else
            editor->setCursorPosition(field.cursorPosition());
    }
}

// Changes the orientation alone; the entries and the focused cell stay, so the full SeriesChanged
// is not needed. The header is announced as changed, and the controls switch their label and the
// interval box.
void CNodeData::OnColumnVector() {
    series_.column_vector = column_vector_box_->isChecked();
    Q_EMIT series_model_->headerDataChanged(Qt::Horizontal, 0, 0);
    UpdateSeriesControls();
}

// Returns the link text for `count` cells, proposing `start`. The result is empty when the node
// has no source, the workbook dialog is cancelled or no link host is available, and OnLinkCells
// then leaves the grid as it is.
std::string CNodeData::ChooseLinkText(int count, const std::string& start, bool shown_name) {
    const LinkSource* source = m_pNode->link_source;
    if (source == nullptr) return {};
    if (!(source->flags & LINK_SOURCE_DATABASE)) {
        // A workspace inside its workbook shows the workbook as "<ThisWorkbook>", which names no
        // file: the dialog then gets the full path.
        const bool embedded = m_pDoc->workspace != nullptr && m_pDoc->workspace->embedded;
        CCellNamesDlg names(link_source_name(*m_pDoc, source, shown_name && !embedded), count, kNodeRoleOther,
                            RANGE_NAMES_SELECT, kCellNamesInitLinks, this);
        names.selectedName = start;
        names.model = m_pDoc;
        names.node = m_pNode;
        if (names.exec() != QDialog::Accepted) return {};
        const std::string& range = names.selectedName;
        // A sheet-level name carries its sheet already; either way the link starts with "=",
        // which makes the cell a link rather than an expression.
        if (range.find('!') != std::string::npos) return range.rfind('=', 0) == 0 ? range : "=" + range;
        // The sheet is taken from the location, with its "!". The name Costs at Sheet1!A1:A5
        // becomes "=Sheet1!Costs", and a location without a sheet gives "=Costs".
        const std::size_t bang = names.selectedLocation.find('!');
        return "=" + (bang == std::string::npos ? std::string() : names.selectedLocation.substr(0, bang + 1)) + range;
    }
    LinkDialogHost* links = host_.Links();
    if (links == nullptr) return {};
    std::string table, field;
    // The present link is split into table and field so that the database dialog can open on them.
    parse_database_link_text(*m_pDoc, start, table, field, true);
    const std::string name = source->name ? source->name : "";
    return links->SelectDatabaseLink(*m_pDoc, count, table, field, link_text_middle_field(*m_pDoc, name, false),
                                     link_text_last_field(*m_pDoc, name, false), m_pNode->dimensions, this);
}

void CNodeData::OnLinkCells() {
    if (m_pNode->link_source == nullptr || !(state_ & kSeriesShown)) return;
    series_view_->EndEdit(true);
    const int expression = series_.intervals ? 2 : 0;
    // A matrix of 3 rows and 4 columns needs a range of 12 cells; a vector needs one per row, even
    // when an interval grid shows three columns.
    const int count = series_.RowCount() * (series_.matrix ? series_.columns : 1);
    const std::string link = ChooseLinkText(count, series_.Text(0, expression), false);
    if (link.empty()) return;
    // One link covers the whole series, so it goes into the first expression cell and the other
    // editable cells are emptied. Cells that are not editable keep their text.
    for (int row = 0; row < series_.RowCount(); ++row)
        for (int column = 0; column < series_.DataColumns(); ++column)
            if (series_.Editable(row, column))
                series_.SetText(row, column, row == 0 && column == expression ? link : std::string());
    series_model_->Refresh();
    series_view_->setFocus();
}

}  // namespace jov

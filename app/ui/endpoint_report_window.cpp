/*
 * Shows an endpoint report as a read-only table in a top-level window. display_endpoint_report
 * builds the report and hands it to the window's constructor, which turns the headers into columns
 * and copies the rows into a row model owned by the window.
 */
#include "app/ui/endpoint_report_window.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "framework/row_model.h"
#include "framework/text.h"

namespace jov {

EndpointReportWindow::EndpointReportWindow(const EndpointReport& report, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("EndpointReport");
    // Closing destroys the object, so a pointer from display_endpoint_report must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(fw::to_qstring(report.title));
    auto* layout = new QVBoxLayout(this);
    // One column per header; column c shows a row's cell c, nothing where the row is shorter.
    using Cells = std::vector<std::string>;
    QStringList header;
    std::vector<fw::RowModel<Cells>::Column> columns;
    for (std::size_t c = 0; c < report.header.size(); ++c) {
        header << fw::to_qstring(report.header[c]);
        // The index is captured by value because the function runs long after the loop has ended.
        // With three headers, a row of two cells shows an empty third column.
        columns.push_back([c](const Cells& cells, int role) {
            return role == Qt::DisplayRole && c < cells.size() ? QVariant(fw::to_qstring(cells[c]))
                                                               : QVariant();
        });
    }
    // The model has a column even without headers; it shows nothing.
    if (columns.empty()) columns.emplace_back();
    auto* rows = new fw::RowModel<Cells>(header, std::move(columns), this);
    rows->Assign(report.rows);
    table_ = new QTableView(this);
    table_->setModel(rows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    layout->addWidget(table_);
    resize(640, 400);
}

EndpointReportWindow* display_endpoint_report(const CJovInputDoc& owner, QWidget* parent) {
    session_log_line(nullptr, "Begin endpoint display", nullptr);
    EndpointReportWindow* window = nullptr;
    // Making the report, building the window and showing it share one handler, so a standard
    // exception from any of them ends in the same warning and a null result.
    try {
        window = new EndpointReportWindow(endpoint_report(owner), parent);
        window->show();
    } catch (const std::exception&) {
        // Still null if the report or the constructor threw, and deleting null does nothing;
        // otherwise this frees a window that could not be shown.
        delete window;
        window = nullptr;
        show_warning("Unable to display endpoints.");
    }
    session_log_line(nullptr, "End endpoint display", nullptr);
    return window;
}

}  // namespace jov

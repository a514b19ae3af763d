#include "app/ui/endpoint_report_window.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "framework/text.h"

namespace jov {

EndpointReportWindow::EndpointReportWindow(const EndpointReport& report, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("EndpointReport");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(fw::to_qstring(report.title));
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableWidget(static_cast<int>(report.rows.size()),
                              static_cast<int>(report.header.size()), this);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    QStringList header;
    for (const std::string& h : report.header) header << fw::to_qstring(h);
    table_->setHorizontalHeaderLabels(header);
    for (std::size_t r = 0; r < report.rows.size(); ++r) {
        const auto& cells = report.rows[r];
        for (std::size_t c = 0; c < cells.size() && c < report.header.size(); ++c)
            table_->setItem(static_cast<int>(r), static_cast<int>(c),
                            new QTableWidgetItem(fw::to_qstring(cells[c])));
    }
    layout->addWidget(table_);
    resize(640, 400);
}

EndpointReportWindow* display_endpoint_report(const CJovInputDoc& owner, QWidget* parent) {
    session_log_line(nullptr, "Begin endpoint display", nullptr);
    EndpointReportWindow* window = nullptr;
    try {
        window = new EndpointReportWindow(endpoint_report(owner), parent);
        window->show();
    } catch (const std::exception&) {
        delete window;
        window = nullptr;
        show_warning("Unable to display endpoints.");
    }
    session_log_line(nullptr, "End endpoint display", nullptr);
    return window;
}

}  // namespace jov

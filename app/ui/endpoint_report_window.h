// The window that shows a model's recorded endpoints as a table (runs/endpoint_report.h). It
// keeps its own copy of the rows, so it stays valid whatever happens to the endpoints later,
// and is deleted when closed. The table is a view over a row model of the report's rows.
#pragma once

#include <QWidget>

#include "runs/endpoint_report.h"

class QTableView;

namespace jov {

class CJovInputDoc;

class EndpointReportWindow : public QWidget {
    Q_OBJECT
public:
    EndpointReportWindow(const EndpointReport& report, QWidget* parent = nullptr);
    QTableView* Table() const { return table_; }

private:
    QTableView* table_ = nullptr;
};

// The endpoint display of `owner`, logged between "Begin endpoint display" and "End endpoint
// display": builds the report of its endpoints and shows it in a window of its own (returned;
// null when the report could not be made, after "Unable to display endpoints.").
EndpointReportWindow* display_endpoint_report(const CJovInputDoc& owner, QWidget* parent);

}  // namespace jov

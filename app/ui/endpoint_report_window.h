// The window that shows a model's recorded endpoints as a table (runs/endpoint_report.h). It
// keeps its own copy of the rows, so it stays valid whatever happens to the endpoints later,
// and is deleted when closed.
#pragma once

#include <QWidget>

#include "runs/endpoint_report.h"

class QTableWidget;

namespace jov {

class CJovInputDoc;

class EndpointReportWindow : public QWidget {
    Q_OBJECT
public:
    EndpointReportWindow(const EndpointReport& report, QWidget* parent = nullptr);
    QTableWidget* Table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
};

// The endpoint display of `owner`, logged between "Begin endpoint display" and "End endpoint
// display": builds the report of its endpoints and shows it in a window of its own (returned;
// null when the report could not be made, after "Unable to display endpoints.").
EndpointReportWindow* display_endpoint_report(const CJovInputDoc& owner, QWidget* parent);

}  // namespace jov

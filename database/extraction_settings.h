// What the extraction of a model's database-linked values is asked for: the latest revision of
// each linked table, or the latest at or before a date and time, optionally only among the rows
// of a review index (a review period and a review tag); and how values the table lacks are
// handled. The workspace's portfolio keeps these settings; the query settings dialog edits them.
#pragma once

#include <cstdint>

#include "database/odbc/odbc.h"

namespace jov {

struct DataExtractionSettings {
    bool earlier_revision = false;  // the latest revision at or before revision_date
    odbc::Timestamp revision_date;
    bool review_index = false;      // only the rows of the review period and tag below
    std::int32_t review_period = -1;
    std::int32_t review_tag = -1;
    // 0 missing data not allowed, 1 zeros and empty strings supplied, 2 the user is asked once.
    int missing_data_mode = 2;
};

}  // namespace jov

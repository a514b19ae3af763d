// The portfolio block of the workspace file: the workspace's portfolio definition with its
// database-link settings, written when the portfolio has something to keep and read back when
// a workspace file is opened.
#pragma once

#include "database/odbc/odbc.h"

namespace jov {

class Archive;
class Portfolio;

// True when the portfolio has groups, attribute names other than the defaults or a data source.
bool portfolio_has_content(const Portfolio& portfolio);
// The block's bytes for a workspace file of `version` (3 to 5).
void store_portfolio_block(const Portfolio& portfolio, Archive& ar, int version);
// Reads a block into `portfolio` (emptied first). `category_codes`: the file's settings say its
// category labels carry codes. A damaged block throws ArchiveError.
void load_portfolio_block(Portfolio& portfolio, Archive& ar, int version, bool category_codes);
// A date and time held as days since 1899-12-30 (the fraction is the time of day) as calendar
// parts, and back; false when the parts name no valid date and time.
odbc::Timestamp timestamp_of_days(double ole_days);
bool days_of_timestamp(const odbc::Timestamp& t, double& ole_days);
// Registers the block with the workspace file; only a workspace being opened fills the
// workspace's portfolio (a file read for an import leaves it alone).
void register_portfolio_block();

}  // namespace jov

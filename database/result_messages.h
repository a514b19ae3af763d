// The database link's result codes and their texts: every operation of the link returns 0 for
// success or an index into database_result_messages.
#pragma once

#include <string>
#include <string_view>

namespace jov {

inline constexpr int kDatabaseResultCount = 44;
extern const char* const database_result_messages[kDatabaseResultCount];

// The codes the link itself returns.
enum DatabaseResult : int {
    kDbOk = 0,
    kDbNotConfigured = 20,
    kDbQueryFailed = 21,
    kDbUpdateFailed = 22,
    kDbConnectFailed = 23,
    kDbTranslationError = 28,
    kDbTooFewFields = 29,
    kDbMissingModelId = 30,
    kDbMissingProjectId = 31,
    kDbMissingRevisionId = 32,
    kDbMissingRevisionDate = 33,
    kDbMissingNodeId = 34,
    kDbMissingDims = 35,
    kDbMissingRows = 36,
    kDbMissingCols = 37,
    kDbMissingData = 38,
    kDbMissingStringOrData = 39,
    kDbMissingReviewIndex = 40,
    kDbNoDataFound = 41,
    kDbMissingDataError = 42,
    kDbCancelled = 43,
};

// The text of a code; an empty text for a code outside the table.
const char* database_result_text(int code);

// The report of a result: "<code's text>\nError message: <error>" when there is an error text
// and the code is not 0, "Error message: <error>" for code 0, and the code's text alone when
// there is no error text.
std::string database_result_report(int code, std::string_view last_error);

}  // namespace jov

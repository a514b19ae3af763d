/*
 * Turns the numeric results of the database link into text for people to read. One fixed table
 * holds the texts, a range-checked lookup reads it, and a report function joins the looked-up text
 * with the error text that the caller passes. Nothing here changes after start-up, so the lookup
 * and the report can be called in any order.
 */
#include "database/result_messages.h"

namespace jov {

// A text's position is its code, so a new text must not shift those after it. The five empty
// entries hold codes 15 to 19, which keeps "Database not configured" at 20, the value of
// kDbNotConfigured.
const char* const database_result_messages[kDatabaseResultCount] = {
    "No Error",
    "Could not bind to Jov server. Contact the site administrator.",
    "RPC exception. Contact the site administrator.",
    "Could not bind to Jov server. Contact the site administrator.",
    "MFC initialization failed.",
    "GetTempPath and/or GetModuleFileName failed.",
    "The Jov server is busy. Try your request again later.",
    "Unexpected error running analysis. Contact the site administrator.",
    "Configuration error. File not found on server.",
    "CoInitialize failed.",
    "Configuration error. Could not load Jov_db_Interface.",
    "Configuration error. QUERY_STRING is missing one or more required parameters.",
    "Configuration error. Decision tree does not have the correct number of investment alternatives.",
    "Could not initialize COM libraries.",
    "Jov server not available. Contact the site administrator.",
    "",
    "",
    "",
    "",
    "",
    "Database not configured correctly for use with Jov.",
    "An error occurred while attempting to execute a query upon the database.",
    "An error occurred while attempting to execute an update upon the database.",
    "An error occurred while attempting to establish a database connection.",
    "An error occurred while attempting to open a Jov file.",
    "An error occurred while attempting to write to a Jov file.",
    "An error occurred while attempting to close a Jov file.",
    "An error occurred while attempting to delete a Jov file.",
    "An error occurred while translating database data into Jov syntax.",
    "Configuration error: too few fields in database table.",
    "Configuration error: missing Model ID field.",
    "Configuration error: missing Project ID field.",
    "Configuration error: missing Revision ID field.",
    "Configuration error: missing RevisionDate field.",
    "Configuration error: missing Node ID field.",
    "Configuration error: missing Dims field.",
    "Configuration error: missing Rows field.",
    "Configuration error: missing Cols field.",
    "Configuration error: missing Data field.",
    "Configuration error: missing String/Data field.",
    "Configuration error: missing Review Index field.",
    "Query error: no data found.",
    "Extraction error: missing data.",
    "Operation cancelled.",
};

// The pointer refers to static text, so the caller must not free it.
const char* database_result_text(int code) {
    // Both ends are checked because the code is used directly as an index: -1 and 44 give an empty
    // text, 43 is the last valid code.
    if (code < 0 || code >= kDatabaseResultCount) return "";
    return database_result_messages[code];
}

std::string database_result_report(int code, std::string_view last_error) {
    if (last_error.empty()) return database_result_text(code);
    // Code 0 skips the table, since "No Error" above an error message would contradict it.
    if (code == 0) return "Error message: " + std::string(last_error);
    return std::string(database_result_text(code)) + "\nError message: " + std::string(last_error);
}

}  // namespace jov

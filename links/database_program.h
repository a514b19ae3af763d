// The program of a model's database-linked data: the model's links are gathered into query
// lists (links/database_links.h), the values of each linked table are extracted through the
// workspace's data source with the portfolio's data-extraction settings (which revision, which
// review index, how missing data is handled), and the text is kept as a program of the
// workspace that the model's generated program includes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "model/generate.h"

namespace jov {

class CDrawDoc;
class CJovDoc;
struct DatabaseInfo;
struct DatabaseLinkQueries;
struct DataExtractionSettings;

// Raised when the model's links cannot be gathered (a database source without a model or
// project ID, an invalid link text) and when the data cannot be made into program text.
inline constexpr char kDatabaseLinksNotGathered[] = "Unable to gather database link information.";
inline constexpr char kDatabaseDefinitionsFailed[] = "Unable to generate database linked data definitions.";

// The header's creation time of `t`, as "December 7, 2026; 9:05 PM".
std::string header_time_text(const std::tm& t);

// The revisions the extraction settled on, carried from table to table: the project revision
// and the revision of data not tied to a project (-1: not known yet).
struct ExtractedRevisions {
    std::int32_t project = -1;
    std::int32_t non_project = -1;
};

// The program text of the model's database data: a header, per database source of the model a
// line naming the revision asked for, then per table its line and the definitions the
// extraction writes. `missing_data_mode` goes in as the settings give it and comes back as the
// user's answers left it. 1 with the text; 0 when a table is not in the workspace's catalog or
// lacks a column its links need, or after a failure of the connection or the extraction was
// reported (raised as an engine error unless the program was started for automation).
int write_extracted_data_program(CDrawDoc& model, DatabaseInfo& info, const DataExtractionSettings& settings,
                                 const DatabaseLinkQueries& queries, const std::string& workspace_title,
                                 std::string& text, ExtractedRevisions& revisions, int& missing_data_mode);

// What the compile of a model asks of the database link: with database-linked nodes and a data
// source, the extracted program (made or refreshed in the workspace, titled after the model)
// is the program included; the workspace's settings name the arrays.
class WorkspaceDatabaseLinks : public GenerationLinks {
public:
    explicit WorkspaceDatabaseLinks(CJovDoc* workspace) : workspace_(workspace) {}
    std::string DatabaseProgram(CDrawDoc& model) override;
    const DatabaseInfo* DatabaseSettings(CDrawDoc& model) override;

private:
    CJovDoc* workspace_;
};

// The title of the program that holds a model's database data.
std::string database_program_title(const CDrawDoc& model);

// Extracts the model's database data again into its program (made when missing), as a compile
// does; true when the program was written. The failure has been reported.
bool refresh_database_program(CDrawDoc& model, CJovDoc& workspace);

}  // namespace jov

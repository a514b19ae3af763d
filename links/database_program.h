// The program of a model's database-linked data: the model's links are gathered into query
// lists (links/database_links.h), the values of each linked table are extracted through the
// workspace's data source with the portfolio's data-extraction settings (which revision, which
// review index, how missing data is handled), and the text is kept as a program of the
// workspace that the model's generated program includes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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
// Raised when a model with database links meets a workspace without a data source, or one
// whose catalog cannot be read.
inline constexpr char kDatabaseInfoMissing[] = "Unable to gather database information.";
// Raised when a linked table is missing from the catalog or lacks a column its links need; the
// reason follows in parentheses.
inline constexpr char kTableLayoutError[] =
    "Error in layout of database tables. If database structure has changed, re-load schema.";
// The questions asked before a compile extracts database data that the workspace already holds.
inline constexpr char kUseGlobalDriverData[] =
    "Previously extracted global driver data exists in the Workspace. Use existing data?";
inline constexpr char kUseProjectData[] =
    "Previously extracted project data exists in the Workspace. Use existing data?";
inline constexpr char kProgramChooserCaption[] = "Select Extracted Project Data Program";
inline constexpr char kNoProgramChosen[] = "No Extracted Project Data Program selected.";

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
//
// When the workspace already holds extracted data, a person is asked first: a global-drivers
// model whose "db_" program exists may keep it; another model may take one of the workspace's
// extracted programs (chosen from a list) instead of extracting again. Without a person to
// choose (batch, automation) the data is extracted again, as the run needs the current rows.
class WorkspaceDatabaseLinks : public GenerationLinks {
public:
    explicit WorkspaceDatabaseLinks(CJovDoc* workspace) : workspace_(workspace) {}
    std::string DatabaseProgram(CDrawDoc& model, const GenerateOptions& options, bool& cancelled) override;
    const DatabaseInfo* DatabaseSettings(CDrawDoc& model) override;
    bool ProjectProgramChosen(CDrawDoc&) override { return program_chosen_; }
    std::string ChosenProgramIds(CDrawDoc&) override { return chosen_ids_; }
    // Extracts the model's database data into the workspace's program `title` (made when
    // missing); the title, or "" when the model links no value.
    std::string Extract(CDrawDoc& model, const std::string& title);

private:
    CJovDoc* workspace_;
    bool program_chosen_ = false;
    std::string chosen_ids_;
};

// One of the workspace's extracted project data programs: a program a database extraction
// made, with the model and project IDs its tables were read for (empty when none is named).
struct ExtractedProjectData {
    std::string description;
    std::string model_id;
    std::string project_id;
    std::string program;
    // As the program chooser lists it: the description, ", Model ID: ", the model ID,
    // ", Project ID: " and the project ID.
    std::string Line() const;
};
std::vector<ExtractedProjectData> extracted_project_data(const CJovDoc& workspace);

// The title of the program that holds a model's database data.
std::string database_program_title(const CDrawDoc& model);

// Extracts the model's database data again into its program (made when missing), as a compile
// does; true when the program was written. The failure has been reported.
bool refresh_database_program(CDrawDoc& model, CJovDoc& workspace);

}  // namespace jov

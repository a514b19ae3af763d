// The database data of a model as the compiler reads it: the model's nodes whose data link to
// database tables are gathered table by table, their values extracted from the workspace's data
// source into program text, and that text kept as a program of the workspace which the model's
// generated program includes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "model/generate.h"

namespace jov {

class CDrawDoc;
class CJovDoc;
struct DatabaseInfo;

// One table a model's links read: the IDs from its database source ("source|model|project")
// and, per linked node ID (or field), the node's shape "rows|cols|isText".
struct LinkedTable {
    std::string table;
    std::string source_name;
    std::vector<std::string> names;
    std::vector<std::string> specs;
};
// The tables the model's database-linked nodes read, in the order first met.
std::vector<LinkedTable> model_linked_tables(const CDrawDoc& model);

// Raised when a model's database data cannot be made into program text: the compile stops.
inline constexpr char kDatabaseDefinitionsFailed[] = "Unable to generate database linked data definitions.";

// The header's creation time of `t`, as "December 7, 2026; 9:05 PM".
std::string header_time_text(const std::tm& t);

// The program text of the model's database data: a header, then per table its line and the
// definitions the extraction writes. 1 with the text; 0 when a table is not in the workspace's
// catalog, or after a failure of the connection or the extraction was reported (raised as an
// engine error unless the program was started for automation).
int generate_database_data_definitions(CDrawDoc& model, DatabaseInfo& info, const std::string& workspace_title,
                                       std::string& text);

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

}  // namespace jov

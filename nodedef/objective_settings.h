// The model's objective settings as the objectives page edits them: the objective text (one
// function alone, or a braced list of "function|name" lines), the names a new attribute row
// takes, and the renaming of the rows that follow a renamed attribute.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jov {

struct ObjectiveRow {
    std::string function;
    std::string name;
};

// The rows of an objective text; no text gives one empty row.
std::vector<ObjectiveRow> parse_objective_text(const std::string& text);
// The objective text of the rows: one row stores its function alone, two or more
// "{f1|n1\r\nf2|n2}".
std::string format_objective_text(const std::vector<ObjectiveRow>& rows);

// The attribute names of a model: each line of `names` as an identifier (leading blanks
// skipped, trailing blanks cut, at most 256 characters, a first character that is not a letter
// read as "N"), "Attribute<i+1>" once the lines run out.
std::vector<std::string> attribute_rows(const std::string& names, int count);
// An attribute name as an identifier of the language: blanks and other characters outside the
// identifier set become "_".
std::string attribute_identifier(const std::string& name);

// The answer to "Insert Before": 2 ask, 1 always the following name, 0 always the previous.
// `ask` returns true to take the following name and may set the answer for the rest.
using InsertNamingQuestion = std::function<bool(int& answer)>;
// The name of a row added at `position` ("&Add" when !insert, "&Insert" before that row).
std::string new_attribute_name(const std::vector<std::string>& rows, int position, bool insert, int& answer,
                               const InsertNamingQuestion& ask);

// The question the rename of row `row` from `old_name` to `new_name` asks, empty when none.
std::string similar_name_question(const std::vector<std::string>& rows, int row, const std::string& old_name,
                                  const std::string& new_name);
// Renames and renumbers the rows after `row` that share the old name's base.
void rename_similar_rows(std::vector<std::string>& rows, int row, const std::string& old_name,
                         const std::string& new_name);

}  // namespace jov

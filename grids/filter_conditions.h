// The filter dialog's form of a filter text: up to five conditions, each on one column (a
// numeric column by a range, an event column by a set of state indexes), joined all by "&&" or
// all by "||"; or a custom expression. Building gives the filter text, for example
// ((Col_2 >= 5 && Col_2 <= 10) && (Col_4 == 0 || Col_4 == 2)); reading takes such a text apart
// again, and falls back to the custom form for any text it does not recognise. No Qt.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace jov {

inline constexpr int kFilterConditions = 5;

struct FilterCondition {
    int column = 0;  // document column (>= 1); 0: "(none)"
    std::vector<int> states;  // event columns: the chosen state indexes, in list order
    std::string minimum;      // numeric columns: the texts as typed ("" none)
    std::string maximum;
    int inclusive = 2;        // 0 strict, 1 inclusive, 2 undecided
};

struct FilterForm {
    bool custom = false;
    bool any = false;
    std::string custom_text;
    std::array<FilterCondition, kFilterConditions> conditions;
};

// The expression of the conditions that name a column ("" when none does).
std::string build_filter_expression(const FilterForm& form, const std::vector<bool>& event_columns);

// Reads a stored filter text into `form`. `event_columns[j]` says whether document column j is
// an event column. A text behind the custom marker, or one that is not of the built form, gives
// the custom form with the expression as its text and the conditions reset (inclusive 1).
void read_filter_text(const std::string& text, const std::vector<bool>& event_columns, FilterForm& form);

// The first complaint about the conditions ("" when they are complete): a numeric column needs
// a minimum or a maximum, below the maximum; an event column a state. `names[j]` is the text
// the column list shows for column j.
std::string check_filter_conditions(const FilterForm& form, const std::vector<bool>& event_columns,
                                    const std::vector<std::string>& names);

// The filter text the dialog stores: "**CUSTOM**" and the custom text in custom mode ("" for an
// empty one), else the built expression.
std::string filter_text_of(const FilterForm& form, const std::vector<bool>& event_columns);

}  // namespace jov

// Whether a workbook's macro may run. A workbook may come from anywhere and its macros can do
// whatever the user can, so the relay loads every workbook with its macros off, and the link
// asks it to run one (a model's macro command, the post-run macro of a script) only when the
// user allowed macros for that workbook:
// - the profile's "ExcelMacroWorkbooks" lists it (full paths separated by '|'), or
// - the automation client that asked for the call turned on its application's
//   "AllowExcelMacros", or
// - the desktop program asked, naming the workbook and the macro, and the user allowed them
//   (the answer holds for the workbook until the program ends).
// Batch mode and automation never ask: without one of the first two the macro does not run.
#pragma once

#include <string>

namespace jov {

inline constexpr const char* kMacroWorkbooksKey = "ExcelMacroWorkbooks";

// While alive, the automation client being served allows (or does not allow) the workbooks'
// macros; the one before is back afterwards.
class ClientMacroConsent {
public:
    explicit ClientMacroConsent(bool allowed);
    ~ClientMacroConsent();
    ClientMacroConsent(const ClientMacroConsent&) = delete;
    ClientMacroConsent& operator=(const ClientMacroConsent&) = delete;

private:
    bool previous_;
};

// Whether the macro `macro` of `workbook` (a path, a file name, or empty for the spreadsheet's
// active workbook) may run; asks in the desktop program. False with the reason in `error`.
bool sheet_macro_allowed(const std::string& workbook, const std::string& macro, std::string& error);

// The workbook part of a macro name "Book.ods!Module.Name" (empty without one).
std::string macro_workbook(const std::string& macro);

// Forgets the desktop answers of this session.
void forget_sheet_macro_answers();

}  // namespace jov

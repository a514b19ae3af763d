/*
 * Locates the workbook a link names: a path that is no regular file leads to a yes/no question and
 * then to the open dialog, and the caller's path changes only once a file has been chosen.
 */
#include "links/ui/link_dialogs.h"

#include <filesystem>

#include "core/errors.h"
#include "framework/file_dialog.h"

namespace jov {

int choose_spreadsheet_file(std::string& path, QWidget*) {
    fw::CJovFileDialog dialog(true, std::string(), path, false, kExcelFileFilter);
    if (dialog.DoModal() != 1 || dialog.PathName().empty()) return 0;
    path = std::filesystem::absolute(dialog.PathName()).lexically_normal().string();
    return 1;
}

int prompt_missing_workbook(std::string& path, bool editing, QWidget* parent) {
    std::error_code error;
    // With the error_code overload an unreadable path counts as not found instead of throwing.
    if (std::filesystem::is_regular_file(path, error)) return 1;
    const std::string question = std::string("The ") + (editing ? "node" : "model") + " you are " +
                                 (editing ? "editing" : "compiling") + " is linked to " + path +
                                 ", and that file cannot be found.\nWould you like to find it now?";
    if (!ask_yes_no(question)) return 0;
    std::string chosen = path;
    if (!choose_spreadsheet_file(chosen, parent)) return 0;
    path = chosen;
    return 2;
}

}  // namespace jov

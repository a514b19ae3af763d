// The spreadsheet link as the workspace uses it to keep a whole workspace inside a workbook, in
// the sheet "JOV_WS": start the spreadsheet program, find or open the workbook, and move the
// workspace file's bytes between the sheet and a file. The spreadsheet subsystem installs its
// link at start-up; until then the installed link is one that reports itself unavailable, so
// that opening or saving an embedded workspace fails with the workspace's own message.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace jov {

// The sheet of a workbook that holds an embedded workspace.
inline constexpr const char* kEmbeddedWorkspaceSheet = "JOV_WS";

// Answers of WorkbookLink::find_workspace_workbook.
inline constexpr int kWorkbookFound = 1;
inline constexpr int kWorkbookNewerOpen = 2;        // save mode: the open workbook is newer
inline constexpr int kWorkbookOtherSameName = -2;   // a workbook of that name, other path

class WorkbookLink {
public:
    enum class Mode { Load, Save };

    virtual ~WorkbookLink() = default;
    // Whether the spreadsheet program runs, starting it when needed.
    virtual bool ensure_running() = 0;
    // Finds or opens the workbook at `path` with its sheet. `last_file_time` is the
    // workspace's last load or save; in save mode a newer open workbook answers
    // kWorkbookNewerOpen. `replacement_path` is the workspace's replacement-workbook text, which
    // the link may fill. Other answers than the constants above are failures.
    virtual int find_workspace_workbook(const std::string& path, Mode mode,
                                        std::int32_t last_file_time,
                                        std::string& replacement_path) = 0;
    // Copies the workspace bytes held in the sheet `sheet` of the workbook into the open file
    // `fd` and returns the time (seconds) at which they were embedded; negative on failure.
    virtual std::int64_t load_embedded_workspace(const std::string& workbook,
                                                 const std::string& sheet, int fd) = 0;
    // Stores `byte_count` bytes (a multiple of 4) read from the open file `fd`, positioned at
    // its start, in the sheet and saves the workbook; `save_workbook_too` is the workspace's
    // option to save the spreadsheet file as well. Returns false on failure.
    virtual bool save_embedded_workspace(const std::string& workbook, const std::string& sheet,
                                         std::uint64_t byte_count, int fd,
                                         std::int32_t last_file_time, bool save_workbook_too) = 0;
};

// The link in use: the one installed, else the unavailable link.
WorkbookLink& workbook_link();
// Installs a link (null: the unavailable one again); returns the one it replaces.
WorkbookLink* install_workbook_link(WorkbookLink* link);

// Whether a path names a workbook: the three characters after its extension's dot, upper-cased,
// are "XLS" (".xls", ".xlsx", ".xlsm" ...).
bool is_workbook_path(const std::string& path);

}  // namespace jov

/*
 * Keeps the single spreadsheet link that the workspace code uses. A static state holds a pointer
 * to the installed link, and while that is null callers get a built-in object whose operations
 * report failure, so they need no null test. The link is not owned: whoever installs one keeps it
 * alive until it is replaced.
 */
#include "workspace/workbook_link.h"

#include <cctype>
#include <utility>

namespace jov {

namespace {

// No spreadsheet program can be reached: every operation fails.
class UnavailableWorkbookLink final : public WorkbookLink {
public:
    bool ensure_running() override { return false; }
    int find_workspace_workbook(const std::string&, Mode, std::int32_t, std::string&) override {
        return 0;
    }
    std::int64_t load_embedded_workspace(const std::string&, const std::string&, int) override {
        return -1;
    }
    bool save_embedded_workspace(const std::string&, const std::string&, std::uint64_t, int,
                                 std::int32_t, bool) override {
        return false;
    }
};

// Owned by this unit: the installed link, null for the unavailable one.
struct WorkbookLinkState {
    UnavailableWorkbookLink unavailable;
    WorkbookLink* installed = nullptr;
} workbook_link_state;

}  // namespace

WorkbookLink& workbook_link() {
    return workbook_link_state.installed ? *workbook_link_state.installed
                                         : workbook_link_state.unavailable;
}

WorkbookLink* install_workbook_link(WorkbookLink* link) {
    return std::exchange(workbook_link_state.installed, link);
}

bool is_workbook_path(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    // Keeps the loop below inside the string: "a.xl" has two characters after its dot and is
    // refused, "a.xlsm" has four and its first three decide.
    if (path.size() - dot - 1 < 3) return false;
    static const char kXls[] = "XLS";
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(path[dot + 1 + i])) != kXls[i]) return false;
    return true;
}

}  // namespace jov

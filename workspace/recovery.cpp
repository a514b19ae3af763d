#include "workspace/recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "engine/distribution_library.h"
#include "engine/host.h"
#include "platform/files.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Whether the library reports the recovery cancelled; a library not loaded never cancels.
bool recovery_cancelled() {
    const auto in_progress = named_distribution_library.recovery_in_progress;
    if (in_progress == nullptr) return false;
    std::int32_t cancelled = 0;
    in_progress(&cancelled);
    return cancelled != 0;
}

void recovery_finished(bool saved) {
    if (const auto finished = named_distribution_library.recovery_finished) finished(saved ? 1 : 0);
}

// Makes the folder and its parents, the last one readable by the user alone: the copies hold
// unsaved work. Whether it is there afterwards.
bool make_private_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::string recovery_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/jov/recovery";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/jov/recovery";
}

std::string save_recovery_copy(CJovDoc* workspace, const std::tm& now) {
    const std::string file =
        std::filesystem::path(recovery_copy_name(workspace ? workspace->pathName : std::string(), now))
            .filename()
            .string();
    const std::string folder = recovery_folder();
    const std::string name = folder + "/" + file;
    if (recovery_cancelled() || workspace == nullptr || workspace->embedded) {
        recovery_finished(false);
        return {};
    }
    if (!make_private_folder(folder)) {
        recovery_finished(false);
        return {};
    }
    bool saved = false;
    try {
        // The workspace's bytes as a save writes them, into the copy only: a save of the
        // workspace itself would take the copy's name and count the workspace as saved.
        const std::vector<std::uint8_t> bytes = store_workspace(*workspace);
        saved = write_file_atomic(name, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                         bytes.size())) == 0;
    } catch (const JovError&) {
        saved = false;
    } catch (const std::bad_alloc&) {
        saved = false;
    }
    recovery_finished(saved);
    return saved ? name : std::string();
}

}  // namespace jov

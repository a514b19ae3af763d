// The workbooks a model's nodes are linked to: before a compile, a run or the editing of a
// linked node, every linked file must be found, and the user may point at one that moved.
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/text_utilities.h"
#include "model/draw_doc.h"
#include "model/linked_files.h"
#include "platform/paths.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Paths as long as this are taken as missing: no stored link field holds them.
constexpr std::size_t kMaxLinkedPath = 260;

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string workspace_folder(const CDrawDoc& doc) {
    if (!doc.workspace || doc.workspace->pathName.empty()) return {};
    return std::string(path_directory(doc.workspace->pathName));
}

// The stored name as a full path: a relative name lies below the workspace file's folder.
std::string full_link_path(const CDrawDoc& doc, const char* stored) {
    const std::string path = native_path(stored ? stored : "");
    const std::string folder = workspace_folder(doc);
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return path_join(folder, path);
}

bool file_missing(const std::string& path) {
    struct stat st;
    return path.size() >= kMaxLinkedPath || ::stat(path.c_str(), &st) != 0;
}

// The chooser of the desktop program (GUI thread only).
LinkedFileBrowser& installed_browser() {
    static LinkedFileBrowser browser;
    return browser;
}

}  // namespace

void set_linked_file_browser(LinkedFileBrowser browser) { installed_browser() = std::move(browser); }

const LinkedFileBrowser& linked_file_browser() { return installed_browser(); }

int CDrawDoc::PromptMissingLinkedFile(std::string& node_link, bool ask, bool running,
                                      const std::function<std::string(const std::string&)>& browse) {
    if (!link_sources && !lotus_link_sources) return 1;
    bool changed = false;
    std::vector<LinkSource*> sources;
    for (LinkSource* list : {link_sources, lotus_link_sources})
        for (LinkSource* l = list; l; l = l->next) sources.push_back(l);
    for (LinkSource* l : sources) {
        if (l->flags & 0x1) continue;  // a database source has no file
        const std::string full = full_link_path(*this, l->name);
        if (!node_link.empty() && !same_text_ignoring_case(full, node_link)) continue;
        if (full.find('.') == std::string::npos || !file_missing(full)) continue;
        if (!ask) return 0;
        const bool editing = !node_link.empty();
        const std::string question = std::string("The ") + (editing ? "node" : "model") + " you are " +
                                     (editing ? "editing" : running ? "running" : "compiling") + " is linked to " +
                                     full + ", and that file cannot be found.\nWould you like to find it now?";
        if (!ask_yes_no(question)) return 0;
        const std::string chosen = browse ? browse(full) : std::string();
        if (chosen.empty()) return 0;
        // Kept relative to the workspace file's folder when it lies below it.
        const std::string stored = make_relative_path(chosen, workspace ? workspace->pathName : std::string());
        char* copy = pool_strdup_checked(pool, stored.data(), static_cast<std::uint32_t>(stored.size()));
        if (l->name) pool_free(pool, l->name);
        l->name = copy;
        changed = true;
        if (editing) node_link = full_link_path(*this, l->name);
    }
    return changed ? 2 : 1;
}

}  // namespace jov

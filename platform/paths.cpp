/*
 * Works on the path text alone and never looks at the disk. Only '/' separates components here, so
 * a stored path has to pass through native_path before the others can split it. The functions that
 * return a view give a slice of the caller's bytes, which must outlive the result.
 */
#include "platform/paths.h"

#include <cctype>

namespace jov {

namespace {

bool has_drive_prefix(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(path[0])) != 0;
}

}  // namespace

std::string native_path(std::string_view stored) {
    if (has_drive_prefix(stored)) stored.remove_prefix(2);
    std::string path(stored);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string path_join(std::string_view folder, std::string_view name) {
    if (folder.empty() || is_absolute_path(name)) return std::string(name);
    std::string joined(folder);
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string_view path_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_directory(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string_view path_extension(std::string_view path) {
    // Searching the file name alone keeps a dot in a folder name out: "/a.b/c" has no extension,
    // while "/a.b/c.da" gives ".da".
    const std::string_view name = path_file_name(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string_view path_without_extension(std::string_view path) {
    return path.substr(0, path.size() - path_extension(path).size());
}

}  // namespace jov

/*
 * Locates the program's own library folder and wraps a dlopen handle with a single owner. A null
 * handle means nothing is open, and moving leaves the source null, so each handle is closed once.
 * Failure texts go to an optional string.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/paths.h"

namespace jov {

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// dlerror also clears the pending message, so callers invoke it once before the loader call to
// drop an older error. The text is copied because later loader calls may overwrite it.
std::string loader_error(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::string program_library_folder() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink cuts silently and adds no terminator: a result of 4096 may be incomplete and is
    // refused, while 4095 is accepted.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return {};
    const std::string_view executable(self, static_cast<std::size_t>(n));
    if (!is_absolute_path(executable)) return {};
    return path_join(path_directory(executable), kProgramLibraryFolderName);
}

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& path, std::string* error) {
    // Closing first means that a failed open leaves the object empty, not holding the earlier
    // library.
    close();
    if (!is_absolute_path(path)) {
        set_error(error, "Library path is not absolute: " + path);
        return false;
    }
    // The loader would wait on a pipe for ever: only a regular file is handed to it.
    struct stat info = {};
    // When stat itself fails, the path still goes to dlopen, whose message then gives the reason.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        set_error(error, "Library is not a regular file: " + path);
        return false;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        set_error(error, loader_error("Library could not be loaded."));
        return false;
    }
    handle_ = handle;
    path_ = path;
    return true;
}

void* DynamicLibrary::symbol(const char* name, std::string* error) const {
    if (handle_ == nullptr) {
        set_error(error, "No library is open.");
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        set_error(error, loader_error("Symbol not found."));
    }
    return address;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

}  // namespace jov

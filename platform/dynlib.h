// Shared libraries opened by absolute path only, so that a library name can never be
// resolved through the loader's search path or the current folder.
#pragma once

#include <string>

namespace jov {

// The folder of the libraries the program ships: "lib" in the folder of the running program,
// found from the executable's real path (/proc/self/exe), so that a symbolic link to the
// program leads to the same folder. Empty when that path cannot be read.
inline constexpr char kProgramLibraryFolderName[] = "lib";
std::string program_library_folder();

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Opens the library at an absolute path (closing any library opened before). Returns true,
    // or false with the reason in `error`: a path that is not absolute is refused without
    // asking the loader ("Library path is not absolute: <path>"); a loader failure gives the
    // loader's own text.
    bool open(const std::string& path, std::string* error = nullptr);

    // The address of an exported symbol, or null with the reason in `error`.
    void* symbol(const char* name, std::string* error = nullptr) const;

    // Unloads the library; does nothing when none is open.
    void close();

    bool is_open() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace jov

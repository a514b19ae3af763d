// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace jov::testing {

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the six X characters, so it needs a writable string.
        std::string pattern = path_join(temp_directory(), "jov-test-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // An empty path_ means that no folder was made, so there is nothing to remove.
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would remove the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_join(path_, name); }

private:
    std::string path_;
};

}  // namespace jov::testing

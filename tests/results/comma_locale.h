// A locale whose decimal point is a comma, in force for the object's lifetime, so that a test
// can show that numbers in files and texts ignore the user's locale. An installed German or
// French locale is taken when there is one; otherwise a locale of numbers only is compiled once
// per test process into a temporary folder (localedef) and found through LOCPATH. active()
// says whether one could be set; the test skips when none could.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace jov::testing_locale {

class CommaLocale {
public:
    CommaLocale() : before_(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name)) {
                active_ = Check();
                return;
            }
        const std::string& folder = Compiled().folder;
        if (folder.empty()) return;
        if (const char* path = std::getenv("LOCPATH")) had_path_ = true, saved_path_ = path;
        setenv("LOCPATH", folder.c_str(), 1);
        active_ = std::setlocale(LC_NUMERIC, kName) != nullptr && Check();
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, before_.c_str());
        if (had_path_)
            setenv("LOCPATH", saved_path_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    static constexpr const char* kName = "jov_comma";

    // The locale's own printf really writes a comma.
    static bool Check() {
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.1f", 1.5);
        return std::string(printed) == "1,5";
    }

    // The compiled locale's folder, removed when the test process ends.
    struct Folder {
        Folder() {
            const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                              ("jov-comma-locale-" + std::to_string(::getpid()));
            std::error_code error;
            std::filesystem::create_directories(dir, error);
            if (error) return;
            const std::filesystem::path source = dir / "numbers.def";
            std::ofstream(source) << "LC_NUMERIC\n"
                                     "decimal_point \"<U002C>\"\n"
                                     "thousands_sep \"<U002E>\"\n"
                                     "grouping 3;3\n"
                                     "END LC_NUMERIC\n";
            const std::string command = "localedef -c -i '" + source.string() +
                                        "' -f ANSI_X3.4-1968 '" + (dir / kName).string() +
                                        "' >/dev/null 2>&1";
            (void)std::system(command.c_str());
            if (std::filesystem::exists(dir / kName / "LC_NUMERIC"))
                folder = dir.string();
            else
                std::filesystem::remove_all(dir, error);
        }
        ~Folder() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        std::string folder;  // empty: no locale could be compiled
    };
    static const Folder& Compiled() {
        static const Folder compiled;
        return compiled;
    }

    std::string before_;
    bool active_ = false;
    bool had_path_ = false;
    std::string saved_path_;
};

}  // namespace jov::testing_locale

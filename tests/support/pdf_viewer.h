// A stand-in PDF viewer made the user's default for the test's lifetime: a small script under
// the name of a real viewer (so the program gives it that viewer's page argument) that records
// the arguments of each start, its desktop entry in the applications folder of a temporary
// folder put first among the XDG data folders, and a mimeapps.list in a temporary XDG config
// folder naming it for application/pdf. The desktop session variables are cleared so that
// xdg-mime reads those files; every variable is put back afterwards.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QCoreApplication>

namespace jov::fixture {

class StandInPdfViewer {
public:
    // `name` is the viewer's program name ("evince", "mupdf" ...); `exec_arguments` follow the
    // program in the desktop entry's Exec value (such as "%U").
    StandInPdfViewer(const std::string& name, const std::string& exec_arguments)
        : folder_(std::filesystem::temp_directory_path() /
                  ("jov-viewer-" + std::to_string(::getpid()) + "-" + std::to_string(++count()))) {
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "data" / "applications");
        std::filesystem::create_directories(folder_ / "config");
        program_ = folder_ / "bin" / name;
        record_ = folder_ / "calls";
        {
            // One line per start: the arguments, each ended by a tab.
            std::ofstream script(program_);
            script << "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line$a\t\"; done\n"
                   << "printf '%s\\n' \"$line\" >> '" << record_.string() << "'\n";
        }
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::ofstream(folder_ / "data" / "applications" / "jov-test-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" << program_.string() << " "
            << exec_arguments << "\nMimeType=application/pdf;\n";
        std::ofstream(folder_ / "config" / "mimeapps.list")
            << "[Default Applications]\napplication/pdf=jov-test-viewer.desktop\n";
        const char* data_dirs = std::getenv("XDG_DATA_DIRS");
        Set("XDG_DATA_DIRS", (folder_ / "data").string() + ":" +
                                 (data_dirs != nullptr && *data_dirs != 0 ? data_dirs : "/usr/local/share:/usr/share"));
        Set("XDG_CONFIG_HOME", (folder_ / "config").string());
        for (const char* session : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"})
            Set(session, std::nullopt);
    }
    ~StandInPdfViewer() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    StandInPdfViewer(const StandInPdfViewer&) = delete;
    StandInPdfViewer& operator=(const StandInPdfViewer&) = delete;

    const std::filesystem::path& Program() const { return program_; }

    // The arguments of each start so far, waiting up to five seconds for `starts` of them.
    std::vector<std::vector<std::string>> Calls(std::size_t starts) const {
        std::vector<std::vector<std::string>> calls;
        for (int waited = 0; waited < 5000; waited += 20) {
            calls = Read();
            if (calls.size() >= starts) break;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return calls;
    }
    // Forgets the starts so far.
    void Clear() const {
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
    }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<std::vector<std::string>> Read() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> arguments;
            std::istringstream words(line);
            std::string word;
            while (std::getline(words, word, '\t')) arguments.push_back(word);
            calls.push_back(arguments);
        }
        return calls;
    }

    std::filesystem::path folder_;
    std::filesystem::path program_;
    std::filesystem::path record_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace jov::fixture

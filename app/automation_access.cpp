// Where the automation server listens and who may reach it, and the launcher a client starts
// it with. No Qt: the jov program handles /Regserver and /Unregserver itself.
#include "app/automation_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace jov {

namespace {

std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

// Makes `folder` (mode 0700) when missing; checks that it is this user's own and closed to
// everyone else. Returns the error text, or empty.
std::string private_folder(const std::string& folder) {
    // A folder that already exists is no failure here. The mode 0700 applies only to a folder this
    // call creates, so an existing one has to pass the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "Unable to make the folder " + folder + ": " + std::strerror(errno) + ".";
    struct stat st = {};
    // lstat does not follow a symbolic link, so a link put at this path fails the directory test
    // even when it points to a private folder.
    if (::lstat(folder.c_str(), &st) != 0) return "Unable to read the folder " + folder + ".";
    // The mask 077 covers the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050
    // and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return "The folder " + folder + " is not a private folder of this user.";
    return {};
}

}  // namespace

std::string automation_socket_folder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] != '\0' ? std::string(runtime) + "/jov"
                                                                        : home_folder() + "/.jov-run";
    error = private_folder(folder);
    return error.empty() ? folder : std::string();
}

bool automation_peer_allowed(uid_t peer, uid_t self) { return peer == self; }

// The kernel supplies these credentials, not the peer's messages. `out` is written only on
// success.
bool automation_peer_uid(int fd, uid_t& out) {
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    out = cred.uid;
    return true;
}

// The log arrives in pieces that need not end at a line end, so line_ and cut_ carry the state of
// an unfinished line from one call to the next.
std::string ShownLogLines::Take(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end == std::string_view::npos ? text.size() : end);
        if (!cut_) {
            // line_ never passes kMaxShownLogLine, so the subtraction cannot wrap. With 4090 bytes
            // shown and a piece of 10, take is 6 and the line is cut; a line of exactly 4096 bytes
            // gets no marker.
            std::size_t take = std::min(piece.size(), kMaxShownLogLine - line_);
            if (take < piece.size()) {
                while (take > 0 && (static_cast<unsigned char>(piece[take]) & 0xC0) == 0x80) --take;
                out.append(piece.substr(0, take));
                out += kShownLineCut;
                cut_ = true;
            } else {
                out.append(piece);
            }
            line_ += take;
        }
        // Without a line end the counters stay as they are, so the next call continues the same
        // line.
        if (end == std::string_view::npos) break;
        out += '\n';
        line_ = 0;
        cut_ = false;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string automation_launcher_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data != nullptr && data[0] != '\0' ? data : home_folder() + "/.local/share";
    return base + "/jov";
}

int register_automation_server(const std::string& program) {
    const std::string folder = automation_launcher_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string launcher = folder + "/" + kAutomationLauncherName;
    std::string quoted;
    for (char ch : program) {
        // A single quote cannot be escaped inside single quotes in sh, so it closes the string,
        // adds an escaped quote and reopens it: it's becomes it'\''s.
        if (ch == '\'') quoted += "'\\''";
        else quoted += ch;
    }
    const std::string text = "#!/bin/sh\n# Starts the Jov automation server for a client.\nexec '" + quoted +
                             "' /Automation \"$@\"\n";
    if (write_file_atomic(launcher, text) != 0 || ::chmod(launcher.c_str(), 0755) != 0) {
        std::fprintf(stderr, "Unable to write %s.\n", launcher.c_str());
        return kExitFailed;
    }
    std::printf("Registered the automation server: %s\n", launcher.c_str());
    return kExitSuccess;
}

int unregister_automation_server() {
    const std::string launcher = automation_launcher_folder() + "/" + kAutomationLauncherName;
    std::error_code ec;
    // With the error_code overload a launcher that is already gone raises nothing, so
    // unregistering twice ends the same way.
    std::filesystem::remove(launcher, ec);
    std::filesystem::remove(automation_launcher_folder(), ec);  // only when empty
    std::printf("Unregistered the automation server.\n");
    return kExitSuccess;
}

}  // namespace jov

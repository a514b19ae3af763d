// The automation server: "jov /Automation" (or "/Embedding") serves the automation object
// model to other programs of the same user on a Unix-domain socket in a folder only the user
// can enter. Its main window (the session log) stays hidden until a client shows it; without
// a display it is made offscreen, as are the views that draw the results' pictures. Each connection is one client with its own handle table;
// the messages are JSON-RPC 2.0 lines (automation/protocol.h). "/Regserver" installs the
// launcher a client uses to start the server on demand, "/Unregserver" removes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "app/batch.h"

namespace jov {

// The folder of the server's socket: $XDG_RUNTIME_DIR/jov, else ~/.jov-run, made with mode
// 0700 when missing. Empty, with `error` set, when it exists but is not a folder of this user
// that only this user can enter (another user could then reach or replace the socket).
std::string automation_socket_folder(std::string& error);
// The socket's path inside that folder.
inline constexpr char kAutomationSocketName[] = "automation.sock";

// Whether a peer with user id `peer` may drive the server of user `self`.
bool automation_peer_allowed(uid_t peer, uid_t self);
// The user id at the other end of a connected Unix-domain socket; false when unknown.
bool automation_peer_uid(int fd, uid_t& out);

// What the server's log window shows of the session log: each line up to kMaxShownLogLine
// bytes; the rest of a longer line is left out (never inside a character) behind one marker.
// The window lays out its last line again at every append, so a line that kept growing (a
// client writing without line ends) would cost more at every call. Standard output and the
// log file keep the whole text.
inline constexpr std::size_t kMaxShownLogLine = 4096;
inline constexpr char kShownLineCut[] = " \xE2\x80\xA6 [the rest of this line is not shown here]";
class ShownLogLines {
public:
    // The part of `text`, the next piece of the log, that the window shows.
    std::string Take(std::string_view text);

private:
    std::size_t line_ = 0;  // bytes of the current line shown
    bool cut_ = false;      // the current line was cut
};

// Where /Regserver puts the launcher: $XDG_DATA_HOME/jov (default ~/.local/share/jov).
std::string automation_launcher_folder();
inline constexpr char kAutomationLauncherName[] = "jov-automation";

// Runs the server until a client calls Exit or the process is told to stop; returns the exit
// code.
int run_automation_server(const CommandLine& line, int argc, char** argv);
// /Regserver and /Unregserver; return the exit code.
int register_automation_server(const std::string& program);
int unregister_automation_server();

}  // namespace jov

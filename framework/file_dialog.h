// The one open and save dialog of the desktop program, over the requests of
// framework/file_names.h, and deleting files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/file_names.h"

namespace jov::fw {

// Set at start-up; a confirmed open dialog (or a document opened from a file) clears the first,
// a confirmed save dialog (or a saved workspace) the second. While both are set, dialogs open
// in the user's Documents folder.
struct FileDialogState {
    bool first_open_pending = true;
    bool first_save_pending = true;
    // The filter entry (from 1) the last dialog was closed with; a runner that does not set it
    // leaves the preselected one.
    int chosen_filter = 0;
    // The folder of the file last chosen in any dialog: a dialog whose request names no folder
    // (or one that does not exist) starts there.
    std::string last_folder;
};
extern FileDialogState file_dialog_state;

// Shows a request and returns the chosen path, or nothing when the user cancels. The default
// shows a QFileDialog; tests put their own answer in.
using FileDialogRunner = std::function<std::optional<std::string>(const FileDialogRequest&)>;
FileDialogRunner set_file_dialog_runner(FileDialogRunner runner);

// The folder the file dialog opens in for `request`: its folder when that exists, else the
// folder of the last file chosen in any dialog when that exists, else the home folder.
std::string dialog_start_folder(const FileDialogRequest& request);

// The user's Documents folder, or empty when the system names none.
std::string documents_folder();

// Lets the user choose a file for `record` (see make_file_dialog_request). 1 when a name was
// chosen (the record then holds it), 0 when the user cancelled (the record's name is then
// empty). In batch mode and for an automation client: 1 at once, the record unchanged.
int ask_file_name(FileKindPath& record, int filter_id, int type, bool propose_name,
                  const std::string& title);

// The open and save dialog of the workspace prompts and the Browse buttons: a filter list
// ("description|pattern|..."), a default extension and a proposed file name. It starts in the
// user's Documents folder while no file was opened or saved yet; it clears neither mark itself.
class CJovFileDialog {
public:
    // The longest file name the dialog takes; a longer proposal is cut.
    static constexpr std::size_t kMaxPath = 259;
    // `overwrite_prompt`: a save dialog asks before replacing a file.
    CJovFileDialog(bool open, std::string default_extension, std::string file_name,
                   bool overwrite_prompt, std::string filter, std::string title = {});
    // 1 (OK) when a file was chosen, 2 (Cancel) otherwise.
    int DoModal();
    // The chosen path, or the proposed name before DoModal.
    const std::string& PathName() const { return file_name_; }
    // The chosen file's name without its folder.
    std::string FileTitle() const;
    const FileDialogRequest& Request() const { return request_; }
    // Preselects filter entry `index` (from 1).
    void SetSelectedFilter(int index) { request_.selected_filter = index; }
    // After DoModal: the filter entry (from 1) the user left chosen.
    int FilterIndex() const { return filter_index_; }

private:
    FileDialogRequest request_;
    std::string file_name_;
    int filter_index_ = 0;
};

// Deletes the file or folder `path` (its file name may hold "*" and "?") without asking, into
// the user's trash when `to_trash`. True when something matched and all of it went.
bool delete_files(const std::string& path, bool to_trash);

}  // namespace jov::fw

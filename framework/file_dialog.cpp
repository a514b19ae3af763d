/*
 * Asks the user for file names and deletes files by pattern. Both ask_file_name and CJovFileDialog
 * build a request and pass it to one replaceable runner, by default a QFileDialog, then remember
 * the chosen file's folder as a later starting point. They share file_dialog_state: its two
 * first-use marks steer a dialog to the Documents folder, and only ask_file_name clears them here,
 * one mark per confirmed dialog type.
 */
#include "framework/file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "core/errors.h"
#include "framework/text.h"

namespace jov::fw {

FileDialogState file_dialog_state;

namespace {

// Builds Qt's "description (pattern)" form. The description "(*.txt)" with the pattern "*.txt"
// comes back as it is; "Text" with the same pattern becomes "Text (*.txt)". The comparison is
// case-sensitive, so "(*.TXT)" would still get "(*.txt)" appended.
QString name_filter(const FileFilter& filter) {
    const std::string suffix = "(" + filter.pattern + ")";
    // Qt reads the patterns from the last parentheses; a description that ends in its own
    // pattern already says it.
    if (filter.description.size() >= suffix.size() &&
        filter.description.compare(filter.description.size() - suffix.size(), suffix.size(),
                                   suffix) == 0) {
        return to_qstring(filter.description);
    }
    return to_qstring(filter.description + " " + suffix);
}

std::optional<std::string> run_qt_file_dialog(const FileDialogRequest& request) {
    // The folder and the proposed name apart: a folder given as the dialog's path would be
    // read as a file name in its parent when it does not exist.
    QFileDialog dialog(QApplication::activeWindow(), to_qstring(request.title));
    dialog.setDirectory(to_qstring(dialog_start_folder(request)));
    QStringList filters;
    for (const FileFilter& filter : request.filters) filters << name_filter(filter);
    dialog.setNameFilters(filters);
    // Filter entries count from 1 while the list counts from 0: entry 2 selects filters[1]. Zero
    // or an entry past the end leaves Qt's own selection.
    if (request.selected_filter > 0 && request.selected_filter <= filters.size()) {
        dialog.selectNameFilter(filters[request.selected_filter - 1]);
    }
    dialog.setDefaultSuffix(to_qstring(request.default_extension));
    if (request.type == kOpenFileDialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (request.type == kSaveFileDialogNoPrompt) {
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        }
    }
    if (!request.proposed_name.empty())
        dialog.selectFile(dialog.directory().filePath(to_qstring(request.proposed_name)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The selected name is looked up in the list given to Qt; if it is not found, chosen_filter
    // keeps its earlier value.
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    if (chosen >= 0) file_dialog_state.chosen_filter = chosen + 1;
    return to_bytes(dialog.selectedFiles().front());
}

void note_chosen(const std::string& path) {
    const QString folder = QFileInfo(to_qstring(path)).absolutePath();
    if (!folder.isEmpty()) file_dialog_state.last_folder = to_bytes(folder);
}

// The function-local static is built on first use, so the runner is ready even if another static
// initializer calls in early.
FileDialogRunner& runner() {
    static FileDialogRunner current = run_qt_file_dialog;
    return current;
}

}  // namespace

FileDialogRunner set_file_dialog_runner(FileDialogRunner replacement) {
    // The earlier runner is moved out and returned, so a caller can put it back later. An empty
    // replacement reinstates the Qt dialog, which keeps the stored runner callable.
    FileDialogRunner before = std::move(runner());
    runner() = replacement ? std::move(replacement) : FileDialogRunner(run_qt_file_dialog);
    return before;
}

namespace {
bool is_folder(const std::string& path) { return !path.empty() && QFileInfo(to_qstring(path)).isDir(); }
}  // namespace

std::string dialog_start_folder(const FileDialogRequest& request) {
    if (is_folder(request.initial_folder)) return request.initial_folder;
    if (is_folder(file_dialog_state.last_folder)) return file_dialog_state.last_folder;
    return to_bytes(QDir::homePath());
}

std::string documents_folder() {
    return to_bytes(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

int ask_file_name(FileKindPath& record, int filter_id, int type, bool propose_name,
                  const std::string& title) {
    // Batch runs and automation clients never see a dialog: nobody would answer it.
    if (error_state.batch_mode != 0 || error_state.started_for_automation != 0) return 1;
    // Both marks must still be set: after one confirmed open or save, the record's own folder
    // counts again.
    const bool first_use =
        file_dialog_state.first_open_pending && file_dialog_state.first_save_pending;
    const FileDialogRequest request = make_file_dialog_request(
        record, filter_id, type, propose_name, title, first_use,
        first_use ? documents_folder() : std::string{});
    const std::optional<std::string> chosen = runner()(request);
    // A path whose parts do not fit the record ends like a cancel: the name is emptied, 0 is
    // returned, and neither the last folder nor the marks change.
    if (!chosen || !store_chosen_path(record, *chosen)) {
        record.name[0] = '\0';
        return 0;
    }
    note_chosen(*chosen);
    if (type == kOpenFileDialog) {
        file_dialog_state.first_open_pending = false;
    } else {
        file_dialog_state.first_save_pending = false;
    }
    return 1;
}

CJovFileDialog::CJovFileDialog(bool open, std::string default_extension, std::string file_name,
                               bool overwrite_prompt, std::string filter, std::string title) {
    if (file_name.size() > kMaxPath) file_name.resize(kMaxPath);
    file_name_ = std::move(file_name);
    request_.type = open ? kOpenFileDialog
                         : (overwrite_prompt ? kSaveFileDialog : kSaveFileDialogNoPrompt);
    request_.filters = parse_file_filters(filter);
    request_.selected_filter = request_.filters.empty() ? 0 : 1;
    // The request holds the extension without its dot: ".csv" becomes "csv". Only one leading dot
    // is removed.
    if (!default_extension.empty() && default_extension.front() == '.') {
        default_extension.erase(0, 1);
    }
    request_.default_extension = std::move(default_extension);
    request_.title = std::move(title);
    // Splits the proposal at its last slash: "/data/a.csv" gives the name "a.csv" and the folder
    // "/data/". Without a slash the initial folder is left alone, and the runner's fallback
    // folders apply.
    const std::size_t slash = file_name_.find_last_of('/');
    request_.proposed_name =
        slash == std::string::npos ? file_name_ : file_name_.substr(slash + 1);
    if (slash != std::string::npos) request_.initial_folder = file_name_.substr(0, slash + 1);
}

int CJovFileDialog::DoModal() {
    // Works on a copy, so the Documents folder replaces the initial folder for this run only and
    // request_ stays as it was set up.
    FileDialogRequest request = request_;
    if (file_dialog_state.first_open_pending && file_dialog_state.first_save_pending) {
        const std::string documents = documents_folder();
        if (!documents.empty()) request.initial_folder = documents;
    }
    // Preset so that FilterIndex() reports the preselected entry if the runner sets none. The
    // index is read back before the cancel check and is therefore updated on a cancel too.
    file_dialog_state.chosen_filter = request.selected_filter;
    const std::optional<std::string> chosen = runner()(request);
    filter_index_ = file_dialog_state.chosen_filter;
    if (!chosen) return 2;
    file_name_ = *chosen;
    note_chosen(file_name_);
    return 1;
}

std::string CJovFileDialog::FileTitle() const {
    const std::size_t slash = file_name_.find_last_of('/');
    return slash == std::string::npos ? file_name_ : file_name_.substr(slash + 1);
}

bool delete_files(const std::string& path, bool to_trash) {
    const QFileInfo info(to_qstring(path));
    QDir folder = info.dir();
    const QString pattern = info.fileName();
    // A path that ends in a slash has no file name part, so nothing is deleted.
    if (pattern.isEmpty()) return false;
    // NoDotAndDotDot matters for a pattern such as "*": with "." and ".." in the list, the folder
    // itself and its parent would be up for deletion.
    const QStringList matches = folder.entryList(
        QStringList{pattern}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
    if (matches.isEmpty()) return false;
    bool all = true;
    // One failure does not stop the loop; the remaining matches are still tried and the result
    // turns false.
    for (const QString& match : matches) {
        const QString full = folder.filePath(match);
        bool removed;
        if (to_trash) {
            // isDir() follows symbolic links, hence the extra test below: a link to a folder is
            // removed as a file, and the folder it points to keeps its contents.
            removed = QFile::moveToTrash(full);
        } else if (QFileInfo(full).isDir() && !QFileInfo(full).isSymLink()) {
            removed = QDir(full).removeRecursively();
        } else {
            removed = QFile::remove(full);
        }
        all = all && removed;
    }
    return all;
}

}  // namespace jov::fw

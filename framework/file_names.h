// Open and save dialogs and file-name utilities. Every file dialog starts from the last folder
// and name remembered for its kind of file (platform/file_kind_path.h) and writes the chosen
// path back there. The request is made here without Qt; framework/file_dialog.h shows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_kind_path.h"

namespace jov::fw {

// Dialog types.
inline constexpr int kOpenFileDialog = 0;
inline constexpr int kSaveFileDialog = 1;          // asks before replacing a file
inline constexpr int kSaveFileDialogNoPrompt = 2;  // replaces without asking
// The export filters: a first export proposes the name "Export1".
inline constexpr int kCsvFilterId = 5054;
inline constexpr int kCsvXmlFilterId = 5055;
// The filters of program files and of command-program files.
inline constexpr int kProgramFilterId = 5050;
inline constexpr int kProgramCommandsFilterId = 5053;

struct FileFilter {
    std::string description;  // e.g. "Comma Separated Values (*.CSV)"
    std::string pattern;      // e.g. "*.csv"
};

// What an open or save dialog shows.
struct FileDialogRequest {
    int type = kOpenFileDialog;
    std::vector<FileFilter> filters;
    int selected_filter = 0;        // from 1; 0 when none is selected
    std::string proposed_name;      // name and extension, or empty
    std::string initial_folder;
    std::string default_extension;  // without its dot
    std::string title;
};

// The filter list of a string id ("description|pattern|..."); empty when there is none.
std::string_view file_filter_text(int filter_id);
// Adds or replaces the filter list of a string id (the export lists are built in).
void set_file_filter_text(int filter_id, std::string text);
// Cuts a filter list at every "|" into description and pattern pairs; a description without
// a pattern is dropped.
std::vector<FileFilter> parse_file_filters(std::string_view text);

// The request for a dialog on `record`: the filters of `filter_id` with the one of the
// record's extension selected (added when missing), the proposed name, the initial folder
// (`documents_folder` while no file was opened or saved yet and one is given). Fills in the
// name "Export1" on an export's first use. Internal error 41 when the filter id has no text.
FileDialogRequest make_file_dialog_request(FileKindPath& record, int filter_id, int type,
                                           bool propose_name, std::string title,
                                           bool first_use,
                                           const std::string& documents_folder);

// Splits `path` into the record's drive (always empty here), folder (with its final "/"),
// name and extension (from the last "." of the file name, with the dot). False, with the
// record unchanged, when a piece does not fit.
bool store_chosen_path(FileKindPath& record, std::string_view path);
// The record's pieces joined into one path.
std::string file_kind_path_string(const FileKindPath& record);

// True when drive, folder, name and extension are all equal, letter case counting.
bool compare_file_kind_paths(const FileKindPath& a, const FileKindPath& b);
// Compares the name-and-extension parts of two paths, folders ignored, as ordinary strings
// (letter case ignored when asked); 0 when equal.
int compare_file_names(std::string_view a, std::string_view b, bool ignore_case);


}  // namespace jov::fw

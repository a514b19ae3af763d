/*
 * Turns a stored file record and a filter text into a dialog request, and splits a chosen path
 * back into the record. A filter id leads to a text in a table that can be changed at run time,
 * and the text is parsed into description and pattern pairs. Record pieces are fixed-size,
 * terminated character arrays: the folder keeps its trailing slash and the extension its leading
 * dot, so joining the pieces in order restores the path. The comparisons at the end work on whole
 * records or on bare file names.
 */
#include "framework/file_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "core/errors.h"

namespace jov::fw {
namespace {

std::map<int, std::string>& filter_texts() {
    static std::map<int, std::string> texts = {
        {kCsvFilterId, "Comma Separated Values (*.CSV)|*.csv|"},
        {kCsvXmlFilterId, "Comma Separated Values (*.CSV)|*.csv|XML (*.XML)|*.xml|"},
        {kProgramFilterId, "Program Files (*.JOV)|*.jov|"},
        {kProgramCommandsFilterId, "Command Files (*.JOV)|*.jov|(*.CMD)|*.cmd|"},
    };
    return texts;
}

template <std::size_t N>
bool copy_piece(char (&to)[N], std::string_view from) {
    // One element is reserved for the terminator, so at most N - 1 characters fit. A longer piece
    // is refused whole and the target keeps its content.
    if (from.size() >= N) return false;
    // An empty view may have no data at all; memcpy must not be handed that pointer.
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
    to[from.size()] = '\0';
    return true;
}

std::string_view file_name_part(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The view points into the table's own string, so it must not be kept across a
// set_file_filter_text call for the same id.
std::string_view file_filter_text(int filter_id) {
    const auto it = filter_texts().find(filter_id);
    return it == filter_texts().end() ? std::string_view{} : std::string_view(it->second);
}

void set_file_filter_text(int filter_id, std::string text) {
    filter_texts()[filter_id] = std::move(text);
}

std::vector<FileFilter> parse_file_filters(std::string_view text) {
    std::vector<std::string> items;
    // A closing bar leaves the text empty and ends the loop without an extra item: "A|*.a|" gives
    // "A" and "*.a".
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        items.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    std::vector<FileFilter> filters;
    // Takes items in pairs; an unpaired last one is dropped, so "A|*.a|B" yields one filter.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        filters.push_back({items[i], items[i + 1]});
    }
    return filters;
}

FileDialogRequest make_file_dialog_request(FileKindPath& record, int filter_id, int type,
                                           bool propose_name, std::string title,
                                           bool first_use,
                                           const std::string& documents_folder) {
    const std::string_view text = file_filter_text(filter_id);
    // An unknown id and an empty text both end here, as a request needs a filter text to start
    // from.
    if (text.empty()) fatal_internal_error(41);

    FileDialogRequest request;
    request.type = type;
    request.title = std::move(title);
    request.filters = parse_file_filters(text);
    const std::string extension = record.extension;
    for (std::size_t i = 0; i < request.filters.size(); ++i) {
        const std::string& pattern = request.filters[i].pattern;
        // Compares the pattern without its first character: "*.csv" matches the extension ".csv".
        // An empty pattern is ruled out first because compare() throws for a position past the
        // end. There is no break, so the last match wins.
        if (!pattern.empty() && pattern.compare(1, std::string::npos, extension) == 0) {
            request.selected_filter = static_cast<int>(i) + 1;
        }
    }
    // An extension the filters lack gets its own entry: ".txt" against a single CSV filter adds
    // "*.txt" as entry 2 and selects it.
    if (!extension.empty() && request.selected_filter == 0) {
        request.filters.push_back({"(*" + extension + ")", "*" + extension});
        request.selected_filter = static_cast<int>(request.filters.size());
    }
    if (propose_name && (filter_id == kCsvFilterId || filter_id == kCsvXmlFilterId) &&
        record.name[0] == '\0') {
        // The default name goes into the caller's record, not just into the request, which is why
        // the record is taken by non-const reference.
        copy_piece(record.name, "Export1");
    }
    if (propose_name) request.proposed_name = std::string(record.name) + record.extension;

    std::string folder = record.folder;
    // Drops the trailing slash, "/data/" to "/data", but leaves the root "/" whole.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    request.initial_folder = std::string(record.drive) + folder;
    if (first_use && !documents_folder.empty()) request.initial_folder = documents_folder;
    // Relies on the record's extension starting with a dot; the request takes it without one.
    if (!extension.empty()) request.default_extension = extension.substr(1);
    return request;
}

bool store_chosen_path(FileKindPath& record, std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    const std::string_view file = file_name_part(path);
    // The last dot decides: "/data/run.tar.gz" splits into "/data/", "run.tar" and ".gz", while
    // ".profile" is a name with no extension.
    const std::size_t dot = file.find_last_of('.');
    // A leading dot starts a hidden file's name, not its extension.
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view name = has_extension ? file.substr(0, dot) : file;
    const std::string_view extension = has_extension ? file.substr(dot) : std::string_view{};
    // All three sizes are checked before the first copy, so a refused path leaves the record
    // untouched rather than half replaced.
    if (folder.size() >= sizeof record.folder || name.size() >= sizeof record.name ||
        extension.size() >= sizeof record.extension) {
        return false;
    }
    // The folder piece already holds everything up to the last slash, so an old drive left here
    // would be put in front of the new path.
    copy_piece(record.drive, "");
    copy_piece(record.folder, folder);
    copy_piece(record.name, name);
    copy_piece(record.extension, extension);
    return true;
}

std::string file_kind_path_string(const FileKindPath& record) {
    return std::string(record.drive) + record.folder + record.name + record.extension;
}

// True means equal. Pieces are compared one by one and case-sensitively, so records that join to
// the same string but are split differently count as different.
bool compare_file_kind_paths(const FileKindPath& a, const FileKindPath& b) {
    return std::strcmp(a.drive, b.drive) == 0 && std::strcmp(a.folder, b.folder) == 0 &&
           std::strcmp(a.name, b.name) == 0 && std::strcmp(a.extension, b.extension) == 0;
}

int compare_file_names(std::string_view a, std::string_view b, bool ignore_case) {
    const std::string_view x = file_name_part(a);
    const std::string_view y = file_name_part(b);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 non-negative, which std::tolower requires, and sorts them
        // after ASCII.
        int c = static_cast<unsigned char>(x[i]);
        int d = static_cast<unsigned char>(y[i]);
        if (ignore_case) {
            c = std::tolower(c);
            d = std::tolower(d);
        }
        // Digits are compared as characters, so "run2" sorts after "run10" and the result is 1.
        if (c != d) return c < d ? -1 : 1;
    }
    // With equal beginnings the shorter name comes first: "run" against "run2" gives -1.
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

}  // namespace jov::fw

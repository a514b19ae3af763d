// Project-ID texts of database groups' elements: typed lists of IDs and ranges, files
// of IDs and "SQL|" queries through the database link, turned into lists of positive
// integers; with them the project count, the group of a project, unique element names, the
// project-entry look-ups and a wildcard file listing.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fnmatch.h>
#include <optional>

#include "core/consent.h"
#include "core/errors.h"
#include "database/extraction_connection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The most IDs one project-ID text may list: a range beyond it is refused instead of filling
// memory.
constexpr std::size_t kMaxProjectIds = 1000000;
// The largest file of IDs or of a statement that is read: room for the most IDs one per line.
constexpr std::uint64_t kMaxProjectIdFileSize = 16u << 20;

// The characters allowed once ExpandProjectIdSpec has taken out blanks and tabs. After this check
// read_id can count on plain digits, since commas and dashes are split off before it is called.
const char kAllowed[] = "0123456789,-";
const char kInvalidIds[] =
    "Invalid project IDs (%s). Please enter individual IDs or ranges separated by commas (e.g., 1-5,7,9,11-15). Project IDs must be greater than or equal to one.";
const char kNoIdsInFile[] =
    "No valid project IDs found in file: %s. Please enter individual IDs or ranges separated by commas (e.g., 1-5,7,9,11-15). IDs may be entered on multiple lines. Project IDs must be greater than or equal to one.";
const char kNoIdsFromQuery[] =
    "The query was invalid or it returned no valid project IDs. Please enter an SQL statement directly or file name that contains an SQL statement that selects a set of project IDs.";
const char kNoIds[] =
    "No valid project IDs found (%s). Please enter individual IDs or ranges separated by commas (e.g., 1-5,7,9,11-15). Project IDs must be greater than or equal to one.";

// The format with its one "%s" replaced by the text (which may itself hold "%").
std::string fill(const char* format, const std::string& text) {
    std::string out = format;
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

// Works byte by byte and keeps the length, so a position found in the lowered copy is also right
// in the original text; before_ids_marker and ExpandProjectIdSpec rely on that.
std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 give where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Searches again from the start after each replacement, so runs shrink completely: ",,,," ends as
// ",". The new text must not contain the text searched for, and that must not be empty, or the
// loop would never end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    std::size_t at;
    while ((at = s.find(from)) != std::string::npos) s.replace(at, from.size(), to);
}

std::string cut_comment(const std::string& line) {
    const std::size_t at = line.find("//");
    return at == std::string::npos ? line : line.substr(0, at);
}

// Expects text already in lower case, and accepts an extension anywhere in it, not only at the
// end.
bool names_file(const std::string& lowered) {
    return lowered.find(".csv") != std::string::npos || lowered.find(".txt") != std::string::npos ||
           lowered.find(".sql") != std::string::npos;
}

// The text before the first "|IDS|" (in any case).
std::string before_ids_marker(const std::string& text) {
    const std::size_t at = lower(text).find("|ids|");
    return at == std::string::npos ? text : text.substr(0, at);
}

// The decimal value of a part of a list; false when it is not a number in 1..INT_MAX.
bool read_id(const std::string& digits, std::int64_t& value) {
    // Leading zeros are accepted ("007" gives 7), while an empty part leaves the value at 0 and is
    // refused by the last test.
    value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit value from overflowing however long the part
        // is: 2147483647 passes, 2147483648 is refused.
        if (value > INT_MAX) return false;
    }
    return value > 0;
}

}  // namespace

// Joins the lines of a file into one text. Comments are cut line by line before joining, because
// afterwards a "//" would swallow all later lines as well: "1,2 // old" followed by "5-7" gives
// "1,2 ,5-7,". Lists are joined by commas so that a line end separates IDs, statements by blanks
// so that words of two lines do not run together.
std::string join_project_id_lines(const std::string& bytes, bool statement) {
    std::string joined;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        joined += cut_comment(line);
        joined += statement ? " " : ",";
    }
    return joined;
}

// Builds the comma-ended list "3,5," from the first column of the rows. One value that cannot be
// an ID by its type or size empties the list and fails the whole result; rows without columns are
// passed over.
bool project_ids_from_rows(const db::SelectResult& rows, std::string& text) {
    text.clear();
    for (const std::vector<db::FieldValue>& row : rows) {
        if (row.empty()) continue;
        const db::FieldValue& v = row[0];
        std::int64_t id;
        // The value as the 32-bit ID it is stored as; one out of that range is no ID.
        const bool in_range = v.number > -2147483649.0 && v.number < 4294967296.0;
        if (v.kind == db::FieldValue::Kind::Integer && in_range) {
            // Values from 2147483648 up wrap to negative IDs, so 4294967295 becomes -1, which
            // ParseProjectIds later refuses. The step through 64 bits is needed because converting
            // a negative floating-point value straight to an unsigned type is undefined.
            id = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v.number)));
        } else if (v.kind == db::FieldValue::Kind::Real && !v.decimal_column && v.number > -2147483649.0 &&
                   v.number < 2147483648.0) {
            // The fraction is dropped, so 7.9 becomes 7.
            id = static_cast<std::int32_t>(v.number);
        } else {
            text.clear();
            return false;
        }
        const std::string item = std::to_string(id) + ",";
        // Repeated IDs are left out. The comma put in front of both texts makes whole items match:
        // without it, "2," would be found inside "12,".
        if (("," + text).find("," + item) == std::string::npos) text += item;
    }
    return true;
}

namespace {

// Whether the text of a "SQL|" entry names a file holding the statement rather than being the
// statement: it ends with one of the file extensions and is not itself a SELECT, so a statement
// that merely mentions such a name is run as a statement.
bool names_statement_file(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    if (first == std::string::npos || last - first + 1 < 4) return false;
    const std::string trimmed = lower(text.substr(first, last - first + 1));
    const std::string tail = trimmed.substr(trimmed.size() - 4);
    if (tail != ".sql" && tail != ".txt" && tail != ".csv") return false;
    return trimmed.compare(0, 6, "select") != 0;
}

// Whether `path` lies in the folder of the workspace file or below it, with no way back out.
bool in_workspace_folder(const std::string& path, const std::string& workspace_path) {
    if (workspace_path.empty() || !is_absolute_path(path)) return false;
    std::string folder(path_directory(workspace_path));
    if (folder.empty() || !is_absolute_path(folder)) return false;
    // The closing slash stops a neighbour with a longer name from matching: "/work/a" would
    // otherwise also cover "/work/ab/ids.txt".
    if (folder.back() != '/') folder += '/';
    return path.compare(0, folder.size(), folder) == 0 && path.find("/../") == std::string::npos &&
           path.find("/./") == std::string::npos;
}

}  // namespace

// Asks for consent only if the portfolio needs it, and remembers a yes in AllowedWorkspaceTexts. A
// refusal is not remembered, so the next use of the same text asks again.
bool Portfolio::AllowWorkspaceText(WorkspaceConsentKind kind, const std::string& text) {
    if (!QueriesNeedConsent) return true;
    // Each statement and each file is asked about once a session; an earlier yes covers only
    // the very same text.
    const std::string key = (kind == WorkspaceConsentKind::Statement ? "S|" : "F|") + text;
    // The "S|" or "F|" in front keeps the two kinds apart, so a yes to reading a file does not
    // cover a statement with the same text.
    if (AllowedWorkspaceTexts.count(key) != 0) return true;
    if (!workspace_consent(kind, text)) return false;
    AllowedWorkspaceTexts.insert(key);
    return true;
}

// Gives the joined lines of the file, or no value when consent is refused or reading fails. An
// empty file is not a failure: it gives an empty text.
std::optional<std::string> Portfolio::ReadProjectIdFile(const std::string& path, bool statement) {
    // A file of this workspace's own folder is read as the workspace's own; any other is read
    // only once allowed.
    const std::string workspace_path = workspace_ != nullptr ? workspace_->pathName : std::string();
    if (!in_workspace_folder(path, workspace_path) && !AllowWorkspaceText(WorkspaceConsentKind::IdFile, path))
        return std::nullopt;
    std::string bytes;
    const int error = read_whole_file(path, bytes, kMaxProjectIdFileSize);
    if (error != 0) {
        // A missing file is reported by the caller as a file without IDs.
        if (error != ENOENT && error != ENOTDIR) show_warning(read_error_text(path, error));
        return std::nullopt;
    }
    return join_project_id_lines(bytes, statement);
}

// Turns any form of project-ID text into one plain list and sets kind to 0 for typed text, 1 for a
// file and 2 for a query. A list always ends with a comma, so an empty result means that a source
// was refused or failed, while "," means that nothing was listed; ParseProjectIds tells the two
// apart in mode 2.
std::string Portfolio::ExpandProjectIdSpec(const std::string& spec, int& kind) {
    const std::string lowered = lower(spec);
    const bool query = spec.find("SQL|") != std::string::npos;
    // "Use existing": the IDs a query gave when they were extracted stand for it; the query is
    // not run again.
    if (query && ExtractProjectDataOnRun == 0) {
        const std::size_t at = lowered.find("|ids|");
        if (at != std::string::npos) {
            // With "SQL|select id from p|IDS|3,5" only "3,5" is expanded, giving "3,5,". The inner
            // call sets kind for that text, so it is put back to 2 afterwards to keep the messages
            // about the query.
            std::string ids = ExpandProjectIdSpec(spec.substr(at + 5), kind);
            kind = 2;
            return ids;
        }
    }
    // The first four characters are dropped as the "SQL|" prefix, and extracted IDs behind the
    // marker do not belong to the statement.
    const std::string query_text = query ? before_ids_marker(spec.substr(std::min<std::size_t>(4, spec.size()))) : "";
    kind = (query ? names_statement_file(query_text) : names_file(lowered)) ? 1 : 0;
    std::string text;
    std::string statement;
    bool run_query = false;
    // Kind 1 covers two cases: a file of IDs, whose lines become the list, and a file holding a
    // statement, which still has to be run and then counts as kind 2.
    if (kind == 1) {
        // The path keeps its case: file names are case-sensitive here.
        const std::optional<std::string> joined = ReadProjectIdFile(query ? query_text : spec, query);
        if (!joined) return {};
        if (query) {
            statement = *joined;
            run_query = true;
        } else {
            text = *joined;
        }
    } else if (!query) {
        text = spec;
    } else {
        statement = query_text;
        run_query = true;
    }
    if (run_query) {
        // The statement keeps its case: quoted values and identifiers may depend on it.
        statement.erase(std::remove(statement.begin(), statement.end(), ';'), statement.end());
        const std::size_t first = statement.find_first_not_of(' ');
        const std::size_t last = statement.find_last_not_of(' ');
        statement = first == std::string::npos ? std::string() : statement.substr(first, last - first + 1);
        // The statement gets its final form before consent is asked, so the text shown, remembered
        // and run is the same one.
        replace_all(statement, "  ", " ");
        kind = 2;
        if (!AllowWorkspaceText(WorkspaceConsentKind::Statement, statement)) return {};
        db::SelectResult rows;
        if (!database_select_read_only(workspace_, Database, statement, rows)) return {};
        if (!project_ids_from_rows(rows, text)) {
            show_warning("Invalid data type for project ID field.");
            return {};
        }
    }
    text = cut_comment(text);
    // Blanks go before commas are collapsed, otherwise "1, ,2" would keep an empty item; this way
    // it becomes "1,2,". The comma added at the end closes the last item, as the parser takes only
    // what stands before a comma.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }), text.end());
    text += ",";
    replace_all(text, "--", "-");
    replace_all(text, ",,", ",");
    return text;
}

// Expands the text and adds its IDs to ids. Returns 1 with the count, 0 with count -1 for an
// invalid list, and in mode 2 also 2 for an empty text and -2 for a file or query that failed.
// Mode 0 refuses an empty list with a warning, mode 1 gives no warning about the list itself, and
// mode 2 still warns of invalid items. With append, the count includes the IDs already held;
// repeated IDs are kept, so "1-3,2" counts four.
int Portfolio::ParseProjectIds(const std::string& spec, std::vector<std::int32_t>& ids, int& count, int& kind,
                               int mode, bool append) {
    count = 0;
    kind = 0;
    if (mode == 2 && spec.empty()) return 2;
    const std::string text = ExpandProjectIdSpec(spec, kind);
    if (mode == 2) {
        if (kind != 0 && text.empty()) return -2;
        if (text == ",") return 2;
    }
    const auto invalid = [&] {
        if (mode != 1)
            show_warning(fill(kInvalidIds, spec));
        count = -1;
        return 0;
    };
    // Tested before the old IDs are cleared, so a forbidden character leaves ids as it was; an
    // invalid item found later leaves the IDs read up to there.
    if (text.find_first_not_of(kAllowed) != std::string::npos) return invalid();
    if (!append) ids.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) break;
        const std::string part = text.substr(start, comma - start);
        start = comma + 1;
        if (part.empty()) continue;
        const std::size_t dash = part.find('-');
        if (dash != std::string::npos) {
            const std::string a = part.substr(0, dash), b = part.substr(dash + 1);
            std::int64_t lo, hi;
            // Both ends must be valid IDs: "-5" has no first number, "5-" no second, and "1-2-3"
            // has a dash left in its second part, so all three are refused.
            if (b.find('-') != std::string::npos || !read_id(a, lo) || !read_id(b, hi)) return invalid();
            // A range typed backwards is accepted: "9-5" gives 5 to 9.
            if (hi < lo) std::swap(lo, hi);
            // Compares the length of the range with the room left before anything is added: with
            // 999998 IDs held, "1-2" fits and "1-3" is refused. The minimum keeps the unsigned
            // subtraction from wrapping when an appended list is already over the limit.
            if (static_cast<std::uint64_t>(hi - lo + 1) > kMaxProjectIds - std::min(ids.size(), kMaxProjectIds))
                return invalid();
            // The counter has 64 bits because a range may end at INT_MAX, where a 32-bit one would
            // overflow on the last step.
            for (std::int64_t id = lo; id <= hi; ++id) ids.push_back(static_cast<std::int32_t>(id));
        } else {
            std::int64_t id;
            if (!read_id(part, id)) return invalid();
            if (ids.size() >= kMaxProjectIds) return invalid();
            ids.push_back(static_cast<std::int32_t>(id));
        }
    }
    if (mode != 0 || !ids.empty()) {
        count = static_cast<int>(ids.size());
        return 1;
    }
    if (kind == 1)
        show_warning(fill(kNoIdsInFile, spec));
    else if (kind == 2)
        show_warning(kNoIdsFromQuery);
    else
        show_warning(fill(kNoIds, spec));
    count = -1;
    return 0;
}

// With all, each element counts as one project. Otherwise only included groups and elements count,
// and an element of a database group counts as many projects as its list has IDs. An invalid list
// makes the whole result -1.
int Portfolio::CountProjects(bool all, bool extracted) {
    int total = 0;
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        if (!all && !IsProjectIncluded(g, nullptr, 0)) continue;
        for (PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
            if (!all && !IsProjectIncluded(g, e, 0)) continue;
            if (all || !IsDatabaseGroup(g)) {
                ++total;
                continue;
            }
            std::string spec = e->ProjectIDs;
            const std::size_t marker = spec.find("|IDS|");
            if (marker != std::string::npos) {
                // For "SQL|select id from p|IDS|3,5,9" the stored IDs are counted, giving 3,
                // unless extracted is set; then the part before the marker is kept and the query
                // itself is expanded.
                if (spec.find("SQL|") != std::string::npos && !extracted)
                    spec = spec.substr(marker + 5);
                else
                    spec = spec.substr(0, marker);
            }
            std::vector<std::int32_t> scratch;
            int count = 0, kind = 0;
            if (ParseProjectIds(spec, scratch, count, kind, 2, false) == 0) return -1;
            total += std::max(count, 0);
        }
    }
    return total;
}

// Gives the first group, in portfolio order, with an element that lists the project. Mode 1 keeps
// invalid lists quiet and they are passed over, but expanding an element may still read its file
// or run its query.
PortfolioGroup* Portfolio::FindGroupOfProject(std::int32_t project_id) {
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        if (!IsDatabaseGroup(g)) continue;
        for (PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false)) {
            std::vector<std::int32_t> ids;
            int count = 0, kind = 0;
            if (ParseProjectIds(e->ProjectIDs, ids, count, kind, 1, false) == 1 &&
                std::find(ids.begin(), ids.end(), project_id) != ids.end())
                return g;
        }
    }
    return nullptr;
}

// Names are compared across all groups, not just one. With "Pump" taken, "Pump1" and then "Pump2"
// are tried; without a base the search starts at "Project 1". The element in skip is ignored, so
// an element being renamed can keep its own name.
std::string Portfolio::MakeUniqueElementName(const PortfolioElement* skip, const std::string& base) const {
    const auto taken = [&](const std::string& candidate) {
        for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g))
            for (const PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false))
                if (e != skip && e->Name == candidate) return true;
        return false;
    };
    const std::string stem = base.empty() ? "Project " : base;
    std::string candidate = base.empty() ? "Project 1" : base;
    int counter = 1;
    while (taken(candidate)) candidate = stem + std::to_string(counter++);
    return candidate;
}

namespace {

// Empty fields are kept, so positions stay fixed: "a||b" gives three fields, and an empty entry
// gives one empty field.
std::vector<std::string> fields_of(const std::string& entry) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = entry.find('|', start);
        fields.push_back(entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return fields;
}

// Reads the leading number, so "12x" gives 12. Text without a number gives 0, which callers cannot
// tell from a real 0.
std::int32_t int_of(const std::string& text) {
    try {
        return static_cast<std::int32_t>(std::stol(text));
    } catch (...) {
        return 0;
    }
}

}  // namespace

// With a name, the second field must equal it; without one, the second and third fields must be
// the model and project IDs. The result is the fourth field with flag, otherwise the first. It may
// be empty for a match too, so index tells whether an entry was found: -1 means none.
std::string Portfolio::FindProjectEntry(int& index, std::int32_t model_id, std::int32_t project_id,
                                        const std::string& name, bool flag) const {
    index = -1;
    for (std::size_t i = 0; i < ProjectEntries.size(); ++i) {
        const std::vector<std::string> f = fields_of(ProjectEntries[i]);
        const std::string f1 = f.size() > 1 ? f[1] : std::string();
        const bool match = name.empty() ? int_of(f1) == model_id && f.size() > 2 && int_of(f[2]) == project_id
                                        : f1 == name;
        if (!match) continue;
        index = static_cast<int>(i);
        const std::size_t want = flag ? 3 : 0;
        return want < f.size() ? f[want] : std::string();
    }
    return {};
}

bool Portfolio::FindProjectCodes(bool source, std::int32_t model_id, std::int32_t project_id, int& index,
                                 bool skip_codes, std::array<std::int32_t, kCategoryTypeCount>& codes) const {
    index = -1;
    const Portfolio& from = source && SourcePortfolio ? *SourcePortfolio : *this;
    for (std::size_t i = 0; i < from.ProjectCodeEntries.size(); ++i) {
        const std::vector<std::string> f = fields_of(from.ProjectCodeEntries[i]);
        if (f.size() < 2 || int_of(f[0]) != model_id || int_of(f[1]) != project_id) continue;
        index = static_cast<int>(i);
        if (!skip_codes)
            for (int k = 0; k < kCategoryTypeCount; ++k) {
                // The first two fields are the IDs, so the code of type k stands in field k + 2. A
                // type gets -1 when its flag in this portfolio is not 2 or its field is empty,
                // even if the entries come from the source portfolio.
                const std::size_t at = static_cast<std::size_t>(k) + 2;
                const bool coded = Categories.TypeFlags[static_cast<std::size_t>(k)] == 2 && at < f.size() &&
                                   !f[at].empty();
                codes[static_cast<std::size_t>(k)] = coded ? int_of(f[at]) : -1;
            }
        return true;
    }
    return false;
}

void Portfolio::PruneProjectEntries(bool clear, bool keep, const std::vector<std::string>& table_list) {
    if (clear) {
        ProjectEntries.clear();
        return;
    }
    // Row n of the table stands for entry n. Going backwards keeps the positions still to be
    // visited right after an erase.
    for (std::size_t n = table_list.size(); n-- > 0;) {
        const std::vector<std::string> f = fields_of(table_list[n]);
        const bool filled = f.size() > 2 && !f[2].empty();
        // With keep true the entries with a filled third field are erased, with keep false those
        // where it is empty.
        if (filled == keep && n < ProjectEntries.size())
            ProjectEntries.erase(ProjectEntries.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// Reads the number from a mark such as "(#12)": "Pump (#3)" gives 3. Only the first bracket of
// each sort is looked at; no mark, an unreadable number or a negative one gives 0.
int Portfolio::ParseCountSuffix(const std::string& text) {
    const std::size_t open = text.find('('), close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || close <= open + 2 || text[open + 1] != '#')
        return 0;
    const int n = int_of(text.substr(open + 2, close - open - 2));
    return n > 0 ? n : 0;
}

bool Portfolio::ListFiles(const std::string& wildcard, std::vector<std::string>& names) {
    names.clear();
    const std::filesystem::path pattern(wildcard);
    std::filesystem::path folder = pattern.parent_path();
    if (folder.empty()) folder = ".";
    const std::string mask = pattern.filename().string();
    std::error_code ec;
    // Only the last part of the wildcard is a pattern; the folder is taken literally. A folder
    // that cannot be opened yields no entries through the error code, and so the result false.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (fnmatch(mask.c_str(), name.c_str(), 0) == 0) names.push_back(name);
    }
    // The directory iterator promises no order, so the names are sorted.
    std::sort(names.begin(), names.end());
    return !names.empty();
}

}  // namespace jov

/*
 * Turns a help topic into a page number and opens a PDF at a given page in the desktop's default
 * viewer. A topic is matched to a section name through a fixed table, and a tab-separated text
 * file gives that section's page. For the viewer, the desktop entry of the default PDF program is
 * found and its Exec line is split into words, then rebuilt with the file and page in the form
 * that program takes. Lookups of section and page fall back to the contents section and page 1,
 * while the viewer steps give an empty result or false when they can't go on.
 */
#include "app/ui/shell/help_guide.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace jov {

namespace {

// Doubles as the answer for a topic that matches no row and, through the table's first row, as the
// first name guide_sections() returns.
constexpr char kContentsSection[] = "getting-started";

// The first row whose piece the topic holds names the section; the rows run from the most to
// the least particular.
struct TopicSection {
    const char* piece;
    const char* section;
};
// Pieces are found anywhere in the topic, with case respected, and the first hit wins, so moving a
// row can change the result. A topic holding both "PROGRAM" and "RUN" goes to "writing-a-program"
// because that row stands first.
constexpr TopicSection kTopicSections[] = {
    {"dev_getting_started", kContentsSection},
    {"POLICY", "the-policy-tree-and-policy-summary"},
    {"PROFILE", "reading-the-risk-profile"},
    {"RISKDIST", "reading-the-risk-profile"},
    {"FRACTDIST", "reading-the-risk-profile"},
    {"DIST_STATS", "reading-the-risk-profile"},
    {"TORNADO", "tornado-and-rainbow-diagrams"},
    {"CYCLONE", "tornado-and-rainbow-diagrams"},
    {"EVENTCMP", "tornado-and-rainbow-diagrams"},
    {"NOM_COMP", "tornado-and-rainbow-diagrams"},
    {"SENS", "tornado-and-rainbow-diagrams"},
    {"RAINBOW", "tornado-and-rainbow-diagrams"},
    {"PORTFOLIO", "portfolios"},
    {"BUBBLE", "portfolios"},
    {"XYTYPE", "portfolios"},
    {"BY_RATIO", "portfolios"},
    {"POTVAL", "portfolios"},
    {"VALRANGE", "portfolios"},
    {"OPTVAL", "portfolios"},
    {"EXCEL", "links-to-spreadsheets-and-databases"},
    {"SHEET", "links-to-spreadsheets-and-databases"},
    {"LINK", "links-to-spreadsheets-and-databases"},
    {"DATABASE", "links-to-spreadsheets-and-databases"},
    {"ODBC", "links-to-spreadsheets-and-databases"},
    {"_DB", "links-to-spreadsheets-and-databases"},
    {"GRID", "result-grids-and-endpoints"},
    {"ENDTYPE", "result-grids-and-endpoints"},
    {"ENDPOINT", "result-grids-and-endpoints"},
    {"FILTER", "result-grids-and-endpoints"},
    {"SORT", "result-grids-and-endpoints"},
    {"FT_", "fault-trees"},
    {"FAULT", "fault-trees"},
    {"CUTSET", "fault-trees"},
    {"TEXT_BLOCK", "writing-a-model"},
    {"TEXTTYPE", "writing-a-program"},
    {"PROGRAM", "writing-a-program"},
    {"EDIT_TEXT", "writing-a-program"},
    {"COMPILE", "writing-a-program"},
    {"RUN", "running-an-analysis"},
    {"ANALYSIS", "running-an-analysis"},
    {"VOIC", "running-an-analysis"},
    {"CONTEXT_MODEL", "writing-a-model"},
    {"INFL", "writing-a-model"},
    {"TREETYPE", "writing-a-model"},
    {"NODE", "writing-a-model"},
    {"OBJECTIVE", "writing-a-model"},
    {"UTILITY", "writing-a-model"},
    {"TOLERANCE", "writing-a-model"},
};

// How a viewer is told the page to open at.
enum class PageForm {
    kOptionBeforeFile,  // the option (with the page for "%d") just before the file
    kTwoWordsBeforeFile,  // the option, then the page, just before the file
    kPageAfterFile,     // the page as the word after the file
    kFileFragment,      // "<file>#<page>"
};
struct ViewerPages {
    const char* program;  // the program's file name
    PageForm form;
    const char* option;
};
// Names must equal the last path component of the Exec line's program exactly. A viewer without a
// row here gets no command at all, since its way of taking a page isn't known.
constexpr ViewerPages kViewerPages[] = {
    {"evince", PageForm::kOptionBeforeFile, "--page-index="},
    {"atril", PageForm::kOptionBeforeFile, "--page-index="},
    {"okular", PageForm::kTwoWordsBeforeFile, "--page"},
    {"zathura", PageForm::kOptionBeforeFile, "--page="},
    {"mupdf", PageForm::kPageAfterFile, ""},
    {"mupdf-x11", PageForm::kPageAfterFile, ""},
    {"mupdf-gl", PageForm::kPageAfterFile, ""},
    {"xpdf", PageForm::kPageAfterFile, ""},
    {"qpdfview", PageForm::kFileFragment, ""},
};

// The field codes that stand for the file (or a list of files, or their addresses).
bool is_file_field(const std::string& word) {
    return word == "%f" || word == "%F" || word == "%u" || word == "%U";
}

}  // namespace

// Returns the first Exec value of the main group with its string escapes undone, or an empty
// string if there is none. Tracking the group keeps out the Exec lines of other groups, such as an
// entry's extra actions.
std::string desktop_entry_exec(const std::string& entry_text) {
    std::istringstream in(entry_text);
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        // A carriage return left at the end would make the group header comparison below fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // The whole key must match, so "Exec = x" is accepted once its trailing space is cut, but
        // "TryExec" is not.
        if (key != "Exec") continue;
        std::size_t first = equals + 1;
        while (first < line.size() && line[first] == ' ') ++first;
        // The escapes of a string value: \s \n \t \r and \\.
        std::string value;
        for (std::size_t i = first; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            switch (line[++i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            // An unknown escape keeps its backslash, because quoting is a second layer undone
            // later: \" must reach desktop_exec_words() intact.
            default: value += '\\'; value += line[i]; break;
            }
        }
        return value;
    }
    return {};
}

// Splits an Exec value into words without expanding field codes. An unclosed quote gives nullopt,
// while a blank value gives an empty list; pdf_viewer_command() refuses both.
std::optional<std::vector<std::string>> desktop_exec_words(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from the word's text so that "" in quotes still counts as an empty word. Closing
    // a quote doesn't end the word either: a"b c"d becomes the single word ab cd.
    bool in_word = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '"') {
            // A quoted word: a backslash takes the next character as it is.
            in_word = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '"') {
                    closed = true;
                    break;
                }
                if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                word += exec[i];
            }
            if (!closed) return std::nullopt;
        } else {
            in_word = true;
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// With "evince %U", file /tmp/g.pdf and page 12, the program is evince and the arguments are
// "--page-index=12" and "/tmp/g.pdf". The file stays one argument even if its path holds spaces.
std::optional<ViewerCommand> pdf_viewer_command(const std::string& exec, const std::string& file, int page) {
    const std::optional<std::vector<std::string>> words = desktop_exec_words(exec);
    if (!words || words->empty()) return std::nullopt;
    const std::string& program = words->front();
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole word is the
    // name.
    const std::string name = program.substr(program.find_last_of('/') + 1);
    const ViewerPages* viewer = nullptr;
    for (const ViewerPages& v : kViewerPages)
        if (name == v.program) viewer = &v;
    if (viewer == nullptr) return std::nullopt;

    const std::string number = std::to_string(page < 1 ? 1 : page);
    std::vector<std::string> file_words;
    switch (viewer->form) {
    case PageForm::kOptionBeforeFile: file_words = {viewer->option + number, file}; break;
    case PageForm::kTwoWordsBeforeFile: file_words = {viewer->option, number, file}; break;
    case PageForm::kPageAfterFile: file_words = {file, number}; break;
    case PageForm::kFileFragment: file_words = {file + "#" + number}; break;
    }
    ViewerCommand command{program, {}};
    bool placed = false;
    for (std::size_t i = 1; i < words->size(); ++i) {
        const std::string& w = (*words)[i];
        if (is_file_field(w)) {
            // Only the first file field is replaced; later ones are dropped so the file isn't
            // passed twice.
            if (!placed) command.arguments.insert(command.arguments.end(), file_words.begin(), file_words.end());
            placed = true;
            continue;
        }
        // Other field codes (the icon, the name, the entry's file) are left out; "%%" is "%".
        if (w.size() == 2 && w[0] == '%') {
            if (w[1] == '%') command.arguments.emplace_back("%");
            continue;
        }
        std::string argument;
        // Codes inside a longer word are removed and the rest is kept: "--name=%c" becomes
        // "--name=" and "100%%" becomes "100%". A single % at the end of the word stays.
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (w[k] == '%' && k + 1 < w.size()) {
                if (w[++k] == '%') argument += '%';
                continue;
            }
            argument += w[k];
        }
        command.arguments.push_back(argument);
    }
    // An Exec line without a separate file field still has to receive the file, so it goes last.
    if (!placed) command.arguments.insert(command.arguments.end(), file_words.begin(), file_words.end());
    return command;
}

// Blocks the caller while xdg-mime runs, for up to the timeout. Each failure returns an empty
// string, which pdf_viewer_command() then turns into nullopt.
std::string default_pdf_viewer_exec() {
    constexpr int kQueryTimeoutMs = 5000;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        // Waits for the killed process to end before the QProcess object is destroyed.
        query.waitForFinished();
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), 0, 0);
    // The id must be a bare file name, as it is looked up relative to the applications folders.
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains(QLatin1Char('/'))) return {};
    // An entry in a subfolder of "applications" has an id with '-' for the folder separator.
    QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    // One dash is replaced per try, from the left, until a file is found: a-b-c.desktop is tried
    // as a/b-c.desktop, then a-b/c.desktop.
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); entry.isEmpty() && dash > 0;
         dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        QString in_folder = id;
        in_folder[dash] = QLatin1Char('/');
        entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, in_folder);
    }
    QFile file(entry);
    if (entry.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    return desktop_entry_exec(file.readAll().toStdString());
}

// True means only that the process was started, not that the viewer could show the page.
bool start_pdf_viewer_at_page(const std::string& file, int page) {
    const std::optional<ViewerCommand> command = pdf_viewer_command(default_pdf_viewer_exec(), file, page);
    if (!command) return false;
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(command->program));
    if (program.isEmpty()) return false;
    QStringList arguments;
    for (const std::string& a : command->arguments) arguments << QString::fromStdString(a);
    // The viewer is started directly with its argument list: no shell reads the words.
    return QProcess::startDetached(program, arguments);
}

std::string guide_section_of_topic(const std::string& topic) {
    for (const TopicSection& row : kTopicSections)
        if (topic.find(row.piece) != std::string::npos) return row.section;
    return kContentsSection;
}

// Lists each section once, in the order of its first row in the table.
std::vector<std::string> guide_sections() {
    std::vector<std::string> sections;
    for (const TopicSection& row : kTopicSections)
        if (std::find(sections.begin(), sections.end(), row.section) == sections.end())
            sections.emplace_back(row.section);
    return sections;
}

// Expects lines of section, tab, page. A file that can't be opened yields no lines and so page 1.
int guide_page_of_section(const std::string& topics_path, const std::string& section) {
    std::ifstream in(topics_path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, section) != 0 || tab != section.size()) continue;
        int page = 0;
        const char* first = line.data() + tab + 1;
        const char* last = line.data() + line.size();
        // Parsing stops at the first non-digit, so the '\r' that binary mode leaves in "12\r" does
        // no harm. The first line for the section decides: if its number is missing, below 1 or
        // too large for an int, the result is 1 and no later line is tried.
        if (std::from_chars(first, last, page).ec == std::errc() && page >= 1) return page;
        return 1;
    }
    return 1;
}

}  // namespace jov

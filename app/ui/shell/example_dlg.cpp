/*
 * Finds the installed example workspaces and runs the modal dialog that pages through them.
 * DoModal builds the list, gives up when it is empty, and otherwise has InitDialog fill the first
 * page before the event loop starts. The list, the index of the page's first example and the
 * per-slot pictures are the shared state: a column shows the entry at page start plus column. Page
 * changes therefore move the start first, then drop the cached pictures, then refill the columns.
 * Leaving through Open or through reject copies the check box into its member, where the caller
 * reads it.
 */
#include "app/ui/shell/example_dlg.h"
#include "app/ui/shell/desktop_app.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "framework/text.h"
#include "platform/files.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

namespace fs = std::filesystem;

constexpr int kDialogWidth = 600;   // dialog units
constexpr int kDialogHeight = 375;
constexpr int kPictureWidth = 130;
constexpr int kPictureHeight = 120;
constexpr int kDescriptionPoints = 9;
// SecondPicturePath cuts this ending off by its length of six characters, so a longer or shorter
// one needs the count there changed too.
constexpr char kFirstPictureEnd[] = "_0.bmp";
constexpr char kSecondPictureEnd[] = "_1.bmp";

std::string lower_case(std::string s) {
    // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
    // values, which bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The part of the name from its last ".", or "" when it has none.
std::string extension_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/opt/jov.2/README" gives "" and not
    // ".2/README".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

bool is_file(const std::string& path) {
    std::error_code error;
    // The overload with an error code answers false for a missing or unreachable path instead of
    // throwing.
    return fs::is_regular_file(path, error);
}

// The largest list or description file of the examples read.
constexpr std::uint64_t kMaxExampleTextSize = std::uint64_t{16} << 20;

// Reads a text file line by line (a carriage return before a line feed is dropped, as a text
// stream does); false when it is no regular file or cannot be read.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (read_whole_file(path, text, kMaxExampleTextSize) != 0) return false;
    std::string_view rest(text);
    // A final line feed adds no empty line, but one in the middle does: "a\r\n\r\nb\n" gives "a",
    // "" and "b". An empty file succeeds with no lines.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

QString control_name(int id) { return QStringLiteral("Control%1").arg(id); }

QPixmap load_bitmap(const std::string& path) {
    QImage image;
    // A picture that fails to load comes back as a null pixmap, which ShowPicture takes as the
    // sign to try the example's other picture.
    if (!image.load(QString::fromStdString(path), "BMP")) return {};
    return QPixmap::fromImage(image);
}

}  // namespace

std::string ExampleEntry::SecondPicturePath() const {
    // Swaps the six characters of "_0.bmp" for the second ending: "Navigator/Tree_0.bmp" becomes
    // "Navigator/Tree_1.bmp". A path shorter than that ending is returned unchanged. Whether the
    // second file exists is not checked here.
    if (picture_path.size() < 6) return picture_path;
    return picture_path.substr(0, picture_path.size() - 6) + kSecondPictureEnd;
}

std::string examples_not_found_text(const std::string& installation_folder) {
    // The folder must end in a slash, as "Examples" is appended directly: "/opt/jov/" reads
    // "/opt/jov/Examples."
    return "Example files not found in " + installation_folder +
           "Examples. Try re-installing Jov or contact Quorvane support.";
}

CExampleDlg::CExampleDlg(QWidget* parent, std::string installation_folder)
    : fw::Dialog(parent), installation_folder_(std::move(installation_folder)) {
    // The paths below are built by plain concatenation, so the slash is added once here; an empty
    // folder stays empty and makes the examples folder relative.
    if (!installation_folder_.empty() && installation_folder_.back() != '/')
        installation_folder_ += '/';
    examples_folder_ = installation_folder_ + "Examples/";
    setObjectName("ExampleDlg");
    setWindowTitle(QString::fromLatin1(kExamplesCaption));

    auto* layout = new QVBoxLayout(this);
    hint_ = new QLabel(this);
    hint_->setObjectName(control_name(kExampleHint));
    hint_->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint_);

    // The row has no parent until addLayout takes it further down; the widgets in it are owned by
    // the dialog or their group box from the start.
    auto* row = new QHBoxLayout;
    previous_ = new QPushButton(QStringLiteral("<<<"), this);
    previous_->setObjectName(control_name(kExamplePreviousPage));
    row->addWidget(previous_, 0, Qt::AlignVCenter);
    QFont description_font = font();
    description_font.setPointSize(kDescriptionPoints);
    for (int c = 0; c < kExamplesPerPage; ++c) {
        Column& column = columns_[c];
        column.group = new QGroupBox(this);
        column.group->setObjectName(control_name(kExampleGroupFirst + 2 * c));
        auto* inner = new QVBoxLayout(column.group);
        column.picture = new QToolButton(column.group);
        column.picture->setObjectName(control_name(kExamplePictureFirst + c));
        column.picture->setMinimumSize(fw::DialogUnitsX(*this, kPictureWidth),
                                       fw::DialogUnitsY(*this, kPictureHeight));
        inner->addWidget(column.picture, 0, Qt::AlignHCenter);
        column.text = new QLabel(column.group);
        column.text->setObjectName(control_name(kExampleTextFirst + 2 * c));
        column.text->setWordWrap(true);
        column.text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column.text->setFont(description_font);
        inner->addWidget(column.text, 1);
        column.open = new QPushButton(QStringLiteral("Open"), column.group);
        column.open->setObjectName(control_name(kExampleOpenFirst + c));
        inner->addWidget(column.open, 0, Qt::AlignHCenter);
        row->addWidget(column.group, 1);
        // The column number is captured by value, because the loop variable is gone by the time a
        // click arrives.
        connect(column.open, &QPushButton::clicked, this, [this, c] { OnOpen(c); });
        connect(column.picture, &QToolButton::clicked, this, [this, c] { OnPictureClicked(c); });
    }
    next_ = new QPushButton(QStringLiteral(">>>"), this);
    next_->setObjectName(control_name(kExampleNextPage));
    row->addWidget(next_, 0, Qt::AlignVCenter);
    layout->addLayout(row, 1);

    auto* bottom = new QHBoxLayout;
    dont_show_ = new QCheckBox(QStringLiteral("Don't show this at startup"), this);
    dont_show_->setObjectName(control_name(kExampleDontShow));
    bottom->addWidget(dont_show_);
    bottom->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName("CloseButton");
    bottom->addWidget(close_);
    layout->addLayout(bottom);
    connect(close_, &QPushButton::clicked, this, &CExampleDlg::reject);
    connect(next_, &QPushButton::clicked, this, &CExampleDlg::OnNextPage);
    connect(previous_, &QPushButton::clicked, this, &CExampleDlg::OnPreviousPage);
    resize(fw::DialogUnitsX(*this, kDialogWidth), fw::DialogUnitsY(*this, kDialogHeight));
}

// The widget pointers are not owning: Qt deletes the child widgets with the dialog.
CExampleDlg::~CExampleDlg() = default;

// ---- The list -------------------------------------------------------------------------------

void CExampleDlg::BuildList() {
    // The master list is loaded first, so its order leads and the folder scan can skip what it
    // already named.
    examples_.clear();
    LoadExamples(examples_folder_ + "Navigator/master.txt");
    // Then the folder's other workspaces, by name.
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened, or an error on the way, ends the scan without an exception;
    // names gathered until then are still used.
    for (fs::directory_iterator it(examples_folder_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (lower_case(extension_of(name)) == ".da") names.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the pages stable. The comparison is by
    // bytes: "Zoo.da" comes before "apple.da".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = examples_folder_ + name;
        if (!IsListed(path)) AddExample(path);
    }
    // A start kept from an earlier, longer list could point past the end of this one.
    page_start_ = 0;
}

void CExampleDlg::LoadExamples(const std::string& master_path) {
    std::vector<std::string> lines;
    if (!read_lines(master_path, lines)) return;  // no master list: the folder alone
    // A blank line yields the bare folder path, which has no ".da" extension and is dropped by
    // AddExample.
    for (const std::string& line : lines) AddExample(examples_folder_ + line);
}

void CExampleDlg::AddExample(const std::string& path) {
    if (lower_case(extension_of(path)) != ".da") return;
    const std::string base = NavigatorBase(path);
    ExampleEntry entry;
    entry.workspace_path = path;
    entry.description_path = base + ".txt";
    entry.picture_path = base + kFirstPictureEnd;
    // An example lacking one of these files is left out silently. The second picture is not
    // required, since ShowPicture can fall back on the first.
    if (!is_file(path) || !is_file(entry.description_path) || !is_file(entry.picture_path))
        return;
    std::vector<std::string> lines;
    if (!read_lines(entry.description_path, lines)) return;
    for (const std::string& line : lines) entry.description += line + "\r\n";
    // Taken before the push, so the position equals the index the entry is about to get.
    entry.position = static_cast<std::int32_t>(examples_.size());
    examples_.push_back(std::move(entry));
}

bool CExampleDlg::IsListed(const std::string& path) const {
    // Ignoring case keeps an example from appearing twice when the master list says "TREE.da" and
    // the folder holds "Tree.da".
    const std::string wanted = lower_case(path);
    return std::any_of(examples_.begin(), examples_.end(), [&](const ExampleEntry& e) {
        return lower_case(e.workspace_path) == wanted;
    });
}

std::string CExampleDlg::NavigatorBase(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension goes, and only from the name: "/x/Examples/Tree.v2.da" gives
    // "/x/Examples/Navigator/Tree.v2".
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
    return folder + "Navigator/" + name;
}

// ---- The dialog -----------------------------------------------------------------------------

int CExampleDlg::DoModal() {
    BuildList();
    if (examples_.empty()) {
        // exec() is not reached here, so the result is set by hand to make result() agree with the
        // returned value.
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    InitDialog();
    return exec();
}

// Relies on BuildList having set the page start to 0: the columns are compared with the whole
// count. The hint text is set here, replacing what a caller put there.
void CExampleDlg::InitDialog() {
    const int count = Count();
    previous_->setVisible(false);
    next_->setVisible(count > kExamplesPerPage);
    hint_text = kExamplesHint;
    ClearPictureCache();
    for (int c = 0; c < kExamplesPerPage; ++c) {
        ShowColumn(c, c < count);
        if (c < count) FillColumn(c);
    }
    close_->setFocus();
    MembersToControls();
}

void CExampleDlg::ShowColumn(int column, bool show) {
    const Column& c = columns_[column];
    c.group->setVisible(show);
    c.open->setVisible(show);
    c.picture->setVisible(show);
    c.text->setVisible(show);
}

// The column must have an example on this page, as the index is not checked; callers compare with
// the number left first.
void CExampleDlg::FillColumn(int column) {
    const ExampleEntry& entry = examples_[static_cast<std::size_t>(page_start_ + column)];
    QString text = fw::to_qstring(entry.description);
    // The description keeps "\r\n" line ends; the label gets plain line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    columns_[column].text->setText(text);
    ShowPicture(column);
}

// Cache cells are keyed by slot and toggle, not by example, so without this a new page would show
// the previous page's pictures.
void CExampleDlg::ClearPictureCache() {
    for (auto& slot : picture_cache_)
        for (QPixmap& picture : slot) picture = QPixmap();
    shown_.fill(QPixmap());
}

void CExampleDlg::ShowPicture(int slot) {
    if (slot < 0 || slot >= kExamplesPerPage) return;
    const int index = page_start_ + slot;
    if (index >= Count()) return;
    const ExampleEntry& entry = examples_[static_cast<std::size_t>(index)];
    // The toggle indexes a two-element array and must stay 0 or 1. The reference lets the load
    // below fill the cache in place.
    QPixmap& cell = picture_cache_[slot][entry.picture_toggle];
    if (cell.isNull()) {
        const std::string wanted =
            entry.picture_toggle == 0 ? entry.picture_path : entry.SecondPicturePath();
        const std::string other =
            entry.picture_toggle == 0 ? entry.SecondPicturePath() : entry.picture_path;
        cell = load_bitmap(wanted);
        // The fallback is stored under the wanted toggle, so with one picture present both toggle
        // values show it. If neither loads, the cell stays null and the next call tries again.
        if (cell.isNull()) cell = load_bitmap(other);
    }
    shown_[slot] = cell;
    QToolButton* button = columns_[slot].picture;
    button->setIcon(cell.isNull() ? QIcon() : QIcon(cell));
    // The icon size follows the bitmap; at the button's default size the picture would be scaled
    // down to a small icon.
    if (!cell.isNull()) button->setIconSize(cell.size());
}

QPixmap CExampleDlg::ShownPicture(int slot) const {
    return slot >= 0 && slot < kExamplesPerPage ? shown_[slot] : QPixmap();
}

void CExampleDlg::OnPictureClicked(int slot) {
    const int index = page_start_ + slot;
    if (slot < 0 || slot >= kExamplesPerPage || index >= Count()) return;
    ExampleEntry& entry = examples_[static_cast<std::size_t>(index)];
    // The toggle is kept in the entry, not in the slot, so an example still shows the chosen view
    // after paging away and back.
    entry.picture_toggle = entry.picture_toggle == 0 ? 1 : 0;
    ShowPicture(slot);
}

void CExampleDlg::OnNextPage() {
    if (Count() <= page_start_ + kExamplesPerPage) return;
    // The start moves in whole pages. With 7 examples it goes 0, 3, 6; at 6 one is left, so two
    // columns are hidden and the next button disappears.
    page_start_ += kExamplesPerPage;
    ClearPictureCache();
    const int left = Count() - page_start_;
    for (int c = 0; c < kExamplesPerPage; ++c) {
        ShowColumn(c, c < left);
        if (c < left) FillColumn(c);
    }
    previous_->setVisible(true);
    next_->setVisible(page_start_ + kExamplesPerPage < Count());
}

void CExampleDlg::OnPreviousPage() {
    if (page_start_ == 0) return;
    page_start_ = std::max(0, page_start_ - kExamplesPerPage);
    ClearPictureCache();
    // A page before another is always full.
    for (int c = 0; c < kExamplesPerPage; ++c) {
        ShowColumn(c, true);
        FillColumn(c);
    }
    // The page just left lies ahead, so there is a next page without counting.
    next_->setVisible(true);
    previous_->setVisible(page_start_ > 0);
}

void CExampleDlg::OnOpen(int column) {
    // Opening ends the dialog through done(), which does not pass through reject(), so the check
    // box is read here as well.
    ControlsToMembers();
    const int index = page_start_ + column;
    if (column < 0 || column >= kExamplesPerPage || index >= Count()) return;
    OpenExample(examples_[static_cast<std::size_t>(index)].workspace_path);
}

void CExampleDlg::OpenExample(const std::string& path) {
    // The file may have gone since the list was built; the dialog then stays open for another
    // choice.
    if (!is_file(path)) return;
    // The example replaces the open workspace after the save question (its windows close
    // first, as File Open does); a kept workspace keeps the example out.
    if ((!save_modified || save_modified()) && open_workspace) open_workspace(path);
    done(QDialog::Accepted);
}

void CExampleDlg::reject() {
    ControlsToMembers();
    fw::Dialog::reject();
}

void CExampleDlg::ControlsToMembers() {
    dont_show_at_startup = dont_show_->isChecked() ? 1 : 0;
}

void CExampleDlg::MembersToControls() {
    dont_show_->setChecked(dont_show_at_startup != 0);
    // The member itself is shortened, not just the shown text, and the limit counts bytes rather
    // than characters.
    if (hint_text.size() > kExamplesHintLimit) hint_text.resize(kExamplesHintLimit);
    hint_->setText(fw::to_qstring(hint_text));
}

}  // namespace jov

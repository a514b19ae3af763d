// The examples browser: the example workspaces of the installation, three to a page. Each
// example shows its description and a picture that a click toggles between its two views;
// its Open button replaces the open workspace with the example.
//
// The examples live in the installation's "Examples" folder (*.da). "Navigator/master.txt"
// there names them in display order, one file name per line; the other workspaces of the
// folder follow. An example needs its description "Navigator/<name>.txt" and its first
// picture "Navigator/<name>_0.bmp"; "Navigator/<name>_1.bmp" is its optional second picture.
#pragma once

#include <QPixmap>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace jov {

// One example, in display order (its position is its index in the list).
struct ExampleEntry {
    std::string description;       // the lines of the description file, each with "\r\n"
    std::string description_path;
    std::string workspace_path;
    std::string picture_path;      // the first picture; the second ends in "_1.bmp"
    std::int32_t position = 0;
    std::uint8_t picture_toggle = 0;  // 0 first picture, 1 second

    std::string SecondPicturePath() const;
};

inline constexpr char kExamplesCaption[] = "Jov Examples";
inline constexpr char kExamplesHint[] = "Click to toggle between images.";
inline constexpr int kExamplesPerPage = 3;
inline constexpr std::size_t kExamplesHintLimit = 255;

// Control ids; the widgets carry them in their object names ("Control<id>").
inline constexpr int kExampleHint = 62022;
inline constexpr int kExampleDontShow = 63313;
inline constexpr int kExampleNextPage = 63309;
inline constexpr int kExamplePreviousPage = 63310;
inline constexpr int kExampleOpenFirst = 63306;      // 63306 to 63308
inline constexpr int kExamplePictureFirst = 63316;   // 63316 to 63318
inline constexpr int kExampleGroupFirst = 63411;     // 63411, 63413, 63415
inline constexpr int kExampleTextFirst = 63417;      // 63417, 63419, 63421

class CExampleDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `installation_folder`: the folder of the program file; its "Examples" folder is searched.
    explicit CExampleDlg(QWidget* parent, std::string installation_folder);
    ~CExampleDlg() override;

    // Builds the list and runs the dialog modally. With no example it closes at once:
    // QDialog::Rejected without being shown. QDialog::Accepted after Open.
    int DoModal();

    // The check box "Don't show this at startup": set before the run, read after it.
    int dont_show_at_startup = 0;
    std::string hint_text;

    // The installation's examples folder, with its trailing slash.
    const std::string& ExamplesFolder() const { return examples_folder_; }
    const std::vector<ExampleEntry>& Examples() const { return examples_; }
    int Count() const { return static_cast<int>(examples_.size()); }
    int PageStart() const { return page_start_; }

    // ---- The steps of the list
    // Reads the master list and the folder. Called by DoModal; may be called alone.
    void BuildList();
    void LoadExamples(const std::string& master_path);
    void AddExample(const std::string& path);
    bool IsListed(const std::string& path) const;
    // The folder of the path, "Navigator/" and the file name without its extension.
    static std::string NavigatorBase(const std::string& path);

    // ---- What the controls do
    void ShowPicture(int slot);
    void OnOpen(int column);
    void OnNextPage();
    void OnPreviousPage();
    void OnPictureClicked(int slot);
    // Opens the example in place of the open workspace. Nothing happens when the file is
    // gone; otherwise the dialog ends (Accepted) whether the workspace could be closed or not.
    void OpenExample(const std::string& path);

    // Opens a workspace file the way the program's File Open does; set by whoever shows the
    // dialog (unset: an example is not opened).
    std::function<void(const std::string& path)> open_workspace;
    // The save question before the open workspace goes: false keeps it (unset: no question).
    std::function<bool()> save_modified;

    // ---- Controls, for the program and its tests
    QLabel* Hint() const { return hint_; }
    QCheckBox* DontShow() const { return dont_show_; }
    QPushButton* NextPage() const { return next_; }
    QPushButton* PreviousPage() const { return previous_; }
    QGroupBox* Group(int column) const { return columns_[column].group; }
    QToolButton* Picture(int column) const { return columns_[column].picture; }
    QLabel* Description(int column) const { return columns_[column].text; }
    QPushButton* Open(int column) const { return columns_[column].open; }
    QPushButton* CloseButton() const { return close_; }
    // The picture a slot shows now (null pixmap: none).
    QPixmap ShownPicture(int slot) const;

    void reject() override;

private:
    struct Column {
        QGroupBox* group = nullptr;
        QToolButton* picture = nullptr;
        QLabel* text = nullptr;
        QPushButton* open = nullptr;
    };
    void InitDialog();
    void ShowColumn(int column, bool show);
    void FillColumn(int column);
    void ClearPictureCache();
    void ControlsToMembers();
    void MembersToControls();

    std::string installation_folder_;
    std::string examples_folder_;
    std::vector<ExampleEntry> examples_;
    int page_start_ = 0;
    // Two pictures (one per toggle value) for each of the three slots of the page.
    std::array<std::array<QPixmap, 2>, kExamplesPerPage> picture_cache_;
    std::array<QPixmap, kExamplesPerPage> shown_;

    QLabel* hint_ = nullptr;
    std::array<Column, kExamplesPerPage> columns_;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QCheckBox* dont_show_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The warning of the examples command when no example was found.
std::string examples_not_found_text(const std::string& installation_folder);

}  // namespace jov

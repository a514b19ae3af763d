// The examples browser over an examples folder made by each test: which examples it lists and
// in what order, its pages and columns, the pictures a click toggles and their fall-backs,
// opening an example, and when the program shows it (at start-up, from its command).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/example_dlg.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A workspace file holding one driver program titled `title`.
std::string workspace_bytes(const std::string& title) {
    CJovDoc w;
    CEditTextDoc& program = w.AddProgram(title);
    program.title = title;
    program.SetText("decision D.{a, b};\nsequence: decide on D then get 1\n");
    program.status |= kProgramDriver;
    w.SetMainModel(&program);
    const std::vector<std::uint8_t> bytes = store_workspace(w);
    return std::string(bytes.begin(), bytes.end());
}

// A bitmap file of one colour; pictures are told apart by it.
void write_bitmap(const fs::path& path, QRgb colour) {
    QImage image(20, 10, QImage::Format_RGB888);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "BMP"));
}

constexpr QRgb kFirst = 0xffff0000;
constexpr QRgb kSecond = 0xff0000ff;

QRgb colour_of(const QPixmap& picture) {
    return picture.isNull() ? 0 : picture.toImage().pixel(0, 0);
}

// An installation folder with an "Examples" folder the test fills.
class ExampleFolder {
public:
    ExampleFolder() {
        root_ = fs::temp_directory_path() /
                ("jov-examples-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "Examples" / "Navigator");
    }
    ~ExampleFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Installation() const { return root_.string() + "/"; }
    fs::path Examples() const { return root_ / "Examples"; }
    fs::path Navigator() const { return root_ / "Examples" / "Navigator"; }
    std::string Path(const std::string& name) const { return (Examples() / name).string(); }

    // A complete example: workspace, description and the pictures asked for.
    void Add(const std::string& name, const std::string& description = "About it\n",
             bool first = true, bool second = true) {
        const std::string stem = fs::path(name).stem().string();
        write(Examples() / name, workspace_bytes(stem));
        write(Navigator() / (stem + ".txt"), description);
        if (first) write_bitmap(Navigator() / (stem + "_0.bmp"), kFirst);
        if (second) write_bitmap(Navigator() / (stem + "_1.bmp"), kSecond);
    }
    void Master(const std::string& text) { write(Navigator() / "master.txt", text); }

private:
    fs::path root_;
};

std::vector<std::string> listed_names(const CExampleDlg& dialog) {
    std::vector<std::string> names;
    for (const ExampleEntry& e : dialog.Examples())
        names.push_back(fs::path(e.workspace_path).filename().string());
    return names;
}

TEST(ExampleDlgTest, ListsTheMasterListFirstThenTheFolderOnceEach) {
    ExampleFolder folder;
    for (const char* name : {"alpha.da", "beta.da", "gamma.da", "delta.DA", "zeta.da"})
        folder.Add(name);
    folder.Add("nodesc.da");
    fs::remove(folder.Navigator() / "nodesc.txt");  // no description: left out
    folder.Add("nopic.da", "x\n", false, true);      // no first picture: left out
    write(folder.Examples() / "notes.txt", "not a workspace");
    // Listed, then a line with a trailing blank, one of another extension, one of a missing
    // file and one that names a listed file in other case; CR LF line ends.
    folder.Master("zeta.da\r\nbeta.da \r\nalpha.txt\r\nmissing.da\r\nGAMMA.da\r\n");
    // "GAMMA.da" names no file on this system; gamma.da comes with the folder.

    CExampleDlg dialog(nullptr, folder.Installation());
    dialog.BuildList();
    EXPECT_EQ(listed_names(dialog),
              (std::vector<std::string>{"zeta.da", "alpha.da", "beta.da", "delta.DA", "gamma.da"}));
    for (int i = 0; i < dialog.Count(); ++i) {
        EXPECT_EQ(dialog.Examples()[i].position, i);
        EXPECT_EQ(dialog.Examples()[i].picture_toggle, 0);
    }
    const ExampleEntry& first = dialog.Examples()[0];
    EXPECT_EQ(first.description, "About it\r\n");
    EXPECT_EQ(first.description_path, (folder.Navigator() / "zeta.txt").string());
    EXPECT_EQ(first.picture_path, (folder.Navigator() / "zeta_0.bmp").string());
    EXPECT_EQ(first.SecondPicturePath(), (folder.Navigator() / "zeta_1.bmp").string());
    // A path that differs only in case counts as listed.
    EXPECT_TRUE(dialog.IsListed(folder.Path("ZETA.DA")));
    EXPECT_FALSE(dialog.IsListed(folder.Path("nodesc.da")));
}

TEST(ExampleDlgTest, NavigatorBaseIsTheFolderNavigatorAndTheNameWithoutExtension) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"/opt/jov/Examples/launch.da", "/opt/jov/Examples/Navigator/launch"},
        {"/opt/jov/Examples/two.parts.da", "/opt/jov/Examples/Navigator/two.parts"},
        {"/x/noext", "/x/Navigator/noext"},
    };
    for (const Case& c : cases) EXPECT_EQ(CExampleDlg::NavigatorBase(c.path), c.base) << c.path;
}

TEST(ExampleDlgTest, NoExampleClosesAtOnceWithoutShowing) {
    ExampleFolder folder;
    CExampleDlg dialog(nullptr, folder.Installation());
    EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
    EXPECT_EQ(dialog.Count(), 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(examples_not_found_text(folder.Installation()),
              "Example files not found in " + folder.Installation() +
                  "Examples. Try re-installing Jov or contact Quorvane support.");
}

// Runs the dialog modally and calls `step` while it is shown; the step must end it.
void run_with(CExampleDlg& dialog, const std::function<void()>& step, int* result = nullptr) {
    bool stepped = false;
    QTimer::singleShot(0, [&] {
        stepped = true;
        step();
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog.reject();
        }
    });
    const int r = dialog.DoModal();
    if (result) *result = r;
    EXPECT_TRUE(stepped) << "the dialog was never shown";
}

TEST(ExampleDlgTest, PagesShowThreeColumnsAndThePagingButtonsAsTheCountAsks) {
    // Per count: which columns the first page shows, whether ">>>" shows, and the columns of
    // each further page.
    struct Case {
        int count;
        std::vector<bool> first_page;
        bool next;
        std::vector<std::vector<bool>> later_pages;
    } cases[] = {
        {1, {true, false, false}, false, {}},
        {2, {true, true, false}, false, {}},
        {3, {true, true, true}, false, {}},
        {4, {true, true, true}, true, {{true, false, false}}},
        {5, {true, true, true}, true, {{true, true, false}}},
        {7, {true, true, true}, true, {{true, true, true}, {true, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ExampleFolder folder;
        std::string master;
        for (int i = 0; i < c.count; ++i) {
            const std::string name = "ex" + std::to_string(i) + ".da";
            folder.Add(name, "Example " + std::to_string(i) + "\nsecond line\n");
            master += name + "\n";
        }
        folder.Master(master);
        CExampleDlg dialog(nullptr, folder.Installation());
        run_with(dialog, [&] {
            auto columns = [&] {
                std::vector<bool> shown;
                for (int col = 0; col < 3; ++col) {
                    const bool group = dialog.Group(col)->isVisible();
                    EXPECT_EQ(dialog.Open(col)->isVisible(), group);
                    EXPECT_EQ(dialog.Picture(col)->isVisible(), group);
                    EXPECT_EQ(dialog.Description(col)->isVisible(), group);
                    shown.push_back(group);
                }
                return shown;
            };
            EXPECT_EQ(dialog.Hint()->text(), QStringLiteral("Click to toggle between images."));
            EXPECT_EQ(columns(), c.first_page);
            EXPECT_FALSE(dialog.PreviousPage()->isVisible());
            EXPECT_EQ(dialog.NextPage()->isVisible(), c.next);
            EXPECT_EQ(dialog.Description(0)->text(),
                      QStringLiteral("Example 0\nsecond line\n"));
            int start = 0;
            for (std::size_t p = 0; p < c.later_pages.size(); ++p) {
                dialog.NextPage()->click();
                start += 3;
                EXPECT_EQ(dialog.PageStart(), start);
                EXPECT_EQ(columns(), c.later_pages[p]);
                EXPECT_TRUE(dialog.PreviousPage()->isVisible());
                EXPECT_EQ(dialog.NextPage()->isVisible(), start + 3 < c.count);
                EXPECT_EQ(dialog.Description(0)->text(),
                          QStringLiteral("Example %1\nsecond line\n").arg(start));
            }
            // Back to the first page: all three columns again.
            while (dialog.PageStart() > 0) dialog.PreviousPage()->click();
            if (!c.later_pages.empty()) {
                EXPECT_EQ(columns(), (std::vector<bool>{true, true, true}));
                EXPECT_FALSE(dialog.PreviousPage()->isVisible());
                EXPECT_TRUE(dialog.NextPage()->isVisible());
            }
            // ">>>" on the last page does nothing.
            const int before = dialog.PageStart();
            if (!c.next) dialog.OnNextPage();
            EXPECT_EQ(dialog.PageStart(), before);
            dialog.CloseButton()->click();
        });
    }
}

TEST(ExampleDlgTest, AClickTogglesThePictureFallingBackToTheOther) {
    ExampleFolder folder;
    folder.Add("both.da");
    folder.Add("onlyfirst.da", "x\n", true, false);
    folder.Add("badfirst.da");
    write(folder.Navigator() / "badfirst_0.bmp", "not a bitmap");
    folder.Master("both.da\nonlyfirst.da\nbadfirst.da\n");
    CExampleDlg dialog(nullptr, folder.Installation());
    run_with(dialog, [&] {
        // Per slot: the colour shown before and after each of two clicks.
        struct Case {
            int slot;
            QRgb shown[3];
        } cases[] = {
            {0, {kFirst, kSecond, kFirst}},
            {1, {kFirst, kFirst, kFirst}},      // no second picture: the first again
            {2, {kSecond, kSecond, kSecond}},   // the first cannot be read: the second
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.slot);
            EXPECT_EQ(colour_of(dialog.ShownPicture(c.slot)), c.shown[0]);
            for (int click = 1; click <= 2; ++click) {
                dialog.Picture(c.slot)->click();
                EXPECT_EQ(dialog.Examples()[c.slot].picture_toggle, click % 2);
                EXPECT_EQ(colour_of(dialog.ShownPicture(c.slot)), c.shown[click]);
            }
        }
        dialog.reject();
    });
    // Neither picture readable: the button shows none.
    ExampleFolder other;
    other.Add("none.da");
    write(other.Navigator() / "none_0.bmp", "garbage");
    write(other.Navigator() / "none_1.bmp", "garbage");
    CExampleDlg empty(nullptr, other.Installation());
    run_with(empty, [&] {
        EXPECT_TRUE(empty.ShownPicture(0).isNull());
        EXPECT_TRUE(empty.Picture(0)->icon().isNull());
        empty.reject();
    });
}

TEST(ExampleDlgTest, OpenReplacesTheWorkspaceAndAGoneFileKeepsTheDialogOpen) {
    fixture::TestHost host;
    ExampleFolder folder;
    folder.Add("first.da");
    folder.Add("second.da");
    folder.Master("first.da\nsecond.da\n");
    open_new_workspace();
    CExampleDlg dialog(nullptr, folder.Installation());
    std::vector<std::string> opened;
    dialog.open_workspace = [&](const std::string& path) {
        opened.push_back(path);
        open_workspace_file(path);
    };
    int result = -1;
    run_with(
        dialog,
        [&] {
            dialog.DontShow()->setChecked(true);
            fs::remove(folder.Examples() / "first.da");
            dialog.Open(0)->click();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(opened.empty());
            dialog.Open(1)->click();
        },
        &result);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(opened, std::vector<std::string>{folder.Path("second.da")});
    EXPECT_EQ(dialog.dont_show_at_startup, 1);
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_EQ(desktop_workspace()->pathName, folder.Path("second.da"));
    ASSERT_NE(desktop_workspace()->mainModel, nullptr);
    EXPECT_EQ(desktop_workspace()->mainModel->title, "second");
    close_workspace();
}

// The program's start-up and its examples command, each with a profile of its own.
class ExamplesAppTest : public ::testing::Test {
protected:
    ExamplesAppTest() {
        profile_ = (fs::path(folder_.Installation()) / "Jov.ini").string();
        if (const char* saved = std::getenv("JOV_PROFILE")) saved_profile_ = saved, had_ = true;
        setenv("JOV_PROFILE", profile_.c_str(), 1);
    }
    ~ExamplesAppTest() override {
        Stop();
        if (had_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
    }
    // Starts the program; `while_shown` runs when the examples browser is up (and must close
    // it); the browser showing without one fails the test.
    void Start(std::vector<std::string> arguments, std::function<void(CExampleDlg&)> while_shown,
               const std::string& installation = {}) {
        shown_ = false;
        WatchFor(std::move(while_shown));
        app_ = std::make_unique<CJovApp>(parse_command_line(std::move(arguments)), &workspace_place());
        app_->installation_folder = installation.empty() ? folder_.Installation() : installation;
        ASSERT_TRUE(app_->InitInstance());
    }
    // Looks for the browser whenever the program runs its event loop (start-up does so
    // before the browser comes, too) until it is found or the watch is stopped.
    void WatchFor(std::function<void(CExampleDlg&)> while_shown) {
        watch_ = std::make_unique<QTimer>();
        watch_->setInterval(5);
        QObject::connect(watch_.get(), &QTimer::timeout, [this, while_shown] {
            auto* dialog = qobject_cast<CExampleDlg*>(QApplication::activeModalWidget());
            if (!dialog) return;
            watch_->stop();
            shown_ = true;
            if (while_shown) {
                while_shown(*dialog);
            } else {
                ADD_FAILURE() << "the examples browser was shown";
            }
            if (dialog->isVisible()) dialog->reject();
        });
        watch_->start();
    }
    void Stop() {
        watch_.reset();
        if (!app_) return;
        if (desktop_workspace()) desktop_workspace()->lastFileTime = -1;
        app_->ExitInstance();
        app_.reset();
    }
    std::string Profile() const { return read(profile_); }

    ExampleFolder folder_;
    std::string profile_;
    std::unique_ptr<CJovApp> app_;
    bool shown_ = false;
    std::unique_ptr<QTimer> watch_;

private:
    std::string saved_profile_;
    bool had_ = false;
};

TEST_F(ExamplesAppTest, StartUpShowsTheBrowserUntilTheUserTicksItOff) {
    folder_.Add("launch.da");
    Start({}, [](CExampleDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Jov Examples"));
        EXPECT_EQ(dialog.Count(), 1);
        EXPECT_FALSE(dialog.DontShow()->isChecked());
        dialog.DontShow()->setChecked(true);
        dialog.CloseButton()->click();
    });
    EXPECT_TRUE(shown_);
    Stop();
    EXPECT_NE(Profile().find("HideNavigator=1"), std::string::npos);
    // The next start keeps it away.
    Start({}, nullptr);
    EXPECT_FALSE(shown_);
}

TEST_F(ExamplesAppTest, AWorkspaceOnTheCommandLineOrAWaitKeepsTheBrowserAway) {
    folder_.Add("launch.da");
    const std::string file = folder_.Path("launch.da");
    struct Case {
        std::vector<std::string> arguments;
    } cases[] = {
        {{file}},
        {{"-Embedding"}},
    };
    for (const Case& c : cases) {
        Start(c.arguments, nullptr);
        EXPECT_FALSE(shown_) << c.arguments.front();
        Stop();
    }
    // Only the browser's own choice is stored; a start that kept it away stores nothing.
    EXPECT_EQ(Profile().find("HideNavigator"), std::string::npos);
}

TEST_F(ExamplesAppTest, TheCommandRunsTheBrowserOrWarnsThatNoExampleWasFound) {
    // No example in this installation: the command warns and leaves the setting alone.
    Start({}, nullptr);
    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    app_->RouteCommand(kCommandExamples);
    EXPECT_EQ(boxes, std::vector<std::string>{examples_not_found_text(folder_.Installation())});

    // With an example the command shows it, its check box preset from the setting.
    folder_.Add("bid.da");
    app_->Session().Settings().hide_navigator = 1;
    bool seen = false;
    WatchFor([&](CExampleDlg& dialog) {
        seen = true;
        EXPECT_TRUE(dialog.DontShow()->isChecked());
        dialog.DontShow()->setChecked(false);
        dialog.CloseButton()->click();
    });
    app_->RouteCommand(kCommandExamples);
    EXPECT_TRUE(seen);
    EXPECT_EQ(app_->Session().Settings().hide_navigator, 0);
    EXPECT_TRUE(boxes.size() == 1);
}

TEST_F(ExamplesAppTest, OpeningAnExampleShowsItInTheFrame) {
    folder_.Add("drill.da");
    Start({}, [](CExampleDlg& dialog) { dialog.Open(0)->click(); });
    EXPECT_TRUE(shown_);
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_EQ(desktop_workspace()->pathName, folder_.Path("drill.da"));
    EXPECT_EQ(app_->Frame()->windowTitle(), QStringLiteral("Jov - drill.da"));
}

}  // namespace
}  // namespace jov

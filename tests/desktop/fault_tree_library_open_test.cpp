// File Open of a workspace whose fault tree embeds a module of a library file beside it: the
// library is found beside the file being opened, without a question, and the workspace opens
// with its tree, the library's trees read only, and the module link resolved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "platform/files.h"
#include "tests/support/desktop_app.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class FaultTreeLibraryOpen : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-ft-library-"};

    FaultTreeLibraryOpen() {
        previous_runner_ = fw::set_file_dialog_runner(
            [this](const fw::FileDialogRequest&) -> std::optional<std::string> {
                if (answers_.empty()) return std::nullopt;
                std::string a = answers_.front();
                answers_.erase(answers_.begin());
                return a;
            });
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        desktop_.host->library_file = [this](const std::string& path, bool missing) {
            asked_.push_back((missing ? "missing " : "outside ") + path);
            return std::string();
        };
        QApplication::processEvents();
    }
    ~FaultTreeLibraryOpen() override {
        desktop_.Stop();
        fw::set_file_dialog_runner(previous_runner_);
    }

    static ft::CFaultTreeDoc& AddTree(CJovDoc& w, const std::string& title) {
        auto& t = static_cast<ft::CFaultTreeDoc&>(w.AddDocument(make_document<ft::CFaultTreeDoc>(test_workspace())));
        t.title = title;
        return t;
    }
    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), 0);
    }
    ft::CFaultTreeDoc* Tree(const std::string& title) {
        for (const auto& d : desktop_workspace()->documents())
            if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t->title == title) return t;
        return nullptr;
    }

    // A library of one tree "Valves" of a basic event; its stamp.
    static std::uint64_t WriteLibrary(const std::string& path) {
        CJovDoc library;
        ft::CFaultTreeDoc& valves = AddTree(library, "Valves");
        ft::FaultTreeNode* v = valves.NewNode(false, ft::kBinaryEvent);
        valves.SetShortName(v, "V");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        Write(path, store_workspace(library));
        return valves.m_stamp;
    }
    // A workspace whose tree "Outer" embeds the library tree of `stamp` from the file recorded
    // as `recorded` (read where it is while the workspace is made).
    void WriteOuter(const std::string& path, const std::string& recorded, std::uint64_t stamp) {
        const auto saved = desktop_.host->library_file;
        desktop_.host->library_file = [](const std::string& p, bool) { return p; };
        CJovDoc w;
        w.pathName = path;
        ft::ft_reset_read_tables(path);
        ft::FtLibrary lib;
        lib.path = recorded;
        lib.needed = {stamp};
        ft::ft_archive_state.libraries.push_back(lib);
        std::vector<ft::CFaultTreeDoc*> created;
        ft::CFaultTreeDoc::LoadModuleFromLibrary(w, &created);
        desktop_.host->library_file = saved;
        ASSERT_EQ(created.size(), 1u);
        ft::CFaultTreeDoc& outer = AddTree(w, "Outer");
        outer.m_pAddModule = created[0];
        ft::FaultTreeNode* m = outer.NewNode(false, ft::kModuleNode);
        outer.m_pAddModule = nullptr;
        outer.SetShortName(m, "VM");
        w.SetMainModel(&outer);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        Write(path, store_workspace(w));
    }
    void ClickFileOpen() {
        QToolButton* open = desktop_.app->Frame()->Ribbon()->QuickAccess()->findChild<QToolButton*>(
            QStringLiteral("RibbonQuick%1").arg(kCommandFileOpen));
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
        QApplication::processEvents();
    }
    // The workspace holds "Outer" linked to the library's tree "Valves", read only.
    void ExpectOuterWithItsLibrary(std::uint64_t stamp) {
        ASSERT_NE(desktop_workspace(), nullptr);
        ft::CFaultTreeDoc* outer = Tree("Outer");
        ft::CFaultTreeDoc* valves = Tree("Valves (read only)");
        ASSERT_NE(outer, nullptr);
        ASSERT_NE(valves, nullptr);
        EXPECT_EQ(valves->m_stamp, stamp);
        ASSERT_NE(outer->m_nodeHead, nullptr);
        ASSERT_NE(outer->m_nodeHead->moduleLink, nullptr);
        EXPECT_EQ(outer->m_nodeHead->moduleLink->target, valves);
    }

    std::vector<std::string> answers_, boxes_, asked_;

private:
    fw::FileDialogRunner previous_runner_;
};

TEST_F(FaultTreeLibraryOpen, FileOpenFindsTheLibraryBesideTheWorkspace) {
    const std::string lib_path = (desktop_.folder() / "lib.da").string();
    const std::string main_path = (desktop_.folder() / "main.da").string();
    std::uint64_t valves_stamp = 0;
    {
        // The library: one tree "Valves" of a basic event.
        CJovDoc library;
        ft::CFaultTreeDoc& valves = AddTree(library, "Valves");
        ft::FaultTreeNode* v = valves.NewNode(false, ft::kBinaryEvent);
        valves.SetShortName(v, "V");
        valves_stamp = valves.m_stamp;
        Write(lib_path, store_workspace(library));
    }
    {
        // The workspace beside it: "Outer" embeds "Valves" of lib.da, recorded by its name.
        CJovDoc outer_workspace;
        outer_workspace.pathName = main_path;
        ft::ft_reset_read_tables(main_path);
        ft::FtLibrary lib;
        lib.path = "lib.da";
        lib.needed = {valves_stamp};
        ft::ft_archive_state.libraries.push_back(lib);
        std::vector<ft::CFaultTreeDoc*> created;
        ft::CFaultTreeDoc::LoadModuleFromLibrary(outer_workspace, &created);
        ASSERT_EQ(created.size(), 1u);
        ft::CFaultTreeDoc& outer = AddTree(outer_workspace, "Outer");
        outer.m_pAddModule = created[0];
        ft::FaultTreeNode* m = outer.NewNode(false, ft::kModuleNode);
        outer.m_pAddModule = nullptr;
        outer.SetShortName(m, "VM");
        outer_workspace.SetMainModel(&outer);
        Write(main_path, store_workspace(outer_workspace));
    }
    ASSERT_TRUE(asked_.empty());

    // File Open through the quick-access button, the file chosen in the dialog.
    answers_ = {main_path};
    QToolButton* open = desktop_.app->Frame()->Ribbon()->QuickAccess()->findChild<QToolButton*>(
        QStringLiteral("RibbonQuick%1").arg(kCommandFileOpen));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    QApplication::processEvents();

    EXPECT_TRUE(asked_.empty()) << asked_.front();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_EQ(desktop_workspace()->pathName, main_path);
    ft::CFaultTreeDoc* outer = Tree("Outer");
    ft::CFaultTreeDoc* valves = Tree("Valves (read only)");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(valves, nullptr);
    EXPECT_TRUE(valves->m_flags & ft::kDocLibraryModule);
    EXPECT_EQ(valves->m_stamp, valves_stamp);
    ASSERT_NE(outer->m_nodeHead, nullptr);
    ASSERT_NE(outer->m_nodeHead->moduleLink, nullptr);
    EXPECT_EQ(outer->m_nodeHead->moduleLink->target, valves);
    EXPECT_FALSE(outer->m_nodeHead->flags & ft::kNodeBroken);
}

// A file that cannot be opened leaves the workspace's path as it was.
TEST_F(FaultTreeLibraryOpen, AFailedOpenKeepsNoPathOfTheFile) {
    const std::string bad = (desktop_.folder() / "bad.da").string();
    Write(bad, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'o', 'r', 'k', 's', 'p', 'a', 'c', 'e'});
    answers_ = {bad};
    QToolButton* open = desktop_.app->Frame()->Ribbon()->QuickAccess()->findChild<QToolButton*>(
        QStringLiteral("RibbonQuick%1").arg(kCommandFileOpen));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(boxes_.empty());
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_NE(desktop_workspace()->pathName, bad);
}

// The program started in the workspace's folder with the file's name alone: its library beside
// it is found there, as when the file is named by its full path.
TEST_F(FaultTreeLibraryOpen, AWorkspaceNamedByARelativePathFindsItsLibrary) {
    const std::filesystem::path samples = desktop_.folder() / "samples";
    const std::uint64_t stamp = WriteLibrary((samples / "lib.da").string());
    WriteOuter((samples / "outer.da").string(), "lib.da", stamp);
    desktop_.Stop();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(samples);
    desktop_.Start({"outer.da"}, true);
    std::filesystem::current_path(before);
    desktop_.host->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDOK;
    };
    QApplication::processEvents();
    ExpectOuterWithItsLibrary(stamp);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A library in the parent folder lies outside the workspace's folder: the user is asked, and
// the workspace opens with it when allowed.
TEST_F(FaultTreeLibraryOpen, ALibraryInTheParentFolderOpensWhenTheUserAllowsIt) {
    const std::string lib_path = (desktop_.folder() / "lib.da").string();
    const std::string main_path = (desktop_.folder() / "ws" / "outer.da").string();
    const std::uint64_t stamp = WriteLibrary(lib_path);
    WriteOuter(main_path, "../lib.da", stamp);
    // The desktop program's own question, answered through the box.
    desktop_.host->library_file = nullptr;
    desktop_.host->box = [this](const std::string& text, unsigned style) {
        boxes_.push_back(text);
        return (style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    };
    answers_ = {main_path};
    ClickFileOpen();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "The library file \"" + lib_path + "\" lies outside the workspace's folder.\r\n\r\nOpen it?");
    ExpectOuterWithItsLibrary(stamp);
}

// A library that is not where the workspace says: the warning names it, and the file chosen in
// the open dialog that follows is read instead.
TEST_F(FaultTreeLibraryOpen, AMissingLibraryIsChosenInTheOpenDialog) {
    const std::string moved = (desktop_.folder() / "moved.da").string();
    const std::string main_path = (desktop_.folder() / "outer.da").string();
    const std::uint64_t stamp = WriteLibrary((desktop_.folder() / "lib.da").string());
    WriteOuter(main_path, "lib.da", stamp);
    std::filesystem::rename(desktop_.folder() / "lib.da", moved);
    desktop_.host->library_file = nullptr;
    answers_ = {main_path, moved};
    ClickFileOpen();
    EXPECT_TRUE(answers_.empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Library file \"" + (desktop_.folder() / "lib.da").string() + "\" not found.");
    ExpectOuterWithItsLibrary(stamp);
}

}  // namespace
}  // namespace jov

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
        auto& t = static_cast<ft::CFaultTreeDoc&>(w.AddDocument(std::make_unique<ft::CFaultTreeDoc>()));
        t.title = title;
        return t;
    }
    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), 0);
    }
    ft::CFaultTreeDoc* Tree(const std::string& title) {
        for (const auto& d : theWorkspaceDoc->documents())
            if (auto* t = dynamic_cast<ft::CFaultTreeDoc*>(d.get()); t && t->title == title) return t;
        return nullptr;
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
    ASSERT_NE(theWorkspaceDoc, nullptr);
    EXPECT_EQ(theWorkspaceDoc->pathName, main_path);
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
    ASSERT_NE(theWorkspaceDoc, nullptr);
    EXPECT_NE(theWorkspaceDoc->pathName, bad);
}

}  // namespace
}  // namespace jov

// How the user guide's PDF viewer is started at a page: the Exec value read from a desktop
// entry, its words, and the page argument each known viewer understands (every other viewer
// gets no command, so the desktop's opener shows the file).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/help_guide.h"

namespace jov {
namespace {

using Words = std::vector<std::string>;

TEST(HelpGuideViewer, EachKnownViewerIsToldThePageInItsOwnForm) {
    const std::string file = "/opt/jov/Documentation/Jov_9_User_Guide.PDF";
    struct Case {
        const char* exec;
        int page;
        std::optional<Words> want;  // program, then the arguments
    };
    const Case cases[] = {
        {"evince %U", 7, Words{"evince", "--page-index=7", file}},
        {"/usr/bin/atril %U", 3, Words{"/usr/bin/atril", "--page-index=3", file}},
        {"okular %U", 12, Words{"okular", "--page", "12", file}},
        {"zathura %U", 2, Words{"zathura", "--page=2", file}},
        {"mupdf %f", 5, Words{"mupdf", file, "5"}},
        {"mupdf-gl %f", 5, Words{"mupdf-gl", file, "5"}},
        {"xpdf %f", 9, Words{"xpdf", file, "9"}},
        {"qpdfview --unique %U", 4, Words{"qpdfview", "--unique", file + "#4"}},
        // Options of the entry stay where they are; other field codes go, "%%" is "%".
        {"okular --icon %i --caption %c %U", 1, Words{"okular", "--icon", "--caption", "--page", "1", file}},
        {"zathura --mode=%% %F", 6, Words{"zathura", "--mode=%", "--page=6", file}},
        // Without a file field code the file comes last.
        {"evince", 8, Words{"evince", "--page-index=8", file}},
        // A page below the first opens the first.
        {"mupdf %f", 0, Words{"mupdf", file, "1"}},
        // A quoted program path.
        {"\"/opt/my apps/evince\" %U", 2, Words{"/opt/my apps/evince", "--page-index=2", file}},
        // Viewers whose page argument is not known, and entries that are not usable.
        {"firefox %u", 3, std::nullopt},
        {"env GDK_BACKEND=x11 evince %U", 3, std::nullopt},
        {"flatpak run org.gnome.Evince %U", 3, std::nullopt},
        {"evince-previewer %U", 3, std::nullopt},
        {"", 3, std::nullopt},
        {"\"evince %U", 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        const std::optional<ViewerCommand> command = pdf_viewer_command(c.exec, file, c.page);
        ASSERT_EQ(command.has_value(), c.want.has_value());
        if (!command) continue;
        Words got{command->program};
        got.insert(got.end(), command->arguments.begin(), command->arguments.end());
        EXPECT_EQ(got, *c.want);
    }
}

TEST(HelpGuideViewer, ExecWordsUndoTheEntrysQuoting) {
    EXPECT_EQ(desktop_exec_words("a  b\tc"), (Words{"a", "b", "c"}));
    EXPECT_EQ(desktop_exec_words(R"("x y" "q\"uote" "back\\slash" "\$dollar")"),
              (Words{"x y", "q\"uote", "back\\slash", "$dollar"}));
    EXPECT_EQ(desktop_exec_words(R"(pre"fix" "")"), (Words{"prefix", ""}));
    EXPECT_EQ(desktop_exec_words("\"open"), std::nullopt);
}

TEST(HelpGuideViewer, TheExecValueIsReadFromTheDesktopEntryGroup) {
    // A group before the entry's, a localized key, spaces round "=" and the string escapes.
    const std::string entry =
        "# comment\n[Other Group]\nExec=wrong\n[Desktop Entry]\r\nName=Viewer\r\nExec[de]=falsch\r\n"
        "Exec = \"/opt/a\\sb/evince\" --opt=\\\\x %U\r\n[Desktop Action New]\nExec=later\n";
    EXPECT_EQ(desktop_entry_exec(entry), "\"/opt/a b/evince\" --opt=\\x %U");
    EXPECT_EQ(desktop_entry_exec("[Desktop Entry]\nName=No exec\n"), "");
    EXPECT_EQ(desktop_entry_exec("Exec=outside\n"), "");
}

}  // namespace
}  // namespace jov

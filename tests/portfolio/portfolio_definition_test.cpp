// The portfolio definition over a workspace: defaults of a new portfolio, the walks, attributes
// and measure names, the label selection texts, editing with its use counts and placeholder
// element, validation messages, and the definition saved with the workspace, opened again, and
// a damaged block refused with the rest of the workspace kept.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/errors.h"
#include "portfolio/portfolio.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using Codes = std::array<std::int32_t, kCategoryTypeCount>;

// Gives a group or element no code in any category type.
Codes none() {
    Codes c;
    c.fill(-1);
    return c;
}

// Each test gets a new workspace with three programs, two used as group models and one as a data
// source. Message boxes end up in messages, so a test can compare the exact texts.
class PortfolioDefinition : public ::testing::Test {
protected:
    void SetUp() override {
        install_portfolio_services();
        workspace = &open_new_workspace();
        north = &workspace->AddProgram("North");
        south = &workspace->AddProgram("South");
        data = &workspace->AddProgram("Data A");
        // Answers each box with IDOK, so that validation and loading can run without a user.
        host.box = [this](const std::string& text, unsigned) {
            messages.push_back(text);
            return IDOK;
        };
    }
    // Closes whichever workspace is open by then, which in the save test is the last one reopened
    // from the file.
    void TearDown() override {
        close_workspace();
    }
    CJovDoc* workspace = nullptr;
    // These point into the open workspace and must not be used once it, or the document itself, is
    // closed.
    CEditTextDoc* north = nullptr;
    CEditTextDoc* south = nullptr;
    CEditTextDoc* data = nullptr;
    std::vector<std::string> messages;
    // Declared after messages and so destroyed before it, which keeps the recording box from
    // outliving the list it fills.
    fixture::TestHost host;
};

TEST_F(PortfolioDefinition, ANewPortfolioHasItsDefaults) {
    const Portfolio p;
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_EQ(p.Name, "Portfolio");
    EXPECT_EQ(p.AttributeNames, (std::vector<std::string>{"NPV", "Development Costs", "Development Success"}));
    // The bits add up: 8 marks an attribute that also gets a given-success measure and 4 marks the
    // success probability. NPV's 9 is 8 + 1.
    EXPECT_EQ(p.AttributeFlags, (std::vector<std::uint32_t>{9, 2, 4}));
    EXPECT_EQ(p.PercentileCount, 3);
    EXPECT_EQ(p.Percentiles[0], 0.1);
    EXPECT_EQ(p.Percentiles[2], 0.9);
    EXPECT_EQ(p.EndStatuses, (std::vector<std::string>{"Canceled", "Launched"}));
    EXPECT_EQ(p.OpenStatuses, (std::vector<std::string>{"Continuing", "New"}));
    EXPECT_EQ(p.Database.exportColumns.size(), 5u);  // one given-success attribute + 4
    // The index of the attribute flagged 4, which is the third.
    EXPECT_EQ(p.SuccessAttribute(), 2);
    EXPECT_EQ(p.CountAttributes(kAttributeGivenSuccess), 1);
    EXPECT_EQ(p.CountAttributes(kAttributePerStatus), 0);
    std::vector<std::string> names;
    p.GetMeasureNames(names);
    // The attributes come first, then one name for each given-success attribute, and the ratio
    // last.
    EXPECT_EQ(names, (std::vector<std::string>{"NPV", "Development Costs", "Development Success", "NPV given success",
                                               "Productivity Ratio"}));
}

TEST_F(PortfolioDefinition, MeasureNamesWithStatusRows) {
    Portfolio p;
    p.AttributeNames = {"NPV", "Cost", "Success", "Spend"};
    // Bit 16 marks a per-status attribute, so Spend with 24 = 8 + 16 is both given-success and
    // per-status.
    p.AttributeFlags = {9, 16, 4, 24};
    EXPECT_EQ(p.CountAttributes(kAttributePerStatus), 0);  // no status rows yet
    p.StatusRowCount = 2;
    p.StatusRowNames = {"Open", "Done"};
    std::vector<std::string> names;
    p.GetMeasureNames(names);
    // 4 attributes, 2 given-success names, 2 per-status names for each of 2 rows and the ratio
    // make 11. The status names run row by row, so both "Open" names come before the "Done" ones.
    EXPECT_EQ(names, (std::vector<std::string>{"NPV", "Cost", "Success", "Spend", "NPV given success",
                                               "Spend given success", "Cost Open", "Spend Open", "Cost Done",
                                               "Spend Done", "Productivity Ratio"}));
    // The success probability is the attribute flagged 4, wherever it is.
    p.AttributeFlags = {9, 4, 0, 8};
    EXPECT_EQ(p.SuccessAttribute(), 1);
}

TEST_F(PortfolioDefinition, SelectionTexts) {
    // 5 is binary 101, which sets the first and third flags. A mask has 32 bits and each flag
    // takes two characters, hence 64.
    const std::string five = LabelCodeTable::MaskToText(5);
    EXPECT_EQ(five.size(), 64u);
    EXPECT_EQ(five.substr(0, 8), "1|0|1|0|");
    EXPECT_EQ(LabelCodeTable::TextToMask(five), 5u);
    // Only a field that is exactly "1" sets its bit. "01" does not count, and the second field
    // sets bit 1, which gives 2.
    EXPECT_EQ(LabelCodeTable::TextToMask("01|1|"), 2u);
    // The middle field is empty and reads as "0", while an index below zero returns an empty text,
    // so the two cases can be told apart.
    EXPECT_EQ(LabelCodeTable::GetFlag("1||0|", 1), "0");
    EXPECT_EQ(LabelCodeTable::GetFlag("1||0|", 2), "0");
    EXPECT_EQ(LabelCodeTable::GetFlag("1||0|", 0), "1");
    EXPECT_EQ(LabelCodeTable::GetFlag("1||0|", -1), "");
}

TEST_F(PortfolioDefinition, WalkingAcrossGroups) {
    Portfolio& p = portfolio_of(*workspace);
    // The numbers after the name are the two source kinds and the model ID. Groups a and c share
    // ID 7, but only c starts with the database kind 3.
    PortfolioGroup* a = p.AddGroup(north, "", 1, 0, 7, none(), 0, "", "", "", "", false, nullptr);
    PortfolioGroup* empty = p.AddGroup(south, "Empty", 0, 0, 0, none(), 0, "", "", "", "", false, nullptr);
    PortfolioGroup* c = p.AddGroup(south, "C", 3, 0, 7, none(), 0, "", "", "", "", false, nullptr);
    EXPECT_EQ(a->Name, "North");  // a group without a name takes its model's title
    PortfolioElement* a1 = p.AddElement(a, "Data A", "", none(), 1, 0, "", "", 0, false, false, true, nullptr);
    PortfolioElement* a2 = p.AddElement(a, "x", "", none(), 1, 0, "", "", 0, false, false, true, nullptr);
    PortfolioElement* c1 = p.AddElement(c, "", "", none(), 3, 0, "1-2", "", 0, false, false, true, nullptr);
    EXPECT_EQ(p.GetGroupCount(), 3);
    EXPECT_EQ(p.NextElement(a1, false), a2);
    EXPECT_EQ(p.NextElement(a2, false), nullptr);
    // The walk looks only at the group that follows and does not pass over an empty one, so c1 is
    // not reached from here.
    EXPECT_EQ(p.NextElement(a2, true), nullptr);  // the next group is empty
    EXPECT_EQ(p.NextElement(c1, true), nullptr);
    (void)empty;
    // Two database groups share model ID 7 only when both are database groups.
    EXPECT_EQ(p.FindGroupByModelID(7), c);
    // With two database groups on ID 7 the lookup is ambiguous and returns null, not the first
    // match.
    a->Source1Kind = 3;
    EXPECT_EQ(p.FindGroupByModelID(7), nullptr);
    EXPECT_TRUE(p.ContainsElement(c1));
    EXPECT_TRUE(p.ContainsGroup(c));
    EXPECT_FALSE(Portfolio::IsPlaceholderGroup(a));
}

// Follows one group from its first element to its removal. After each edit a program's
// model_reference_count must equal the number of sources that name it.
TEST_F(PortfolioDefinition, EditingKeepsUseCountsAndAPlaceholder) {
    Portfolio& p = portfolio_of(*workspace);
    PortfolioGroup* g = p.AddGroup(north, "G", 1, 0, 0, none(), 0, "", "", "", "", false, nullptr);
    PortfolioElement* e = p.AddElement(g, "Data A", "", none(), 1, 0, "", "", 0, false, true, true, nullptr);
    // The element was added without a name and gets a numbered one.
    EXPECT_EQ(e->Name, "Project 1");
    EXPECT_EQ(data->model_reference_count, 1);
    // A change of the program moves the use.
    p.SetElement(e, "North", "", none(), 1, 0, "", "Renamed", 0, false);
    EXPECT_EQ(data->model_reference_count, 0);
    EXPECT_EQ(north->model_reference_count, 1);
    // Removing the only element keeps the group with a placeholder element.
    ASSERT_TRUE(p.RemoveElement(e));
    EXPECT_EQ(g->ElementCount, 1);
    EXPECT_EQ(north->model_reference_count, 0);
    // The file name "(none)" marks the placeholder, which names no program and adds no use.
    EXPECT_EQ(g->FirstElement->Source1.file, "(none)");
    EXPECT_TRUE(Portfolio::IsPlaceholderGroup(g));
    // Filling a placeholder group sets its element instead of adding one.
    PortfolioElement* filled = p.AddElement(g, "Data A", "", none(), 1, 0, "", "", 0, false, true, true, nullptr);
    // The same object as the placeholder, so the count stays at 1 instead of growing to 2.
    EXPECT_EQ(filled, g->FirstElement.get());
    EXPECT_EQ(g->ElementCount, 1);
    EXPECT_EQ(data->model_reference_count, 1);
    // Every change frees the results.
    p.AllocResults(1, 3, 0, 0, 0, 0, true, false);
    ASSERT_TRUE(p.Results);
    p.AddElement(g, "", "", none(), 0, 0, "", "", 0, false, false, true, nullptr);
    EXPECT_FALSE(p.Results);
    // Removing a group has to release the uses of its elements as well, or Data A would keep a
    // count of 1.
    ASSERT_TRUE(p.RemoveGroup(g));
    EXPECT_EQ(data->model_reference_count, 0);
    EXPECT_TRUE(p.IsEmpty());
    // A group that was not added to the portfolio is refused, and nothing is removed.
    PortfolioGroup stray;
    EXPECT_FALSE(p.RemoveGroup(&stray));
}

// Goes through three faults in turn: an empty portfolio, elements whose programs are gone, and a
// group whose model has been closed. The expected texts are complete, blanks and line breaks
// included.
TEST_F(PortfolioDefinition, ValidationReportsWhatIsMissing) {
    Portfolio& p = portfolio_of(*workspace);
    EXPECT_FALSE(p.Validate(false));
    EXPECT_EQ(messages,
              std::vector<std::string>{"You must first define your portfolio using the controls in Portfolio | Definition."});
    PortfolioGroup* g = p.AddGroup(north, "Wells", 1, 1, 0, none(), 0, "", "", "", "", false, nullptr);
    // Source kind 1 names a program in the workspace, and neither of these two exists.
    p.AddElement(g, "Gone 1", "Gone 2", none(), 1, 1, "", "", 0, false, false, true, nullptr);
    // A first source with an extension is a file path, not a program.
    p.AddElement(g, "Data.jov", "Data A", none(), 1, 1, "", "", 0, true, false, true, nullptr);
    messages.clear();
    EXPECT_FALSE(p.Validate(false));
    // Both missing programs share one message. The two blanks after "Element" are where the
    // element's empty name stands. Nothing is said of the second element, because Data A exists.
    EXPECT_EQ(messages, std::vector<std::string>{"The following programs associated with the Portfolio Element  no "
                                                 "longer exist in your Jov Workspace:\n   Gone 1\nGone 2\nYou will "
                                                 "need to edit the portfolio before continuing."});
    // A model that left the workspace is cut from its group, even when quiet.
    workspace->CloseDocument(north);
    // The document is gone, so the pointer must not be used again.
    north = nullptr;
    messages.clear();
    // The quiet call shows no message but still returns false and clears g->Model, which would
    // otherwise point to a closed document.
    EXPECT_FALSE(p.Validate(true));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(g->Model, nullptr);
    EXPECT_FALSE(p.Validate(false));
    // The null left by the quiet call is still reported, so the fault does not vanish once the
    // link is cut. Only the first message is checked.
    EXPECT_EQ(messages.front(), "The model associated with the portfolio group Wells no longer exists in your Jov "
                                "Workspace.\nYou will need to edit the portfolio before continuing.");
}

TEST_F(PortfolioDefinition, ProjectEntriesAndCodes) {
    Portfolio& p = portfolio_of(*workspace);
    // The fields are a name, a model ID or group name, a project ID and a long name.
    p.ProjectEntries = {"Alpha|3|7|A long", "Beta|Wells|8|B long"};
    int index = 0;
    // Model 3 and project 7 match the first entry, and the short name is returned.
    EXPECT_EQ(p.FindProjectEntry(index, 3, 7, "", false), "Alpha");
    EXPECT_EQ(index, 0);
    // With a group name given, the entry is found by that name although both numbers are 0. The
    // true asks for the long name.
    EXPECT_EQ(p.FindProjectEntry(index, 0, 0, "Wells", true), "B long");
    EXPECT_EQ(index, 1);
    // Model 3 and project 8 each occur, but not in the same entry. A miss returns an empty text
    // and sets index to -1.
    EXPECT_EQ(p.FindProjectEntry(index, 3, 8, "", false), "");
    EXPECT_EQ(index, -1);
    // The model ID and project ID come first, followed by one field for each category type.
    p.ProjectCodeEntries = {"3|7|5||9", "3|8|1"};
    // Only types with flag 2 take their code from these entries, so types 0 and 2 do and type 1
    // does not.
    p.Categories.TypeFlags[0] = 2;
    p.Categories.TypeFlags[2] = 2;
    // Starts out as zeros, so the -1 expected for type 1 has to be written by the call.
    Codes codes{};
    ASSERT_TRUE(p.FindProjectCodes(false, 3, 7, index, false, codes));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(codes[0], 5);
    EXPECT_EQ(codes[1], -1);  // type 1 is not coded from the entries
    EXPECT_EQ(codes[2], 9);
    EXPECT_FALSE(p.FindProjectCodes(false, 4, 7, index, false, codes));
    EXPECT_EQ(index, -1);
    // Pruning against the settings' table list: entries whose table has a third field go.
    p.PruneProjectEntries(false, true, {"t1|x|", "t2|y|z"});
    EXPECT_EQ(p.ProjectEntries, std::vector<std::string>{"Alpha|3|7|A long"});
    p.PruneProjectEntries(true, false, {});
    EXPECT_TRUE(p.ProjectEntries.empty());
}

TEST_F(PortfolioDefinition, SourcesAreCountedAndFollowRenames) {
    Portfolio& p = portfolio_of(*workspace);
    PortfolioGroup* files = p.AddGroup(north, "Files", 2, 4, 0, none(), 0, "", "", "", "", false, nullptr);
    // Both first sources lie in one folder spelled in different case, while the second sources
    // share a file name in different folders. The counts below depend on both.
    p.AddElement(files, "C:\\Data\\A.jov", "C:\\Data\\Book.xls", none(), 2, 4, "", "", 0, false, false, true, nullptr);
    p.AddElement(files, "C:\\data\\B.jov", "D:\\Other\\Book.xls", none(), 2, 4, "", "", 0, false, false, true, nullptr);
    PortfolioGroup* programs = p.AddGroup(south, "Programs", 0, 1, 0, none(), 0, "", "", "", "", false, nullptr);
    PortfolioElement* e = p.AddElement(programs, "", "Data A", none(), 0, 1, "", "", 0, false, true, true, nullptr);
    EXPECT_EQ(data->model_reference_count, 1);
    int groups = 0, elements = 0;
    // The true compares folders only: "x.jov" is no element's file, yet both first sources match,
    // in any case, and they sit in one group.
    p.CountSourceUses(0, true, "c:\\DATA\\x.jov", groups, elements);
    EXPECT_EQ(elements, 2);
    EXPECT_EQ(groups, 1);
    // The second sources are now compared by the whole path, so the Book.xls on drive D does not
    // count.
    p.CountSourceUses(1, false, "c:\\data\\book.xls", groups, elements);
    EXPECT_EQ(elements, 1);
    // Folder moved: first sources in it move to the new folder.
    p.RenameSource(1, nullptr, "E:\\New\\", "", true, false, "C:\\Data\\");
    EXPECT_EQ(files->FirstElement->Source1.Join(), "E:\\New\\A.jov");
    EXPECT_EQ(files->FirstElement->NextElement->Source1.Join(), "E:\\New\\B.jov");
    // A program renamed: the elements that name it follow, and so does its use.
    north->title = "Data B";
    p.RenameSource(0, nullptr, "", "Data B", false, true, "Data A");
    EXPECT_EQ(e->Source2.file, "Data B");
    EXPECT_EQ(data->model_reference_count, 0);
    EXPECT_EQ(north->model_reference_count, 1);
}

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// list, and the search for the needle then fails.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Saves one group fed by a program and one fed by a query, reopens the file, and then damages a
// single byte of it.
TEST_F(PortfolioDefinition, TheDefinitionTravelsWithTheWorkspaceAndADamagedBlockIsRefused) {
    Portfolio& p = portfolio_of(*workspace);
    p.Name = "Fields";
    PortfolioGroup* g = p.AddGroup(north, "Wells", 1, 0, 0, none(), 0, "", "", "", "", false, nullptr);
    p.AddElement(g, "Data A", "", none(), 1, 0, "", "", 0, false, true, true, nullptr);
    PortfolioGroup* d = p.AddGroup(south, "Db", 3, 0, 4, none(), 0, "", "", "", "", false, nullptr);
    p.AddElement(d, "", "", none(), 3, 0, "SQL|select id from t", "Set", 0, false, false, true, nullptr);
    const std::string path = (std::filesystem::temp_directory_path() / "jov_portfolio_test.jov").string();
    ASSERT_TRUE(workspace->OnSaveDocument(path));
    // The portfolio and its groups go with the workspace, so p, g and d must not be used below;
    // what follows is read from the file.
    close_workspace();

    CJovDoc* opened = open_workspace_file(path);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(portfolio_of(*opened).Name, "Fields");
    ASSERT_EQ(portfolio_of(*opened).GetGroupCount(), 2);
    const PortfolioGroup* wells = portfolio_of(*opened).FirstGroup();
    // A pointer cannot be stored, so loading has to link each group to the reopened program again.
    ASSERT_NE(wells->Model, nullptr);
    EXPECT_EQ(wells->Model->title, "North");
    EXPECT_EQ(wells->FirstElement->Source1.file, "Data A");
    const PortfolioGroup* db = portfolio_of(*opened).NextGroup(wells);
    EXPECT_EQ(db->Model->title, "South");
    EXPECT_EQ(db->FirstElement->ProjectIDs, "SQL|select id from t");
    // Queries and the data source and login that came with the file wait for the user's consent.
    EXPECT_TRUE(portfolio_of(*opened).QueriesNeedConsent);
    EXPECT_TRUE(portfolio_of(*opened).Database.loginFromFile);
    close_workspace();

    // The element's path count made huge: the block is refused, the programs stay.
    std::vector<std::uint8_t> bytes = file_bytes(path);
    // The path count 2, the length 6 and the name, as little-endian bytes. The two numbers tie the
    // match to the element, because "Data A" is also a program's title.
    const std::uint8_t needle[] = {2, 0, 0, 0, 6, 0, 0, 0, 'D', 'a', 't', 'a', ' ', 'A'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(needle), std::end(needle));
    ASSERT_NE(at, bytes.end());
    // The highest byte of the count, which turns 2 into 0x7F000002, or 2130706434 paths.
    at[3] = 0x7F;
    {
        // The inner block closes the stream, so all bytes are on disk before the workspace is
        // opened again.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    messages.clear();
    opened = open_workspace_file(path);
    ASSERT_NE(opened, nullptr);
    // The text is searched for among the messages, so others may stand beside it.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Invalid file format."), messages.end());
    // The refused portfolio must be empty and must not keep groups read before the damaged count.
    EXPECT_TRUE(portfolio_of(*opened).IsEmpty());
    EXPECT_NE(opened->FindProgramByName("North"), nullptr);
    EXPECT_NE(opened->FindProgramByName("Data A"), nullptr);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace jov

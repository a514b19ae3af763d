// The name picker of the expression boxes: the names a program declares (worked out by hand
// per case), the name list of a model with its programs, the variable chooser's fill and the
// insertion of a chosen name or function template into an edit field.
#include "app/ui/hosts/link_text_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QAbstractItemModelTester>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "core/errors.h"
#include "faulttree/model/fault_tree_doc.h"
#include "lang/symbols.h"
#include "model/draw_doc.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class PickerTest : public ::testing::Test {
protected:
    PickerTest() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
};

TEST_F(PickerTest, ProgramNamesAreTheDeclaredOnes) {
    const struct {
        const char* text;
        std::vector<std::string> names;  // empty: none found
    } cases[] = {
        {"value x = 3;", {"x"}},
        {"value x;", {}},  // a name standing alone before ";"
        {"array a[2] = {1, 2}; const c = 2; string s = \"t\"; binary b = 1; series r = 1;",
         {"a", "c", "s", "b", "r"}},
        {"integer n = 4; prob p = 0.5; integer value m = 1; prob value q = 1;",
         {"n", "p", "m", "q"}},
        {"chance e = 1; decision d = 2; controlled k = 1; value y = 1;", {"y"}},
        {"value (< 3) hidden = 1; value (*) star = 2; value (> 1) big = 3; value kept = 4;",
         {"kept"}},
        {"excel(book, cell) q = 1; lotus(book, cell) value w = 2; excel(book, cell) prob value z = "
         "3; "
         "excel(book, cell) chance e = 1;",
         {"q", "w", "z"}},
        {"value a = 1; sequence: decide d; value b = 2;", {"a"}},
        {"value\r\n  z = 5;\r\n", {"z"}},
        {"/* value hidden = 1;\n still comment */ value shown = 2; // value gone = 3;\nvalue last "
         "= 1;",
         {"shown", "last"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        boxes_.clear();
        std::vector<std::string> names{"before"};
        const int r = list_program_names(c.text, names);
        if (c.names.empty()) {
            EXPECT_EQ(r, 2) << c.text;
            EXPECT_EQ(names, std::vector<std::string>{"before"}) << c.text;
            EXPECT_EQ(boxes_, std::vector<std::string>{kIncludeEmpty}) << c.text;
        } else {
            EXPECT_EQ(r, 1) << c.text;
            std::vector<std::string> expected{"before"};
            expected.insert(expected.end(), c.names.begin(), c.names.end());
            EXPECT_EQ(names, expected) << c.text;
            EXPECT_TRUE(boxes_.empty()) << c.text;
        }
    }
    // A text the scanner refuses.
    boxes_.clear();
    std::vector<std::string> names;
    EXPECT_EQ(list_program_names("value s = \"open\nvalue t = 1;", names), 2);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(boxes_, std::vector<std::string>{kIncludeUnreadable});
}

// A model with a node of each kind, a collection and a two-line name, in a workspace holding
// its two included programs.
class NameListTest : public PickerTest {
protected:
    NameListTest() : model_(OpenWorkspaceWithModel()) {
        desktop_workspace()->AddProgram("defs.jov")
            .SetText("value rate = 0.1;\r\narray table[2] = {1, 2};\r\n");
        desktop_workspace()->AddProgram("calc.jov").SetText("value cost = rate * 2;\r\n");
        model_.AddNode(kValueNode, "Profit");
        model_.AddNode(kDecisionNode, "Launch\nnow");
        model_.AddNode(kChanceNode, "Demand");
        model_.AddNode(kControlledNode, "Price");
        model_.AddNode(kChanceNode, "Group")->flags |= kNodeCollection;
        model_.include_path_1 = "defs.jov";
        model_.has_include_1 = true;
        model_.include_path_2 = "calc.jov";
        model_.has_include_2 = true;
    }
    ~NameListTest() override { close_workspace(); }
    // A new workspace and a model of its own; the included programs are found in the model's
    // workspace.
    static CDrawDoc& OpenWorkspaceWithModel() {
        open_new_workspace();
        return NewModel();
    }
    static CDrawDoc& NewModel() {
        return static_cast<CDrawDoc&>(desktop_workspace()->AddDocument(make_document<CDrawDoc>(test_workspace())));
    }
    CDrawDoc& model_;
};

TEST_F(NameListTest, NodesInKindOrderThenTheChosenPrograms) {
    const std::vector<std::string> nodes = {"Launch_now", "Demand", "Price", "Profit"};
    const struct {
        bool programs;
        bool without_nodes;
        int which;
        std::string exclude;
        std::vector<std::string> expected;
    } cases[] = {
        {false, false, 0, "", nodes},
        {false, false, 1, "Price", {"Launch_now", "Demand", "Profit"}},
        {true, false, 0, "", {"Launch_now", "Demand", "Price", "Profit", "rate", "table"}},
        {true, true, 1, "", {"rate", "table", "cost"}},
        {true, true, 2, "", {"cost"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        EXPECT_EQ(
            fill_node_name_list(model_, list, c.exclude, c.programs, c.without_nodes, c.which), 1);
        EXPECT_EQ(list, c.expected) << c.programs << c.without_nodes << c.which;
    }
    // A program that declares nothing stops the list.
    desktop_workspace()->FindProgramByName("calc.jov")->SetText("chance e = 1;\r\n");
    std::vector<std::string> list;
    EXPECT_EQ(fill_node_name_list(model_, list, "", true, true, 1), 0);
    EXPECT_EQ(boxes_, std::vector<std::string>{kIncludeEmpty});
}

// The choosers' lists are views over models: their rows are asked of the model.
std::vector<std::string> items(const QListView& list) {
    const QAbstractItemModel& rows = *list.model();
    std::vector<std::string> out;
    for (int i = 0; i < rows.rowCount(); ++i)
        out.push_back(rows.index(i, 0).data().toString().toStdString());
    return out;
}

void set_current_row(QListView& list, int row) {
    list.setCurrentIndex(list.model()->index(row, 0));
}

TEST_F(NameListTest, TheVariableChooserFallsBackOnThePrograms) {
    {
        CSelectVarDlg dialog(model_, 1);
        QAbstractItemModelTester tester(dialog.List()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        dialog.m_strInitial = "price";  // found without regard to case
        ASSERT_TRUE(dialog.Fill());
        EXPECT_EQ(items(*dialog.List()),
                  (std::vector<std::string>{"Demand", "Launch_now", "Price", "Profit"}));
        EXPECT_EQ(dialog.List()->currentIndex().row(), 2);
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        // Ticking "From programs" adds the variables of the data definitions program.
        dialog.ProgramsBox()->click();
        EXPECT_EQ(items(*dialog.List()), (std::vector<std::string>{"Demand", "Launch_now", "Price",
                                                                   "Profit", "rate", "table"}));
        EXPECT_FALSE(dialog.OkButton()->isEnabled());  // nothing current after the refill
        set_current_row(*dialog.List(), 4);
        dialog.accept();
        EXPECT_EQ(dialog.m_strSelected, "rate");
    }
    // A program that declares nothing ends the dialog when the box is ticked.
    {
        desktop_workspace()->FindProgramByName("defs.jov")->SetText("chance e = 1;\r\n");
        CSelectVarDlg dialog(model_, 1);
        ASSERT_TRUE(dialog.Fill());
        dialog.show();
        dialog.ProgramsBox()->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(boxes_, (std::vector<std::string>{kIncludeEmpty, kUnableToLoadNames}));
        boxes_.clear();
        desktop_workspace()->FindProgramByName("defs.jov")
            ->SetText("value rate = 0.1;\r\narray table[2] = {1, 2};\r\n");
    }
    // A model without nodes lists its programs' variables at once.
    CDrawDoc& empty = NewModel();
    empty.include_path_1 = "defs.jov";
    empty.has_include_1 = true;
    CSelectVarDlg programs(empty, 1);
    ASSERT_TRUE(programs.Fill());
    EXPECT_TRUE(programs.ProgramsBox()->isChecked());
    EXPECT_EQ(items(*programs.List()), (std::vector<std::string>{"rate", "table"}));
    EXPECT_TRUE(boxes_.empty());
    // Nothing to offer: the warning, and the dialog ends before it shows.
    CDrawDoc bare;
    CSelectVarDlg none(bare, 1);
    EXPECT_EQ(none.exec(), QDialog::Rejected);
    CDrawDoc single;
    single.AddNode(kValueNode, "Only");
    CSelectVarDlg other(single, 1);
    other.m_strExclude = "Only";
    EXPECT_FALSE(other.Fill());
    EXPECT_EQ(boxes_, (std::vector<std::string>{kNoValues, kNoOtherValues}));
}

// Constants only: Profit and Price marked constant (and the collection, which is never offered)
// leave Launch_now and Demand out; the chooser hides "From programs" and lists the two sorted.
// A model without any constant falls back on the programs' variables.
TEST_F(NameListTest, ConstantsOnlyOffersTheNodesMarkedConstant) {
    for (int kind : {kValueNode, kControlledNode})
        for (ModelNode* node = model_.node_first[kind]; node; node = node->next) node->flags |= kNodeConstant;
    for (ModelNode* node = model_.node_first[kChanceNode]; node; node = node->next)
        if (node->flags & kNodeCollection) node->flags |= kNodeConstant;
    std::vector<std::string> list;
    EXPECT_EQ(fill_node_name_list(model_, list, "", false, false, 0, true), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"Price", "Profit"}));
    list.clear();
    EXPECT_EQ(fill_node_name_list(model_, list, "Price", true, false, 0, true), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"Profit", "rate", "table"}));

    CSelectVarDlg dialog(model_, 1);
    dialog.m_bFlaggedOnly = true;
    dialog.m_bFromPrograms = true;  // cleared: the flagged mode starts on the nodes alone
    ASSERT_TRUE(dialog.Fill());
    EXPECT_FALSE(dialog.ProgramsBox()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.ProgramsBox()->isChecked());
    EXPECT_EQ(items(*dialog.List()), (std::vector<std::string>{"Price", "Profit"}));

    CDrawDoc& plain = NewModel();
    plain.AddNode(kValueNode, "Free");
    plain.include_path_1 = "defs.jov";
    plain.has_include_1 = true;
    CSelectVarDlg fallback(plain, 1);
    fallback.m_bFlaggedOnly = true;
    ASSERT_TRUE(fallback.Fill());
    EXPECT_EQ(items(*fallback.List()), (std::vector<std::string>{"rate", "table"}));
    EXPECT_TRUE(boxes_.empty());
}

// Answers the next modal chooser by choosing `entry` (or cancelling when empty).
void answer_chooser(const std::string& entry, bool& seen) {
    QTimer::singleShot(0, [entry, &seen] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        auto* dialog = qobject_cast<QDialog*>(modal);
        auto* list = modal->findChild<QListView*>(QStringLiteral("SelectList1701"));
        ASSERT_NE(list, nullptr);
        seen = true;
        if (entry.empty()) {
            dialog->reject();
            return;
        }
        const QModelIndexList found =
            list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                 QString::fromStdString(entry), -1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentIndex(found.front());
        dialog->accept();
    });
}

TEST_F(NameListTest, AChosenNameReplacesTheFieldsSelection) {
    QLineEdit edit;
    edit.setText(QStringLiteral("1 + 2"));
    edit.setSelection(4, 1);  // "2"
    bool seen = false;
    answer_chooser("@vlookup(x,name,col)", seen);
    EXPECT_EQ(edit_link_text_for_control(model_, &edit, kPickFunction, 0, "", true),
              "@vlookup(x,name,col)");
    EXPECT_TRUE(seen);
    EXPECT_EQ(edit.text(), QStringLiteral("1 + @vlookup(x,name,col)"));
    EXPECT_EQ(edit.selectionStart(), 13);  // the first argument is selected
    EXPECT_EQ(edit.selectedText(), QStringLiteral("x"));

    // A variable at a given place, without the field's caret.
    seen = false;
    answer_chooser("Demand", seen);
    EXPECT_EQ(edit_link_text_for_control(model_, &edit, kPickVariable, 0, "", false, 0, 1),
              "Demand");
    EXPECT_EQ(edit.text(), QStringLiteral("Demand + @vlookup(x,name,col)"));
    EXPECT_EQ(edit.cursorPosition(), 6);

    // Cancelled: the field stays as it was.
    seen = false;
    answer_chooser("", seen);
    EXPECT_EQ(edit_link_text_for_control(model_, &edit, kPickFunction, 0, "", true), "");
    EXPECT_TRUE(seen);
    EXPECT_EQ(edit.text(), QStringLiteral("Demand + @vlookup(x,name,col)"));
}

// Symbols of a compiled program, linked in the given order, each with a kind and value flags.
void add_symbols(CompiledModel& model,
                 const std::vector<std::tuple<std::string, std::int32_t, std::uint32_t>>& rows) {
    Symbol** tail = &model.symbol_list;
    for (const auto& [name, kind, flags] : rows) {
        auto* symbol = fixture::pool_zeroed<Symbol>(model);
        symbol->kind = kind;
        symbol->value_flags = flags;
        std::memcpy(symbol->name, name.data(), name.size());
        symbol->name_length = static_cast<std::uint16_t>(name.size());
        *tail = symbol;
        tail = &symbol->next;
    }
}

TEST_F(NameListTest, CompiledValuesLeaveOutInternalKindsStringsAndAliases) {
    CEditTextDoc program;
    add_symbols(program.compiled_model, {{"alpha", kKindValue, 0},
                                         {"k77", 77, 0},
                                         {"k78", 78, 0},
                                         {"k79", 79, 0},
                                         {"k80", 80, 0},
                                         {"flag10", kKindValue, 0x10},
                                         {"text", kKindValue, kValueString},
                                         {"alias", kKindValue, kValueAlias},
                                         {"whole", kKindValue, kValueInteger},
                                         {"table", kKindArray, 0},
                                         {"k76", 76, 0}});
    EXPECT_EQ(compiled_value_names(program),
              (std::vector<std::string>{"alpha", "k80", "whole", "table", "k76"}));
    // A document that cannot be compiled offers nothing.
    ft::CFaultTreeDoc tree;
    EXPECT_TRUE(compiled_value_names(tree).empty());
}

TEST_F(NameListTest, ModeTwoOffersTheCompiledValuesElseTheModelsNames) {
    // A compiled program: its values, sorted, the check box hidden.
    add_symbols(model_.compiled_model, {{"zeta", kKindValue, 0}, {"Beta", kKindConst, 0},
                                        {"label", kKindValue, kValueString}});
    {
        CSelectVarDlg dialog(model_, 2);
        dialog.m_strInitial = "zeta";
        ASSERT_TRUE(dialog.Fill());
        EXPECT_EQ(items(*dialog.List()), (std::vector<std::string>{"Beta", "zeta"}));
        EXPECT_TRUE(dialog.ProgramsBox()->isHidden());
        EXPECT_EQ(dialog.List()->currentIndex().row(), 1);
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
    }
    // A model without compiled values: its nodes and both programs' variables at once.
    CDrawDoc& plain = NewModel();
    plain.AddNode(kChanceNode, "Demand");
    plain.include_path_1 = "defs.jov";
    plain.has_include_1 = true;
    {
        CSelectVarDlg dialog(plain, 2);
        dialog.m_nWhichPrograms = 1;
        ASSERT_TRUE(dialog.Fill());
        EXPECT_EQ(items(*dialog.List()), (std::vector<std::string>{"Demand", "rate", "table"}));
        EXPECT_TRUE(dialog.ProgramsBox()->isChecked());
    }
    EXPECT_TRUE(boxes_.empty());
    // Nothing compiled and nothing else to offer: a program, then a bare model.
    CEditTextDoc program;
    CSelectVarDlg none(program, 2);
    EXPECT_EQ(none.exec(), QDialog::Rejected);
    CDrawDoc bare;
    CSelectVarDlg other(bare, 2);
    other.m_strExclude = "x";
    EXPECT_FALSE(other.Fill());
    EXPECT_EQ(boxes_, (std::vector<std::string>{kNoValues, kNoOtherValues}));
}

TEST_F(PickerTest, ModeFourOffersTheFaultTreesNamedNodes) {
    ft::CFaultTreeDoc tree;
    ft::FaultTreeNode* pump = tree.NewNode(false, ft::kBinaryEvent);
    ft::FaultTreeNode* gate = tree.NewNode(false, ft::kOrGate);
    tree.NewNode(false, ft::kBinaryEvent);  // unnamed: never offered
    const struct {
        const char* exclude;
        const char* message;
    } cases[] = {
        {"", kNoNamedNodes},
        {"Top", kNoOtherNamedNodes},
    };
    for (const auto& c : cases) {
        boxes_.clear();
        CSelectVarDlg dialog(tree, 4);
        dialog.m_strExclude = c.exclude;
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << c.exclude;
        EXPECT_EQ(boxes_, std::vector<std::string>{c.message}) << c.exclude;
    }
    tree.SetLongName(pump, "Pump fails");
    tree.SetShortName(gate, "Top");
    const struct {
        const char* exclude;
        std::vector<std::string> expected;
    } named[] = {
        {"", {"Pump_fails", "Top"}},
        {"Top", {"Pump_fails"}},
        {"Pump_fails", {"Top"}},
        {"Other", {"Pump_fails", "Top"}},
    };
    boxes_.clear();
    for (const auto& c : named) {
        EXPECT_EQ(fault_tree_name_list(tree, c.exclude), c.expected) << c.exclude;
        CSelectVarDlg dialog(tree, 4);
        dialog.m_strExclude = c.exclude;
        ASSERT_TRUE(dialog.Fill()) << c.exclude;
        EXPECT_EQ(items(*dialog.List()), c.expected) << c.exclude;
        EXPECT_TRUE(dialog.ProgramsBox()->isHidden());
        EXPECT_EQ(dialog.List()->currentIndex().row(), 0);
    }
    EXPECT_TRUE(boxes_.empty());
    // Only the named node left out remains: the "other" message.
    tree.SetShortName(gate, "");
    CSelectVarDlg last(tree, 4);
    last.m_strExclude = "Pump_fails";
    EXPECT_FALSE(last.Fill());
    EXPECT_EQ(boxes_, std::vector<std::string>{kNoOtherNamedNodes});
}

// Each request opens the chooser on its own list: what the chooser offers, read while it is
// open, and the first entry chosen.
TEST_F(NameListTest, EachRequestOpensItsListOfNames) {
    add_symbols(model_.compiled_model, {{"zeta", kKindValue, 0}, {"alpha", kKindValue, 0}});
    ft::CFaultTreeDoc tree;
    tree.SetShortName(tree.NewNode(false, ft::kBinaryEvent), "Valve");
    tree.SetShortName(tree.NewNode(false, ft::kOrGate), "Top");
    const struct {
        CJovSubDoc* doc;
        int request;
        const char* exclude;
        std::vector<std::string> offered;
    } rows[] = {
        {&model_, kPickVariable, "Price", {"Demand", "Launch_now", "Profit"}},
        {&model_, kPickProgramVariable, "", {"cost", "rate", "table"}},
        {&model_, 11110, "zeta", {"alpha", "zeta"}},  // the compiled values leave nothing out
        {&tree, kPickFaultTreeName, "Top", {"Valve"}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> offered;
        QTimer::singleShot(0, [&offered] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* list = dialog->findChild<QListView*>(QStringLiteral("SelectList1701"));
            ASSERT_NE(list, nullptr);
            offered = items(*list);
            set_current_row(*list, 0);
            dialog->accept();
        });
        EXPECT_EQ(edit_link_text_for_control(*r.doc, nullptr, r.request, 1, r.exclude, true),
                  r.offered.front())
            << r.request;
        EXPECT_EQ(offered, r.offered) << r.request;
    }
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace jov

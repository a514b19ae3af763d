// A run of a database-linked model in a workspace that already holds extracted data asks
// whether to use it: Yes offers the workspace's extracted programs in a list and the run reads
// the one chosen (also another project's), No extracts the rows as they are now, Cancel stops
// the compile. Program from Model asks the same. A linked table that no longer fits its links
// stops the run with the layout message; a workspace without a data source says it has no
// database information. Against a SQLite file and a private PostgreSQL server, both through
// the driver manager.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/hosts/link_text_picker.h"
#include "core/command_ids.h"
#include "database/connection.h"
#include "database/ui/db_link_dialog.h"
#include "links/database_program.h"
#include "model/string_table.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

constexpr char kProjectQuestion[] = "Previously extracted project data exists in the Workspace. Use existing data?";

class DatabaseExistingDataTest : public fixture::DrawingDesktopTest, public ::testing::WithParamInterface<Backend> {
protected:
    DatabaseExistingDataTest() : fixture::DrawingDesktopTest("jov-db-existing-") {}

    void SetUp() override {
        try {
            db = TestDatabase::Make(GetParam());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION"});
        db.Exec("INSERT INTO \"Costs\" VALUES (1, 3, 17, 'Price', 0, 0, 0, 120)");
        db.Exec("INSERT INTO \"Costs\" VALUES (2, 3, 18, 'Price', 0, 0, 0, 300)");
        StartDrawing();
        info = workspace_services.portfolio.database_info(*desktop_workspace());
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info->fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info->dataSourceName = db.dsn;
        info->userName = db.user;
        info->schema = db.schema;
        remember_session_password(db.dsn, db.user, db.password);
        ASSERT_TRUE(read_database_catalog(*info).ok);
        info->catalogLoaded = 1;
    }
    void TearDown() override {
        if (info != nullptr) info->ClearCatalog().dataSourceName.clear();
    }

    // A new model whose Price is linked to the row of model 3 and `project` by "Database
    // Initialization-Linked...", with Total = Price after a decision worth it either way.
    CDrawDoc* LinkedModel(const char* project) {
        CDrawDoc* model = NewModel();
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return nullptr;
        bool shown = false;
        fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
            shown = true;
            d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Costs")));
            d->OnSelchangeTable();
            d->ModelIdEdit()->setText(QStringLiteral("3"));
            d->ProjectIdEdit()->setText(QString::fromLatin1(project));
            d->OnRefresh();
            d->PrefixBox()->setChecked(false);
            QTest::mouseClick(d->SelectAllButton(), Qt::LeftButton);
            QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        });
        Command(kCommandDatabaseInitializationLinked);
        EXPECT_TRUE(shown);
        ModelNode* price = fixture::find_node(*model, "Price");
        EXPECT_NE(price, nullptr);
        if (price == nullptr) return nullptr;
        ModelNode* total = model->AddNode(kValueNode, "Total");
        total->x = price->x + 2000;
        EXPECT_TRUE(store_string_table(model->pool, *total, 1, {"Price"}, 1));
        EXPECT_NE(model->NewArc(kArcInformation, price, total), nullptr);
        ModelNode* go = model->AddNode(kDecisionNode, "Go");
        go->SetStateNames({"yes", "no"}, model->pool);
        go->x = price->x;
        go->y = price->y + 1500;
        EXPECT_NE(model->NewArc(kArcInformation, go, total), nullptr);
        model->UpdateStatusFlags(0, 0, 1, 1);
        Settle();
        return model;
    }

    // The boxes answer the existing-data question with `answer`, any other with Yes or OK.
    void Answer(int answer) {
        desktop_.host->box = [this, answer](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            if (text == kProjectQuestion) return answer;
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
    }

    // The chooser, when it opens: its caption and lines kept; the line that begins with
    // `program` is chosen with OK (none: Cancel).
    void Choose(const std::string& program) {
        chooser_caption.clear();
        chooser_lines.clear();
        fixture::when_modal<CSelectFromListDlg>([this, program](CSelectFromListDlg* dialog) {
            chooser_caption = dialog->windowTitle().toStdString();
            QAbstractItemModel* rows = dialog->List()->model();
            int chosen = -1;
            for (int r = 0; r < rows->rowCount(); ++r) {
                const std::string line = rows->index(r, 0).data().toString().toStdString();
                chooser_lines.push_back(line);
                if (!program.empty() && line.rfind(program, 0) == 0) chosen = r;
            }
            if (chosen < 0) {
                dialog->reject();
                return;
            }
            dialog->List()->setCurrentIndex(rows->index(chosen, 0));
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
    }

    std::string ValuesProgram(const CDrawDoc& model) {
        CEditTextDoc* program = desktop_workspace()->FindProgramByName(database_program_title(model));
        return program != nullptr ? program->Text() : std::string();
    }
    bool Asked() const {
        for (const std::string& box : boxes_)
            if (box == kProjectQuestion) return true;
        return false;
    }
    bool Shown(const std::string& text) const {
        for (const std::string& box : boxes_)
            if (box.find(text) != std::string::npos) return true;
        return false;
    }

    TestDatabase db;
    DatabaseInfo* info = nullptr;
    std::string chooser_caption;
    std::vector<std::string> chooser_lines;
};

TEST_P(DatabaseExistingDataTest, ARunUsesTheExtractedDataOrExtractsAgainAsTheUserAnswers) {
    CDrawDoc* model = LinkedModel("17");
    ASSERT_NE(model, nullptr);
    if (HasFatalFailure()) return;

    // Nothing extracted yet: no question; the run extracts project 17's row.
    std::string log = Run(model);
    EXPECT_NE(log.find("Expected value = 120"), std::string::npos) << log;
    EXPECT_FALSE(Asked());
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=120;"), std::string::npos) << ValuesProgram(*model);

    // The row changes. Yes, and the model's program chosen: the run reads the data extracted
    // before, and the program is not written again.
    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 135 WHERE \"ProjectID\" = 17");
    boxes_.clear();
    Answer(IDYES);
    Choose(database_program_title(*model));
    log = Run(model);
    EXPECT_TRUE(Asked());
    EXPECT_EQ(chooser_caption, "Select Extracted Project Data Program");
    EXPECT_EQ(chooser_lines, std::vector<std::string>{database_program_title(*model) + ", Model ID: 3, Project ID: 17"});
    EXPECT_NE(log.find("Expected value = 120"), std::string::npos) << log;
    EXPECT_EQ(log.find("Expected value = 135"), std::string::npos) << log;
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=120;"), std::string::npos) << ValuesProgram(*model);

    // No: extracted again, the run and the program have the row as it is now.
    boxes_.clear();
    Answer(IDNO);
    log = Run(model);
    EXPECT_TRUE(Asked());
    EXPECT_NE(log.find("Expected value = 135"), std::string::npos) << log;
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=135;"), std::string::npos) << ValuesProgram(*model);

    // A second model extracts project 18; the first model, given that program, reads project
    // 18's data under the names the program defines.
    CDrawDoc* other = LinkedModel("18");
    ASSERT_NE(other, nullptr);
    if (HasFatalFailure()) return;
    Answer(IDNO);
    log = Run(other);
    EXPECT_NE(log.find("Expected value = 300"), std::string::npos) << log;
    EXPECT_NE(ValuesProgram(*other).find("value db_Price_3_18=300;"), std::string::npos) << ValuesProgram(*other);
    Answer(IDYES);
    Choose(database_program_title(*other));
    log = Run(model);
    EXPECT_EQ(chooser_lines.size(), 2u);
    EXPECT_NE(std::find(chooser_lines.begin(), chooser_lines.end(),
                        database_program_title(*other) + ", Model ID: 3, Project ID: 18"),
              chooser_lines.end());
    EXPECT_NE(log.find("Expected value = 300"), std::string::npos) << log;

    // Cancel at the question, and Yes with nothing chosen: the compile stops with the message,
    // nothing is compiled or run, and the data program keeps its data.
    struct Case {
        int answer;
        const char* message;
    };
    for (const Case& c : {Case{IDCANCEL, "Compilation canceled."}, Case{IDYES, "No Extracted Project Data Program selected."}}) {
        SCOPED_TRACE(c.message);
        db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 150 WHERE \"ProjectID\" = 17");
        boxes_.clear();
        Answer(c.answer);
        // The chooser opens only after Yes (a watcher left waiting would take a later one).
        if (c.answer == IDYES) Choose("");
        log = Run(model);
        EXPECT_TRUE(Asked());
        EXPECT_TRUE(Shown(c.message));
        EXPECT_EQ(log.find("Compiling"), std::string::npos) << log;
        EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
        EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=135;"), std::string::npos) << ValuesProgram(*model);
    }
}

// Program from Model asks the same question: Yes includes the chosen program, No extracts
// again, Cancel makes no program ("Code generation canceled.").
TEST_P(DatabaseExistingDataTest, ProgramFromModelIncludesTheChosenOrFreshData) {
    CDrawDoc* model = LinkedModel("17");
    ASSERT_NE(model, nullptr);
    if (HasFatalFailure()) return;
    const std::string values = database_program_title(*model);
    // The command on the model's window (the program made last has the front).
    const auto convert = [&] {
        Frame().ActivateDocument(model);
        Command(kCommandProgramFromModel);
    };
    // The first conversion extracts: the program includes the values program.
    std::size_t documents = desktop_workspace()->documents().size();
    convert();
    ASSERT_EQ(desktop_workspace()->documents().size(), documents + 2);  // the values and the model's program
    EXPECT_FALSE(Asked());
    auto* converted = dynamic_cast<CEditTextDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted->Text().find("#include " + values + "\r\n"), std::string::npos) << converted->Text();
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=120;"), std::string::npos);

    db.Exec("UPDATE \"Costs\" SET \"Data_001\" = 135 WHERE \"ProjectID\" = 17");
    // Cancel: no program is made and nothing is extracted.
    boxes_.clear();
    Answer(IDCANCEL);
    documents = desktop_workspace()->documents().size();
    convert();
    EXPECT_TRUE(Asked());
    EXPECT_TRUE(Shown("Code generation canceled."));
    EXPECT_EQ(desktop_workspace()->documents().size(), documents);
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=120;"), std::string::npos);

    // Yes with the values program chosen: the made program includes it, the data unchanged.
    Answer(IDYES);
    Choose(values);
    convert();
    EXPECT_EQ(desktop_workspace()->documents().size(), documents + 1);
    auto* made = dynamic_cast<CEditTextDoc*>(desktop_workspace()->documents().back().get());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->Text().find("#include " + values + "\r\n"), std::string::npos) << made->Text();
    EXPECT_NE(made->Text().find("db_Price_3_17"), std::string::npos) << made->Text();
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=120;"), std::string::npos);

    // No: extracted again.
    Answer(IDNO);
    convert();
    EXPECT_NE(ValuesProgram(*model).find("value db_Price_3_17=135;"), std::string::npos) << ValuesProgram(*model);
}

// The linked table loses a column its links need and the catalog is read again: the run stops
// with the layout message naming the column. Without a data source the run says the workspace
// has no database information, instead of compiling names that nothing defines.
TEST_P(DatabaseExistingDataTest, ALinkedTableOutOfLayoutOrNoDataSourceStopsTheRun) {
    CDrawDoc* model = LinkedModel("17");
    ASSERT_NE(model, nullptr);
    if (HasFatalFailure()) return;
    db.Exec("DROP TABLE \"Costs\"");
    db.CreateTable("Costs", {"ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)", "Dims INTEGER",
                             "Cols INTEGER", "Data_001 DOUBLE PRECISION", "Note VARCHAR(20)"});
    db.Exec("INSERT INTO \"Costs\" VALUES (3, 17, 'Price', 0, 0, 120, 'x')");
    ASSERT_TRUE(read_database_catalog(*info).ok);
    boxes_.clear();
    std::string log = Run(model);
    EXPECT_TRUE(Shown("Error in layout of database tables. If database structure has changed, re-load schema. "
                      "(Configuration error: missing Rows field.)"))
        << (boxes_.empty() ? std::string() : boxes_.front());
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;

    info->ClearCatalog().dataSourceName.clear();
    boxes_.clear();
    log = Run(model);
    EXPECT_TRUE(Shown("Unable to gather database information.")) << (boxes_.empty() ? std::string() : boxes_.front());
    EXPECT_EQ(log.find("Expected value"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseExistingDataTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& i) { return testdb::backend_name(i.param); });

}  // namespace
}  // namespace jov

// The framework: command routing through view, document, frame and application, the update
// pass, texts and numbers at the Qt boundary, property sheets and dialog units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QEventLoop>
#include <QTimer>
#include <cfenv>
#include <chrono>
#include <thread>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "framework/application.h"
#include "framework/dialogs.h"
#include "framework/doc_template.h"
#include "framework/frame.h"
#include "framework/gui_host.h"
#include "framework/text.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov::fw {
namespace {

// Who handled what, in order.
std::vector<std::string> trace;

constexpr int kAll = 100;         // every target handles it
constexpr int kDocAndUp = 101;    // document, frame, application
constexpr int kFrameAndUp = 102;  // frame, application
constexpr int kAppOnly = 103;     // application
constexpr int kNobody = 104;      // no handler anywhere
constexpr int kChecked = 105;     // the frame's update handler checks and labels it
constexpr int kHandlerNoUpdate = 106;  // a handler without update handler: enabled
constexpr int kRaises = 107;       // the application's handler raises an engine error
constexpr int kOutOfMemory = 108;  // the application's handler runs out of memory
constexpr int kNested = 109;       // the application's handler routes kOutOfMemory itself

class TestView : public View {
public:
    using View::View;
    const CommandTable& Commands() const override {
        static const CommandTable table = [] {
            CommandTable t;
            t.On(kAll, &TestView::OnAll);
            return t;
        }();
        return table;
    }
    void OnAll() { trace.push_back("view"); }
};

class RoutingFrame : public MainFrameBase {
public:
    const CommandTable& Commands() const override {
        static const CommandTable table = [] {
            CommandTable t;
            t.On(kAll, &RoutingFrame::OnFrame)
                .On(kDocAndUp, &RoutingFrame::OnFrame)
                .On(kFrameAndUp, &RoutingFrame::OnFrame)
                .On(kChecked, &RoutingFrame::OnFrame)
                .OnUpdate(kChecked, &RoutingFrame::OnUpdateChecked);
            return t;
        }();
        return table;
    }
    void OnFrame() { trace.push_back("frame"); }
    void OnUpdateChecked(CommandState& s) {
        s.SetCheck(checked);
        s.SetText(QStringLiteral("Label %1").arg(checked ? 1 : 0));
        s.Enable(enabled);
    }
    bool checked = true;
    bool enabled = true;
};

class RoutingApp : public Application {
public:
    const CommandTable& Commands() const override {
        static const CommandTable table = [] {
            CommandTable t;
            t.On(kAll, &RoutingApp::OnApp)
                .On(kDocAndUp, &RoutingApp::OnApp)
                .On(kFrameAndUp, &RoutingApp::OnApp)
                .On(kAppOnly, &RoutingApp::OnApp)
                .On(kHandlerNoUpdate, &RoutingApp::OnApp)
                .On(kRaises, &RoutingApp::OnRaises)
                .On(kOutOfMemory, &RoutingApp::OnOutOfMemory)
                .On(kNested, &RoutingApp::OnNested);
            return t;
        }();
        return table;
    }
    void OnApp() { trace.push_back("app"); }
    void OnRaises() { raise_error_text("The command failed."); }
    void OnOutOfMemory() { throw std::bad_alloc(); }
    void OnNested() {
        try {
            RouteCommand(kOutOfMemory);
        } catch (const std::bad_alloc&) {
            trace.push_back("nested saw it");
            throw;
        }
        trace.push_back("after nested");
    }
    // As the program does, a document window takes its sub-document's title.
    QString DocumentTitle(const CJovSubDoc& subdoc) const override { return to_qstring(subdoc.title); }
};

// A document class with its own handler for kAll and kDocAndUp.
class HandlingDocument : public Document {
public:
    using Document::Document;
    const CommandTable& Commands() const override {
        static const CommandTable table = [] {
            CommandTable t;
            t.On(kAll, &HandlingDocument::OnDoc).On(kDocAndUp, &HandlingDocument::OnDoc);
            return t;
        }();
        return table;
    }
    void OnDoc() { trace.push_back("document"); }
};

struct RoutingFixture : ::testing::Test {
    RoutingApp app;
    RoutingFrame frame;
    CJovSubDoc subdoc;
    HandlingDocument document{&subdoc, nullptr};
    RoutingFixture() {
        for (int id : {kAll, kDocAndUp, kFrameAndUp, kAppOnly, kNobody, kChecked,
                       kHandlerNoUpdate, kRaises, kOutOfMemory, kNested})
            app.RegisterCommand(id, QStringLiteral("Command %1").arg(id));
        app.SetMainFrame(&frame);
        trace.clear();
    }
    TestView* OpenView() {
        auto* view = new TestView(&document);
        frame.AddChildFrame(view, QStringLiteral("Doc"));
        return view;
    }
};


// A template's document string is cut at its line feeds into its fields; a field the string
// does not reach is empty.
TEST(DocTemplateStrings, FieldsAreTheLinesOfTheDocumentString) {
    const DocTemplate workspace(102, "\nWorkspace\nWorkspace\nJov Workspace Files (*.da)\n.da\nJov.DAWorkspace\nJov Decision Analysis Workspace", nullptr, nullptr);
    EXPECT_EQ(workspace.DocString(DocTemplate::kWindowTitle), "");
    EXPECT_EQ(workspace.DocString(DocTemplate::kDocName), "Workspace");
    EXPECT_EQ(workspace.DocString(DocTemplate::kFileNewName), "Workspace");
    EXPECT_EQ(workspace.DocString(DocTemplate::kFilterName), "Jov Workspace Files (*.da)");
    EXPECT_EQ(workspace.DocString(DocTemplate::kFilterExt), ".da");
    EXPECT_EQ(workspace.DocString(DocTemplate::kRegFileTypeId), "Jov.DAWorkspace");
    EXPECT_EQ(workspace.DocString(DocTemplate::kRegFileTypeName), "Jov Decision Analysis Workspace");
    const DocTemplate model(5084, "\nInfluence Diagram", nullptr, nullptr);
    EXPECT_EQ(model.DocumentName(), "Influence Diagram");
    EXPECT_EQ(model.DocString(DocTemplate::kFilterExt), "");
    const DocTemplate none(489, "", nullptr, nullptr);
    EXPECT_EQ(none.DocumentName(), "");
}

TEST_F(RoutingFixture, EachCommandGoesToTheFirstTargetThatHandlesIt) {
    OpenView();
    ASSERT_NE(frame.ActiveView(), nullptr);
    struct Case {
        int id;
        const char* handler;  // null: nobody
    };
    const Case cases[] = {{kAll, "view"},        {kDocAndUp, "document"}, {kFrameAndUp, "frame"},
                          {kAppOnly, "app"},     {kNobody, nullptr}};
    for (const Case& c : cases) {
        trace.clear();
        const bool handled = app.RouteCommand(c.id);
        EXPECT_EQ(handled, c.handler != nullptr) << c.id;
        if (c.handler) {
            ASSERT_EQ(trace.size(), 1u) << c.id;
            EXPECT_EQ(trace[0], c.handler) << c.id;
        } else {
            EXPECT_TRUE(trace.empty());
        }
    }
}

TEST_F(RoutingFixture, WithoutAViewTheFrameAndTheApplicationAreAsked) {
    EXPECT_EQ(frame.ActiveView(), nullptr);
    EXPECT_TRUE(app.RouteCommand(kAll));
    EXPECT_TRUE(app.RouteCommand(kDocAndUp));
    EXPECT_TRUE(app.RouteCommand(kAppOnly));
    EXPECT_EQ(trace, (std::vector<std::string>{"frame", "frame", "app"}));
}

TEST_F(RoutingFixture, TriggeringTheActionRoutesItsCommand) {
    OpenView();
    app.Action(kDocAndUp)->trigger();
    app.Action(kAppOnly)->trigger();
    EXPECT_EQ(trace, (std::vector<std::string>{"document", "app"}));
}

// A command whose handler fails ends there: an engine error has been shown when it was raised,
// running out of memory is shown as "Insufficient memory.", and the program goes on. A command
// run by another command's handler passes the failure to that handler.
TEST_F(RoutingFixture, AFailingCommandIsReportedAndNothingEscapesTheUsersAction) {
    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    EXPECT_TRUE(app.RouteCommand(kRaises));
    EXPECT_EQ(boxes, (std::vector<std::string>{"The command failed."}));
    boxes.clear();
    app.Action(kOutOfMemory)->trigger();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Insufficient memory."}));
    boxes.clear();
    EXPECT_TRUE(app.RouteCommand(kNested));
    EXPECT_EQ(trace, (std::vector<std::string>{"nested saw it"}));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Insufficient memory."}));
    // The routing goes on as before.
    EXPECT_TRUE(app.RouteCommand(kAppOnly));
    EXPECT_EQ(trace.back(), "app");
}

TEST_F(RoutingFixture, TheUpdatePassEnablesChecksAndLabelsEveryAction) {
    app.UpdateCommands();
    EXPECT_TRUE(app.Action(kAppOnly)->isEnabled());
    EXPECT_TRUE(app.Action(kHandlerNoUpdate)->isEnabled());
    EXPECT_FALSE(app.Action(kNobody)->isEnabled()) << "a command nobody handles is disabled";
    EXPECT_TRUE(app.Action(kChecked)->isCheckable());
    EXPECT_TRUE(app.Action(kChecked)->isChecked());
    EXPECT_EQ(app.Action(kChecked)->text(), QStringLiteral("Label 1"));
    EXPECT_FALSE(app.Action(kAppOnly)->isCheckable());

    frame.checked = false;
    frame.enabled = false;
    app.UpdateCommands();
    EXPECT_FALSE(app.Action(kChecked)->isChecked());
    EXPECT_FALSE(app.Action(kChecked)->isEnabled());
    EXPECT_EQ(app.Action(kChecked)->text(), QStringLiteral("Label 0"));
    // The update handler rules: its command handler is not run by the pass.
    EXPECT_TRUE(trace.empty());
}

TEST_F(RoutingFixture, TheUpdatePassRunsWhenIdleAfterAChangeAndWhenTheViewChanges) {
    app.UpdateCommands();
    frame.checked = false;
    app.RequestCommandUpdate();
    // The pass waits for the event loop to become idle: to wait for more events.
    EXPECT_TRUE(app.Action(kChecked)->isChecked());
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(app.Action(kChecked)->isChecked());

    // A new active view runs the pass at once.
    frame.checked = true;
    OpenView();
    EXPECT_TRUE(app.Action(kChecked)->isChecked());
}

TEST_F(RoutingFixture, ClosingAViewLeavesItsDocumentAndTheActiveView) {
    TestView* view = OpenView();
    EXPECT_EQ(document.Views().size(), 1u);
    EXPECT_EQ(document.FirstView(), view);
    delete frame.MdiArea()->subWindowList().front();
    EXPECT_TRUE(document.Views().empty());
    EXPECT_EQ(frame.ActiveView(), nullptr);
    EXPECT_TRUE(app.RouteCommand(kAll));
    EXPECT_EQ(trace, (std::vector<std::string>{"frame"}));
}

TEST(DocTemplateTest, MakesOneDocumentPerSubDocumentAndClosesItsFrames) {
    RoutingApp app;
    RoutingFrame frame;
    app.SetMainFrame(&frame);
    CJovSubDoc a, b;
    a.title = "First";
    DocTemplate& t = app.AddTemplate(std::make_unique<DocTemplate>(
        5081, "Command", [](const CJovSubDoc& d) { return d.title == "First"; },
        [](Document& d) { return new TestView(&d); }));
    EXPECT_EQ(app.TemplateFor(a), &t);
    EXPECT_EQ(app.TemplateFor(b), nullptr);
    Document& doc = t.DocumentFor(&a);
    EXPECT_EQ(&t.DocumentFor(&a), &doc);
    EXPECT_EQ(doc.Title(), QStringLiteral("First"));
    View* view = t.OpenView(frame, doc);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame.ActiveView(), view);
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(frame.MdiArea()->subWindowList().front()->windowTitle(), QStringLiteral("First"));
    t.CloseDocument(&a);
    EXPECT_EQ(t.FindDocument(&a), nullptr);
    EXPECT_TRUE(frame.MdiArea()->subWindowList().isEmpty());
}

TEST(TextBoundaryTest, Utf8StaysUtf8AndOtherBytesAreWindows1252) {
    struct Case {
        std::string bytes;
        QString want;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"\xC2\xBB\xE2\x80\xA6", QString::fromUtf16(u"\u00BB\u2026")},  // », … in UTF-8
        {"\xBB\x85", QString::fromUtf16(u"\u00BB\u2026")},               // the same in 1252
        {"\x80 \x9F \x81", QString::fromUtf16(u"\u20AC \u0178 \u0081")},
        {"\xC0\xAF", QString::fromUtf16(u"\u00C0\u00AF")},  // an overlong form is not UTF-8
        {"\xED\xA0\x80", QString::fromUtf16(u"\u00ED\u00A0\u20AC")},  // nor is a surrogate
        {"\xF0\x9F\x98\x80", QString::fromUtf16(u"\U0001F600")},
        {"a\xE2\x82", QString::fromUtf16(u"a\u00E2\u201A")},  // a cut sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_qstring(c.bytes), c.want) << c.bytes;
    }
    EXPECT_EQ(to_bytes(QString::fromUtf16(u"\u00BB x")), "\xC2\xBB x");
}

TEST(TextBoundaryTest, NumbersFollowTheCLocaleAfterStartUp) {
    // A user's locale with a decimal comma; the framework puts the number rules back to C.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    std::setlocale(LC_NUMERIC, "");
    RoutingApp app;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1234.5);
    EXPECT_STREQ(text, "1234.50");
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234.5"));
    EXPECT_EQ(format_fixed(-0.125, 2), QStringLiteral("-0.12"));
    EXPECT_EQ(format_fixed(2.5, 0), QStringLiteral("2"));
}

class CheckedPage : public PropertyPage {
public:
    using PropertyPage::PropertyPage;
    bool valid = true;
    int kills = 0;
    int oks = 0;
    bool OnKillActive() override {
        ++kills;
        return valid;
    }
    void OnOK() override { ++oks; }
};

TEST(PropertySheetTest, APageWithAWrongValueKeepsTheSheetOpen) {
    PropertySheet sheet(QStringLiteral("Options"));
    auto* first = new CheckedPage(QStringLiteral("General"));
    auto* second = new CheckedPage(QStringLiteral("Outputs"));
    sheet.AddPage(first);
    sheet.AddPage(second);
    sheet.show();
    EXPECT_EQ(sheet.PageCount(), 2);
    EXPECT_EQ(sheet.ApplyButton(), nullptr);

    first->valid = false;
    sheet.SetActivePage(1);
    EXPECT_EQ(sheet.ActivePage(), first) << "a page that refuses stays shown";
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(first->oks, 0);

    first->valid = true;
    sheet.SetActivePage(1);
    EXPECT_EQ(sheet.ActivePage(), second);
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(first->oks, 1);
    EXPECT_EQ(second->oks, 1);
}

TEST(DialogUnitsTest, UnitsScaleWithTheFont) {
    QWidget widget;
    QFont small = widget.font();
    small.setPixelSize(10);
    widget.setFont(small);
    const int x_small = DialogUnitsX(widget, 400);
    const int y_small = DialogUnitsY(widget, 400);
    QFont large = small;
    large.setPixelSize(20);
    widget.setFont(large);
    EXPECT_GT(DialogUnitsX(widget, 400), x_small * 3 / 2);
    EXPECT_GT(DialogUnitsY(widget, 400), y_small * 3 / 2);
    // A vertical unit is an eighth of the line height.
    EXPECT_EQ(DialogUnitsY(widget, 8), QFontMetrics(large).height());
    EXPECT_EQ(DialogRect(widget, 0, 0, 4, 8).height(), QFontMetrics(large).height());
}

TEST(DialogTest, F1OpensTheDialogsHelpTopic) {
    std::string opened;
    SetHelpTopicHandler([&](const std::string& topic) { opened = topic; });
    Dialog dialog(nullptr, "IDD_TEST_TOPIC");
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &f1);
    SetHelpTopicHandler(nullptr);
    EXPECT_EQ(opened, "IDD_TEST_TOPIC");
}

// The engine reads the floating-point flags after its steps; what the window system computes
// while the engine pumps must not show up there, and what the engine raised must stay.
TEST(GuiHostTest, PumpingKeepsTheFloatingPointFlagsOfTheWork) {
    GuiHost<HeadlessHost> gui;
    const auto raise_invalid = [] {
        volatile double zero = 0.0;
        volatile double nan = zero / zero;
        (void)nan;
    };
    std::feclearexcept(FE_ALL_EXCEPT);
    bool ran = false;
    QTimer::singleShot(20, [&] {
        raise_invalid();
        ran = true;
    });
    // The timer becomes due without any event being handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_FALSE(ran);
    gui.pump_messages();
    ASSERT_TRUE(ran);
    EXPECT_EQ(std::fetestexcept(FE_INVALID), 0);

    // The work's own flag survives the pump.
    raise_invalid();
    gui.pump_messages();
    EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
    std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace jov::fw

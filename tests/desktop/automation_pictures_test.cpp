// The automation server's pictures and policy-tree export against the desktop's own: the survey
// program run in the real main window, then its risk profile drawn by the server's windowless
// chart view (ResultPictures) onto the clipboard and into files, and its policy tree exported
// through the automation object model, each compared with what the desktop's windows give.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QXmlStreamReader>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/ui/automation/result_pictures.h"
#include "app/ui/shell/command_ids.h"
#include "automation/objects.h"
#include "charts/distrib_view.h"
#include "core/errors.h"
#include "framework/chart_canvas.h"
#include "results/distribution_document.h"
#include "runs/policy_tree.h"
#include "tests/support/chart_window.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/survey_program.h"
#include "views/ui/policy_tree_canvas.h"
#include "views/ui/policy_tree_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

using automation::Json;
using automation::PictureFormat;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The element names of an SVG document and how often each occurs; empty when it is not XML.
std::map<std::string, int> svg_elements(const QByteArray& svg, std::string& texts) {
    std::map<std::string, int> count;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            ++count[xml.name().toString().toStdString()];
            if (xml.name() == QStringLiteral("text")) texts += xml.readElementText().toStdString() + "|";
        }
    }
    if (xml.hasError()) return {};
    return count;
}

class AutomationPicturesTest : public fixture::ChartWindowTest {
protected:
    AutomationPicturesTest() : ChartWindowTest("jov-auto-pict-") {}

    // The survey program run by the decision tree with its risk profile and policy tree.
    CEditTextDoc& RunSurvey() {
        std::string text;
        for (const std::string& line : fixture::kSurveyProgram) text += line + "\n";
        CEditTextDoc& program = fixture::use_program(App(), "Survey", text.c_str());
        program.run_options.policy_tree = 1;
        Frame().ActivateDocument(&program);
        Settle();
        if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
        App().RouteCommand(kCommandRunShownMethod);
        Settle();
        return program;
    }

    // One request of the automation protocol on `connection`; its result.
    static Json Request(automation::Connection& connection, const char* method, Json params) {
        const Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
        const Json answer = Json::parse(connection.Handle(request.dump()));
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer.value("result", Json());
    }
};

TEST_F(AutomationPicturesTest, PolicyTreeExportWritesWhatTheDesktopsExportDataWrites) {
    CEditTextDoc& program = RunSurvey();
    auto* tree = dynamic_cast<CPolicyTreeDoc*>(program.policy_tree_doc);
    ASSERT_NE(tree, nullptr);

    // The desktop: the policy window's text view, then Export Data into a file.
    Frame().ActivateDocument(tree);
    auto* view = Active<CDecPolicyView>();
    ASSERT_NE(view, nullptr);
    Click(kCommandTextView);
    ASSERT_TRUE(view->ShowsText());
    const std::filesystem::path desktop_file = desktop_.folder() / "desktop.txt";
    next_file_ = desktop_file.string();
    App().RouteCommand(kCommandExportData);
    next_file_.clear();
    const std::string desktop_text = read_bytes(desktop_file);
    // Testing is worth -5 + 0.6 x 64 = 33.4 against 28 blind (worked in the survey's comment).
    ASSERT_EQ(desktop_text.rfind("decide to [33.4]\r\n", 0), 0u) << desktop_text;

    // The automation object model on the same workspace: the result's Export.
    automation::Connection connection(1, App().Session());
    const Json ws = Request(connection, "get", {{"handle", 1}, {"name", "Workspace"}, {"args", Json::array()}});
    const Json result = Request(connection, "get", {{"handle", ws["handle"]}, {"name", "Results"}, {"args", Json::array({tree->title})}});
    ASSERT_TRUE(result.is_object()) << tree->title;
    EXPECT_EQ(Request(connection, "get", {{"handle", result["handle"]}, {"name", "Type"}, {"args", Json::array()}}), 33);
    const std::filesystem::path server_file = desktop_.folder() / "server.TXT";
    Request(connection, "call", {{"handle", result["handle"]}, {"name", "Export"}, {"args", Json::array({server_file.string(), 0, 0})}});
    EXPECT_EQ(read_bytes(server_file), desktop_text);
}

TEST_F(AutomationPicturesTest, ChartPicturesAreTheDesktopChartWindowsDrawing) {
    RunSurvey();
    CDistribDoc* chart = fixture::last_document<CDistribDoc>();
    ASSERT_NE(chart, nullptr);
    ResultPictures pictures;

    // The clipboard holds the picture as PNG, SVG and an image, all 400 x 300.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(pictures.Copy(*chart, 400, 300));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    const QImage png = QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(png.size(), QSize(400, 300));
    EXPECT_EQ(qvariant_cast<QImage>(mime->imageData()).size(), QSize(400, 300));
    const QByteArray svg = mime->data(QStringLiteral("image/svg+xml"));
    std::string texts;
    const std::map<std::string, int> elements = svg_elements(svg, texts);
    ASSERT_EQ(elements.count("svg"), 1u) << svg.left(400).toStdString();
    EXPECT_GT(elements.count("text") ? elements.at("text") : 0, 3) << texts;
    // Not a blank picture: the curve and the axes are drawn in colours other than white.
    int drawn = 0;
    for (int y = 0; y < png.height(); y += 2)
        for (int x = 0; x < png.width(); x += 2) drawn += png.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(drawn, 500);

    // The desktop's window on the same chart draws the same SVG at that size.
    Frame().ActivateDocument(chart);
    auto* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(fw::chart_svg(view->Chart(), QSizeF(400, 300)).toUtf8(), svg);

    // Files by extension; without a display size the default size.
    const std::filesystem::path png_file = desktop_.folder() / "profile.png";
    ASSERT_EQ(pictures.Save(*chart, 0, 0, PictureFormat::kPng, png_file.string()), 0);
    EXPECT_EQ(QImage(QString::fromStdString(png_file.string()), "PNG").size(),
              QSize(kDefaultPictureWidth, kDefaultPictureHeight));
    const std::filesystem::path bmp_file = desktop_.folder() / "profile.bmp";
    ASSERT_EQ(pictures.Save(*chart, 320, 200, PictureFormat::kBmp, bmp_file.string()), 0);
    EXPECT_EQ(read_bytes(bmp_file).substr(0, 2), "BM");
    EXPECT_EQ(QImage(QString::fromStdString(bmp_file.string()), "BMP").size(), QSize(320, 200));
    const std::filesystem::path svg_file = desktop_.folder() / "profile.svg";
    ASSERT_EQ(pictures.Save(*chart, 400, 300, PictureFormat::kSvg, svg_file.string()), 0);
    EXPECT_EQ(QByteArray::fromStdString(read_bytes(svg_file)), svg);

    // A folder that is not there: the write's error number, and no file.
    const std::filesystem::path nowhere = desktop_.folder() / "missing" / "profile.png";
    EXPECT_EQ(pictures.Save(*chart, 0, 0, PictureFormat::kPng, nowhere.string()), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    // A document without a picture writes nothing.
    const std::filesystem::path none = desktop_.folder() / "program.png";
    EXPECT_EQ(pictures.Save(*desktop_workspace()->mainModel, 0, 0, PictureFormat::kPng, none.string()),
              automation::AutomationHost::kNoPicture);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(AutomationPicturesTest, ThePolicyTreePictureIsTheWholeDrawnTree) {
    CEditTextDoc& program = RunSurvey();
    auto* tree = dynamic_cast<CPolicyTreeDoc*>(program.policy_tree_doc);
    ASSERT_NE(tree, nullptr);
    ResultPictures pictures;
    const QImage png = QImage::fromData(pictures.Picture(*tree, 0, 0, PictureFormat::kPng), "PNG");
    // The desktop's canvas on the same tree at the same zoom has the same extent.
    Frame().ActivateDocument(tree);
    auto* view = Active<CDecPolicyView>();
    ASSERT_NE(view, nullptr);
    view->Canvas()->SetZoom(1.0);
    EXPECT_EQ(png.size(), view->Canvas()->size());
    std::string texts;
    const std::map<std::string, int> elements = svg_elements(pictures.Picture(*tree, 0, 0, PictureFormat::kSvg), texts);
    ASSERT_EQ(elements.count("svg"), 1u);
    // The node names and values the drawing shows, as text.
    EXPECT_NE(texts.find("Test"), std::string::npos) << texts;
    EXPECT_NE(texts.find("33.4"), std::string::npos) << texts;

    // A document without a picture draws nothing.
    EXPECT_TRUE(pictures.Picture(program, 0, 0, PictureFormat::kPng).isEmpty());
}

}  // namespace
}  // namespace jov

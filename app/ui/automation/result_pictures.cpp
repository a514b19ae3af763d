#include "app/ui/automation/result_pictures.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSvgGenerator>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/ui/shell/ribbon_galleries.h"
#include "charts/chart_host.h"
#include "charts/chart_templates.h"
#include "charts/chart_view.h"
#include "framework/chart_canvas.h"
#include "framework/document.h"
#include "framework/shell.h"
#include "platform/files.h"
#include "runs/policy_tree.h"
#include "views/ui/policy_tree_canvas.h"

namespace jov {

namespace {

using automation::PictureFormat;

// The chart templates, each the resource id of one kind of chart document.
constexpr int kChartTemplates[] = {5082, 5094, 5083, 5095, 5093, 546, 5078, 5079,
                                   5091, 5092, 558, 559, 599, 600, 607, 611};

// The folder of the program file; the chart appearances are in "Palettes" beside it.
std::string program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

QByteArray image_bytes(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) return {};
    return bytes;
}

// The frame a view asks for while it is drawn for a picture: there is none, so the status
// bar, the ribbon and the choosers take nothing and answer nothing.
class PictureShell : public fw::Shell {
public:
    QWidget* Window() override { return nullptr; }
    void SetStatusText(const QString&) override {}
    void ShowZoom(int, bool) override {}
    int AskZoom(int) override { return -1; }
    void ShowContextTab(int, bool, bool) override {}
    std::string SelectorText(int) override { return {}; }
    int SelectorEntry(int) override { return -1; }
    void ShowSelectorText(int, const std::string&) override {}
    void ShowSelectorEntry(int, int) override {}
    fw::RibbonControl* Control(int) override { return nullptr; }
    void ShowSelectors() override {}
    void UpdateCommands() override {}
    int ChooseFromList(const std::string&, const std::vector<std::string>&, const std::string&) override {
        return -1;
    }
    std::vector<int> ChooseSeveralFromList(const std::string&, const std::vector<std::string>&) override {
        return {};
    }
    fw::PrintMargins PageMargins() override { return {1.0, 1.0, 1.0, 1.0}; }
    bool TipsOn() override { return false; }
    void SetTips(bool) override {}
    void RunWithCancel(const std::function<void()>& work, const char*) override { work(); }
    void ActivateDocument(CJovSubDoc*) override {}
    void WorkspaceChanged() override {}
};

// What a chart view asks of the program: the appearance and palette files beside it, as the
// desktop's palette gallery lists them. The commands a window offers do not reach these views.
class PictureChartHost : public ChartHost {
public:
    std::string PaletteFolder() override { return program_folder() + "/" + kPaletteFolder; }
    std::string PalettePath(int index) override { return jov::PalettePath(PaletteFolder(), index); }
    bool HasPalettes() override { return !ListPalettes(PaletteFolder()).empty(); }
    void ReduceDistribution() override {}
    void ModifyTornado(CBarGraphDoc&, bool) override {}
    void ShowSelectionFont() override {}
    bool ChooseItems(QWidget*, const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                     bool, std::vector<int>&) override {
        return false;
    }
};

// A picture in its three forms.
struct Drawn {
    QImage image;
    QByteArray svg;
};

}  // namespace

class ResultPictures::Views {
public:
    // Draws the document as its desktop view does; false when it has no picture.
    bool Draw(CJovSubDoc& doc, QSize size, bool with_svg, Drawn& out) {
        for (int id : kChartTemplates) {
            ChartTemplate chart = chart_template(id, shell_, host_);
            if (chart.matches && chart.matches(doc)) return DrawChart(doc, chart, size, with_svg, out);
        }
        if (auto* tree = dynamic_cast<CPolicyTreeDoc*>(&doc)) return DrawPolicyTree(*tree, with_svg, out);
        return false;
    }

private:
    bool DrawChart(CJovSubDoc& doc, ChartTemplate& chart, QSize size, bool with_svg, Drawn& out) {
        fw::Document document(&doc, nullptr);
        std::unique_ptr<fw::View> view(chart.make_view(document));
        auto* chart_view = dynamic_cast<CJovChartView*>(view.get());
        if (chart_view == nullptr) return false;
        // Laid out at the size as a window's view would be, but never put on a screen.
        view->setAttribute(Qt::WA_DontShowOnScreen, true);
        view->resize(size);
        view->show();
        QCoreApplication::sendPostedEvents(view.get());
        const fw::ChartCanvas& canvas = *chart_view->Canvas();
        const QSize drawn = canvas.size().isEmpty() ? size : canvas.size();
        out.image = fw::chart_image(canvas.Model(), drawn, canvas.font());
        if (with_svg) out.svg = fw::chart_svg(canvas.Model(), QSizeF(drawn)).toUtf8();
        view->hide();
        return true;
    }

    bool DrawPolicyTree(CPolicyTreeDoc& tree, bool with_svg, Drawn& out) {
        if (!tree.CheckStillValid() || tree.tree.Empty()) return false;
        // The whole drawn tree as the policy window's Copy takes it.
        PolicyTreeCanvas canvas(tree);
        canvas.setAttribute(Qt::WA_DontShowOnScreen, true);
        out.image = canvas.grab().toImage();
        if (with_svg) {
            QBuffer buffer(&out.svg);
            buffer.open(QIODevice::WriteOnly);
            QSvgGenerator svg;
            svg.setOutputDevice(&buffer);
            svg.setSize(canvas.size());
            svg.setViewBox(QRect(QPoint(0, 0), canvas.size()));
            svg.setTitle(QString::fromStdString(tree.title));
            QPainter painter(&svg);
            canvas.render(&painter);
            painter.end();
        }
        return true;
    }

    PictureShell shell_;
    PictureChartHost host_;
};

ResultPictures::ResultPictures() : views_(std::make_unique<Views>()) {}
ResultPictures::~ResultPictures() = default;

namespace {

QSize picture_size(int width, int height) {
    return QSize(width > 0 ? width : kDefaultPictureWidth, height > 0 ? height : kDefaultPictureHeight);
}

}  // namespace

QByteArray ResultPictures::Picture(CJovSubDoc& doc, int width, int height, PictureFormat format) {
    Drawn drawn;
    if (!views_->Draw(doc, picture_size(width, height), format == PictureFormat::kSvg, drawn)) return {};
    switch (format) {
    case PictureFormat::kSvg: return drawn.svg;
    case PictureFormat::kBmp: return image_bytes(drawn.image, "BMP");
    case PictureFormat::kPng: break;
    }
    return image_bytes(drawn.image, "PNG");
}

int ResultPictures::Save(CJovSubDoc& doc, int width, int height, PictureFormat format, const std::string& path) {
    const QByteArray bytes = Picture(doc, width, height, format);
    if (bytes.isEmpty()) return automation::AutomationHost::kNoPicture;
    return write_file_atomic(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool ResultPictures::Copy(CJovSubDoc& doc, int width, int height) {
    Drawn drawn;
    if (!views_->Draw(doc, picture_size(width, height), true, drawn)) return false;
    auto* mime = new QMimeData;
    mime->setImageData(drawn.image);
    mime->setData(QStringLiteral("image/png"), image_bytes(drawn.image, "PNG"));
    mime->setData(QStringLiteral("image/svg+xml"), drawn.svg);
    QGuiApplication::clipboard()->setMimeData(mime);
    return true;
}

}  // namespace jov

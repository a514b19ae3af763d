#include "charts/chart_view.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cfloat>
#include <cmath>

#include "core/command_ids.h"
#include "core/number_display.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "results/graph_document.h"
#include "workspace/workspace.h"

namespace jov {

ChartShell& chart_shell() {
    static ChartShell shell;
    return shell;
}

std::uint32_t argb_from_rgb(std::int32_t rgb) {
    const auto c = static_cast<std::uint32_t>(rgb);
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

double automatic_major_step(double minimum, double maximum, double factor) {
    if (maximum - minimum > number_display.zero_threshold) {
        double step = factor * (maximum - minimum) / 20.0;
        if (!(step > 0.0)) return 1.0;
        const double p = std::pow(10.0, std::floor(std::log10(step)));
        // Halves go away from zero.
        return std::round(step / p) * p;
    }
    if (maximum != 0.0) return std::fabs(factor * maximum);
    return factor * 0.05;
}

CJovChartView::CJovChartView(fw::Document* document, QWidget* parent)
    : fw::View(document, parent), canvas_(new fw::ChartCanvas(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_);
    canvas_->on_select = [this](const fw::ChartHit& hit) { OnSelect(hit); };
    canvas_->on_hover = [this](bool inside, QPointF values, const fw::ChartHit& under) {
        OnHover(inside, values, under);
    };
    canvas_->on_context_menu = [this](const fw::ChartHit& hit, QPoint global) { OnContextMenu(hit, global); };
    if (chart_shell().show_chart_tabs) chart_shell().show_chart_tabs(true);
}

CJovChartView::~CJovChartView() = default;

CGraphDoc* CJovChartView::GetGraphDoc() const {
    fw::Document* d = GetDocument();
    return d != nullptr ? dynamic_cast<CGraphDoc*>(d->SubDoc()) : nullptr;
}

void CJovChartView::LoadOptions() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    if (d->legend_position < 0) {
        legendPlacement = 4;
    } else {
        displayFlags |= kViewLegend;
        legendPlacement = d->legend_position;
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bit = 1u << i;
        if (d->GetTitle(i).empty())
            displayFlags &= ~bit;
        else
            displayFlags |= bit;
    }
    const auto set = [this](std::uint32_t bit, bool on) { displayFlags = on ? displayFlags | bit : displayFlags & ~bit; };
    set(kViewVerticalShading, (d->display_flags & kGraphVerticalBands) != 0);
    set(kViewHorizontalShading, (d->display_flags & kGraphHorizontalBands) != 0);
    set(kViewXAuto, d->x_automatic != 0);
    set(kViewYAuto, d->y_automatic != 0);
    xScaled = (d->display_flags & kGraphXScaled) != 0;
    yScaled = (d->display_flags & kGraphYScaled) != 0;
    xPercent = d->IsPercentAxis(1) && !xScaled;
    yPercent = d->IsPercentAxis(0) && !yScaled;
    xReversed = d->x_reversed != 0;
    yReversed = d->y_reversed != 0;
    showLines = (d->display_flags & kGraphSeriesLines) != 0;
    scaleFactor = number_display.scale_factor != 0.0 ? number_display.scale_factor : 1.0;
    int xs = 0;
    int ys = 0;
    d->CalcDataRange(&xs, &ys);
    const auto step = [&](double range[2], std::int32_t automatic, double scale[3], double factor, double& out) {
        if (automatic != 0 || scale[2] < 0.0) {
            out = automatic_major_step(range[0], range[1], factor);
            if (automatic == 0) {
                scale[2] = out / factor;
                d->Touch();
            }
        } else {
            out = factor * scale[2];
        }
    };
    step(d->x_data_range, d->x_automatic, d->x_scale, XFactor(), xMajorStep);
    step(d->y_data_range, d->y_automatic, d->y_scale, YFactor(), yMajorStep);
    xMinorCount = d->x_minor_count;
    yMinorCount = d->y_minor_count;
}

bool CJovChartView::CreateSeries(fw::ChartModel& model) {
    fw::ChartSeries s;
    s.name = QString::fromLatin1(kPlaceholderSeries);
    s.kind = fw::SeriesKind::Bars;
    const double values[5] = {8, 9, 7, 6, 9};
    for (int i = 0; i < 5; ++i) {
        model.x.categories.push_back(QStringLiteral("t%1").arg(i + 1));
        s.points.push_back({static_cast<double>(i), values[i], 0.0, {}, false, 0, 0});
    }
    model.x.minimum = -0.5;
    model.x.maximum = 4.5;
    model.y.minimum = 0;
    model.y.maximum = 10;
    model.y.major = 2;
    model.series.push_back(std::move(s));
    return true;
}

void CJovChartView::FormatChart(fw::ChartModel& model) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    if (displayFlags & kViewTitle) model.title = QString::fromStdString(d->GetTitle(kChartTitle));
    if (displayFlags & kViewSubtitle) model.subtitle = QString::fromStdString(d->GetTitle(kSubTitle));
    if (displayFlags & kViewXTitle) model.x.title = QString::fromStdString(d->GetTitle(kXTitle));
    if (displayFlags & kViewYTitle) model.y.title = QString::fromStdString(d->GetTitle(kYTitle));
    model.legend = (displayFlags & kViewLegend) != 0;
    model.legend_place = legendPlacement == 0   ? fw::LegendPlace::Top
                         : legendPlacement == 2 ? fw::LegendPlace::Bottom
                         : legendPlacement == 3 ? fw::LegendPlace::Left
                                                : fw::LegendPlace::Right;
    model.x.grid = (displayFlags & kViewXGrid) != 0;
    model.y.grid = (displayFlags & kViewYGrid) != 0;
    model.x.grid_dashed = model.y.grid_dashed = (displayFlags & kViewDashedGrid) != 0;
    model.shading = (displayFlags & (kViewHorizontalShading | kViewVerticalShading)) != 0;
    model.x.reversed = xReversed;
    model.y.reversed = yReversed;
    if (model.x.categories.empty()) model.x.percent = xPercent;
    model.y.percent = yPercent;
}

void CJovChartView::BuildChart() { RebuildChart(-1); }

void CJovChartView::RebuildChart(int) {
    fw::ChartModel model;
    if (CreateSeries(model)) FormatChart(model);
    canvas_->SetModel(std::move(model));
}

void CJovChartView::OnUpdate(fw::View*, int) {
    LoadOptions();
    RebuildChart(-1);
}

void CJovChartView::OnActivateView(bool active) {
    if (chart_shell().show_chart_tabs) chart_shell().show_chart_tabs(active);
}

void CJovChartView::resizeEvent(QResizeEvent* event) { fw::View::resizeEvent(event); }

void CJovChartView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        fw::ShowHelpTopic(HelpTopic());
        return;
    }
    fw::View::keyPressEvent(event);
}

void CJovChartView::OnSelect(const fw::ChartHit&) {
    if (chart_shell().update_commands) chart_shell().update_commands();
}

void CJovChartView::OnHover(bool, QPointF, const fw::ChartHit&) {}

void CJovChartView::OnContextMenu(const fw::ChartHit&, QPoint) {}

void CJovChartView::Customised() {
    if (CGraphDoc* d = GetGraphDoc()) {
        d->Touch();
        if (d->workspace != nullptr) d->workspace->NoteDocumentChange();
    }
}

const fw::CommandTable& CJovChartView::ChartCommands() {
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        for (int id : {kCommandChartTitle, kCommandChartSubtitle, kCommandAxisTitle, kCommandShowLegendBox,
                       kCommandXGridLines, kCommandYGridLines, kCommandDashedGrids, kCommandShading,
                       kCommandAxisReversed}) {
            t.OnRange(id, id, &CJovChartView::OnToggle);
            t.OnUpdate(id, &CJovChartView::OnUpdateToggle);
        }
        t.On(kCommandExportData, &CJovChartView::OnExportData);
        t.OnUpdate(kCommandExportData, &CJovChartView::OnUpdateHasSeries);
        t.On(kEditCopy, &CJovChartView::OnCopy);
        t.OnUpdate(kEditCopy, &CJovChartView::OnUpdateHasSeries);
        t.On(kFilePrint, &CJovChartView::OnPrint);
        t.OnUpdate(kFilePrint, &CJovChartView::OnUpdateHasSeries);
        t.On(kFilePrintPreview, &CJovChartView::OnPrintPreview);
        t.OnUpdate(kFilePrintPreview, &CJovChartView::OnUpdateHasSeries);
        return t;
    }();
    return table;
}

void CJovChartView::OnToggle(int id) {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const auto flip = [this](std::uint32_t bit) { displayFlags ^= bit; };
    switch (id) {
    case kCommandChartTitle: flip(kViewTitle); break;
    case kCommandChartSubtitle: flip(kViewSubtitle); break;
    case kCommandAxisTitle: flip(kViewXTitle | kViewYTitle); break;
    case kCommandShowLegendBox:
        flip(kViewLegend);
        d->legend_position = (displayFlags & kViewLegend) ? legendPlacement : -1;
        break;
    case kCommandXGridLines: flip(kViewXGrid); break;
    case kCommandYGridLines: flip(kViewYGrid); break;
    case kCommandDashedGrids: flip(kViewDashedGrid); break;
    case kCommandShading:
        if (displayFlags & (kViewHorizontalShading | kViewVerticalShading)) {
            displayFlags &= ~(kViewHorizontalShading | kViewVerticalShading);
            d->display_flags &= ~(kGraphVerticalBands | kGraphHorizontalBands);
        } else {
            displayFlags |= kViewVerticalShading;
            d->display_flags |= kGraphVerticalBands;
        }
        break;
    case kCommandAxisReversed:
        yReversed = !yReversed;
        d->y_reversed = yReversed ? 1 : 0;
        break;
    default: return;
    }
    Customised();
    RebuildChart(id);
}

void CJovChartView::OnUpdateToggle(fw::CommandState& state) {
    CGraphDoc* d = GetGraphDoc();
    state.Enable(HasSeries() && d != nullptr);
    if (d == nullptr) return;
    switch (state.id) {
    case kCommandChartTitle:
        state.Enable(state.enabled && !d->GetTitle(kChartTitle).empty());
        state.SetCheck((displayFlags & kViewTitle) != 0);
        break;
    case kCommandChartSubtitle:
        state.Enable(state.enabled && !d->GetTitle(kSubTitle).empty());
        state.SetCheck((displayFlags & kViewSubtitle) != 0);
        break;
    case kCommandAxisTitle: state.SetCheck((displayFlags & (kViewXTitle | kViewYTitle)) != 0); break;
    case kCommandShowLegendBox: state.SetCheck((displayFlags & kViewLegend) != 0); break;
    case kCommandXGridLines: state.SetCheck((displayFlags & kViewXGrid) != 0); break;
    case kCommandYGridLines: state.SetCheck((displayFlags & kViewYGrid) != 0); break;
    case kCommandDashedGrids:
        state.Enable(state.enabled && (displayFlags & (kViewXGrid | kViewYGrid)) != 0);
        state.SetCheck((displayFlags & kViewDashedGrid) != 0);
        break;
    case kCommandShading:
        state.SetCheck((displayFlags & (kViewHorizontalShading | kViewVerticalShading)) != 0);
        break;
    case kCommandAxisReversed: state.SetCheck(yReversed); break;
    default: break;
    }
}

void CJovChartView::OnUpdateHasSeries(fw::CommandState& state) { state.Enable(HasSeries()); }

void CJovChartView::OnExportData() {
    CGraphDoc* d = GetGraphDoc();
    if (d == nullptr) return;
    const std::string name = d->title.empty() ? std::string("Chart") : d->title;
    fw::CJovFileDialog dialog(false, ".xml", name + ".xml", true,
                              "XML Files (*.xml)|*.xml|CSV Files (*.csv)|*.csv|", "Export Data");
    if (dialog.DoModal() != 1) return;
    std::string path = dialog.PathName();
    // The filter chosen gives the form when the name has no extension of its own.
    const std::string lower = [&] {
        std::string s = path;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    const bool has_ext = lower.size() > 4 && (lower.ends_with(".xml") || lower.ends_with(".csv"));
    if (!has_ext) path += dialog.FilterIndex() == 2 ? ".csv" : ".xml";
    ExportData(path);
}

void CJovChartView::OnCopy() { canvas_->CopyToClipboard(); }

void CJovChartView::OnPrint() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    canvas_->Print(printer);
}

void CJovChartView::OnPrintPreview() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { canvas_->Print(*p); });
    preview.exec();
}

}  // namespace jov

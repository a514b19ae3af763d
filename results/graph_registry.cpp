/*
 * Describes the chart documents to the workspace registry as block kinds, each with a block type,
 * the archive classes accepted for it, a factory and a test for the live documents that belong to
 * it. The two distribution kinds share a document type and are told apart by a flag captured in
 * the test, and so are the two sensitivity kinds. Old one-way results are first built as
 * distribution documents, and a load hook then replaces them with sensitivity documents. A
 * classifier uses similar type checks to give a document its kind number.
 */
#include "results/graph_registry.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/results_lifecycle.h"
#include "results/risk_profile_charts.h"
#include "results/sensitivity_document.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The sensitivity factory compares addresses of these constants and class_of returns them, so a
// copy with the same name would not match.
const ArchiveClass kDistribDocClass = {"CDistribDoc", 0};
const ArchiveClass kSensDocClass = {"CSensDoc", 0};
const ArchiveClass kTwoWaySensDocClass = {"CTwoWaySensDoc", 0};
const ArchiveClass kBubbleDocClass = {"CBubbleDoc", 0};

constexpr int kBlockRiskProfileChart = 8;
constexpr int kBlockPercentileChart = 16;
constexpr int kBlockOneWayRainbow = 9;
constexpr int kBlockTwoWayRainbow = 17;
constexpr int kKindRiskProfileChart = 32;
constexpr int kKindPercentileChart = 64;
constexpr int kKindOneWayRainbow = 35;
constexpr int kKindTwoWayRainbow = 36;
constexpr int kKindBubbleChart = 80;
constexpr int kKindXYChart = 81;

const CDistribDoc* as_distribution(const CJovSubDoc& doc) {
    return dynamic_cast<const CDistribDoc*>(&doc);
}

BlockKind distribution_kind(int type, bool percentile) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kDistribDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CDistribDoc>(); };
    // The flag is captured by value because the test outlives this call. A document derived from
    // CDistribDoc passes the cast too, so an older sensitivity result still awaiting conversion
    // can be taken for a distribution chart.
    k.holds = [percentile](const CJovSubDoc& d) {
        const CDistribDoc* doc = as_distribution(d);
        return doc && doc->IsPercentileChart() == percentile;
    };
    return k;
}

// A one-way result of a version-1 file: a distribution document holding the sensitivity
// series, read as it was and converted once the whole file is read.
class OlderSensitivityDoc : public CDistribDoc {};

BlockKind sensitivity_kind(int type, bool two_way) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kSensDocClass, &kTwoWaySensDocClass};
    // Only the one-way kind accepts the distribution class; the factory below then builds an
    // OlderSensitivityDoc, the type the load hook looks for.
    if (!two_way) k.classes.push_back(&kDistribDocClass);
    k.create = [](const ArchiveClass& cls) -> std::unique_ptr<CJovSubDoc> {
        if (&cls == &kTwoWaySensDocClass) return std::make_unique<CTwoWaySensDoc>();
        if (&cls == &kDistribDocClass) return std::make_unique<OlderSensitivityDoc>();
        return std::make_unique<CSensDoc>();
    };
    // Goes by the C++ type, whereas the holds test goes by IsTwoWay. The distribution class is
    // never returned, so it serves for reading only.
    k.class_of = [](const CJovSubDoc& d) {
        return dynamic_cast<const CTwoWaySensDoc*>(&d) ? &kTwoWaySensDocClass : &kSensDocClass;
    };
    k.holds = [two_way](const CJovSubDoc& d) {
        const auto* doc = dynamic_cast<const CSensDoc*>(&d);
        return doc && doc->IsTwoWay() == two_way;
    };
    return k;
}

// Bubble and X-Y charts share one block type: the chart kind inside tells them apart.
BlockKind point_chart_kind() {
    BlockKind k;
    k.block_type = kBlockPointChart;
    k.classes = {&kBubbleDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CBubbleDoc>(); };
    k.holds = [](const CJovSubDoc& d) { return dynamic_cast<const CBubbleDoc*>(&d) != nullptr; };
    return k;
}

// The series of an older document: its count, start and step (the first two of its four
// settings), its values and its policy-change markers.
CSensDoc::OlderSeries older_series(const CDistribDoc& d) {
    CSensDoc::OlderSeries s;
    s.flags1 = d.mode_flags;
    s.flags2 = d.time_series_flags;
    s.count = d.time_series.count;
    // Start is taken from offset 0 and step from offset 8. memcpy copies the bytes without needing
    // the settings to be aligned for the target type.
    std::memcpy(&s.start, d.time_series.settings.data(), sizeof s.start);
    std::memcpy(&s.step, d.time_series.settings.data() + 8, sizeof s.step);
    s.values = d.time_series.values;
    s.markers = d.time_series.marks;
    return s;
}

// Replaces each older sensitivity result of the file just read by the rainbow made from it.
void convert_older_sensitivity(CJovDoc& w, const LegacyWorkspaceSettings&) {
    // Gathered before anything changes, because adding and closing documents below alters the list
    // this loop walks.
    std::vector<OlderSensitivityDoc*> old;
    for (const auto& d : w.documents())
        if (auto* o = dynamic_cast<OlderSensitivityDoc*>(d.get())) old.push_back(o);
    for (OlderSensitivityDoc* o : old) {
        std::unique_ptr<CSensDoc> made;
        try {
            made = CSensDoc::ConvertFrom(*o, older_series(*o));
        } catch (const JovError&) {
            // A series whose arrays are shorter than its count: the result is dropped.
            w.CloseDocument(o);
            throw;
        }
        // Set before the move, after which made is empty. The old document is closed last because
        // the conversion reads from it.
        made->workspace = &w;
        w.AddDocument(std::move(made));
        w.CloseDocument(o);
    }
}

}  // namespace

void register_graph_documents() {
    register_block_kind(distribution_kind(kBlockRiskProfileChart, false));
    register_block_kind(distribution_kind(kBlockPercentileChart, true));
    register_block_kind(sensitivity_kind(kBlockOneWayRainbow, false));
    register_block_kind(sensitivity_kind(kBlockTwoWayRainbow, true));
    register_block_kind(point_chart_kind());
    install_risk_profile_chart_services();
    install_results_lifecycle_services();
    // The block kinds and services above are registered on each call, the hook and the classifier
    // only on the first.
    static bool classified = false;
    if (classified) return;
    classified = true;
    register_workspace_load_hook(convert_older_sensitivity);
    register_kind_classifier([](const CJovSubDoc& d) {
        if (const CDistribDoc* doc = as_distribution(d))
            return doc->IsPercentileChart() ? kKindPercentileChart : kKindRiskProfileChart;
        if (const auto* sens = dynamic_cast<const CSensDoc*>(&d))
            return sens->IsTwoWay() ? kKindTwoWayRainbow : kKindOneWayRainbow;
        if (const auto* bubble = dynamic_cast<const CBubbleDoc*>(&d))
            return bubble->IsXY() ? kKindXYChart : kKindBubbleChart;
        return kKindUnknown;
    });
}

}  // namespace jov

// The rainbow's export as XML or comma-separated text: the grid of results and the policies.
#include <cctype>

#include "results/graph_text.h"
#include "results/sensitivity_document.h"

namespace jov {

namespace {

// Also supplies the XML root element, lower-cased and passed through chart_identifier, and the
// first field of the comma-separated text, so a change here alters both formats.
constexpr char kChartName[] = "Rainbow Diagram";

}  // namespace

// Builds the whole export in one string. The XML branch only reads the grid and returns early; the
// text branch switches rainbow_flags and renumbers the policies for each measure, then puts the
// flags back, so the document is altered while the text is being built.
std::string CSensDoc::ExportText(bool xml, int year) {
    static const char* const kTitleTags[kGraphTitleCount] = {"top_title", "sub_title", "x_title",
                                                             "y_title"};
    const bool two_way = IsTwoWay();
    const bool policy_info = !(content_flags & kSensNoPolicyInfo);
    // Each value is computed from the start rather than added up step by step, so rounding errors
    // don't pile up along the axis: start 10, step 5 and index 3 give 25.
    auto x_value = [&](int r) { return starts[0] + r * step_sizes[0]; };
    auto y_value = [&](int c) { return starts[1] + c * step_sizes[1]; };
    std::string t;

    if (xml) {
        std::string lower = kChartName;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string root = chart_identifier(lower);
        t += xml_banner(kChartName, "Jov_rainbow.dtd", year);
        t += xml_start(root);
        for (std::size_t i = 0; i < kGraphTitleCount; ++i)
            if (!titles[i].empty()) t += xml_element(kTitleTags[i], titles[i]);
        auto point = [&](int r, int c, int id) {
            const SensCell& cell = Cell(r, c);
            t += xml_start("data_point", id);
            t += xml_element("x_value", export_number(x_value(r)));
            if (two_way) t += xml_element("y_value", export_number(y_value(c)));
            t += xml_start("policy");
            t += xml_element("expected_value", export_number(cell.ev));
            if (HasCe()) t += xml_element("certain_equivalent", export_number(cell.ce));
            // A cell without a policy still gets its policy element, holding just the values
            // above.
            if (policy_info && cell.policy) {
                for (std::size_t d = 0; d < decisions.size(); ++d) {
                    t += xml_start("pol_decision", static_cast<int>(d) + 1);
                    t += xml_element("dec_name", name_record_text(decisions[d].name));
                    for (std::size_t a = 0; a < decisions[d].alternatives.size(); ++a) {
                        t += xml_start("pol_state", static_cast<int>(a) + 1);
                        t += xml_element("state_name", name_record_text(decisions[d].alternatives[a]));
                        const SensPolicy& p = *cell.policy;
                        // The policy's arrays may be shorter than the decision's alternatives; a
                        // state without an entry is written as 0, so the alternative keeps its
                        // element.
                        const double ev = d < p.ev.size() && a < p.ev[d].size() ? p.ev[d][a] : 0.0;
                        t += xml_element("ev_pol_dep_prob", export_number(ev));
                        if (HasCe()) {
                            const double ce = d < p.ce.size() && a < p.ce[d].size() ? p.ce[d][a] : 0.0;
                            t += xml_element("ce_pol_dep_prob", export_number(ce));
                        }
                        t += xml_end("pol_state");
                    }
                    t += xml_end("pol_decision");
                }
            }
            t += xml_end("policy");
            t += xml_end("data_point");
        };
        // A two-way grid gives one series per x step with the y steps as its points, so 3 by 2
        // steps make three series of two points. A one-way run gives a single series and reads
        // column 0. Ids count from 1.
        if (two_way) {
            for (int r = 0; r < step_counts[0]; ++r) {
                t += xml_start("series", r + 1);
                for (int c = 0; c < step_counts[1]; ++c) point(r, c, c + 1);
                t += xml_end("series");
            }
        } else {
            t += xml_start("series", 1);
            for (int r = 0; r < step_counts[0]; ++r) point(r, 0, r + 1);
            t += xml_end("series");
        }
        t += xml_end(root);
        return t;
    }

    t += std::string(kChartName) + ",\r\n\r\n";
    for (std::size_t i = 0; i < kGraphTitleCount; ++i)
        if (!titles[i].empty()) t += std::string(kTitleTags[i]) + "," + csv_field(titles[i]) + "\r\n";
    t += two_way ? "type,Two-Way\r\n\r\n" : "type,One-Way\r\n";
    auto header = [&](const char* measure) {
        if (two_way)
            t += csv_field(titles[kXTitle]) + "," + csv_field(titles[kYTitle]) + "," + measure +
                 ",Policy\r\n";
        else
            t += csv_field(titles[kXTitle]) + "," + measure + ",Policy\r\n";
    };
    // Writes one line per cell, y varying fastest. The last field is the cell's current policy
    // number, so NumberPolicies must have run under the flags of the same measure first.
    auto cell_lines = [&](bool ce) {
        for (int r = 0; r < step_counts[0]; ++r)
            for (int c = 0; c < step_counts[1]; ++c) {
                const SensCell& cell = Cell(r, c);
                t += export_number(x_value(r)) + ",";
                if (two_way) t += export_number(y_value(c)) + ",";
                t += export_number(ce ? cell.ce : cell.ev) + "," + std::to_string(cell.number) + "\r\n";
            }
    };
    auto policy_blocks = [&](bool ce) {
        t += "\r\nPolicy Information\r\n";
        for (int m = 0; m < distinct_policy_count; ++m) {
            // Policies sharing a number count as one here: the first that carries m is printed and
            // the break passes over the rest.
            for (const auto& p : policies) {
                if (p->number != m) continue;
                t += "Policy," + std::to_string(m) + "\r\n";
                const auto& arrays = ce ? p->ce : p->ev;
                for (std::size_t d = 0; d < decisions.size(); ++d) {
                    t += "Decision," + csv_field(name_record_text(decisions[d].name)) + "\r\n";
                    for (const NameRecord& a : decisions[d].alternatives)
                        t += csv_field(name_record_text(a)) + ",";
                    t += "\r\n";
                    if (d < arrays.size())
                        for (double v : arrays[d]) t += export_number(v) + ",";
                    t += "\r\n";
                }
                break;
            }
            t += "\r\n";
        }
    };
    t += "Expected Value Results\r\n";
    header("Expected Value");
    const std::uint32_t saved = rainbow_flags;
    // The flags have to be set before NumberPolicies, as cell_lines and policy_blocks write the
    // numbers that call leaves behind.
    rainbow_flags &= ~(kRainbowInitialOnly | kRainbowShowCe);
    NumberPolicies();
    cell_lines(false);
    if (policy_info) policy_blocks(false);
    if (HasCe()) {
        t += "\r\nCertain Equivalent Results\r\n";
        header("Certain Equivalent");
        rainbow_flags = (rainbow_flags & ~kRainbowInitialOnly) | kRainbowShowCe;
        NumberPolicies();
        cell_lines(true);
        if (policy_info) policy_blocks(true);
    }
    rainbow_flags = saved;
    // Renumbering after the restore brings the cell numbers back in line with the flags the
    // document had. A return added before this point would leave it numbered for the export.
    NumberPolicies();
    if (OutputViews* views = output_views_of(*this)) views->ReloadView(*this);
    return t;
}

// The path alone picks the format, and the text is complete before the file is written. The result
// is that of write_export_file.
int CSensDoc::Export(const std::string& path) {
    return write_export_file(path, ExportText(is_xml_export_path(path)));
}

}  // namespace jov

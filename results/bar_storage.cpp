// The bar chart document inside the workspace file: its header words (the output header, the
// chart settings words, its own words), the chart settings block (fonts, titles, axes, labels,
// series styles) and its own block (kind, bases, decision names, policy tables, series, bars,
// points and the portfolio results), each in the layout of the workspace file version.
//
// Every count and length is checked against the bytes left before anything is made of it; a
// damaged block throws the archive's error, which the workspace reader turns into its message.
#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "results/bar_graph_doc.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

const ArchiveClass kBarGraphDocClass = {"CBarGraphDoc", 0};

constexpr std::uint32_t kGraphHeaderWords = 9;
constexpr std::uint32_t kBarWords = 12;
constexpr std::size_t kReservedBytes = 16;
constexpr std::size_t kPlaceBlock = 16;
constexpr std::size_t kMaxTitle = 255;
constexpr int kBarBlockTypes[] = {5, 6, 7, 19, 22, 23, 24, 25, 28, 29};

[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// A count that needs at least `unit` bytes per element in what is left of the block.
std::uint32_t checked_count(const Archive& ar, std::int64_t count, std::uint64_t unit) {
    if (count < 0) damaged("negative count");
    if (unit != 0 && static_cast<std::uint64_t>(count) > ar.remaining() / unit)
        damaged("count beyond the block");
    return static_cast<std::uint32_t>(count);
}

std::string read_text(Archive& ar, std::int32_t length, std::size_t limit) {
    if (length < 0 || static_cast<std::size_t>(length) > limit) damaged("text too long");
    checked_count(ar, length, 1);
    std::string text(static_cast<std::size_t>(length), '\0');
    ar.Read(text.data(), text.size());
    return text;
}

void write_text(Archive& ar, const std::string& text) {
    ar.WriteI32(static_cast<std::int32_t>(text.size()));
    ar.Write(text.data(), text.size());
}

// Colours of points with their own colour: the document keeps alpha, red, green, blue from
// the high byte down; files before version 4 keep 0x00BBGGRR.
std::int32_t to_old_colour(std::int32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(((u >> 16) & 0xFF) | (u & 0xFF00) | ((u & 0xFF) << 16));
}
std::int32_t from_old_colour(std::int32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(((u & 0xFF) << 16) | (u & 0xFF00) | ((u >> 16) & 0xFF));
}

// The titles that files before version 4 keep with the axes exchanged.
bool axes_titles_exchanged(const CBarGraphDoc& d, int version) {
    return version < 4 && !(d.kind & kBarKindColumns) &&
           (!d.graph.titles[2].empty() || !d.graph.titles[3].empty());
}

// ---- The chart settings block -----------------------------------------------------------------

void store_graph_body(const GraphSettings& g, Archive& ar, int version) {
    for (int f = 0; f < 3; ++f) ar.Write(g.fonts[static_cast<std::size_t>(f)].data(), kFontSize);
    if (version >= 4)
        for (int f = 3; f < kFontCount; ++f) ar.Write(g.fonts[static_cast<std::size_t>(f)].data(), kFontSize);
    std::int32_t titles = 0;
    for (const std::string& t : g.titles) titles += !t.empty();
    ar.WriteI32(titles);
    for (int i = 0; i < 4; ++i) {
        const std::string& t = g.titles[i];
        if (t.empty()) continue;
        const std::string stored = t.substr(0, kMaxTitle);
        ar.WriteI32(i);
        ar.WriteU32(static_cast<std::uint32_t>(stored.size()));
        ar.Write(stored.data(), stored.size());
        ar.WriteU8(0);
    }
    auto axis = [&](std::int32_t automatic, const double* scale) {
        ar.WriteI32(version == 3 && scale[2] < 0 ? 1 : automatic);
        for (int i = 0; i < 3; ++i) ar.WriteDouble(scale[i]);
    };
    axis(g.x_automatic, g.x_scale);
    axis(g.y_automatic, g.y_scale);
    if (version >= 4) {
        ar.WriteI32(g.x_minor);
        ar.WriteI32(g.y_minor);
    }
    ar.WriteI32(static_cast<std::int32_t>(g.labels.size()));
    ar.WriteI32(g.legend_position);
    for (const GraphLabel& l : g.labels) {
        const std::string text = l.text.substr(0, kMaxTitle);
        ar.WriteI32(static_cast<std::int32_t>(text.size()));
        ar.WriteI32(l.id);
        ar.WriteU32(l.flags);
        ar.WriteI32(l.a);
        ar.WriteI32(l.b);
        ar.Write(text.data(), text.size());
        ar.Write(l.second_place.data(), kPlaceBlock);
        ar.Write(l.first_place.data(), kPlaceBlock);
    }
    if (version >= 4) {
        ar.WriteI32(static_cast<std::int32_t>(g.styles.size()));
        for (const SeriesStyle& s : g.styles) {
            ar.WriteU32(static_cast<std::uint32_t>(kSeriesStyleSize));
            ar.Write(s.data(), kSeriesStyleSize);
        }
    }
}

void load_graph_body(GraphSettings& g, Archive& ar, int version) {
    ar.Read(g.fonts[0].data(), kFontSize);
    ar.Read(g.fonts[1].data(), kFontSize);
    if (version >= 3) {
        ar.Read(g.fonts[2].data(), kFontSize);
    } else {
        g.fonts[2] = g.fonts[0];
        const std::int32_t height = -10;
        std::memcpy(g.fonts[2].data(), &height, sizeof height);  // little-endian hosts only
    }
    if (version >= 4) {
        for (int f = 3; f <= 7; ++f) ar.Read(g.fonts[static_cast<std::size_t>(f)].data(), kFontSize);
        if (g.font_count > 8) ar.Read(g.fonts[8].data(), kFontSize);
        if (g.font_count > 9) ar.Read(g.fonts[9].data(), kFontSize);
        g.font_count = kFontCount;
    }
    const std::int32_t titles = ar.ReadI32();
    if (titles < 0 || titles > 4) damaged("title count");
    for (auto& t : g.titles) t.clear();
    for (std::int32_t i = 0; i < titles; ++i) {
        const std::int32_t index = ar.ReadI32();
        if (index < 0 || index > 3) damaged("title index");
        const std::uint32_t length = ar.ReadU32();
        if (length > kMaxTitle) damaged("title too long");
        std::string text(length + 1, '\0');
        ar.Read(text.data(), text.size());
        text.resize(length);
        g.titles[index] = text;
    }
    if (version >= 3) {
        g.x_automatic = ar.ReadI32();
        for (double& v : g.x_scale) v = ar.ReadDouble();
        g.y_automatic = ar.ReadI32();
        for (double& v : g.y_scale) v = ar.ReadDouble();
    } else {
        g.x_automatic = g.y_automatic = 1;
    }
    if (version >= 4) {
        g.x_minor = ar.ReadI32();
        g.y_minor = ar.ReadI32();
    }
    g.labels.clear();
    if (version <= 2) {
        ar.ReadI32();
    } else {
        const std::uint32_t n = checked_count(ar, ar.ReadI32(), 20 + 2 * kPlaceBlock);
        g.legend_position = ar.ReadI32();
        for (std::uint32_t i = 0; i < n; ++i) {
            GraphLabel l;
            const std::int32_t length = ar.ReadI32();
            l.id = ar.ReadI32();
            l.flags = ar.ReadU32();
            l.a = ar.ReadI32();
            l.b = ar.ReadI32();
            l.text = read_text(ar, length, kMaxTitle);
            ar.Read(l.second_place.data(), kPlaceBlock);
            ar.Read(l.first_place.data(), kPlaceBlock);
            g.labels.push_back(std::move(l));
        }
    }
    if (version >= 4) {
        const std::uint32_t n = checked_count(ar, ar.ReadI32(), 4);
        g.series_count = static_cast<std::int32_t>(n);
        g.styles.assign(n, default_series_style());
        for (SeriesStyle& s : g.styles) {
            const std::uint32_t size = ar.ReadU32();
            if (size < 8) damaged("series style too short");
            checked_count(ar, size, 1);
            const auto bytes = ar.ReadView(size);
            std::memcpy(s.data(), bytes.data(), std::min<std::size_t>(size, kSeriesStyleSize));
        }
    }
}

// ---- Registration -----------------------------------------------------------------------------

BlockKind bar_kind(int type) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kBarGraphDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CBarGraphDoc>(); };
    k.holds = [type](const CJovSubDoc& d) {
        const auto* chart = dynamic_cast<const CBarGraphDoc*>(&d);
        return chart && CBarGraphDoc::BlockTypeFor(chart->kind) == type;
    };
    return k;
}

}  // namespace

// ---- Header words -----------------------------------------------------------------------------

void CBarGraphDoc::SerializeStore(Archive& ar) {
    CJovOutputDoc::SerializeStore(ar);
    const GraphSettings& g = graph;
    ar.WriteU32(kGraphHeaderWords);
    ar.WriteU32(g.display_flags);
    for (std::int32_t w : {g.palette_index, g.colour_fill, g.font_count, g.legend_columns,
                           g.x_reversed, g.y_reversed, g.layout_flag, g.percentile_count})
        ar.WriteI32(w);
    const auto m = static_cast<std::uint32_t>(sheets.size());
    // The version-3 layout counts one word more than it holds.
    ar.WriteU32(kBarWords + m + (ar.format_version() == 3 ? 1 : 0));
    for (std::int32_t w : {project_integers, percentile_words, 0, report_options, source_key,
                           first_row, last_row, first_column, last_column, category_column,
                           report_tab, static_cast<std::int32_t>(m)})
        ar.WriteI32(w);
    for (std::int32_t s : sheets) ar.WriteI32(s);
}

void CBarGraphDoc::SerializeLoad(Archive& ar) {
    CJovOutputDoc::SerializeLoad(ar);
    const int version = ar.format_version();
    if (version < 3) return;
    GraphSettings& g = graph;
    const std::uint32_t gc = checked_count(ar, ar.ReadU32(), 4);
    std::int32_t words[10] = {};
    for (std::uint32_t i = 1; i <= gc; ++i) {
        const std::int32_t w = ar.ReadI32();
        if (i < 10) words[i] = w;
    }
    if (gc >= 1) g.display_flags = static_cast<std::uint32_t>(words[1]) | (version < 4 ? kDisplayVerticalShading : 0);
    if (gc >= 2) g.palette_index = words[2];
    if (gc >= 3) {
        g.colour_fill = words[3];
        g.font_count = 8;
    }
    if (gc >= 4) g.font_count = words[4];
    if (gc >= 5) g.legend_columns = words[5];
    if (gc >= 6) g.x_reversed = words[6];
    if (gc >= 7) g.y_reversed = words[7];
    g.layout_flag = gc >= 8 ? words[8] : 0;
    if (gc >= 9) g.percentile_count = words[9];

    std::uint32_t c = checked_count(ar, ar.ReadU32(), 0);
    if (version == 3 && c > 3) --c;
    checked_count(ar, c, 4);
    std::vector<std::int32_t> w(c);
    for (std::int32_t& v : w) v = ar.ReadI32();
    auto word = [&](std::uint32_t i) { return w[i - 1]; };
    project_integers = 0;
    if (c >= 1) {
        project_integers = word(1);
        percentile_words = 0;
    }
    if (c >= 2) percentile_words = word(2);
    std::int32_t* fields[] = {&report_options, &source_key,      &first_row,  &last_row,
                              &first_column,   &last_column,     &category_column, &report_tab};
    for (std::uint32_t i = 4; i <= 11; ++i)
        if (c >= i) *fields[i - 4] = word(i);
    sheets.clear();
    if (c >= 12) {
        const std::int32_t m = word(12);
        if (m < 0) damaged("sheet count");
        for (std::uint32_t i = 13; i < 13 + static_cast<std::uint32_t>(m) && i <= c; ++i)
            sheets.push_back(word(i));
    }
}

// ---- The block ----------------------------------------------------------------------------------

void CBarGraphDoc::Serialize(Archive& ar) {
    CJovSubDoc::Serialize(ar);
    const int version = ar.format_version();
    if (ar.IsStoring()) {
        // From version 4 the series count is the style count of the settings block.
        if (graph.styles.size() != series.size())
            graph.styles.resize(series.size(), default_series_style());
        graph.series_count = static_cast<std::int32_t>(series.size());
        const bool exchange = axes_titles_exchanged(*this, version);
        if (exchange) std::swap(graph.titles[2], graph.titles[3]);
        store_graph_body(graph, ar, version);
        if (exchange) std::swap(graph.titles[2], graph.titles[3]);

        ar.WriteU32(kind);
        ar.WriteU32(state);
        if (version < 4) ar.WriteI32(static_cast<std::int32_t>(series.size()));
        ar.WriteI32(two_value);
        const auto n = static_cast<std::int32_t>(ev_bases.size());
        ar.WriteI32(n);
        for (double v : ev_bases) ar.WriteDouble(v);
        if (n > 0 && two_value)
            for (std::int32_t i = 0; i < n; ++i)
                ar.WriteDouble(static_cast<std::size_t>(i) < ce_bases.size() ? ce_bases[static_cast<std::size_t>(i)] : 0.0);
        ar.WriteI32(event_tornado_type);
        ar.WriteI32(first_non_nominal_key);
        ar.WriteI32(static_cast<std::int32_t>(decisions.size()));
        for (const DecisionNames& d : decisions) {
            ar.Write(d.name.data(), kNameRecordSize);
            ar.WriteI32(static_cast<std::int32_t>(d.alternatives.size()));
            for (const NameRecord& a : d.alternatives) ar.Write(a.data(), kNameRecordSize);
        }
        ar.WriteI32(static_cast<std::int32_t>(value_tables.size()));
        auto write_set = [&](const std::vector<std::vector<double>>& set) {
            for (std::size_t i = decisions.size(); i-- > 0;)
                for (std::size_t a = 0; a < decisions[i].alternatives.size(); ++a)
                    ar.WriteDouble(i < set.size() && a < set[i].size() ? set[i][a] : 0.0);
        };
        for (const PolicyValueTable& t : value_tables) {
            write_set(t.ev);
            if (two_value) write_set(t.ce);
        }
        for (const BarSeries& s : series) {
            write_text(ar, s.title.substr(0, kMaxBarText));
            ar.WriteU32(s.flags);
            ar.WriteI32(s.id);
            ar.WriteI32(s.second_id);
            ar.WriteI32(s.sort_rank);
            ar.WriteI32(static_cast<std::int32_t>(s.bars.size()));
            for (const BarItem& b : s.bars) {
                write_text(ar, b.title.substr(0, kMaxBarText));
                ar.WriteI32(static_cast<std::int32_t>(b.points.size()));
                ar.WriteI32(b.id);
                ar.WriteI32(b.second_id);
                ar.WriteU32(b.flags);
                write_text(ar, b.label);
                const std::uint8_t reserved[kReservedBytes] = {};
                ar.Write(reserved, sizeof reserved);
                for (const BarPoint& p : b.points) {
                    ar.WriteI32(version < 4 && (p.flags & kPointOwnColour) ? to_old_colour(p.colour) : p.colour);
                    ar.WriteI32(p.id);
                    ar.WriteI32(p.value_table_key);
                    ar.WriteI32(p.input_state);
                    ar.WriteU32(p.flags);
                    for (double v : {p.input_value, p.low, p.high, p.result}) ar.WriteDouble(v);
                    ar.Write(reserved, sizeof reserved);
                    const std::string label = p.label.substr(0, kMaxBarText);
                    ar.WriteI32(static_cast<std::int32_t>(label.size()));
                    ar.WriteU32(0);
                    ar.Write(label.data(), label.size());
                }
            }
        }
        if (version < 5) {
            for (const auto* names : {results ? &results->column_names : nullptr,
                                      results ? &results->project_names : nullptr}) {
                if (!names) {
                    ar.WriteI32(0);
                    continue;
                }
                ar.WriteU32(static_cast<std::uint32_t>(names->size()));
                for (const std::string& n : *names) archive_write_string(ar, n);
            }
            for (int i = 0; i < 3; ++i) ar.WriteI32(0);
        } else if (results && results->projects > 0) {
            results->Store(ar);
        } else {
            ar.WriteU32(0);
        }
        return;
    }

    // ---- Reading ----
    load_graph_body(graph, ar, version);
    kind = ar.ReadU32();
    state = ar.ReadU32();
    std::int32_t series_count = graph.series_count;
    if (version < 4) series_count = ar.ReadI32();
    two_value = ar.ReadI32();
    const std::uint32_t n = checked_count(ar, ar.ReadI32(), 8);
    ev_bases.assign(n, 0.0);
    for (double& v : ev_bases) v = ar.ReadDouble();
    ce_bases.clear();
    if (n > 0 && two_value) {
        checked_count(ar, n, 8);
        ce_bases.assign(n, 0.0);
        for (double& v : ce_bases) v = ar.ReadDouble();
    }
    event_tornado_type = ar.ReadI32();
    first_non_nominal_key = ar.ReadI32();
    const std::uint32_t d = checked_count(ar, ar.ReadI32(), kNameRecordSize + 4);
    decisions.assign(d, DecisionNames{});
    std::uint64_t alternatives = 0;
    for (DecisionNames& names : decisions) {
        ar.Read(names.name.data(), kNameRecordSize);
        const std::uint32_t a = checked_count(ar, ar.ReadI32(), kNameRecordSize);
        names.alternatives.assign(a, NameRecord{});
        for (NameRecord& r : names.alternatives) ar.Read(r.data(), kNameRecordSize);
        alternatives += a;
    }
    const std::uint64_t table_bytes = alternatives * 8 * (two_value ? 2 : 1);
    const std::int32_t t = ar.ReadI32();
    if (t < 0 || (t > 0 && table_bytes == 0)) damaged("value-table count");
    checked_count(ar, t, table_bytes);
    value_tables.clear();
    auto read_set = [&](std::vector<std::vector<double>>& set) {
        set.assign(d, {});
        for (std::size_t i = d; i-- > 0;) {
            set[i].assign(decisions[i].alternatives.size(), 0.0);
            for (double& v : set[i]) v = ar.ReadDouble();
        }
    };
    for (std::int32_t i = 0; i < t; ++i) {
        PolicyValueTable& table = value_tables.emplace_back();
        table.key = i;
        read_set(table.ev);
        if (two_value) read_set(table.ce);
    }
    value_table_count = t;

    series.clear();
    graph.series_count = 0;
    checked_count(ar, series_count, 24);
    for (std::int32_t i = 0; i < series_count; ++i) {
        const std::string stitle = read_text(ar, ar.ReadI32(), kMaxBarText);
        const std::uint32_t sflags = ar.ReadU32();
        const std::int32_t sid = ar.ReadI32();
        const std::int32_t ssecond = ar.ReadI32();
        const std::int32_t srank = ar.ReadI32();
        BarSeries& s = AddSeries(sid, ssecond, srank, stitle, sflags);
        const std::uint32_t bars = checked_count(ar, ar.ReadI32(), 40);
        for (std::uint32_t j = 0; j < bars; ++j) {
            const std::string btitle = read_text(ar, ar.ReadI32(), kMaxBarText);
            const std::uint32_t points = checked_count(ar, ar.ReadI32(), 76);
            const std::int32_t bid = ar.ReadI32();
            const std::int32_t bsecond = ar.ReadI32();
            const std::uint32_t bflags = ar.ReadU32();
            const std::int32_t label_length = ar.ReadI32();
            const std::string blabel = read_text(ar, label_length, ar.remaining());
            ar.Skip(kReservedBytes);
            BarItem b = NewBar(s, static_cast<int>(points), bid, bsecond, btitle, bflags, blabel);
            for (BarPoint& p : b.points) {
                p.colour = ar.ReadI32();
                p.id = ar.ReadI32();
                p.value_table_key = ar.ReadI32();
                p.input_state = ar.ReadI32();
                p.flags = ar.ReadU32();
                p.input_value = ar.ReadDouble();
                p.low = ar.ReadDouble();
                p.high = ar.ReadDouble();
                p.result = ar.ReadDouble();
                ar.Skip(kReservedBytes);
                const std::int32_t length = ar.ReadI32();
                ar.ReadU32();
                p.label = read_text(ar, length, kMaxBarText);
                if (version >= 4) continue;
                if (p.flags & kPointOwnColour) p.colour = from_old_colour(p.colour);
                if (!(kind & (kBarKindAnalysisMask | 0x1800)) && points > 1 &&
                    (p.flags & kPointFromZero) && !(p.flags & kPointSingleValue))
                    p.flags = (p.flags & ~kPointFromZero) | kPointLowToHigh;
                if (kind & kBarKindExpectedPotential) {
                    if ((p.flags & kPointFromZero) && p.id != 0)
                        p.flags &= ~kPointFromZero;
                    else if (!(p.flags & kPointFromZero) && p.id == 0)
                        p.flags |= p.low < 0 ? kPointZeroToLow : kPointFromZero;
                }
                if (kind & kBarKindAnalysisMask) p.flags &= ~kPointFromZero;
            }
            InsertBar(s, std::move(b));
        }
    }

    std::vector<std::string> column_names, project_names;
    if (version < 5) {
        for (auto* names : {&column_names, &project_names}) {
            const std::uint32_t count = checked_count(ar, ar.ReadI32(), 4);
            for (std::uint32_t i = 0; i < count; ++i) names->push_back(archive_read_string(ar));
        }
    }
    results.reset();
    const std::uint32_t p = checked_count(ar, ar.ReadU32(), 4);
    if (version >= 5) {
        if (p > 0) {
            const std::uint32_t columns = checked_count(ar, ar.ReadU32(), 4);
            const std::uint32_t sets = checked_count(ar, ar.ReadU32(), 4);
            checked_count(ar, static_cast<std::int64_t>(p) * columns, 8);
            checked_count(ar, static_cast<std::int64_t>(p) * sets, 4);
            results = std::make_unique<PortfolioResults>(static_cast<int>(p), static_cast<int>(columns),
                                                         static_cast<int>(sets));
            results->Load(ar);
        }
    } else {
        const std::uint32_t q = checked_count(ar, ar.ReadI32(), 8);
        ar.ReadI32();
        if (p > 0 && q > 0) {
            checked_count(ar, static_cast<std::int64_t>(p) * q, 8);
            auto table = std::make_unique<PortfolioResults>(static_cast<int>(p), static_cast<int>(q), 0);
            for (auto& row : table->rows)
                for (double& v : row) v = ar.ReadDouble();
            if (project_integers) {
                checked_count(ar, p, 4);
                for (std::int32_t& v : table->integers[0]) v = ar.ReadI32();
            }
            if (percentile_words) {
                const std::uint32_t words = checked_count(ar, ar.ReadI32(), 0);
                checked_count(ar, static_cast<std::int64_t>(words) * p, 4);
                ar.Skip(static_cast<std::size_t>(words) * p * 4);
            }
            if (!(kind & (kBarKindProjectValueRange | kBarKindExpectedPotential)) &&
                project_names.size() == p && column_names.size() == q) {
                table->project_names = std::move(project_names);
                table->column_names = std::move(column_names);
                results = std::move(table);
            }
        }
    }

    if (version < 4 && (kind & kBarKindAnalysisMask)) state &= ~kBarStateAdditive;
    if (version < 5) state &= ~kBarStateViewOption;
    if (version < 4 && (kind & kBarKindColumns)) {
        graph.display_flags &= ~kDisplayVerticalShading;
        graph.display_flags |= kDisplayHorizontalShading;
    }
    if (axes_titles_exchanged(*this, version)) std::swap(graph.titles[2], graph.titles[3]);
    if (graph.styles.empty()) ResetSeriesStyles();
    int category = 0, value = 0;
    CalcDataRange(category, value);
    if (bar_chart_views().create_frame && !bar_chart_views().create_frame(*this))
        raise_engine_error(kErrInsufficientResources);
    Touch();
}

void register_bar_chart_documents() {
    for (int type : kBarBlockTypes) register_block_kind(bar_kind(type));
    static bool classifier_registered = false;  // the block kinds may be registered again
    if (classifier_registered) return;
    classifier_registered = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        const auto* chart = dynamic_cast<const CBarGraphDoc*>(&d);
        return chart ? CBarGraphDoc::SubDocKindFor(chart->kind) : kKindUnknown;
    });
}

}  // namespace jov

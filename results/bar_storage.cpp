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
#include "results/tornado_run_document.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Classes are told apart by the address of their record, so this has to stay a single object with
// static lifetime.
const ArchiveClass kBarGraphDocClass = {"CBarGraphDoc", 0};

// The chart's own header words ahead of the sheet list; the twelfth of them is the number of
// sheets.
constexpr std::uint32_t kBarWords = 12;
constexpr std::size_t kReservedBytes = 16;
constexpr int kBarBlockTypes[] = {5, 6, 7, 19, 22, 23, 24, 25, 28, 29};
constexpr int kOlderTornadoBlocks[] = {5, 6, 7, 19};

[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// A count that needs at least `unit` bytes per element in what is left of the block.
std::uint32_t checked_count(const Archive& ar, std::int64_t count, std::uint64_t unit) {
    // The signed 64-bit parameter takes both kinds of 32-bit count unchanged: a signed -1 arrives
    // as negative, an unsigned 0xFFFFFFFF as 4294967295. A unit of 0 checks the sign alone.
    if (count < 0) damaged("negative count");
    if (unit != 0 && static_cast<std::uint64_t>(count) > ar.remaining() / unit)
        damaged("count beyond the block");
    return static_cast<std::uint32_t>(count);
}

// The length is passed in because it does not always stand directly before the characters: a point
// label has another word in between. Both the limit and the bytes left are checked before the
// string is allocated.
std::string read_text(Archive& ar, std::int32_t length, std::size_t limit) {
    if (length < 0 || static_cast<std::size_t>(length) > limit) damaged("text too long");
    checked_count(ar, length, 1);
    std::string text(static_cast<std::size_t>(length), '\0');
    ar.Read(text.data(), text.size());
    return text;
}

// No terminator is written; the length alone marks the end of the text. Where read_text applies
// kMaxBarText, the caller has to cut the text first.
void write_text(Archive& ar, const std::string& text) {
    ar.WriteI32(static_cast<std::int32_t>(text.size()));
    ar.Write(text.data(), text.size());
}

// Colours of points with their own colour: the document keeps alpha, red, green, blue from
// the high byte down; files before version 4 keep 0x00BBGGRR.
std::int32_t to_old_colour(std::int32_t c) {
    // Red and blue change places and alpha is dropped: 0xFF102030 becomes 0x00302010.
    const auto u = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(((u >> 16) & 0xFF) | (u & 0xFF00) | ((u & 0xFF) << 16));
}
std::int32_t from_old_colour(std::int32_t c) {
    // The reverse exchange, with alpha left at 0: 0x00302010 becomes 0x00102030.
    const auto u = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(((u & 0xFF) << 16) | (u & 0xFF00) | ((u >> 16) & 0xFF));
}

// The titles that files before version 4 keep with the axes exchanged.
bool axes_titles_exchanged(const CBarGraphDoc& d, int version) {
    // Exchanging twice restores the order, so storing and loading share this test. It depends on
    // kind, which must therefore be known before the call.
    return version < 4 && !(d.kind & kBarKindColumns) &&
           (!d.titles[2].empty() || !d.titles[3].empty());
}

// ---- Registration -----------------------------------------------------------------------------

BlockKind bar_kind(int type) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kBarGraphDocClass};
    // Files of version 2 and earlier keep tornado results as tornado run documents, which are
    // turned into bar charts once the file is read.
    if (std::find(std::begin(kOlderTornadoBlocks), std::end(kOlderTornadoBlocks), type) !=
        std::end(kOlderTornadoBlocks))
        k.classes.push_back(&cyclone_doc_class());
    // Compares the address of the class record, so the two older and newer document types can
    // share one block type.
    k.create = [](const ArchiveClass& cls) -> std::unique_ptr<CJovSubDoc> {
        if (&cls == &cyclone_doc_class()) return std::make_unique<CCycloneDoc>();
        return std::make_unique<CBarGraphDoc>();
    };
    // The type is captured by value because the function outlives this call. A document that is
    // not a bar chart fails the cast and gives false.
    k.holds = [type](const CJovSubDoc& d) {
        const auto* chart = dynamic_cast<const CBarGraphDoc*>(&d);
        return chart && CBarGraphDoc::BlockTypeFor(chart->kind) == type;
    };
    return k;
}

}  // namespace

// ---- Header words -----------------------------------------------------------------------------

void CBarGraphDoc::SerializeStore(Archive& ar) {
    CGraphDoc::SerializeStore(ar);
    const auto m = static_cast<std::uint32_t>(sheets.size());
    // The version-3 layout counts one word more than it holds.
    ar.WriteU32(kBarWords + m + (ar.format_version() == 3 ? 1 : 0));
    // The order has to match the word numbers in SerializeLoad, where report_options is word 4 and
    // the sheet count word 12. The third word is a constant 0 that loading passes over.
    for (std::int32_t w : {project_integers, percentile_words, 0, report_options, source_key,
                           first_row, last_row, first_column, last_column, category_column,
                           report_tab, static_cast<std::int32_t>(m)})
        ar.WriteI32(w);
    for (std::int32_t s : sheets) ar.WriteI32(s);
}

void CBarGraphDoc::SerializeLoad(Archive& ar) {
    CGraphDoc::SerializeLoad(ar);
    const int version = ar.format_version();
    // Older files have none of these words, so the members keep the values they had.
    if (version < 3) return;

    std::uint32_t c = checked_count(ar, ar.ReadU32(), 0);
    // The surplus word has to come off before the byte check, which would otherwise demand four
    // bytes too many. Two sheets are stored as a count of 15, of which 14 words are read.
    if (version == 3 && c > 3) --c;
    checked_count(ar, c, 4);
    std::vector<std::int32_t> w(c);
    for (std::int32_t& v : w) v = ar.ReadI32();
    // Words are numbered from 1. The index is not checked here, so each use tests c first.
    auto word = [&](std::uint32_t i) { return w[i - 1]; };
    project_integers = 0;
    if (c >= 1) {
        project_integers = word(1);
        percentile_words = 0;
    }
    if (c >= 2) percentile_words = word(2);
    std::int32_t* fields[] = {&report_options, &source_key,      &first_row,  &last_row,
                              &first_column,   &last_column,     &category_column, &report_tab};
    // fields[0] belongs to word 4. A shorter list leaves the members it does not reach unchanged.
    for (std::uint32_t i = 4; i <= 11; ++i)
        if (c >= i) *fields[i - 4] = word(i);
    sheets.clear();
    if (c >= 12) {
        const std::int32_t m = word(12);
        if (m < 0) damaged("sheet count");
        // The test against c keeps the reads inside w when the sheet count claims more than there
        // is: with 14 words and a count of 5, two sheets are taken.
        for (std::uint32_t i = 13; i < 13 + static_cast<std::uint32_t>(m) && i <= c; ++i)
            sheets.push_back(word(i));
    }
}

// ---- The block ----------------------------------------------------------------------------------

void CBarGraphDoc::Serialize(Archive& ar) {
    if (ar.IsStoring())
        StoreBarChart(ar);
    else
        LoadBarChart(ar);
}

// The chart's block in the layout of the archive's file version.
void CBarGraphDoc::StoreBarChart(Archive& ar) {
    const int version = ar.format_version();
    // From version 4 the series count is the style count of the settings block.
    if (styles.size() != series.size()) styles.resize(series.size(), SeriesStyle{});
    series_count = static_cast<std::int32_t>(series.size());
    const bool exchange = axes_titles_exchanged(*this, version);
    // Exchanged just while the base class writes them and put back afterwards, so that saving in
    // an old layout leaves the document's own titles as they were.
    if (exchange) std::swap(titles[2], titles[3]);
    CGraphDoc::Serialize(ar);
    if (exchange) std::swap(titles[2], titles[3]);

    ar.WriteU32(kind);
    ar.WriteU32(state);
    if (version < 4) ar.WriteI32(static_cast<std::int32_t>(series.size()));
    ar.WriteI32(two_value);
    const auto n = static_cast<std::int32_t>(ev_bases.size());
    ar.WriteI32(n);
    for (double v : ev_bases) ar.WriteDouble(v);
    // One count serves both lists, so a shorter ce_bases is filled up with zeros to the length of
    // ev_bases; otherwise loading would take the following fields for bases.
    if (n > 0 && two_value)
        for (std::int32_t i = 0; i < n; ++i)
            ar.WriteDouble(static_cast<std::size_t>(i) < ce_bases.size() ? ce_bases[static_cast<std::size_t>(i)] : 0.0);
    ar.WriteI32(event_tornado_type);
    ar.WriteI32(first_non_nominal_key);
    ar.WriteI32(static_cast<std::int32_t>(decisions.size()));
    for (const DecisionNames& d : decisions) {
        ar.Write(d.name.data(), kNameRecordBytes);
        ar.WriteI32(static_cast<std::int32_t>(d.alternatives.size()));
        for (const NameRecord& a : d.alternatives) ar.Write(a.data(), kNameRecordBytes);
    }
    ar.WriteI32(static_cast<std::int32_t>(value_tables.size()));
    auto write_set = [&](const std::vector<std::vector<double>>& set) {
        // Decisions go from last to first, alternatives from first to last, and read_set expects
        // the same. The sizes come from the decisions, not from the table, so missing values are
        // written as 0. With two alternatives in decision 0 and three in decision 1, the three
        // values come first, then the two.
        for (std::size_t i = decisions.size(); i-- > 0;)
            for (std::size_t a = 0; a < decisions[i].alternatives.size(); ++a)
                ar.WriteDouble(i < set.size() && a < set[i].size() ? set[i][a] : 0.0);
    };
    for (const PolicyValueTable& t : value_tables) {
        write_set(t.ev);
        if (two_value) write_set(t.ce);
    }
    for (const BarSeries& s : series) {
        // Cut to the limit that read_text enforces; a longer title would make loading refuse the
        // block.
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
            // Written at full length, since loading limits a bar's label by the bytes left and not
            // by kMaxBarText.
            write_text(ar, b.label);
            const std::uint8_t reserved[kReservedBytes] = {};
            ar.Write(reserved, sizeof reserved);
            for (const BarPoint& p : b.points) {
                // Only colours flagged as the point's own are converted. Loading makes the same
                // test, but after the flags have been read, because they follow the colour.
                ar.WriteI32(version < 4 && (p.flags & kPointOwnColour) ? to_old_colour(p.colour) : p.colour);
                ar.WriteI32(p.id);
                ar.WriteI32(p.value_table_key);
                ar.WriteI32(p.input_state);
                ar.WriteU32(p.flags);
                for (double v : {p.input_value, p.low, p.high, p.result}) ar.WriteDouble(v);
                ar.Write(reserved, sizeof reserved);
                // A zero word stands between the length and the characters, which is why
                // write_text does not serve here.
                const std::string label = p.label.substr(0, kMaxBarText);
                ar.WriteI32(static_cast<std::int32_t>(label.size()));
                ar.WriteU32(0);
                ar.Write(label.data(), label.size());
            }
        }
    }
    if (version < 5) {
        // Layouts before version 5 keep the names as two counted lists ahead of the table; without
        // results each list is a single zero count.
        for (const auto* names : {results ? &results->column_names : nullptr,
                                  results ? &results->project_names : nullptr}) {
            if (!names) {
                ar.WriteI32(0);
                continue;
            }
            ar.WriteU32(static_cast<std::uint32_t>(names->size()));
            for (const std::string& n : *names) archive_write_string(ar, n);
        }
        // Zero projects, zero columns and one further word: the three that loading reads after the
        // names. These layouts are written without any table values.
        for (int i = 0; i < 3; ++i) ar.WriteI32(0);
    } else if (results && results->projects > 0) {
        results->Store(ar);
    } else {
        // Store begins with the project count, so a lone 0 in its place tells loading that no
        // results follow.
        ar.WriteU32(0);
    }
}

// Reads the block of any file version; a chart of an older version is brought up to date.
void CBarGraphDoc::LoadBarChart(Archive& ar) {
    const int version = ar.format_version();
    for (std::string& t : titles) t.clear();
    labels.clear();
    CGraphDoc::Serialize(ar);
    kind = ar.ReadU32();
    state = ar.ReadU32();
    // From version 4 the block has no series count of its own, and the value the base class has
    // just loaded is used. It is copied because series_count is reset below, before the series are
    // read.
    std::int32_t stored_series = series_count;
    if (version < 4) stored_series = ar.ReadI32();
    two_value = ar.ReadI32();
    const std::uint32_t n = checked_count(ar, ar.ReadI32(), 8);
    ev_bases.assign(n, 0.0);
    for (double& v : ev_bases) v = ar.ReadDouble();
    ce_bases.clear();
    if (n > 0 && two_value) {
        // The first check covered one list of doubles, which has been read by now, so the second
        // list needs a check against what is left.
        checked_count(ar, n, 8);
        ce_bases.assign(n, 0.0);
        for (double& v : ce_bases) v = ar.ReadDouble();
    }
    event_tornado_type = ar.ReadI32();
    first_non_nominal_key = ar.ReadI32();
    // A decision takes at least its name record and the 4-byte count of its alternatives.
    const std::uint32_t d = checked_count(ar, ar.ReadI32(), kNameRecordBytes + 4);
    decisions.assign(d, DecisionNames{});
    std::uint64_t alternatives = 0;
    for (DecisionNames& names : decisions) {
        ar.Read(names.name.data(), kNameRecordBytes);
        const std::uint32_t a = checked_count(ar, ar.ReadI32(), kNameRecordBytes);
        names.alternatives.assign(a, NameRecord{});
        for (NameRecord& r : names.alternatives) ar.Read(r.data(), kNameRecordBytes);
        alternatives += a;
    }
    // The size of one table: a double for each alternative of all decisions, twice that with
    // two_value. Five alternatives with two_value make 80 bytes.
    const std::uint64_t table_bytes = alternatives * 8 * (two_value ? 2 : 1);
    const std::int32_t t = ar.ReadI32();
    // Tables of no bytes have to be refused here: with a unit of 0 checked_count sets no upper
    // limit, and a huge count would create that many empty tables.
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
        // The key is not in the file; a table's position becomes its key.
        table.key = i;
        read_set(table.ev);
        if (two_value) read_set(table.ce);
    }
    value_table_count = t;

    series.clear();
    series_count = 0;
    // A series with an empty title and no bars takes six 4-byte words, 24 bytes.
    checked_count(ar, stored_series, 24);
    for (std::int32_t i = 0; i < stored_series; ++i) {
        // Each field is read in a statement of its own. C++ does not fix the order in which call
        // arguments are evaluated, so reads placed inside the AddSeries call could take the fields
        // in the wrong order.
        const std::string stitle = read_text(ar, ar.ReadI32(), kMaxBarText);
        const std::uint32_t sflags = ar.ReadU32();
        const std::int32_t sid = ar.ReadI32();
        const std::int32_t ssecond = ar.ReadI32();
        const std::int32_t srank = ar.ReadI32();
        BarSeries& s = AddSeries(sid, ssecond, srank, stitle, sflags);
        // The smallest bar is six 4-byte words and the 16 reserved bytes, 40 in all.
        const std::uint32_t bars = checked_count(ar, ar.ReadI32(), 40);
        for (std::uint32_t j = 0; j < bars; ++j) {
            const std::string btitle = read_text(ar, ar.ReadI32(), kMaxBarText);
            // The smallest point is five words, four doubles, 16 reserved bytes, the label length
            // and the word after it: 20 + 32 + 16 + 8 = 76 bytes.
            const std::uint32_t points = checked_count(ar, ar.ReadI32(), 76);
            const std::int32_t bid = ar.ReadI32();
            const std::int32_t bsecond = ar.ReadI32();
            const std::uint32_t bflags = ar.ReadU32();
            // Read ahead of the call below, because as an argument beside ar.remaining() it might
            // be evaluated before or after it.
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
                // The rest of the loop brings points of files before version 4 up to date. The
                // corrections of the flags run in this order, each on what the one before has
                // left.
                if (version >= 4) continue;
                if (p.flags & kPointOwnColour) p.colour = from_old_colour(p.colour);
                if (!(kind & (kBarKindAnalysisMask | 0x1800)) && points > 1 &&
                    (p.flags & kPointFromZero) && !(p.flags & kPointSingleValue))
                    p.flags = (p.flags & ~kPointFromZero) | kPointLowToHigh;
                // In this kind of chart the point with id 0 starts from zero and the others do
                // not. A point with id 0 that lacks the flag gets kPointZeroToLow when its low is
                // -5, and kPointFromZero when it is 5.
                if (kind & kBarKindExpectedPotential) {
                    if ((p.flags & kPointFromZero) && p.id != 0)
                        p.flags &= ~kPointFromZero;
                    else if (!(p.flags & kPointFromZero) && p.id == 0)
                        p.flags |= p.low < 0 ? kPointZeroToLow : kPointFromZero;
                }
                // Comes last so that it also removes a flag the step above may have set.
                if (kind & kBarKindAnalysisMask) p.flags &= ~kPointFromZero;
            }
            InsertBar(s, std::move(b));
        }
    }

    // Kept aside until the table's dimensions are known, since older files store the names first.
    std::vector<std::string> column_names, project_names;
    if (version < 5) {
        for (auto* names : {&column_names, &project_names}) {
            const std::uint32_t count = checked_count(ar, ar.ReadI32(), 4);
            for (std::uint32_t i = 0; i < count; ++i) names->push_back(archive_read_string(ar));
        }
    }
    results.reset();
    // In version 5 and later this is the first of the three counts Store writes; in older files it
    // is the project count of the table that follows the names.
    const std::uint32_t p = checked_count(ar, ar.ReadU32(), 4);
    if (version >= 5) {
        if (p > 0) {
            const std::uint32_t columns = checked_count(ar, ar.ReadU32(), 4);
            const std::uint32_t sets = checked_count(ar, ar.ReadU32(), 4);
            // The constructor allocates the whole table at once, so both products are checked
            // before it runs. They are taken in 64 bits: 70000 times 70000 would not fit in 32.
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
            // These two header words say which optional parts follow the table, so SerializeLoad
            // must have run before the block is read.
            if (project_integers) {
                checked_count(ar, p, 4);
                for (std::int32_t& v : table->integers[0]) v = ar.ReadI32();
            }
            if (percentile_words) {
                // A number of words per project, which are passed over and not kept: 3 words for
                // 10 projects skip 120 bytes.
                const std::uint32_t words = checked_count(ar, ar.ReadI32(), 0);
                checked_count(ar, static_cast<std::int64_t>(words) * p, 4);
                ar.Skip(static_cast<std::size_t>(words) * p * 4);
            }
            // The table is kept only if both name lists fit its dimensions and the chart is of
            // neither kind named here; otherwise it is freed and results stays empty.
            if (!(kind & (kBarKindProjectValueRange | kBarKindExpectedPotential)) &&
                project_names.size() == p && column_names.size() == q) {
                table->project_names = std::move(project_names);
                table->column_names = std::move(column_names);
                results = std::move(table);
            }
        }
    }

    // Each correction tests the version for itself, so a version 3 file gets those for versions 4
    // and 5 alike.
    if (version < 4 && (kind & kBarKindAnalysisMask)) state &= ~kBarStateAdditive;
    if (version < 5) state &= ~kBarStateViewOption;
    if (version < 4 && (kind & kBarKindColumns)) {
        display_flags &= ~kGraphVerticalBands;
        display_flags |= kGraphHorizontalBands;
    }
    // Has to wait until kind has been read, although the base class read the titles long before.
    if (axes_titles_exchanged(*this, version)) std::swap(titles[2], titles[3]);
    if (styles.empty()) ResetSeriesStyles();
    int category = 0, value = 0;
    CalcDataRange(&category, &value);
    // Without a create_frame function loading goes on; the error is raised only when there is one
    // and it returns false.
    if (bar_chart_views().create_frame && !bar_chart_views().create_frame(*this))
        raise_engine_error(kErrInsufficientResources);
    Touch();
}

void register_bar_chart_documents() {
    // One BlockKind for each type, because its holds test compares a chart with a single type.
    for (int type : kBarBlockTypes) register_block_kind(bar_kind(type));
    register_tornado_run_documents();
    static bool classifier_registered = false;  // the block kinds may be registered again
    if (classifier_registered) return;
    classifier_registered = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        const auto* chart = dynamic_cast<const CBarGraphDoc*>(&d);
        return chart ? CBarGraphDoc::SubDocKindFor(chart->kind) : kKindUnknown;
    });
}

}  // namespace jov

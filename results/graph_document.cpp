/*
 * Keeps and stores what a chart has whatever its data: fonts, titles, labels, axis scales and
 * series styles. Loading takes two steps that depend on each other. SerializeLoad reads a counted
 * header whose length may vary, and Serialize then reads the body, using the header's font_count
 * to know how many fonts follow. The header also carries the number of percentile levels, which a
 * derived document stores and reads itself. Counts and lengths are checked before memory is set
 * aside for them, and bad ones end the load with a BadFormat error. Deleting a document or copying
 * a format also informs the workspace's output views, if there are any.
 */
#include "results/graph_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/prompt.h"
#include "results/graph_text.h"
#include "workspace/workspace.h"

namespace jov {

// The layout is five 32-bit numbers, then eight single bytes, then the face name, which so starts
// at byte 28. graph_font_of_log_font writes the same order, and the two must change together.
LogFont log_font_of_graph_font(const GraphFont& bytes) {
    LogFont f{};
    const std::uint8_t* at = bytes.data();
    std::int32_t* ints[] = {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight};
    for (std::int32_t* v : ints) {
        *v = static_cast<std::int32_t>(get_le32(at));
        at += 4;
    }
    std::uint8_t* small[] = {&f.italic, &f.underline, &f.strike_out, &f.char_set,
                             &f.out_precision, &f.clip_precision, &f.quality, &f.pitch_and_family};
    for (std::uint8_t* v : small) *v = *at++;
    std::memcpy(f.face_name, at, sizeof f.face_name);
    // The stored bytes may fill the whole field, so the last one is overwritten to make sure the
    // name ends.
    f.face_name[sizeof f.face_name - 1] = '\0';
    return f;
}

GraphFont graph_font_of_log_font(const LogFont& f) {
    // Zeroed first, so that any bytes behind the face name have a fixed value.
    GraphFont bytes{};
    std::uint8_t* at = bytes.data();
    for (std::int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) {
        put_le32(at, static_cast<std::uint32_t>(v));
        at += 4;
    }
    for (std::uint8_t v : {f.italic, f.underline, f.strike_out, f.char_set, f.out_precision, f.clip_precision,
                           f.quality, f.pitch_and_family})
        *at++ = v;
    std::memcpy(at, f.face_name, sizeof f.face_name);
    return bytes;
}

bool is_empty_graph_font(const GraphFont& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

GraphViewHooks graph_view_hooks;

namespace {

// With the three dots added, a cut title has 253 characters and stays within kGraphTitleMax.
constexpr std::size_t kTitleKeep = 250;
// Room for the first two style fields, series_flags and line_weight.
constexpr std::uint32_t kMinStyleRecord = 8;
// In a Windows font a negative height gives the character height rather than the cell height.
constexpr std::int32_t kOldFontHeight = -10;

[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// Reads the words of a counted header one at a time while the count reaches them, then skips
// the words left over.
class HeaderWords {
public:
    HeaderWords(Archive& ar, std::uint32_t count) : ar_(ar), count_(count) {}
    bool Next() { return taken_ < count_; }
    // Does not check the count itself. Callers ask Next first, or they would read into the data
    // after the header.
    std::int32_t Take() {
        ++taken_;
        return ar_.ReadI32();
    }
    void SkipRest() {
        if (taken_ >= count_) return;
        // Worked out in 64 bits, so that a huge count cannot wrap round to a small number of bytes
        // and pass the check.
        const std::uint64_t bytes = 4ull * (count_ - taken_);
        if (bytes > ar_.remaining()) damaged("unexpected end of archive");
        ar_.Skip(static_cast<std::size_t>(bytes));
        // Marks the header as used up, so a second call does nothing.
        taken_ = count_;
    }

private:
    Archive& ar_;
    std::uint32_t count_;
    std::uint32_t taken_ = 0;
};

void write_axis(Archive& ar, std::int32_t automatic, const double scale[3]) {
    ar.WriteI32(automatic);
    for (int i = 0; i < 3; ++i) ar.WriteDouble(scale[i]);
}

void read_axis(Archive& ar, std::int32_t& automatic, double scale[3]) {
    automatic = ar.ReadI32();
    for (int i = 0; i < 3; ++i) scale[i] = ar.ReadDouble();
}

}  // namespace

// Returns null for a document without a workspace, so callers test the result before using it.
OutputViews* output_views_of(const CJovSubDoc& document) {
    return document.workspace != nullptr ? document.workspace->outputViews : nullptr;
}

bool confirm_delete_sub_doc(const CJovSubDoc& document, const std::string& title, const std::string& kind) {
    // Batch mode answers yes without asking anyone. Otherwise the output views may answer, and if
    // there are none or they return no answer, the user is asked directly.
    if (error_state.batch_mode) return true;
    if (OutputViews* views = output_views_of(document))
        if (const std::optional<bool> answer = views->ConfirmDelete(title, kind)) return *answer;
    return ask_delete_sub_doc(title, kind);
}

// ---- Series styles ----------------------------------------------------------------------------

void SeriesStyle::Pack(std::uint8_t* at) const {
    // The order of this list is the stored layout, nine words or 36 bytes, and Unpack repeats it.
    // A field moved in one of them must move in the other.
    const std::int32_t v[9] = {series_flags, line_weight,  label_distance,
                               label_angle,  label_connector, transparency,
                               flags,        marker_size,  group};
    for (int i = 0; i < 9; ++i) put_le32(at + 4 * i, static_cast<std::uint32_t>(v[i]));
}

void SeriesStyle::Unpack(const std::uint8_t* at, std::size_t size) {
    std::uint8_t bytes[kSeriesStyleBytes];
    // Starting from the current values lets a short record change just the fields it reaches. With
    // 8 bytes, series_flags and line_weight are replaced and the other seven stay. Bytes beyond
    // the known fields are ignored.
    Pack(bytes);
    std::memcpy(bytes, at, std::min(size, kSeriesStyleBytes));
    std::int32_t* v[9] = {&series_flags, &line_weight,  &label_distance,
                          &label_angle,  &label_connector, &transparency,
                          &flags,        &marker_size,  &group};
    for (int i = 0; i < 9; ++i) *v[i] = static_cast<std::int32_t>(get_le32(bytes + 4 * i));
}

// ---- The document -----------------------------------------------------------------------------

void CGraphDoc::TakeWorkspaceDefaults(const CJovDoc* w) {
    CJovOutputDoc::TakeWorkspaceDefaults(w);
    // A new chart takes the time of the last run as its stamp; without a workspace the stamp is
    // left alone.
    if (w) change_time = w->lastRunTime;
}

void CGraphDoc::Touch() { change_time = stored_now(); }

// Reports a spread of 1 on both axes, whatever the chart holds. Either pointer may be null.
void CGraphDoc::CalcDataRange(int* x_spread, int* y_spread) {
    if (x_spread) *x_spread = 1;
    if (y_spread) *y_spread = 1;
}

void CGraphDoc::SetTitle(const std::string& text, int which) {
    if (which < 0 || which >= static_cast<int>(kGraphTitleCount)) return;
    std::string& t = titles[static_cast<std::size_t>(which)];
    // A text at the limit is kept whole; one character more and it is cut to 250 plus the dots. An
    // index outside the titles is ignored.
    t = text.size() > kGraphTitleMax ? text.substr(0, kTitleKeep) + "..." : text;
}

GraphLabel& CGraphDoc::AddLabel(const std::string& text, int id, std::uint32_t flags, int a,
                                int b) {
    // The returned reference is good until labels is next changed, since adding or removing a
    // label may move the others.
    GraphLabel& l = labels.emplace_back();
    l.text = text;
    l.id = id;
    l.flags = flags;
    l.a = a;
    l.b = b;
    return l;
}

// Returns how many labels are left. An index past the end removes nothing, and the result is then
// the unchanged count.
std::int32_t CGraphDoc::RemoveLabel(std::size_t index) {
    if (index < labels.size()) labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(index));
    return static_cast<std::int32_t>(labels.size());
}

bool CGraphDoc::IsPercentAxis(int x_axis) const {
    return (display_flags & (x_axis ? kGraphXPercent : kGraphYPercent)) != 0;
}

std::string CGraphDoc::FormatValueLabel(int axis, double value) const {
    // Only the lowest bit of axis counts: odd numbers mean x, even ones y.
    const bool x = (axis & 1) != 0;
    const bool percent = display_flags & (x ? kGraphXPercent : kGraphYPercent);
    const bool probability = display_flags & (x ? kGraphXProbability : kGraphYProbability);
    // An axis can be both percent and probability. The probability flag then sets the places and
    // the percent flag the form, so 0.25 with one place reads 25.0%.
    const int places = probability ? number_display.probability_decimal_places
                                   : number_display.decimal_places;
    if (percent) return format_number("%.*lf%%", places, 100.0 * value);
    return format_number("%.*lf", places, value);
}

void CGraphDoc::ResetSeriesStyles(const SeriesStyle* pattern) {
    // With a series_count of zero or less the list stays empty. A null pattern gives default
    // styles.
    styles.clear();
    if (series_count > 0)
        styles.assign(static_cast<std::size_t>(series_count), pattern ? *pattern : SeriesStyle{});
}

std::int32_t CGraphDoc::GetSeriesLineWeight(int series) const {
    // A series without a style gives -1.
    if (series < 0 || static_cast<std::size_t>(series) >= styles.size()) return -1;
    return styles[static_cast<std::size_t>(series)].line_weight;
}

std::int32_t CGraphDoc::GetEvCeLabelAlignment(int series) const {
    if (series < 0 || static_cast<std::size_t>(series) >= styles.size()) return -1;
    const std::int32_t f = styles[static_cast<std::size_t>(series)].flags;
    // Bit 0x2 is tested first, so it wins when both bits are set.
    if (f & 0x2) return 1;
    if (f & 0x1) return 2;
    return 0;
}

void CGraphDoc::GetSeriesStyle(int series, int* connector, int* angle, int* distance) const {
    // For an unknown series the caller's variables are left untouched, so they should hold usable
    // values beforehand.
    if (series < 0 || static_cast<std::size_t>(series) >= styles.size()) return;
    const SeriesStyle& s = styles[static_cast<std::size_t>(series)];
    if (connector) *connector = s.label_connector;
    // A negative angle and a distance below 1 stand for the defaults 45 and 10. They are replaced
    // here on reading, while the style keeps the raw numbers.
    if (angle) *angle = s.label_angle < 0 ? 45 : s.label_angle;
    if (distance) *distance = s.label_distance < 1 ? 10 : s.label_distance;
}

void CGraphDoc::SetSeriesStyle(int series, int connector, int angle, int distance) {
    if (series < 0 || static_cast<std::size_t>(series) >= styles.size()) return;
    SeriesStyle& s = styles[static_cast<std::size_t>(series)];
    // Values are stored unchecked; GetSeriesStyle puts in the defaults for those out of range.
    s.label_connector = connector;
    s.label_angle = angle;
    s.label_distance = distance;
    Touch();
}

void CGraphDoc::CopyFormat(const CGraphDoc& source, int notify_view) {
    legend_position = source.legend_position;
    x_automatic = source.x_automatic;
    y_automatic = source.y_automatic;
    std::copy(std::begin(source.x_scale), std::end(source.x_scale), x_scale);
    std::copy(std::begin(source.y_scale), std::end(source.y_scale), y_scale);
    x_minor_count = source.x_minor_count;
    y_minor_count = source.y_minor_count;
    display_flags = source.display_flags;
    colour_fill = source.colour_fill;
    palette_index = source.palette_index;
    fonts = source.fonts;
    // Just the series that both charts have are changed. Copying from 3 styles to 5 leaves the
    // last two as they were, and the number of styles stays the same.
    const std::size_t common = std::min(styles.size(), source.styles.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Only these two fields are taken over. Label placement, transparency, markers and group
        // stay with the target, as do its titles and labels.
        styles[i].series_flags = source.styles[i].series_flags;
        styles[i].line_weight = source.styles[i].line_weight;
    }
    if (OutputViews* views = output_views_of(*this); notify_view && views) views->ReloadView(*this);
}

bool CGraphDoc::SaveModified() {
    // The question comes first, so that a refusal returns false with nothing removed or stamped.
    if (!confirm_delete_sub_doc(*this, title, DeleteKindText())) return false;
    if (OutputViews* views = output_views_of(*this)) views->RemoveTreeItems(*this);
    if (workspace) workspace->lastChangeTime = stored_now();
    return true;
}

// ---- Storage ----------------------------------------------------------------------------------

void CGraphDoc::SerializeStore(Archive& ar) {
    CJovOutputDoc::SerializeStore(ar);
    // Must match the number of words written below, nine in all. Loading finds the body by this
    // count, and it knows the words by position alone.
    ar.WriteU32(kGraphHeaderWords);
    ar.WriteU32(display_flags);
    ar.WriteI32(palette_index);
    ar.WriteI32(colour_fill);
    ar.WriteI32(font_count);
    ar.WriteI32(legend_columns);
    ar.WriteI32(x_reversed);
    ar.WriteI32(y_reversed);
    ar.WriteI32(layout_flag);
    // A document that stores its levels (from version 5 on) writes their count, so that the
    // levels it writes after it are the ones counted; any other keeps the count it read.
    const bool keep_count =
        percentile_levels.empty() && (ar.format_version() < 5 || !StoresPercentileLevels());
    ar.WriteI32(keep_count ? stored_percentile_count_
                           : static_cast<std::int32_t>(percentile_levels.size()));
}

void CGraphDoc::SerializeLoad(Archive& ar) {
    CJovOutputDoc::SerializeLoad(ar);
    const int version = ar.format_version();
    // Versions before 3 have no header words, so the fields keep the values they had.
    if (version < 3) return;
    const std::uint32_t count = ar.ReadU32();
    HeaderWords w(ar, count);
    if (w.Next()) {
        display_flags = static_cast<std::uint32_t>(w.Take());
        // Older charts get vertical bands switched on, whatever their stored flags say.
        if (version < 4) display_flags |= kGraphVerticalBands;
    }
    if (w.Next()) palette_index = w.Take();
    if (w.Next()) {
        colour_fill = w.Take();
        // Applies to a header that ends after colour_fill. If a font count follows, the next step
        // replaces the 8.
        font_count = 8;
    }
    if (w.Next()) font_count = w.Take();
    if (w.Next()) legend_columns = w.Take();
    if (w.Next()) x_reversed = w.Take();
    if (w.Next()) y_reversed = w.Take();
    if (w.Next()) layout_flag = w.Take();
    // The layout flag is the eighth word, so a shorter header cannot contain it.
    if (count < 8) layout_flag = 0;
    if (w.Next()) {
        // Only the number is read here. The levels come at the end of the derived document's data,
        // and CDistribDoc::Serialize uses this count to read them.
        stored_percentile_count_ = w.Take();
        if (stored_percentile_count_ < 0) damaged("negative percentile count");
    }
    // Words beyond those known here are passed over, so the body is still read from the right
    // place.
    w.SkipRest();
}

void CGraphDoc::WriteLabels(Archive& ar) {
    ar.WriteI32(static_cast<std::int32_t>(labels.size()));
    ar.WriteI32(legend_position);
    for (const GraphLabel& l : labels) {
        // The cut applies to the stored text; the label in memory keeps its full length. The
        // length written below must be that of the cut text.
        const std::string_view text(l.text.data(), std::min(l.text.size(), kGraphTitleMax));
        ar.WriteI32(static_cast<std::int32_t>(text.size()));
        ar.WriteI32(l.id);
        ar.WriteU32(l.flags);
        ar.WriteI32(l.a);
        ar.WriteI32(l.b);
        ar.Write(text.data(), text.size());
        // The second placement goes before the first, and ReadLabels reads them in that order.
        ar.Write(l.second_placement.data(), l.second_placement.size());
        ar.Write(l.first_placement.data(), l.first_placement.size());
    }
}

void CGraphDoc::ReadLabels(Archive& ar) {
    const std::int32_t n = ar.ReadI32();
    // Up to version 2 only the count is read; existing labels and the legend position stay.
    if (ar.format_version() <= 2) return;
    legend_position = ar.ReadI32();
    // A label with an empty text takes 52 bytes: five words of 4 bytes and the two placements.
    // Dividing the remaining bytes by that rejects a count that cannot fit.
    if (n < 0 || static_cast<std::uint64_t>(n) > ar.remaining() / 52) damaged("label count");
    labels.clear();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t length = ar.ReadI32();
        if (length < 0 || static_cast<std::size_t>(length) > kGraphTitleMax)
            damaged("label text too long");
        GraphLabel l;
        l.id = ar.ReadI32();
        l.flags = ar.ReadU32();
        l.a = ar.ReadI32();
        l.b = ar.ReadI32();
        l.text.resize(static_cast<std::size_t>(length));
        ar.Read(l.text.data(), l.text.size());
        ar.Read(l.second_placement.data(), l.second_placement.size());
        ar.Read(l.first_placement.data(), l.first_placement.size());
        labels.push_back(std::move(l));
    }
}

void CGraphDoc::Serialize(Archive& ar) {
    CJovSubDoc::Serialize(ar);
    const int version = ar.format_version();
    if (ar.IsStoring()) {
        // Version 3 knows three fonts; the others follow from version 4 on.
        for (std::size_t f = 0; f < 3; ++f) ar.Write(fonts[f].data(), kLogFontBytes);
        if (version >= 4)
            for (std::size_t f = 3; f < kGraphFontCount; ++f) ar.Write(fonts[f].data(), kLogFontBytes);
        // Empty titles are left out, so the number of titles present goes first and each one
        // carries its index.
        std::int32_t shown = 0;
        for (const std::string& t : titles)
            if (!t.empty()) ++shown;
        ar.WriteI32(shown);
        // A reader takes at most 255 bytes of a title or label: longer texts are cut to that.
        for (std::size_t i = 0; i < kGraphTitleCount; ++i) {
            if (titles[i].empty()) continue;
            const std::string_view text(titles[i].data(), std::min(titles[i].size(), kGraphTitleMax));
            ar.WriteI32(static_cast<std::int32_t>(i));
            ar.WriteU32(static_cast<std::uint32_t>(text.size()));
            ar.Write(text.data(), text.size());
            // A closing zero that the length does not include. Loading skips it with a separate
            // step.
            ar.WriteU8(0);
        }
        if (version == 3) {
            // For version 3 a negative third scale value makes the axis automatic. This changes
            // the document itself, not just the stored copy.
            if (x_scale[2] < 0) x_automatic = 1;
            if (y_scale[2] < 0) y_automatic = 1;
        }
        write_axis(ar, x_automatic, x_scale);
        write_axis(ar, y_automatic, y_scale);
        if (version >= 4) {
            ar.WriteI32(x_minor_count);
            ar.WriteI32(y_minor_count);
        }
        WriteLabels(ar);
        if (version >= 4) {
            ar.WriteI32(static_cast<std::int32_t>(styles.size()));
            std::uint8_t bytes[kSeriesStyleBytes];
            for (const SeriesStyle& s : styles) {
                ar.WriteU32(static_cast<std::uint32_t>(kSeriesStyleBytes));
                s.Pack(bytes);
                ar.Write(bytes, sizeof bytes);
            }
        }
        return;
    }

    for (std::size_t f = 0; f < 2; ++f) ar.Read(fonts[f].data(), kLogFontBytes);
    if (version >= 3) {
        ar.Read(fonts[2].data(), kLogFontBytes);
    } else {
        // Versions before 3 store two fonts, so the third is made from the first. The height is
        // the first number in the font bytes, which is why writing at the start replaces it.
        fonts[2] = fonts[0];
        put_le32(fonts[2].data(), static_cast<std::uint32_t>(kOldFontHeight));
    }
    if (version >= 4) {
        for (std::size_t f = 3; f <= 7; ++f) ar.Read(fonts[f].data(), kLogFontBytes);
        // The header tells whether fonts 8 and 9 are there: a count of 8 means neither, 9 means
        // the first of them. Reading one that was not stored would shift everything after it.
        if (font_count > 8) ar.Read(fonts[8].data(), kLogFontBytes);
        if (font_count > 9) ar.Read(fonts[9].data(), kLogFontBytes);
        // From here on the document has the full set, which is also what storing writes.
        font_count = static_cast<std::int32_t>(kGraphFontCount);
    }
    const std::int32_t shown = ar.ReadI32();
    if (shown < 0 || shown > static_cast<std::int32_t>(kGraphTitleCount)) damaged("title count");
    for (std::int32_t i = 0; i < shown; ++i) {
        const std::int32_t index = ar.ReadI32();
        const std::uint32_t length = ar.ReadU32();
        if (index < 0 || index >= static_cast<std::int32_t>(kGraphTitleCount))
            damaged("title index");
        // Checked before the string is created, so that a damaged length cannot ask for a huge
        // buffer.
        if (length > kGraphTitleMax) damaged("title too long");
        std::string text(length, '\0');
        ar.Read(text.data(), length);
        ar.Skip(1);
        titles[static_cast<std::size_t>(index)] = std::move(text);
    }
    if (version >= 3) {
        read_axis(ar, x_automatic, x_scale);
        read_axis(ar, y_automatic, y_scale);
    } else {
        // Without stored scales both axes have to work out their own.
        x_automatic = y_automatic = 1;
    }
    if (version >= 4) {
        x_minor_count = ar.ReadI32();
        y_minor_count = ar.ReadI32();
    }
    ReadLabels(ar);
    if (version >= 4) {
        const std::int32_t count = ar.ReadI32();
        // Each style record begins with a size word of 4 bytes, which limits how many can fit.
        if (count < 0 || static_cast<std::uint64_t>(count) > ar.remaining() / 4)
            damaged("style count");
        // Kept equal to the number of styles, since ResetSeriesStyles sizes the list from it.
        series_count = count;
        styles.assign(static_cast<std::size_t>(count), SeriesStyle{});
        std::vector<std::uint8_t> record;
        for (SeriesStyle& s : styles) {
            const std::uint32_t size = ar.ReadU32();
            if (size < kMinStyleRecord) damaged("style record too short");
            if (size > ar.remaining()) damaged("style record past the end");
            record.resize(size);
            // The whole record is read even if it is longer than the known fields, so that the
            // next size word is found in its place. Unpack then uses the part it knows.
            ar.Read(record.data(), size);
            s.Unpack(record.data(), size);
        }
    }
}

}  // namespace jov

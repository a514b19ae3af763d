// The bubble document's sections of its stored data: the header words and the body of kinds,
// attributes, series and points, in the layouts of file versions 3 to 5.
#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "results/bubble_document.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Writes and reads the chart's stored form, which must match byte for byte in both directions.
// SerializeStore and SerializeLoad handle a counted block of header words; Serialize handles the
// body, after the base class has done its part, with storing first and loading below it. Each
// point is a size word, a fixed block, three texts, the values and the codes. Versions before 4
// hold one unnamed series, lack two codes per point and use another colour order; version 5 adds a
// closing category word. Loading checks counts and sizes against the bytes left before relying on
// them.
constexpr std::uint32_t kBubbleHeaderWords = 6;
// The last field of the fixed block is two bytes at offset 86, which makes 88. Fields are
// addressed by literal offsets, so the store and load branches must change together.
constexpr std::size_t kPointFixedBytes = 88;
constexpr std::size_t kPointTerminators = 3;
constexpr std::int32_t kCategoriesNotStored = -1;
constexpr std::uint32_t kPointFlagOfVersion4 = 0x1;
// Versions before 4 leave out the first two codes of a point; loading puts -1 in their places so
// that later codes keep their index.
constexpr std::size_t kOldCodesMissing = 2;

// Members read before the throw keep their new values, so a failed load leaves the document partly
// filled.
[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// ARGB and the older files' COLORREF (0x00BBGGRR).
std::int32_t colorref_to_argb(std::int32_t c) {
    // Swaps the red and blue bytes and sets full opacity: 0x00112233 becomes 0xFF332211.
    const std::uint32_t v = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) |
                                     ((v >> 16) & 0xFF));
}
std::int32_t argb_to_colorref(std::int32_t c) {
    // The reverse swap drops the alpha byte, so a translucent colour comes back opaque after a
    // round trip.
    const std::uint32_t v = static_cast<std::uint32_t>(c);
    return static_cast<std::int32_t>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
}

}  // namespace

void CBubbleDoc::SerializeStore(Archive& ar) {
    CGraphDoc::SerializeStore(ar);
    ar.WriteU32(kBubbleHeaderWords);
    // The order must match the table in SerializeLoad. The second word is a constant 1, as loading
    // rejects 0 there.
    for (std::int32_t w : {caption_limit, 1, category_type, source_flags, update_source, source_index})
        ar.WriteI32(w);
}

void CBubbleDoc::SerializeLoad(Archive& ar) {
    CGraphDoc::SerializeLoad(ar);
    // Such files have no header block here, so the six members keep the values they had.
    if (ar.format_version() < 3) return;
    const std::uint32_t count = ar.ReadU32();
    std::int32_t* into[] = {&caption_limit, nullptr, &category_type, &source_flags,
                            &update_source, &source_index};
    for (std::uint32_t i = 0; i < count; ++i) {
        // Extra words are skipped, so a longer header still loads: with a count of 8, six words
        // are read and 4 * (8 - 6) = 8 bytes passed over. With a shorter header the remaining
        // members stay unchanged.
        if (i >= 6) {
            if (4ull * (count - i) > ar.remaining()) damaged("header words past the end");
            ar.Skip(4ull * (count - i));
            break;
        }
        const std::int32_t w = ar.ReadI32();
        if (i == 1 && w == 0) damaged("bubble header word 2 is 0");
        if (into[i]) *into[i] = w;
    }
}

void CBubbleDoc::Serialize(Archive& ar) {
    // The series count travels as the number of series styles: one style per series.
    if (ar.IsStoring() && styles.size() != series.size()) {
        // Has to happen before the base class call below. From version 4 loading takes the number
        // of series from series_count, and a different number would put every later read out of
        // step.
        styles.resize(series.size());
        series_count = static_cast<std::int32_t>(series.size());
    }
    CGraphDoc::Serialize(ar);
    const int version = ar.format_version();
    // Used by the storing branch only. When loading, chart_kind has not been read yet, so the test
    // is repeated there after the kind is known.
    const bool shifted = layout_flag == 0 && !(chart_kind & kBubbleCountAsStored);
    // Every point stores the attribute values, and kind 0x2 the overall Y and X besides.
    std::size_t value_count = static_cast<std::size_t>(std::max(attribute_count, 0)) +
                              ((chart_kind & kBubbleAlternativeRatio) ? 2 : 0);
    if (ar.IsStoring()) {
        ar.WriteU32(chart_kind);
        ar.WriteU32(chart_options);
        // A shifted count of 4 is stored as 3 and raised to 4 again on loading; a count of 0
        // travels as -1.
        ar.WriteI32(shifted ? attribute_count - 1 : attribute_count);
        ar.WriteI32(x_attribute);
        ar.WriteI32(y_attribute);
        ar.WriteI32(size_attribute);
        // Exactly attribute_count names go out, padded with empty strings, because the loader
        // reads that many.
        for (std::int32_t i = 0; i < attribute_count; ++i)
            archive_write_string(ar, static_cast<std::size_t>(i) < attribute_names.size()
                                         ? attribute_names[static_cast<std::size_t>(i)]
                                         : std::string());
        const std::size_t stored_series = version >= 4 ? series.size() : std::min<std::size_t>(series.size(), 1);
        if (version >= 4)
            for (std::size_t s = 0; s < series.size(); ++s)
                archive_write_string(ar, s < series_names.size() ? series_names[s] : std::string());
        for (std::size_t s = 0; s < stored_series; ++s) {
            ar.WriteU32(static_cast<std::uint32_t>(series[s].size()));
            for (const BubblePoint& p : series[s]) {
                // For version 3 a point with five codes stores the last three, and the stored code
                // count is 3.
                const std::size_t skip_codes = version >= 4 ? 0 : std::min(kOldCodesMissing, p.codes.size());
                const std::size_t codes = p.codes.size() - skip_codes;
                const std::size_t texts = p.label.size() + p.display_name.size() + p.alternative.size();
                if (texts > kMaxArchiveString) raise_error_text("A chart point's texts are too long to store.");
                // The size word does not count itself. With 12 bytes of text, 3 values and 2 codes
                // it is 88 + 3 + 12 + 24 + 8 = 135. The loader recomputes this sum and refuses any
                // difference.
                const std::size_t size = kPointFixedBytes + kPointTerminators + texts +
                                         8 * value_count + 4 * codes;
                // Bytes of the block that are not set below are stored as zero.
                std::vector<std::uint8_t> b(kPointFixedBytes, 0);
                const std::uint32_t flags = version >= 4 ? p.flags : (p.flags & ~kPointFlagOfVersion4);
                put_le32(b.data() + 4, flags);
                put_le_double(b.data() + 8, p.x);
                put_le_double(b.data() + 16, p.y);
                put_le_double(b.data() + 24, p.size);
                const bool own = p.flags & kBubblePointOwnColour;
                // Only an own colour is converted; without that flag the member holds a colour
                // index, which must pass unchanged.
                put_le32(b.data() + 36, static_cast<std::uint32_t>(version < 4 && own ? argb_to_colorref(p.colour) : p.colour));
                put_le32(b.data() + 40, static_cast<std::uint32_t>(codes));
                // The display name's length comes before the label's, though the label's text is
                // written first. The loader's lengths array is ordered to suit the texts.
                put_le16(b.data() + 48, static_cast<std::uint16_t>(p.display_name.size()));
                put_le16(b.data() + 50, static_cast<std::uint16_t>(p.label.size()));
                put_le16(b.data() + 52, static_cast<std::uint16_t>(p.alternative.size()));
                put_le32(b.data() + 70, static_cast<std::uint32_t>(p.label_distance));
                put_le32(b.data() + 82, static_cast<std::uint32_t>(p.label_angle));
                put_le16(b.data() + 86, 0xFFFF);
                ar.WriteU32(static_cast<std::uint32_t>(size));
                ar.Write(b.data(), b.size());
                for (const std::string* t : {&p.label, &p.display_name, &p.alternative}) {
                    ar.Write(t->data(), t->size());
                    ar.WriteU8(0);
                }
                // Missing values are filled with 0.0 and surplus ones dropped, so the record has
                // the length announced in its size word.
                for (std::size_t v = 0; v < value_count; ++v)
                    ar.WriteDouble(v < p.values.size() ? p.values[v] : 0.0);
                for (std::size_t c = skip_codes; c < p.codes.size(); ++c) ar.WriteI32(p.codes[c]);
            }
        }
        if (version >= 5) ar.WriteI32(kCategoriesNotStored);
        return;
    }

    chart_kind = ar.ReadU32();
    chart_options = ar.ReadU32();
    // Older files get the marker and series line settings from the chart kind, so this must follow
    // the reading of both words.
    if (version < 4) {
        if (chart_kind & (kBubbleRatio | kBubbleAlternativeRatio | kBubbleXY)) chart_options |= kBubbleMarkers;
        if (IsRatio()) display_flags |= kGraphSeriesLines;
    }
    if (version < 5) chart_options &= ~kBubbleByCategory;
    attribute_count = ar.ReadI32();
    if (layout_flag == 0 && !(chart_kind & kBubbleCountAsStored)) ++attribute_count;
    if (attribute_count < 0 || static_cast<std::uint64_t>(attribute_count) > ar.remaining() / 4)
        damaged("attribute count");
    x_attribute = ar.ReadI32();
    y_attribute = ar.ReadI32();
    size_attribute = ar.ReadI32();
    attribute_names.clear();
    for (std::int32_t i = 0; i < attribute_count; ++i) attribute_names.push_back(archive_read_string(ar));
    std::size_t series_total = 1;
    // A negative series_count turns into a huge unsigned number here and is caught by the next
    // check.
    if (version >= 4) series_total = static_cast<std::size_t>(series_count);
    if (series_total > ar.remaining() / 4) damaged("series count");
    series_names.clear();
    if (version >= 4) {
        for (std::size_t s = 0; s < series_total; ++s) series_names.push_back(archive_read_string(ar));
    } else {
        series_names.push_back(IsXY() ? "XY Data" : IsRatio() ? "Ratio Data" : "Bubble Data");
        series_count = 1;
    }
    series.assign(series_total, {});
    point_counts.assign(series_total, 0);
    // The figure computed at the top came from the members before loading, so it is worked out
    // again from the kind and count just read.
    value_count = static_cast<std::size_t>(attribute_count) +
                  ((chart_kind & kBubbleAlternativeRatio) ? 2 : 0);
    for (std::size_t s = 0; s < series_total; ++s) {
        const std::uint32_t n = ar.ReadU32();
        // A point takes at least 4 + 88 + 3 = 95 bytes, so 950 remaining bytes allow no more than
        // 10 points.
        if (n > ar.remaining() / (4 + kPointFixedBytes + kPointTerminators)) damaged("point count");
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t size = ar.ReadU32();
            if (size < kPointFixedBytes + kPointTerminators || size > ar.remaining())
                damaged("point record size");
            std::uint8_t b[kPointFixedBytes];
            ar.Read(b, sizeof b);
            BubblePoint p;
            p.flags = get_le32(b + 4);
            p.x = get_le_double(b + 8);
            p.y = get_le_double(b + 16);
            p.size = get_le_double(b + 24);
            p.colour = static_cast<std::int32_t>(get_le32(b + 36));
            const std::int32_t codes = static_cast<std::int32_t>(get_le32(b + 40));
            const std::size_t lengths[3] = {get_le16(b + 50), get_le16(b + 48), get_le16(b + 52)};
            p.label_distance = static_cast<std::int32_t>(get_le32(b + 70));
            p.label_angle = static_cast<std::int32_t>(get_le32(b + 82));
            // Summed in 64 bits so that large stored lengths cannot wrap. The check comes before
            // the texts and values are resized, which keeps those allocations within the record.
            const std::uint64_t needed = kPointFixedBytes + kPointTerminators + lengths[0] +
                                         lengths[1] + lengths[2] + 8ull * value_count +
                                         4ull * static_cast<std::uint32_t>(codes);
            if (codes < 0 || needed != size) damaged("point record does not add up");
            std::string* texts[3] = {&p.label, &p.display_name, &p.alternative};
            for (int t = 0; t < 3; ++t) {
                texts[t]->resize(lengths[t]);
                ar.Read(texts[t]->data(), lengths[t]);
                ar.Skip(1);
            }
            p.values.resize(value_count);
            for (double& v : p.values) v = ar.ReadDouble();
            // The placeholders go in first, so the codes read next start at index 2.
            if (version < 4) p.codes.assign(kOldCodesMissing, -1);
            for (std::int32_t c = 0; c < codes; ++c) p.codes.push_back(ar.ReadI32());
            if (version < 4) {
                if (p.flags & kBubblePointOwnColour) p.colour = colorref_to_argb(p.colour);
                p.flags |= kPointSeriesStyle;
                // Replaces the angle and distance just read from the record.
                p.label_angle = IsRatio() ? 135 : 45;
                p.label_distance = 10;
            }
            series[s].push_back(std::move(p));
            ++point_counts[s];
        }
    }
    if (version >= 5) {
        const std::int32_t categories = ar.ReadI32();
        // Charts store no category set (the count is always -1); anything else is not ours.
        if (categories != kCategoriesNotStored && categories != 0) damaged("category set");
    }
    // Runs after the series loop, when axes and points are complete.
    CalcDataRange(nullptr, nullptr);
    Touch();
}

}  // namespace jov

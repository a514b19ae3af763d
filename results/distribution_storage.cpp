// The distribution document's section of its workspace-file block, versions 2 to 5 read and 3
// to 5 written, and what loading does besides reading: relinking the slots to their profiles
// and upgrading older charts.
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "results/distribution_document.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Holds in both directions: write_name refuses a longer name, and read_name takes a longer length
// for damage before it allocates anything.
constexpr std::size_t kMaxStoredName = 255;
constexpr std::int32_t kOldTitleEntriesMax = 36;
// Must equal the number of titles plus kOldSlotsWritten, because StoreOldTitles writes this count
// and then one length for each: 4 + 8 = 12.
constexpr std::int32_t kOldTitleEntriesWritten = 12;
// Version 3 has a fixed number of slot entries, the empty ones included.
constexpr std::int32_t kOldSlotsWritten = 8;
// Size in bytes: 4 for the count, which leaves 32 for the settings.
constexpr std::int32_t kTimeSeriesRecord = 36;
constexpr std::uint16_t kTimeSeriesPairs = 0x10;
// The slot flags taken over from a version 4 block; other bits found there are dropped.
constexpr std::int32_t kVersion4SlotFlags = kSlotHidden | kSlotBand | kSlotOwnColour;
constexpr std::uint16_t kOldModeCleared = 0x10 | 0x20 | 0x80;
constexpr std::uint32_t kOldRiskProfileFlags = 0x8 | 0x400;
constexpr std::int32_t kOldPrivateEntriesWritten = 4;

[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

std::string read_name(Archive& ar) {
    // The length comes first, with no terminator after the text. A length of zero gives an empty
    // name, which LoadOwnProfiles takes as an empty entry.
    const std::int32_t length = ar.ReadI32();
    if (length < 0 || static_cast<std::size_t>(length) > kMaxStoredName) damaged("name too long");
    std::string name(static_cast<std::size_t>(length), '\0');
    ar.Read(name.data(), name.size());
    return name;
}

void write_name(Archive& ar, const std::string& name) {
    // Reported as an error rather than cut or written out, since read_name would reject the longer
    // name and with it the whole block.
    if (name.size() > kMaxStoredName) raise_error_text("A risk profile name is too long to store.");
    ar.WriteI32(static_cast<std::int32_t>(name.size()));
    ar.Write(name.data(), name.size());
}

}  // namespace

void CDistribDoc::SerializeStore(Archive& ar) {
    if (ar.format_version() >= 4)
        CGraphDoc::SerializeStore(ar);
    else
        CJovOutputDoc::SerializeStore(ar);
    // Says that no extra header words follow. SerializeLoad reads this count and steps over that
    // many words.
    ar.WriteI32(0);
}

void CDistribDoc::SerializeLoad(Archive& ar) {
    if (ar.format_version() >= 4)
        CGraphDoc::SerializeLoad(ar);
    else
        CJovOutputDoc::SerializeLoad(ar);
    // Blocks before version 3 have no word count here, so reading one would eat into the data that
    // follows.
    if (ar.format_version() < 3) return;
    const std::uint32_t words = ar.ReadU32();
    // The product is taken in 64 bits. In 32 bits, 0x40000000 words would wrap to 0 bytes and pass
    // the check.
    if (4ull * words > ar.remaining()) damaged("header words past the end");
    ar.Skip(4ull * words);
}

void CDistribDoc::Serialize(Archive& ar) {
    const int version = ar.format_version();
    if (version >= 4)
        CGraphDoc::Serialize(ar);
    else
        CJovSubDoc::Serialize(ar);

    if (ar.IsStoring()) {
        // Both flag words go ahead of the data because loading needs them to choose among the same
        // three forms, tested in the same order: time series, private profiles, slots.
        ar.WriteU16(mode_flags);
        ar.WriteU16(time_series_flags);
        ar.WriteI32(change_time);
        if (time_series_flags)
            StoreTimeSeries(ar);
        else if (IsPercentileChart())
            StoreOwnProfiles(ar);
        else
            StoreSlots(ar);
        // The levels go out without a count. CGraphDoc::SerializeStore has put it in the header,
        // and loading takes it from there.
        if (version >= 5)
            for (double level : percentile_levels) ar.WriteDouble(level);
        return;
    }

    CJovDoc* w = workspace;
    if (w && w->currentEntry) SetEntryFlags(w->currentEntry->flags);
    mode_flags = ar.ReadU16();
    // These bits are dropped from the mode word of blocks older than version 4.
    if (version < 4) mode_flags = static_cast<std::uint16_t>(mode_flags & ~kOldModeCleared);
    time_series_flags = ar.ReadU16();
    // Kept aside until the end of the load, where it is assigned to change_time.
    const std::int32_t stamp = ar.ReadI32();
    // Filled by LoadOwnProfiles alone, and left at zero if it finds no entry.
    std::int32_t last_kind = 0, last_sub1 = 0;
    if (time_series_flags) {
        LoadTimeSeries(ar);
    } else if (IsPercentileChart()) {
        LoadOwnProfiles(ar, last_kind, last_sub1);
    } else {
        LoadSlots(ar);
    }
    // The flag bit is the sign that the extra scale data is there. It lies behind the data of the
    // chosen form, so it has to be read at this point.
    if (version < 4 && (mode_flags & kModeOldAxisScale)) LoadOldAxisScale(ar);
    if (version < 4 && !IsPercentileChart()) display_flags |= kOldRiskProfileFlags;
    if (styles.empty()) {
        // Must be set before ResetSeriesStyles, which takes the number of styles from it. This
        // covers blocks that brought no style records, as those before version 4 do.
        series_count = kProfileSlotCount;
        SeriesStyle pattern;
        pattern.label_connector = 1;
        ResetSeriesStyles(&pattern);
    }
    percentile_levels.clear();
    if (version >= 5 && stored_percentile_count_ > 0) {
        // Dividing the remaining bytes avoids overflow and bounds the resize: with 80 bytes left,
        // at most 10 levels are accepted.
        if (static_cast<std::uint64_t>(stored_percentile_count_) > ar.remaining() / 8)
            damaged("percentile levels past the end");
        percentile_levels.resize(static_cast<std::size_t>(stored_percentile_count_));
        for (double& level : percentile_levels) level = ar.ReadDouble();
    }
    if (IsPercentileChart() && !time_series_flags) {
        if (w && w->currentEntry) main_model_key = w->currentEntry->main_model_key;
        // The kind of the last private profile sets the two switches: 10 turns on the first, 11
        // the second and 12 both. Any other kind, or an empty list, turns both off.
        SetPortfolioMode(last_kind == 10 || last_kind == 12, last_kind == 11 || last_kind == 12,
                         last_sub1);
    }
    // Assigned last, so that the stored time wins over any stamp set during the steps above.
    change_time = stamp;
}

// ---- Slot form ----------------------------------------------------------------------------------

void CDistribDoc::StoreSlots(Archive& ar) {
    const int version = ar.format_version();
    const DistribList* list = WorkspaceList();
    std::int32_t n = kOldSlotsWritten;
    if (version >= 4) {
        // Counting stops at the first empty slot, so filled slots must stand together from slot 0
        // to be stored. With slots 0, 1 and 3 filled, n is 2.
        n = 0;
        while (n < kProfileSlotCount && slots[static_cast<std::size_t>(n)].kind != 0) ++n;
    }
    ar.WriteI32(n);
    for (std::int32_t i = 0; i < n; ++i) {
        const ProfileSlot& s = slots[static_cast<std::size_t>(i)];
        const int index = list ? list->IndexOfData(s.data) : -1;
        // A slot whose profile is not in the workspace list is stored like an empty one. A kind of
        // zero ends the entry, and LoadSlots expects nothing more after it.
        if (index < 0 || s.kind == 0) {
            ar.WriteI32(0);
            continue;
        }
        ar.WriteI32(s.kind);
        // The profile's data is not stored here, just what is needed to find it again: the id for
        // the search and the name for the warning when the search fails.
        write_name(ar, list->GetName(index));
        ar.WriteI32(list->GetId(index));
        if (version >= 4) {
            ar.WriteI32(s.flags);
            ar.WriteI32(s.colour);
        }
    }
    StoreOldTitles(ar);
}

void CDistribDoc::LoadSlots(Archive& ar) {
    const int version = ar.format_version();
    const std::int32_t n = ar.ReadI32();
    // An entry takes at least the four bytes of its kind, so a larger count cannot fit in what is
    // left.
    if (n < 0 || static_cast<std::uint64_t>(n) > ar.remaining() / 4) damaged("slot count");
    DistribList* list = WorkspaceList();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t kind = ar.ReadI32();
        std::string name;
        // Before version 3 a name follows even a kind of zero. Later versions leave it out for
        // empty slots.
        if (kind != 0 || version < 3) name = read_name(ar);
        // Entries beyond the last slot are still read in full, because the data after them can be
        // reached no other way; their values are then dropped.
        const bool kept = i < kProfileSlotCount;
        if (kind != 0 && version >= 3) {
            const std::int32_t id = ar.ReadI32();
            if (kept) {
                // The id, not the name, decides which profile the slot is linked to. If it is not
                // found, the user is warned and SetProfileSlot is not called.
                const int index = list ? list->IndexOfId(id) : -1;
                if (index >= 0)
                    SetProfileSlot(i, kind, name, list->GetData(index), -1, 0);
                else
                    show_warning("Risk Profile dataset " + name + " not found.");
            }
            if (version >= 4) {
                std::int32_t flags = ar.ReadI32();
                const std::int32_t colour = ar.ReadI32();
                if (version == 4) flags &= kVersion4SlotFlags;
                if (kept) {
                    // Set after SetProfileSlot, so that the stored flags and colour are the ones
                    // that remain.
                    slots[static_cast<std::size_t>(i)].flags = flags;
                    slots[static_cast<std::size_t>(i)].colour = colour;
                }
            }
        } else if (kept) {
            // Reached for empty slots and for each slot of version 2, which stores no id to search
            // for. The slot then gets its kind and name but no data.
            SetProfileSlot(i, kind, name, nullptr, -1, 0);
        }
    }
    if (n > kProfileSlotCount) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "A Risk Profile Chart contains more than %d risk profiles. Only the first %d were loaded.",
                      kProfileSlotCount, kProfileSlotCount);
        show_warning(text);
    }
    LoadOldTitles(ar);
}

// ---- Private-list form --------------------------------------------------------------------------

void CDistribDoc::StoreOwnProfiles(Archive& ar) {
    const int version = ar.format_version();
    // The number of entries is fixed. Unused ones are a single zero, which reads back as a name of
    // length zero.
    ar.WriteI32(kProfileSlotCount);
    for (int i = 0; i < kProfileSlotCount; ++i) {
        if (i >= private_list.GetCount() || (version <= 3 && i >= kOldPrivateEntriesWritten)) {
            ar.WriteI32(0);
            continue;
        }
        const std::string& name = private_list.GetName(i);
        // An empty name is the mark of an unused entry. Stored with data behind it, it would make
        // the loader read that data as the next entries.
        if (name.empty()) raise_error_text("A percentile series without a name cannot be stored.");
        write_name(ar, name);
        ar.WriteI32(private_list.GetCreatedTime(i));
        ar.WriteI32(private_list.GetKind(i));
        ar.WriteI32(private_list.GetSubIndex(i, 1));
        ar.WriteI32(private_list.GetSubIndex(i, 2));
        ar.WriteI32(private_list.GetModelKey(i));
        // The data comes right after the key fields, where ReadItem picks it up on loading.
        private_list.WriteData(ar, i);
        if (version >= 4) {
            ar.WriteI32(slots[static_cast<std::size_t>(i)].flags);
            ar.WriteI32(slots[static_cast<std::size_t>(i)].colour);
        }
    }
    StoreOldTitles(ar);
}

void CDistribDoc::LoadOwnProfiles(Archive& ar, std::int32_t& last_kind, std::int32_t& last_sub1) {
    const int version = ar.format_version();
    const std::int32_t n = ar.ReadI32();
    if (n < 0 || n > kProfileSlotCount) damaged("more than 32 private profiles");
    // Cleared first, so that the list holds just the profiles read here.
    private_list.RemoveAll();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string name = read_name(ar);
        if (name.empty()) continue;
        const std::int32_t created = ar.ReadI32();
        const std::int32_t kind = ar.ReadI32();
        const std::int32_t sub1 = ar.ReadI32();
        const std::int32_t sub2 = ar.ReadI32();
        // Version 2 brought in the model key; without it the key is 0.
        const std::int32_t model_key = version >= 2 ? ar.ReadI32() : 0;
        private_list.ReadItem(ar, name, created, model_key, kind, sub1, sub2, -1);
        if (version >= 4) {
            std::int32_t flags = ar.ReadI32();
            const std::int32_t colour = ar.ReadI32();
            if (version == 4) flags &= kVersion4SlotFlags;
            // Takes the entry's position as the slot number. That matches the index in
            // private_list as long as unused entries come last, which is how StoreOwnProfiles
            // writes them.
            slots[static_cast<std::size_t>(i)].flags = flags;
            slots[static_cast<std::size_t>(i)].colour = colour;
        }
        // The last used entry wins; Serialize sets the portfolio mode from it.
        last_kind = kind;
        last_sub1 = sub1;
    }
    LoadOldTitles(ar);
    // The renaming below is for charts before version 4 with exactly four series; all others keep
    // their names.
    if (version >= 4 || private_list.GetCount() != 4) return;
    // Older percentile charts named their four series through labels or by number. The
    // renamed series keep their run keys: the chart finds its series by them.
    auto rename = [this](int i, const std::string& name) {
        // The key parts are read before SetName and put back after it, so they stay the same
        // whatever SetName does to them.
        const std::int32_t kind = private_list.GetKind(i);
        const std::int32_t sub1 = private_list.GetSubIndex(i, 1);
        const std::int32_t sub2 = private_list.GetSubIndex(i, 2);
        private_list.SetName(i, name);
        private_list.SetKey(i, kind, sub1, sub2);
    };
    if (labels.size() == 4) {
        for (int i = 0; i < 4; ++i) rename(i, labels[static_cast<std::size_t>(i)].text);
        // The label texts have become series names, so the labels themselves are removed.
        labels.clear();
        return;
    }
    const std::string x = private_list.GetName(0);
    // Recognises names made by number, such as Run, Run1, Run2 and Run3. If any of the four
    // differs, all are left as they are.
    if (private_list.GetName(1) == x + "1" && private_list.GetName(2) == x + "2" &&
        private_list.GetName(3) == x + "3") {
        rename(0, "90th Percentile");
        rename(1, "50th Percentile");
        rename(2, "10th Percentile");
        rename(3, (last_kind == 10 || last_kind == 12) ? "Certain Equivalent" : "Expected Value");
    }
}

// ---- Time-series form ---------------------------------------------------------------------------

void CDistribDoc::StoreTimeSeries(Archive& ar) {
    // The number of values and marks is not stored by itself: loading works it out from the count
    // and the flags. Both lists must therefore hold count entries, or twice that with
    // kTimeSeriesPairs set.
    ar.WriteI32(kTimeSeriesRecord);
    ar.WriteI32(time_series.count);
    ar.Write(time_series.settings.data(), time_series.settings.size());
    for (double v : time_series.values) ar.WriteDouble(v);
    for (std::int32_t m : time_series.marks) ar.WriteI32(m);
    StoreOldTitles(ar);
}

void CDistribDoc::LoadTimeSeries(Archive& ar) {
    const std::int32_t length = ar.ReadI32();
    if (length < 0 || length > kTimeSeriesRecord) damaged("time-series record too long");
    // Zeroed beforehand, so that a shorter record leaves the missing settings at zero.
    std::uint8_t record[kTimeSeriesRecord] = {};
    ar.Read(record, static_cast<std::size_t>(length));
    time_series.count = static_cast<std::int32_t>(get_le32(record));
    std::memcpy(time_series.settings.data(), record + 4, time_series.settings.size());
    // Must come before the count is turned into an unsigned number, where a negative one would
    // become huge.
    if (time_series.count < 0) damaged("negative time-series count");
    const std::uint64_t m = static_cast<std::uint64_t>(time_series.count) *
                            ((time_series_flags & kTimeSeriesPairs) ? 2 : 1);
    // Each entry needs 12 bytes, 8 for its value and 4 for its mark. A count of 10 in pairs gives
    // m = 20 and needs 240 bytes.
    if (m > ar.remaining() / 12) damaged("time series past the end");
    time_series.values.resize(m);
    time_series.marks.resize(m);
    // All the values come first and then all the marks; they are not interleaved.
    for (double& v : time_series.values) v = ar.ReadDouble();
    for (std::int32_t& v : time_series.marks) v = ar.ReadI32();
    LoadOldTitles(ar);
}

// ---- Older layouts ------------------------------------------------------------------------------

void CDistribDoc::StoreOldTitles(Archive& ar) {
    // From version 4 on the titles are stored by CGraphDoc::Serialize, so this block must be
    // absent in both directions.
    if (ar.format_version() >= 4) return;
    std::vector<std::string> names;
    for (int i = 0; i < kOldSlotsWritten; ++i)
        names.push_back(slots[static_cast<std::size_t>(i)].data ? SeriesTitle(i) : std::string());
    ar.WriteI32(kOldTitleEntriesWritten);
    // All lengths come first, then two fonts, then the texts without terminators. LoadOldTitles
    // depends on exactly this order.
    for (const std::string& t : titles) ar.WriteI32(static_cast<std::int32_t>(t.size()));
    for (const std::string& n : names) ar.WriteI32(static_cast<std::int32_t>(n.size()));
    ar.Write(fonts[0].data(), kLogFontBytes);
    ar.Write(fonts[1].data(), kLogFontBytes);
    for (const std::string& t : titles) ar.Write(t.data(), t.size());
    for (const std::string& n : names) ar.Write(n.data(), n.size());
}

void CDistribDoc::LoadOldTitles(Archive& ar) {
    if (ar.format_version() >= 4) return;
    const std::int32_t k = ar.ReadI32();
    if (k < 0 || k > kOldTitleEntriesMax) damaged("old title block");
    std::vector<std::int32_t> lengths(static_cast<std::size_t>(k));
    for (std::int32_t& l : lengths) {
        l = ar.ReadI32();
        if (l < 0 || static_cast<std::size_t>(l) > kMaxStoredName) damaged("old title length");
    }
    ar.Read(fonts[0].data(), kLogFontBytes);
    ar.Read(fonts[1].data(), kLogFontBytes);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string text(static_cast<std::size_t>(lengths[i]), '\0');
        ar.Read(text.data(), text.size());
        // The entries after the titles are series names. They are read to move past them and then
        // dropped, as the slots bring their own names.
        if (i < kGraphTitleCount) titles[i] = std::move(text);
    }
}

void CDistribDoc::LoadOldAxisScale(Archive& ar) {
    // The bit is cleared because it only announces this block, whose values now live in the
    // ordinary axis fields.
    mode_flags = static_cast<std::uint16_t>(mode_flags & ~kModeOldAxisScale);
    x_automatic = 0;
    for (double& v : x_scale) v = ar.ReadDouble();
    // These two values are not used, but must be read to reach the word after them.
    ar.ReadDouble();
    ar.ReadDouble();
    const std::int32_t w = ar.ReadI32();
    // The minor count sits in the upper 16 bits: 0x50003 gives 5. A word with nothing there, or a
    // negative one, leaves x_minor_count alone.
    if (w > 0xFFFF) x_minor_count = w >> 16;
}

}  // namespace jov

// The portfolio block of the workspace file (block type 15): the groups with their elements,
// the attributes, the results table, the option list, the category set, the database-link
// settings, the project entry and status lists, the group texts, the category selection and the
// status matrix, each in the form of the file's version (1 to 5).
#include "portfolio/portfolio_block.h"

#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/archive.h"
#include "portfolio/portfolio.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr std::int32_t kCategoryTypes = kCategoryTypeCount;
// An element is saved with exactly its two source paths. The loader takes the count from the file
// and keeps the first two, so this number and the pair written in store_portfolio_block must stay
// in step.
constexpr int kPathsWritten = 2;
// Labels a category type keeps in files before version 5 (their selections are 32-bit masks).
constexpr std::size_t kOldLabelLimit = 32;

[[noreturn]] void damaged(const char* what) { throw ArchiveError(ArchiveError::Kind::BadFormat, what); }

// A count read from the block, checked against the bytes left (each counted item takes at
// least `min_size` bytes).
std::int32_t read_count(Archive& ar, std::size_t min_size) {
    const std::int32_t n = ar.ReadI32();
    // Dividing the bytes left, rather than multiplying the count, keeps a huge count from
    // overflowing the test. With 40 bytes left and a minimum of 16, a count of 2 passes and 3 is
    // refused.
    if (n < 0 || static_cast<std::size_t>(n) > ar.remaining() / min_size) damaged("count past the block");
    return n;
}

void write_strings(Archive& ar, const std::vector<std::string>& list) {
    ar.WriteI32(static_cast<std::int32_t>(list.size()));
    for (const std::string& s : list) archive_write_string(ar, s);
}

// Reserves room for `n` strings before reading the first, so the caller must already have checked
// `n` as non-negative and within what the block can hold.
std::vector<std::string> read_strings(Archive& ar, std::int32_t n) {
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) list.push_back(archive_read_string(ar));
    return list;
}

// The minimum of 4 is the length that precedes each string, which even an empty string has.
std::vector<std::string> read_counted_strings(Archive& ar) { return read_strings(ar, read_count(ar, 4)); }

// Reads one category code, where -1 stands for none. The whole `||` test is the condition of the
// `?:`, so anything below -1 becomes -1 in every version, while 33 becomes -1 before version 5 and
// is kept in version 5.
std::int32_t read_code(Archive& ar, int version) {
    const std::int32_t code = ar.ReadI32();
    return code < -1 || (version < 5 && code > 32) ? -1 : code;
}

// Refuses an overlong part instead of cutting it, which ends the load of the whole block.
std::string read_part(Archive& ar, std::size_t limit) {
    std::string part = archive_read_string(ar);
    if (part.size() > limit) damaged("path part too long");
    return part;
}

// ---- Date parts of the revision date (days since 1899-12-30) ----

struct DateParts {
    // The order is that of option items 18 to 24 in the file. days_of_timestamp also fills the
    // struct by position, so moving a field would silently swap values there.
    int day, weekday, hour, minute, month, second, year;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are shifted by 399 first to get the
    // 400-year era below them. That keeps `yoe` in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March gives month 0 and February 11; the -3 wraps in unsigned arithmetic and still gives the
    // right sum. The factor 153 is the length of five months from March, so 1 April gives (153 +
    // 2) / 5 = 31 days after 1 March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 0000-03-01.
    // For 2000-03-01 the era is 5 and `doe` 0, giving 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, working back from era to year, to day of the year, to month.
// from_parts relies on the two agreeing to detect impossible dates.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days already passed in the era before dividing by 365, so that the last
    // day of a leap year is not counted into the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March start: January and February belong to the next civil year.
    y += m <= 2;
}

// The number of days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kOleEpochToUnixDays = 25569;

DateParts to_parts(double ole_days) {
    const double whole = std::floor(ole_days);
    // Taking the fraction from the floor keeps it at zero or above for dates before the epoch as
    // well.
    std::int64_t seconds = std::llround((ole_days - whole) * 86400.0);
    std::int64_t days = static_cast<std::int64_t>(whole) - kOleEpochToUnixDays;
    // Rounding can reach a full day, for example from 0.999999 (86399.91 seconds); that is carried
    // to 00:00:00 of the next day, as hour 24 would be refused by from_parts.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    DateParts p{};
    p.day = static_cast<int>(d);
    // Day 0, 1970-01-01, is a Thursday, which gives 4 + 1 = 5. Adding 7 keeps the remainder from
    // going negative for earlier days.
    p.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;  // 1 = Sunday
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.month = static_cast<int>(m);
    p.second = static_cast<int>(seconds % 60);
    p.year = static_cast<int>(y);
    return p;
}

// The date of the parts; false when they name no valid date and time.
bool from_parts(const DateParts& p, double& ole_days) {
    // The ranges are tested before the casts to unsigned below. The weekday is not looked at, and
    // `ole_days` is left untouched on every false return.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
        p.minute > 59 || p.second < 0 || p.second > 59 || p.year < 100 || p.year > 9999)
        return false;
    const std::int64_t days = days_from_civil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
    // Converts the day number back, because a day past the end of its month rolls over: 31 April
    // comes back as 1 May. With days limited to 31, a rollover always changes the day number, so
    // comparing the day alone is enough.
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (static_cast<int>(d) != p.day) return false;  // 31 April and the like
    ole_days = static_cast<double>(days + kOleEpochToUnixDays) +
               (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0;
    return true;
}

// ---- Option list ----

// The option items in file order: item numbers 1..53, with -1 for the twelve masks and -2 for
// the twelve codes that blocks before version 5 carry.
std::vector<int> option_slots(int version) {
    // Both store_options and load_options walk this list, so it alone fixes the layout. Version 5
    // has 53 slots; earlier versions have 77, with the masks just before item 12 and the codes
    // just before item 40.
    std::vector<int> slots;
    for (int i = 1; i <= 53; ++i) {
        if (version < 5 && i == 12)
            for (int k = 0; k < 12; ++k) slots.push_back(-1);
        if (version < 5 && i == 40)
            for (int k = 0; k < 12; ++k) slots.push_back(-2);
        slots.push_back(i);
    }
    return slots;
}

// Maps an item number to its field, for reading and writing alike. It returns null for items 18 to
// 24, the date parts, and for 52 and 53, the status counts, which the callers handle themselves.
std::int32_t* option_field(Portfolio& p, int item) {
    switch (item) {
    case 1: return &p.PortfolioDistribution;
    case 2: return &p.PortfolioTimeSeries;
    case 3: return &p.IndividualDistributions;
    case 4: return &p.IndividualTimeSeries;
    case 5: return &p.RiskReward;
    case 6: return &p.ProductivityRatio;
    case 7: return &p.InitialDecisionProductivityRatio;
    case 8: return &p.PortfolioTornado;
    case 9: return &p.ProjectValueRange;
    case 10: return &p.ExpectedPotentialValue;
    case 11: return &p.OptionItem11;
    case 12: return &p.OptionItem12;
    case 13: return &p.TabularResults;
    case 14: return &p.ExtractEarlierRevision;
    case 15: return &p.SelectReviewIndex;
    case 16: return &p.ReviewPeriodCode;
    case 17: return &p.MissingDataMode;
    case 25: return &p.PortfolioDistributionIndex;
    case 26: return &p.IndividualDistributionsIndex;
    case 27: return &p.GroupProbabilities;
    case 28: return &p.GroupEventValues;
    case 29: return &p.GroupScalarValues;
    case 30: return &p.DefaultStatesOnly;
    case 31: return &p.DisplayProjectCategories;
    case 32: return &p.ShowIntermediateNodes;
    case 33: return &p.HasAuxTexts34;
    case 34: return &p.OptionItem34;
    case 35: return &p.OptionItem35;
    case 36: return &p.ColumnsAreYears;
    case 37: return &p.DisplayColumnTotals;
    case 38: return &p.FirstYear;
    case 39: return &p.HasAuxTexts12;
    case 40: return &p.HasProjectCodeLists;
    case 41: return &p.DisplayProjectIDs;
    case 42: return &p.CombineAllGroups;
    case 43: return &p.HasStatusLists;
    case 44: return &p.AggregateProjectSets;
    case 45: return &p.ReviewTagCode;
    case 46: return &p.GroupArrayValues;
    case 47: return &p.MultipleRowsPerProject;
    case 48: return &p.RollupFlags;
    case 49: return &p.RollupIntervals;
    case 50: return &p.RollupSamples;
    case 51: return &p.HasGroupTexts;
    default: return nullptr;
    }
}

void store_options(const Portfolio& src, Archive& ar, int version) {
    // The cast is needed because option_field hands out writable pointers; this function only
    // reads through them.
    Portfolio& p = const_cast<Portfolio&>(src);
    const std::vector<int> slots = option_slots(version);
    // The count goes first, so a reader can stop early or skip values when its own list has a
    // different length.
    ar.WriteI32(static_cast<std::int32_t>(slots.size()));
    const DateParts date = to_parts(p.RevisionDateLimit);
    const std::int32_t date_items[7] = {date.day, date.weekday, date.hour, date.minute, date.month, date.second,
                                        date.year};
    // Running positions in the category selection: the n-th -1 slot takes selection n, the n-th -2
    // slot code n.
    int mask = 0, code = 0;
    for (int item : slots) {
        std::int32_t v = 0;
        if (item == -1) {
            v = static_cast<std::int32_t>(LabelCodeTable::TextToMask(p.CategorySelection.selections[static_cast<std::size_t>(mask++)]));
        } else if (item == -2) {
            v = p.CategorySelection.codes[static_cast<std::size_t>(code++)];
        } else if (item >= 18 && item <= 24) {
            v = date_items[item - 18];
        } else if (item == 33 || item == 39 || item == 40 || item == 43) {
            // These flags tell the loader which sections follow. store_portfolio_block writes the
            // auxiliary texts and the status lists even when they are empty, so the flags are set
            // whatever the fields hold; a 0 would make the loader skip data that is there and lose
            // its place.
            v = 1;
        } else if (item == 51) {
            // Must match the version test around the group texts at the end of
            // store_portfolio_block.
            v = version >= 4 ? 1 : 0;
        } else if (item == 52) {
            // Blocks before version 5 have no place for the status rows' names and matrix.
            v = version == 5 ? static_cast<std::int32_t>(p.StatusRowCount) : 0;
        } else if (item == 53) {
            v = version == 5 ? static_cast<std::int32_t>(p.StatusColumnCount) : 0;
        } else if (std::int32_t* f = option_field(p, item)) {
            v = *f;
        }
        ar.WriteI32(v);
    }
}

// Reads as many values as the block and the slot list have in common. With a short list the items
// not reached keep the values they had on entry; with a long one the rest is skipped.
int load_options(Portfolio& p, Archive& ar, int version) {
    const std::int32_t n = read_count(ar, 4);
    const std::vector<int> slots = option_slots(version);
    std::int32_t left = n;
    int mask = 0, code = 0;
    std::int32_t rows = 0, columns = 0;
    for (std::size_t s = 0; s < slots.size() && left > 0; ++s) {
        const int item = slots[s];
        if (item == 18) {
            // The seven parts of the revision date come together or not at all.
            if (left < 7) break;
            // The parts are read one statement at a time, as the order of reads is the order in
            // the file.
            DateParts d{};
            d.day = ar.ReadI32();
            d.weekday = ar.ReadI32();
            d.hour = ar.ReadI32();
            d.minute = ar.ReadI32();
            d.month = ar.ReadI32();
            d.second = ar.ReadI32();
            d.year = ar.ReadI32();
            left -= 7;
            double days;
            if (from_parts(d, days)) {
                p.RevisionDateLimit = days;
                p.RevisionDateValid = 1;
            } else {
                // Only the valid flag is cleared; the date limit keeps its former value.
                p.RevisionDateValid = 0;
            }
            // Together with the loop's own step this passes the slots of all seven parts, 18 to
            // 24.
            s += 6;
            continue;
        }
        const std::int32_t v = ar.ReadI32();
        --left;
        if (item == -1) {
            p.CategorySelection.selections[static_cast<std::size_t>(mask++)] =
                LabelCodeTable::MaskToText(static_cast<std::uint32_t>(v));
        } else if (item == -2) {
            p.CategorySelection.codes[static_cast<std::size_t>(code++)] = v;
        } else if (item == 14 || item == 15) {
            *option_field(p, item) = v == 0 || v == 1 ? v : 0;
        } else if (item == 52) {
            // Held in a local until the version and sign checks below, since the field is unsigned
            // and a negative value would turn into a huge count.
            rows = v;
        } else if (item == 53) {
            columns = v;
        } else if (std::int32_t* f = option_field(p, item)) {
            *f = v;
        }
    }
    // The next section starts right after the last option value, so whatever was not used must be
    // passed over. A version 5 block with 60 options has 53 read and 7 skipped, which is 28 bytes.
    // This also clears an incomplete set of date parts.
    if (left > 0) {
        if (static_cast<std::size_t>(left) > ar.remaining() / 4) damaged("options past the block");
        ar.Skip(static_cast<std::size_t>(left) * 4);
    }
    // Only version 5 blocks carry the status rows' names and matrix; earlier counts are dropped.
    if (version == 5) {
        if (rows < 0 || columns < 0) damaged("negative status counts");
        p.StatusRowCount = static_cast<std::uint32_t>(rows);
        p.StatusColumnCount = static_cast<std::uint32_t>(columns);
    }
    return n;
}

// ---- Results section ----

void store_results(const Portfolio& p, Archive& ar, int version) {
    // Older versions get an empty table, as a project count and a column count of zero. Results
    // are thus not kept when saving in those forms.
    if (version < 5) {
        ar.WriteI32(0);
        ar.WriteI32(0);
        return;
    }
    // A single zero is enough in version 5, because load_results stops at a project count of zero
    // before it reads the other counts.
    if (!p.Results || p.Results->projects == 0) {
        ar.WriteI32(0);
        return;
    }
    p.Results->Store(ar);
}

// Returns the project count of a version 3 or 4 table (whose rows are dropped), else 0.
std::int32_t load_results(Portfolio& p, Archive& ar, int version) {
    // In version 5 the three counts are read here and used to allocate the table, and
    // Results->Load then reads what follows them.
    if (version == 5) {
        const std::int32_t projects = read_count(ar, 4);
        if (projects == 0) return 0;
        const std::int32_t columns = ar.ReadI32();
        const std::int32_t types = ar.ReadI32();
        if (columns < 0 || types < 0 || types > kCategoryTypes) damaged("bad results counts");
        // Each project row takes its values, its codes and a name length.
        const std::uint64_t row_bytes = static_cast<std::uint64_t>(columns) * 8 + static_cast<std::uint64_t>(types) * 4 + 4;
        // With 10 columns and 12 category types a row takes 80 + 48 + 4 = 132 bytes, so 5 projects
        // need at least 660. The check comes before the allocation that is sized from these
        // counts.
        if (row_bytes * static_cast<std::uint64_t>(projects) > ar.remaining()) damaged("results past the block");
        if (static_cast<std::uint64_t>(columns) * 4 > ar.remaining()) damaged("results past the block");
        // Running out of memory is reported as an engine error, not as a damaged block.
        if (!p.AllocResults(projects, columns, 0, 0, 0, types, false, false)) raise_engine_error(kErrInsufficientMemory);
        p.Results->Load(ar);
        return 0;
    }
    const std::int32_t projects = read_count(ar, 1);
    const std::int32_t columns = read_count(ar, 1);
    if (projects == 0 || columns == 0) return 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(projects) * static_cast<std::uint64_t>(columns) * 8;
    if (bytes > ar.remaining()) damaged("results past the block");
    // Each value takes 8 bytes: 20 projects with 10 columns are 1600 bytes to pass over. The
    // project count is still returned, since the code lists later in the block hold one code for
    // each of these projects.
    ar.Skip(static_cast<std::size_t>(bytes));
    return projects;
}

}  // namespace

// Seconds are the finest part kept; the fraction field is always zero.
odbc::Timestamp timestamp_of_days(double ole_days) {
    const DateParts p = to_parts(ole_days);
    return odbc::Timestamp{p.year, p.month, p.day, p.hour, p.minute, p.second, 0};
}

// Returns false, leaving `ole_days` alone, when the timestamp is no real date or its year is
// outside 100 to 9999. The weekday is passed as 0 because from_parts ignores it.
bool days_of_timestamp(const odbc::Timestamp& t, double& ole_days) {
    return from_parts(DateParts{t.day, 0, t.hour, t.minute, t.month, t.second, t.year}, ole_days);
}

// ---- Category tables ----

void CategorySet::Store(Archive& ar, int version) const {
    for (int i = 0; i < kCategoryTypeCount; ++i) {
        const auto& labels = Labels[static_cast<std::size_t>(i)];
        const auto& codes = Codes[static_cast<std::size_t>(i)];
        // Older files keep at most 32 labels a type: the count says how many follow.
        const std::size_t n = version < 5 ? std::min(labels.size(), kOldLabelLimit) : labels.size();
        ar.WriteI32(static_cast<std::int32_t>(n));
        // A count of zero ends the whole section, for the reader too: types after the first one
        // without labels are not written.
        if (n == 0) return;
        archive_write_string(ar, TypeNames[static_cast<std::size_t>(i)]);
        archive_write_string(ar, TypeTexts[static_cast<std::size_t>(i)]);
        ar.WriteI32(TypeFlags[static_cast<std::size_t>(i)]);
        for (std::size_t l = 0; l < n; ++l) {
            archive_write_string(ar, labels[l]);
            // A label without a code of its own gets its position counted from 1, so the third
            // label gets 3. This is the same numbering Load uses when a file has no codes.
            ar.WriteI32(l < codes.size() ? codes[l] : static_cast<std::int32_t>(l + 1));
        }
    }
}

// `types` is the type count from the head of the block, and `category_codes` says whether the file
// carries type flags and label codes. Both change which fields are read, so wrong values would
// shift everything after them.
void CategorySet::Load(Archive& ar, int types, int version, bool category_codes) {
    Reset();
    for (int i = 0; i < types && i < kCategoryTypeCount; ++i) {
        const std::int32_t n = read_count(ar, 4);
        if (n == 0) return;
        const auto t = static_cast<std::size_t>(i);
        TypeNames[t] = archive_read_string(ar);
        // Blocks before version 5 with 11 types or fewer have no type texts, so those stay as
        // Reset left them.
        if (types > 11 || version == 5) TypeTexts[t] = archive_read_string(ar);
        // Without stored flags, the flag is derived: 1 for a type that has a text, 0 for one that
        // has none.
        TypeFlags[t] = category_codes ? ar.ReadI32() : (TypeTexts[t].empty() ? 0 : 1);
        for (std::int32_t l = 0; l < n; ++l) {
            std::string label = archive_read_string(ar);
            const bool kept = version == 5 || static_cast<std::size_t>(l) < kOldLabelLimit;
            if (!kept) continue;
            const std::int32_t code = category_codes ? ar.ReadI32() : l + 1;
            Labels[t].push_back(std::move(label));
            Codes[t].push_back(code);
        }
    }
}

// Writes pairs of selection and code. The selection takes its text form from version 5 on and a
// 32-bit mask before; Load makes the same choice from the archive's version.
void LabelCodeTable::Store(Archive& ar) const {
    ar.WriteI32(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        if (ar.format_version() >= 5)
            archive_write_string(ar, selections[static_cast<std::size_t>(i)]);
        else
            ar.WriteU32(TextToMask(selections[static_cast<std::size_t>(i)]));
        ar.WriteI32(codes[static_cast<std::size_t>(i)]);
    }
}

// Starts from a fresh table, so entries the file does not have keep their defaults.
void LabelCodeTable::Load(Archive& ar) {
    *this = LabelCodeTable();
    // The smallest entry is 8 bytes: a mask or the length of an empty text, then the code.
    const std::int32_t n = read_count(ar, 8);
    for (std::int32_t i = 0; i < n; ++i) {
        std::string selection = ar.format_version() >= 5 ? archive_read_string(ar) : MaskToText(ar.ReadU32());
        const std::int32_t code = ar.ReadI32();
        // Entries beyond the table are still read, to keep the place in the archive, and then
        // dropped.
        if (i < kEntries) {
            selections[static_cast<std::size_t>(i)] = std::move(selection);
            codes[static_cast<std::size_t>(i)] = code;
        }
    }
}

bool portfolio_has_content(const Portfolio& portfolio) { return portfolio.HasContent(); }

// Writes the sections in the exact order load_portfolio_block reads them. The block has no section
// marks, so a field added or moved here needs the same change there, under the same version test.
void store_portfolio_block(const Portfolio& p, Archive& ar, int version) {
    // Validation runs before the first value is written. It is not a const operation, hence the
    // cast.
    const_cast<Portfolio&>(p).Validate(true);
    ar.WriteI32(p.GroupCount);
    // The loader reads this many category codes for each group and element.
    ar.WriteI32(kCategoryTypes);
    for (const PortfolioGroup* g = p.FirstGroup(); g; g = p.NextGroup(g)) {
        ar.WriteI32(g->ElementCount);
        std::int32_t model_key = 0;
        // A model is saved as the key of its document in the workspace, not as a pointer. Key 0
        // means no model, and the loader does no lookup for it.
        if (g->Model && p.Workspace()) model_key = static_cast<std::int32_t>(p.Workspace()->FindSymbolForDocument(g->Model));
        ar.WriteI32(model_key);
        ar.WriteI32(g->ModelID);
        ar.WriteI32(g->Source1Kind);
        ar.WriteI32(g->Source2Kind);
        ar.WriteI32(g->NameFromDatabase);
        archive_write_string(ar, g->NameText1);
        archive_write_string(ar, g->NameText2);
        for (std::int32_t c : g->CategoryCodes) ar.WriteI32(c);
        archive_write_string(ar, g->Name);
        for (const PortfolioElement* e = p.FirstElement(g); e; e = p.NextElement(e, false)) {
            ar.WriteI32(kPathsWritten);
            for (const SourcePath* s : {&e->Source1, &e->Source2}) {
                // The four parts are stored separately in this order, which the loader repeats:
                // file, drive, directory, extension.
                archive_write_string(ar, s->file);
                archive_write_string(ar, s->drive);
                archive_write_string(ar, s->dir);
                archive_write_string(ar, s->ext);
            }
            ar.WriteI32(e->Source1Kind);
            ar.WriteI32(e->Source2Kind);
            archive_write_string(ar, e->ProjectIDs);
            archive_write_string(ar, e->Name);
            ar.WriteI32(e->Flags);
            for (std::int32_t c : e->CategoryCodes) ar.WriteI32(c);
        }
    }
    ar.WriteI32(p.TimeSeriesInitialPeriod);
    ar.WriteI32(p.FirstAttributeIndex);
    ar.WriteI32(p.LastAttributeIndex);
    // Versions 1 and 2 end after the three period and attribute numbers.
    if (version < 3) return;
    ar.WriteI32(p.ModifiedAt);
    ar.WriteI32(p.Key);
    ar.WriteI32(static_cast<std::int32_t>(p.AttributeNames.size()));
    for (std::size_t i = 0; i < p.AttributeNames.size(); ++i) {
        // The names decide how many attributes are written; a name without flags gets 0.
        ar.WriteU32(i < p.AttributeFlags.size() ? p.AttributeFlags[i] : 0);
        archive_write_string(ar, p.AttributeNames[i]);
    }
    store_results(p, ar, version);
    // The options must come before the sections their flags announce, as the loader decides from
    // them what to read next.
    store_options(p, ar, version);
    p.Categories.Store(ar, version);
    p.Database.Write(ar);
    write_strings(ar, p.ProjectEntries);
    archive_write_string(ar, p.AuxText3);
    archive_write_string(ar, p.AuxText4);
    archive_write_string(ar, p.AuxText1);
    archive_write_string(ar, p.AuxText2);
    // The code entries and the flag after them are always written from version 3 on, but the
    // loader reads them only when its `category_codes` argument is true. That argument must
    // therefore be true for blocks written here.
    write_strings(ar, p.ProjectCodeEntries);
    ar.WriteI32(p.ProjectEntryFlag);
    write_strings(ar, p.EndStatuses);
    write_strings(ar, p.OpenStatuses);
    if (version >= 4)
        for (const PortfolioGroup* g = p.FirstGroup(); g; g = p.NextGroup(g)) {
            archive_write_string(ar, g->Text3);
            archive_write_string(ar, g->Text4);
        }
    if (version == 5) {
        p.CategorySelection.Store(ar);
        // The count saved with the options decides how many names follow, so a short name list is
        // filled up with empty strings.
        for (std::uint32_t r = 0; r < p.StatusRowCount; ++r)
            archive_write_string(ar, r < p.StatusRowNames.size() ? p.StatusRowNames[r] : std::string());
        for (std::uint32_t c = 0; c < p.StatusColumnCount; ++c)
            archive_write_string(ar, c < p.StatusColumnNames.size() ? p.StatusColumnNames[c] : std::string());
        if (p.StatusRowCount != 0)
            for (std::uint32_t r = 0; r < p.StatusRowCount; ++r)
                for (std::uint32_t c = 0; c < p.StatusColumnCount; ++c) {
                    // A cell the matrix does not have is written as -1, so exactly rows times
                    // columns values follow whatever the matrix's real shape.
                    const bool in = r < p.StatusMatrix.size() && c < p.StatusMatrix[r].size();
                    ar.WriteI32(in ? p.StatusMatrix[r][c] : -1);
                }
    }
}

// Fills `p` in place and throws when the data does not fit, which leaves it partly filled; the
// caller has to reset it then. `version` and `category_codes` must describe the file, since they
// decide which fields are expected.
void load_portfolio_block(Portfolio& p, Archive& ar, int version, bool category_codes) {
    p.Reset();
    const std::int32_t groups = read_count(ar, 4);
    const std::int32_t types = ar.ReadI32();
    // `types` is used below as an index limit into arrays of kCategoryTypeCount entries, so a
    // larger count cannot be accepted.
    if (types < 0 || types > kCategoryTypes) damaged("bad category type count");
    // Types the file does not have keep the code -1, for groups and elements alike.
    const std::array<std::int32_t, kCategoryTypeCount> none = [] {
        std::array<std::int32_t, kCategoryTypeCount> a;
        a.fill(-1);
        return a;
    }();
    for (std::int32_t gi = 0; gi < groups; ++gi) {
        const std::int32_t elements = read_count(ar, 4);
        const std::int32_t model_key = ar.ReadI32();
        CJovInputDoc* model = nullptr;
        if (model_key != 0) {
            CJovSubDoc* doc = p.Workspace() ? p.Workspace()->FindDocumentForSymbol(static_cast<std::uint32_t>(model_key))
                                              : nullptr;
            // A model the workspace does not hold leaves the group without one; validation
            // reports it before a run.
            model = dynamic_cast<CJovInputDoc*>(doc);
        }
        const std::int32_t model_id = ar.ReadI32();
        const std::int32_t kind1 = ar.ReadI32();
        const std::int32_t kind2 = ar.ReadI32();
        const std::int32_t from_db = ar.ReadI32();
        std::string t1 = archive_read_string(ar);
        std::string t2 = archive_read_string(ar);
        std::array<std::int32_t, kCategoryTypeCount> codes = none;
        for (std::int32_t k = 0; k < types; ++k) codes[static_cast<std::size_t>(k)] = read_code(ar, version);
        const std::string name = archive_read_string(ar);
        PortfolioGroup* g = p.AddGroup(model, name, kind1, kind2, model_id, codes, from_db, t1, t2, "", "", false, nullptr);
        // Sets the name again directly, so the group carries the file's text whatever AddGroup
        // made of it.
        g->Name = name;
        for (std::int32_t ei = 0; ei < elements; ++ei) {
            // A path is at least 16 bytes: four strings with a 4-byte length each.
            const std::int32_t paths = read_count(ar, 16);
            SourcePath s[2];
            for (std::int32_t k = 0; k < paths; ++k) {
                SourcePath part;
                part.file = read_part(ar, SourcePath::kPartMax);
                part.drive = read_part(ar, SourcePath::kDriveMax);
                part.dir = read_part(ar, SourcePath::kPartMax);
                part.ext = read_part(ar, SourcePath::kPartMax);
                // Further paths are read to keep the place and dropped. With fewer than two, the
                // remaining source stays empty.
                if (k < 2) s[k] = std::move(part);
            }
            const std::int32_t k1 = ar.ReadI32();
            const std::int32_t k2 = ar.ReadI32();
            std::string ids = archive_read_string(ar);
            std::string ename = archive_read_string(ar);
            const std::int32_t flags = ar.ReadI32();
            std::array<std::int32_t, kCategoryTypeCount> ecodes = none;
            for (std::int32_t k = 0; k < types; ++k) ecodes[static_cast<std::size_t>(k)] = read_code(ar, version);
            PortfolioElement* e =
                p.AddElement(g, "", "", ecodes, k1, k2, ids, ename, flags, false, false, false, nullptr);
            // The element was added with empty sources because the file has its paths already
            // split; the parts are put in as they are, without being joined and parsed again.
            e->Source1 = s[0];
            e->Source2 = s[1];
        }
    }
    p.TimeSeriesInitialPeriod = ar.ReadI32();
    p.FirstAttributeIndex = ar.ReadI32();
    p.LastAttributeIndex = ar.ReadI32();
    if (version < 3) return;
    // Kept aside and assigned as the very last step, so that nothing done during the load can
    // replace the file's value.
    const std::int32_t modified = ar.ReadI32();
    p.Key = ar.ReadI32();
    // An attribute takes at least 8 bytes, its flags and the length of its name.
    const std::int32_t attributes = read_count(ar, 8);
    p.AttributeNames.clear();
    p.AttributeFlags.clear();
    for (std::int32_t a = 0; a < attributes; ++a) {
        p.AttributeFlags.push_back(ar.ReadU32());
        p.AttributeNames.push_back(archive_read_string(ar));
    }
    // The first attribute always carries this flag after a load, whatever the file says.
    if (!p.AttributeFlags.empty()) p.AttributeFlags[0] |= kAttributeGivenSuccess;
    // A project count other than zero means a version 3 or 4 table was skipped; it sizes the
    // project code lists further down.
    const std::int32_t old_projects = load_results(p, ar, version);
    load_options(p, ar, version);
    p.Categories.Load(ar, types, version, category_codes);
    if (version < 5 && !p.Categories.Labels[0].empty())
        for (int i = 0; i < types; ++i) {
            std::string& text = p.CategorySelection.selections[static_cast<std::size_t>(i)];
            // A selection text has two characters for each label. Texts made from 32-bit masks are
            // cut to the labels that exist, so a type with 5 labels keeps 10 characters. This has
            // to wait until the categories are loaded.
            const std::size_t keep = 2 * p.Categories.Labels[static_cast<std::size_t>(i)].size();
            if (text.size() > keep) text.resize(keep);
        }
    p.Database.Read(ar);
    p.ProjectEntries = read_counted_strings(ar);
    // Here and below, the flags just read with the options say whether a section is present in the
    // block.
    if (p.HasAuxTexts34) {
        p.AuxText3 = archive_read_string(ar);
        p.AuxText4 = archive_read_string(ar);
    }
    if (p.HasAuxTexts12) {
        p.AuxText1 = archive_read_string(ar);
        p.AuxText2 = archive_read_string(ar);
    }
    if (old_projects != 0 && p.HasProjectCodeLists) {
        if (static_cast<std::uint64_t>(old_projects) * static_cast<std::uint64_t>(types) * 4 > ar.remaining())
            damaged("code lists past the block");
        // The codes lie type by type, each type with one code for every project: 10 projects and
        // 11 types are 110 codes, or 440 bytes. Types the file does not have get lists filled with
        // -1.
        for (int j = 0; j < kCategoryTypeCount; ++j) {
            auto& list = p.ProjectCodeLists[static_cast<std::size_t>(j)];
            list.assign(static_cast<std::size_t>(old_projects), -1);
            if (j < types)
                for (std::int32_t& v : list) v = ar.ReadI32();
        }
    }
    if (category_codes) {
        p.ProjectCodeEntries = read_counted_strings(ar);
        p.ProjectEntryFlag = ar.ReadI32();
    }
    if (p.HasStatusLists) {
        p.EndStatuses = read_counted_strings(ar);
        p.OpenStatuses = read_counted_strings(ar);
    }
    if (p.HasGroupTexts)
        for (PortfolioGroup* g = p.FirstGroup(); g; g = p.NextGroup(g)) {
            g->Text3 = archive_read_string(ar);
            g->Text4 = archive_read_string(ar);
        }
    if (version == 5) {
        p.CategorySelection.Load(ar);
        // The counts came from the options, where only their sign was checked. They must be
        // bounded here, before read_strings reserves room for them.
        if (p.StatusRowCount > ar.remaining() / 4 || p.StatusColumnCount > ar.remaining() / 4)
            damaged("status rows past the block");
        p.StatusRowNames = read_strings(ar, static_cast<std::int32_t>(p.StatusRowCount));
        p.StatusColumnNames = read_strings(ar, static_cast<std::int32_t>(p.StatusColumnCount));
        if (p.StatusRowCount != 0) {
            if (static_cast<std::uint64_t>(p.StatusRowCount) * p.StatusColumnCount * 4 > ar.remaining())
                damaged("status matrix past the block");
            // The matrix gets its shape first, and the loops below then fill it row by row. For 3
            // rows and 4 columns, 12 values of 4 bytes were checked for above.
            p.AllocStatusMatrix(p.StatusRowCount, p.StatusColumnCount);
            for (auto& row : p.StatusMatrix)
                for (std::int32_t& v : row) v = ar.ReadI32();
        }
    } else {
        p.StatusRowCount = p.StatusColumnCount = 0;
    }
    p.ModifiedAt = modified;
}

// Connects the block to the workspace file. The callbacks find the portfolio through the workspace
// they are given and take the version from it, so one registration serves every workspace.
void register_portfolio_block() {
    BlockKind kind;
    kind.block_type = kBlockPortfolio;
    // A workspace has one portfolio block at most, and none while the portfolio is empty.
    kind.block_count = [](const CJovDoc& w) { return portfolio_of(w).HasContent() ? 1 : 0; };
    kind.describe_block = [](CJovDoc& w, DirectoryEntry& e, int) {
        const Portfolio& portfolio = portfolio_of(w);
        // The name travels in the directory entry, not in the block; an unnamed portfolio takes
        // the workspace's own portfolio name.
        e.name_text = portfolio.Name.empty() ? w.portfolioName : portfolio.Name;
        e.key = portfolio.Key;
    };
    kind.store_block = [](CJovDoc& w, Archive& ar, DirectoryEntry&, int) {
        store_portfolio_block(portfolio_of(w), ar, w.fileVersion);
    };
    kind.load_block = [](CJovDoc& w, Archive& ar, DirectoryEntry& e) {
        // A file read for an import keeps its portfolio to itself.
        if (w.opening == 0) return;
        Portfolio& portfolio = portfolio_of(w);
        try {
            load_portfolio_block(portfolio, ar, w.fileVersion, w.formatSwitch1 != 0);
        } catch (const std::exception&) {
            // A damaged block is refused; the rest of the workspace is kept.
            portfolio.Reset();
            show_warning("Invalid file format.");
            return;
        }
        // Assigned after the load, which begins with a reset and does not read a name from the
        // block.
        portfolio.Name = e.name_text;
        // Queries, files and a login that came with a file are used only after the user has
        // agreed.
        portfolio.QueriesNeedConsent = true;
        portfolio.Database.loginFromFile = true;
    };
    // A workspace being opened starts with an empty definition.
    kind.begin_pass = [](CJovDoc& w, bool storing) {
        // Without this, opening a file that has no portfolio block would leave the earlier
        // definition in place.
        if (!storing && w.opening != 0) portfolio_of(w).Reset();
    };
    register_block_kind(std::move(kind));
}

}  // namespace jov

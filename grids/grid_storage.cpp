// The stored form of a grid document inside its workspace block, for every file version: the
// output header and an empty extension, the flags, kind and sheet counts, the cells, names,
// row states, headings, widths, labels, sort keys, order, filter texts, report options,
// label-code table, row keys and (version 5) the category set. Every count is checked against
// the bytes left before anything is allocated; a block that does not add up is refused.
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "grids/endpoint_grid.h"
#include "grids/grid_doc.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Words of an empty heading extension, and the sort keys a file gives per sheet.
constexpr std::uint32_t kSortKeysPerSheet = 3;
constexpr std::int32_t kCategoriesNotStored = -1;

// Ends the read by exception. The document has been cleared and may be partly filled by then, so a
// caller that catches it must not treat the grid as loaded.
[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// Bytes the smallest stored form of `count` items of `size` bytes needs: more than are left
// means the block cannot hold them.
void need(const Archive& ar, std::uint64_t count, std::uint64_t size, const char* what) {
    // Dividing the bytes left, rather than multiplying the count, keeps a huge count from
    // overflowing. With 10 bytes left and items of 4, a count of 2 passes and 3 is refused.
    if (size != 0 && count > ar.remaining() / size) damaged(what);
}

std::string number_text(double v) {
    // The largest double takes 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so the buffer holds any value.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%lf", v);
    return buffer;
}

// Older files count columns from the first data column: their "Col_k" is "Col_(k+1)" here
// (`shift` 1 on reading, -1 on writing the older layout).
std::string renumber_filter(const std::string& text, long shift) {
    // Reading an older "Col_2 > 5" with shift 1 gives "Col_3 > 5", and writing it with shift -1
    // gives the first text back.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A name starts only where no letter, digit or underscore stands before it, so "MyCol_3"
        // is copied unchanged.
        const bool starts = text.compare(i, 4, "Col_") == 0 &&
                            (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'));
        std::size_t j = i + 4;
        while (starts && j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // At most nine digits are converted, which fits a 32-bit long, so std::stol cannot throw
        // for range. A longer number, or no digit at all, gives -1 and the text is left as it
        // stands.
        const long k = starts && j > i + 4 && j - (i + 4) <= 9 ? std::stol(text.substr(i + 4, j - (i + 4))) : -1;
        // This also leaves "Col_0" alone when the shift is -1, as there is no column below it.
        // Only one character is copied, and the scan goes on behind it.
        if (k < 0 || k + shift < 0) {
            out += text[i++];
            continue;
        }
        out += "Col_" + std::to_string(k + shift);
        i = j;
    }
    return out;
}

// Writes the grid's content as a plain sequence without tags, so GridReader::Read must take the
// same items in the same order under the same version tests. A change to one class needs its
// counterpart in the other.
class GridWriter {
public:
    GridWriter(CGridDoc& doc, Archive& ar) : d_(doc), ar_(ar), v_(ar.format_version()) {}

    // A cell entry: its text for a text cell, else its number.
    void Entry(const GridSheet& sh, int s, int r, int c) {
        if (sh.flags[sh.At(r, c)] & kCellText)
            archive_write_string(ar_, d_.CellTextRef(s, r, c));
        else
            ar_.WriteDouble(d_.CellValue(s, r, c));
    }
    // A heading cell: a cell entry from version 4 on, always a string before.
    void Heading(const GridSheet& sh, int s, int r, int c) {
        // Version 4 and later keep a heading's number as a double. The older layout has only
        // strings, so a number passes through number_text and keeps six decimals: 0.1234567 is
        // stored as "0.123457".
        if (v_ >= 4) return Entry(sh, s, r, c);
        // An empty cell stays empty through the older layout rather than reading back as 0.
        if (sh.flags[sh.At(r, c)] & kCellEmpty)
            archive_write_string(ar_, {});
        else if (sh.flags[sh.At(r, c)] & kCellText)
            archive_write_string(ar_, d_.CellTextRef(s, r, c));
        else
            archive_write_string(ar_, number_text(d_.CellValue(s, r, c)));
    }

    void Write() {
        const std::vector<GridSheet>& sheets = d_.sheets;
        ar_.WriteU32(d_.doc_flags);
        ar_.WriteI32(d_.kind);
        ar_.WriteI32(static_cast<std::int32_t>(sheets.size()));
        // The sizes of all sheets come before any content, which lets the reader check them
        // against the block before it creates a sheet.
        for (const GridSheet& sh : sheets) {
            ar_.WriteI32(sh.data_rows);
            ar_.WriteI32(sh.fixed_rows);
            ar_.WriteI32(sh.data_cols);
            ar_.WriteI32(sh.fixed_cols);
        }
        // Flags must precede every cell: a cell's own bytes do not tell whether they are a string
        // or a double, and the reader decides that by kCellText.
        for (const GridSheet& sh : sheets)
            for (std::uint32_t f : sh.flags) ar_.WriteU32(f);
        for (int s = 0; s < d_.GetSheetCount(); ++s) {
            const GridSheet& sh = sheets[static_cast<std::size_t>(s)];
            for (int i = 0; i < sh.data_rows; ++i)
                for (int j = 0; j < sh.data_cols; ++j) Entry(sh, s, sh.fixed_rows + i, sh.fixed_cols + j);
        }
        for (const GridSheet& sh : sheets) archive_write_string(ar_, sh.name);
        for (const GridSheet& sh : sheets)
            for (std::int32_t state : sh.row_states) ar_.WriteI32(state);
        // Before version 4 each of the three heading groups is led by its cell count over all
        // sheets: sheets of 10 rows by 1 fixed column and 5 rows by 2 give 20.
        std::int64_t sum = 0;
        if (v_ < 4) {
            for (const GridSheet& sh : sheets) sum += std::int64_t{sh.data_rows} * sh.fixed_cols;
            ar_.WriteI32(static_cast<std::int32_t>(sum));
        }
        for (int s = 0; s < d_.GetSheetCount(); ++s) {
            const GridSheet& sh = sheets[static_cast<std::size_t>(s)];
            // These headings go column by column, while data cells and the other heading groups go
            // row by row. The reader nests its loops the same way.
            for (int c = 0; c < sh.fixed_cols; ++c)
                for (int i = 0; i < sh.data_rows; ++i) Heading(sh, s, sh.fixed_rows + i, c);
        }
        // The older layout keeps one word per column here, written as 0, so the position of what
        // follows does not depend on the version.
        for (const GridSheet& sh : sheets)
            for (std::int32_t w : sh.col_widths) ar_.WriteI32(v_ < 4 ? 0 : w);
        if (v_ < 4) {
            sum = 0;
            for (const GridSheet& sh : sheets) sum += std::int64_t{sh.data_cols} * sh.fixed_rows;
            ar_.WriteI32(static_cast<std::int32_t>(sum));
        }
        for (int s = 0; s < d_.GetSheetCount(); ++s) {
            const GridSheet& sh = sheets[static_cast<std::size_t>(s)];
            for (int r = 0; r < sh.fixed_rows; ++r)
                for (int j = 0; j < sh.data_cols; ++j) Heading(sh, s, r, sh.fixed_cols + j);
        }
        // A sum of 0 means that no sheet has both fixed rows and fixed columns. The loops below
        // then write nothing, and the reader tests this count to know it.
        if (v_ < 4) {
            sum = 0;
            for (const GridSheet& sh : sheets) sum += std::int64_t{sh.fixed_rows} * sh.fixed_cols;
            ar_.WriteI32(static_cast<std::int32_t>(sum));
        }
        for (int s = 0; s < d_.GetSheetCount(); ++s) {
            const GridSheet& sh = sheets[static_cast<std::size_t>(s)];
            for (int r = 0; r < sh.fixed_rows; ++r)
                for (int c = 0; c < sh.fixed_cols; ++c) Heading(sh, s, r, c);
        }
        Labels(true);
        Labels(false);
        // The first pass stores the key columns and the second the directions, each with its own
        // presence word and key count. An unsorted grid therefore still writes two zero words.
        for (bool directions : {false, true}) {
            ar_.WriteI32(d_.has_sort ? 1 : 0);
            if (!d_.has_sort) continue;
            ar_.WriteI32(static_cast<std::int32_t>(kSortKeysPerSheet));
            for (const GridSheet& sh : sheets)
                for (std::int32_t k : directions ? sh.sort_dirs : sh.sort_cols) ar_.WriteI32(k);
        }
        // No length is stored with the order. The reader takes it from the grid's kind and the
        // sheet's size, so each order table must have exactly that many entries.
        ar_.WriteI32(d_.has_order ? 1 : 0);
        if (d_.has_order)
            for (const GridSheet& sh : sheets)
                for (std::int32_t k : sh.order) ar_.WriteI32(k);
        for (const GridSheet& sh : sheets) archive_write_string(ar_, v_ < 4 ? renumber_filter(sh.filter, -1) : sh.filter);
        d_.options.Store(ar_);
        d_.label_codes.Store(ar_);
        ar_.WriteI32(static_cast<std::int32_t>(d_.row_keys.size()));
        for (const std::string& k : d_.row_keys) archive_write_string(ar_, k);
        // The category bytes have no length of their own and are read up to the end of the block,
        // so nothing can be stored after them.
        if (v_ >= 5) {
            ar_.WriteI32(kCategoriesNotStored);
            if (!d_.category_bytes.empty()) ar_.Write(d_.category_bytes.data(), d_.category_bytes.size());
        }
    }

private:
    // Row (or column) labels: a presence word, then per sheet and row (from the first fixed
    // row, or below version 4 from the first data row) a count and the labels.
    void Labels(bool rows) {
        const bool present = rows ? d_.has_row_labels : d_.has_col_labels;
        ar_.WriteI32(present ? 1 : 0);
        if (!present) return;
        // The labels of all sheets lie in one flat list, and the counts say how many belong to
        // each row or column; `at` is the running start of the current one.
        const std::vector<std::string>& all = rows ? d_.row_labels : d_.col_labels;
        std::size_t at = 0;
        for (const GridSheet& sh : d_.sheets) {
            const std::vector<std::int32_t>& counts = rows ? sh.row_label_counts : sh.col_label_counts;
            const int first = v_ >= 4 ? 0 : (rows ? sh.fixed_rows : sh.fixed_cols);
            for (std::size_t i = 0; i < counts.size(); ++i) {
                // A negative count is taken as zero, so neither the stored count nor the running
                // start can go wrong by it.
                const std::size_t n = static_cast<std::size_t>(counts[i] > 0 ? counts[i] : 0);
                if (static_cast<int>(i) >= first) {
                    ar_.WriteI32(static_cast<std::int32_t>(n));
                    // A label beyond the end of the list is stored as an empty string, because the
                    // reader will read exactly as many strings as the count announces.
                    for (std::size_t k = 0; k < n; ++k)
                        archive_write_string(ar_, at + k < all.size() ? all[at + k] : std::string());
                }
                // The start moves on for unwritten fixed rows too. With counts 2, 1, 3 and one
                // fixed row below version 4, the first two labels are passed over and the next row
                // takes label 2.
                at += n;
            }
        }
    }

    CGridDoc& d_;
    Archive& ar_;
    int v_;
};

// Rebuilds the content of a grid from the sequence GridWriter produces. Stored counts are checked
// before they size anything, and an inconsistent one ends the read through damaged().
class GridReader {
public:
    GridReader(CGridDoc& doc, Archive& ar) : d_(doc), ar_(ar), v_(ar.format_version()) {}

    // The cell's flags must already be loaded, since they choose between string and double. The
    // number goes in as raw bits, leaving the flags just read untouched.
    void Entry(int s, int r, int c) {
        GridSheet& sh = d_.Sheet(s);
        if (sh.flags[sh.At(r, c)] & kCellText)
            d_.SetCellText(s, r, c, archive_read_string(ar_));
        else
            sh.values[sh.At(r, c)] = std::bit_cast<std::uint64_t>(ar_.ReadDouble());
    }
    // A heading cell: from version 4 a cell entry; before, a string that makes it a text cell.
    void Heading(int s, int r, int c) {
        if (v_ >= 4) return Entry(s, r, c);
        const std::string text = archive_read_string(ar_);
        GridSheet& sh = d_.Sheet(s);
        const std::uint32_t flags = sh.flags[sh.At(r, c)];
        // Nothing was stored for this cell, and setting an empty text would turn it from an empty
        // cell into a text cell.
        if (text.empty() && (flags & kCellEmpty)) return;
        // A number cell written as its "%lf" text reads back as that number.
        if (!(flags & (kCellText | kCellEmpty)) && !text.empty()) {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The text counts as a number only if all of it parses and printing the value gives
            // the same text. "12.500000" becomes 12.5, while "1e3" would print as "1000.000000"
            // and so stays text.
            if (end == text.c_str() + text.size() && number_text(v) == text) {
                sh.values[sh.At(r, c)] = std::bit_cast<std::uint64_t>(v);
                return;
            }
        }
        d_.SetCellText(s, r, c, text);
    }

    // The two arguments say whether the file holds the options with the label codes, and the row
    // keys. Nothing in the block marks their absence, so a wrong value shifts everything read
    // after them.
    void Read(bool options_stored, bool row_keys_stored) {
        d_.ClearContent();
        d_.doc_flags = ar_.ReadU32();
        d_.kind = ar_.ReadI32();
        const std::int32_t count = ar_.ReadI32();
        if (count < 0) damaged("negative sheet count");
        // Each sheet has four 32-bit size words, hence 16 bytes.
        need(ar_, static_cast<std::uint64_t>(count), 16, "sheet count past the end");
        std::uint64_t flag_words = 0;
        for (std::int32_t s = 0; s < count; ++s) {
            GridSheet sh;
            sh.data_rows = ar_.ReadI32();
            sh.fixed_rows = ar_.ReadI32();
            sh.data_cols = ar_.ReadI32();
            sh.fixed_cols = ar_.ReadI32();
            if (sh.data_rows < 0 || sh.fixed_rows < 0 || sh.data_cols < 0 || sh.fixed_cols < 0)
                damaged("negative sheet size");
            // Both sums are formed in 64 bits, as two large 32-bit sizes could overflow an int.
            // They must then fit an int again, because rows and columns are indexed with one.
            const std::uint64_t rows = std::uint64_t{static_cast<std::uint32_t>(sh.data_rows)} +
                                       static_cast<std::uint32_t>(sh.fixed_rows);
            const std::uint64_t cols = std::uint64_t{static_cast<std::uint32_t>(sh.data_cols)} +
                                       static_cast<std::uint32_t>(sh.fixed_cols);
            if (rows > 0x7FFFFFFF || cols > 0x7FFFFFFF) damaged("sheet too large");
            // Every row has a flag per column and a state; every column a width.
            flag_words += rows * cols + rows + cols;
            // The total runs over all sheets so far, so many sheets cannot each claim the same
            // bytes. One of 11 rows and 5 columns needs 55 + 11 + 5 = 71 words, or 284 bytes.
            need(ar_, flag_words, 4, "sheet larger than its block");
            sizes_.push_back(sh);
        }
        // Sheets are created only after all sizes have passed. The returned reference serves just
        // this turn of the loop, as adding another sheet may move the earlier ones.
        for (GridSheet& sh : sizes_) {
            GridSheet& made = d_.AddSheet({}, sh.data_rows, sh.fixed_rows, sh.data_cols, sh.fixed_cols);
            for (std::uint32_t& f : made.flags) f = ar_.ReadU32();
        }
        for (int s = 0; s < count; ++s) {
            const GridSheet& sh = d_.Sheet(s);
            for (int i = 0; i < sh.data_rows; ++i)
                for (int j = 0; j < sh.data_cols; ++j) Entry(s, sh.fixed_rows + i, sh.fixed_cols + j);
        }
        for (GridSheet& sh : d_.sheets) sh.name = archive_read_string(ar_);
        for (GridSheet& sh : d_.sheets)
            for (std::int32_t& state : sh.row_states) state = ar_.ReadI32();
        // The count is read only to step over it; the sheet sizes already tell how many headings
        // follow.
        if (v_ < 4) ar_.ReadI32();
        for (int s = 0; s < count; ++s) {
            const GridSheet& sh = d_.Sheet(s);
            for (int c = 0; c < sh.fixed_cols; ++c)
                for (int i = 0; i < sh.data_rows; ++i) Heading(s, sh.fixed_rows + i, c);
        }
        // The older layout's word is read to keep the position, then dropped, and the width
        // becomes 0.
        for (GridSheet& sh : d_.sheets)
            for (std::int32_t& w : sh.col_widths) w = v_ < 4 ? (ar_.ReadI32(), 0) : ar_.ReadI32();
        if (v_ < 4) ar_.ReadI32();
        for (int s = 0; s < count; ++s) {
            const GridSheet& sh = d_.Sheet(s);
            for (int r = 0; r < sh.fixed_rows; ++r)
                for (int j = 0; j < sh.data_cols; ++j) Heading(s, r, sh.fixed_cols + j);
        }
        // From version 4 on no count is stored, so 1 stands in and the corner cells are read by
        // the sheet sizes. Older files with a count of 0 hold none, and their header cells are
        // blanked instead.
        const std::int32_t corners = v_ < 4 ? ar_.ReadI32() : 1;
        if (corners != 0) {
            for (int s = 0; s < count; ++s) {
                const GridSheet& sh = d_.Sheet(s);
                for (int r = 0; r < sh.fixed_rows; ++r)
                    for (int c = 0; c < sh.fixed_cols; ++c) Heading(s, r, c);
            }
        } else {
            d_.BlankHeaderCells(true);
        }
        // Older endpoint grids get their corner heading here, after the corner cells were read or
        // blanked, so that neither step overwrites it. The size tests make sure that cell exists.
        if (v_ < 4 && (d_.doc_flags & kGridEndpointDatabase) && count > 0 &&
            d_.Sheet(0).Rows() > 0 && d_.Sheet(0).Cols() > 0)
            d_.SetCell(0, 0, 0, "Endpoint", nullptr);
        Labels(true);
        Labels(false);
        // Either pass may be absent from the file, and one of them is enough to mark the grid as
        // sorted.
        for (bool directions : {false, true}) {
            if (ar_.ReadI32() == 0) continue;
            d_.has_sort = true;
            const std::int32_t n = ar_.ReadI32();
            if (n < 0) damaged("negative sort key count");
            need(ar_, std::uint64_t{static_cast<std::uint32_t>(n)} * d_.sheets.size(), 4, "sort keys past the end");
            for (GridSheet& sh : d_.sheets) {
                std::array<std::int32_t, 3>& keys = directions ? sh.sort_dirs : sh.sort_cols;
                // Keys the file does not give stay -1, which the row sort ignores as a column
                // outside the sheet.
                keys = {-1, -1, -1};
                for (std::int32_t k = 0; k < n; ++k) {
                    const std::int32_t value = ar_.ReadI32();
                    // Keys after the third are still read, since skipping them would leave the
                    // archive in the middle of the table.
                    if (k < 3) keys[static_cast<std::size_t>(k)] = value;
                }
            }
        }
        if (ar_.ReadI32() != 0) {
            d_.has_order = true;
            for (GridSheet& sh : d_.sheets) {
                // Depending on the kind, the table orders data columns or data rows; fixed ones
                // are not part of it.
                const std::int32_t n = (d_.kind & kGridKindColumnOrder) ? sh.data_cols : sh.data_rows;
                need(ar_, static_cast<std::uint32_t>(n), 4, "order table past the end");
                sh.order.resize(static_cast<std::size_t>(n));
                // The order must name each stored row (column) once: it is read as an index.
                std::vector<bool> seen(static_cast<std::size_t>(n), false);
                for (std::int32_t& k : sh.order) {
                    k = ar_.ReadI32();
                    // With n entries all in range and none repeated, every index occurs once. For
                    // three rows 2, 0, 1 is accepted, while 0, 0, 1 is refused at its second
                    // entry.
                    if (k < 0 || k >= n || seen[static_cast<std::size_t>(k)]) damaged("order table is no permutation");
                    seen[static_cast<std::size_t>(k)] = true;
                }
            }
        }
        for (GridSheet& sh : d_.sheets) {
            sh.filter = archive_read_string(ar_);
            if (v_ < 4) sh.filter = renumber_filter(sh.filter, 1);
        }
        // An updatable grid carries its options in any file; for other grids the file's setting
        // decides.
        if ((d_.doc_flags & kGridUpdatable) || options_stored) {
            d_.options.Load(ar_);
            d_.label_codes.Load(ar_);
        }
        if (row_keys_stored) {
            const std::int32_t keys = ar_.ReadI32();
            if (keys < 0) damaged("negative row key count");
            need(ar_, static_cast<std::uint32_t>(keys), 4, "row keys past the end");
            d_.row_keys.clear();
            for (std::int32_t k = 0; k < keys; ++k) d_.row_keys.push_back(archive_read_string(ar_));
        }
        if (v_ >= 5) {
            d_.category_count = ar_.ReadI32();
            // The set after the count is kept as stored (the count admits no type of it).
            const std::span<const std::uint8_t> rest = ar_.ReadView(ar_.remaining());
            d_.category_bytes.assign(rest.begin(), rest.end());
        }
    }

private:
    void Labels(bool rows) {
        if (ar_.ReadI32() == 0) return;
        (rows ? d_.has_row_labels : d_.has_col_labels) = true;
        std::vector<std::string>& all = rows ? d_.row_labels : d_.col_labels;
        for (GridSheet& sh : d_.sheets) {
            std::vector<std::int32_t>& counts = rows ? sh.row_label_counts : sh.col_label_counts;
            // Counts cover the fixed rows or columns as well. Below version 4 the file says
            // nothing about those, so they keep 0 and the flat list still lines up with the
            // counts.
            counts.assign(static_cast<std::size_t>(rows ? sh.Rows() : sh.Cols()), 0);
            const int first = v_ >= 4 ? 0 : (rows ? sh.fixed_rows : sh.fixed_cols);
            for (std::size_t i = static_cast<std::size_t>(first); i < counts.size(); ++i) {
                const std::int32_t n = ar_.ReadI32();
                if (n < 0) damaged("negative label count");
                need(ar_, static_cast<std::uint32_t>(n), 4, "labels past the end");
                counts[i] = n;
                // Labels are appended in the order the writer walks them, which is what lets a
                // running sum of the counts find each one again.
                for (std::int32_t k = 0; k < n; ++k) all.push_back(archive_read_string(ar_));
            }
        }
    }

    CGridDoc& d_;
    Archive& ar_;
    int v_;
    std::vector<GridSheet> sizes_;
};

}  // namespace

void CGridDoc::SerializeStore(Archive& ar) {
    CJovOutputDoc::SerializeStore(ar);
    ar.WriteU32(0);
}

void CGridDoc::SerializeLoad(Archive& ar) {
    CJovOutputDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    // The header extension starts with its length in words. Its content is skipped unread, so a
    // file with a longer extension than the empty one written here still loads.
    const std::uint32_t n = ar.ReadU32();
    need(ar, n, 4, "grid header words past the end");
    ar.Skip(std::size_t{n} * 4);
}

void CGridDoc::Serialize(Archive& ar) {
    CJovSubDoc::Serialize(ar);
    if (ar.IsStoring()) {
        GridWriter(*this, ar).Write();
        return;
    }
    // Files say in their settings whether grids carry their options and row keys; a grid read
    // outside a workspace carries both, as this version writes them.
    const bool options = workspace == nullptr || workspace->formatSwitch2 != 0;
    const bool keys = workspace == nullptr || workspace->formatSwitch1 != 0;
    GridReader(*this, ar).Read(options, keys);
    Touch();
}

// ---- Registration ----

namespace {

const ArchiveClass kGridDocClass = {"CGridDoc", 0};
constexpr int kBlockReportGrid = 26;
constexpr int kBlockEndpointGrid = 31;

// Both block types share one document class, so the class alone cannot tell them apart. The
// endpoint flag does: a grid with it is held by the endpoint kind, one without it by the report
// kind, and never by both.
BlockKind grid_kind(int type, bool endpoints) {
    BlockKind k;
    k.block_type = type;
    k.classes = {&kGridDocClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CGridDoc>(); };
    k.holds = [endpoints](const CJovSubDoc& d) {
        const auto* grid = dynamic_cast<const CGridDoc*>(&d);
        return grid && ((grid->doc_flags & kGridEndpointDatabase) != 0) == endpoints;
    };
    return k;
}

}  // namespace

void register_grid_documents() {
    register_block_kind(grid_kind(kBlockReportGrid, false));
    register_block_kind(grid_kind(kBlockEndpointGrid, true));
    // The block kinds are registered on each call, but the classifier and the load hook only on
    // the first, which keeps later calls from adding them again.
    static bool classified = false;
    if (classified) return;
    classified = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        const auto* grid = dynamic_cast<const CGridDoc*>(&d);
        if (!grid) return kKindUnknown;
        return (grid->doc_flags & kGridEndpointDatabase) ? 16 : kKindReportGrid;
    });
    // A workspace read from its file ties its endpoint grids to their models again.
    register_workspace_load_hook([](CJovDoc& w, const LegacyWorkspaceSettings&) { relink_endpoint_grids(w); });
}

}  // namespace jov

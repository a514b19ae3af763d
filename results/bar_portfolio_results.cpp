/*
 * Writes and reads the results table field by field in one fixed order. The constructor gives the
 * arrays their dimensions and both Store and Load walk those arrays, so a caller reads the three
 * counts and constructs the object before it calls Load. The label lists are sized later, from
 * counts in the stream that are checked first.
 */
#include "results/bar_portfolio_results.h"

#include <bit>

#include "workspace/workspace_file.h"

namespace jov {

namespace {

// A count read from the archive that needs at least `unit` bytes per element.
void check_count(const Archive& ar, std::uint64_t count, std::uint64_t unit) {
    // Dividing the bytes left, instead of multiplying the count, keeps a huge count from
    // overflowing 64 bits.
    if (unit != 0 && count > ar.remaining() / unit)
        throw ArchiveError(ArchiveError::Kind::BadFormat, "count beyond the block");
}

}  // namespace

bool is_missing_value(double value) {
    // Compares bits because such a pattern is a NaN, which equals nothing, itself included.
    // std::isnan would also take NaNs with other top bits, such as 0x7FF8, for missing.
    return (std::bit_cast<std::uint64_t>(value) >> 48) == 0xFFFF;
}

PortfolioResults::PortfolioResults(int p, int c, int s)
    : projects(p),
      columns(c),
      sets(s),
      rows(static_cast<std::size_t>(p), std::vector<double>(static_cast<std::size_t>(c), 0.0)),
      categories(static_cast<std::size_t>(p),
                 std::vector<std::int32_t>(static_cast<std::size_t>(s), 0)),
      project_names(static_cast<std::size_t>(p)),
      column_names(static_cast<std::size_t>(c)),
      set_names(static_cast<std::size_t>(s)),
      set_labels(static_cast<std::size_t>(s)) {
    for (auto& a : integers) a.assign(static_cast<std::size_t>(p), 0);
}

void PortfolioResults::Store(Archive& ar) const {
    ar.WriteU32(static_cast<std::uint32_t>(projects));
    ar.WriteU32(static_cast<std::uint32_t>(columns));
    ar.WriteU32(static_cast<std::uint32_t>(sets));
    ar.WriteI32(tag);
    for (int p = 0; p < projects; ++p) {
        for (double v : rows[static_cast<std::size_t>(p)]) ar.WriteDouble(v);
        if (sets > 0)
            for (std::int32_t c : categories[static_cast<std::size_t>(p)]) ar.WriteI32(c);
        archive_write_string(ar, project_names[static_cast<std::size_t>(p)]);
    }
    for (const auto& a : integers)
        for (std::int32_t v : a) ar.WriteI32(v);
    for (const std::string& n : column_names) archive_write_string(ar, n);
    // All label counts come before the first set name, so Load has to hold them in a temporary
    // list until it reaches each set.
    for (const auto& labels : set_labels) ar.WriteI32(static_cast<std::int32_t>(labels.size()));
    for (int s = 0; s < sets; ++s) {
        archive_write_string(ar, set_names[static_cast<std::size_t>(s)]);
        for (const std::string& l : set_labels[static_cast<std::size_t>(s)])
            archive_write_string(ar, l);
    }
}

void PortfolioResults::Load(Archive& ar) {
    tag = ar.ReadI32();
    for (int p = 0; p < projects; ++p) {
        for (double& v : rows[static_cast<std::size_t>(p)]) v = ar.ReadDouble();
        if (sets > 0)
            for (std::int32_t& c : categories[static_cast<std::size_t>(p)]) c = ar.ReadI32();
        project_names[static_cast<std::size_t>(p)] = archive_read_string(ar);
    }
    for (auto& a : integers)
        for (std::int32_t& v : a) v = ar.ReadI32();
    for (std::string& n : column_names) n = archive_read_string(ar);
    std::vector<std::int32_t> counts(static_cast<std::size_t>(sets));
    for (std::int32_t& c : counts) {
        c = ar.ReadI32();
        // A negative count would become a huge unsigned one in the conversion below.
        if (c < 0) throw ArchiveError(ArchiveError::Kind::BadFormat, "negative label count");
    }
    for (int s = 0; s < sets; ++s) {
        set_names[static_cast<std::size_t>(s)] = archive_read_string(ar);
        const auto n = static_cast<std::uint64_t>(counts[static_cast<std::size_t>(s)]);
        // With 100 bytes left, at most 25 labels are accepted before resize allocates them.
        check_count(ar, n, 4);
        auto& labels = set_labels[static_cast<std::size_t>(s)];
        labels.resize(static_cast<std::size_t>(n));
        for (std::string& l : labels) l = archive_read_string(ar);
    }
}

}  // namespace jov

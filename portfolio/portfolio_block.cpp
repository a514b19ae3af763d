// The portfolio block of the workspace file (block type 15): the groups, the attribute names,
// the key and the database-link settings of the workspace's portfolio definition, framed by
// the options, category set, results and status sections that the block's layout carries.
// What this program's portfolio does not keep yet (options, categories, results, status
// lists) is written with its defaults and read past.
#include "portfolio/portfolio_block.h"

#include <array>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "portfolio/portfolio.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr std::int32_t kCategoryTypes = 12;
const char* const kDefaultAttributes[3] = {"NPV", "Development Costs", "Development Success"};

[[noreturn]] void damaged() {
    throw ArchiveError(ArchiveError::Kind::BadFormat, "damaged portfolio block");
}

// A count read from the block, checked against the bytes left (each counted item takes at
// least `min_size` bytes).
std::int32_t read_count(Archive& ar, std::size_t min_size) {
    const std::int32_t n = ar.ReadI32();
    if (n < 0 || static_cast<std::size_t>(n) > ar.remaining() / min_size) damaged();
    return n;
}

void skip_strings(Archive& ar, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) (void)archive_read_string(ar);
}

void skip_ints(Archive& ar, std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(n) > ar.remaining() / 4) damaged();
    ar.Skip(static_cast<std::size_t>(n) * 4);
}

// The option items this program reads, by their version 5 number.
struct BlockOptions {
    std::array<std::int32_t, 54> item{};  // 1-based
};

// The sequence of option slots of a version: item numbers, with 0 for the two runs of 12 that
// blocks before version 5 carry.
std::vector<int> option_slots(int version) {
    std::vector<int> slots;
    for (int i = 1; i <= 53; ++i) {
        slots.push_back(i);
        if (version < 5 && (i == 11 || i == 39))
            for (int k = 0; k < 12; ++k) slots.push_back(0);
    }
    return slots;
}

void store_options(Archive& ar, int version, std::int32_t group_texts) {
    const std::vector<int> slots = option_slots(version);
    ar.WriteI32(static_cast<std::int32_t>(slots.size()));
    for (int item : slots) {
        std::int32_t v = 0;
        if (item == 33 || item == 39 || item == 40 || item == 43) v = 1;
        if (item == 51) v = group_texts;
        ar.WriteI32(v);
    }
}

BlockOptions load_options(Archive& ar, int version) {
    BlockOptions options;
    const std::int32_t n = read_count(ar, 4);
    const std::vector<int> slots = option_slots(version);
    std::int32_t left = n;
    for (std::size_t s = 0; s < slots.size() && left > 0; ++s) {
        const int item = slots[s];
        // The seven parts of the revision date come together or not at all.
        if (item == 18) {
            if (left < 7) {
                s += 6;
                continue;
            }
        }
        const std::int32_t v = ar.ReadI32();
        --left;
        if (item > 0) options.item[static_cast<std::size_t>(item)] = v;
    }
    skip_ints(ar, left);
    return options;
}

// A category set of `types` entries, read past.
void skip_category_set(Archive& ar, int version, std::int32_t types, bool codes) {
    for (std::int32_t i = 0; i < types; ++i) {
        const std::int32_t labels = read_count(ar, 4);
        if (labels == 0) return;
        (void)archive_read_string(ar);
        if (types > 11 || version == 5) (void)archive_read_string(ar);
        if (codes) (void)ar.ReadI32();
        for (std::int32_t l = 0; l < labels; ++l) {
            (void)archive_read_string(ar);
            if (codes && (version == 5 || l < 32)) (void)ar.ReadI32();
        }
    }
}

// The results section, read past; returns the project count of a version 3 or 4 table (0
// when there is none).
std::int32_t skip_results(Archive& ar, int version) {
    if (version == 5) {
        const std::int32_t projects = read_count(ar, 4);
        if (projects == 0) return 0;
        const std::int32_t columns = read_count(ar, 1);
        const std::int32_t types = read_count(ar, 1);
        (void)ar.ReadI32();  // value column count
        for (std::int32_t p = 0; p < projects; ++p) {
            if (static_cast<std::uint64_t>(columns) * 8 > ar.remaining()) damaged();
            ar.Skip(static_cast<std::size_t>(columns) * 8);
            if (types > 0) skip_ints(ar, types);
            (void)archive_read_string(ar);
        }
        skip_ints(ar, static_cast<std::int64_t>(projects) * 4);
        skip_strings(ar, columns);
        std::vector<std::int32_t> label_counts;
        for (std::int32_t t = 0; t < types; ++t) label_counts.push_back(read_count(ar, 4));
        for (std::int32_t t = 0; t < types; ++t) {
            (void)archive_read_string(ar);
            skip_strings(ar, label_counts[static_cast<std::size_t>(t)]);
        }
        return 0;
    }
    const std::int32_t projects = read_count(ar, 1);
    const std::int32_t columns = read_count(ar, 1);
    if (projects == 0 || columns == 0) return 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(projects) * static_cast<std::uint64_t>(columns) * 8;
    if (bytes > ar.remaining()) damaged();
    ar.Skip(static_cast<std::size_t>(bytes));
    return projects;
}

bool has_custom_attributes(const Portfolio& p) {
    if (p.attribute_names.empty()) return false;  // never set: the defaults
    if (p.attribute_names.size() != 3) return true;
    for (int i = 0; i < 3; ++i)
        if (p.attribute_names[static_cast<std::size_t>(i)] != kDefaultAttributes[i]) return true;
    return false;
}

}  // namespace

bool portfolio_has_content(const Portfolio& p) {
    return !p.groups.empty() || has_custom_attributes(p) || !p.Database.dataSourceName.empty();
}

void store_portfolio_block(const Portfolio& p, Archive& ar, int version) {
    ar.WriteI32(static_cast<std::int32_t>(p.groups.size()));
    ar.WriteI32(kCategoryTypes);
    for (const PortfolioGroup& g : p.groups) {
        ar.WriteI32(0);  // elements
        ar.WriteI32(g.model_key);
        ar.WriteI32(g.kind);  // model ID
        for (int i = 0; i < 3; ++i) ar.WriteI32(0);
        archive_write_string(ar, "");
        archive_write_string(ar, "");
        for (int i = 0; i < kCategoryTypes; ++i) ar.WriteI32(-1);
        archive_write_string(ar, g.name);
    }
    for (int i = 0; i < 3; ++i) ar.WriteI32(0);
    if (version < 3) return;
    ar.WriteI32(0);  // modified at
    ar.WriteI32(p.key);
    std::vector<std::string> attributes = p.attribute_names;
    if (attributes.empty()) attributes.assign(std::begin(kDefaultAttributes), std::end(kDefaultAttributes));
    ar.WriteI32(static_cast<std::int32_t>(attributes.size()));
    for (const std::string& a : attributes) {
        ar.WriteU32(0);
        archive_write_string(ar, a);
    }
    // No results.
    ar.WriteI32(0);
    if (version < 5) ar.WriteI32(0);
    store_options(ar, version, version >= 4 ? 1 : 0);
    ar.WriteI32(0);  // an empty category set
    p.Database.Write(ar);
    ar.WriteI32(0);  // project entries
    for (int i = 0; i < 4; ++i) archive_write_string(ar, "");
    ar.WriteI32(0);  // project code entries
    ar.WriteI32(0);  // their flag
    ar.WriteI32(0);  // end statuses
    ar.WriteI32(0);  // open statuses
    if (version >= 4)
        for (std::size_t g = 0; g < p.groups.size(); ++g) {
            archive_write_string(ar, "");
            archive_write_string(ar, "");
        }
    if (version == 5) {
        ar.WriteI32(kCategoryTypes);
        for (int i = 0; i < kCategoryTypes; ++i) {
            archive_write_string(ar, "");
            ar.WriteI32(0);
        }
        // No status rows or columns.
    }
}

void load_portfolio_block(Portfolio& p, Archive& ar, int version, bool category_codes) {
    p.Reset();
    const std::int32_t groups = read_count(ar, 4);
    const std::int32_t types = ar.ReadI32();
    if (types < 0 || types > kCategoryTypes) damaged();
    for (std::int32_t g = 0; g < groups; ++g) {
        PortfolioGroup group;
        const std::int32_t elements = read_count(ar, 4);
        group.model_key = ar.ReadI32();
        group.kind = ar.ReadI32();
        skip_ints(ar, 3);
        (void)archive_read_string(ar);
        (void)archive_read_string(ar);
        skip_ints(ar, types);
        group.name = archive_read_string(ar);
        for (std::int32_t e = 0; e < elements; ++e) {
            const std::int32_t paths = read_count(ar, 16);
            skip_strings(ar, paths * 4);
            skip_ints(ar, 2);
            skip_strings(ar, 2);
            skip_ints(ar, 1 + types);
        }
        p.groups.push_back(std::move(group));
    }
    skip_ints(ar, 3);
    if (version < 3) return;
    (void)ar.ReadI32();  // modified at
    p.key = ar.ReadI32();
    const std::int32_t attributes = read_count(ar, 8);
    for (std::int32_t a = 0; a < attributes; ++a) {
        (void)ar.ReadU32();
        p.attribute_names.push_back(archive_read_string(ar));
    }
    const std::int32_t old_projects = skip_results(ar, version);
    const BlockOptions options = load_options(ar, version);
    skip_category_set(ar, version, types, category_codes);
    p.Database.Read(ar);
    skip_strings(ar, read_count(ar, 4));
    if (options.item[33] != 0) skip_strings(ar, 2);
    if (options.item[39] != 0) skip_strings(ar, 2);
    if (old_projects != 0 && options.item[40] != 0) skip_ints(ar, static_cast<std::int64_t>(old_projects) * types);
    if (category_codes) {
        skip_strings(ar, read_count(ar, 4));
        (void)ar.ReadI32();
    }
    if (options.item[43] != 0) {
        skip_strings(ar, read_count(ar, 4));
        skip_strings(ar, read_count(ar, 4));
    }
    if (options.item[51] != 0) skip_strings(ar, groups * 2);
    if (version == 5) {
        const std::int32_t selections = read_count(ar, 8);
        for (std::int32_t i = 0; i < selections; ++i) {
            (void)archive_read_string(ar);
            (void)ar.ReadI32();
        }
        const std::int32_t rows = options.item[52], columns = options.item[53];
        if (rows < 0 || columns < 0) damaged();
        skip_strings(ar, rows);
        skip_strings(ar, columns);
        if (rows != 0) skip_ints(ar, static_cast<std::int64_t>(rows) * columns);
    }
}

void register_portfolio_block() {
    BlockKind kind;
    kind.block_type = kBlockPortfolio;
    kind.block_count = [](const CJovDoc&) { return portfolio_has_content(the_portfolio) ? 1 : 0; };
    kind.describe_block = [](CJovDoc& w, DirectoryEntry& e, int) {
        e.name_text = the_portfolio.name.empty() ? w.portfolioName : the_portfolio.name;
        e.key = the_portfolio.key;
    };
    kind.store_block = [](CJovDoc& w, Archive& ar, DirectoryEntry&, int) {
        store_portfolio_block(the_portfolio, ar, w.fileVersion);
    };
    kind.load_block = [](CJovDoc& w, Archive& ar, DirectoryEntry& e) {
        // A file read for an import keeps its portfolio to itself.
        Portfolio other;
        Portfolio& target = w.opening != 0 ? the_portfolio : other;
        load_portfolio_block(target, ar, w.fileVersion, w.formatSwitch1 != 0);
        target.name = e.name_text;
    };
    // A workspace being opened starts with an empty definition.
    kind.begin_pass = [](CJovDoc& w, bool storing) {
        if (!storing && w.opening != 0) the_portfolio.Reset();
    };
    register_block_kind(std::move(kind));
}

}  // namespace jov

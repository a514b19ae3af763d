// The portfolio block of the workspace file, against bytes laid out by hand: what a version 5
// and a version 4 block of the default portfolio hold, a version 4 block from a fuller writer
// (groups with elements, a results table, categories, status lists and group texts) read to its
// last byte, and a block cut short refused.
#include "portfolio/portfolio_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/archive.h"
#include "portfolio/portfolio.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian pieces as the layout names them.
struct Builder {
    Bytes b;
    Builder& i(std::int32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    Builder& str(const std::string& t) {
        i(static_cast<std::int32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    Builder& d(double v) {
        std::uint64_t bits;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof v);
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>((bits >> (8 * k)) & 0xFF));
        return *this;
    }
    Builder& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

Bytes record_bytes(const DatabaseInfo& info) {
    Archive ar;
    info.Write(ar);
    return ar.bytes();
}

Bytes store(const Portfolio& p, int version) {
    Archive ar;
    store_portfolio_block(p, ar, version);
    return ar.bytes();
}

// The option list of a writer: N items, items 33, 39, 40 and 43 set, item 51 as given; before
// version 5 the two runs of 12 after items 11 and 39.
void options(Builder& out, int version, std::int32_t group_texts) {
    out.i(version == 5 ? 53 : 77);
    for (int item = 1; item <= 53; ++item) {
        out.i(item == 33 || item == 39 || item == 40 || item == 43 ? 1 : item == 51 ? group_texts : 0);
        if (version < 5 && (item == 11 || item == 39))
            for (int k = 0; k < 12; ++k) out.i(0);
    }
}

Portfolio linked_portfolio() {
    Portfolio p;
    p.key = 77;
    p.Database.dataSourceName = "Sales DB";
    p.Database.userName = "ana";
    p.Database.password = "never stored";
    p.Database.driverType = kDriverOracle;
    p.Database.fieldNames[kModelIdField] = "ModelID";
    return p;
}

TEST(PortfolioBlock, AVersion5BlockOfADataSourceOnly) {
    const Portfolio p = linked_portfolio();
    EXPECT_TRUE(portfolio_has_content(p));
    Builder want;
    want.i(0).i(12).i(0).i(0).i(0);           // no groups; T; fields of item 4
    want.i(0).i(77);                          // modified at, key
    want.i(3).i(0).str("NPV").i(0).str("Development Costs").i(0).str("Development Success");
    want.i(0);                                // no results
    options(want, 5, 1);
    want.i(0);                                // category set
    DatabaseInfo without_password = p.Database;
    without_password.password.clear();
    want.raw(record_bytes(without_password));
    want.i(0).str("").str("").str("").str(""); // project entries, four texts
    want.i(0).i(0).i(0).i(0);                 // code entries and flag, two status lists
    want.i(12);
    for (int k = 0; k < 12; ++k) want.str("").i(0);
    EXPECT_EQ(store(p, 5), want.b);

    Portfolio back;
    Archive in(want.b, 5);
    load_portfolio_block(back, in, 5, true);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back.key, 77);
    EXPECT_EQ(back.Database.dataSourceName, "Sales DB");
    EXPECT_EQ(back.Database.userName, "ana");
    EXPECT_EQ(back.Database.password, "");
    EXPECT_EQ(back.Database.driverType, kDriverOracle);
    EXPECT_EQ(back.attribute_names, (std::vector<std::string>{"NPV", "Development Costs", "Development Success"}));
}

TEST(PortfolioBlock, AVersion4BlockWritesTwoZerosForResultsAndTheLongOptionList) {
    Portfolio p = linked_portfolio();
    p.groups.push_back(PortfolioGroup{"Wells", 5, 12});
    Builder want;
    want.i(1).i(12);
    want.i(0).i(12).i(5).i(0).i(0).i(0).str("").str("");
    for (int k = 0; k < 12; ++k) want.i(-1);
    want.str("Wells");
    want.i(0).i(0).i(0).i(0).i(77);
    want.i(3).i(0).str("NPV").i(0).str("Development Costs").i(0).str("Development Success");
    want.i(0).i(0);
    options(want, 4, 1);
    want.i(0);
    DatabaseInfo without_password = p.Database;
    without_password.password.clear();
    want.raw(record_bytes(without_password));
    want.i(0).str("").str("").str("").str("").i(0).i(0).i(0).i(0);
    want.str("").str("");  // the group's two texts
    EXPECT_EQ(store(p, 4), want.b);
}

TEST(PortfolioBlock, AFullerVersion4BlockIsReadToItsEnd) {
    DatabaseInfo db;
    db.dataSourceName = "Field data";
    db.schema = "ops";
    Builder in;
    in.i(1).i(12);
    // Group: one element with two paths.
    in.i(1).i(0).i(3).i(1).i(2).i(0).str("n1").str("n2");
    for (int k = 0; k < 12; ++k) in.i(k);
    in.str("Wells");
    in.i(2);
    for (int path = 0; path < 2; ++path) in.str("file").str("C:").str("\\dir\\").str(".xls");
    in.i(1).i(2).str("P1,P2").str("Element").i(0);
    for (int k = 0; k < 12; ++k) in.i(-2);
    in.i(1).i(0).i(2);                      // item 4
    in.i(123).i(900);                       // modified at, key
    in.i(2).i(8).str("NPV").i(0).str("Reserves");
    in.i(2).i(1).d(1.5).d(2.5);             // a results table of 2 projects, 1 column
    options(in, 4, 1);
    // Category set with codes: type 0 with one label, then the end.
    in.i(1).str("Region").str("text").i(1).str("North").i(7).i(0);
    in.raw(record_bytes(db));
    in.i(1).str("entry");                   // project entries
    in.str("a3").str("a4").str("a1").str("a2");
    for (int k = 0; k < 12 * 2; ++k) in.i(k);  // project code lists: T types x 2 projects
    in.i(1).str("code entry").i(1);         // project code entries and flag
    in.i(1).str("Done").i(0);               // status lists
    in.str("t3").str("t4");                 // the group's texts
    Portfolio p;
    Archive ar(in.b, 4);
    load_portfolio_block(p, ar, 4, true);
    EXPECT_EQ(ar.remaining(), 0u);
    ASSERT_EQ(p.groups.size(), 1u);
    EXPECT_EQ(p.groups[0].name, "Wells");
    EXPECT_EQ(p.key, 900);
    EXPECT_EQ(p.attribute_names, (std::vector<std::string>{"NPV", "Reserves"}));
    EXPECT_EQ(p.Database.dataSourceName, "Field data");
    EXPECT_EQ(p.Database.schema, "ops");
}

TEST(PortfolioBlock, TheDefaultPortfolioHasNothingToKeep) {
    Portfolio p;
    EXPECT_FALSE(portfolio_has_content(p));
    p.attribute_names = {"NPV", "Development Costs", "Development Success"};
    EXPECT_FALSE(portfolio_has_content(p));
    p.attribute_names[1] = "Cost";
    EXPECT_TRUE(portfolio_has_content(p));
    p.attribute_names.pop_back();
    p.attribute_names[1] = "Development Costs";
    EXPECT_TRUE(portfolio_has_content(p));
}

TEST(PortfolioBlock, ABlockCutShortIsRefused) {
    Portfolio p = linked_portfolio();
    p.groups.push_back(PortfolioGroup{"Wells", 5, 12});
    const Bytes full = store(p, 5);
    for (std::size_t n = 0; n < full.size(); ++n) {
        Portfolio back;
        Archive ar(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), 5);
        bool refused = false;
        try {
            load_portfolio_block(back, ar, 5, true);
        } catch (const ArchiveError&) {
            refused = true;
        } catch (const JovError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << n;
    }
    // A count larger than the bytes left is refused before anything is read for it.
    Builder huge;
    huge.i(0x7FFFFFFF).i(12);
    Portfolio back;
    Archive ar(huge.b, 5);
    EXPECT_THROW(load_portfolio_block(back, ar, 5, true), ArchiveError);
}

}  // namespace
}  // namespace jov

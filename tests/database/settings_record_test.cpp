// The database-link settings record: its stored form byte for byte, reading shorter and
// longer sections, and the record's own operations.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "core/errors.h"
#include "platform/archive.h"
#include "workspace/database_settings.h"

namespace jov {
namespace {

// The stored form written by hand: little-endian int32s and counted texts.
struct Bytes {
    // The bytes are compared with those of Archive. Each method appends and returns the object, so
    // a stored form can be written as one chain.
    std::vector<std::uint8_t> b;
    Bytes& i32(std::int32_t v) {
        // Unsigned, so that shifting a negative value is well defined: -1 becomes four bytes FF,
        // and 18 becomes 12 00 00 00.
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
        return *this;
    }
    Bytes& text(const std::string& s) {
        // The count is in bytes, not characters, and no terminator follows: "ann" takes seven
        // bytes, an empty text four zero bytes.
        i32(static_cast<std::int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& texts(int n, const std::string& s = "") {
        for (int k = 0; k < n; ++k) text(s);
        return *this;
    }
};

std::vector<std::uint8_t> written(const DatabaseInfo& info) {
    Archive ar;
    info.Write(ar);
    return ar.bytes();
}

// The second argument is the record read into. What the bytes do not hold keeps the value given
// there, which the tests of short sections rely on. Nothing may be left over, so a reader that
// stops early fails here.
DatabaseInfo read_back(const std::vector<std::uint8_t>& bytes, DatabaseInfo info = {}) {
    Archive ar(bytes);
    info.Read(ar);
    EXPECT_EQ(ar.remaining(), 0u);
    return info;
}

// The sections of a default record after section 1.
Bytes& default_tail(Bytes& b) {
    // Each section starts with the number of its items. This one and the next hold texts, sixteen
    // field names and four export columns.
    b.i32(16).texts(16).i32(4).texts(4);          // field names, export columns
    // Seven items: six flags, then the number of group modes, which is 0 here.
    b.i32(7).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);  // flags, no group modes
    // Two items: driverType -1 and recordIdSource 0.
    b.i32(2).i32(-1).i32(0);                      // driver
    b.i32(0);                                     // reserved
    return b;
}

TEST(DatabaseInfoStoredForm, ANewRecordWritesTheDefaultsAndReadsThemBack) {
    DatabaseInfo info;
    Bytes expected;
    // Twelve items: nine texts and the counts of the three group lists. Those counts are stored as
    // texts inside the section, so an empty list still takes one item.
    expected.i32(12).texts(9).text("0").text("0").text("0");
    default_tail(expected);
    EXPECT_EQ(written(info), expected.b);

    const DatabaseInfo back = read_back(expected.b);
    EXPECT_EQ(back.fieldNames, std::vector<std::string>(16));
    EXPECT_EQ(back.exportColumns, std::vector<std::string>(4));
    EXPECT_EQ(back.driverType, -1);
    EXPECT_EQ(back.connectionState, 2);
    EXPECT_EQ(back.catalogLoaded, 0);
    EXPECT_TRUE(back.groupExportTables.empty());
}

// A record with every part set, and its stored form written by hand.
DatabaseInfo full_record() {
    // Neighbouring texts differ, so two fields swapped in writing or reading would show up in the
    // bytes.
    DatabaseInfo info;
    info.dataSourceName = "Sales";
    info.userName = "ann";
    info.password = "secret";
    info.schema = "dbo";
    info.recordIdSequence = "seq";
    info.reservedText = "r";
    info.portfolioExportTable = "Exports";
    info.projectsTable = "Projects";
    info.reviewIndexTable = "Reviews";
    for (int i = 0; i < 16; ++i) info.fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
    // Five columns, one more than a new record has, to show that the list's length is stored and
    // not fixed.
    info.exportColumns = {"NPV|1", "Cost|2", "P|3", "Q|4", "Extra|5"};
    info.revisionTracking = 1;
    info.exportAppendMode = 2;
    info.reviewIndexConfigured = 1;
    info.catalogLoaded = 1;
    info.reviewCategoriesDefined = 1;
    info.revisionIdsAtProjectLevel = 1;
    info.groupExportTables = {"G1", "G2"};
    info.groupRecordIdSequences = {"S1", "S2"};
    info.groupProjectNameFields = {"N1", "N2"};
    info.groupAppendModes = {1, 0};
    info.driverType = 1;
    info.recordIdSource = 1;
    // This list and the five below it run in parallel, one element per table.
    info.tableNames = {"Data", "Fields"};
    info.hasModelId = {1, 0};
    info.hasProjectId = {1, 1};
    info.hasNodeId = {1, 0};
    info.revisionKinds = {-2, 2};
    info.hasReviewPeriod = {0, 1};
    info.columns = {"ModelID", "NodeID", "Price"};
    // Each number is an index into tableNames: ModelID and NodeID belong to Data, Price to Fields.
    info.columnTables = {0, 0, 1};
    info.reviewPeriodLabels = {"Q1", "Q2"};
    info.reviewPeriodCodes = {"1", "2"};
    info.reviewTagLabels = {"Final"};
    info.reviewTagCodes = {"7"};
    return info;
}

Bytes full_bytes() {
    Bytes b;
    // Eighteen items: nine texts and three group lists of one count and two texts each. The third
    // text, the password's place, is written empty.
    b.i32(18).text("Sales").text("ann").text("").text("dbo").text("seq").text("r").text("Exports")
        .text("Projects").text("Reviews");
    b.text("2").text("G1").text("G2").text("2").text("S1").text("S2").text("2").text("N1").text("N2");
    b.i32(16);
    for (const char* n : {"ModelID", "ProjectID", "NodeID", "Dims", "Rows", "Cols", "Data_", "RevisionID",
                          "RevisionDate", "RunDate", "RecordID", "Str_", "ReviewPeriod", "ReviewTag",
                          "NonPrjSpecRevID", "Cat_"})
        b.text(n);
    b.i32(5).text("NPV|1").text("Cost|2").text("P|3").text("Q|4").text("Extra|5");
    // Nine items: the six flags, the group count 2 and the two group modes.
    b.i32(9).i32(1).i32(2).i32(1).i32(1).i32(1).i32(1).i32(2).i32(1).i32(0);
    b.i32(2).i32(1).i32(1);
    b.i32(0);
    // The catalog is stored table by table, not list by list: the name, then its model, project
    // and node flags, its revision kind and its review period flag.
    b.i32(2).text("Data").i32(1).i32(1).i32(1).i32(-2).i32(0).text("Fields").i32(0).i32(1).i32(0).i32(2).i32(1);
    // Each column name is followed by the index of its table.
    b.i32(3).text("ModelID").i32(0).text("NodeID").i32(0).text("Price").i32(1);
    // Four lists, each with its own count: period labels, period codes, tag labels and tag codes.
    b.i32(2).text("Q1").text("Q2").i32(2).text("1").text("2").i32(1).text("Final").i32(1).text("7");
    return b;
}

TEST(DatabaseInfoStoredForm, AFullRecordKeepsItsBytesAndTheCatalogAndCategoriesReadBack) {
    const DatabaseInfo info = full_record();
    EXPECT_EQ(written(info), full_bytes().b);

    DatabaseInfo back = read_back(full_bytes().b);
    DatabaseInfo expected = full_record();
    expected.password.clear();  // never stored
    // Writing both records again compares their stored fields in one step; the checks below name
    // single lists, so that a failure points to the field.
    EXPECT_EQ(written(back), written(expected));
    EXPECT_EQ(back.password, "");
    EXPECT_EQ(back.tableNames, expected.tableNames);
    EXPECT_EQ(back.revisionKinds, expected.revisionKinds);
    EXPECT_EQ(back.columnTables, expected.columnTables);
    EXPECT_EQ(back.reviewTagCodes, expected.reviewTagCodes);
    EXPECT_EQ(back.groupAppendModes, expected.groupAppendModes);
    EXPECT_EQ(back.exportColumns, expected.exportColumns);
}

// The password is looked for anywhere in the written bytes, not just in its own place. Reading
// still accepts a text there.
TEST(DatabaseInfoStoredForm, ThePasswordIsNeverWritten) {
    DatabaseInfo info;
    info.dataSourceName = "x";
    info.password = "p;w}d";
    const std::vector<std::uint8_t> bytes = written(info);
    const std::string s(bytes.begin(), bytes.end());
    EXPECT_EQ(s.find("p;w}d"), std::string::npos);
    // A file written before, with a password in it, still gives the session its password.
    Bytes old;
    // The same twelve items as a new record's, with the third text filled.
    old.i32(12).text("x").text("u").text("old pw").texts(6).text("0").text("0").text("0");
    default_tail(old);
    EXPECT_EQ(read_back(old.b).password, "old pw");
}

TEST(DatabaseInfoStoredForm, WithoutCatalogOrCategoriesThoseSectionsAreNeitherWrittenNorRead) {
    // Only the two flags are cleared; the lists stay filled, so it is the flags that decide
    // whether the sections are written.
    DatabaseInfo info = full_record();
    info.catalogLoaded = 0;
    info.reviewCategoriesDefined = 0;
    Bytes expected;
    expected.i32(18).text("Sales").text("ann").text("").text("dbo").text("seq").text("r").text("Exports")
        .text("Projects").text("Reviews");
    expected.text("2").text("G1").text("G2").text("2").text("S1").text("S2").text("2").text("N1").text("N2");
    const std::vector<std::uint8_t> bytes = written(info);
    // Sections 1 and 2 are as in the full form; the flags say 0, and nothing follows section 5.
    Bytes flags;
    flags.i32(9).i32(1).i32(2).i32(1).i32(0).i32(0).i32(1).i32(2).i32(1).i32(0).i32(2).i32(1).i32(1).i32(0);
    // Guards the next line, which steps back from the end by the length of flags: fourteen int32s,
    // 56 bytes.
    ASSERT_GE(bytes.size(), flags.b.size());
    EXPECT_TRUE(std::equal(flags.b.begin(), flags.b.end(), bytes.end() - static_cast<long>(flags.b.size())));

    // Reading such a form leaves the record's catalog and categories as they were.
    DatabaseInfo target;
    target.tableNames = {"kept"};
    target.reviewTagLabels = {"kept too"};
    const DatabaseInfo back = read_back(bytes, target);
    EXPECT_EQ(back.tableNames, std::vector<std::string>{"kept"});
    EXPECT_EQ(back.reviewTagLabels, std::vector<std::string>{"kept too"});
}

TEST(DatabaseInfoStoredForm, ShorterAndLongerSectionsReadWhatTheyHold) {
    // Section 1 with nine items: the group lists stay. Section 2 with 20 names: four skipped.
    Bytes b;
    // Nine items end the section before the group counts.
    b.i32(9).text("DS").texts(8);
    b.i32(20);
    for (int i = 0; i < 20; ++i) b.text("F" + std::to_string(i));
    // A single stored column replaces the four empty ones of a new record.
    b.i32(1).text("E");
    b.i32(3).i32(1).i32(2).i32(1);  // three flags only: catalogLoaded keeps its value
    b.i32(3).i32(4).i32(1).i32(99);  // driver, source and an item unknown here
    b.i32(2).i32(5).i32(6);          // reserved items are skipped
    DatabaseInfo target;
    target.groupExportTables = {"stays"};
    const DatabaseInfo back = read_back(b.b, target);
    EXPECT_EQ(back.dataSourceName, "DS");
    EXPECT_EQ(back.groupExportTables, std::vector<std::string>{"stays"});
    // F15 is the sixteenth and last name kept; F16 to F19 are read past so that the next section
    // starts in the right place.
    EXPECT_EQ(back.fieldNames[15], "F15");
    EXPECT_EQ(back.exportColumns, std::vector<std::string>{"E"});
    EXPECT_EQ(back.revisionTracking, 1);
    EXPECT_EQ(back.exportAppendMode, 2);
    EXPECT_EQ(back.reviewIndexConfigured, 1);
    // Because this stays 0, no catalog section is expected after the reserved items.
    EXPECT_EQ(back.catalogLoaded, 0);
    EXPECT_EQ(back.driverType, 4);
    EXPECT_EQ(back.recordIdSource, 1);

    // Section 2 with ten names sets those and keeps the other six.
    Bytes c;
    c.i32(12).texts(9).text("0").text("x").text("0");  // a count text that is no number reads as 0
    c.i32(10);
    for (int i = 0; i < 10; ++i) c.text("N" + std::to_string(i));
    c.i32(0);
    // Three sections in one line: seven flag items, two driver items and an empty reserved
    // section.
    c.i32(7).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(2).i32(-1).i32(0).i32(0);
    DatabaseInfo named;
    // Index 12 lies beyond the ten stored names, so the value set here must survive the read.
    named.fieldNames[12] = "Twelve";
    const DatabaseInfo back2 = read_back(c.b, named);
    EXPECT_EQ(back2.fieldNames[9], "N9");
    EXPECT_EQ(back2.fieldNames[12], "Twelve");
    EXPECT_TRUE(back2.groupRecordIdSequences.empty());
}

TEST(DatabaseInfoStoredForm, HostileTextsRoundTripUnchanged) {
    const std::string long_text(10000, 'z');
    // The last short text is split before its final e, because a hex escape takes in every hex
    // digit that follows and would swallow that letter.
    const std::vector<std::string> values = {"O'Brien", "a;b", "-- x", "100%", "a_b", "\"q\"",
                                             "Gr\xc3\xbc\xc3\x9f" "e", long_text};
    for (const std::string& v : values) {
        DatabaseInfo info;
        info.dataSourceName = v;
        info.userName = v;
        info.schema = v;
        info.fieldNames[kNodeIdField] = v;
        info.exportColumns[0] = v;
        info.catalogLoaded = 1;
        info.tableNames = {v};
        // One table, so each of the parallel lists needs exactly one element.
        info.hasModelId = info.hasProjectId = info.hasNodeId = info.revisionKinds = info.hasReviewPeriod = {0};
        info.columns = {v};
        info.columnTables = {0};
        // Texts of the group and review lists may hold at most 4095 bytes, as the next test shows
        // with 4096. The long text of 10000 therefore goes only through the other fields.
        if (v.size() <= 4095) {
            info.groupExportTables = {v};
            info.reviewCategoriesDefined = 1;
            info.reviewPeriodLabels = {v};
            info.reviewPeriodCodes = {"1"};
        }
        const DatabaseInfo back = read_back(written(info));
        EXPECT_EQ(back.dataSourceName, v);
        EXPECT_EQ(back.userName, v);
        EXPECT_EQ(back.schema, v);
        EXPECT_EQ(back.fieldNames[kNodeIdField], v);
        EXPECT_EQ(back.exportColumns[0], v);
        EXPECT_EQ(back.tableNames, std::vector<std::string>{v});
        EXPECT_EQ(back.columns, std::vector<std::string>{v});
        EXPECT_EQ(back.groupExportTables, info.groupExportTables);
        EXPECT_EQ(back.reviewPeriodLabels, info.reviewPeriodLabels);
    }
}

// A group text of 4096 bytes is refused in both directions, each with its own message.
TEST(DatabaseInfoStoredForm, ListTextsOverTheArchiveLimitStopWithItsErrors) {
    DatabaseInfo info;
    info.groupExportTables = {std::string(4096, 'g')};
    Archive ar;
    // Caught by hand because the message is compared too; FAIL leaves the test if nothing was
    // thrown.
    try {
        info.Write(ar);
        FAIL() << "written";
    } catch (const JovError& e) {
        EXPECT_STREQ(e.what(), "String too long writing archive");
    }
    Bytes b;
    // Thirteen items: nine texts, the count "1" and the one group text. The form is built by hand,
    // since the writer refuses such a text.
    b.i32(13).texts(9).text("1");
    b.i32(4096);
    b.b.insert(b.b.end(), 4096, 'g');
    Archive in(b.b);
    DatabaseInfo target;
    try {
        target.Read(in);
        FAIL() << "read";
    } catch (const JovError& e) {
        EXPECT_STREQ(e.what(), "String too long reading archive");
    }
    // What was read before the failure keeps its new value.
    EXPECT_EQ(target.groupExportTables.size(), 1u);
}

TEST(DatabaseInfoStoredForm, DamagedCountsAreRefusedBeforeAnythingIsAllocated) {
    // A negative count and the largest int32, each as the very first number of the record.
    for (std::int32_t bad : {-1, 0x7FFFFFFF}) {
        Bytes b;
        b.i32(bad);
        Archive in(b.b);
        DatabaseInfo target;
        EXPECT_ANY_THROW(target.Read(in)) << bad;
    }
    Bytes c;
    // The section has twelve items, but its first group list claims two billion.
    c.i32(12).texts(9).text("2000000000");
    Archive in(c.b);
    DatabaseInfo target;
    EXPECT_ANY_THROW(target.Read(in));
}

// Reset drops what belongs to the loaded catalog and sets connectionState back to 2. Names, flags,
// group lists and review categories were set by the user and stay.
TEST(DatabaseInfo, ResetAndClearKeepTheSettings) {
    DatabaseInfo info = full_record();
    // Set to another value first, so that the 2 below can only come from Reset.
    info.connectionState = 1;
    info.Reset();
    EXPECT_EQ(info.connectionState, 2);
    EXPECT_EQ(info.catalogLoaded, 0);
    EXPECT_TRUE(info.tableNames.empty());
    EXPECT_TRUE(info.columns.empty());
    EXPECT_TRUE(info.hasNodeId.empty());
    EXPECT_TRUE(info.columnTables.empty());
    EXPECT_EQ(info.dataSourceName, "Sales");
    EXPECT_EQ(info.fieldNames[kModelIdField], "ModelID");
    EXPECT_EQ(info.revisionTracking, 1);
    EXPECT_EQ(info.reviewIndexConfigured, 1);
    EXPECT_EQ(info.groupExportTables.size(), 2u);
    EXPECT_EQ(info.reviewPeriodLabels.size(), 2u);
}

// A name is reserved when it equals one of certain field names of the record, case included:
// "modelid" is not. NodeID and Dims count only with the second argument set; ReviewTag and the
// prefix Data_ do not count even then.
TEST(DatabaseInfo, ReservedFieldNames) {
    DatabaseInfo info = full_record();
    struct Case {
        const char* name;
        int with_node;
        int expected;
    } cases[] = {
        {"NodeID", 0, 0}, {"NodeID", 1, 1}, {"ReviewTag", 0, 0}, {"ReviewTag", 1, 0}, {"ModelID", 0, 1},
        {"RunDate", 0, 1}, {"RecordID", 0, 1}, {"ReviewPeriod", 0, 1}, {"Dims", 1, 1}, {"Dims", 0, 0},
        {"modelid", 0, 0}, {"Data_", 1, 0}, {"NonPrjSpecRevID", 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(info.IsReservedFieldName(c.name, c.with_node), c.expected) << c.name;
}

// The first argument picks the part between bars to group by. By part 1, A is at columns 0 and 2,
// B at 1 and 5, C at 4, and column 3 is left out for its empty value. counts 2, 2, 1 cut order 0,
// 2, 1, 5, 4 into those groups.
TEST(DatabaseInfo, GroupExportColumnsGroupsEqualValuesInOrderOfFirstAppearance) {
    DatabaseInfo info;
    info.exportColumns = {"c0|A", "c1|B", "c2|A", "c3|", "c4|C", "c5|B"};
    std::vector<std::string> values;
    std::vector<std::int32_t> counts, order;
    EXPECT_EQ(info.GroupExportColumns(1, values, &counts, order), 3);
    EXPECT_EQ(values, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 2, 1}));
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 2, 1, 5, 4}));

    // Without a bar, part 0 is the whole text.
    info.exportColumns = {"A", "B", "A"};
    EXPECT_EQ(info.GroupExportColumns(0, values, &counts, order), 2);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 2, 1}));
}

// Counts the columns of one table that begin with the prefix. Upper and lower case matter for
// both: data_003 is not counted, and a table named "data" is not found. The second Data_001
// belongs to Fields and counts there only.
TEST(DatabaseInfo, CountPrefixedColumnsOfALoadedCatalog) {
    DatabaseInfo info = full_record();
    info.columns = {"Data_001", "Data_002", "data_003", "Str_001", "Data_001"};
    info.columnTables = {0, 0, 0, 0, 1};
    EXPECT_EQ(info.CountPrefixedColumns("Data", "Data_"), 2);
    EXPECT_EQ(info.CountPrefixedColumns("Data", "Str_"), 1);
    EXPECT_EQ(info.CountPrefixedColumns("Fields", "Data_"), 1);
    EXPECT_EQ(info.CountPrefixedColumns("data", "Data_"), 0);
    // A catalog that failed to load is not tried again.
    info.catalogLoaded = 0;
    // The column lists are still filled at this point, yet the answer is 0: without a loaded
    // catalog they are not used.
    info.connectionState = 0;
    EXPECT_EQ(info.CountPrefixedColumns("Data", "Data_"), 0);
}

}  // namespace
}  // namespace jov

/*
 * Stores a DatabaseInfo as seven sections and reads them back, and answers questions about its
 * field names, catalog and export columns. Write and Read must go through the same items in the
 * same order, since nothing in the stored form names them. Two flags of section 3 decide whether
 * sections 6 and 7 are present, so they have to be read first. Counts and lengths that do not fit
 * the bytes left end the reading with an invalid-format error. The query methods work on the lists
 * in memory and do not load the catalog themselves.
 */
#include "workspace/database_settings.h"

#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "core/text_utilities.h"
#include "platform/archive.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

// Listed in the order of DatabaseFieldRole, so that a role is the index of its name: "Str_" stands
// at 11 for kStringFieldPrefix. A role moved or added there must be moved or added here.
const char* const kDefaultDatabaseFieldNames[kDatabaseFieldRoleCount] = {
    "ModelID", "ProjectID", "NodeID",   "Dims",     "Rows",         "Cols",      "Data_",           "RevisionID",
    "RevisionDate", "RunDate", "RecordID", "Str_", "ReviewPeriod", "ReviewTag", "NonPrjSpecRevID", "Cat_",
};

namespace {

// Items of the stored form's sections.
constexpr std::int32_t kFixedTexts = 9;
// These sizes tie Read to the totals Write puts down: 9 fixed texts and 3 list counts make its 12,
// 6 flags and 1 list count its 7. A new fixed item changes both sides.
constexpr std::int32_t kFixedFlags = 6;

[[noreturn]] void damaged() { raise_engine_error(kErrInvalidFileFormat); }

// A count read from the file, checked against the bytes left (each item takes at least
// `item_size` bytes), so that a damaged count cannot ask for a huge list.
std::size_t read_count(Archive& ar, std::size_t item_size) {
    const std::int32_t n = ar.ReadI32();
    // The sign is tested before the cast, which would turn a negative count into a huge one.
    // Dividing the bytes left avoids the overflow a multiplication could have: with 100 bytes left
    // and items of 24, a count of 4 passes and 5 does not.
    if (n < 0 || static_cast<std::size_t>(n) > ar.remaining() / item_size) damaged();
    return static_cast<std::size_t>(n);
}

// The texts of the fixed fields, the field names, the export columns and the catalog are
// kept whole, whatever their length; the list texts go through the workspace's 4095-byte
// archive strings.
void write_text(Archive& ar, const std::string& text) {
    // A four-byte length and then the bytes, with no terminator: "abc" takes 7 bytes and an empty
    // text 4, which is why Read counts texts at 4 bytes each.
    ar.WriteU32(static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) ar.Write(text.data(), text.size());
}

std::string read_text(Archive& ar) {
    const std::uint32_t length = ar.ReadU32();
    // Checked before the string is made, so that a damaged length cannot cause a huge allocation.
    if (length > ar.remaining()) damaged();
    std::string text(length, '\0');
    if (length != 0) ar.Read(text.data(), length);
    return text;
}

// Steps over a text in the form of write_text without building it; Read uses it for items beyond
// those it knows.
void skip_text(Archive& ar) {
    const std::uint32_t length = ar.ReadU32();
    if (length > ar.remaining()) damaged();
    ar.Skip(length);
}

void write_list(Archive& ar, const std::vector<std::string>& list) {
    // Writes no count of its own. The caller puts it first, as a text in section 1 and as a number
    // in section 7.
    for (const std::string& t : list) archive_write_string(ar, t);
}

// The count text of a group list: its decimal value, 0 when it is not a number.
std::size_t count_text_value(const std::string& text, Archive& ar) {
    // strtol stops at the first character that is not a digit, so "12abc" counts as 12, while "x"
    // and "-3" give an empty list.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v <= 0) return 0;
    if (static_cast<unsigned long>(v) > ar.remaining() / 4) damaged();
    return static_cast<std::size_t>(v);
}

}  // namespace

void DatabaseInfo::Write(Archive& ar) const {
    // Section 1: texts and the group export rows.
    const auto g1 = static_cast<std::int32_t>(groupExportTables.size());
    const auto g2 = static_cast<std::int32_t>(groupRecordIdSequences.size());
    const auto g3 = static_cast<std::int32_t>(groupProjectNameFields.size());
    // The total covers the 9 fixed texts, the 3 count texts and the rows of the lists: with two
    // rows in each list it is 18. Read needs it to find the end of the section.
    ar.WriteI32(12 + g1 + g2 + g3);
    write_text(ar, dataSourceName);
    write_text(ar, userName);
    // The empty text keeps the third place filled, because Read assigns the fixed texts by
    // position.
    write_text(ar, std::string());  // the password is never stored
    for (const std::string* t : {&schema, &recordIdSequence, &reservedText, &portfolioExportTable, &projectsTable,
                                 &reviewIndexTable})
        write_text(ar, *t);
    archive_write_string(ar, std::to_string(g1));
    write_list(ar, groupExportTables);
    archive_write_string(ar, std::to_string(g2));
    write_list(ar, groupRecordIdSequences);
    archive_write_string(ar, std::to_string(g3));
    write_list(ar, groupProjectNameFields);

    // Section 2: field names and export columns.
    ar.WriteI32(kDatabaseFieldRoleCount);
    // Exactly 16 names go out to match the count above: missing ones as empty texts, entries past
    // the 16th not at all.
    for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
        write_text(ar, i < static_cast<int>(fieldNames.size()) ? fieldNames[static_cast<std::size_t>(i)] : std::string());
    ar.WriteI32(static_cast<std::int32_t>(exportColumns.size()));
    for (const std::string& t : exportColumns) write_text(ar, t);

    // Section 3: flags and the group append modes.
    const auto g4 = static_cast<std::int32_t>(groupAppendModes.size());
    // Six flags, the count of modes and the modes themselves: three modes make 10.
    ar.WriteI32(7 + g4);
    // The order is that of the flags array in Read, not that of the members in the struct.
    for (std::int32_t v : {revisionTracking, exportAppendMode, reviewIndexConfigured, catalogLoaded,
                           reviewCategoriesDefined, revisionIdsAtProjectLevel})
        ar.WriteI32(v);
    ar.WriteI32(g4);
    for (std::int32_t v : groupAppendModes) ar.WriteI32(v);

    // Section 4: driver. Section 5: nothing.
    ar.WriteI32(2);
    ar.WriteI32(driverType);
    ar.WriteI32(recordIdSource);
    // Section 5 is still present as a zero count, so that Read finds section 6 in its place.
    ar.WriteI32(0);

    // Section 6: the catalog.
    if (catalogLoaded != 0) {
        // A parallel list shorter than the names gives 0 for the rows it lacks, so each stored row
        // is complete.
        auto at = [](const std::vector<std::int32_t>& v, std::size_t i) { return i < v.size() ? v[i] : 0; };
        ar.WriteI32(static_cast<std::int32_t>(tableNames.size()));
        for (std::size_t i = 0; i < tableNames.size(); ++i) {
            write_text(ar, tableNames[i]);
            ar.WriteI32(at(hasModelId, i));
            ar.WriteI32(at(hasProjectId, i));
            ar.WriteI32(at(hasNodeId, i));
            ar.WriteI32(at(revisionKinds, i));
            ar.WriteI32(at(hasReviewPeriod, i));
        }
        ar.WriteI32(static_cast<std::int32_t>(columns.size()));
        for (std::size_t i = 0; i < columns.size(); ++i) {
            write_text(ar, columns[i]);
            ar.WriteI32(at(columnTables, i));
        }
    }

    // Section 7: the review-index categories.
    if (reviewCategoriesDefined != 0) {
        // Read walks the four lists in this same order; each has its own count.
        for (const auto* list : {&reviewPeriodLabels, &reviewPeriodCodes, &reviewTagLabels, &reviewTagCodes}) {
            ar.WriteI32(static_cast<std::int32_t>(list->size()));
            write_list(ar, *list);
        }
    }
}

// Fills the members directly, so an error part-way leaves the sections before it already replaced.
// Items missing from the fixed texts, names, flags or driver settings keep the values the object
// had. The catalog and category lists are likewise left as they were when their flag is 0.
void DatabaseInfo::Read(Archive& ar) {
    // Section 1.
    {
        const std::size_t count = read_count(ar, 4);
        std::string* fixed[kFixedTexts] = {&dataSourceName, &userName,      &password,
                                           &schema,         &recordIdSequence, &reservedText,
                                           &portfolioExportTable, &projectsTable, &reviewIndexTable};
        std::size_t item = 0;
        for (; item < count && item < static_cast<std::size_t>(kFixedTexts); ++item) *fixed[item] = read_text(ar);
        // Items past the fixed texts start with the three group lists, each led by its count as
        // text. `item` counts these texts too, as they belong to the section's total.
        if (count > static_cast<std::size_t>(kFixedTexts)) {
            for (auto* list : {&groupExportTables, &groupRecordIdSequences, &groupProjectNameFields}) {
                const std::size_t n = count_text_value(archive_read_string(ar), ar);
                ++item;
                list->assign(n, std::string());
                for (std::string& t : *list) {
                    t = archive_read_string(ar);
                    ++item;
                }
            }
        }
        // Skips what the section holds beyond the known items: with a total of 20 and two rows in
        // each list, 9 + 3 + 6 = 18 are read and 2 skipped.
        for (; item < count; ++item) skip_text(ar);
    }

    // Section 2.
    {
        const std::size_t count = read_count(ar, 4);
        // Done whatever the stored count is, because FieldName indexes this list by role without a
        // check.
        fieldNames.resize(kDatabaseFieldRoleCount);
        for (std::size_t i = 0; i < count; ++i) {
            if (i < static_cast<std::size_t>(kDatabaseFieldRoleCount))
                fieldNames[i] = read_text(ar);
            else
                skip_text(ar);
        }
        const std::size_t n = read_count(ar, 4);
        // The stored count replaces the four entries the constructor makes, so the list may come
        // out shorter or longer.
        exportColumns.assign(n, std::string());
        for (std::string& t : exportColumns) t = read_text(ar);
    }

    // Section 3.
    {
        const std::size_t count = read_count(ar, 4);
        std::int32_t* flags[kFixedFlags] = {&revisionTracking, &exportAppendMode, &reviewIndexConfigured,
                                            &catalogLoaded, &reviewCategoriesDefined, &revisionIdsAtProjectLevel};
        std::size_t item = 0;
        for (; item < count && item < static_cast<std::size_t>(kFixedFlags); ++item) *flags[item] = ar.ReadI32();
        // A section with only the six flags has no mode list, and groupAppendModes then stays as
        // it was.
        if (item < count) {
            const std::size_t g4 = read_count(ar, 4);
            ++item;
            groupAppendModes.assign(g4, 0);
            for (std::int32_t& v : groupAppendModes) {
                v = ar.ReadI32();
                ++item;
            }
        }
        for (; item < count; ++item) (void)ar.ReadI32();
    }

    // Section 4.
    {
        const std::size_t count = read_count(ar, 4);
        // Each setting is read only when the count covers it; numbers after the second are read
        // and dropped.
        if (count > 0) driverType = ar.ReadI32();
        if (count > 1) recordIdSource = ar.ReadI32();
        for (std::size_t item = 2; item < count; ++item) (void)ar.ReadI32();
    }

    // Section 5: this program writes no items; any that are there are skipped as numbers.
    {
        const std::size_t count = read_count(ar, 4);
        for (std::size_t item = 0; item < count; ++item) (void)ar.ReadI32();
    }

    // Section 6.
    if (catalogLoaded != 0) {
        // A table takes at least 24 bytes: 4 for the length of its name and 20 for its five
        // numbers.
        const std::size_t t = read_count(ar, 24);
        tableNames.assign(t, std::string());
        // The five lists get the size of tableNames, so one index serves a table in all of them.
        for (auto* v : {&hasModelId, &hasProjectId, &hasNodeId, &revisionKinds, &hasReviewPeriod}) v->assign(t, 0);
        for (std::size_t i = 0; i < t; ++i) {
            tableNames[i] = read_text(ar);
            hasModelId[i] = ar.ReadI32();
            hasProjectId[i] = ar.ReadI32();
            hasNodeId[i] = ar.ReadI32();
            revisionKinds[i] = ar.ReadI32();
            hasReviewPeriod[i] = ar.ReadI32();
        }
        // At least 8 bytes a column: the length of its name and the position of its table.
        const std::size_t c = read_count(ar, 8);
        columns.assign(c, std::string());
        columnTables.assign(c, 0);
        for (std::size_t i = 0; i < c; ++i) {
            columns[i] = read_text(ar);
            columnTables[i] = ar.ReadI32();
        }
    }

    // Section 7.
    if (reviewCategoriesDefined != 0) {
        for (auto* list : {&reviewPeriodLabels, &reviewPeriodCodes, &reviewTagLabels, &reviewTagCodes}) {
            const std::size_t n = read_count(ar, 4);
            list->assign(n, std::string());
            for (std::string& t : *list) t = archive_read_string(ar);
        }
    }
}

int DatabaseInfo::IsReservedFieldName(const std::string& name, int withNodeColumns) const {
    static constexpr DatabaseFieldRole kReserved[] = {kModelIdField,      kProjectIdField, kRevisionIdField,
                                                      kRevisionDateField, kRunDateField,   kRecordIdField,
                                                      kReviewPeriodField};
    static constexpr DatabaseFieldRole kNodeColumns[] = {kNodeIdField, kDimsField, kRowsField, kColsField};
    // A role whose name is empty matches an empty `name`, so the answer for an empty text depends
    // on whether these roles are all named.
    for (DatabaseFieldRole r : kReserved)
        if (name == FieldName(r)) return 1;
    if (withNodeColumns != 0)
        for (DatabaseFieldRole r : kNodeColumns)
            if (name == FieldName(r)) return 1;
    return 0;
}

int DatabaseInfo::CountPrefixedColumns(const std::string& table, const std::string& prefix) {
    if (catalogLoaded == 0) return 0;
    const auto it = std::find(tableNames.begin(), tableNames.end(), table);
    if (it == tableNames.end()) return 0;
    // Columns refer to their table by position, so the name is looked up once and the numbers are
    // compared after that.
    const auto position = static_cast<std::int32_t>(it - tableNames.begin());
    int n = 0;
    // Stops at the shorter of the two lists. The comparison is case-sensitive: prefix "Data_"
    // counts "Data_1" but not "data_1" or "Dat", and an empty prefix counts all columns of the
    // table.
    for (std::size_t i = 0; i < columns.size() && i < columnTables.size(); ++i)
        if (columnTables[i] == position && columns[i].compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

int DatabaseInfo::GroupExportColumns(int field, std::vector<std::string>& values, std::vector<std::int32_t>* counts,
                                     std::vector<std::int32_t>& order) const {
    values.clear();
    if (counts) counts->clear();
    order.clear();
    for (std::size_t k = 0; k < exportColumns.size(); ++k) {
        const std::string value = get_delimited_field(exportColumns[k], '|', field);
        // Entries with nothing in this field are left out of `order` as well, so it can be shorter
        // than exportColumns.
        if (value.empty()) continue;
        const auto it = std::find(values.begin(), values.end(), value);
        if (it == values.end()) {
            values.push_back(value);
            if (counts) counts->push_back(1);
            // A new value opens its group at the end of `order`, so groups stand in the order of
            // `values`.
            order.push_back(static_cast<std::int32_t>(k));
            continue;
        }
        const auto p = static_cast<std::size_t>(it - values.begin());
        if (counts == nullptr) {
            // Without counts every value is taken to be distinct.
            order.push_back(static_cast<std::int32_t>(k));
            continue;
        }
        std::int32_t at = 0;
        // The sum of the counts up to and including group p is the place just after its last
        // member. For values A, B, A the third entry finds p = 0 and a sum of 1, which turns the
        // order 0, 1 into 0, 2, 1.
        for (std::size_t i = 0; i <= p; ++i) at += (*counts)[i];
        order.insert(order.begin() + at, static_cast<std::int32_t>(k));
        // Raised only after the insertion, since the sum above must use the sizes from before it;
        // in the same example the counts become 2 and 1.
        ++(*counts)[p];
    }
    return static_cast<int>(values.size());
}

}  // namespace jov

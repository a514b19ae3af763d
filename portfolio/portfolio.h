// The workspace's portfolio definition: a list of groups, each tied to a model of the workspace
// and holding a list of elements (projects, or sets of database projects), the attribute
// (measure) names of the roll-up, the output and data-report options, the category tables, the
// project status lists, the database-link settings and the results of the last run.
//
// Each workspace owns its definition (portfolio_of): filled by reading a workspace file, edited
// through the operations below, written when the workspace is saved. An analysis keeps a copy of
// the definition it ran (RunDefinition). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/consent.h"
#include "database/extraction_settings.h"
#include "database/select_delete.h"
#include "results/bar_portfolio_results.h"
#include "workspace/database_settings.h"

namespace jov {

class Archive;
struct RunContext;
class CJovDoc;
class CJovInputDoc;
class CEditTextDoc;

inline constexpr int kCategoryTypeCount = 12;
inline constexpr int kPercentileSlots = 32;
// The risk-profile intervals of a roll-up whose RollupIntervals is 0.
inline constexpr int kDefaultRollupIntervals = 500;

// Source kinds of groups and elements.
inline constexpr std::int32_t kSourceNone = 0;
inline constexpr std::int32_t kSourceProgram = 1;   // a program of the workspace, by title
inline constexpr std::int32_t kSourceFile = 2;      // a file path
inline constexpr std::int32_t kSourceProjectIds = 3;  // project IDs of the database link (first source)
inline constexpr std::int32_t kSourceFile2 = 4;     // a file path (second source)

// Attribute flag bits.
inline constexpr std::uint32_t kAttributeSuccessProbability = 4;
inline constexpr std::uint32_t kAttributeGivenSuccess = 8;
inline constexpr std::uint32_t kAttributePerStatus = 16;

// The file name of a source that names nothing.
inline constexpr char kNoSource[] = "(none)";

// One path split into its four parts (drive "C:", directory with its trailing separator,
// file name, extension with its dot); a program source keeps its name in `file` alone.
struct SourcePath {
    static constexpr std::size_t kDriveMax = 2;
    static constexpr std::size_t kPartMax = 255;
    std::string drive, dir, file, ext;
    // Splits a path (backslashes and drive letters accepted).
    void Split(const std::string& path);
    // Keeps the text (cut to kPartMax characters) as the file name alone.
    void SetName(const std::string& name);
    std::string Join() const;
    bool operator==(const SourcePath&) const = default;
};

// The category types of a portfolio: per type a name, its labels with their integer codes, a
// second text and a flag (2: a project's code of the type comes from its entry in
// ProjectCodeEntries).
struct CategorySet {
    CategorySet() { Reset(); }
    std::vector<std::string> TypeNames;                                  // 12
    std::array<std::vector<std::string>, kCategoryTypeCount> Labels;
    std::array<std::vector<std::int32_t>, kCategoryTypeCount> Codes;     // parallel to Labels
    std::vector<std::string> TypeTexts;                                  // 12
    std::vector<std::int32_t> TypeFlags;                                 // 12
    std::int32_t StampedAt = 0;

    void Reset();
    void CopyFrom(const CategorySet& other);
    // The stored form; `types` is the number of type entries to read, `version` the file
    // version, `category_codes` the file's flag that labels carry codes and types their flag.
    void Store(Archive& ar, int version) const;
    void Load(Archive& ar, int types, int version, bool category_codes);
};

// Which labels of each category type are selected ("1|" or "0|" per label, in label order),
// with one code per type.
struct LabelCodeTable {
    static constexpr int kEntries = kCategoryTypeCount;
    std::array<std::string, kEntries> selections;
    std::array<std::int32_t, kEntries> codes{};

    void CopyFrom(const LabelCodeTable& other) { *this = other; }
    // An int count (12), then per entry the selection (a string in version 5, a 32-bit mask
    // below) and the code. Reading keeps entries 0 to 11 and drops further ones.
    void Store(Archive& ar) const;
    void Load(Archive& ar);
    // "1|" for each set bit and "0|" for each clear one, bit 0 first (64 characters).
    static std::string MaskToText(std::uint32_t mask);
    // Bit i set when field i of the text split at "|" is exactly "1".
    static std::uint32_t TextToMask(const std::string& text);
    // Field `index` of the text split at "|"; "0" for an empty field; "" for a negative index.
    static std::string GetFlag(const std::string& text, int index);
};

struct PortfolioGroup;

struct PortfolioElement {
    PortfolioGroup* Group = nullptr;                 // owning group
    std::unique_ptr<PortfolioElement> NextElement;   // next element of the same group
    SourcePath Source1;
    SourcePath Source2;
    std::int32_t Source1Kind = 0;
    std::int32_t Source2Kind = 0;
    std::array<std::int32_t, kCategoryTypeCount> CategoryCodes{};
    std::int32_t Flags = 0;
    std::string ProjectIDs;  // project-ID text of a database group's element
    std::string Name;        // unique in the portfolio when added with naming
    std::int32_t RunValue1 = 0, RunValue2 = 0;
    std::int32_t RunIndex1 = -1, RunIndex2 = -1;
};

struct PortfolioGroup {
    std::unique_ptr<PortfolioGroup> NextGroup;
    std::unique_ptr<PortfolioElement> FirstElement;
    std::int32_t ElementCount = 0;
    std::int32_t Source1Kind = 0;
    std::int32_t Source2Kind = 0;
    std::array<std::int32_t, kCategoryTypeCount> CategoryCodes{};
    std::int32_t ModelID = 0;
    std::int32_t NameFromDatabase = 0;
    std::string NameText1, NameText2;
    CJovInputDoc* Model = nullptr;  // not owned; cleared when the model leaves the workspace
    std::string Name;
    std::string Text3, Text4;

    ~PortfolioGroup();
};

// One profile pair of a run: RiskProfileData blocks, empty when not made.
struct PortfolioProfilePair {
    std::vector<std::uint8_t> expected_value;
    std::vector<std::uint8_t> certain_equivalent;
};

// The risk profiles of one cell of a profile table: expected-value and certain-equivalent
// RiskProfileData blocks (empty when not made).
struct ProfileCell {
    std::vector<std::uint8_t> ev;
    std::vector<std::uint8_t> ce;
};

// The profiles of a project per alternative of its initial decision: the alternatives' names
// and one row of cells (the table's columns) per alternative.
struct AlternativeSet {
    std::vector<std::string> names;
    std::vector<std::vector<ProfileCell>> rows;
};

// A portfolio profile table: one row per project and a last row for the portfolio total; every
// row has 1 + A + B + C cells: column 0 the objective, columns 1..A the attributes, A+1..A+B
// the given-success measures (the flagged attribute's profile given success), then C status
// measures.
struct ProfileTable {
    int projects = 0;
    int A = 0, B = 0, C = 0;
    std::vector<std::string> row_names;        // one per project, then the portfolio's name
    std::vector<std::vector<ProfileCell>> rows;  // projects + 1 rows
    // Per project row when the run made profiles per initial decision alternative; else empty.
    std::vector<AlternativeSet> alternatives;
    int Columns() const { return 1 + A + B + C; }
    ProfileCell& Total(int column) { return rows.back()[static_cast<std::size_t>(column)]; }
    const ProfileCell& Total(int column) const { return rows.back()[static_cast<std::size_t>(column)]; }
};

// The settings of one time-series percentile run.
struct TimeSeriesPercentileSettings {
    std::array<std::int32_t, 16> ints{};
    std::int32_t PercentileCount = 0;
    std::array<double, kPercentileSlots> Percentiles{};
    std::array<std::int32_t, kPercentileSlots> LevelFlags{};
    std::string text;
};

// The question asked before the portfolio's risk-profile data is cleared; `models` adds the
// note that the unsaved output of its models goes too.
std::string portfolio_clear_question(const std::string& name, bool models);

// The text of a file of project IDs (lines joined with commas) or of a statement (lines joined
// with blanks), each line without its "//" comment.
std::string join_project_id_lines(const std::string& bytes, bool statement);
// The IDs a query's rows select, the first column of each row, as "7,8," (a repeated ID once).
// False, with `text` empty, when a value is not a whole number (a text, a decimal column) or
// lies beyond a 32-bit ID.
bool project_ids_from_rows(const db::SelectResult& rows, std::string& text);

class Portfolio {
public:
    // A free-standing definition, in no workspace.
    Portfolio();
    // The definition of `workspace`: its models, programs, folder and database are that
    // workspace's, and its key is never the main model's.
    explicit Portfolio(CJovDoc* workspace);
    ~Portfolio();
    Portfolio(const Portfolio& other);
    Portfolio& operator=(const Portfolio& other);

    // Copies the definition: options, texts, run settings, status rows, key, attributes,
    // database settings, groups and elements, categories, selection and the entry lists.
    void CopyFrom(const Portfolio& source);
    // Frees every group and element (the results stay).
    void Clear();
    // The workspace the definition belongs to; null for a free-standing one.
    CJovDoc* Workspace() const { return workspace_; }
    // A freshly constructed portfolio (no groups, default options and lists).
    void Reset();

    // ---- Walking ----
    bool IsEmpty() const { return head_ == nullptr; }
    PortfolioGroup* FirstGroup() const { return head_.get(); }
    PortfolioGroup* NextGroup(const PortfolioGroup* group) const;
    PortfolioElement* FirstElement(const PortfolioGroup* group) const;
    // The next element of the group; with `cross`, past the last one the first element of
    // the next group (none when there is none or it is empty).
    PortfolioElement* NextElement(const PortfolioElement* element, bool cross) const;
    int GetGroupCount() const;
    bool ContainsModel(const CJovInputDoc& model) const;
    bool ContainsGroup(const PortfolioGroup* group) const;
    bool ContainsElement(const PortfolioElement* element) const;
    PortfolioGroup* GetElementGroup(const PortfolioElement* element) const { return element->Group; }
    std::string GetGroupName(const PortfolioGroup* group) const { return group->Name; }
    void GetName(std::string& out) const { out = Name; }
    std::string GetName() const { return Name; }
    void SetName(const std::string& name) { Name = name; }
    static bool IsDatabaseGroup(const PortfolioGroup* group) { return group->Source1Kind == kSourceProjectIds; }
    bool HasGroupOfKind3() const;
    // The one database group with that model ID; none when there is none or several.
    PortfolioGroup* FindGroupByModelID(std::int32_t model_id) const;
    // Some element of the group (every group when none) has a Flags bit of the mask.
    bool HasElementFlag(const PortfolioGroup* group, std::int32_t mask) const;
    // None, or a group with exactly one element whose two kinds are 0.
    static bool IsPlaceholderGroup(const PortfolioGroup* group);

    // ---- Attributes and measures ----
    int CountAttributes(std::uint32_t mask) const;
    // The first attribute at or after `index` whose flags have a bit of the mask; the index
    // moves past it. Empty (index at the end) when none.
    std::string NextAttributeName(std::uint32_t mask, int& index) const;
    // The measure names of the result columns: attributes, given-success, per-status, then
    // "Productivity Ratio".
    void GetMeasureNames(std::vector<std::string>& names) const;
    // The attribute flagged as the success probability (flag 4); -1 when none is.
    int SuccessAttribute() const;
    // Whether the attribute names are other than "NPV", "Development Costs", "Development Success".
    bool HasCustomAttributes() const;
    // Whether the workspace file keeps a portfolio block.
    bool HasContent() const;

    // ---- Results ----
    // A new results table of that many projects and (values + extra) columns; with `names`
    // the column names are the measure names; with `categories` the types and labels come from
    // Categories. Frees the old table first.
    bool AllocResults(int projects, int values, int extraA, int extraB, int extraC, int types,
                      bool names, bool categories);
    // Frees the results and empties the ProjectCodeLists.
    void FreeResults();
    // A status matrix of rows x columns entries of -1 (replacing the old one).
    void AllocStatusMatrix(std::uint32_t rows, std::uint32_t columns);

    // ---- Project-ID texts, counting, names and entries ----
    // The normalised list text ("0123456789,-" only, ending with ",") of a project-ID text, and
    // its kind (0 typed list, 1 ID file, 2 query). Empty when a file cannot be opened or the
    // query fails or gives a value of another type. A query whose IDs were extracted ("|IDS|")
    // gives those IDs while ExtractProjectDataOnRun is 0 ("Use existing"), else it runs again.
    std::string ExpandProjectIdSpec(const std::string& spec, int& kind);
    // Fills `ids` from the project-ID text `spec`. Modes: 0 interactive, 1 quiet, 2 counting. Returns 1
    // parsed, 0 invalid (count -1), 2 empty (mode 2), -2 a file or query gave nothing (mode 2).
    int ParseProjectIds(const std::string& spec, std::vector<std::int32_t>& ids, int& count, int& kind,
                        int mode, bool append);
    int CountProjects(bool all, bool extracted);
    // Whether a statement (kind Statement) or file (kind IdFile) of a project-ID text may be run
    // or read: always for a definition made in this session, else once the user (or an
    // automation client's AllowWorkspaceQueries) allowed that very text.
    bool AllowWorkspaceText(WorkspaceConsentKind kind, const std::string& text);
    // The lines of a file of IDs (joined with commas) or of a statement (joined with blanks),
    // once allowed; a regular file of at most 16 MB only. None, after a warning unless the file
    // is missing, when it is not allowed or cannot be read.
    std::optional<std::string> ReadProjectIdFile(const std::string& path, bool statement);
    bool IsProjectIncluded(const PortfolioGroup*, const PortfolioElement*, int) const { return false; }
    void NoteProjectSelection(const PortfolioGroup*, int, int) const {}
    std::string GetProjectName(std::int32_t, std::int32_t, bool, const std::string&, const std::string&) const {
        return {};
    }
    PortfolioGroup* FindGroupOfProject(std::int32_t project_id);
    std::string MakeUniqueElementName(const PortfolioElement* skip, const std::string& base) const;
    std::string FindProjectEntry(int& index, std::int32_t model_id, std::int32_t project_id,
                                 const std::string& name, bool flag) const;
    bool FindProjectCodes(bool source, std::int32_t model_id, std::int32_t project_id, int& index,
                          bool skip_codes, std::array<std::int32_t, kCategoryTypeCount>& codes) const;
    void PruneProjectEntries(bool clear, bool keep, const std::vector<std::string>& table_list);
    static int ParseCountSuffix(const std::string& text);
    static bool ListFiles(const std::string& wildcard, std::vector<std::string>& names);

    // ---- Validation and editing (each change frees the results and stamps ModifiedAt) ----
    // 1 when the definition can be run; messages unless quiet. Clears the Model of groups
    // whose model has left the workspace.
    bool Validate(bool quiet);
    PortfolioGroup* AddGroup(CJovInputDoc* model, const std::string& name, std::int32_t source1_kind,
                             std::int32_t source2_kind, std::int32_t model_id,
                             const std::array<std::int32_t, kCategoryTypeCount>& codes,
                             std::int32_t name_from_database, const std::string& name_text1,
                             const std::string& name_text2, const std::string& text3, const std::string& text4,
                             bool notice, PortfolioGroup* before);
    PortfolioElement* AddElement(PortfolioGroup* group, const std::string& source1, const std::string& source2,
                                 const std::array<std::int32_t, kCategoryTypeCount>& codes,
                                 std::int32_t source1_kind, std::int32_t source2_kind,
                                 const std::string& project_ids, const std::string& name, std::int32_t flags,
                                 bool path, bool fill, bool unique_name, PortfolioElement* before);
    void SetElement(PortfolioElement* element, const std::string& source1, const std::string& source2,
                    const std::array<std::int32_t, kCategoryTypeCount>& codes, std::int32_t source1_kind,
                    std::int32_t source2_kind, const std::string& project_ids, const std::string& name,
                    std::int32_t flags, bool path);
    bool RemoveElement(PortfolioElement* element);
    bool RemoveGroup(PortfolioGroup* group);
    void UpdateGroup(PortfolioGroup* group, CJovInputDoc* model, const std::string& name,
                     std::int32_t source1_kind, std::int32_t source2_kind, std::int32_t model_id,
                     const std::array<std::int32_t, kCategoryTypeCount>& codes, std::int32_t name_from_database,
                     const std::string& name_text1, const std::string& name_text2, const std::string& text3,
                     const std::string& text4);
    void AdjustProgramUse(const PortfolioElement* element, bool add, bool source1, bool source2) const;
    // Clears the risk-profile data of the last run, the profiles and charts filed under the
    // portfolio's key and the unsaved results of the portfolio's models. With `ask`, and when
    // there is something to clear, asks first. Returns false when the user declined.
    bool ClearRiskProfileData(CJovDoc& workspace, bool ask);
    bool HasStoredProfiles(const CJovDoc& workspace) const;
    void CountSourceUses(int source, bool folder, const std::string& path, int& groups, int& elements) const;

    // ---- Data extraction ----
    // The settings every extraction of a model's database-linked values reads: the earlier
    // revision with RevisionDateLimit, the review index, the missing-data mode (2 when the stored
    // code is none of 0, 1, 2).
    DataExtractionSettings DataExtraction() const;
    // Stores the settings the query settings dialog gives (the date and review codes only where
    // their choice is on) and stamps ModifiedAt.
    void SetDataExtraction(const DataExtractionSettings& settings);

    // ---- Roll-up run ----
    // Copies the roll-up run settings into a context: discrete tree simulation of RollupSamples
    // samples (at least 1) when bit 0 of RollupFlags is set, else fast sequence evaluation; no
    // endpoint or policy-data recording; RollupIntervals risk-profile intervals (500 for 0).
    void ApplyRunSettings(RunContext& context) const;
    void RenameSource(int mode, PortfolioGroup* group, const std::string& n1, const std::string& n2,
                      bool first, bool second, const std::string& old_path);

    // ---- Fields ----
    std::string Name = "Portfolio";
    std::int32_t GroupCount = 0;
    std::int32_t PortfolioDistribution = 1;
    std::int32_t PortfolioDistributionIndex = 0;
    std::int32_t PortfolioTimeSeries = 0;
    std::int32_t IndividualDistributions = 0;
    std::int32_t IndividualDistributionsIndex = 0;
    std::int32_t IndividualTimeSeries = 0;
    std::int32_t RiskReward = 1;
    std::int32_t ProductivityRatio = 0;
    std::int32_t InitialDecisionProductivityRatio = 0;
    std::int32_t PortfolioTornado = 0;
    std::int32_t ProjectValueRange = 1;
    std::int32_t ExpectedPotentialValue = 0;
    std::int32_t OptionItem12 = 0;
    std::int32_t OptionItem11 = 1;
    std::int32_t ExtractEarlierRevision = 0;
    std::int32_t SelectReviewIndex = 0;
    std::int32_t TabularResults = 0;
    std::int32_t MissingDataMode = 2;
    std::int32_t ExtractProjectDataOnRun = 0;
    std::int32_t GroupProbabilities = 1;
    std::int32_t GroupEventValues = 1;
    std::int32_t GroupScalarValues = 1;
    std::int32_t GroupArrayValues = 1;
    std::int32_t DefaultStatesOnly = 1;
    std::int32_t DisplayProjectCategories = 0;
    std::int32_t DisplayProjectIDs = 0;
    std::int32_t ColumnsAreYears = 0;
    std::int32_t FirstYear = 0;
    std::int32_t DisplayColumnTotals = 0;
    std::int32_t CombineAllGroups = 1;
    std::int32_t AggregateProjectSets = 1;
    std::int32_t ShowIntermediateNodes = 0;
    std::int32_t MultipleRowsPerProject = 0;
    std::int32_t ReviewPeriodCode = -1;
    std::int32_t ReviewTagCode = -1;
    std::string AuxText1, AuxText2;
    // Days since 1899-12-30 (fraction: time of day), valid when RevisionDateValid is set.
    double RevisionDateLimit = 0.0;
    std::int32_t RevisionDateValid = 1;
    std::int32_t TimeSeriesInitialPeriod = 0;
    std::int32_t FirstAttributeIndex = 1;
    std::int32_t LastAttributeIndex = 1;
    std::int32_t PercentileCount = 3;
    std::array<double, kPercentileSlots> Percentiles{};
    std::array<std::int32_t, kPercentileSlots> PercentileFlags{};
    std::int32_t OptionItem34 = 0, OptionItem35 = 0;
    std::int32_t RollupFlags = 0;       // bit 0: discrete tree simulation
    std::int32_t RollupIntervals = 0;   // 0 stands for 500
    std::int32_t RollupSamples = 0;
    std::uint32_t StatusRowCount = 0;
    std::uint32_t StatusColumnCount = 0;
    std::vector<std::vector<std::int32_t>> StatusMatrix;  // StatusRowCount rows
    std::vector<std::string> AttributeNames;
    std::vector<std::uint32_t> AttributeFlags;
    std::array<std::vector<std::int32_t>, 2> RunCodes;
    DatabaseInfo Database;
    CategorySet Categories;
    std::int32_t HasAuxTexts34 = 0;
    std::string AuxText3, AuxText4;
    std::int32_t HasAuxTexts12 = 0;
    std::int32_t HasProjectCodeLists = 0;
    LabelCodeTable CategorySelection;
    std::vector<std::string> ProjectEntries;
    std::vector<std::string> ProjectCodeEntries;
    std::int32_t HasStatusLists = 0;
    std::vector<std::string> EndStatuses;
    std::vector<std::string> OpenStatuses;
    std::vector<std::string> StatusRowNames;
    std::vector<std::string> StatusColumnNames;
    std::int32_t ModifiedAt = 0;
    std::int32_t Key = 0;
    std::int32_t ProjectEntryFlag = 0;
    std::unique_ptr<PortfolioResults> Results;
    std::array<std::vector<std::int32_t>, kCategoryTypeCount> ProjectCodeLists;
    std::int32_t HasGroupTexts = 0;
    Portfolio* SourcePortfolio = nullptr;
    // The definition as the last analysis ran it, its SourcePortfolio pointing back here; null
    // before one.
    std::unique_ptr<Portfolio> RunDefinition;

    // The second key the portfolio's charts carry.
    std::int32_t second_key = 0;
    // The profile table of the last roll-up (project rows and the total row); empty when none.
    ProfileTable RunProfiles;
    // Set when the definition came from a workspace file: its "SQL|" project-ID queries and the
    // files its texts name run or are read only once allowed, each text on its own.
    bool QueriesNeedConsent = false;
    // The statements ("S|" and the text) and files ("F|" and the path) allowed in this session.
    std::set<std::string> AllowedWorkspaceTexts;

private:
    CJovDoc* workspace_ = nullptr;
    std::unique_ptr<PortfolioGroup> head_;
    void Touch();  // ModifiedAt = now, results freed
    PortfolioGroup* LastGroup() const;
};

// The portfolio definition of the workspace, made (empty) on first use.
Portfolio& portfolio_of(CJovDoc& workspace);
const Portfolio& portfolio_of(const CJovDoc& workspace);

// Fills the workspace's PortfolioServices from each workspace's definition. Safe to call more
// than once.
void install_portfolio_services();

}  // namespace jov

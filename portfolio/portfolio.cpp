// The portfolio records: construction with their defaults, copying, the group and element
// walks, attributes and measure names, the results table, the category tables and the
// services the workspace reaches the definition through.
#include "portfolio/portfolio.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/util.h"
#include "engine/run_context.h"
#include "portfolio/portfolio_block.h"
#include "results/results_lifecycle.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The two arrays are parallel: flag i belongs to name i. 9 contains kAttributeGivenSuccess (8),
// and 4 is kAttributeSuccessProbability, so by default NPV has the given-success measure and
// "Development Success" is the probability.
const char* const kDefaultAttributes[3] = {"NPV", "Development Costs", "Development Success"};
constexpr std::uint32_t kDefaultAttributeFlags[3] = {9, 2, 4};

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Seconds since 1970 become days with a fraction: 129600 s is 1.5 days, giving 25570.5.
double now_as_days() { return kUnixEpochDays + static_cast<double>(current_time()) / 86400.0; }

}  // namespace

// ---- SourcePath ----

void SourcePath::Split(const std::string& path) {
    // Cuts the parts off from the left, each keeping its separator: "C:\data\v1.2\set.txt" gives
    // "C:", "\data\v1.2\", "set" and ".txt". A missing part stays empty.
    drive.clear();
    dir.clear();
    file.clear();
    ext.clear();
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        drive = rest.substr(0, 2);
        rest.erase(0, 2);
    }
    const std::size_t slash = rest.find_last_of("/\\");
    if (slash != std::string::npos) {
        dir = rest.substr(0, slash + 1);
        rest.erase(0, slash + 1);
    }
    // The directory is already removed, so a dot in a folder name is not taken for an extension.
    // The last dot counts: "a.b.c" gives "a.b" and ".c".
    const std::size_t dot = rest.find_last_of('.');
    if (dot != std::string::npos) {
        ext = rest.substr(dot);
        rest.erase(dot);
    }
    file = rest;
}

// Does no splitting, so a program title with dots or slashes in it stays whole and Join returns it
// unchanged.
void SourcePath::SetName(const std::string& name) {
    drive.clear();
    dir.clear();
    ext.clear();
    file = name.substr(0, std::min(name.size(), kPartMax));
}

// Undoes Split exactly, since the parts still hold their colon, separators and dot.
std::string SourcePath::Join() const { return drive + dir + file + ext; }

// ---- CategorySet ----

void CategorySet::Reset() {
    TypeNames.assign(kCategoryTypeCount, std::string());
    TypeTexts.assign(kCategoryTypeCount, std::string());
    TypeFlags.assign(kCategoryTypeCount, 0);
    for (auto& l : Labels) l.clear();
    for (auto& c : Codes) c.clear();
    StampedAt = static_cast<std::int32_t>(current_time());
}

// `other` must be a different object, because Reset empties this one before anything is read.
void CategorySet::CopyFrom(const CategorySet& other) {
    Reset();
    TypeNames = other.TypeNames;
    TypeTexts = other.TypeTexts;
    TypeFlags = other.TypeFlags;
    // Brings the lists to 12 entries whatever length the source had, so that indexing by category
    // type stays in range.
    TypeNames.resize(kCategoryTypeCount);
    TypeTexts.resize(kCategoryTypeCount);
    TypeFlags.resize(kCategoryTypeCount);
    Labels = other.Labels;
    Codes = other.Codes;
    // The copy carries the time of copying, not the source's stamp.
    StampedAt = static_cast<std::int32_t>(current_time());
}

// ---- LabelCodeTable ----

std::string LabelCodeTable::MaskToText(std::uint32_t mask) {
    std::string text;
    // Mask 5 gives "1|0|1|" followed by 29 times "0|".
    for (int i = 0; i < 32; ++i) text += (mask >> i) & 1u ? "1|" : "0|";
    return text;
}

std::uint32_t LabelCodeTable::TextToMask(const std::string& text) {
    std::uint32_t mask = 0;
    std::size_t start = 0;
    // After a last field without a bar, start lies one past the end and stops the loop, so "1|0|1"
    // and "1|0|1|" both give 5. Fields after the 32nd are ignored.
    for (int i = 0; i < 32 && start <= text.size(); ++i) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        // The whole field has to match: "11" or " 1" leaves the bit clear.
        if (text.compare(start, bar - start, "1") == 0) mask |= 1u << i;
        start = bar + 1;
    }
    return mask;
}

// Skips `index` bars and returns the field found there as it stands. In "1|0|1|" index 2 gives
// "1", index 3 meets the empty field after the last bar and gives "0", and index 4 runs out of
// bars and also gives "0".
std::string LabelCodeTable::GetFlag(const std::string& text, int index) {
    if (index < 0) return {};
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t bar = text.find('|', start);
        if (bar == std::string::npos) return "0";
        start = bar + 1;
    }
    std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    std::string field = start <= text.size() ? text.substr(start, bar - start) : std::string();
    return field.empty() ? "0" : field;
}

// ---- Groups ----

PortfolioGroup::~PortfolioGroup() {
    // Unlink iteratively so that a long list does not recurse.
    while (FirstElement) FirstElement = std::move(FirstElement->NextElement);
}

// ---- Portfolio ----

std::string portfolio_clear_question(const std::string& name, bool models) {
    std::string text =
        "This will clear any unsaved Risk Profile Data and/or Risk Profile Charts associated with the portfolio \"%s\".%s\n\nContinue?";
    const char* const note =
        " It will also clear any unsaved output associated with models that are part of the portfolio.";
    text.replace(text.find("%s"), 2, name);
    // The search starts behind the inserted name, so a name that itself contains "%s" is not
    // filled in by mistake.
    text.replace(text.find("%s", text.find(name) + name.size()), 2, models ? note : "");
    return text;
}

Portfolio::Portfolio() : Portfolio(nullptr) {}

Portfolio::Portfolio(CJovDoc* workspace) : workspace_(workspace) {
    Percentiles[0] = 0.1;
    Percentiles[1] = 0.5;
    Percentiles[2] = 0.9;
    // PercentileCount starts at 3, so this slot lies just past the levels that count.
    Percentiles[3] = std::numeric_limits<double>::max();
    RevisionDateLimit = now_as_days();
    const std::int32_t now = static_cast<std::int32_t>(current_time());
    ModifiedAt = now;
    Key = now;
    // Keys are creation times in seconds, so a main model made in the same second would share this
    // one. Stored profiles are matched by key (HasStoredProfiles), and equal keys would mix the
    // two up.
    if (workspace_ && workspace_->mainModel && workspace_->mainModel->key == now) Key = now + 1;
    for (int i = 0; i < 3; ++i) {
        AttributeNames.emplace_back(kDefaultAttributes[i]);
        AttributeFlags.push_back(kDefaultAttributeFlags[i]);
    }
    // Needs the attribute lists filled above: with the defaults only NPV counts as given success,
    // which makes 1 + 4 = 5 columns.
    Database.exportColumns.resize(static_cast<std::size_t>(CountAttributes(kAttributeGivenSuccess)) + 4);
    Categories.Reset();
    EndStatuses = {"Canceled", "Launched"};
    OpenStatuses = {"Continuing", "New"};
}

Portfolio::~Portfolio() { Clear(); }

// Delegating first ties the copy to the same workspace and gives defaults to what CopyFrom leaves
// out, such as Name and the results. ModifiedAt comes last because the groups are rebuilt through
// editing calls, which stamp it.
Portfolio::Portfolio(const Portfolio& other) : Portfolio(other.workspace_) {
    CopyFrom(other);
    ModifiedAt = other.ModifiedAt;
}

Portfolio& Portfolio::operator=(const Portfolio& other) {
    if (this == &other) return *this;
    // The target keeps its own workspace_ and Name; its results go because they belong to the
    // definition being replaced.
    FreeResults();
    Clear();
    CopyFrom(other);
    ModifiedAt = other.ModifiedAt;
    return *this;
}

void Portfolio::Reset() {
    Clear();
    // Built for the same workspace, so the new Key, which CopyFrom brings over, again differs from
    // the main model's.
    Portfolio fresh(workspace_);
    // Field by field through the copy, then the parts the copy leaves alone.
    CopyFrom(fresh);
    Name = fresh.Name;
    ModifiedAt = fresh.ModifiedAt;
    FreeResults();
    RunProfiles = ProfileTable{};
    HasAuxTexts34 = HasAuxTexts12 = HasProjectCodeLists = HasStatusLists = HasGroupTexts = 0;
    ProjectEntryFlag = 0;
    ExtractProjectDataOnRun = 0;
    second_key = 0;
    SourcePortfolio = nullptr;
    // RunDefinition describes an analysis of the old definition, so it goes together with the
    // results and profiles.
    RunDefinition.reset();
    QueriesNeedConsent = false;
    AllowedWorkspaceTexts.clear();
    RunCodes = {};
}

// Fields are listed one by one, so a new field needs a line here or the target keeps its old
// value. Left out on purpose or handled by the callers are Name, ModifiedAt, the results, the run
// profiles and RunDefinition. The source must be another object, since Clear below would otherwise
// empty the list being copied.
void Portfolio::CopyFrom(const Portfolio& s) {
    PortfolioDistribution = s.PortfolioDistribution;
    PortfolioDistributionIndex = s.PortfolioDistributionIndex;
    PortfolioTimeSeries = s.PortfolioTimeSeries;
    IndividualDistributions = s.IndividualDistributions;
    IndividualDistributionsIndex = s.IndividualDistributionsIndex;
    IndividualTimeSeries = s.IndividualTimeSeries;
    RiskReward = s.RiskReward;
    ProductivityRatio = s.ProductivityRatio;
    InitialDecisionProductivityRatio = s.InitialDecisionProductivityRatio;
    PortfolioTornado = s.PortfolioTornado;
    ProjectValueRange = s.ProjectValueRange;
    ExpectedPotentialValue = s.ExpectedPotentialValue;
    OptionItem12 = s.OptionItem12;
    OptionItem11 = s.OptionItem11;
    ExtractEarlierRevision = s.ExtractEarlierRevision;
    SelectReviewIndex = s.SelectReviewIndex;
    TabularResults = s.TabularResults;
    MissingDataMode = s.MissingDataMode;
    GroupProbabilities = s.GroupProbabilities;
    GroupEventValues = s.GroupEventValues;
    GroupScalarValues = s.GroupScalarValues;
    GroupArrayValues = s.GroupArrayValues;
    DefaultStatesOnly = s.DefaultStatesOnly;
    DisplayProjectCategories = s.DisplayProjectCategories;
    DisplayProjectIDs = s.DisplayProjectIDs;
    ColumnsAreYears = s.ColumnsAreYears;
    FirstYear = s.FirstYear;
    DisplayColumnTotals = s.DisplayColumnTotals;
    CombineAllGroups = s.CombineAllGroups;
    AggregateProjectSets = s.AggregateProjectSets;
    ShowIntermediateNodes = s.ShowIntermediateNodes;
    MultipleRowsPerProject = s.MultipleRowsPerProject;
    ReviewPeriodCode = s.ReviewPeriodCode;
    ReviewTagCode = s.ReviewTagCode;
    AuxText1 = s.AuxText1;
    AuxText2 = s.AuxText2;
    AuxText3 = s.AuxText3;
    AuxText4 = s.AuxText4;
    RevisionDateLimit = s.RevisionDateLimit;
    RevisionDateValid = s.RevisionDateValid;
    TimeSeriesInitialPeriod = s.TimeSeriesInitialPeriod;
    FirstAttributeIndex = s.FirstAttributeIndex;
    LastAttributeIndex = s.LastAttributeIndex;
    PercentileCount = s.PercentileCount;
    Percentiles = s.Percentiles;
    PercentileFlags = s.PercentileFlags;
    OptionItem34 = s.OptionItem34;
    OptionItem35 = s.OptionItem35;
    RollupFlags = s.RollupFlags;
    RollupIntervals = s.RollupIntervals;
    RollupSamples = s.RollupSamples;
    StatusRowNames = s.StatusRowNames;
    StatusColumnNames = s.StatusColumnNames;
    StatusRowCount = s.StatusRowCount;
    StatusColumnCount = s.StatusColumnCount;
    StatusMatrix = s.StatusMatrix;
    Key = s.Key;
    AttributeNames = s.AttributeNames;
    AttributeFlags = s.AttributeFlags;
    Database = s.Database;
    // Groups and elements are owned through unique_ptr and cannot be assigned, so the old list is
    // dropped and a new one built from the source.
    Clear();
    for (const PortfolioGroup* g = s.FirstGroup(); g; g = s.NextGroup(g)) {
        // Model is copied as a plain pointer: both definitions then refer to the same model, and
        // neither owns it.
        PortfolioGroup* ng = AddGroup(g->Model, g->Name, g->Source1Kind, g->Source2Kind, g->ModelID, g->CategoryCodes,
                                      g->NameFromDatabase, g->NameText1, g->NameText2, g->Text3, g->Text4, false,
                                      nullptr);
        for (const PortfolioElement* e = s.FirstElement(g); e; e = s.NextElement(e, false)) {
            // The last two flags are false, so names are taken over as they are and not made
            // unique again.
            PortfolioElement* ne =
                AddElement(ng, e->Source1.Join(), e->Source2.Join(), e->CategoryCodes, e->Source1Kind, e->Source2Kind,
                           e->ProjectIDs, e->Name, e->Flags, !e->Source1.ext.empty(), false, false, nullptr);
            // The parts as they were (a program name keeps its own form).
            ne->Source1 = e->Source1;
            ne->Source2 = e->Source2;
            // AddElement has no parameters for the run values, so they are set afterwards.
            ne->RunValue1 = e->RunValue1;
            ne->RunValue2 = e->RunValue2;
            ne->RunIndex1 = e->RunIndex1;
            ne->RunIndex2 = e->RunIndex2;
        }
    }
    Categories.CopyFrom(s.Categories);
    CategorySelection.CopyFrom(s.CategorySelection);
    ProjectEntries = s.ProjectEntries;
    ProjectCodeEntries = s.ProjectCodeEntries;
    EndStatuses = s.EndStatuses;
    OpenStatuses = s.OpenStatuses;
    ProjectEntryFlag = s.ProjectEntryFlag;
    // Has to follow the rebuilding of the groups: editing frees the results, and FreeResults
    // empties these lists.
    ProjectCodeLists = s.ProjectCodeLists;
    // Consent travels with the texts it covers: a copy of a definition read from a file still has
    // to ask, but not again for texts already allowed.
    QueriesNeedConsent = s.QueriesNeedConsent;
    AllowedWorkspaceTexts = s.AllowedWorkspaceTexts;
}

// Moves each successor into head_ so that groups are freed one at a time; letting the chain
// destroy itself would recurse once per group. Pointers to groups or elements kept elsewhere are
// dangling afterwards.
void Portfolio::Clear() {
    while (head_) head_ = std::move(head_->NextGroup);
    GroupCount = 0;
}

// Results computed from the earlier definition no longer match it, so the stamp and the release go
// together.
void Portfolio::Touch() {
    ModifiedAt = static_cast<std::int32_t>(current_time());
    FreeResults();
}

// Walks the whole list, as no tail pointer is kept; null when there are no groups.
PortfolioGroup* Portfolio::LastGroup() const {
    PortfolioGroup* g = head_.get();
    while (g && g->NextGroup) g = g->NextGroup.get();
    return g;
}

PortfolioGroup* Portfolio::NextGroup(const PortfolioGroup* group) const {
    return group ? group->NextGroup.get() : nullptr;
}

PortfolioElement* Portfolio::FirstElement(const PortfolioGroup* group) const {
    return group ? group->FirstElement.get() : nullptr;
}

// Crossing looks just one group ahead, so an empty group ends the walk even if later groups have
// elements. The whole-portfolio loops in this file therefore walk the groups themselves and pass
// false.
PortfolioElement* Portfolio::NextElement(const PortfolioElement* element, bool cross) const {
    if (!element) return nullptr;
    if (element->NextElement) return element->NextElement.get();
    if (!cross || !element->Group) return nullptr;
    const PortfolioGroup* next = element->Group->NextGroup.get();
    return next ? next->FirstElement.get() : nullptr;
}

// Counts the list itself, so the answer does not rest on the GroupCount field.
int Portfolio::GetGroupCount() const {
    int n = 0;
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) ++n;
    return n;
}

bool Portfolio::ContainsModel(const CJovInputDoc& model) const {
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g))
        if (g->Model == &model) return true;
    return false;
}

// Compares addresses without dereferencing the argument, so a pointer whose group may already be
// gone can be tested. ContainsElement works the same way.
bool Portfolio::ContainsGroup(const PortfolioGroup* group) const {
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g))
        if (g == group) return true;
    return false;
}

bool Portfolio::ContainsElement(const PortfolioElement* element) const {
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g))
        for (const PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false))
            if (e == element) return true;
    return false;
}

// Kind 3 is kSourceProjectIds, the test IsDatabaseGroup makes on the first source.
bool Portfolio::HasGroupOfKind3() const {
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g))
        if (IsDatabaseGroup(g)) return true;
    return false;
}

PortfolioGroup* Portfolio::FindGroupByModelID(std::int32_t model_id) const {
    PortfolioGroup* found = nullptr;
    for (PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        if (!IsDatabaseGroup(g) || g->ModelID != model_id) continue;
        // The walk goes on after the first match, because a second group with the same ID makes
        // the answer ambiguous and cancels it.
        if (found) return nullptr;
        found = g;
    }
    return found;
}

// A group that is not in this portfolio gives false, since it is only compared with the groups
// walked.
bool Portfolio::HasElementFlag(const PortfolioGroup* group, std::int32_t mask) const {
    for (const PortfolioGroup* g = FirstGroup(); g; g = NextGroup(g)) {
        if (group && g != group) continue;
        for (const PortfolioElement* e = FirstElement(g); e; e = NextElement(e, false))
            if (e->Flags & mask) return true;
    }
    return false;
}

// A null group counts as a placeholder, but a group without elements does not.
bool Portfolio::IsPlaceholderGroup(const PortfolioGroup* group) {
    if (!group) return true;
    const PortfolioElement* e = group->FirstElement.get();
    return e && !e->NextElement && e->Source1Kind == 0 && e->Source2Kind == 0;
}

// ---- Attributes ----

int Portfolio::CountAttributes(std::uint32_t mask) const {
    // Per-status measures repeat for each status row, so without rows there are none, whatever the
    // flags say.
    if (mask == kAttributePerStatus && StatusRowCount == 0) return 0;
    int n = 0;
    for (std::size_t i = 0; i < AttributeNames.size(); ++i) {
        // The flag list may be shorter than the name list; an attribute without an entry counts as
        // having no flags.
        const std::uint32_t flags = i < AttributeFlags.size() ? AttributeFlags[i] : 0;
        // The first attribute counts for a given-success mask even without the flag. The default
        // flags 9, 2 and 4 give 1 for mask 8.
        if ((i == 0 && (mask & kAttributeGivenSuccess)) || (flags & mask) != 0) ++n;
    }
    return n;
}

// `index` is a cursor the caller starts at 0 and passes back unchanged. With the defaults and mask
// 8, the first call returns "NPV" and leaves 1; the second finds nothing, returns an empty text
// and leaves 3.
std::string Portfolio::NextAttributeName(std::uint32_t mask, int& index) const {
    const int n = static_cast<int>(AttributeNames.size());
    if (index < 0) index = 0;
    while (index < n) {
        const std::uint32_t flags =
            static_cast<std::size_t>(index) < AttributeFlags.size() ? AttributeFlags[static_cast<std::size_t>(index)] : 0;
        if (flags & mask) break;
        ++index;
    }
    if (index >= n) return {};
    return AttributeNames[static_cast<std::size_t>(index++)];
}

// The order here is the column order AllocResults gives the names to. A new portfolio without
// status rows yields five: the three attributes, "NPV given success" and "Productivity Ratio".
void Portfolio::GetMeasureNames(std::vector<std::string>& names) const {
    names.clear();
    for (const std::string& a : AttributeNames) names.push_back(a);
    const int G = CountAttributes(kAttributeGivenSuccess);
    const int S = CountAttributes(kAttributePerStatus);
    int index = 0;
    for (int i = 0; i < G; ++i) names.push_back(NextAttributeName(kAttributeGivenSuccess, index) + " given success");
    for (std::uint32_t j = 0; j < StatusRowCount; ++j) {
        // The cursor starts over for each status row, so that every row gets the full set of
        // flagged attributes.
        index = 0;
        const std::string row = j < StatusRowNames.size() ? StatusRowNames[j] : std::string();
        for (int i = 0; i < S; ++i) names.push_back(NextAttributeName(kAttributePerStatus, index) + " " + row);
    }
    names.emplace_back("Productivity Ratio");
}

// The first flagged attribute wins; names without a flag entry are not considered.
int Portfolio::SuccessAttribute() const {
    for (std::size_t i = 0; i < AttributeNames.size() && i < AttributeFlags.size(); ++i)
        if (AttributeFlags[i] & kAttributeSuccessProbability) return static_cast<int>(i);
    return -1;
}

// Position matters: the three default names in another order count as custom. Flags are not
// compared.
bool Portfolio::HasCustomAttributes() const {
    if (AttributeNames.size() != 3) return true;
    for (int i = 0; i < 3; ++i)
        if (AttributeNames[static_cast<std::size_t>(i)] != kDefaultAttributes[i]) return true;
    return false;
}

namespace {

// Whether an output or data-report option that the file keeps differs from a new portfolio's,
// so that options set on a workspace without groups (by an automation client) are kept too.
bool has_own_options(const Portfolio& p) {
    // Built once, in no workspace, and used only for comparison. Options listed below need a fixed
    // initial value; a time-based field such as Key or RevisionDateLimit would differ from this
    // object in nearly every portfolio.
    static const Portfolio defaults;
    // Pointers to members let one loop compare all these options. An option missing from the list
    // does not by itself make HasContent true.
    constexpr std::int32_t Portfolio::*kOptions[] = {
        &Portfolio::TabularResults, &Portfolio::PortfolioDistribution, &Portfolio::PortfolioDistributionIndex,
        &Portfolio::IndividualDistributions, &Portfolio::IndividualDistributionsIndex,
        &Portfolio::PortfolioTimeSeries, &Portfolio::IndividualTimeSeries, &Portfolio::TimeSeriesInitialPeriod,
        &Portfolio::FirstAttributeIndex, &Portfolio::LastAttributeIndex, &Portfolio::RiskReward,
        &Portfolio::PortfolioTornado, &Portfolio::ProjectValueRange, &Portfolio::ExpectedPotentialValue,
        &Portfolio::ProductivityRatio, &Portfolio::InitialDecisionProductivityRatio, &Portfolio::CombineAllGroups,
        &Portfolio::GroupProbabilities, &Portfolio::GroupEventValues, &Portfolio::GroupScalarValues,
        &Portfolio::GroupArrayValues, &Portfolio::AggregateProjectSets, &Portfolio::DefaultStatesOnly,
        &Portfolio::DisplayProjectCategories, &Portfolio::DisplayProjectIDs, &Portfolio::DisplayColumnTotals,
        &Portfolio::ColumnsAreYears, &Portfolio::FirstYear, &Portfolio::MultipleRowsPerProject,
    };
    for (std::int32_t Portfolio::*option : kOptions)
        if (p.*option != defaults.*option) return true;
    return false;
}

}  // namespace

bool Portfolio::HasContent() const {
    // One of these is enough, so a portfolio without groups still counts once it has, say, a data
    // source name. Of the category labels only those of the first type are looked at.
    return !IsEmpty() || HasCustomAttributes() || !Database.dataSourceName.empty() || !Categories.Labels[0].empty() ||
           has_own_options(*this);
}

// ---- Results ----

bool Portfolio::AllocResults(int projects, int values, int extraA, int extraB, int extraC, int types, bool names,
                             bool categories) {
    // Runs before the arguments are checked, so the old table is gone even when the call returns
    // false.
    FreeResults();
    if (projects < 0 || values < 0 || extraA < 0 || extraB < 0 || extraC < 0 || types < 0) return false;
    // Three values with extras 1, 0 and 1 make 5 columns, which matches the five measure names of
    // a new portfolio.
    const int columns = values + extraA + extraB + extraC;
    Results = std::make_unique<PortfolioResults>(projects, columns, types);
    if (names) {
        Results->tag = values;
        std::vector<std::string> measures;
        GetMeasureNames(measures);
        // Stops at the shorter of the two lists; columns beyond the measure names keep the name
        // the table was created with.
        for (int c = 0; c < columns && static_cast<std::size_t>(c) < measures.size(); ++c)
            Results->column_names[static_cast<std::size_t>(c)] = measures[static_cast<std::size_t>(c)];
    }
    // Categories holds kCategoryTypeCount types, so further types of the table are left as
    // created.
    if (categories)
        for (int k = 0; k < types && k < kCategoryTypeCount; ++k) {
            Results->set_names[static_cast<std::size_t>(k)] = Categories.TypeNames[static_cast<std::size_t>(k)];
            Results->set_labels[static_cast<std::size_t>(k)] = Categories.Labels[static_cast<std::size_t>(k)];
        }
    return true;
}

// Leaves RunProfiles and RunDefinition alone; Reset drops those itself.
void Portfolio::FreeResults() {
    Results.reset();
    for (auto& list : ProjectCodeLists) list.clear();
}

// Does not touch StatusRowCount or StatusColumnCount, which are separate fields.
void Portfolio::AllocStatusMatrix(std::uint32_t rows, std::uint32_t columns) {
    StatusMatrix.assign(rows, std::vector<std::int32_t>(columns, -1));
}

// ---- Services ----

bool Portfolio::HasStoredProfiles(const CJovDoc& workspace) const {
    const auto& entries = workspace.distribList.entries();
    // Entries of kind 0 are passed over. The match is by Key alone, which is why the constructor
    // keeps it apart from the main model's.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->kind != 0 && it->model_key == Key) return true;
    return false;
}

DataExtractionSettings Portfolio::DataExtraction() const {
    DataExtractionSettings s;
    // Both the choice and a valid date are needed; the date is handed over in either case, so a
    // reader must test this flag first.
    s.earlier_revision = ExtractEarlierRevision == 1 && RevisionDateValid != 0;
    s.revision_date = timestamp_of_days(RevisionDateLimit);
    s.review_index = SelectReviewIndex == 1;
    s.review_period = ReviewPeriodCode;
    s.review_tag = ReviewTagCode;
    s.missing_data_mode = MissingDataMode >= 0 && MissingDataMode <= 2 ? MissingDataMode : 2;
    return s;
}

void Portfolio::SetDataExtraction(const DataExtractionSettings& s) {
    ExtractEarlierRevision = s.earlier_revision ? 1 : 0;
    double days = 0;
    // When the choice is off or the timestamp does not convert, the stored date and its valid mark
    // stay as they were, so switching the choice off does not lose the last date.
    if (s.earlier_revision && days_of_timestamp(s.revision_date, days)) {
        RevisionDateLimit = days;
        RevisionDateValid = 1;
    }
    SelectReviewIndex = s.review_index ? 1 : 0;
    if (s.review_index) {
        ReviewPeriodCode = s.review_period;
        ReviewTagCode = s.review_tag;
    }
    // Stored as given; DataExtraction maps a code outside 0 to 2 to 2 when it is read.
    MissingDataMode = s.missing_data_mode;
    // Only the time is stamped: unlike Touch, this keeps the results.
    ModifiedAt = static_cast<std::int32_t>(current_time());
}

Portfolio& portfolio_of(CJovDoc& workspace) {
    if (!workspace.portfolio) workspace.portfolio = std::make_shared<Portfolio>(&workspace);
    return *workspace.portfolio;
}

// Goes through the other overload, so even a read through a const workspace creates the definition
// if there is none yet.
const Portfolio& portfolio_of(const CJovDoc& workspace) {
    // A workspace is never itself const; only the caller's view of it is.
    return portfolio_of(const_cast<CJovDoc&>(workspace));
}

// Each service looks the definition up when it is called rather than capturing it, so it finds the
// current one of whichever workspace it is given.
void install_portfolio_services() {
    PortfolioServices& s = workspace_services.portfolio;
    s.key = [](const CJovDoc& workspace) { return portfolio_of(workspace).Key; };
    s.has_groups = [](const CJovDoc& workspace) { return !portfolio_of(workspace).IsEmpty(); };
    s.database_info = [](CJovDoc& workspace) { return &portfolio_of(workspace).Database; };
    s.clear_risk_profile_data = [](CJovDoc& workspace) { portfolio_of(workspace).ClearRiskProfileData(workspace, false); };
    s.data_extraction = [](const CJovDoc& workspace) { return portfolio_of(workspace).DataExtraction(); };
    // Switches off just the choices asked for. The stored date and review codes remain, and
    // ModifiedAt is not stamped.
    s.clear_data_extraction = [](CJovDoc& workspace, bool earlier_revision, bool review_index) {
        Portfolio& portfolio = portfolio_of(workspace);
        if (earlier_revision) portfolio.ExtractEarlierRevision = 0;
        if (review_index) portfolio.SelectReviewIndex = 0;
    };
    register_portfolio_block();
}

// context.run_options must be set, as it is dereferenced at once. Both branches write the
// evaluation method, simulation mode and fast sequence, so nothing of an earlier run's mode is
// left in the context.
void Portfolio::ApplyRunSettings(RunContext& context) const {
    RunOptions& options = *context.run_options;
    RollbackState& rb = context.rollback_state;
    if (RollupFlags & 1) {
        options.evaluation_method = 2;
        rb.flags.simulation_mode = 1;
        rb.flags.fast_sequence = 0;
        options.distributed_sampling = 1;
        options.pure_monte_carlo = 0;
        options.sample_branch_randomly = 1;
        // The dialog takes any number: a simulation needs one sample at least.
        options.samples_initial = RollupSamples > 0 ? RollupSamples : 1;
        options.samples_restart = 1;
    } else {
        options.evaluation_method = 0;
        rb.flags.simulation_mode = 0;
        rb.flags.fast_sequence = 1;
    }
    options.record_endpoints = 0;
    // Clears the recording bit alone; the other endpoint flags keep their values.
    context.endpoint_database.flags &= ~kEndpointsRecording;
    rb.policy.policy_depth = 0;
    rb.policy.record_policy = 0;
    // A negative number is treated like 0 and gives the default of 500.
    context.distribution_intervals = RollupIntervals > 0 ? RollupIntervals : kDefaultRollupIntervals;
}

}  // namespace jov

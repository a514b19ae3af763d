/*
 * Holds the automation interfaces as constant tables, one array of rows per interface, and answers
 * lookups over them. kInterfaces gathers the arrays in InterfaceId order, so an id is also an
 * index. For a call, find_member turns an interface id and a name into one row;
 * Connection::Dispatch checks the request against that row and passes it on to the object. The
 * describe reply is built from the same rows, so editing one changes both what clients are told
 * and what is accepted. Nothing needs setting up, and pointers into the tables stay valid for the
 * whole run.
 */
#include "automation/member_table.h"

#include <cctype>

#include "automation/dispids.h"

namespace jov::automation {

namespace {

using enum ValueType;
// Short names that keep each table row on one line.
constexpr MemberKind M = MemberKind::kMethod;
constexpr MemberKind P = MemberKind::kProperty;
// Goes into the writable field. Methods carry RO too, but it decides nothing for them: Dispatch
// refuses a put on a method by its kind before it looks at this flag.
constexpr bool RO = false;
constexpr bool RW = true;

// A row gives the identifier, name, kind, type, writable flag, parameter count, parameters and,
// where it differs, the library name. The count must equal the number of parameters listed: a
// higher one makes describe read slots whose name is null, and a lower one makes Dispatch refuse
// calls that pass them all. Options shows a property with a parameter: a get passes the option's
// name, and a put passes the name and, separately, the new value.
constexpr MemberInfo kApplicationMembers[] = {
    {dispid::application::kWarning, "Warning", M, kVoid, RO, 1, {{"msg", kText}}},
    {dispid::application::kReleaseNumber, "ReleaseNumber", P, kLong, RO, 0, {}},
    {dispid::application::kOpenWorkspace, "OpenWorkspace", M, kVoid, RO, 1, {{"path", kText}}},
    {dispid::application::kCloseWorkspace, "CloseWorkspace", M, kVoid, RO, 0, {}},
    {dispid::application::kNewWorkspace, "NewWorkspace", M, kVoid, RO, 0, {}},
    {dispid::application::kSaveWorkspace, "SaveWorkspace", M, kVoid, RO, 0, {}},
    {dispid::application::kSaveWorkspaceAs, "SaveWorkspaceAs", M, kVoid, RO, 1, {{"path", kText}}},
    {dispid::application::kExit, "Exit", M, kVoid, RO, 1, {{"code", kLong}}},
    {dispid::application::kLastError, "LastError", P, kText, RO, 0, {}},
    {dispid::application::kLogFile, "LogFile", P, kText, RW, 0, {}},
    {dispid::application::kWriteToLog, "WriteToLog", M, kVoid, RO, 1, {{"msg", kText}}},
    {dispid::application::kWriteLnToLog, "WriteLnToLog", M, kVoid, RO, 1, {{"msg", kText}}},
    {dispid::application::kErrorsToLog, "ErrorsToLog", P, kLong, RW, 0, {}},
    {dispid::application::kShow, "Show", P, kLong, RW, 0, {}},
    {dispid::application::kOptions, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {dispid::application::kWorkspace, "Workspace", P, kObject, RO, 0, {}},
    {dispid::application::kDisplayRunStatus, "DisplayRunStatus", P, kLong, RW, 0, {}},
    {dispid::application::kRunAsynchronous, "RunAsynchronous", P, kLong, RW, 0, {}},
    {dispid::application::kPostRunExcelMacro, "PostRunExcelMacro", P, kText, RW, 0, {}},
    {dispid::application::kAllowExcelMacros, "AllowExcelMacros", P, kLong, RW, 0, {}},
    {dispid::application::kRegisterROT, "RegisterROT", M, kVoid, RO, 0, {}},
    {dispid::application::kRevokeROT, "RevokeROT", M, kVoid, RO, 0, {}},
    {dispid::application::kAllowWorkspaceQueries, "AllowWorkspaceQueries", P, kLong, RW, 0, {}},
    {dispid::application::kPoke, "Poke", M, kVoid, RO, 2, {{"item", kText}, {"value", kText}}},
};

// Type is unsigned here, while the result, node and tree-node tables declare theirs as kLong.
// ValueType has no boolean, so EvalResultsValid is a long as well.
constexpr MemberInfo kModelMembers[] = {
    {dispid::model::kType, "Type", P, kULong, RO, 0, {}},
    {dispid::model::kTitle, "Title", P, kText, RW, 0, {}},
    {dispid::model::kMakeMain, "MakeMain", M, kVoid, RO, 0, {}},
    {dispid::model::kDelete, "Delete", M, kVoid, RO, 0, {}},
    {dispid::model::kEvalResultEV, "EvalResultEV", P, kDouble, RO, 0, {}},
    {dispid::model::kEvalResultCE, "EvalResultCE", P, kDouble, RO, 0, {}},
    {dispid::model::kEvalResultsValid, "EvalResultsValid", P, kLong, RO, 0, {}},
    {dispid::model::kIncludeStart, "IncludeStart", P, kText, RW, 0, {}},
    {dispid::model::kIncludeEnd, "IncludeEnd", P, kText, RW, 0, {}},
    {dispid::model::kOptions, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {dispid::model::kNodes, "Nodes", P, kObject, RO, 1, {{"name", kText}}},
    {dispid::model::kClearMemory, "ClearMemory", M, kVoid, RO, 0, {}},
};

// ShowLegend, DisplayProjects and DisplayCategories take a newVal but are methods, so clients must
// call them; a put is refused. DisplaySize is a property: its put sends the index as the argument
// and the size as the value. UpdateReport is the one method here that returns something.
constexpr MemberInfo kResultMembers[] = {
    {dispid::result::kType, "Type", P, kLong, RO, 0, {}},
    {dispid::result::kTitle, "Title", P, kText, RW, 0, {}},
    {dispid::result::kDelete, "Delete", M, kVoid, RO, 0, {}},
    {dispid::result::kCopyPicture, "CopyPicture", M, kVoid, RO, 1, {{"format", kLong}}},
    {dispid::result::kOptions, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {dispid::result::kExport, "Export", M, kVoid, RO, 3, {{"path", kText}, {"sheet", kLong}, {"strings", kLong}}},
    {dispid::result::kReduceDist, "ReduceDist", M, kVoid, RO, 4,
     {{"index", kLong}, {"name", kText}, {"num_states", kLong}, {"format", kLong}}},
    {dispid::result::kShowDistStatistics, "ShowDistStatistics", M, kVoid, RO, 0, {}},
    {dispid::result::kNumRows, "NumRows", P, kLong, RO, 1, {{"sheet", kLong}}},
    {dispid::result::kNumColumns, "NumColumns", P, kLong, RO, 1, {{"sheet", kLong}}},
    {dispid::result::kNumSheets, "NumSheets", P, kLong, RW, 0, {}},
    {dispid::result::kNumFixedRows, "NumFixedRows", P, kLong, RO, 1, {{"sheet", kLong}}},
    {dispid::result::kNumFixedColumns, "NumFixedColumns", P, kLong, RO, 1, {{"sheet", kLong}}},
    {dispid::result::kData, "Data", P, kVariant, RO, 1, {{"index", kLong}}},
    {dispid::result::kSavePicture, "SavePicture", M, kVoid, RO, 1, {{"path", kText}}},
    {dispid::result::kShowLegend, "ShowLegend", M, kVoid, RO, 1, {{"newVal", kLong}}},
    {dispid::result::kDisplayProjects, "DisplayProjects", M, kVoid, RO, 2, {{"projects", kText}, {"newVal", kLong}}},
    {dispid::result::kDisplayCategories, "DisplayCategories", M, kVoid, RO, 3, {{"types", kText}, {"cats", kText}, {"newVal", kLong}}},
    {dispid::result::kDisplaySize, "DisplaySize", P, kLong, RW, 1, {{"index", kLong}}},
    {dispid::result::kUpdateReport, "UpdateReport", M, kLong, RO, 2, {{"expData", kLong}, {"force_update", kLong}}},
};

// DBExportData uses all six parameter slots, so a member with seven does not compile until
// kMaxParams is raised. Rows of type kObject and kVariant are never writable here: objects are
// reached by reading properties such as MainModel or Models, and a put on one of them stops at the
// read-only check. TimeSeriesNumPeriods has the only library name in this table, and it is a
// different word, not just another spelling.
constexpr MemberInfo kWorkspaceMembers[] = {
    {dispid::workspace::kTitle, "Title", P, kText, RO, 0, {}},
    {dispid::workspace::kRunDecisionAnalysis, "RunDecisionAnalysis", M, kVoid, RO, 0, {}},
    {dispid::workspace::kMainModel, "MainModel", P, kObject, RO, 0, {}},
    {dispid::workspace::kModels, "Models", P, kObject, RO, 1, {{"name", kText}}},
    {dispid::workspace::kResults, "Results", P, kObject, RO, 1, {{"name", kText}}},
    {dispid::workspace::kOptions, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {dispid::workspace::kCreateProgram, "CreateProgram", M, kVoid, RO, 3, {{"dat", kText}, {"name", kText}, {"driver", kLong}}},
    {dispid::workspace::kImportProgram, "ImportProgram", M, kVoid, RO, 3, {{"path", kText}, {"name", kText}, {"driver", kLong}}},
    {dispid::workspace::kUpdateAllResults, "UpdateAllResults", M, kVoid, RO, 0, {}},
    {dispid::workspace::kPolicyTree, "PolicyTree", P, kLong, RW, 0, {}},
    {dispid::workspace::kPolicySummary, "PolicySummary", P, kLong, RW, 0, {}},
    {dispid::workspace::kEvaluationMethod, "EvaluationMethod", P, kLong, RW, 0, {}},
    {dispid::workspace::kValueOfInfoControl, "ValueOfInfoControl", P, kLong, RW, 0, {}},
    {dispid::workspace::kValueCorrelations, "ValueCorrelations", P, kLong, RW, 0, {}},
    {dispid::workspace::kFatPolicy, "FatPolicy", P, kLong, RW, 0, {}},
    {dispid::workspace::kDistributionIntervals, "DistributionIntervals", P, kLong, RW, 0, {}},
    {dispid::workspace::kDistribution, "Distribution", P, kLong, RW, 0, {}},
    {dispid::workspace::kDistributionIndex, "DistributionIndex", P, kLong, RW, 0, {}},
    {dispid::workspace::kRecordEndpoints, "RecordEndpoints", P, kLong, RW, 0, {}},
    {dispid::workspace::kPolicyLevels, "PolicyLevels", P, kLong, RW, 0, {}},
    {dispid::workspace::kInitialDecisionAlternatives, "InitialDecisionAlternatives", P, kLong, RW, 0, {}},
    {dispid::workspace::kRunMonteCarloSimulation, "RunMonteCarloSimulation", M, kVoid, RO, 0, {}},
    {dispid::workspace::kRunTornado, "RunTornado", M, kVoid, RO, 2, {{"Type", kLong}, {"opt", kLong}}},
    {dispid::workspace::kRunOptionValue, "RunOptionValue", M, kVoid, RO, 0, {}},
    {dispid::workspace::kSamplesInitial, "SamplesInitial", P, kLong, RW, 0, {}},
    {dispid::workspace::kSamplesRestart, "SamplesRestart", P, kLong, RW, 0, {}},
    {dispid::workspace::kDistributionGraphFormat, "DistributionGraphFormat", P, kLong, RW, 0, {}},
    {dispid::workspace::kRunTimeSeries, "RunTimeSeries", M, kVoid, RO, 0, {}},
    {dispid::workspace::kTimeSeriesFromAttribute, "TimeSeriesFromAttribute", P, kLong, RW, 0, {}},
    {dispid::workspace::kTimeSeriesNumPeriods, "TimeSeriesNumPeriods", P, kLong, RW, 0, {}, "TimeSeriesToAttribute"},
    {dispid::workspace::kTimeSeriesInitialPeriod, "TimeSeriesInitialPeriod", P, kLong, RW, 0, {}},
    {dispid::workspace::kRainbowLow, "RainbowLow", P, kDouble, RW, 1, {{"index", kLong}}},
    {dispid::workspace::kRainbowHigh, "RainbowHigh", P, kDouble, RW, 1, {{"index", kLong}}},
    {dispid::workspace::kRainbowStepSize, "RainbowStepSize", P, kDouble, RW, 1, {{"index", kLong}}},
    {dispid::workspace::kRunRainbow, "RunRainbow", M, kVoid, RO, 1, {{"count", kLong}}},
    {dispid::workspace::kRainbowValue, "RainbowValue", P, kText, RW, 1, {{"index", kLong}}},
    {dispid::workspace::kMonteSeed, "MonteSeed", P, kLong, RW, 0, {}},
    {dispid::workspace::kResetMonteSeed, "ResetMonteSeed", M, kVoid, RO, 0, {}},
    {dispid::workspace::kRunPortfolioAnalysis, "RunPortfolioAnalysis", M, kVoid, RO, 0, {}},
    {dispid::workspace::kPortfolioOptions, "PortfolioOptions", P, kLong, RW, 1, {{"name", kText}}},
    {dispid::workspace::kRunDataReport, "RunDataReport", M, kVoid, RO, 1, {{"values", kText}}},
    {dispid::workspace::kPortfolioAttributes, "PortfolioAttributes", P, kVariant, RO, 0, {}},
    {dispid::workspace::kResultsFromTime, "ResultsFromTime", P, kObject, RO, 1, {{"created", kLong}}},
    {dispid::workspace::kDeleteProjectData, "DeleteProjectData", M, kVoid, RO, 0, {}},
    {dispid::workspace::kExtractProjectData, "ExtractProjectData", M, kLong, RO, 1, {{"projectIDs", kText}}},
    {dispid::workspace::kDBExportData, "DBExportData", M, kLong, RO, 6,
     {{"table", kText}, {"fields", kText}, {"values", kText}, {"append", kLong},
      {"force_update", kLong}, {"seq_name", kText}}},
    {dispid::workspace::kDBSelectData, "DBSelectData", M, kVariant, RO, 3, {{"table", kText}, {"fields", kText}, {"wheres", kText}}},
    {dispid::workspace::kActiveReports, "ActiveReports", P, kVariant, RO, 0, {}},
    {dispid::workspace::kPortfolioGroup, "PortfolioGroup", P, kObject, RO, 1, {{"name", kText}}},
    {dispid::workspace::kPortfolioCategories, "PortfolioCategories", P, kVariant, RO, 1, {{"index", kLong}}},
    {dispid::workspace::kDBDeleteData, "DBDeleteData", M, kLong, RO, 2, {{"table", kText}, {"wheres", kText}}},
    {dispid::workspace::kSetProjectIDs, "SetProjectIDs", M, kLong, RO, 1, {{"projectIDs", kText}}},
};

// Probabilities and Values are text, although SensLow and SensHigh are doubles, so a put that
// sends a bare number for them does not match the declared type. The trailing "name" and "values"
// change only what describe reports; calls find the member in either spelling, since lookup
// ignores case.
constexpr MemberInfo kNodeMembers[] = {
    {dispid::node::kType, "Type", P, kLong, RO, 0, {}},
    {dispid::node::kName, "Name", P, kText, RW, 0, {}, "name"},
    {dispid::node::kTreeNodes, "TreeNodes", P, kObject, RO, 1, {{"instance", kLong}}},
    {dispid::node::kProbabilities, "Probabilities", P, kText, RW, 1, {{"index", kLong}}},
    {dispid::node::kValues, "Values", P, kText, RW, 1, {{"index", kLong}}, "values"},
    {dispid::node::kDefaultState, "DefaultState", P, kLong, RW, 0, {}},
    {dispid::node::kSensLow, "SensLow", P, kDouble, RW, 0, {}},
    {dispid::node::kSensHigh, "SensHigh", P, kDouble, RW, 0, {}},
    {dispid::node::kVariableName, "VariableName", P, kText, RO, 0, {}},
};

// Name is writable here and in the node table, but read-only in the two portfolio tables below.
constexpr MemberInfo kTreeNodeMembers[] = {
    {dispid::tree_node::kType, "Type", P, kLong, RO, 0, {}},
    {dispid::tree_node::kName, "Name", P, kText, RW, 0, {}, "name"},
    {dispid::tree_node::kBranchControl, "BranchControl", P, kLong, RW, 0, {}},
    {dispid::tree_node::kBranchBlock, "BranchBlock", P, kText, RW, 0, {}},
};

// No row is writable, so a put on any of these members is refused before the object sees it.
constexpr MemberInfo kPortfolioGroupMembers[] = {
    {dispid::portfolio_group::kName, "Name", P, kText, RO, 0, {}, "name"},
    {dispid::portfolio_group::kPortfolioElement, "PortfolioElement", P, kObject, RO, 1, {{"name", kText}}},
    {dispid::portfolio_group::kModelID, "ModelID", P, kLong, RO, 0, {}},
};

// ProjectIDs can be written, PrevExtractedProjectIDs only read. The library name "projectIDs"
// differs from the member's name in its first letter alone, so both spellings find it.
constexpr MemberInfo kPortfolioElementMembers[] = {
    {dispid::portfolio_element::kName, "Name", P, kText, RO, 0, {}, "name"},
    {dispid::portfolio_element::kProjectIDs, "ProjectIDs", P, kText, RW, 0, {}, "projectIDs"},
    {dispid::portfolio_element::kPrevExtractedProjectIDs, "PrevExtractedProjectIDs", P, kText, RO, 0, {}},
};

// Rows must stand in the order of the InterfaceId enumerators, because the id is used as the
// index. Each span takes its length from its array, so a new member needs no count here. A help
// text that does not exist must be "", not null: describe reads its first character to decide
// whether to report it.
constexpr InterfaceInfo kInterfaces[] = {
    {"IJovApplication", "JovApplication", "IJovApplication Interface", "JovApplication Class", kApplicationMembers},
    {"IJovModel", "JovModel", "", "", kModelMembers},
    {"IJovResult", "JovResult", "", "", kResultMembers},
    {"IJovWorkspace", "JovWorkspace", "", "", kWorkspaceMembers},
    {"IJovNode", "JovNode", "", "", kNodeMembers},
    {"IJovTreeNode", "JovTreeNode", "", "", kTreeNodeMembers},
    {"IJovPortfolioGroup", "JovPortfolioGroup", "", "", kPortfolioGroupMembers},
    {"IJovPortfolioElement", "JovPortfolioElement", "", "", kPortfolioElementMembers},
};
// Checks the number of rows, not their order. With two rows swapped this still compiles, but
// interface_info would return the wrong interface for both ids.
static_assert(std::size(kInterfaces) == kInterfaceCount);

// Compares byte by byte, so "mainmodel" equals "MainModel".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Besides being quick, this keeps b[i] in range in the loop, which counts by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts are needed: std::tolower is undefined for negative values other than EOF, and
        // a plain char above 127 can be negative. Member names come from clients, so such bytes
        // can occur.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// These words are what clients read as "type" in the describe reply, for members and parameters
// alike, so changing one changes the protocol.
const char* value_type_name(ValueType type) {
    // Has no default case, so a compiler can warn when a new ValueType is missing here.
    switch (type) {
        case kVoid: return "void";
        case kLong: return "long";
        case kULong: return "unsigned long";
        case kDouble: return "double";
        case kText: return "text";
        case kObject: return "object";
        case kVariant: return "variant";
    }
    // Reached only by a value that is none of the enumerators.
    return "void";
}

// A view of the static table, not a copy. Position k in it is the interface with InterfaceId k,
// which describe relies on when it adds the progids to kApplication.
std::span<const InterfaceInfo> interfaces() { return kInterfaces; }

// The std::string comes first because two plain character pointers cannot be added. For Exit the
// result is "method Exit".
std::string member_help(const MemberInfo& m) {
    return std::string(m.kind == MemberKind::kMethod ? "method " : "property ") + m.name;
}

// Rows that give no library name keep the default null, and the member's own name stands in. The
// result is therefore not null for any row, and describe can build a string from it directly.
const char* library_name(const MemberInfo& m) { return m.library != nullptr ? m.library : m.name; }

// The index is not checked. The id must be a real interface: kInterfaceCount is an enumerator too,
// but lies one past the end.
const InterfaceInfo& interface_info(InterfaceId id) { return kInterfaces[id]; }

// Scans the rows in order and returns the first match, so two members of one interface must not
// differ in case alone, or the later one could not be reached. Library names are not looked at:
// "values" finds a node's Values because case is ignored, while "TimeSeriesToAttribute" gives
// null, which Dispatch reports as "Unknown name."
const MemberInfo* find_member(InterfaceId id, std::string_view name) {
    for (const MemberInfo& m : kInterfaces[id].members) {
        // The loop variable is a reference, so this is the address of the row in the static table
        // and not of a copy that ends with the loop.
        if (equals_ignoring_case(m.name, name)) return &m;
    }
    return nullptr;
}

}  // namespace jov::automation

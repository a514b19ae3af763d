#include "automation/member_table.h"

#include <cctype>

namespace jov::automation {

namespace {

using enum ValueType;
constexpr MemberKind M = MemberKind::kMethod;
constexpr MemberKind P = MemberKind::kProperty;
constexpr bool RO = false;
constexpr bool RW = true;

constexpr MemberInfo kApplicationMembers[] = {
    {1, "Warning", M, kVoid, RO, 1, {{"msg", kText}}},
    {2, "ReleaseNumber", P, kLong, RO, 0, {}},
    {3, "OpenWorkspace", M, kVoid, RO, 1, {{"path", kText}}},
    {4, "CloseWorkspace", M, kVoid, RO, 0, {}},
    {5, "NewWorkspace", M, kVoid, RO, 0, {}},
    {6, "SaveWorkspace", M, kVoid, RO, 0, {}},
    {7, "SaveWorkspaceAs", M, kVoid, RO, 1, {{"path", kText}}},
    {8, "Exit", M, kVoid, RO, 1, {{"code", kLong}}},
    {9, "LastError", P, kText, RO, 0, {}},
    {10, "LogFile", P, kText, RW, 0, {}},
    {11, "WriteToLog", M, kVoid, RO, 1, {{"msg", kText}}},
    {12, "WriteLnToLog", M, kVoid, RO, 1, {{"msg", kText}}},
    {13, "ErrorsToLog", P, kLong, RW, 0, {}},
    {14, "Show", P, kLong, RW, 0, {}},
    {15, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {16, "Workspace", P, kObject, RO, 0, {}},
    {17, "DisplayRunStatus", P, kLong, RW, 0, {}},
    {18, "RunAsynchronous", P, kLong, RW, 0, {}},
    {19, "PostRunExcelMacro", P, kText, RW, 0, {}},
    {21, "AllowExcelMacros", P, kLong, RW, 0, {}},
    {26, "RegisterROT", M, kVoid, RO, 0, {}},
    {27, "RevokeROT", M, kVoid, RO, 0, {}},
    {40, "AllowWorkspaceQueries", P, kLong, RW, 0, {}},
    {41, "Poke", M, kVoid, RO, 2, {{"item", kText}, {"value", kText}}},
};

constexpr MemberInfo kModelMembers[] = {
    {1, "Type", P, kULong, RO, 0, {}},
    {2, "Title", P, kText, RW, 0, {}},
    {3, "MakeMain", M, kVoid, RO, 0, {}},
    {4, "Delete", M, kVoid, RO, 0, {}},
    {5, "EvalResultEV", P, kDouble, RO, 0, {}},
    {6, "EvalResultCE", P, kDouble, RO, 0, {}},
    {7, "EvalResultsValid", P, kLong, RO, 0, {}},
    {8, "IncludeStart", P, kText, RW, 0, {}},
    {9, "IncludeEnd", P, kText, RW, 0, {}},
    {10, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {11, "Nodes", P, kObject, RO, 1, {{"name", kText}}},
    {12, "ClearMemory", M, kVoid, RO, 0, {}},
};

constexpr MemberInfo kResultMembers[] = {
    {1, "Type", P, kLong, RO, 0, {}},
    {2, "Title", P, kText, RW, 0, {}},
    {3, "Delete", M, kVoid, RO, 0, {}},
    {4, "CopyPicture", M, kVoid, RO, 1, {{"format", kLong}}},
    {5, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {6, "Export", M, kVoid, RO, 3, {{"path", kText}, {"sheet", kLong}, {"strings", kLong}}},
    {7, "ReduceDist", M, kVoid, RO, 4,
     {{"index", kLong}, {"name", kText}, {"num_states", kLong}, {"format", kLong}}},
    {8, "ShowDistStatistics", M, kVoid, RO, 0, {}},
    {9, "NumRows", P, kLong, RO, 1, {{"sheet", kLong}}},
    {10, "NumColumns", P, kLong, RO, 1, {{"sheet", kLong}}},
    {11, "NumSheets", P, kLong, RW, 0, {}},
    {12, "NumFixedRows", P, kLong, RO, 1, {{"sheet", kLong}}},
    {13, "NumFixedColumns", P, kLong, RO, 1, {{"sheet", kLong}}},
    {14, "Data", P, kVariant, RO, 1, {{"index", kLong}}},
    {15, "SavePicture", M, kVoid, RO, 1, {{"path", kText}}},
    {16, "ShowLegend", M, kVoid, RO, 1, {{"newVal", kLong}}},
    {17, "DisplayProjects", M, kVoid, RO, 2, {{"projects", kText}, {"newVal", kLong}}},
    {18, "DisplayCategories", M, kVoid, RO, 3, {{"types", kText}, {"cats", kText}, {"newVal", kLong}}},
    {19, "DisplaySize", P, kLong, RW, 1, {{"index", kLong}}},
    {20, "UpdateReport", M, kLong, RO, 2, {{"expData", kLong}, {"force_update", kLong}}},
};

constexpr MemberInfo kWorkspaceMembers[] = {
    {1, "Title", P, kText, RO, 0, {}},
    {2, "RunDecisionAnalysis", M, kVoid, RO, 0, {}},
    {3, "MainModel", P, kObject, RO, 0, {}},
    {4, "Models", P, kObject, RO, 1, {{"name", kText}}},
    {5, "Results", P, kObject, RO, 1, {{"name", kText}}},
    {6, "Options", P, kLong, RW, 1, {{"name", kText}}},
    {7, "CreateProgram", M, kVoid, RO, 3, {{"dat", kText}, {"name", kText}, {"driver", kLong}}},
    {8, "ImportProgram", M, kVoid, RO, 3, {{"path", kText}, {"name", kText}, {"driver", kLong}}},
    {9, "UpdateAllResults", M, kVoid, RO, 0, {}},
    {10, "PolicyTree", P, kLong, RW, 0, {}},
    {11, "PolicySummary", P, kLong, RW, 0, {}},
    {12, "EvaluationMethod", P, kLong, RW, 0, {}},
    {13, "ValueOfInfoControl", P, kLong, RW, 0, {}},
    {14, "ValueCorrelations", P, kLong, RW, 0, {}},
    {15, "FatPolicy", P, kLong, RW, 0, {}},
    {16, "DistributionIntervals", P, kLong, RW, 0, {}},
    {17, "Distribution", P, kLong, RW, 0, {}},
    {18, "DistributionIndex", P, kLong, RW, 0, {}},
    {19, "RecordEndpoints", P, kLong, RW, 0, {}},
    {20, "PolicyLevels", P, kLong, RW, 0, {}},
    {21, "InitialDecisionAlternatives", P, kLong, RW, 0, {}},
    {22, "RunMonteCarloSimulation", M, kVoid, RO, 0, {}},
    {23, "RunTornado", M, kVoid, RO, 2, {{"Type", kLong}, {"opt", kLong}}},
    {24, "RunOptionValue", M, kVoid, RO, 0, {}},
    {25, "SamplesInitial", P, kLong, RW, 0, {}},
    {26, "SamplesRestart", P, kLong, RW, 0, {}},
    {27, "DistributionGraphFormat", P, kLong, RW, 0, {}},
    {28, "RunTimeSeries", M, kVoid, RO, 0, {}},
    {29, "TimeSeriesFromAttribute", P, kLong, RW, 0, {}},
    {30, "TimeSeriesNumPeriods", P, kLong, RW, 0, {}, "TimeSeriesToAttribute"},
    {31, "TimeSeriesInitialPeriod", P, kLong, RW, 0, {}},
    {32, "RainbowLow", P, kDouble, RW, 1, {{"index", kLong}}},
    {33, "RainbowHigh", P, kDouble, RW, 1, {{"index", kLong}}},
    {34, "RainbowStepSize", P, kDouble, RW, 1, {{"index", kLong}}},
    {35, "RunRainbow", M, kVoid, RO, 1, {{"count", kLong}}},
    {36, "RainbowValue", P, kText, RW, 1, {{"index", kLong}}},
    {37, "MonteSeed", P, kLong, RW, 0, {}},
    {38, "ResetMonteSeed", M, kVoid, RO, 0, {}},
    {39, "RunPortfolioAnalysis", M, kVoid, RO, 0, {}},
    {40, "PortfolioOptions", P, kLong, RW, 1, {{"name", kText}}},
    {41, "RunDataReport", M, kVoid, RO, 1, {{"values", kText}}},
    {42, "PortfolioAttributes", P, kVariant, RO, 0, {}},
    {43, "ResultsFromTime", P, kObject, RO, 1, {{"created", kLong}}},
    {44, "DeleteProjectData", M, kVoid, RO, 0, {}},
    {45, "ExtractProjectData", M, kLong, RO, 1, {{"projectIDs", kText}}},
    {46, "DBExportData", M, kLong, RO, 6,
     {{"table", kText}, {"fields", kText}, {"values", kText}, {"append", kLong},
      {"force_update", kLong}, {"seq_name", kText}}},
    {47, "DBSelectData", M, kVariant, RO, 3, {{"table", kText}, {"fields", kText}, {"wheres", kText}}},
    {48, "ActiveReports", P, kVariant, RO, 0, {}},
    {49, "PortfolioGroup", P, kObject, RO, 1, {{"name", kText}}},
    {50, "PortfolioCategories", P, kVariant, RO, 1, {{"index", kLong}}},
    {51, "DBDeleteData", M, kLong, RO, 2, {{"table", kText}, {"wheres", kText}}},
    {52, "SetProjectIDs", M, kLong, RO, 1, {{"projectIDs", kText}}},
};

constexpr MemberInfo kNodeMembers[] = {
    {1, "Type", P, kLong, RO, 0, {}},
    {2, "Name", P, kText, RW, 0, {}, "name"},
    {3, "TreeNodes", P, kObject, RO, 1, {{"instance", kLong}}},
    {4, "Probabilities", P, kText, RW, 1, {{"index", kLong}}},
    {5, "Values", P, kText, RW, 1, {{"index", kLong}}, "values"},
    {6, "DefaultState", P, kLong, RW, 0, {}},
    {7, "SensLow", P, kDouble, RW, 0, {}},
    {8, "SensHigh", P, kDouble, RW, 0, {}},
    {9, "VariableName", P, kText, RO, 0, {}},
};

constexpr MemberInfo kTreeNodeMembers[] = {
    {1, "Type", P, kLong, RO, 0, {}},
    {2, "Name", P, kText, RW, 0, {}, "name"},
    {3, "BranchControl", P, kLong, RW, 0, {}},
    {4, "BranchBlock", P, kText, RW, 0, {}},
};

constexpr MemberInfo kPortfolioGroupMembers[] = {
    {1, "Name", P, kText, RO, 0, {}, "name"},
    {2, "PortfolioElement", P, kObject, RO, 1, {{"name", kText}}},
    {3, "ModelID", P, kLong, RO, 0, {}},
};

constexpr MemberInfo kPortfolioElementMembers[] = {
    {1, "Name", P, kText, RO, 0, {}, "name"},
    {2, "ProjectIDs", P, kText, RW, 0, {}, "projectIDs"},
    {3, "PrevExtractedProjectIDs", P, kText, RO, 0, {}},
};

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
static_assert(std::size(kInterfaces) == kInterfaceCount);

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const char* value_type_name(ValueType type) {
    switch (type) {
        case kVoid: return "void";
        case kLong: return "long";
        case kULong: return "unsigned long";
        case kDouble: return "double";
        case kText: return "text";
        case kObject: return "object";
        case kVariant: return "variant";
    }
    return "void";
}

std::span<const InterfaceInfo> interfaces() { return kInterfaces; }

std::string member_help(const MemberInfo& m) {
    return std::string(m.kind == MemberKind::kMethod ? "method " : "property ") + m.name;
}

const char* library_name(const MemberInfo& m) { return m.library != nullptr ? m.library : m.name; }

const InterfaceInfo& interface_info(InterfaceId id) { return kInterfaces[id]; }

const MemberInfo* find_member(InterfaceId id, std::string_view name) {
    for (const MemberInfo& m : kInterfaces[id].members) {
        if (equals_ignoring_case(m.name, name)) return &m;
    }
    return nullptr;
}

}  // namespace jov::automation

// The dispatch identifier of every member of the automation interfaces, each written once:
// the member table (member_table.cpp) and the objects that serve the members use these names.
#pragma once

namespace jov::automation::dispid {

namespace application {
// Identifiers are unique only within their own namespace: 1 is Warning here but Type in model.
// They reach clients as "dispid" in the describe reply, so renumbering a member changes what
// clients read.
inline constexpr int kWarning = 1;
inline constexpr int kReleaseNumber = 2;
inline constexpr int kOpenWorkspace = 3;
inline constexpr int kCloseWorkspace = 4;
inline constexpr int kNewWorkspace = 5;
inline constexpr int kSaveWorkspace = 6;
inline constexpr int kSaveWorkspaceAs = 7;
inline constexpr int kExit = 8;
inline constexpr int kLastError = 9;
inline constexpr int kLogFile = 10;
inline constexpr int kWriteToLog = 11;
inline constexpr int kWriteLnToLog = 12;
inline constexpr int kErrorsToLog = 13;
inline constexpr int kShow = 14;
// The name recurs with other numbers: 15 here, 10 in model, 5 in result and 6 in workspace. Always
// qualify it with its namespace.
inline constexpr int kOptions = 15;
// Not the InterfaceId of the same name: this one is member 16 of the application, while
// jov::automation::kWorkspace is interface index 3.
inline constexpr int kWorkspace = 16;
inline constexpr int kDisplayRunStatus = 17;
inline constexpr int kRunAsynchronous = 18;
inline constexpr int kPostRunExcelMacro = 19;
// The numbers have gaps: 20 is not used, nor are 22 to 25 or 28 to 39. Gaps do no harm, since
// find_member searches by name and nothing indexes by identifier.
inline constexpr int kAllowExcelMacros = 21;
inline constexpr int kRegisterROT = 26;
inline constexpr int kRevokeROT = 27;
inline constexpr int kAllowWorkspaceQueries = 40;
inline constexpr int kPoke = 41;
}  // namespace application

namespace model {
// Numbering starts again at 1 for each interface, so an identifier means something only together
// with its interface.
inline constexpr int kType = 1;
inline constexpr int kTitle = 2;
inline constexpr int kMakeMain = 3;
inline constexpr int kDelete = 4;
inline constexpr int kEvalResultEV = 5;
inline constexpr int kEvalResultCE = 6;
inline constexpr int kEvalResultsValid = 7;
inline constexpr int kIncludeStart = 8;
inline constexpr int kIncludeEnd = 9;
inline constexpr int kOptions = 10;
inline constexpr int kNodes = 11;
inline constexpr int kClearMemory = 12;
}  // namespace model

namespace result {
inline constexpr int kType = 1;
inline constexpr int kTitle = 2;
// Delete is 3 here but 4 in model, although Type and Title agree in both. Matching first entries
// do not make the two sets interchangeable.
inline constexpr int kDelete = 3;
inline constexpr int kCopyPicture = 4;
inline constexpr int kOptions = 5;
inline constexpr int kExport = 6;
inline constexpr int kReduceDist = 7;
inline constexpr int kShowDistStatistics = 8;
inline constexpr int kNumRows = 9;
inline constexpr int kNumColumns = 10;
inline constexpr int kNumSheets = 11;
inline constexpr int kNumFixedRows = 12;
inline constexpr int kNumFixedColumns = 13;
inline constexpr int kData = 14;
inline constexpr int kSavePicture = 15;
inline constexpr int kShowLegend = 16;
inline constexpr int kDisplayProjects = 17;
inline constexpr int kDisplayCategories = 18;
inline constexpr int kDisplaySize = 19;
inline constexpr int kUpdateReport = 20;
}  // namespace result

namespace workspace {
// This set runs from 1 to 52 without a gap, so the next free number is 53.
inline constexpr int kTitle = 1;
inline constexpr int kRunDecisionAnalysis = 2;
inline constexpr int kMainModel = 3;
inline constexpr int kModels = 4;
inline constexpr int kResults = 5;
inline constexpr int kOptions = 6;
inline constexpr int kCreateProgram = 7;
inline constexpr int kImportProgram = 8;
inline constexpr int kUpdateAllResults = 9;
inline constexpr int kPolicyTree = 10;
inline constexpr int kPolicySummary = 11;
inline constexpr int kEvaluationMethod = 12;
inline constexpr int kValueOfInfoControl = 13;
inline constexpr int kValueCorrelations = 14;
inline constexpr int kFatPolicy = 15;
inline constexpr int kDistributionIntervals = 16;
inline constexpr int kDistribution = 17;
inline constexpr int kDistributionIndex = 18;
inline constexpr int kRecordEndpoints = 19;
inline constexpr int kPolicyLevels = 20;
inline constexpr int kInitialDecisionAlternatives = 21;
inline constexpr int kRunMonteCarloSimulation = 22;
inline constexpr int kRunTornado = 23;
inline constexpr int kRunOptionValue = 24;
inline constexpr int kSamplesInitial = 25;
inline constexpr int kSamplesRestart = 26;
inline constexpr int kDistributionGraphFormat = 27;
inline constexpr int kRunTimeSeries = 28;
inline constexpr int kTimeSeriesFromAttribute = 29;
// One identifier, two published names: describe lists 30 as TimeSeriesNumPeriods with library_name
// "TimeSeriesToAttribute".
inline constexpr int kTimeSeriesNumPeriods = 30;
inline constexpr int kTimeSeriesInitialPeriod = 31;
inline constexpr int kRainbowLow = 32;
inline constexpr int kRainbowHigh = 33;
inline constexpr int kRainbowStepSize = 34;
inline constexpr int kRunRainbow = 35;
inline constexpr int kRainbowValue = 36;
inline constexpr int kMonteSeed = 37;
inline constexpr int kResetMonteSeed = 38;
inline constexpr int kRunPortfolioAnalysis = 39;
inline constexpr int kPortfolioOptions = 40;
inline constexpr int kRunDataReport = 41;
inline constexpr int kPortfolioAttributes = 42;
inline constexpr int kResultsFromTime = 43;
inline constexpr int kDeleteProjectData = 44;
inline constexpr int kExtractProjectData = 45;
inline constexpr int kDBExportData = 46;
inline constexpr int kDBSelectData = 47;
inline constexpr int kActiveReports = 48;
// Differs from the InterfaceId of the same name, which is 6. Inside this namespace the plain name
// means the member, 49.
inline constexpr int kPortfolioGroup = 49;
inline constexpr int kPortfolioCategories = 50;
inline constexpr int kDBDeleteData = 51;
inline constexpr int kSetProjectIDs = 52;
}  // namespace workspace

namespace node {
// Type and Name have the same numbers as in tree_node, but each set is tied to its own table and
// can change alone.
inline constexpr int kType = 1;
inline constexpr int kName = 2;
inline constexpr int kTreeNodes = 3;
inline constexpr int kProbabilities = 4;
inline constexpr int kValues = 5;
inline constexpr int kDefaultState = 6;
inline constexpr int kSensLow = 7;
inline constexpr int kSensHigh = 8;
inline constexpr int kVariableName = 9;
}  // namespace node

namespace tree_node {
inline constexpr int kType = 1;
inline constexpr int kName = 2;
inline constexpr int kBranchControl = 3;
inline constexpr int kBranchBlock = 4;
}  // namespace tree_node

namespace portfolio_group {
// Name is 1 here and in portfolio_element, but 2 in node and tree_node.
inline constexpr int kName = 1;
// Again a member number, not the InterfaceId kPortfolioElement, which is 7.
inline constexpr int kPortfolioElement = 2;
inline constexpr int kModelID = 3;
}  // namespace portfolio_group

namespace portfolio_element {
inline constexpr int kName = 1;
inline constexpr int kProjectIDs = 2;
inline constexpr int kPrevExtractedProjectIDs = 3;
}  // namespace portfolio_element

}  // namespace jov::automation::dispid

/*
 * Turns command ids and project tree icon numbers into images in two steps: a table gives the
 * theme's image name, and Qt loads the image of that name from the current icon theme. Commands
 * and tree items have separate tables with the same kind of lookup, a search from the top that
 * ends at the first matching row. The name functions answer without touching the theme, while the
 * icon functions build on them. UseCommandIcons selects the theme the names were chosen from, so
 * it belongs before the first icons are shown.
 */
#include "app/ui/shell/command_icons.h"
#include "core/command_ids.h"

#include "framework/icon_theme.h"
#include "workspace/project_tree.h"

namespace jov {

namespace {

// The evaluation methods share their images with the Decision Analysis button's entries; a few
// commands without a close theme image share the nearest one.
const std::vector<CommandIconRow> kCommandIcons = {
    // HOME: workspace, edit, run, sensitivity
    {kRibbonGroupHomeWorkspace, "list-add"}, {kCommandTreeDelete, "edit-delete"}, {kCommandTreeRename, "accessories-text-editor"},
    {kClearOutput, "edit-clear"}, {kEditCopy, "edit-copy"}, {kEditCut, "edit-cut"}, {kEditPaste, "edit-paste"},
    {kEditSelectAll, "edit-select-all"}, {kCommandHighlightItem, "edit-find"}, {kTextFind, "edit-find-replace"},
    {kTextReplace, "edit-find-replace"}, {kClearMemory, "edit-clear"}, {kCommandCompile, "applications-development"},
    {kCommandFastSequence, "media-playback-start"}, {kCommandDecisionAnalysis, "media-playback-start"},
    {kCommandFullTree, "media-skip-forward"}, {kRibbonFullTree, "media-skip-forward"},
    {kCommandDiscreteSimulation, "media-seek-forward"}, {kRibbonHybridSimulation, "media-seek-forward"},
    {kCommandMonteCarlo, "applications-games"}, {kRibbonMonteCarlo, "applications-games"},
    {kCommandFullTreeEnumerationFromEndpoints, "go-jump"}, {kCommandActAsEndpointServer, "network-server"}, {kCommandRecordEndpointsUsingServers, "network-workgroup"},
    {kCommandValueTornado, "weather-storm"}, {kCommandBaseCaseTornado, "go-home"}, {kCommandInitialAlternativesTornado, "go-first"},
    {kCommandProbabilisticTornado, "weather-few-clouds"}, {kCommandDeterministicEventTornado, "go-next"}, {kCommandProbabilisticEventTornado, "weather-showers-scattered"},
    {kCommandOneWayRainbow, "preferences-desktop-theme"}, {kCommandTwoWayRainbow, "x-office-drawing"},
    {kCommandOptionValueChart, "x-office-presentation"}, {kCommandTimeSeries, "office-calendar"},
    // INFLUENCE DIAGRAM and DECISION TREE
    {kCommandAddNode, "list-add"}, {kCommandAddDiscreteChance, "media-record"}, {kCommandAddContinuousChance, "media-optical"}, {kCommandAddCollection, "folder"},
    {kCommandAddControlled, "input-gaming"}, {kCommandAddStrategyTable, "x-office-spreadsheet"}, {kCommandAddValue, "accessories-calculator"},
    {kCommandEditObject, "document-properties"}, {kCommandChangeToControlled, "input-gaming"}, {kCommandChangeToDiscreteChance, "media-record"},
    {kCommandChangeToValue, "accessories-calculator"}, {kCommandChangeTo, "view-refresh"}, {kCommandChangeToContinuousChance, "media-optical"},
    {kCommandLinkedNode, "emblem-symbolic-link"}, {kCommandExcelInitializationLinked, "x-office-spreadsheet"}, {kCommandJovProgramCalculationLinked, "text-x-script"},
    {kCommandDatabaseInitializationLinked, "drive-harddisk"}, {kCommandSum, "list-add"}, {kCommandProduct, "accessories-calculator"},
    {kCommandDifference, "list-remove"}, {kCommandManageValues, "preferences-system"}, {kCommandLinkEvents, "emblem-symbolic-link"},
    {kCommandEditLinks, "preferences-system"}, {kCommandSubtree, "format-indent-more"}, {kCommandDetach, "format-indent-less"},
    {kCommandAddInstance, "list-add"}, {kCommandAddChanceInstance, "media-record"}, {kCommandAddControlledInstance, "input-gaming"},
    {kProgramSequence, "document-properties"}, {kProgramLinks, "document-properties"}, {kCommandDefaultTree, "go-home"},
    {kCommandAddArc, "go-next"}, {kCommandArcsFromFormulas, "text-x-script"}, {kCommandBend, "go-jump"},
    {kCommandStraighten, "format-justify-fill"}, {kInsertGetPayVariable, "text-x-generic"}, {kInsertGetPayFunction, "accessories-calculator"},
    {kInsertObjectiveVariable, "text-x-generic"}, {kInsertObjectiveFunction, "accessories-calculator"}, {kInsertObjectiveAttribute, "emblem-favorite"},
    {kInsertToleranceVariable, "text-x-generic"}, {kInsertToleranceFunction, "accessories-calculator"},
    // VIEW
    {kCommandNewWindow, "window-new"}, {kCommandCascade, "preferences-system-windows"}, {kCommandTile, "video-display"},
    {kCommandArrangeIcons, "view-fullscreen"}, {kCommandWindowSwitch, "preferences-system-windows"}, {kCommandAddText, "text-x-generic"},
    {kCommandAlignHorizontal, "format-justify-left"}, {kCommandAlign, "format-justify-center"},
    {kCommandSnapToGrid, "format-justify-fill"}, {kCommandUnconstrained, "go-jump"}, {kCommandLeftToRight, "go-next"}, {kCommandTopToBottom, "go-down"},
    {kCommandLayoutSettings, "preferences-desktop"}, {kCommandFontBold, "format-text-bold"}, {kCommandFontItalic, "format-text-italic"},
    {kCommandFontUnderline, "format-text-underline"}, {kCommandCertainEquivalents, "x-office-document"}, {kCommandShowTips, "dialog-information"},
    // DATA, charts and grids
    {kCommandExportData, "document-save-as"}, {kCommandExportStatistics, "x-office-spreadsheet"}, {kCommandDistributionStatistics, "x-office-spreadsheet"},
    {kCommandReduceDistribution, "list-remove"}, {kCommandDatabaseSetUp, "drive-harddisk"}, {kCommandLoadSchema, "document-open"},
    {kCommandUpdateThisReport, "view-refresh"}, {kCommandAllReportsCharts, "view-refresh"}, {kCommandEstimateProbs, "accessories-calculator"},
    {kCommandUpdateProbs, "view-refresh"}, {kCommandHideRows, "list-remove"}, {kCommandHideColumns, "list-remove"}, {kCommandUnhideRows, "list-add"},
    {kCommandColumnWidth, "format-justify-fill"}, {kCommandUnhideColumns, "list-add"}, {kCommandFreezeColumns, "system-lock-screen"},
    {kCommandDataReportOptions, "document-properties"},
    {kCommandReconnect, "network-wired"}, {kCommandSortGrid, "format-justify-left"}, {kCommandSortAscending, "go-up"},
    {kCommandSortDescending, "go-down"}, {kCommandFilterGrid, "system-search"}, {kCommandClearGridFilter, "edit-clear"},
    // POLICY
    {kCommandExpand, "go-bottom"}, {kCommandExpandAndZoom, "view-fullscreen"}, {kCommandExpandAll, "go-bottom"}, {kCommandExpandToLevel, "go-down"},
    {kCommandExpandSubtree, "go-down"}, {kCommandCollapse, "go-top"}, {kCommandCollapseAndZoom, "go-top"}, {kCommandAddPolicySummary, "list-add"},
    {kCommandByObjectiveFunction, "x-office-presentation"}, {kCommandByChanceOutcome, "media-record"}, {kCommandByDecisionAlternative, "input-gaming"},
    {kCommandAddSubtreeRiskProfile, "list-add"},
    // HELP
    {kCommandAppAbout, "help-browser"}, {kCommandHelpContents, "help-browser"}, {kCommandHelpIndex, "x-office-address-book"},
    {kCommandHelpSearch, "system-search"}, {kCommandExamples, "internet-web-browser"}, {kCommandUserGuide, "x-office-document"},
    {kCommandPortfolioGuide, "x-office-presentation"}, {kCommandFaultTreeGuide, "x-office-drawing"},
    // PORTFOLIO
    {kCommandAddElement, "list-add"}, {kCommandInsertElement, "go-jump"}, {kCommandRemoveElement, "list-remove"}, {kCommandRemoveGroup, "edit-delete"},
    {kCommandAddGroup, "list-add"}, {kCommandInsertGroup, "go-jump"}, {kCommandEditPortfolio, "document-properties"},
    {kCommandAttributes, "emblem-favorite"}, {kCommandCategories, "folder"}, {kCommandTreeFirstChart, "x-office-presentation"},
    {kCommandXYChart, "x-office-presentation"}, {kCommandBarChart, "x-office-presentation"},
    {kCommandAddChart, "x-office-presentation"}, {kCommandStackedBarChart, "x-office-presentation"},
    {kCommandStackedColumnChart, "x-office-presentation"}, {kCommandTreeLastChart, "x-office-presentation"},
    {kCommandRatioChart, "x-office-presentation"}, {kCommandCriteria, "system-search"}, {kCommandAnalyzeNow, "media-playback-start"},
    {kCommandAnalyze, "media-playback-start"}, {kCommandReportNow, "x-office-document"}, {kCommandReport, "x-office-document"},
    {kCommandExtract, "document-open"}, {kCommandExtractById, "system-search"}, {kCommandSpecifySettingsAndExtract, "document-properties"},
    {kCommandDelete, "edit-delete"}, {kCommandReviewIndex, "x-office-address-book"}, {kCommandNamesFromDatabase, "drive-harddisk"},
    {kCommandIdsInPortfolio, "x-office-presentation"}, {kCommandEditGlobalDrivers, "document-properties"}, {kCommandGlobalDriverSensitivity, "weather-storm"},
    // File menu and quick access
    {kCommandFileNew, "document-new"}, {kCommandFileOpen, "document-open"}, {kCommandFileClose, "process-stop"},
    {kCommandFileSave, "document-save"}, {kCommandFileSaveAs, "document-save-as"}, {kCommandEmbed, "package-x-generic"},
    {kCommandUnembed, "media-eject"}, {kFilePrint, "document-print"}, {kCommandPrintPreview, "document-print-preview"},
    {kCommandPageSetup, "printer"}, {kCommandComments, "internet-group-chat"}, {kCommandOptions, "preferences-system"},
    {kCommandAppExit, "system-log-out"}, {kCommandUndo, "edit-undo"}, {kCommandRunShownMethod, "media-playback-start"},
    // charts, COMMAND
    {kCommandRefresh, "view-refresh"}, {kCommandModify, "document-properties"}, {kCommandColourPopup, "preferences-desktop-theme"},
    {kInsertValue, "accessories-calculator"}, {kInsertEvent, "media-record"}, {kCommandRun, "media-playback-start"},
    // FAULT TREE
    {kCommandFaultTreeValue, "accessories-calculator"}, {kCommandBinaryEvent, "media-record"}, {kCommandAndGate, "go-top"},
    {kCommandOrGate, "go-up"}, {kCommandModuleRef, "emblem-symbolic-link"}, {kCommandAddFaultTreeModule, "x-office-drawing"},
    {kCommandCircuitDiagram, "network-wired"}, {kCommandArrange, "format-justify-center"}, {kCommandAutoArrange, "format-justify-fill"},
    {kCommandSeriesMarks, "go-jump"}, {kCommandCollapseNode, "go-top"}, {kCommandLongNames, "text-x-generic"}, {kCommandSelectCutSet, "edit-select-all"},
    {kCommandMiniNotGates, "list-remove"}, {kCommandShowAnnotations, "mail-attachment"}, {kCommandFaultTreeSettings, "document-properties"},
    {kCommandEditLegend, "accessories-text-editor"}, {kCommandRemoveMarker, "list-remove"}, {kCommandRemoveAll, "edit-delete"},
    {kCommandRemoveAllOfType, "edit-clear"}, {kCommandFaultTreeEdit, "document-properties"}, {kCommandAddConnection, "list-add"},
    {kCommandNotConnection, "process-stop"}, {kCommandConnectionsFromFormulas, "text-x-script"}, {kCommandGatesOnly, "go-top"},
    {kCommandAlterAll, "edit-select-all"}, {kCommandDefineIntervals, "office-calendar"}, {kCommandMinimalCutSets, "edit-cut"},
    {kCommandPartialDerivatives, "accessories-calculator"}, {kCommandValueReport, "x-office-document"},
    {kCommandCalcProb, "accessories-calculator"},
    // the sixteen chart markers
    {kCommandMarker1, "media-record"}, {kCommandMarker2, "emblem-favorite"}, {kCommandMarker3, "emblem-important"},
    {kCommandMarker4, "dialog-information"}, {kCommandMarker5, "dialog-warning"}, {kCommandMarker6, "dialog-error"},
    {kCommandMarker7, "weather-clear"}, {kCommandMarker8, "media-optical"}, {kCommandMarker9, "emblem-system"},
    {kCommandMarker10, "emblem-photos"}, {kCommandMarker11, "emblem-readonly"}, {kCommandMarker12, "emblem-unreadable"},
    {kCommandMarker13, "mail-attachment"}, {kCommandMarker14, "network-idle"}, {kCommandMarker15, "face-smile"},
    {kCommandMarker16, "weather-clear-night"},
};

// A row of the tree's own table. Tree icon numbers and command ids are looked up apart from each
// other, so the same number may stand in both tables with different images.
struct TreeIconRow {
    // The number a tree item carries, which is the key of the lookup; it is not a position in the
    // table.
    int icon;
    // A string literal, so the pointer handed out by TreeIconName stays valid for the life of the
    // program and nobody frees it. It is read as Latin-1 when the icon is made.
    const char* name;
};

// The first rows use the icon constants of the project tree, the result rows the bare numbers.
// Several numbers may share an image: 5078 and 5095 both lead to "x-office-presentation", 489 and
// 613 both to "x-office-spreadsheet". A new kind of tree item needs a row here, or TreeIcon gives
// it an empty icon. The row order matters just where a number appears twice, as the first row then
// wins.
const TreeIconRow kTreeIcons[] = {
    {kIconRoot, "user-desktop"},
    {kIconModel, "x-office-drawing"},
    {kIconDriverProgram, "text-x-script"},
    {kIconIncludedProgram, "text-x-generic"},
    {kIconCommand, "utilities-terminal"},
    {kIconFaultTree, "x-office-drawing-template"},
    {kIconOtherOutput, "folder"},
    {kIconDataSet, "x-office-spreadsheet-template"},
    {kIconEndpointGrid, "x-office-spreadsheet"},
    {kIconEndpointDatabase, "drive-harddisk"},
    // results: charts, then grids and reports
    {5078, "x-office-presentation"}, {5079, "x-office-presentation"},
    {5082, "x-office-presentation"}, {5083, "x-office-presentation"},
    {5087, "x-office-presentation"}, {5089, "x-office-presentation"},
    {5091, "x-office-presentation"}, {5092, "x-office-presentation"},
    {5093, "x-office-presentation"}, {5094, "x-office-presentation"},
    {5095, "x-office-presentation"}, {489, "x-office-spreadsheet"},
    {546, "x-office-spreadsheet"}, {558, "x-office-spreadsheet"},
    {559, "x-office-spreadsheet"}, {599, "x-office-spreadsheet"},
    {600, "x-office-spreadsheet"}, {607, "x-office-spreadsheet"},
    {611, "x-office-spreadsheet"}, {613, "x-office-spreadsheet"},
};

}  // namespace

// Hands out the table itself, not a copy, for callers that walk through all rows; the reference
// stays valid while the program runs. The vector is filled during static initialisation, so static
// initialisers in other source files must not rely on it being ready.
const std::vector<CommandIconRow>& CommandIconTable() { return kCommandIcons; }

// Compares the id with each row in turn until one fits. Ids that mean the same action have rows of
// their own: kCommandFullTree and kRibbonFullTree are two rows that both give
// "media-skip-forward", so a ribbon id is not translated to its menu id first. Giving one of them
// a new image leaves the other as it is.
const char* CommandIconName(int id) {
    // A plain search is enough for a table of this size and lets the rows stay grouped by ribbon
    // tab instead of sorted by id. Should an id be entered twice, the later row is never reached.
    for (const CommandIconRow& row : kCommandIcons)
        if (row.id == id) return row.name;
    // Null means that the id has no row, which is different from a row whose image the theme
    // lacks; the latter still returns its name.
    return nullptr;
}

// An empty icon can have two causes: the id has no row, or the theme in use has no image of that
// name. A caller that must tell them apart asks CommandIconName, which is null just in the first
// case.
QIcon CommandIcon(int id) {
    const char* name = CommandIconName(id);
    // Without a name the theme is not asked at all, and the default QIcon has isNull() true, so a
    // control can fall back to its text.
    return name ? QIcon::fromTheme(QString::fromLatin1(name)) : QIcon();
}

// The counterpart of CommandIconName for tree items, over kTreeIcons. Passing a command id here
// would be compared with tree numbers and could find an unrelated image or nothing.
const char* TreeIconName(int icon) {
    for (const TreeIconRow& row : kTreeIcons)
        if (row.icon == icon) return row.name;
    // Reached for a number without a row; TreeIcon checks for this null before it makes a string
    // of the name.
    return nullptr;
}

// Works as CommandIcon does, with the same two causes for an empty icon. Each call searches the
// table and asks Qt again, as nothing is stored here.
QIcon TreeIcon(int icon) {
    const char* name = TreeIconName(icon);
    return name ? QIcon::fromTheme(QString::fromLatin1(name)) : QIcon();
}

// The theme is chosen by name, so it has to be installed where Qt looks for icon themes. If it is
// not, the tables still return their names but the images may come out empty.
void UseCommandIcons() { fw::UseIconTheme(QString::fromLatin1(kIconTheme)); }

}  // namespace jov

// Command, pane and control ids of the desktop program's frame.
#pragma once

namespace jov {

// Panes.
inline constexpr int kPaneSessionLog = 6100;
inline constexpr int kPaneWorkspaceManager = 6101;

// Status bar panes.
inline constexpr int kStatusPaneCoordinates = 57610;
inline constexpr int kCommandZoomFull = 32822;
inline constexpr int kCommandZoomPrevious = 32823;
inline constexpr int kCommandZoomTo = 32824;
inline constexpr int kCommandZoomSlider = 32835;

// Lists the model's nodes to choose one (the Highlight Item list's "More...").
inline constexpr int kCommandSelectParameter = 10011;

// The frame's own ribbon controls: Undo, the Highlight Item selector, the chart colour
// controls, and the font galleries and text commands.
inline constexpr int kCommandUndo = 57643;
inline constexpr int kCommandHighlightItem = 6150;
inline constexpr int kCommandAutomaticColour = 9948;
inline constexpr int kCommandMoreColours = 9949;
inline constexpr int kCommandColourPopup = 6148;
inline constexpr int kCommandColourSelector = 6149;
inline constexpr int kCommandColourSelector2 = 6154;
inline constexpr int kFrameWorkspaceControls[] = {703, 704, 6261, 6262, 6304, 6305, 6309};

// Edits the comments of the workspace or the active model.
inline constexpr int kCommandComments = 61242;

// The frame's own commands: undo one action (Ctrl+Z), F5 and Ctrl+F5, the report update of
// the ribbon and of the project tree, and page setup.
inline constexpr int kCommandFrameUndo = 61244;
inline constexpr int kCommandSelectParameters = 10020;
inline constexpr int kCommandUpdateThisReport = 6302;
inline constexpr int kCommandPageSetup = 61241;
// The File menu's Page Setup, which does the same.
inline constexpr int kCommandFilePageSetup = 57605;
// The Font group: the face name and size boxes, Bold, Italic and Underline.
inline constexpr int kCommandFontName = 6261;
inline constexpr int kCommandFontSize = 6262;
inline constexpr int kCommandFontBold = 6304;
inline constexpr int kCommandFontItalic = 6305;
inline constexpr int kCommandFontUnderline = 6309;

// Session log commands.
inline constexpr int kCommandLogClearAll = 61109;
inline constexpr int kCommandLogDelete = 61116;
inline constexpr int kCommandLogUndo = 61118;
inline constexpr int kCommandLogCut = 61119;
inline constexpr int kCommandLogCopy = 61120;
inline constexpr int kCommandLogPaste = 61121;
inline constexpr int kCommandLogSelectAll = 61122;
inline constexpr int kCommandLogFont = 61123;
inline constexpr int kCommandDockPane = 61246;

// Application commands the frame offers.
inline constexpr int kCommandFileNew = 57600;
inline constexpr int kCommandFileOpen = 57601;
inline constexpr int kCommandFileClose = 57602;
inline constexpr int kCommandFileSave = 57603;
inline constexpr int kCommandFileSaveAs = 57604;
// The sixteen recent workspaces of the File menu.
inline constexpr int kCommandRecentFirst = 57616;
inline constexpr int kCommandRecentLast = 57631;
inline constexpr int kCommandAppExit = 57665;
inline constexpr int kCommandAppAbout = 57664;
inline constexpr int kCommandOptions = 32792;
inline constexpr int kCommandExportData = 6299;
inline constexpr int kCommandLayoutSettings = 6311;
inline constexpr int kCommandDecisionAnalysis = 6036;
inline constexpr int kCommandHelpContents = 170;
inline constexpr int kCommandHelpIndex = 57666;
inline constexpr int kCommandHelpSearch = 171;
inline constexpr int kCommandUserGuide = 6391;
inline constexpr int kCommandPortfolioGuide = 6392;
inline constexpr int kCommandFaultTreeGuide = 6401;
inline constexpr int kCommandExamples = 63311;
inline constexpr int kCommandMoreWindows = 6330;
// Import into the open workspace.
inline constexpr int kCommandImportModels = 6194;
inline constexpr int kCommandImportPrograms = 6195;
inline constexpr int kCommandImportFaultTrees = 6384;
inline constexpr int kCommandImportRiskProfiles = 6300;
inline constexpr int kCommandLoadEndpoints = 6269;

// The new input documents (the project tree's "&Add to Workspace" entries give way to them).
inline constexpr int kCommandNewModel = 6334;
inline constexpr int kCommandNewProgram = 6335;
inline constexpr int kCommandNewFaultTree = 6351;
inline constexpr int kCommandNewCommandProgram = 6263;

}  // namespace jov

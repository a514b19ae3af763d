/*
 * Turns command ids and project tree icon numbers into themed icons. Two fixed tables pair each
 * number with an icon theme name. For each table one function finds the name and another wraps it
 * in a QIcon from the current theme, so control runs from number to name to icon. Nothing here
 * draws or stores an image: the pictures come from the theme that is in use when an icon is asked
 * for. A number without a row gives a null name and, from that, an empty icon, never an error. The
 * tables are not changed after start-up, so they are the only shared state.
 */
#include "app/ui/command_icons.h"

#include "framework/icon_theme.h"
#include "workspace/project_tree.h"

namespace jov {

namespace {

// The evaluation methods share their images with the Decision Analysis button's entries; a few
// commands without a close theme image share the nearest one.
const std::vector<CommandIconRow> kCommandIcons = {
    // HOME: workspace, edit, run, sensitivity
    {6923, "list-add"}, {6273, "edit-delete"}, {6274, "accessories-text-editor"},
    {6315, "edit-clear"}, {57634, "edit-copy"}, {57635, "edit-cut"}, {57637, "edit-paste"},
    {57642, "edit-select-all"}, {6150, "edit-find"}, {320, "edit-find-replace"},
    {322, "edit-find-replace"}, {6151, "edit-clear"}, {6275, "applications-development"},
    {6004, "media-playback-start"}, {6036, "media-playback-start"},
    {6005, "media-skip-forward"}, {6037, "media-skip-forward"},
    {6006, "media-seek-forward"}, {6038, "media-seek-forward"},
    {6007, "applications-games"}, {6039, "applications-games"},
    {6035, "go-jump"}, {6031, "network-server"}, {6030, "network-workgroup"},
    {6040, "weather-storm"}, {6041, "go-home"}, {6043, "go-first"},
    {6042, "weather-few-clouds"}, {6044, "go-next"}, {6292, "weather-showers-scattered"},
    {6322, "preferences-desktop-theme"}, {6323, "x-office-drawing"},
    {6153, "x-office-presentation"}, {6152, "office-calendar"},
    // INFLUENCE DIAGRAM and DECISION TREE
    {6162, "list-add"}, {6163, "media-record"}, {6164, "media-optical"}, {6337, "folder"},
    {6165, "input-gaming"}, {6166, "x-office-spreadsheet"}, {6161, "accessories-calculator"},
    {61234, "document-properties"}, {6029, "input-gaming"}, {6026, "media-record"},
    {6025, "accessories-calculator"}, {6028, "view-refresh"}, {6027, "media-optical"},
    {6276, "emblem-symbolic-link"}, {6277, "x-office-spreadsheet"}, {6278, "text-x-script"},
    {6279, "drive-harddisk"}, {6170, "list-add"}, {6172, "accessories-calculator"},
    {6171, "list-remove"}, {6001, "preferences-system"}, {6018, "emblem-symbolic-link"},
    {6314, "preferences-system"}, {6174, "format-indent-more"}, {6173, "format-indent-less"},
    {6167, "list-add"}, {6168, "media-record"}, {6016, "input-gaming"},
    {6313, "document-properties"}, {6312, "document-properties"}, {6179, "go-home"},
    {6175, "go-next"}, {6176, "text-x-script"}, {6177, "go-jump"},
    {6198, "format-justify-fill"}, {6062, "text-x-generic"}, {6063, "accessories-calculator"},
    {6047, "text-x-generic"}, {6048, "accessories-calculator"}, {6049, "emblem-favorite"},
    {6050, "text-x-generic"}, {6051, "accessories-calculator"},
    // VIEW
    {6328, "window-new"}, {57650, "preferences-system-windows"}, {57651, "video-display"},
    {57649, "view-fullscreen"}, {6329, "preferences-system-windows"}, {6180, "text-x-generic"},
    {6184, "format-justify-left"}, {6185, "format-justify-center"},
    {6183, "format-justify-fill"}, {6319, "go-jump"}, {6321, "go-next"}, {6320, "go-down"},
    {6311, "preferences-desktop"}, {6304, "format-text-bold"}, {6305, "format-text-italic"},
    {6309, "format-text-underline"}, {6297, "x-office-document"}, {6390, "dialog-information"},
    // DATA, charts and grids
    {6299, "document-save-as"}, {6338, "x-office-spreadsheet"}, {6325, "x-office-spreadsheet"},
    {6324, "list-remove"}, {6255, "drive-harddisk"}, {6256, "document-open"},
    {6302, "view-refresh"}, {6303, "view-refresh"}, {6388, "accessories-calculator"},
    {6389, "view-refresh"}, {6284, "list-remove"}, {6287, "list-remove"}, {6285, "list-add"},
    {6286, "format-justify-fill"}, {6288, "list-add"}, {6341, "system-lock-screen"},
    {6270, "network-wired"}, {6260, "format-justify-left"}, {6258, "go-up"},
    {6259, "go-down"}, {6282, "system-search"}, {6283, "edit-clear"},
    // POLICY
    {6187, "go-bottom"}, {6215, "view-fullscreen"}, {6218, "go-bottom"}, {6217, "go-down"},
    {6216, "go-down"}, {6188, "go-top"}, {6219, "go-top"}, {6186, "list-add"},
    {6210, "x-office-presentation"}, {6212, "media-record"}, {6211, "input-gaming"},
    {6189, "list-add"},
    // HELP
    {57664, "help-browser"}, {170, "help-browser"}, {57666, "x-office-address-book"},
    {171, "system-search"}, {63311, "internet-web-browser"}, {6391, "x-office-document"},
    {6392, "x-office-presentation"}, {6401, "x-office-drawing"},
    // PORTFOLIO
    {6222, "list-add"}, {6223, "go-jump"}, {6225, "list-remove"}, {6224, "edit-delete"},
    {6220, "list-add"}, {6221, "go-jump"}, {6228, "document-properties"},
    {6229, "emblem-favorite"}, {6231, "folder"}, {6240, "x-office-presentation"},
    {6241, "x-office-presentation"}, {6242, "x-office-presentation"},
    {6243, "x-office-presentation"}, {6244, "x-office-presentation"},
    {6245, "x-office-presentation"}, {6246, "x-office-presentation"},
    {6383, "x-office-presentation"}, {6235, "system-search"}, {6236, "media-playback-start"},
    {6237, "media-playback-start"}, {6238, "x-office-document"}, {6239, "x-office-document"},
    {6248, "document-open"}, {6249, "system-search"}, {6253, "document-properties"},
    {6250, "edit-delete"}, {6251, "x-office-address-book"}, {6252, "drive-harddisk"},
    {6342, "x-office-presentation"}, {6230, "document-properties"}, {6349, "weather-storm"},
    // File menu and quick access
    {57600, "document-new"}, {57601, "document-open"}, {57602, "process-stop"},
    {57603, "document-save"}, {57604, "document-save-as"}, {6347, "package-x-generic"},
    {6348, "media-eject"}, {57607, "document-print"}, {61240, "document-print-preview"},
    {61241, "printer"}, {61242, "internet-group-chat"}, {32792, "preferences-system"},
    {57665, "system-log-out"}, {57643, "edit-undo"}, {120, "media-playback-start"},
    // charts, COMMAND
    {6326, "view-refresh"}, {6327, "document-properties"}, {6148, "preferences-desktop-theme"},
    {6264, "accessories-calculator"}, {6265, "media-record"}, {6266, "media-playback-start"},
    // FAULT TREE
    {6405, "accessories-calculator"}, {6404, "media-record"}, {6403, "go-top"},
    {6402, "go-up"}, {6410, "emblem-symbolic-link"}, {6411, "x-office-drawing"},
    {6412, "network-wired"}, {6408, "format-justify-center"}, {6371, "format-justify-fill"},
    {6374, "go-jump"}, {6409, "go-top"}, {6395, "text-x-generic"}, {6398, "edit-select-all"},
    {6372, "list-remove"}, {6373, "mail-attachment"}, {6378, "document-properties"},
    {6375, "accessories-text-editor"}, {6352, "list-remove"}, {6370, "edit-delete"},
    {6369, "edit-clear"}, {6414, "document-properties"}, {6406, "list-add"},
    {6407, "process-stop"}, {6290, "text-x-script"}, {6376, "go-top"},
    {6377, "edit-select-all"}, {6385, "office-calendar"}, {32806, "edit-cut"},
    {32807, "accessories-calculator"}, {6413, "x-office-document"},
    {6399, "accessories-calculator"},
    // the sixteen chart markers
    {6353, "media-record"}, {6354, "emblem-favorite"}, {6355, "emblem-important"},
    {6356, "dialog-information"}, {6357, "dialog-warning"}, {6358, "dialog-error"},
    {6359, "weather-clear"}, {6360, "media-optical"}, {6361, "emblem-system"},
    {6362, "emblem-photos"}, {6363, "emblem-readonly"}, {6364, "emblem-unreadable"},
    {6365, "mail-attachment"}, {6366, "network-idle"}, {6367, "face-smile"},
    {6368, "weather-clear-night"},
};

// One row of the tree table below. It is a plain aggregate, so rows can be written as brace pairs.
// `name` is a raw pointer that the row does not own; the rows here point it at string literals,
// which live as long as the program.
struct TreeIconRow {
    int icon;
    const char* name;
};

// Two kinds of number share the one `icon` key: the kIcon constants for the fixed kinds of tree
// entry, and plain numbers for results. The two must stay distinct, because the lookup takes the
// first match and a later row with the same number would never be reached. The sixteen ids of
// kChartTemplates in result_pictures.cpp each have a row here, so a new result kind added there
// probably wants one here too.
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

// Hands out the table itself, not a copy, in the order written above, so a caller that walks it
// sees the rows grouped by ribbon tab. The vector is filled during static initialisation; another
// source file's static initialiser must not call this or the lookups, since it could run first and
// find the table not yet built.
const std::vector<CommandIconRow>& CommandIconTable() { return kCommandIcons; }

// Finds the theme name by a straight scan from the top. The row order therefore matters only if an
// id were entered twice, when the upper row wins. For example 6036, the Decision Analysis command,
// gives "media-playback-start", the same name as 6004. The returned pointer is to a literal, so
// the caller may keep it and must not free it.
const char* CommandIconName(int id) {
    for (const CommandIconRow& row : kCommandIcons)
        if (row.id == id) return row.name;
    // Null, not an empty string, means that the id has no row, so callers must test before
    // building a string from it. For example kCommandPageSetup (61241) gives "printer", but
    // kCommandFilePageSetup (57605) has no row and ends here, although both do the same thing.
    return nullptr;
}

// The null test keeps an id without a row from being looked up in the theme under an empty name;
// it gets a default QIcon, whose isNull() is true. A misspelt name in the table is not noticed
// here: it passes the test and only the theme lookup fails to find a picture. The names are plain
// ASCII, so the Latin-1 conversion is exact.
QIcon CommandIcon(int id) {
    const char* name = CommandIconName(id);
    return name ? QIcon::fromTheme(QString::fromLatin1(name)) : QIcon();
}

// The same first-match scan over the tree table. The two tables are separate: 5082 gives
// "x-office-presentation" here, while CommandIconName(5082) gives null.
const char* TreeIconName(int icon) {
    for (const TreeIconRow& row : kTreeIcons)
        if (row.icon == icon) return row.name;
    // Reached for a tree icon number that has no row, such as a result kind not yet added to the
    // table.
    return nullptr;
}

// Works as CommandIcon does, but by way of the tree table, with an empty icon for an unknown
// number.
QIcon TreeIcon(int icon) {
    const char* name = TreeIconName(icon);
    return name ? QIcon::fromTheme(QString::fromLatin1(name)) : QIcon();
}

// Passes the theme name on to the framework. The lookups above do not call this themselves, so
// choosing the theme is a separate step for the program.
void UseCommandIcons() { fw::UseIconTheme(QString::fromLatin1(kIconTheme)); }

}  // namespace jov

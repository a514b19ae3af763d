// The ribbon as data: tabs of groups of controls, the bars their pop-ups open, the File button's
// menu and the quick-access toolbar, with each control's state (enabled, checked, text, the
// entries and current entry of a selector). It is read from a ribbon definition text and holds
// no widgets: the update pass and the selector refills change the model, the ribbon widget
// shows it, so the rules run and are tested without a screen.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jov::fw {

enum class RibbonKind {
    Button,
    Popup,         // opens its bar only
    ButtonPopup,   // a button whose whole face opens its bar
    Split,         // runs its command; the arrow opens its bar
    Combo,         // editable combo box (a selector)
    Edit,
    Label,
    Check,
    Radio,
    Gallery,
    ColourPopup,
    Colour,          // a colour button in a colour pop-up
    ColourSelector,  // a colour grid in a colour pop-up
    Windows,         // the list of open windows
    Recent,          // the recent-workspace entries of the File menu
};

// A definition that cannot be read; `what()` names the line.
class RibbonDefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The number of an id written as a name in a definition, nullopt for a name it does not know.
using RibbonIdNames = std::function<std::optional<int>(std::string_view)>;

struct RibbonEntry {
    std::string text;
    long long data = 0;
    std::string tip;  // a gallery item's tool tip
};

struct RibbonControl {
    RibbonKind kind = RibbonKind::Button;
    int id = 0;
    std::string caption;
    std::string tip;
    std::string description;  // the tooltip's second line, under the tip
    std::string key_tip;
    int bar = 0;  // the bar the control opens, 0: none
    int icon = 0;  // the image's id when it is not the command's own (a pop-up without a command)
    int width = 0;
    int height = 0;

    // State.
    bool enabled = true;
    bool checked = false;
    std::string text;  // the edit part of a combo or edit box
    int drop_width = 0;
    std::vector<RibbonEntry> entries;
    int current = -1;  // the current entry of a combo box, -1: none; a colour control's RGB
                       // colour (red in the low byte), -1: none
    const void* tag = nullptr;
    int face = 0;  // the command a split button shows and runs, 0: its own

    // Selector operations.
    void Reset() { entries.clear(); current = -1; }
    int Add(std::string entry, long long data = 0);
    void Insert(int position, std::string entry, long long data = 0);
    // The position of the entry equal to `entry`, or -1.
    int Find(std::string_view entry) const;
    // Makes `position` current (-1: none); a combo's edit text follows the entry.
    void Select(int position);
};

struct RibbonGroup {
    int id = -1;
    std::string caption;
    int option_id = 0;  // the dialog-launcher button's command, 0: none
    std::string option_tip;
    std::string option_description;
    std::string option_key_tip;
    bool grouped = false;
    bool centred = false;
    std::vector<RibbonControl> controls;

    RibbonControl* Find(int id);
    const RibbonControl* Find(int id) const;
};

struct RibbonTab {
    int id = 0;
    std::string caption;
    int context_colour = 0;  // a contextual tab's colour, 0: an ordinary tab
    std::string context_caption;
    bool visible = true;
    std::vector<RibbonGroup> groups;
};

struct RibbonMenuBar {
    int id = 0;
    std::vector<RibbonControl> items;
    std::vector<std::string> entries;  // fixed entries of a list bar
};

class RibbonModel {
public:
    // Reads a ribbon definition (see app/ui/shell/ribbon.def for the format). An id (of a tab, group,
    // bar or control, and the bar, icon and option attributes) is a number, or with `names` also
    // a name that `names` gives the number of; an unknown name is an error.
    static RibbonModel Parse(std::string_view text, const RibbonIdNames& names = {});

    std::vector<RibbonTab>& tabs() { return tabs_; }
    const std::vector<RibbonTab>& tabs() const { return tabs_; }
    const std::vector<RibbonMenuBar>& bars() const { return bars_; }
    const std::vector<RibbonControl>& file_menu() const { return file_menu_; }
    const std::vector<RibbonControl>& quick_access() const { return quick_; }

    RibbonTab* FindTab(int id);
    // The group `id` of the first tab that holds it, or null.
    RibbonGroup* FindGroup(int id);
    const RibbonGroup* FindGroup(int id) const;
    // The control `id` of group `group`, or null.
    RibbonControl* FindGroupControl(int group, int id);
    // The control at `position` of group `group`, or null (also for a position out of range).
    RibbonControl* FindGroupControlAt(int group, int position);
    const RibbonMenuBar* FindBar(int id) const;

    // Every control in the tabs with the command `id` (a control may sit in several groups).
    std::vector<RibbonControl*> ControlsWithId(int id);
    // Every item of the pop-up bars with the command `id`.
    std::vector<RibbonControl*> BarItemsWithId(int id);
    // Every command a control of the ribbon sends: the controls of the groups, the bars' items,
    // the option buttons, the File menu and the quick-access toolbar; sorted, without 0.
    std::vector<int> CommandIds() const;

    // Sets enabled/checked of every control with the command `id` (the update pass).
    void SetState(int id, bool enabled, std::optional<bool> checked);

private:
    std::vector<RibbonTab> tabs_;
    std::vector<RibbonMenuBar> bars_;
    std::vector<RibbonControl> file_menu_;
    std::vector<RibbonControl> quick_;
};

}  // namespace jov::fw

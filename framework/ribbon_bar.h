// The ribbon widget: the File button with its menu and recent files, the quick-access
// toolbar, and one page of groups per tab, built from a ribbon model. Buttons, check boxes,
// split buttons and menu items show the application's action of their command, so they run
// through the command routing and the update pass enables and checks them. Combo and edit
// boxes and galleries show the model's selector state (ShowSelectors) and report what the user
// picks or types (SelectorChosen, SelectorEdited).
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "framework/recent_files.h"
#include "framework/ribbon_gallery.h"
#include "framework/ribbon_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QTabWidget;
class QToolButton;

namespace jov::fw {

// The image of a command or image id; a null icon when it has none.
using RibbonIconLookup = std::function<QIcon(int id)>;

// Where a group of a tab is shown: its frame of controls, and the button that stands for it
// when the tab is too narrow for all its groups, whose pop-up then holds the frame.
struct RibbonGroupPlace {
    const RibbonGroup* group = nullptr;
    QWidget* frame = nullptr;
    QToolButton* collapsed = nullptr;
    QWidget* popup = nullptr;
};

class RibbonBar : public QWidget {
    Q_OBJECT
public:
    // `model` must outlive the widget.
    RibbonBar(RibbonModel& model, QWidget* parent = nullptr);

    RibbonModel& Model() { return model_; }
    QTabWidget* Tabs() const { return tabs_; }
    QToolButton* FileButton() const { return file_button_; }
    QMenu* FileMenu() const { return file_menu_; }
    QMenu* RecentMenu() const { return recent_menu_; }
    QWidget* QuickAccess() const { return quick_; }

    // Shows or hides a tab (contextual tabs start hidden).
    void ShowTab(int tab_id, bool show);
    // The selected tab's id (0: none) and selecting a tab by id.
    int SelectedTab() const;
    void SelectTab(int tab_id);
    // The last ordinary (non-contextual) tab that was selected, -1 before any.
    int LastMainTab() const { return last_main_tab_; }
    // The widgets of every control with command `id` (a command may sit in several groups).
    std::vector<QWidget*> Controls(int id) const;
    // The actions of command `id`: those of its buttons and of the pop-up menus' items.
    std::vector<QAction*> Actions(int id) const;
    // Gives every button and menu item the image `icon_of` has for its command: large
    // buttons the 32-pixel form with the caption under it, small ones the 16-pixel form
    // beside the caption. A collapsed group's button takes its first control's image.
    void SetIcons(const RibbonIconLookup& icon_of);
    // The groups of tab `tab_id` in order, and whether a group is collapsed now.
    const std::vector<RibbonGroupPlace>& GroupPlaces(int tab_id) const;
    static bool IsCollapsed(const RibbonGroupPlace& place);
    // Shows the selector state of the model in every combo and edit box.
    void ShowSelectors();
    // Makes the split button `id` show and run command `face` (it keeps its pop-up).
    void SetSplitFace(int id, int face);
    // Fills the File menu's recent entries from `list`; entry i sends command first + i.
    void ShowRecentFiles(const RecentFileList& list, int first);
    // Draws the entries of the combo boxes' lists and the galleries with command `id` with
    // `painter`, each item `size` large (a width of 0 keeps the list's width).
    void SetItemPainter(int id, QSize size, RibbonItemPainter painter);
    // The item list of gallery `id` in the ribbon and the one its drop-down opens (null: no
    // such gallery), and that drop-down.
    QListWidget* GalleryItems(int id) const;
    QListWidget* GalleryPopupItems(int id) const;
    QMenu* GalleryPopup(int id) const;

Q_SIGNALS:
    // The user selected tab `id` (a click or a key; not SelectTab or a tab hidden by ShowTab).
    void TabSelected(int id);
    void SelectorChosen(int id, int index);
    void SelectorEdited(int id, const QString& text);

protected:
    // A disabled button gets no hover, so its status tip never shows: its tooltip carries the
    // reason the command is disabled instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeGroup(const RibbonGroup& group);
    QWidget* MakeControl(const RibbonControl& control, QWidget* parent);
    QMenu* MakeMenu(int bar_id, QWidget* parent);
    QAction* CommandAction(int id, const QString& caption);
    QWidget* MakeGallery(const RibbonControl& control, QWidget* parent);
    // The user picked entry `index` of selector `id`: every place of the command shows it.
    void Choose(int id, int index);

    struct Gallery {
        const RibbonControl* control;
        QListWidget* items;
        QListWidget* popup_items;
        QMenu* popup;
    };

    RibbonModel& model_;
    QTabWidget* tabs_ = nullptr;
    QToolButton* file_button_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    QWidget* quick_ = nullptr;
    std::map<int, QWidget*> pages_;  // tab id -> page
    std::map<int, std::vector<RibbonGroupPlace>> places_;  // tab id -> its groups
    std::multimap<int, QAction*> actions_;
    std::vector<QToolButton*> large_;  // buttons that show the large image
    std::multimap<int, QWidget*> controls_;
    std::vector<std::pair<const RibbonControl*, QComboBox*>> combos_;
    std::vector<std::pair<const RibbonControl*, QLineEdit*>> edits_;
    std::vector<std::pair<const RibbonControl*, QLabel*>> labels_;
    std::vector<Gallery> galleries_;
    std::map<int, QToolButton*> splits_;
    bool showing_ = false;  // ShowSelectors is filling the boxes: no notifications
    int last_main_tab_ = -1;
    bool program_selects_ = false;  // the program, not the user, changes the selected tab
};

}  // namespace jov::fw

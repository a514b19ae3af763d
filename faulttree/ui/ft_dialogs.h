// The small dialogs of the fault-tree window: the node names asked for when no definition
// sheet is installed, Find, the marker legend and the choice of a tree to embed as a module.
#pragma once

#include <QDialog>

#include "framework/dialogs.h"
#include <functional>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"

class QComboBox;
class QListWidget;
class QPushButton;

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace jov::ft {

class FaultTreeCanvas;

// The short name (an identifier, unique in the tree) and long name of a node.
class CFTNodeNameDlg : public QDialog {
    Q_OBJECT
public:
    CFTNodeNameDlg(CFaultTreeDoc& doc, FaultTreeNode& node, QWidget* parent = nullptr);
    QLineEdit* ShortName() const { return short_; }
    QLineEdit* LongName() const { return long_; }
    void accept() override;

private:
    CFaultTreeDoc& doc_;
    FaultTreeNode& node_;
    QLineEdit* short_;
    QLineEdit* long_;
};

// "Find": the text, where to look, and Select First or Select All.
class CFTFind : public fw::Dialog {
    Q_OBJECT
public:
    CFTFind(CFaultTreeDoc& doc, const std::vector<CFaultTreeDoc*>& trees, QWidget* parent = nullptr);
    QLineEdit* FindText() const { return text_; }
    QCheckBox* Look(int k) const { return look_[k]; }
    QCheckBox* MatchCase() const { return match_case_; }
    QRadioButton* AllModules() const { return all_; }
    // Searches; with select_all every match is selected. Stays open on a refusal.
    void Search(bool select_all);
    bool SelectedAll() const { return selected_all_; }

private:
    CFaultTreeDoc& doc_;
    std::vector<CFaultTreeDoc*> trees_;
    QLineEdit* text_;
    QCheckBox* look_[6];
    QRadioButton* current_;
    QRadioButton* all_;
    QCheckBox* match_case_;
    bool selected_all_ = false;
};

// "Marker Legend": the sixteen legend texts and the legend's two switches.
class CFTLegendDlg : public fw::Dialog {
    Q_OBJECT
public:
    CFTLegendDlg(CFaultTreeDoc& doc, bool show_border, bool show_legend, QWidget* parent = nullptr);
    QLineEdit* Text(int type) const { return edits_[type]; }
    bool ShowBorder() const;
    bool ShowLegend() const;
    QCheckBox* BorderBox() const { return border_; }
    QCheckBox* LegendBox() const { return legend_; }
    void accept() override;

private:
    CFaultTreeDoc& doc_;
    QLineEdit* edits_[kLegendSlots];
    QCheckBox* border_;
    QCheckBox* legend_;
};

// "Select Module": the tree to embed as a module, among the titles of the workspace's trees
// offered ("(Local)"), or among the trees of a library file (another workspace file) named in
// the source box, browsed for, or read before. A library choice is taken on OK through
// `take_library`, which reads the tree into the workspace; the dialog stays open when it fails.
class CFTModuleDlg : public fw::Dialog {
    Q_OBJECT
public:
    // `libraries`: the library files read so far, offered in the source box after "(Local)".
    CFTModuleDlg(const std::vector<std::string>& titles, QWidget* parent = nullptr,
                 const std::vector<std::string>& libraries = {});
    QListWidget* List() const { return list_; }
    QComboBox* Source() const { return source_; }
    QPushButton* BrowseButton() const { return browse_; }
    QPushButton* UpdateButton() const { return update_; }
    // The position in `titles` of the chosen local tree; -1 when a library tree was chosen.
    int Chosen() const;
    // The library file whose trees the list shows; empty for the workspace's own.
    const std::string& LibraryPath() const { return library_path_; }

    // Reads the tree at the position (from 0) of the library file; true when it was taken.
    std::function<bool(const std::string& path, int position)> take_library;
    // Asked before a local tree (its position in `titles`) is taken; false keeps the dialog
    // open. Empty: every tree is taken.
    std::function<bool(int position)> take_local;

    void accept() override;

private:
    void ListLocal();
    void ListLibrary();
    void TakeSource(int index);
    void Update();
    void Browse();

    std::vector<std::string> titles_;
    QComboBox* source_;
    QPushButton* browse_;
    QPushButton* update_;
    QListWidget* list_;
    std::string library_path_;
    bool library_chosen_ = false;
};

// Whether `module` may be embedded in `host` as far as series intervals go: a module whose one
// top event has series below it and whose intervals differ from the host's is embedded only
// when the user agrees.
bool accept_module_intervals(CFaultTreeDoc& module, const CFaultTreeDoc& host);

inline constexpr char kDuplicateInputNames[] = "Some nodes have duplicate names -- cannot present selection list";

// "Select Module Input": the input node inside the tree a module node embeds that a connection
// from the outer tree feeds. The candidates are the embedded tree's nodes marked (marks bit
// 0x1) that feed something or are modules; a module chosen asks again one level down.
class CFTSelectModuleInput : public fw::Dialog {
    Q_OBJECT
public:
    // `links`: the input links already on the connection being made, or null. `ui` serves the
    // choice one level down when the embedded tree has no window of its own.
    CFTSelectModuleInput(FaultTreeNode& module, FaultTreeInputLink* links, FaultTreeUi* ui, QWidget* parent = nullptr);
    QListWidget* List() const { return list_; }
    // The chosen node (its nextChosenInput continues the chain), null until OK.
    FaultTreeNode* Chosen() const { return chosen_; }
    int exec() override;
    void accept() override;

private:
    FaultTreeNode& module_;
    FaultTreeInputLink* links_;
    FaultTreeUi* ui_;
    QListWidget* list_;
    FaultTreeNode* chosen_ = nullptr;
    bool duplicates_ = false;
};

// "Select Period": one period of a series fault tree, from `first` to `last`, starting at
// `first`; the prompt replaces the label when not empty.
class CFTSelectPeriod : public fw::Dialog {
    Q_OBJECT
public:
    CFTSelectPeriod(int first, int last, const std::string& prompt = {}, QWidget* parent = nullptr);
    QSpinBox* Spin() const { return spin_; }
    int Period() const;

private:
    QSpinBox* spin_;
};

// The legend block of the tree (always the first text block), made when missing.
FaultTreeTextBlock* ft_legend_block(CFaultTreeDoc& doc, bool create);

}  // namespace jov::ft

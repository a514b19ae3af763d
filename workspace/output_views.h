// What the result documents tell the windows and the project tree that show them: a chart to
// reload or bring forward, a new result to show, items of the tree to drop or relabel, and the
// question before a result is deleted. A workspace holds the desktop's (CJovDoc::outputViews);
// without one, as in batch mode, nothing is shown and each default below stands. No Qt here.
// GUI thread only.
#pragma once

#include <optional>
#include <string>

namespace jov {

class CJovOutputDoc;

class OutputViews {
public:
    // The document's first view reloads its options and rebuilds its chart.
    virtual void ReloadView(CJovOutputDoc&) {}
    // The document's items leave the project tree.
    virtual void RemoveTreeItems(CJovOutputDoc&) {}
    // The project-tree item of a stored profile (by its index in the workspace list) shows
    // this label.
    virtual void RelabelProfileItem(int /*profile*/, const std::string& /*label*/) {}
    // Brings the document's view to the front (restoring a minimised frame); false when the
    // document has no view. Without windows every result stands for itself (true).
    virtual bool ShowView(CJovOutputDoc&) { return true; }
    // Gives the document a window when it has none and brings it to the front.
    virtual void OpenView(CJovOutputDoc&) {}
    // The document's project-tree item follows its new title.
    virtual void RetitleTreeItem(CJovOutputDoc&) {}
    // Whether the user deletes the result (title, kind text); none: the default question.
    virtual std::optional<bool> ConfirmDelete(const std::string& /*title*/, const std::string& /*kind*/) {
        return std::nullopt;
    }

protected:
    ~OutputViews() = default;
};

}  // namespace jov

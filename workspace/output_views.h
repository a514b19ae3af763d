// What the result documents tell the windows and the project tree that show them: a chart to
// reload or bring forward, a new result to show, items of the tree to drop or relabel, and the
// question before a result is deleted. A workspace holds the desktop's (CJovDoc::outputViews);
// without one, as in batch mode, nothing is shown and each default below stands. No Qt here.
// GUI thread only.
#pragma once

#include <optional>
#include <string>

namespace jov {

class CJovInputDoc;
class CJovOutputDoc;
class CJovSubDoc;

class OutputViews {
public:
    // The document's first view reloads its options and rebuilds its chart.
    virtual void ReloadView(CJovOutputDoc&) {}
    // The document's items leave the project tree.
    virtual void RemoveTreeItems(CJovSubDoc&) {}
    // The model's endpoint-database item (item -1) leaves the project tree.
    virtual void RemoveEndpointItem(CJovInputDoc&) {}
    // The model's project-tree item is refreshed.
    virtual void UpdateTreeItem(CJovInputDoc&) {}
    // The project-tree items of a stored profile (by its index in the workspace list) go.
    virtual void RemoveProfileItems(int /*profile*/) {}
    // The project-tree item of a stored profile (by its index in the workspace list) shows
    // this label.
    virtual void RelabelProfileItem(int /*profile*/, const std::string& /*label*/) {}
    // The ribbon refills a group of its selectors (kRunSelectors: the run selectors).
    virtual void RefreshSelectors(int /*selector*/) {}
    // The document the main frame's active child window shows; null when there is none.
    virtual CJovSubDoc* ActiveDocument() { return nullptr; }
    // The document's window becomes the active one.
    virtual void ActivateDocument(CJovSubDoc&) {}
    // Whether the document has a frame window, and whether that frame is visible.
    virtual bool HasFrame(const CJovSubDoc&) { return false; }
    virtual bool FrameVisible(const CJovSubDoc&) { return false; }
    // The document's frame window receives a command.
    virtual void SendCommand(CJovSubDoc&, int /*command*/) {}
    // The document's frame window hides, or is destroyed (before the document closes).
    virtual void HideFrame(CJovSubDoc&) {}
    virtual void DestroyWindow(CJovSubDoc&) {}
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

    // The selectors RefreshSelectors refills after the run contexts were reset.
    static constexpr int kRunSelectors = 1;

protected:
    ~OutputViews() = default;
};

}  // namespace jov

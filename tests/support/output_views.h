// A workspace's output views as a test plays them: each notice goes to the function of its
// name when the test set one, and otherwise does what a workspace without windows does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "results/graph_document.h"
#include "workspace/output_views.h"

namespace jov::fixture {

struct TestOutputViews final : OutputViews {
    std::function<void(CGraphDoc&)> reload_view;
    std::function<void(CGraphDoc&)> remove_tree_items;
    std::function<void(int profile, const std::string& label)> relabel_profile_item;
    std::function<bool(CGraphDoc&)> show_view;
    std::function<void(CGraphDoc&)> open_view;
    std::function<void(CGraphDoc&)> retitle_tree_item;
    std::function<bool(const std::string& title, const std::string& kind)> confirm_delete;

    void ReloadView(CJovOutputDoc& d) override {
        if (reload_view) reload_view(dynamic_cast<CGraphDoc&>(d));
    }
    void RemoveTreeItems(CJovOutputDoc& d) override {
        if (remove_tree_items) remove_tree_items(dynamic_cast<CGraphDoc&>(d));
    }
    void RelabelProfileItem(int profile, const std::string& label) override {
        if (relabel_profile_item) relabel_profile_item(profile, label);
    }
    bool ShowView(CJovOutputDoc& d) override {
        return show_view ? show_view(dynamic_cast<CGraphDoc&>(d)) : OutputViews::ShowView(d);
    }
    void OpenView(CJovOutputDoc& d) override {
        if (open_view) open_view(dynamic_cast<CGraphDoc&>(d));
    }
    void RetitleTreeItem(CJovOutputDoc& d) override {
        if (retitle_tree_item) retitle_tree_item(dynamic_cast<CGraphDoc&>(d));
    }
    std::optional<bool> ConfirmDelete(const std::string& title, const std::string& kind) override {
        if (confirm_delete) return confirm_delete(title, kind);
        return OutputViews::ConfirmDelete(title, kind);
    }
};

}  // namespace jov::fixture

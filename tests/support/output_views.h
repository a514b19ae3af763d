// A workspace's output views as a test plays them: each notice goes to the function of its
// name when the test set one, and otherwise does what a workspace without windows does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "results/graph_document.h"
#include "workspace/output_views.h"

namespace jov::fixture {

// Turns the virtual calls of OutputViews into calls of optional std::function fields, so a test
// can record or answer just the calls it cares about. Each override looks at its field at the
// moment of the call, so a test may set, replace or empty a field between two steps. With the
// field empty, a notice is dropped and a query answers null or false, except that ShowView and
// ConfirmDelete fall back on the base class. Whatever a field's callable captures by reference has
// to live as long as calls can still arrive.
struct TestOutputViews final : OutputViews {
    std::function<void(CGraphDoc&)> reload_view;
    std::function<void(CJovSubDoc&)> remove_tree_items;
    std::function<void(CJovInputDoc&)> remove_endpoint_item;
    std::function<void(CJovInputDoc&)> update_tree_item;
    std::function<void(int profile)> remove_profile_items;
    std::function<void(int profile, const std::string& label)> relabel_profile_item;
    std::function<void(int selector)> refresh_selectors;
    std::function<CJovSubDoc*()> active_document;
    std::function<void(CJovSubDoc&)> activate_document;
    std::function<bool(const CJovSubDoc&)> has_frame;
    std::function<bool(const CJovSubDoc&)> frame_visible;
    std::function<void(CJovSubDoc&, int command)> send_command;
    std::function<void(CJovSubDoc&)> hide_frame;
    std::function<void(CJovSubDoc&)> destroy_window;
    std::function<bool(CGraphDoc&)> show_view;
    std::function<void(CGraphDoc&)> open_view;
    std::function<void(CGraphDoc&)> retitle_tree_item;
    // Gives a plain bool, so a test that sets this always supplies a definite answer; an empty
    // optional can come only from the base class.
    std::function<bool(const std::string& title, const std::string& kind)> confirm_delete;

    void ReloadView(CJovOutputDoc& d) override {
        // The reference cast throws std::bad_cast for an output document that is not a CGraphDoc,
        // but only when the function is set, since the cast sits behind the test.
        if (reload_view) reload_view(dynamic_cast<CGraphDoc&>(d));
    }
    void RemoveTreeItems(CJovSubDoc& d) override {
        if (remove_tree_items) remove_tree_items(d);
    }
    void RemoveEndpointItem(CJovInputDoc& m) override {
        if (remove_endpoint_item) remove_endpoint_item(m);
    }
    void UpdateTreeItem(CJovInputDoc& m) override {
        if (update_tree_item) update_tree_item(m);
    }
    void RemoveProfileItems(int profile) override {
        if (remove_profile_items) remove_profile_items(profile);
    }
    void RelabelProfileItem(int profile, const std::string& label) override {
        if (relabel_profile_item) relabel_profile_item(profile, label);
    }
    void RefreshSelectors(int selector) override {
        if (refresh_selectors) refresh_selectors(selector);
    }
    CJovSubDoc* ActiveDocument() override { return active_document ? active_document() : nullptr; }
    void ActivateDocument(CJovSubDoc& d) override {
        if (activate_document) activate_document(d);
    }
    // The test before the call matters: calling an empty std::function throws
    // std::bad_function_call.
    bool HasFrame(const CJovSubDoc& d) override { return has_frame && has_frame(d); }
    bool FrameVisible(const CJovSubDoc& d) override { return frame_visible && frame_visible(d); }
    void SendCommand(CJovSubDoc& d, int command) override {
        if (send_command) send_command(d, command);
    }
    void HideFrame(CJovSubDoc& d) override {
        if (hide_frame) hide_frame(d);
    }
    void DestroyWindow(CJovSubDoc& d) override {
        if (destroy_window) destroy_window(d);
    }
    bool ShowView(CJovOutputDoc& d) override {
        // The qualified name calls the base version directly; an unqualified ShowView(d) would
        // dispatch back here and recurse without end.
        return show_view ? show_view(dynamic_cast<CGraphDoc&>(d)) : OutputViews::ShowView(d);
    }
    void OpenView(CJovOutputDoc& d) override {
        if (open_view) open_view(dynamic_cast<CGraphDoc&>(d));
    }
    void RetitleTreeItem(CJovOutputDoc& d) override {
        if (retitle_tree_item) retitle_tree_item(dynamic_cast<CGraphDoc&>(d));
    }
    std::optional<bool> ConfirmDelete(const std::string& title, const std::string& kind) override {
        // A false from the test becomes an optional holding false, which has_value() still reports
        // as an answer.
        if (confirm_delete) return confirm_delete(title, kind);
        return OutputViews::ConfirmDelete(title, kind);
    }
};

}  // namespace jov::fixture

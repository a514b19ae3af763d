// The desktop program's answer to what any window asks of the frame (fw::Shell): the main
// frame's status bar, zoom slider, ribbon and choosers.
#pragma once

#include "framework/shell.h"

namespace jov {

class CJovApp;

// Keeps no pointer to the frame: the implementations ask the application for it on each call, so
// the shell can be constructed before there is a frame.
class DesktopShell : public fw::Shell {
public:
    explicit DesktopShell(CJovApp& app) : app_(app) {}

    QWidget* Window() override;
    void SetStatusText(const QString& text) override;
    void ShowZoom(int percent, bool with_pane = true) override;
    int AskZoom(int percent) override;
    void ShowContextTab(int tab, bool show, bool select = false) override;
    std::string SelectorText(int id) override;
    int SelectorEntry(int id) override;
    void ShowSelectorText(int id, const std::string& text) override;
    void ShowSelectorEntry(int id, int entry) override;
    fw::RibbonControl* Control(int id) override;
    void ShowSelectors() override;
    void UpdateCommands() override;
    int ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                       const std::string& help_topic = std::string()) override;
    std::vector<int> ChooseSeveralFromList(const std::string& caption,
                                           const std::vector<std::string>& lines) override;
    fw::PrintMargins PageMargins() override;
    bool TipsOn() override;
    void SetTips(bool on) override;
    void RunWithCancel(const std::function<void()>& work, const char* message) override;
    void ActivateDocument(CJovSubDoc* document) override;
    void WorkspaceChanged() override;

private:
    // Held by reference, not owned; the application must outlive the shell.
    CJovApp& app_;
    // Set by the first ShowZoom call that finds the slider, and not reset afterwards. It keeps
    // later calls from connecting the slider's action again, which would make one move zoom
    // several times.
    bool slider_connected_ = false;
};

}  // namespace jov

// The run-status dialog: the modeless window over the main frame while an analysis or another
// long operation runs. It shows the run status's text, a progress bar and an animated run
// icon, offers the tree display levels slider and Cancel (which only sets the cancel flag).
// While it exists it is the run-status window: the run status's commands (core/pump.h) reach
// it through the desktop host; status windows nest, each restoring the one it replaced.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <array>
#include <string>

#include "framework/dialogs.h"

namespace jov {

struct RunContext;

// A window the run status's commands reach (the run-status and the cancel dialog).
class RunStatusWindow {
public:
    virtual ~RunStatusWindow() = default;
    virtual void OnRunStatusCommand(int command) = 0;
};
// The current run-status window, or null; the desktop host sends it the commands.
RunStatusWindow* current_run_status_window();
// Makes `window` current and returns the one it replaces.
RunStatusWindow* set_current_run_status_window(RunStatusWindow* window);

inline constexpr char kRunStatusCaption[] = "Jov Analysis";
inline constexpr char kRunStatusDefaultText[] = "Analyzing ... ";
inline constexpr int kRunStatusFrames = 11;
inline constexpr int kProgressMaximum = 2147483647;

class CRunStatusDlg : public fw::Dialog, public RunStatusWindow {
    Q_OBJECT
public:
    // `context`: the run whose tree display levels the slider sets (null: none).
    CRunStatusDlg(QWidget* parent, RunContext* context);
    ~CRunStatusDlg() override;

    // Set before Create by the frame's run wrapper.
    const char* caption = nullptr;       // null keeps "Jov Analysis"
    const char* initial_text = nullptr;  // null: the run status's text or "Analyzing ... "
    bool animate = true;                 // the run icon is shown and stepped
    bool tree_levels = true;             // the tree display levels slider is offered
    bool compact = false;                // no tree display level controls; the dialog shrinks

    // Initialises the controls, shows the dialog modeless and makes it the run-status window.
    void Create();
    // Restores the run-status window it replaced, shows the frame again and closes.
    void Destroy();

    void OnRunStatusCommand(int command) override;

    // For tests and the screenshots: the controls.
    QLabel* StatusLabel() const { return status_; }
    QProgressBar* Progress() const { return progress_; }
    QSlider* LevelSlider() const { return slider_; }
    QLabel* LevelText() const { return levels_text_; }
    QLabel* SamplesLabel() const { return samples_; }
    QPushButton* CancelButton() const { return cancel_; }
    int AnimationFrame() const { return frame_; }
    bool FinishedIconShown() const;

protected:
    void reject() override;
    void changeEvent(QEvent* event) override;

private:
    void OnSliderMoved(int position);
    void RefreshControls();

    RunContext* context_;
    QPushButton* cancel_;
    QLabel* status_;
    QProgressBar* progress_;
    QLabel* lower_;
    QLabel* levels_text_;
    QLabel* higher_;
    QSlider* slider_;
    QLabel* samples_;
    std::array<QLabel*, kRunStatusFrames> frames_{};
    QLabel* finished_;
    QString status_text_;
    QString levels_text_value_;
    QString samples_text_;
    int frame_ = 0;
    RunStatusWindow* previous_ = nullptr;
    bool created_ = false;
};

}  // namespace jov

// The cancel dialog: a small modeless window with a status line and Cancel while a long
// operation runs on the GUI thread. Its status line stays hidden until the run status sends a
// text. Cancel only sets the cancel flag; the operation notices it and stops.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "app/ui/run/run_status_dialog.h"
#include "framework/dialogs.h"

namespace jov {

class CCancelDlg : public fw::Dialog, public RunStatusWindow {
    Q_OBJECT
public:
    explicit CCancelDlg(QWidget* parent);
    ~CCancelDlg() override;

    const char* caption = nullptr;  // null keeps the empty caption

    // Shows it modeless and makes it the run-status window.
    void Create();
    // Closes it; no run-status window is current afterwards.
    void Destroy();
    bool IsActive() const { return active_; }

    void OnRunStatusCommand(int command) override;

    QLabel* StatusLabel() const { return status_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    QLabel* status_;
    QPushButton* cancel_;
    bool active_ = false;
};

}  // namespace jov

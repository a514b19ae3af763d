/*
 * Links a long operation on the GUI thread with the user through shared state. Create registers
 * the window as the current run-status window, OnRunStatusCommand then copies the text from
 * pump_state, and a cancel travels back as a flag there.
 */
#include "app/ui/shell/cancel_dialog.h"

#include "core/host_interface.h"
#include "core/pump.h"
#include "framework/text.h"

namespace jov {

CCancelDlg::CCancelDlg(QWidget* parent) : fw::Dialog(parent) {
    setObjectName("CancelDialog");
    setModal(false);
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 200, 50).size());
    status_ = new QLabel(this);
    status_->setGeometry(at(7, 7, 186, 17));
    status_->setWordWrap(true);
    status_->hide();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("Cancel");
    cancel_->setDefault(true);
    cancel_->setGeometry(at(75, 29, 50, 14));
    connect(cancel_, &QPushButton::clicked, this, &CCancelDlg::reject);
}

CCancelDlg::~CCancelDlg() {
    // A dialog deleted while still active must not stay registered as the run-status window.
    if (active_) Destroy();
}

void CCancelDlg::Create() {
    setWindowTitle(caption ? fw::to_qstring(caption) : QString());
    set_current_run_status_window(this);
    active_ = true;
    show();
}

void CCancelDlg::Destroy() {
    // Makes a second call harmless, so it cannot clear a run-status window registered later by
    // another dialog.
    if (!active_) return;
    active_ = false;
    if (TaskbarProgress* taskbar = host().taskbar_progress()) taskbar->clear();
    set_current_run_status_window(nullptr);
    hide();
}

void CCancelDlg::OnRunStatusCommand(int command) {
    if (command != kRunStatusTextChanged) return;
    status_->setText(fw::to_qstring(pump_state.theRunStatus.text));
    status_->show();
}

// Escape arrives here as well as the button; the dialog stays open until Destroy.
void CCancelDlg::reject() { pump_state.cancel_requested = 1; }

}  // namespace jov

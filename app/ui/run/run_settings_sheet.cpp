#include "app/ui/run/run_settings_sheet.h"

#include <QVBoxLayout>

#include "app/ui/options/options_run_page.h"
#include "engine/run_context.h"
#include "framework/dialogs.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The one page of the sheet: it checks and stores its values when the sheet closes with OK.
class RunPage : public fw::PropertyPage {
public:
    RunPage(DesktopSession& session, CJovInputDoc& document, int run_kind, int mode, QWidget* parent)
        : fw::PropertyPage(QStringLiteral("Run"), parent),
          run_(new COptionsRun(session, document, run_kind, mode, this)) {
        SetHelpTopic("IDD_OPTIONS_RUN");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(run_);
    }
    bool OnKillActive() override { return run_->Store(); }

private:
    COptionsRun* run_;
};

}  // namespace

bool ShowRunSettings(DesktopSession& session, CJovInputDoc& model, RunContext* run, int run_kind,
                     bool restricted, QWidget* parent) {
    // The page shows and sets the endpoint display limit of the session.
    fw::PropertySheet sheet(QStringLiteral("Settings"), parent);
    sheet.setObjectName(QStringLiteral("RunSettingsSheet"));
    sheet.AddPage(new RunPage(session, model, run_kind, restricted ? 2 : 1, &sheet));
    if (sheet.exec() != QDialog::Accepted) return false;
    if (model.compiled_model.settings.requires_monte_carlo == 0 && run != nullptr) {
        const int method = model.run_options.evaluation_method;
        run->rollback_state.flags.fast_sequence = method == 0 ? 1 : 0;
        run->rollback_state.flags.simulation_mode = method == 2 ? 1 : 0;
    }
    return true;
}

}  // namespace jov

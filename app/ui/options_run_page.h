// The Run page of a document's run settings, as far as the evaluation method and the sample
// counts go: the three method buttons, "Se&ttings..." opening the discrete tree simulation
// settings of the document, and the initial and minimum sample counts. The page loads the
// document's values when made and stores them itself on OK.
#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace jov {

class CJovInputDoc;

class COptionsRun : public QWidget {
    Q_OBJECT
public:
    // `simulation`: 1 the compiled model must be simulated, 2 it may be, 0 it is not;
    // `mode`: 0 the document's settings, 1 the settings before a run, 2 before a replay.
    COptionsRun(CJovInputDoc& document, int simulation, int mode, QWidget* parent = nullptr);

    QButtonGroup* Method() const { return method_; }
    QPushButton* SettingsButton() const { return settings_; }
    QLineEdit* InitialSamples() const { return initial_; }
    QLineEdit* MinimumSamples() const { return minimum_; }
    int Simulation() const { return simulation_; }
    int Mode() const { return mode_; }

    // Settings... is enabled only for discrete tree simulation; the sample counts in the
    // document's settings, for a model that must be simulated, or for discrete tree
    // simulation of one that may be.
    void UpdateMethodControls();
    // Opens the discrete tree simulation settings of the document; on OK the page shows the
    // sample counts the dialog stored, so the page's own OK keeps them.
    void OnSimulationSettings();
    // Checks the counts (a warning and false when one is no integer from 1 to 2147483647) and
    // stores the method and counts into the document's run options, stamping it modified.
    bool Store();

private:
    CJovInputDoc& document_;
    int simulation_;
    int mode_;
    QButtonGroup* method_ = nullptr;
    QPushButton* settings_ = nullptr;
    QLineEdit* initial_ = nullptr;
    QLineEdit* minimum_ = nullptr;
    QLabel* initial_label_ = nullptr;
    QLabel* minimum_label_ = nullptr;
};

}  // namespace jov

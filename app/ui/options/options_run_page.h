// The Run page of a document's run settings: the three method buttons, "Se&ttings..." opening
// the discrete tree simulation settings of the document, the initial and minimum sample
// counts, the default risk profile type, the output and endpoint-display choices and the
// sensitivity chart choices. The page loads the document's values when made and stores them
// itself on OK. In its sensitivity mode (the Sensitivity Run Settings sheets) the sensitivity
// choices are the ones to edit and the others are shown disabled.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace jov {

class CJovInputDoc;
class DesktopSession;

class COptionsRun : public QWidget {
    Q_OBJECT
public:
    // `session`: its run in progress (the compiled model before a run) and its endpoint
    // display limit, which the page shows and sets.
    // `simulation`: 1 the compiled model must be simulated, 2 it may be, 0 it is not;
    // `mode`: 0 the document's settings, 1 the settings before a run, 2 before a replay.
    COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                QWidget* parent = nullptr);
    // `sensitivity`: the page of a Sensitivity Run Settings sheet.
    COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                bool sensitivity, QWidget* parent = nullptr);
    // `in_sheet`: the page is hosted by a document's settings sheet, which also shows the
    // working directory of parallel endpoint recording.
    COptionsRun(DesktopSession& session, CJovInputDoc& document, int simulation, int mode,
                bool sensitivity, bool in_sheet, QWidget* parent);

    // Chooses a folder for "&Browse...": the chosen path, or an empty text when cancelled.
    // The default shows the system's folder dialog; tests put their own answer in.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;
    static FolderChooser SetFolderChooser(FolderChooser chooser);

    QButtonGroup* Method() const { return method_; }
    QPushButton* SettingsButton() const { return settings_; }
    QLineEdit* InitialSamples() const { return initial_; }
    QLineEdit* MinimumSamples() const { return minimum_; }
    bool Sensitivity() const { return sensitivity_; }
    // The other controls by their ids (kRun... below); null for an id the page does not have.
    QWidget* Control(int id) const;
    int Simulation() const { return simulation_; }
    int Mode() const { return mode_; }

    // Settings... is enabled only for discrete tree simulation; the sample counts in the
    // document's settings, for a model that must be simulated, or for discrete tree
    // simulation of one that may be.
    void UpdateMethodControls();
    // Before a run (modes 1 and 2): which evaluation methods may be chosen.
    void ApplyRunMethodRules();
    // "&Browse...": the chosen folder becomes the working directory of parallel recording.
    void OnBrowse();
    // Opens the discrete tree simulation settings of the document; on OK the page shows the
    // sample counts the dialog stored, so the page's own OK keeps them.
    void OnSimulationSettings();
    // Checks the counts (a warning and false when one is no integer from 1 to 2147483647, the
    // interval count none from 0 to 10000, or the large-endpoint threshold none from 1 to
    // 100000) and stores every value into the document's run options (the rainbow warning as
    // the inverse of bit 0x10 of its advanced flags), the threshold as the program's endpoint
    // display limit and, in a sheet, the working directory as "PathParallelEndptRecdr" (written
    // when it or the stored one is not empty), stamping the document modified.
    bool Store();

private:
    void Build();
    void Load();
    // Which controls the mode and the sensitivity flag leave shown and enabled.
    void ApplyModeRules();
    // Before a run the interval count is taken only without all samples.
    void UpdateIntervals();

    DesktopSession& session_;
    CJovInputDoc& document_;
    int simulation_;
    int mode_;
    bool sensitivity_ = false;
    bool in_sheet_ = false;
    QWidget* recording_ = nullptr;  // the parallel recording rows
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QSpinBox* server_time_out_ = nullptr;  // seconds; 0: no time-out
    QButtonGroup* method_ = nullptr;
    QButtonGroup* profile_type_ = nullptr;
    QButtonGroup* endpoint_display_ = nullptr;
    QLineEdit* large_ = nullptr;
    QLabel* large_label_ = nullptr;
    QLabel* large_tail_ = nullptr;
    QLabel* endpoint_label_ = nullptr;
    QCheckBox* policy_selection_ = nullptr;
    QCheckBox* clear_outputs_ = nullptr;
    QCheckBox* gather_attributes_ = nullptr;
    QCheckBox* warn_rainbow_ = nullptr;
    QCheckBox* option_value_states_ = nullptr;
    QCheckBox* optimizations_[3] = {nullptr, nullptr, nullptr};
    QLineEdit* intervals_ = nullptr;
    QCheckBox* all_samples_ = nullptr;
    QLabel* intervals_note_ = nullptr;
    QPushButton* settings_ = nullptr;
    QLineEdit* initial_ = nullptr;
    QLineEdit* minimum_ = nullptr;
    QLabel* initial_label_ = nullptr;
    QLabel* minimum_label_ = nullptr;
};

// Control ids of the run page.
inline constexpr int kRunCumulative = 62014;
inline constexpr int kRunHistogram = 62015;
inline constexpr int kRunPolicySelection = 62829;
inline constexpr int kRunClearOutputs = 62150;
inline constexpr int kRunEndpointLabel = 63063;
inline constexpr int kRunDontDisplay = 63059;
inline constexpr int kRunDisplay = 63060;
inline constexpr int kRunPrompt = 62582;
inline constexpr int kRunLargeThreshold = 1021;
inline constexpr int kRunGatherAttributes = 62840;
inline constexpr int kRunWarnRainbow = 62083;
inline constexpr int kRunOptionValueStates = 62828;
inline constexpr int kRunExpressionOptimization = 1012;
inline constexpr int kRunSeriesOptimization = 1016;
inline constexpr int kRunLotteryOptimization = 1018;
inline constexpr int kRunIntervals = 62251;
inline constexpr int kRunAllSamples = 62512;
inline constexpr int kRunIntervalsNote = 63326;
inline constexpr int kRunRecordingGroup = 63423;
inline constexpr int kRunWorkingDirectory = 63425;
inline constexpr int kRunBrowse = 62114;
inline constexpr int kRunServerTimeOut = 63470;

// Bit of a document's advanced flags that turns the rainbow-steps warning off.
inline constexpr int kAdvancedNoRainbowWarningBit = 0x10;

}  // namespace jov

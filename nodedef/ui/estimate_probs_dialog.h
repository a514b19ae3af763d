// The dialog that sets up a probability estimation from an outcome data file, and the model
// commands that run it ("Estimate Probs" through the dialog, "Update Probs" on a new file with
// the model's structure kept).
#pragma once

#include <string>

#include "framework/dialogs.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace jov {

class CDrawDoc;

inline constexpr char kEstimateBrowseTitle[] = "Select outcome data file for probability estimation";
inline constexpr char kUpdateBrowseTitle[] = "Select outcome data file for probability update";

class CEstimateProbsDlg : public fw::Dialog {
    Q_OBJECT
public:
    // Node choice, structure choice and optimisation choice, in the order of their radios.
    enum Nodes { kCreateNodes = 0, kUseExistingNodes = 1 };
    enum Structure { kKeepStructure = 0, kNoTests = 1, kAutomaticTests = 2, kBestTests = 3 };
    enum Optimisation { kSteepestAscent = 0, kExhaustiveSearch = 1 };

    CEstimateProbsDlg(CDrawDoc& model, const std::string& file, QWidget* parent = nullptr);

    const std::string& FileName() const { return file_; }
    int NodeChoice() const;
    int StructureChoice() const;
    int TestCount() const;
    int OptimisationChoice() const;
    // The tests argument of the run for the choices made.
    int TestsArgument() const;

    QLineEdit* FileEdit() const { return file_edit_; }
    QLabel* Summary() const { return summary_; }
    QRadioButton* NodeRadio(int choice) const { return node_radios_[choice]; }
    QRadioButton* StructureRadio(int choice) const { return structure_radios_[choice]; }
    QRadioButton* OptimisationRadio(int choice) const { return optimisation_radios_[choice]; }
    QGroupBox* OptimisationGroup() const { return optimisation_group_; }
    QSpinBox* Tests() const { return tests_; }
    QPushButton* BrowseButton() const { return browse_; }

    void accept() override;

private:
    void OnBrowse();
    void OnFileEdited();
    void OnFileLeft();
    void RefreshSummary();
    void UpdateOptimisation();

    CDrawDoc& model_;
    std::string file_;
    bool file_edited_ = false;
    QLineEdit* file_edit_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* browse_ = nullptr;
    QRadioButton* node_radios_[2] = {};
    QRadioButton* structure_radios_[4] = {};
    QRadioButton* optimisation_radios_[2] = {};
    QGroupBox* optimisation_group_ = nullptr;
    QSpinBox* tests_ = nullptr;
};

// The commands' entry: an empty file name opens the dialog ("Estimate Probs"); a name asks for
// the new file starting there and re-estimates with the structure kept ("Update Probs").
void estimate_probabilities_from_data(CDrawDoc& model, const std::string& file, QWidget* parent);

}  // namespace jov

// Run set-up dialogs: the discrete tree simulation settings of an input document, and the
// comments editor of the workspace, a model or a fault tree.
#pragma once

#include <QDialog>
#include <string>

#include "framework/dialogs.h"

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;

namespace jov {

// A count field: the whole text one integer from 1 to 2147483647.
bool read_count(const QLineEdit* edit, int& out);

class CJovInputDoc;

// The discrete tree simulation settings as the dialog shows them.
struct DiscreteTreeSimSettings {
    int multiple_method = 1;  // 0 pure Monte Carlo, 1 modified Monte Carlo, 2 distributed sampling
    int single_method = 0;    // 0 select a branch randomly, 1 don't gamble (average branch)
    int initial_samples = 1000;
    int minimum_samples = 100;
};
struct RunOptions;
DiscreteTreeSimSettings ReadDiscreteTreeSim(const RunOptions& options);
void StoreDiscreteTreeSim(const DiscreteTreeSimSettings& settings, RunOptions& options);

class CDiscreteTreeSimDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CDiscreteTreeSimDlg(QWidget* parent = nullptr);
    // The document whose run options the dialog edits; set before it runs.
    CJovInputDoc* document = nullptr;

    QButtonGroup* MultipleMethod() const { return multiple_; }
    QButtonGroup* SingleMethod() const { return single_; }
    QLineEdit* InitialSamples() const { return initial_; }
    QLineEdit* MinimumSamples() const { return minimum_; }
    // "&Defaults": distributed sampling, a branch chosen randomly, 1000 and 100 samples.
    void OnDefaults();
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Show(const DiscreteTreeSimSettings& s);
    QButtonGroup* multiple_ = nullptr;
    QButtonGroup* single_ = nullptr;
    QLineEdit* initial_ = nullptr;
    QLineEdit* minimum_ = nullptr;
};

// The comments of the workspace, a model or a fault tree: at most 130000 characters.
class CCommentsDlg : public fw::Dialog {
    Q_OBJECT
public:
    static constexpr int kMaxComment = 130000;
    CCommentsDlg(const std::string& caption, const std::string& text, QWidget* parent = nullptr);
    // After OK: the text as edited (cut to the limit).
    std::string Text() const;
    QPlainTextEdit* Edit() const { return edit_; }

private:
    QPlainTextEdit* edit_ = nullptr;
};

}  // namespace jov

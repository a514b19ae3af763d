// The program's question dialogs: the question with two to four buttons and a check box, the
// Yes/No/Cancel question with a check box, and the question before a sub-document is deleted.
// The desktop host shows them for ask_prompt (core/prompt.h), which answers batch and
// automation mode itself.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "core/prompt.h"
#include "framework/dialogs.h"

namespace jov {

// Two, three or four buttons (Yes, first option, second option, Cancel) with the caller's
// captions and an optional check box. exec() answers kPromptYes, kPromptFirstOption,
// kPromptSecondOption or kPromptCancel (also Escape and the close box).
class CPromptDlg : public fw::Dialog {
    Q_OBJECT
public:
    CPromptDlg(int kind, const std::string& question, const std::string& caption,
               const std::string& first_option, const std::string& second_option,
               const std::string& yes_text, const std::string& cancel_text, int show_check,
               const std::string& check_text, QWidget* parent = nullptr);

    int check_state = 0;  // the check box; read after exec()

    QPushButton* Button(int id) const;
    QCheckBox* CheckBox() const { return check_; }
    QLabel* Question() const { return question_; }

protected:
    void OnCommandHelp() override;
    void showEvent(QShowEvent* event) override;

private:
    void LayOut();

    int kind_;
    bool show_check_;
    QLabel* question_;
    QCheckBox* check_;
    QPushButton* yes_;
    QPushButton* first_;
    QPushButton* second_;
    QPushButton* cancel_;
    bool laid_out_ = false;
};

// Yes, No and (unless removed) Cancel, with a check box. exec() answers kPromptDefaultYes,
// kPromptNo or kPromptCancel (also Escape and the close box). Yes and No take the check box's
// state into check_state; Cancel leaves it as the caller set it.
class CPromptDefaultDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CPromptDefaultDlg(QWidget* parent = nullptr);

    std::string check_text;  // empty keeps "&Use response as default"
    int check_state = 0;
    std::string question;
    std::string help_topic;  // empty means "IDD_PROMPT_DEFAULT"
    int show_cancel = 1;

    int exec() override;

    QPushButton* Button(int id) const;
    QCheckBox* CheckBox() const { return check_; }
    QLabel* Question() const { return question_; }

protected:
    void OnCommandHelp() override;

private:
    QLabel* question_;
    QCheckBox* check_;
    QPushButton* yes_;
    QPushButton* no_;
    QPushButton* cancel_;
};

// "Do you want to delete "NAME"?" with "&Delete KIND" and Cancel. exec() answers kPromptDelete
// or kPromptCancel (the Close Workspace button, kPromptCloseWorkspace, is hidden when
// delete_only is set, as every caller sets it).
class CDeleteSubdocDlg : public fw::Dialog {
    Q_OBJECT
public:
    explicit CDeleteSubdocDlg(QWidget* parent = nullptr);

    std::string kind_text;
    std::string name_text;
    int delete_only = 0;

    int exec() override;

    QPushButton* Button(int id) const;
    QLabel* Question() const { return question_; }

private:
    QLabel* question_;
    QPushButton* delete_;
    QPushButton* close_workspace_;
    QPushButton* cancel_;
};

// Shows the dialog of the request's style and returns its answer; the check box's state goes
// back into the request (not after a Cancel of the Yes/No/Cancel question).
int run_prompt_dialog(PromptRequest& request, QWidget* parent);

}  // namespace jov

// The program's questions that a plain message box cannot ask: two to four buttons with the
// caller's captions and a check box for a remembered answer, the Yes/No/Cancel question with a
// check box, and the question before a sub-document is deleted. Every such question goes
// through ask_prompt, which answers by itself with the request's default answer in batch and
// automation mode (no client could answer a window there) and otherwise asks the installed
// host. Remembering an answer is the caller's business. GUI thread only.
#pragma once

#include <string>

namespace jov {

enum class PromptStyle {
    Buttons,      // Yes, up to two options and Cancel: answers kPromptYes, kPromptFirstOption,
                  // kPromptSecondOption or kPromptCancel
    YesNoCancel,  // answers kPromptDefaultYes, kPromptNo or kPromptCancel
    DeleteSubDoc  // answers kPromptDelete, kPromptCloseWorkspace or kPromptCancel
};

inline constexpr int kPromptDefaultYes = 1;
inline constexpr int kPromptCancel = 2;
inline constexpr int kPromptCloseWorkspace = 3;
inline constexpr int kPromptYes = 6;
inline constexpr int kPromptNo = 7;
inline constexpr int kPromptFirstOption = 62740;
inline constexpr int kPromptSecondOption = 62741;
inline constexpr int kPromptDelete = 63057;

struct PromptRequest {
    PromptStyle style = PromptStyle::Buttons;
    int button_count = 2;  // Buttons: 2 (Yes, Cancel), 3 (with the first option) or 4
    std::string question;
    std::string caption;        // Buttons: the window title
    std::string first_option;   // Buttons with 3 or 4 buttons
    std::string second_option;  // Buttons with 4 buttons
    std::string yes_text;       // Buttons: empty keeps "Yes"
    std::string cancel_text;    // Buttons: empty keeps "Cancel"
    bool show_check = false;    // Buttons: the check box is shown (YesNoCancel always shows it)
    std::string check_text;     // empty keeps "&Use response as default"
    int check_state = 0;        // in: the box's first state; out: its state when answered
    bool show_cancel = true;    // YesNoCancel: false removes Cancel
    std::string help_topic;     // YesNoCancel: empty means "IDD_PROMPT_DEFAULT"
    std::string kind_text;      // DeleteSubDoc: the document's kind ("Program")
    std::string document_name;  // DeleteSubDoc: the document's title
    // The answer given without asking (batch and automation mode, or a host that cannot ask);
    // 0 means the style's first button: kPromptYes, kPromptDefaultYes or kPromptDelete.
    int default_answer = 0;
};

// The answer `request` gets when nobody is asked.
int prompt_default_answer(const PromptRequest& request);

// Asks the question; returns the answer and leaves the check box's state in the request.
// Batch and automation mode answer prompt_default_answer at once and leave the state as it was.
int ask_prompt(PromptRequest& request);

// The question before a sub-document is deleted ("Do you want to delete "NAME"?" with
// "&Delete KIND"): true when the user chose Delete. Batch and automation mode delete.
bool ask_delete_sub_doc(const std::string& name, const std::string& kind);

}  // namespace jov

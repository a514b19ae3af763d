/*
 * Decides whether a workbook's macro may run, from sources tried in turn: the flag set for the
 * automation call being served, the profile's list, and the answers remembered from earlier
 * questions. Only when none of them settles it, and the program is neither in batch mode nor
 * started for automation, is the user asked; the answer is then kept under the workbook's
 * canonical path. The flag and the answers are process-wide and have no lock, so all calls must
 * stay on one thread.
 */
#include "spreadsheet/link/macro_consent.h"

#include <cstdlib>
#include <map>

#include "core/errors.h"
#include "core/prompt.h"
#include "platform/profile.h"

namespace jov {

namespace {

// Who owns this state: the link, on the GUI thread. The client's consent is set by the
// automation server around each call it serves; the answers by the desktop question.
bool client_allows = false;
// Keyed by canonical path, with the empty key for the active workbook. A refusal is stored too, as
// false, and so also prevents a second question.
std::map<std::string, bool> answers;

// The path as the file system names it, so that two spellings of one workbook match.
std::string canonical(const std::string& path)
{
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string p = real;
        std::free(real);
        return p;
    }
    // realpath fails when the path names no existing file; the text is then compared as it is
    // spelled.
    return path;
}

bool listed_in_profile(const std::string& workbook)
{
    if (workbook.empty()) return false;
    const std::string list = profile_get_string(kMacroWorkbooksKey, "");
    const std::string wanted = canonical(workbook);
    std::size_t from = 0;
    // For "a|b" (size 3) from goes 0, 2, 4 and the loop ends; an empty list gives one empty entry,
    // which is skipped.
    while (from <= list.size()) {
        std::size_t bar = list.find('|', from);
        if (bar == std::string::npos) bar = list.size();
        std::string entry = list.substr(from, bar - from);
        while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (!entry.empty() && (entry == workbook || canonical(entry) == wanted)) return true;
        from = bar + 1;
    }
    return false;
}

}  // namespace

// Keeping the earlier value lets these scopes nest, as long as they end in reverse order.
ClientMacroConsent::ClientMacroConsent(bool allowed) : previous_(client_allows) { client_allows = allowed; }

ClientMacroConsent::~ClientMacroConsent() { client_allows = previous_; }

std::string macro_workbook(const std::string& macro)
{
    // The last '!' separates the parts, because a path may hold one itself: "/a!b/Book.ods!M.Run"
    // gives "/a!b/Book.ods".
    const std::size_t bang = macro.rfind('!');
    return bang == std::string::npos ? std::string() : macro.substr(0, bang);
}

bool sheet_macro_allowed(const std::string& workbook, const std::string& macro, std::string& error)
{
    // Tested before the remembered answers, so an earlier refusal does not override the client's
    // consent or the profile.
    if (client_allows || listed_in_profile(workbook)) return true;
    const std::string key = workbook.empty() ? std::string() : canonical(workbook);
    const std::string named = workbook.empty() ? "the active workbook" : "the workbook " + workbook;
    auto known = answers.find(key);
    if (known == answers.end() && !error_state.batch_mode && !error_state.started_for_automation) {
        PromptRequest q;
        q.style = PromptStyle::Buttons;
        q.button_count = 2;
        q.caption = "Jov";
        q.question = "Jov is about to run the macro " + macro + " of " + named +
                     ".\n\nA workbook's macros can do anything you can do on this computer. Allow them only "
                     "for a workbook whose origin you trust.\n\nAllow the macros of this workbook until Jov ends?";
        q.yes_text = "&Allow macros";
        q.cancel_text = "&Don't allow";
        // Refusal is the default, so macros are allowed only by a deliberate choice.
        q.default_answer = kPromptCancel;
        known = answers.emplace(key, ask_prompt(q) == kPromptYes).first;
        if (!known->second) {
            error = "The macro " + macro + " was not run: you did not allow the macros of " + named + ".";
            return false;
        }
    }
    if (known != answers.end() && known->second) return true;
    if (known != answers.end()) {
        error = "The macro " + macro + " was not run: you did not allow the macros of " + named + ".";
        return false;
    }
    // Reached only when there is no stored answer and nobody may be asked.
    error = "The macro " + macro + " was not run: the macros of " + named +
            " are not allowed. Allow them with the automation property AllowExcelMacros or the profile "
            "setting " + kMacroWorkbooksKey + ".";
    return false;
}

void forget_sheet_macro_answers() { answers.clear(); }

}  // namespace jov

/*
 * Keeps the pointer to the installed host and supplies the fallback that host() returns while that
 * pointer is null. The fallback's questions reach an answer without a window, either through
 * default_answer, which works it out from the style bits, or through the prompt functions.
 */
#include "core/host_interface.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "core/errors.h"
#include "core/prompt.h"
#include "platform/dynlib.h"
#include "platform/profile.h"

namespace jov {

namespace {

// The answer of a box's default button.
int default_answer(unsigned style) {
    // The default-button bits hold an index from 0: MB_YESNO with MB_DEFBUTTON2 (0x100) gives 1,
    // which picks IDNO.
    const unsigned button = (style & MB_DEFMASK) >> 8;
    auto pick = [button](std::initializer_list<int> answers) {
        // An index past the last button, such as the third of a two-button box, falls back to the
        // first button.
        return button < answers.size() ? answers.begin()[button] : answers.begin()[0];
    };
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return pick({IDOK, IDCANCEL});
    case MB_ABORTRETRYIGNORE:
        return pick({IDABORT, IDRETRY, IDIGNORE});
    case MB_YESNOCANCEL:
        return pick({IDYES, IDNO, IDCANCEL});
    case MB_YESNO:
        return pick({IDYES, IDNO});
    case MB_RETRYCANCEL:
        return pick({IDRETRY, IDCANCEL});
    default:
        return IDOK;
    }
}

HeadlessHost built_in_host;
HostInterface* installed_host = nullptr;

}  // namespace

int HeadlessHost::show_message_box(const std::string& text, unsigned style) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return default_answer(style);
}

int HeadlessHost::ask_yes_all(const std::string& text, const std::string&, const std::string&) {
    return ask_yes_no_cancel(text) == IDYES ? IDYES : IDCANCEL;
}

int HeadlessHost::ask_with_check_box(const std::string& text, const std::string&,
                                     const std::string&, unsigned style, bool&) {
    if ((style & MB_TYPEMASK) == MB_YESNO) return ask_yes_no(text) ? IDYES : IDNO;
    if ((style & MB_TYPEMASK) == MB_OKCANCEL) return ask_ok_cancel(text) ? IDOK : IDCANCEL;
    return ask_yes_no_cancel(text);
}

int HeadlessHost::ask_missing_linked_event(const std::string&, bool&) { return 0; }

int HeadlessHost::ask_prompt(PromptRequest& request) { return prompt_default_answer(request); }

// The qualifier is needed: the bare name would find this member and recurse without end.
std::string HeadlessHost::program_library_folder() { return jov::program_library_folder(); }

HostInterface& host() { return installed_host != nullptr ? *installed_host : built_in_host; }

// The caller can hand the returned pointer, null included, back to install_host to restore the
// earlier state.
HostInterface* install_host(HostInterface* host) { return std::exchange(installed_host, host); }

}  // namespace jov

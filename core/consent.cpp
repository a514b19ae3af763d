/*
 * Turns a request of a workspace file into a question, puts it to the host, and applies the rule
 * of the running mode when the host answers neither yes nor no. Each call leaves in consent_state
 * whether a person answered and, after a refusal, the reason, which a caller further up can
 * report.
 */
#include "core/consent.h"

#include "core/errors.h"
#include "core/host_interface.h"

namespace jov {

ConsentState consent_state;

namespace {

std::string question_of(WorkspaceConsentKind kind, const std::string& subject) {
    switch (kind) {
        case WorkspaceConsentKind::Statement:
            return "The portfolio of this workspace file selects project IDs with this database query:\n\n" + subject +
                   "\n\nRun it?";
        case WorkspaceConsentKind::IdFile:
            return "The portfolio of this workspace file reads project IDs from this file:\n\n" + subject +
                   "\n\nRead it?";
        case WorkspaceConsentKind::Connection:
            return "The database settings of this workspace file connect to " + subject + ".\n\nConnect?";
    }
    return subject;
}

const char* what_of(WorkspaceConsentKind kind) {
    switch (kind) {
        case WorkspaceConsentKind::Statement: return "A database query of the workspace file was";
        case WorkspaceConsentKind::IdFile: return "A file named by the workspace file was";
        case WorkspaceConsentKind::Connection: return "The data source and login of the workspace file were";
    }
    return "";
}

}  // namespace

bool workspace_consent(WorkspaceConsentKind kind, const std::string& subject) {
    // Cleared before asking, so an allowed request does not leave the reason of an earlier refusal
    // behind.
    consent_state.last_refusal.clear();
    const int answer = host().ask_workspace_consent(question_of(kind, subject));
    consent_state.last_answer_from_person = answer == IDYES || answer == IDNO;
    if (answer == IDYES) return true;
    if (answer == IDNO) {
        consent_state.last_refusal = std::string(what_of(kind)) + " not allowed.";
        return false;
    }
    // No person to ask.
    if (error_state.started_for_automation) {
        // Under automation this one switch covers all three kinds, connections included.
        if (consent_state.workspace_queries_allowed) return true;
        consent_state.last_refusal = std::string(what_of(kind)) +
                                     " refused: under automation it runs only when the client has set "
                                     "AllowWorkspaceQueries to 1: " + subject;
    } else {
        // Outside automation a connection passes without a person's answer; AllowWorkspaceQueries
        // is not consulted here, so setting it does not open statements or ID files in batch mode.
        if (kind == WorkspaceConsentKind::Connection) return true;
        consent_state.last_refusal = std::string(what_of(kind)) +
                                     " refused: it runs only when a person allows it in the desktop program: " + subject;
    }
    show_warning(consent_state.last_refusal);
    return false;
}

}  // namespace jov

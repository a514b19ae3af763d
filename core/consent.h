// Consent to what a workspace file asks the program to run or read: the database statements of
// its portfolio, the files of project IDs it names and the data source and login its database
// settings connect with. A workspace may come from anyone, so none of these runs on the file's
// word alone. The desktop program asks a person, showing the statement, file or login; the
// automation server has no one to ask and allows them only when its client has set the
// application's AllowWorkspaceQueries; batch mode allows only the connection to a data source
// (its command names the workspace to run; a data source is one the user configured) and refuses
// statements and files.
#pragma once

#include <string>

namespace jov {

// What a workspace file asks for.
enum class WorkspaceConsentKind {
    Statement,   // an SQL statement to run
    IdFile,      // a file of project IDs or of a statement to read
    Connection,  // a connection to a data source with a login
};

// The process-wide switch of consent, owned by the automation server: its client sets it with
// the application's AllowWorkspaceQueries; nothing else writes it.
struct ConsentState {
    bool workspace_queries_allowed = false;
    // The reason of the last refusal (empty when the last question was allowed), for a caller
    // that reports a failure further up (an automation member's error).
    std::string last_refusal;
    // Whether the last answer was a person's (the host asked), not the mode's rule.
    bool last_answer_from_person = false;
};
extern ConsentState consent_state;

// Whether `subject` (the statement, the file's path, or the data source and login in words)
// may be run, read or connected to: the host's question to a person, which shows it, else the
// rule of the mode the program runs in. A refusal without a person's "No" is shown as a
// warning (the session log under automation) and kept in consent_state.last_refusal.
bool workspace_consent(WorkspaceConsentKind kind, const std::string& subject);

}  // namespace jov

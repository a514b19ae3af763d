// What the policy tree windows ask of the program: the POLICY tab, the subtree risk profile's
// set-up dialog and run-status dialog, bringing documents to the front; and the policy tree a
// decision analysis leaves, opened in its own window.
#pragma once

namespace jov {

class CJovApp;
class CJovSubDoc;
class CMainFrame;

void install_policy_tree_shell(CJovApp& app, CMainFrame& frame);
// After a run of `model` (which the run may have closed): when it recorded a policy tree, the
// model's policy tree document is made or read again and shown.
void show_run_policy_tree(CMainFrame& frame, const CJovSubDoc* model);

}  // namespace jov

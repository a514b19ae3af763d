#!/usr/bin/env bash
# Runs scripts/check-wiring over small trees of one file each and checks what it refuses: hook
# tables and process-wide reads in the window folders, CJovApp members outside the shell; and
# what it lets pass: the same words in comments and texts, the shell's own reads, batch code.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-wiring"
failures=0

# file | line of code | expected exit status of the check (0 passes, otherwise refused)
cases=(
    "charts/a.h|ChartShell& chart_shell();|1"
    "runs/a.h|struct X; EndpointDisplayHooks &endpoint_display_hooks( );|1"
    "engine/a.h|RunContextResetHooks& run_context_reset_hooks();|0"
    "charts/a.cpp|void f(ChartShell& shell) { shell.g(); }|0"
    "views/ui/a.cpp|CJovDoc* w = theWorkspaceDoc;|1"
    "grids/a.cpp|current_run_context = &context_;|1"
    "faulttree/ui/a.cpp|if (theWorkspaceDoc) {}|1"
    "database/ui/a.cpp|CJovDoc* w = theWorkspaceDoc;|1"
    "app/ui/run/a.cpp|RunContext* c = current_run_context;|1"
    "app/ui/shell/a.cpp|CJovDoc* w = theWorkspaceDoc;|0"
    "runs/a.cpp|CJovDoc* w = theWorkspaceDoc;|0"
    "faulttree/model/a.cpp|CJovDoc* w = theWorkspaceDoc;|0"
    "views/ui/a.cpp|int x = 0; // not theWorkspaceDoc any more|0"
    "views/ui/a.cpp|const char* t = \"theWorkspaceDoc\";|0"
    "views/ui/a.cpp|/* theWorkspaceDoc */ int y = 0;|0"
    "views/ui/a.cpp|CJovDoc* myWorkspace = theWorkspaceDocument();|0"
    "app/ui/run/a.cpp|void CJovApp::OnRun() {}|1"
    "app/ui/shell/a.cpp|void CJovApp::OnRun() {}|0"
    "app/ui/run/a.cpp|    app.CJovApp::OnRun();|0"
)

for c in "${cases[@]}"; do
    IFS='|' read -r file code expected <<<"$c"
    tree=$(mktemp -d)
    mkdir -p "$tree/scripts" "$tree/$(dirname "$file")"
    cp "$script" "$tree/scripts/check-wiring"
    printf '%s\n' "$code" >"$tree/$file"
    # Outside a git work tree the check lists the files with find.
    (cd "$tree" && GIT_DIR=/nonexistent bash scripts/check-wiring >"$tree/out" 2>&1)
    status=$?
    if [[ $expected -eq 0 && $status -ne 0 ]] || [[ $expected -ne 0 && $status -eq 0 ]]; then
        echo "FAIL: $file with '$code': status $status, expected $([[ $expected -eq 0 ]] && echo pass || echo refusal)"
        cat "$tree/out"
        failures=$((failures + 1))
    fi
    rm -rf "$tree"
done

if ((failures > 0)); then exit 1; fi
echo "check-wiring refuses and accepts as expected"

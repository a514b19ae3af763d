#!/usr/bin/env bash
# Runs scripts/check-layers over small trees of one including file each and checks which
# includes it refuses: the framework includes only itself, core and platform; a ui/ folder may
# include the framework; a document subsystem may not. Then over small trees of several files
# and over a copy of the real tree, with and without one include that closes a cycle between two
# folders of one rank or between a folder and its ui/: the cycle alone makes the check fail.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$root/scripts/check-layers"
failures=0

# file | include | expected exit status of the check
cases=(
    "framework/a.h|workspace/subdoc.h|1"
    "framework/a.cpp|app/ui/shell/main_frame.h|1"
    "framework/a.cpp|engine/host.h|1"
    "framework/a.cpp|workspace/ui/program_view.h|1"
    "framework/a.h|core/errors.h|0"
    "framework/a.h|platform/log_font.h|0"
    "framework/a.cpp|framework/text.h|0"
    "workspace/ui/a.cpp|framework/document.h|0"
    "workspace/ui/a.cpp|runs/command_run.h|0"
    "workspace/a.cpp|framework/document.h|1"
    "app/ui/a.cpp|workspace/ui/program_view.h|0"
)

for c in "${cases[@]}"; do
    IFS='|' read -r file include expected <<<"$c"
    tree=$(mktemp -d)
    mkdir -p "$tree/scripts" "$tree/$(dirname "$file")"
    cp "$script" "$tree/scripts/check-layers"
    printf '#include "%s"\n' "$include" >"$tree/$file"
    # Outside a git work tree the check lists the files with find.
    (cd "$tree" && GIT_DIR=/nonexistent bash scripts/check-layers >"$tree/out" 2>&1)
    status=$?
    if [[ $status -ne $expected ]]; then
        echo "FAIL: $file including $include: status $status, expected $expected"
        cat "$tree/out"
        failures=$((failures + 1))
    fi
    rm -rf "$tree"
done

# Runs the check in `tree` (outside a git work tree it lists the files with find); sets status
# and out.
run_check() {
    local tree=$1
    mkdir -p "$tree/scripts"
    cp "$script" "$tree/scripts/check-layers"
    out=$(cd "$tree" && GIT_DIR=/nonexistent bash scripts/check-layers 2>&1)
    status=$?
}

# name | files with their includes (file>include, ";"-separated) | the include that closes the
# cycle (file>include) | the folders the check names
cycle_cases=(
    "two document folders|model/b.cpp>workspace/c.h;workspace/c.cpp>core/errors.h|workspace/a.cpp>model/b.h|model, workspace"
    "a folder and its ui/|app/ui/x.cpp>app/batch.h;app/batch.cpp>core/errors.h|app/batch.cpp>app/ui/x.h|app, app/ui"
    "three window folders|charts/a.cpp>views/ui/b.h;views/ui/b.cpp>nodedef/ui/c.h|nodedef/ui/c.cpp>charts/a.h|charts, nodedef/ui, views/ui"
    "the desktop program's entry and app/|app/desktop_main.cpp>app/ui/shell/d.h;app/ui/shell/d.cpp>app/batch.h|app/batch.cpp>app/desktop_main.cpp|app, app (desktop program), app/ui"
)

add_include() {
    mkdir -p "$1/$(dirname "$2")"
    printf '#include "%s"\n' "$3" >>"$1/$2"
}

for c in "${cycle_cases[@]}"; do
    IFS='|' read -r name base closing folders <<<"$c"
    tree=$(mktemp -d)
    IFS=';' read -ra pairs <<<"$base"
    for pair in "${pairs[@]}"; do add_include "$tree" "${pair%%>*}" "${pair#*>}"; done
    run_check "$tree"
    if [[ $status -ne 0 ]]; then
        echo "FAIL: $name: refused without the cycle"
        printf '%s\n' "$out"
        failures=$((failures + 1))
    fi
    add_include "$tree" "${closing%%>*}" "${closing#*>}"
    run_check "$tree"
    if [[ $status -eq 0 ]] || ! grep -qF "include cycle among the folders $folders:" <<<"$out" ||
        ! grep -F "#include \"${closing#*>}\"" <<<"$out" | grep -qF "${closing%%>*}:"; then
        echo "FAIL: $name: the cycle through ${closing%%>*} is not reported as one among $folders (status $status)"
        printf '%s\n' "$out"
        failures=$((failures + 1))
    fi
    rm -rf "$tree"
done

# The real tree passes as it is, and fails once one include closes a cycle: the workspace
# including a model header (the model includes the workspace), and the batch library including
# a header of its windows (they include the batch library). Neither include points up a layer.
copy=$(mktemp -d)
(cd "$root" && { git ls-files -- '*.h' '*.cpp' '*.c' 2>/dev/null ||
    find . \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -not -path './build*' -printf '%P\n'; } |
    grep -vE '^(tests|bench|fuzz)/' | tar -cf - -T - | tar -xf - -C "$copy")
run_check "$copy"
if [[ $status -ne 0 ]]; then
    echo "FAIL: the real tree is refused"
    printf '%s\n' "$out"
    failures=$((failures + 1))
fi
for closing in "workspace/workspace.cpp>model/draw_doc.h>model, " "app/batch.cpp>app/ui/shell/desktop_app.h>app/ui"; do
    IFS='>' read -r file include folders <<<"$closing"
    cp "$copy/$file" "$copy/$file.kept"
    printf '#include "%s"\n' "$include" >>"$copy/$file"
    run_check "$copy"
    if [[ $status -eq 0 ]] || ! grep -q "^include cycle among the folders .*$folders" <<<"$out" ||
        ! grep -F "#include \"$include\"" <<<"$out" | grep -qF "$file:"; then
        echo "FAIL: the real tree with $file including $include: the cycle is not reported (status $status)"
        printf '%s\n' "$out"
        failures=$((failures + 1))
    fi
    mv "$copy/$file.kept" "$copy/$file"
done
rm -rf "$copy"

if ((failures > 0)); then exit 1; fi
echo "check-layers refuses and accepts as expected"

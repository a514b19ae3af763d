#!/usr/bin/env bash
# Runs scripts/check-layers over small trees of one including file each and checks which
# includes it refuses: the framework includes only itself, core and platform; a ui/ folder may
# include the framework; a document subsystem may not.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers"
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

if ((failures > 0)); then exit 1; fi
echo "check-layers refuses and accepts as expected"

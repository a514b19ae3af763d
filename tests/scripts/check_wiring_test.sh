#!/usr/bin/env bash
# Runs scripts/check-wiring over small trees of one file each and checks what it refuses: hook
# tables and process-wide reads in the window folders, CJovApp members outside the shell; and
# what it lets pass: the same words in comments and texts, the shell's own reads, batch code.
# Then over small trees with an allow-list: which namespace-scope objects count as mutable
# globals, that each must be listed with a reason, that a listed one that has gone fails, and
# that a hook table filled outside the shell fails unless the fill is listed. Last over a copy
# of the real tree, which passes, and fails with one new global, one new fill or one line of the
# allow-list taken away.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$root/scripts/check-wiring"
failures=0

# file | line of code | expected exit status of the check (0 passes, otherwise refused)
# (Code that reads a global sits in a function, so that only the rule under test can refuse it.)
cases=(
    "charts/a.h|ChartShell& chart_shell();|1"
    "runs/a.h|struct X; EndpointDisplayHooks &endpoint_display_hooks( );|1"
    "engine/a.h|RunContextResetHooks& run_context_reset_hooks();|0"
    "charts/a.cpp|void f(ChartShell& shell) { shell.g(); }|0"
    "views/ui/a.cpp|void f() { RunContext* c = bound_run_context(); }|1"
    "grids/a.cpp|void f() { bound_run_context()->depth = 0; }|1"
    "faulttree/ui/a.cpp|if (bound_run_context()) {}|1"
    "database/ui/a.cpp|void f() { RunContext* c = bound_run_context(); }|1"
    "app/ui/run/a.cpp|void f() { RunContext* c = bound_run_context(); }|1"
    "app/ui/shell/a.cpp|void f() { RunContext* c = bound_run_context(); }|0"
    "runs/a.cpp|void f() { RunContext* c = bound_run_context(); }|0"
    "faulttree/model/a.cpp|void f() { RunContext* c = bound_run_context(); }|0"
    "views/ui/a.cpp|void f() { int x = 0; } // not bound_run_context() any more|0"
    "views/ui/a.cpp|void f() { const char* t = \"bound_run_context\"; }|0"
    "views/ui/a.cpp|void f() { /* bound_run_context() */ int y = 0; }|0"
    "views/ui/a.cpp|void f() { RunContext* c = bound_run_contexts(); }|0"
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

# Runs the check in `tree` (outside a git work tree it lists the files with find); sets status
# and out.
run_check() {
    mkdir -p "$1/scripts"
    cp "$script" "$1/scripts/check-wiring"
    out=$(cd "$1" && GIT_DIR=/nonexistent bash scripts/check-wiring 2>&1)
    status=$?
}

expect() {  # name, expected status (0 or 1), text the output must hold (may be empty)
    if [[ $2 -eq 0 && $status -ne 0 ]] || [[ $2 -ne 0 && $status -eq 0 ]] ||
        { [[ -n $3 ]] && ! grep -qF -- "$3" <<<"$out"; }; then
        echo "FAIL: $1: status $status, expected $([[ $2 -eq 0 ]] && echo pass || echo refusal)${3:+ saying '$3'}"
        printf '%s\n' "$out"
        failures=$((failures + 1))
    fi
}

# One file of namespace-scope code, no allow-list: | code | expected status | the name reported
globals=(
    # Mutable objects, whatever their form.
    "int g_count = 0;|1|g_count"
    "namespace { std::vector<int> seen{1, 2}; }|1|seen"
    "static bool g_ready;|1|g_ready"
    "namespace a::b { thread_local int per_thread = 0; }|1|per_thread"
    "const char* g_name = \"x\";|1|g_name"
    "void (*g_hook)(int) = nullptr;|1|g_hook"
    "void (*g_steps[4])() = {};|1|g_steps"
    "struct { int a; } g_anonymous;|1|g_anonymous"
    "Counter g_counter(42);|1|g_counter"
    "int Pool::created = 0;|1|Pool::created"
    "class Pool { public: static inline int made = 0; };|1|Pool::made"
    "constinit int g_init = 0;|1|g_init"
    "std::map<std::string, std::vector<int>> g_by_name;|1|g_by_name"
    # Not mutable, or not an object at namespace scope.
    "const int kLimit = 3;|0|"
    "constexpr double kScale = 2.0;|0|"
    "static const std::string kRule = std::string(75, '-');|0|"
    "const char* const kNames[] = {\"a\", \"b\"};|0|"
    "constexpr const char* kText = \"t\";|0|"
    "std::map<int, const char*> const kTable = {{1, \"a\"}};|0|"
    "extern int g_elsewhere;|0|"
    "int count_items(const Items& items);|0|"
    "std::string name_of(int id, bool full = false);|0|"
    "Widget make_widget();|0|"
    "Foo::Foo(int x) : a_(x), b_{x} { int local = 0; static int calls = 0; ++calls; }|0|"
    "int next_id() { static int last = 0; thread_local int mine = 0; return ++last + mine; }|0|"
    "auto scale = [](double v) { return v; };|1|scale"
    "const auto twice = [](double v) { static int n = 0; return 2 * v + n; };|0|"
    "struct Settings { int a = 0; static constexpr int kMax = 4; std::vector<int> list; };|0|"
    "enum class Kind { A, B };|0|"
    "using Table = std::vector<int>;|0|"
    "template <class T> T identity(T v) { return v; }|0|"
    "Q_DECLARE_METATYPE(jov::Kind)|0|"
    "std::string_view text = R\"(int hidden = 0; { } )\";|1|text"
    "const std::string_view kRaw = R\"x(int hidden = 0; \" } ; { )x\";|0|"
    "// int in_comment = 0;|0|"
    "char c = '{';|1|c"
)
# All the cases in one tree, a file each, checked in one run: a case's file is named in the
# output exactly when it defines a mutable global, and the line after each case is still seen.
tree=$(mktemp -d)
mkdir -p "$tree/runs" "$tree/scripts"
for i in "${!globals[@]}"; do
    IFS='|' read -r code expected name <<<"${globals[$i]}"
    printf 'namespace jov {\n%s\nint after_it = 0;\n}  // namespace jov\n' "$code" >"$tree/runs/case_$i.cpp"
    printf 'runs/case_%s.cpp after_it the line after each case, to show the case left the scope as it found it\n' "$i" \
        >>"$tree/scripts/wiring-allowed.txt"
done
run_check "$tree"
for i in "${!globals[@]}"; do
    IFS='|' read -r code expected name <<<"${globals[$i]}"
    reported=$(grep -F "runs/case_$i.cpp" <<<"$out")
    if [[ $expected -eq 0 && -n $reported ]] ||
        [[ $expected -ne 0 && $reported != "runs/case_$i.cpp:2: mutable namespace-scope object $name is not in"* ]]; then
        echo "FAIL: global '$code': expected $([[ $expected -eq 0 ]] && echo nothing || echo "$name") reported, got:"
        printf '%s\n' "${reported:-nothing}"
        failures=$((failures + 1))
    fi
done
if [[ $status -eq 0 ]]; then
    echo "FAIL: the tree of globals passes"
    failures=$((failures + 1))
fi
rm -rf "$tree"

# Trees of several files with an allow-list: | name | files (path=code, "^"-separated) |
# allow-list lines ("\n"-separated) | expected status | text of the output
hooks_h='results/hooks.h=struct ChartTable { std::function<void(int)> redraw; void (*clear)() = nullptr; }; struct AllTables { ChartTable charts; std::function<bool()> ready; }; extern AllTables all_tables; AllTables& tables_of();'
hooks_cpp='results/hooks.cpp=AllTables all_tables; AllTables& tables_of() { return all_tables; }'
listed='results/hooks.cpp all_tables the test table'
trees=(
    "a listed global|runs/a.cpp=int g_runs = 0;|runs/a.cpp g_runs counted by the runs of the test|0|"
    "a listed global without a reason|runs/a.cpp=int g_runs = 0;|runs/a.cpp g_runs|1|give the file, the name and the reason"
    "a global listed for another file|runs/a.cpp=int g_runs = 0;|runs/b.cpp g_runs counted by the runs|1|runs/a.cpp:1: mutable namespace-scope object g_runs is not in"
    "a listed global that has gone|runs/a.cpp=const int g_runs = 0;|# the list\nruns/a.cpp g_runs counted by the runs|1|scripts/wiring-allowed.txt:2: runs/a.cpp g_runs is no longer there: delete this line"
    "a global listed twice|runs/a.cpp=int g_runs = 0;|runs/a.cpp g_runs one\nruns/a.cpp g_runs two|1|listed twice"
    "a table filled in the shell|$hooks_h^$hooks_cpp^app/ui/shell/install.cpp=void install() { all_tables.charts.redraw = [](int) {}; }|$listed|0|"
    "a table filled by the batch entry|$hooks_h^$hooks_cpp^app/batch.cpp=void install() { all_tables.ready = [] { return true; }; }|$listed|0|"
    "a table filled in a subsystem|$hooks_h^$hooks_cpp^charts/install.cpp=void install() { all_tables.charts.redraw = [](int) {}; }|$listed|1|charts/install.cpp:1: hook table all_tables filled outside app/ui/shell/"
    "a table filled through its accessor|$hooks_h^$hooks_cpp^runs/install.cpp=void install() {\n    tables_of().charts.clear = nullptr;\n}|$listed|1|runs/install.cpp:2: hook table tables_of() filled"
    "a table filled through a reference|$hooks_h^$hooks_cpp^runs/install.cpp=void install() { ChartTable& h = all_tables.charts; h.redraw = nullptr; }|$listed|1|hook table all_tables filled"
    "a table replaced whole|$hooks_h^$hooks_cpp^runs/install.cpp=void install(const AllTables& given) { all_tables = given; }|$listed|1|hook table all_tables filled"
    "a listed fill|$hooks_h^$hooks_cpp^charts/install.cpp=void install() { all_tables.charts.redraw = [](int) {}; }|$listed\ncharts/install.cpp fills:all_tables the test's chart hooks|0|"
    "a listed fill that has gone|$hooks_h^$hooks_cpp^charts/install.cpp=void install() { }|$listed\ncharts/install.cpp fills:all_tables the test's chart hooks|1|charts/install.cpp fills:all_tables is no longer there"
    "a table read, compared and passed on|$hooks_h^$hooks_cpp^runs/use.cpp=bool use(ChartTable& out) { if (all_tables.ready == nullptr) return false; out = all_tables.charts; const auto& r = all_tables.charts.redraw; return r != nullptr; }|$listed|0|"
    "a struct of state with a callback is no table|results/state.h=struct RunState { int runs = 0; std::function<void()> on_end; }; extern RunState run_state;^results/state.cpp=RunState run_state;^runs/use.cpp=void f() { run_state.on_end = nullptr; }|results/state.cpp run_state the test's state|0|"
    "a local table filled anywhere|runs/use.cpp=struct LocalHooks { std::function<void()> f; }; void g() { LocalHooks h; h.f = [] {}; }||0|"
)
for c in "${trees[@]}"; do
    IFS='|' read -r name files list expected text <<<"$c"
    tree=$(mktemp -d)
    mkdir -p "$tree/scripts"
    IFS='^' read -ra parts <<<"$files"
    for part in "${parts[@]}"; do
        [[ -n $part ]] || continue
        mkdir -p "$tree/$(dirname "${part%%=*}")"
        printf '%b\n' "${part#*=}" >>"$tree/${part%%=*}"
    done
    if [[ -n $list ]]; then printf '%b\n' "$list" >"$tree/scripts/wiring-allowed.txt"; fi
    run_check "$tree"
    expect "$name" "$expected" "$text"
    rm -rf "$tree"
done

# The real tree passes; one new global, one new fill of a table outside the shell, or one line
# taken from the allow-list fails it.
copy=$(mktemp -d)
(cd "$root" && { git ls-files -- '*.h' '*.cpp' 2>/dev/null ||
    find . \( -name '*.h' -o -name '*.cpp' \) -not -path './build*' -printf '%P\n'; } |
    grep -vE '^(tests|bench|fuzz)/' | tar -cf - -T - scripts/wiring-allowed.txt | tar -xf - -C "$copy")
run_check "$copy"
expect "the real tree" 0 ""
change() {  # file, line to append; runs the check, then puts the file back
    cp "$copy/$1" "$copy/$1.kept"
    printf '%s\n' "$2" >>"$copy/$1"
    run_check "$copy"
    mv "$copy/$1.kept" "$copy/$1"
}
change runs/prepare.cpp "namespace jov { int g_new_counter = 0; }"
expect "the real tree with a new global" 1 "mutable namespace-scope object g_new_counter is not in"
change runs/prepare.cpp "namespace jov { void reset_views() { workspace_services.update_output_views = nullptr; } }"
expect "the real tree with a new fill" 1 "hook table workspace_services filled outside app/ui/shell/"
first=$(grep -nvE '^[[:space:]]*(#|$)' "$copy/scripts/wiring-allowed.txt" | head -1)
cp "$copy/scripts/wiring-allowed.txt" "$copy/kept.txt"
sed -i "${first%%:*}d" "$copy/scripts/wiring-allowed.txt"
run_check "$copy"
entry=${first#*:}
read -r entry_file entry_name _ <<<"$entry"
expect "the real tree without the line '$entry_file $entry_name'" 1 "mutable namespace-scope object $entry_name is not in"
rm -rf "$copy"

if ((failures > 0)); then exit 1; fi
echo "check-wiring refuses and accepts as expected"

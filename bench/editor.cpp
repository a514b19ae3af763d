// The program editor on a 5 MB program: loading it into the line store, then 10,000 recorded
// edits spread over the text (a caret move and one keystroke each: a character, Backspace or
// Enter), undoing all of them, and redoing all of them. A plain std::string copy of the same
// bytes is timed for scale. Each edit run checks the text it leaves against the text a plain
// string edit of the same keystrokes gives, and undo against the loaded text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "workspace/program_text.h"
#include "workspace/text_editor.h"
#include "workspace/text_undo.h"

namespace {

using namespace jov;

constexpr int kEdits = 10000;
constexpr std::size_t kProgramBytes = 5u * 1024 * 1024;
const std::string kLine = "value payoff_of_branch = base_cost * 1.05 + risk;";

std::string big_program() {
    std::string text;
    text.reserve(kProgramBytes + kLine.size() + 2);
    while (text.size() < kProgramBytes) text += kLine + "\r\n";
    return text;
}

const std::string& program() {
    static const std::string text = big_program();
    return text;
}

struct Edit {
    std::int32_t line;
    std::int32_t column;
    int key;
};

// Edit i goes to a line further down the text each time; the keys cycle through a character,
// Backspace and Enter.
std::vector<Edit> edits(std::int32_t lines) {
    std::vector<Edit> list;
    const std::int32_t step = std::max(lines / kEdits, 1);
    for (int i = 0; i < kEdits; ++i) {
        const int keys[] = {';', kKeyBackspace, kKeyEnter};
        list.push_back({static_cast<std::int32_t>(i) * step, 10 + i % 7, keys[i % 3]});
    }
    return list;
}

// The same keystrokes on the text split into lines: the expected result of the edits (the
// lines hold no tabs and every column is inside its line).
std::string expected_after(const std::string& text, const std::vector<Edit>& list) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    for (const Edit& e : list) {
        std::string& line = lines[static_cast<std::size_t>(e.line)];
        const auto c = static_cast<std::size_t>(e.column);
        if (e.key == kKeyBackspace) {
            line.erase(c - 1, 1);
        } else if (e.key == kKeyEnter) {
            std::string rest = line.substr(c);
            line.erase(c);
            lines.insert(lines.begin() + e.line + 1, rest);
        } else {
            line.insert(c, 1, static_cast<char>(e.key));
        }
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

void load(TextEditorState& state, TextUndoRing& ring) {
    error_state.batch_mode = 1;
    text_edit_reset(state);
    ring.Reset();
    load_program_text(state, program());
    // Room for every edit's groups (its caret move and its keystroke).
    ring.SetLimit(state, 4 * kEdits);
}

void apply(TextEditorState& state, TextUndoRing& ring, const std::vector<Edit>& list) {
    for (const Edit& e : list) {
        text_edit_move_recorded(state, ring, e.line, e.column);
        text_edit_type_recorded(state, ring, e.key);
    }
}

int undo_all(TextEditorState& state, TextUndoRing& ring) {
    int steps = 0;
    while (!ring.Records().empty()) {
        ring.Undo(state);
        ++steps;
    }
    return steps;
}

void BM_StringCopy(benchmark::State& state) {
    const std::string& text = program();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StringCopy)->Unit(benchmark::kMillisecond);

void BM_OpenProgram(benchmark::State& state) {
    TextEditorState editor;
    TextUndoRing ring;
    for (auto _ : state) load(editor, ring);
    if (program_text(editor) != program()) state.SkipWithError("loaded text differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program().size()));
}
BENCHMARK(BM_OpenProgram)->Unit(benchmark::kMillisecond);

struct EditRun {
    TextEditorState editor;
    TextUndoRing ring;
    std::vector<Edit> list;
    std::string expected;
    EditRun() {
        load(editor, ring);
        list = edits(editor.line_count);
        expected = expected_after(program(), list);
    }
};

void BM_InsertEdits(benchmark::State& state) {
    EditRun run;
    for (auto _ : state) {
        state.PauseTiming();
        load(run.editor, run.ring);
        state.ResumeTiming();
        apply(run.editor, run.ring, run.list);
    }
    if (program_text(run.editor) != run.expected) state.SkipWithError("edited text differs");
    state.counters["edits"] = kEdits;
}
BENCHMARK(BM_InsertEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UndoEdits(benchmark::State& state) {
    EditRun run;
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load(run.editor, run.ring);
        apply(run.editor, run.ring, run.list);
        state.ResumeTiming();
        steps = undo_all(run.editor, run.ring);
    }
    if (program_text(run.editor) != program()) state.SkipWithError("undone text differs");
    state.counters["undo_steps"] = steps;
}
BENCHMARK(BM_UndoEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RedoEdits(benchmark::State& state) {
    EditRun run;
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load(run.editor, run.ring);
        apply(run.editor, run.ring, run.list);
        undo_all(run.editor, run.ring);
        state.ResumeTiming();
        steps = 0;
        while (run.ring.CanRedo(run.editor)) {
            run.ring.Redo(run.editor);
            ++steps;
        }
    }
    if (program_text(run.editor) != run.expected) state.SkipWithError("redone text differs");
    state.counters["redo_steps"] = steps;
}
BENCHMARK(BM_RedoEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// The program document's own behaviour: its text as a stored block holds it, its status word,
// and the error position shown in its editor.
#include <algorithm>
#include <string_view>

#include "core/errors.h"
#include "core/prompt.h"
#include "core/util.h"
#include "workspace/document_settings.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kLastModel[] = "A Workspace must have at least one model in it.";

// A document that runs and commands can act on: a model, a fault tree or a driver program.
bool is_runnable(const CJovSubDoc& d) {
    if (d.IsModel() || d.IsFaultTree()) return true;
    return d.IsProgram() && static_cast<const CEditTextDoc&>(d).IsDriverProgram();
}

// The first runnable document of `excluded`'s workspace other than `excluded`, or null.
CJovInputDoc* other_runnable(const CJovSubDoc* excluded) {
    const CJovDoc* workspace = excluded->workspace;
    if (!workspace) return nullptr;
    for (const auto& d : workspace->documents())
        if (d.get() != excluded && is_runnable(*d)) return static_cast<CJovInputDoc*>(d.get());
    return nullptr;
}

// The text part of a stored block without its end mark. The writer ends every block with a
// form feed and CR LF after the text, so the end mark is the last form feed when only line
// ends follow it; a form feed earlier in the text belongs to the text.
std::string_view without_end_mark(std::string_view block) {
    const std::size_t mark = block.rfind('\f');
    if (mark == std::string_view::npos) return block;
    const bool only_line_ends =
        std::all_of(block.begin() + static_cast<std::ptrdiff_t>(mark) + 1, block.end(),
                    [](char c) { return c == '\r' || c == '\n'; });
    return only_line_ends ? block.substr(0, mark) : block;
}

}  // namespace

CEditTextDoc::CEditTextDoc() {
    editor.tab_size = document_settings.tab_size;
    run_options.links_sequence_mode = document_settings.tree_dependency_checking;
    editor.notify = [this]() {
        text_current_ = false;
        UpdateStatusFlags(0, 0, 1, 0);
    };
}

void CEditTextDoc::SetText(std::string_view text) {
    text_current_ = false;
    undo.Reset();
    text_edit_reset(editor);
    const std::string_view lines = without_end_mark(text);
    if (lines.empty()) return;
    try {
        load_program_text(editor, lines);
    } catch (...) {
        note_load_error();
        throw;
    }
}

void CEditTextDoc::note_load_error() {
    error_line = editor.load_error_line;
    error_column = error_line > 0 ? 1 : 0;
}

const std::string& CEditTextDoc::Text() const {
    if (!text_current_) {
        text_ = program_text(editor);
        text_current_ = true;
    }
    return text_;
}

void CEditTextDoc::LoadFile(const std::string& path) {
    text_current_ = false;
    undo.Reset();
    text_edit_reset(editor);
    source_path = path;
    try {
        load_program_file(editor, path);
    } catch (...) {
        note_load_error();
        throw;
    }
}

void CEditTextDoc::ShowErrorPosition(int line, int column) {
    error_line = line;
    error_column = column;
    // The jump is a caret move of its own on the undo ring, so undo brings the caret back.
    undo.BeginMessage(editor);
    show_text_position(editor, line, column);
    undo.CaretMoved();
    undo.EndMessage(editor);
}

void CEditTextDoc::UpdateStatusFlags(std::uint32_t set_bits, std::uint32_t clear_bits,
                                     int touch_change, int touch_definition) {
    if (editor.bulk_change) return;
    status = (status | set_bits) & ~clear_bits;
    if (workspace) workspace->NoteDocumentChange();
    if (touch_change || touch_definition) {
        change_time = static_cast<std::int32_t>(current_time());
        // What was compiled and scanned from the text before this change is out of date, also
        // when the change falls in the same second.
        compiled_time = 0;
        scan.scan_time = 0;
    }
}

int CEditTextDoc::ClearText() {
    if (!clear_program_text(editor)) return 0;
    undo.Reset();
    text_current_ = false;
    if (!(status & kProgramStoredOnly) && workspace)
        title = workspace->GetDefaultSubDocName(this, "", false);
    change_time = stored_now();
    compiled_time = 0;
    scan.scan_time = 0;
    return 1;
}

bool CEditTextDoc::BeginCommandRun() {
    if (!HasText()) {
        show_warning(kNoCommands);
        return false;
    }
    editor.anchor_line = -1;
    CaptureText();
    return true;
}

bool CEditTextDoc::SaveModified() {
    if (status & kProgramDeleteConfirmed) return true;
    const bool driver = IsDriverProgram() && !IsCommandProgram();
    if (driver && !other_runnable(this)) {
        show_warning(kLastModel);
        return false;
    }
    if (!ask_delete_sub_doc(title, IsCommandProgram() ? "Command" : "Program")) return false;
    if (workspace) {
        if (workspace->mainModel == this) workspace->SetMainModel(other_runnable(this));
        workspace->lastChangeTime = static_cast<std::int32_t>(current_time());
    }
    return true;
}

void CEditTextDoc::ShowErrorLocation(const CJovDoc* workspace, CEditTextDoc* program, const std::string& source,
                                     int line, int column) {
    // An included program is found as the include found it: by title, ignoring case.
    CEditTextDoc* document = program;
    if (!document && workspace) document = workspace->FindProgramByName(source);
    if (document) document->ShowErrorPosition(line, column);
}

std::string CEditTextDoc::GetObjectiveName(int index) const {
    return "Obj Fn " + std::to_string(index + 1);
}

}  // namespace jov

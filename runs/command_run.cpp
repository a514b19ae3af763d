/*
 * Runs a command program against its parent document, found in the workspace by the command
 * program's main-model key. The run checks the parent, lets the command document begin, sets the
 * scanner's globals and then hands control to the interpreter. The interpreter calls back through
 * a host object, which finds the owner, compiles it into its first run context and shows error
 * positions. The same host serves callers that need only the compiled parent.
 */
#include "runs/command_run.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "engine/command.h"
#include "engine/run_context.h"
#include "lang/scanner.h"
#include "model/draw_doc.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// What the command interpreter asks of the workspace while it runs `command`.
class WorkspaceCommandHost : public CommandProgramHost {
public:
    WorkspaceCommandHost(CJovDoc& workspace, CEditTextDoc& command)
        : workspace_(workspace), command_(command) {}

    // Only the low 32 bits of the owner key are used, turned back into the signed document key.
    void* find_owner(std::uint64_t owner_key) override {
        return workspace_.FindRunnableByKey(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(owner_key)));
    }

    RunContext* compile_for_run(void* owner) override {
        // The owner must be the pointer that find_owner returned, unchanged, because a cast back
        // from void* checks nothing.
        auto& document = *static_cast<CJovInputDoc*>(owner);
        auto* model = dynamic_cast<CDrawDoc*>(&document);
        // Fault trees are compiled through their own documents, which this build does not
        // hold yet.
        if (model == nullptr && !document.IsProgram()) return nullptr;
        // The compile reads its own text with its own tab width; the command program's text
        // is read after it with the command editor's.
        const int tab_size = scanner_globals.tab_size;
        const std::string source_path = scanner_globals.source_path;
        const bool compiled =
            model != nullptr
                ? prepare_model_compile(*model, false, document.run_contexts[0])
                : prepare_program_compile(static_cast<CEditTextDoc&>(document), false,
                                          document.run_contexts[0]);
        scanner_globals.tab_size = tab_size;
        scanner_globals.source_path = source_path;
        return compiled ? &document.run_contexts[0] : nullptr;
    }

    bool owner_is_model(void* owner) override {
        return static_cast<CJovInputDoc*>(owner)->IsModel();
    }

    void restore_spreadsheet() override {}

    void show_error_position(const std::string& program_title, int scanner_line,
                             int scanner_column) override {
        // An empty title means the error lies in the command program's own text; otherwise the
        // title names the program to show.
        if (program_title.empty())
            command_.ShowErrorPosition(scanner_line, scanner_column);
        else
            CEditTextDoc::ShowErrorLocation(command_.workspace, nullptr, program_title, scanner_line, scanner_column);
    }

private:
    CJovDoc& workspace_;
    CEditTextDoc& command_;
};

}  // namespace

bool run_command_document(CJovDoc& workspace, CEditTextDoc& command,
                          const std::function<void()>& clear_log) {
    if (!workspace.FindRunnableByKey(command.main_model_key)) {
        show_warning(kNoParentModel);
        return false;
    }
    // A refused start returns before the log is cleared or the scanner's globals change.
    if (!command.BeginCommandRun()) return false;
    if ((command.status & kEditClearLog) != 0 && clear_log) clear_log();
    scanner_globals.tab_size = command.TabSize();
    scanner_globals.source_path = command.title;
    command.error_line = command.error_column = 0;

    CommandProgramDocument document;
    document.title = command.title;
    // The unsigned step prevents sign extension: key -1 becomes 0xFFFFFFFF in the wider field, and
    // find_owner turns it back into -1.
    document.owner_key = static_cast<std::uint32_t>(command.main_model_key);
    // These two status bits are passed on unshifted, so they must have the same positions in the
    // status word and in the options.
    document.options = command.status & (kProgramOptionEcho | kProgramOptionProbMode);
    WorkspaceCommandHost host(workspace, command);
    try {
        run_command_program(host, document);
    } catch (const JovError&) {
        return false;
    }
    return true;
}

RunContext& compile_command_parent(CJovDoc& workspace, CEditTextDoc& command) {
    void* owner = workspace.FindRunnableByKey(command.main_model_key);
    if (!owner) raise_error_text("Unable to find Command Program owner.");
    WorkspaceCommandHost host(workspace, command);
    RunContext& context = static_cast<CJovInputDoc*>(owner)->run_contexts[0];
    // Success needs a compiled model in the context as well as a compile that reported no failure.
    if (!host.compile_for_run(owner) || !context.compiled_model) {
        if (host.owner_is_model(owner)) raise_error_text("Model is blank.");
        throw JovError();
    }
    return context;
}

int run_text_edit_command(CJovDoc& workspace, CEditTextDoc& document, int command,
                          const std::function<void()>& clear_log) {
    if (command == kCommandRun) {
        // The outcome of the run is dropped: 0 says that the command was handled, even if the run
        // failed.
        run_command_document(workspace, document, clear_log);
        return 0;
    }
    return text_edit_command(document.editor, command);
}

}  // namespace jov

// Compiling a fault tree for a run: its run-mode text goes into a text capture that the
// compiler reads, logged under the tree's title; a compile error is placed on the node named by
// the last marker read.
#include <algorithm>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "faulttree/convert/conversion.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Closes every text capture that the compile left open, also after an error.
struct CaptureGuard {
    CaptureGuard() = default;
    // Copying is disabled because a second guard would close captures while the first is still in
    // scope.
    CaptureGuard(const CaptureGuard&) = delete;
    CaptureGuard& operator=(const CaptureGuard&) = delete;
    ~CaptureGuard() {
        while (log_state.text_capture_count != 0) text_capture_end();
        // Clears a pending end request so that it cannot carry over into the next capture.
        log_state.text_capture_end_pending = 0;
    }
};

constexpr std::uint32_t kMinimumCapture = 4096;

}  // namespace

ConversionSetup workspace_conversion_setup(CFaultTreeDoc& tree) {
    ConversionSetup setup;
    if (const CJovDoc* workspace = tree.workspace) {
        // The cast gives null for documents that are not fault trees, and those are dropped.
        for (const auto& d : workspace->documents())
            if (auto* other = dynamic_cast<CFaultTreeDoc*>(d.get())) setup.documents.push_back(other);
        if (workspace->mainModel == &tree) setup.main_model = &tree;
    }
    // Covers a tree with no workspace or one not listed there, so the setup always includes the
    // tree being compiled.
    if (std::find(setup.documents.begin(), setup.documents.end(), &tree) == setup.documents.end())
        setup.documents.push_back(&tree);
    return setup;
}

void place_compile_error(const GeneratedProgram& program, const SourceMarker& marker, const std::string& text) {
    FaultTreeNode* node = marker_node(program, marker);
    // The marker table is indexed only after marker_node() has found a node for the marker.
    CFaultTreeDoc* doc = node ? program.markers[marker.reference()].doc : nullptr;
    const std::uint8_t kind = marker.kind();
    if (node && doc && kind >= kMarkerDeclaration && kind <= kMarkerValue) {
        // visible can be true only when a view exists, which is why the two lines below use
        // m_pView without testing it.
        const bool visible = doc->m_pView ? doc->m_pView->ShowNodeError(node, text) : (show_warning(text), false);
        if (visible && kind == kMarkerDeclaration) doc->m_pView->PostEditDefinition(node, 0);
        if (visible && kind == kMarkerValue) doc->m_pView->PostEditDefinition(node, 2);
        return;
    }
    show_message(text, MB_ICONWARNING);
}

// Returns 0 for an empty tree or failed generation and 1 after the compile; a JovError that
// escapes the compile reaches the caller.
int compile_fault_tree(CFaultTreeDoc& doc, const ConversionSetup& setup, CompiledModel& model) {
    if (!doc.m_nodeHead) return 0;
    GeneratedProgram program;
    if (!GenerateProgram(doc, false, kOutputRun, nullptr, false, setup, program)) return 0;
    CaptureGuard guard;
    const auto size = static_cast<std::uint32_t>(program.text.size());
    // Both arguments have the same floor: 3000 bytes of text gives 4096 and 4096, while 20000
    // gives 20000 and 10000.
    text_capture_begin(size < kMinimumCapture ? kMinimumCapture : size,
                       size / 2 < kMinimumCapture ? kMinimumCapture : size / 2);
    log_state.text_capture_buffer->Append(program.text.data(), size);
    // Without this reset, an error raised before any marker is read would be placed by the marker
    // of an earlier compile.
    scanner_globals.source_marker = SourceMarker{};
    try {
        // The handler uses program by reference and reads the scanner's marker at the moment of
        // the error, so program must outlive this call.
        compile_generated_program(model, doc.title, 0, 0, &doc, [&](const JovError& error) {
            place_compile_error(program, scanner_globals.source_marker, error.text());
        });
    } catch (const JovError&) {
        // The conversion names are released before the error travels on.
        free_fault_tree_conversion_names(setup);
        throw;
    }
    return 1;
}

}  // namespace jov::ft

// New input documents of the workspace: models, programs and fault trees with default titles,
// opened in their windows.
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_view.h"
#include "model/draw_doc.h"
#include "views/ui/infl_view.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Adds a new document of kind T with a fresh key and the workspace's default title.
template <typename T>
T* add_new_document(CJovDoc* workspace) {
    if (workspace == nullptr) return nullptr;
    auto made = std::make_unique<T>();
    made->key = workspace->NewSubDocKey();
    T* document = made.get();
    document->title = workspace->GetDefaultSubDocName(document, "", true);
    workspace->AddDocument(std::move(made));
    return document;
}

}  // namespace

CJovInputDoc* CJovApp::NewModel(bool with_window) {
    CDrawDoc* model = add_new_document<CDrawDoc>(session_.Workspace());
    if (model && frame_ && with_window) {
        frame_->RebuildProjectTree();
        // The new model opens in its window, ready for drawing.
        show_model_view(*frame_, *model);
    }
    return model;
}

CEditTextDoc* CJovApp::NewProgram() {
    CEditTextDoc* program = add_new_document<CEditTextDoc>(session_.Workspace());
    if (program && frame_) {
        frame_->RebuildProjectTree();
        // The new program opens in its window, ready for typing.
        show_program_view(*frame_, *program);
    }
    return program;
}

CJovInputDoc* CJovApp::NewFaultTree(bool with_window) {
    auto* tree = add_new_document<ft::CFaultTreeDoc>(session_.Workspace());
    if (tree && frame_ && with_window) {
        frame_->RebuildProjectTree();
        // The new fault tree opens in its window, ready for drawing.
        ft::show_fault_tree_view(*frame_, *tree);
    }
    return tree;
}

void CJovApp::OnNewInputDocument(int id) {
    if (id == kCommandNewModel)
        NewModel();
    else if (id == kCommandNewProgram)
        NewProgram();
    else
        NewFaultTree();
    UpdateCommands();
}

}  // namespace jov

// Closing the window of a model, program, fault tree or result deletes the document from the
// workspace, after the document's own question.
#pragma once

namespace jov {

class WorkspaceHolder;

namespace fw {
class View;
}

// The user closes `view`'s window, of a document of `session`'s open workspace. The own window of a model, program, fault tree, chart, grid,
// policy tree or policy summary stands for the document: closing its last one deletes the
// document once the document's question let it go (the last model stays; the user confirms; a
// risk profile a run made goes without a question), and false keeps the window open when it did
// not. Every other window just closes (true).
bool close_document_window(const WorkspaceHolder& session, fw::View* view);

}  // namespace jov

// Reads arbitrary bytes as a workspace file being opened, with every kind of document the
// program reads (models, fault trees, programs, charts, grids, policy documents, the portfolio)
// registered as in the program; a data source the portfolio names is not connected to.
// The read must succeed or be refused with an error (never a crash, a hang or a read outside the
// bytes), and a refused read leaves no document behind. A file that reads is saved, read again
// and saved again: both saves give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/document_kinds.h"
#include "core/errors.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace {

using namespace jov;

// The workspace this program keeps open.
WorkspacePlace open_workspace;
WorkspaceHolder workspaces(open_workspace);

// Reads the bytes as File Open does: the portfolio block is read only for a workspace being
// opened.
bool load(CJovDoc& w, std::span<const std::uint8_t> bytes) {
    w.opening = 1;
    w.read_catalog = [](DatabaseInfo&) { return DatabaseCatalogResult{}; };
    try {
        load_workspace(w, bytes);
        w.opening = 0;
        return true;
    } catch (const JovError&) {
        w.opening = 0;
        if (!w.documents().empty() || !w.distribList.entries().empty()) std::abort();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    static const bool registered = (register_program_documents(), true);
    (void)registered;
    CJovDoc& w = workspaces.OpenNew();
    if (!load(w, std::span(data, size))) return 0;
    w.fileVersion = kWorkspaceVersion;
    std::vector<std::uint8_t> first;
    try {
        first = store_workspace(w);
    } catch (const JovError&) {
        return 0;  // something read that cannot be written back (a name too long, ...)
    }
    CJovDoc& again = workspaces.OpenNew();
    if (!load(again, first)) std::abort();
    if (store_workspace(again) != first) std::abort();
    workspaces.Close();
    return 0;
}

/*
 * Moves the endpoints of a grid into a model's endpoint database by exporting them to a temporary
 * text file and importing that file. The chosen model becomes the main model before anything else
 * happens, and the exits through `stop` put the previous one back. A caller that names the model
 * skips both the question about saving the current endpoints and the marking of the grid at the
 * end.
 */
#include "grids/reconnect.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "grids/grid_doc.h"
#include "grids/grid_export.h"
#include "platform/files.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kModelMissing[] =
    "The model that created these endpoints cannot be found. Re-assign the endpoints to a model by\r\n"
    "right-clicking on the document in the workspace manager, selecting properties and assigning\r\n"
    "the document to a model.";
constexpr char kSaveFirst[] =
    "This will clear the current endpoint database. Would you like to save it first?";

// A temporary file of this process that is removed when it goes out of scope.
struct TempFile {
    std::string path;
    TempFile() {
        // The process id keeps names apart between processes and the counter within one: the
        // second file of process 812 ends in "812-2.csv".
        static int n = 0;
        path = temp_directory() + "/jov-endpoints-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".csv";
    }
    ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

// The struct counts months from 0 and years from 1900, so tm_mon 0 prints as 01 and tm_year 100 as
// 2000.
std::string reconnect_time_suffix(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, " - %02d/%d/%04d; %d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

int reconnect_endpoints(CGridDoc& grid, CJovInputDoc* given, bool merge, bool with_probabilities,
                        ReconnectObserver& windows) {
    CJovDoc* w = grid.workspace;
    CJovInputDoc* model = given;
    if (!model && w) model = w->FindRunnableByKey(grid.main_model_key);
    if (!model || !w) {
        show_warning(kModelMissing);
        return 0;
    }
    CJovInputDoc* previous = w->mainModel;
    w->SetMainModel(model);
    const auto stop = [w, previous] {
        w->SetMainModel(previous);
        return 0;
    };
    // The import reads event names against the model's compile.
    if (!prepare_input_compile(*model, false, model->run_contexts[0])) return stop();
    EndpointDatabase& db = model->run_contexts[0].endpoint_database;
    // An answer other than Cancel or Yes goes on without keeping the current endpoints.
    if (!given && (db.flags & kEndpointsComplete)) {
        const int answer = ask_yes_no_cancel(kSaveFirst);
        if (answer == IDCANCEL) return stop();
        if (answer == IDYES) {
            CGridDoc* saved = nullptr;
            std::string title;
            if (!model->endpoint_view_doc) {
                // The recorded endpoints shown as the run shows them become the saved grid.
                windows.ShowEndpointGrid(*model);
                // The document leaves the model from both ends: the model's view pointer and the
                // database's release callback are cleared here, the grid's own flags and database
                // pointer further down.
                saved = dynamic_cast<CGridDoc*>(model->endpoint_view_doc);
                if (saved) {
                    title = saved->title;
                    model->endpoint_view_doc = nullptr;
                    db.release_callback = nullptr;
                    db.release_user_data = nullptr;
                }
            } else if (auto* current = dynamic_cast<CGridDoc*>(model->endpoint_view_doc);
                       current && current != &grid) {
                auto copy = make_document<CGridDoc>(w);
                copy->CopyFrom(*current);
                copy->key = w->NewSubDocKey();
                title = current->title;
                // The workspace takes ownership and `copy` is empty after the move, so the grid is
                // reached through the returned reference.
                saved = &static_cast<CGridDoc&>(w->AddDocument(std::move(copy)));
            }
            if (saved) {
                // The saved grid is an endpoint grid of its own, no longer tied to the model.
                saved->doc_flags &= ~(kGridCurrentEndpoints | kGridReconnected);
                saved->endpoint_database = nullptr;
                const std::time_t now = std::time(nullptr);
                std::tm parts{};
                localtime_r(&now, &parts);
                saved->title = title + reconnect_time_suffix(parts);
                saved->Touch();
                windows.OpenWindow(*saved);
            }
        }
    }
    // Lives until the function returns, so the file is removed on success and on failure alike.
    // Exporting comes before the import, so an export that yields nothing stops before the
    // database is imported into.
    TempFile file;
    if (export_endpoint_database(grid, file.path, false, false) == 0) return stop();
    const int result = db.ImportText(file.path, merge, with_probabilities);
    db.origin_flags &= ~kEndpointsImported;
    if (result != 0 && !given) {
        // One grid per model key carries the mark, so it is taken off the others before this grid
        // gets it.
        for (const auto& d : w->documents())
            if (auto* other = dynamic_cast<CGridDoc*>(d.get()))
                if (other != &grid && other->main_model_key == grid.main_model_key)
                    other->doc_flags &= ~kGridReconnected;
        grid.doc_flags |= kGridReconnected;
        // The database is part of the model's run context and the grid does not own it.
        grid.endpoint_database = &db;
        grid.Touch();
    }
    return result;
}

}  // namespace jov

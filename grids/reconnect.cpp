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
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr char kModelMissing[] =
    "The model that created these endpoints cannot be found. Re-assign the endpoints to a model by\r\n"
    "right-clicking on the document in the workspace manager, selecting properties and assigning\r\n"
    "the document to a model.";
constexpr char kSaveFirst[] =
    "This will clear the current endpoint database. Would you like to save it first?";

std::string time_suffix() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[64];
    std::snprintf(text, sizeof text, " - %d/%d/%04d; %d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// A temporary file of this process that is removed when it goes out of scope.
struct TempFile {
    std::string path;
    TempFile() {
        static int n = 0;
        path = temp_directory() + "/jov-endpoints-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".csv";
    }
    ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

int reconnect_endpoints(CGridDoc& grid, CJovInputDoc* given, bool merge, bool with_probabilities) {
    CJovDoc* w = grid.workspace;
    CJovInputDoc* model = given;
    if (!model && w) model = w->FindRunnableByKey(grid.main_model_key);
    if (!model || !w) {
        show_warning(kModelMissing);
        return 0;
    }
    CJovInputDoc* previous = w->mainModel;
    w->SetMainModel(model);
    EndpointDatabase& db = model->run_contexts[0].endpoint_database;
    if (!given && (db.flags & kEndpointsComplete)) {
        const int answer = ask_yes_no_cancel(kSaveFirst);
        if (answer == IDCANCEL) {
            w->SetMainModel(previous);
            return 0;
        }
        if (answer == IDYES) {
            if (auto* current = dynamic_cast<CGridDoc*>(model->endpoint_view_doc)) {
                if (current != &grid) {
                    // The model's grid stays as a grid of its own, no longer tied to the model.
                    auto copy = std::make_unique<CGridDoc>();
                    copy->CopyFrom(*current);
                    copy->doc_flags &= ~(kGridCurrentEndpoints | kGridReconnected);
                    copy->endpoint_database = nullptr;
                    copy->title = current->title + time_suffix();
                    copy->key = w->NewSubDocKey();
                    w->AddDocument(std::move(copy));
                }
            }
        }
    }
    TempFile file;
    if (export_endpoint_database(grid, file.path, false, false) == 0) {
        w->SetMainModel(previous);
        return 0;
    }
    const int result = db.ImportText(file.path, merge, with_probabilities);
    db.origin_flags &= ~kEndpointsImported;
    if (result != 0 && !given) {
        for (const auto& d : w->documents())
            if (auto* other = dynamic_cast<CGridDoc*>(d.get()))
                if (other != &grid && other->main_model_key == grid.main_model_key)
                    other->doc_flags &= ~kGridReconnected;
        grid.doc_flags |= kGridReconnected;
        grid.endpoint_database = &db;
        grid.Touch();
    }
    return result;
}

}  // namespace jov

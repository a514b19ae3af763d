// The result object: one chart, grid, policy tree or policy summary of the workspace.
#include "automation/object_support.h"
#include "automation/dispids.h"
#include "automation/result_pictures.h"
#include "automation/workspace_runs.h"

#include <climits>
#include <vector>

#include "core/log.h"
#include "grids/grid_doc.h"
#include "grids/grid_export.h"
#include "platform/files.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace member = dispid::result;

namespace {

// Answers a client's calls on one result document, which it holds through a reference and not as a
// pointer. Invoke logs the call, handles Options and NumSheets from its own state, then resolves
// the document through Check and switches on the member. Grid members go on through CheckSheet,
// which tests the stored and the real sheet count. The sheet count and the display size live in
// this object, while title, filters and contents belong to the document.
class ResultObject : public AutoObject {
public:
    // A document that is not an output document leaves the sheet count at -1, which CheckSheet
    // reads as "not a grid".
    ResultObject(std::shared_ptr<ApplicationObject> app, CJovSubDoc* doc) : AutoObject(kResult, std::move(app)) {
        ref_.Bind(doc);
        if (auto* out = dynamic_cast<CJovOutputDoc*>(doc)) sheet_count_ = out->GetSheetCount();
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    // Resolved anew for a call, against the workspace the application holds at that moment,
    // because the document can be closed between two calls of the client.
    CJovSubDoc& Check() const { return ref_.Check(App().Workspace()); }
    // The sheet check against the stored count and the grid's real sheets.
    CGridDoc& CheckSheet(int sheet) const;
    DocumentRef ref_;
    // Starts as the document's own count, but a client can overwrite it through NumSheets, so it
    // may be above or below the real number of sheets.
    int sheet_count_ = -1;
    // Index 0 is passed on as the picture's width and index 1 as its height; 0 asks for the view's
    // own size.
    int display_[2] = {0, 0};
};
}  // namespace

// A null document gives a null object, so a caller can pass on the outcome of a failed lookup
// untested.
std::shared_ptr<AutoObject> make_result_object(const std::shared_ptr<ApplicationObject>& app, CJovSubDoc* doc) {
    return doc ? std::make_shared<ResultObject>(app, doc) : nullptr;
}

// ---- Result object ----------------------------------------------------------------------------
CGridDoc& ResultObject::CheckSheet(int sheet) const {
    CJovSubDoc& d = Check();
    auto* grid = dynamic_cast<CGridDoc*>(&d);
    // A negative stored count refuses even a real grid, which happens after a client has put a
    // negative NumSheets.
    if (sheet_count_ < 0 || grid == nullptr) fail("Property is only available for grids.");
    // The stored count may have been set above the grid's own: the real count bounds it too.
    if (sheet < 0 || sheet >= sheet_count_ || sheet >= grid->GetSheetCount()) fail("Invalid sheet index.");
    return *grid;
}

// Members above the Check call work from this object alone; those below it need a document that is
// still in the workspace.
Json ResultObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    (void)c;
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    Log(name, m.dispid == member::kOptions ? as_text(args.at(0)) : std::string());
    if (m.dispid == member::kOptions) fail(kInvalidOption);
    // Answered before the document is resolved. The put takes any number, since CheckSheet
    // compares it with the grid again: with 5 stored and 3 real sheets, index 3 is refused; with 1
    // stored, index 1 is refused.
    if (m.dispid == member::kNumSheets) {
        if (!put) return sheet_count_;
        sheet_count_ = as_long(value);
        Log("OnNumSheetsChanged");
        return nullptr;
    }
    CJovSubDoc& doc = Check();
    CJovDoc& w = *App().Workspace();
    // The class of the document does not settle what it is: several members below test this kind
    // number as well as the cast.
    const int kind = w.GetSubDocKind(&doc);
    switch (m.dispid) {
        case member::kType: return kind;
        case member::kTitle:
            if (!put) return doc.title;
            if (as_text(value).empty()) fail("Results must have a non-empty name.");
            doc.title = as_text(value);
            w.NoteDocumentChange();
            return nullptr;
        case member::kDelete: {
            // Lives to the end of this case, so batch mode covers the closing and its error path
            // alike.
            BatchGuard batch;
            try {
                // The document is gone after this call, so doc must not be used again in this
                // case.
                w.CloseDocument(&doc);
            } catch (const JovError&) {
                session_log_line(nullptr, "Caught exception in CJovResult::Delete", nullptr);
            }
            return nullptr;
        }
        case member::kExport: {
            const std::string path = as_text(args.at(0));
            const int sheet = as_long(args.at(1));
            // Upper case lets "out.csv" and "out.CSV" pass alike, unlike SavePicture, which
            // compares its extensions exactly in lower case.
            const std::string ext = upper(extension_of(path));
            const bool policy = kind == 33 || kind == 34;
            if (policy ? ext != ".TXT" : (ext != ".XML" && ext != ".CSV"))
                fail("Unknown file extension/type for export");
            // For this kind a negative sheet is accepted with .XML but not with .CSV. With 3
            // sheets stored, sheet 3 is refused for both, and -1 passes for .XML alone. The test
            // stands before the try block, so its refusal reaches the client and is not caught
            // below.
            if (kind == 18 && (sheet >= sheet_count_ || (ext == ".CSV" && sheet < 0)))
                fail("A valid sheet must be specified for export");
            BatchGuard batch;
            try {
                // The document's class picks the writer. The writers report success differently,
                // so the tests must not be made uniform: write_file_atomic returns 0, the bar
                // chart returns true, and the others tested here return 1.
                if (auto* tree = dynamic_cast<CPolicyTreeDoc*>(&doc)) {
                    export_policy_tree(*tree, path);
                } else if (auto* summary = dynamic_cast<CPolicySummaryDoc*>(&doc)) {
                    if (write_file_atomic(path, policy_summary_text(summary->summary)) != 0) fail("Could not write " + path);
                } else if (auto* distrib = dynamic_cast<CDistribDoc*>(&doc)) {
                    if (distrib->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* sens = dynamic_cast<CSensDoc*>(&doc)) {
                    if (sens->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* bar = dynamic_cast<CBarGraphDoc*>(&doc)) {
                    if (!bar->Export(path)) fail("Could not write " + path);
                } else if (auto* bubble = dynamic_cast<CBubbleDoc*>(&doc)) {
                    if (bubble->Export(path) != 1) fail("Could not write " + path);
                } else if (auto* grid = dynamic_cast<CGridDoc*>(&doc)) {
                    // Kind 16 ignores the sheet argument. Other grids pass it along with a flag
                    // that is true for a negative sheet, so -1 sets the flag and 2 does not.
                    const int written = kind == 16 ? export_endpoint_database(*grid, path, true)
                                                   : export_report(*grid, sheet, sheet < 0, path);
                    if (written != 1) fail("Could not write " + path);
                } else {
                    fail("Export of this kind of result is not available in this version of the automation server.");
                }
            } catch (const JovError&) {
                // A JovError caught here ends as a log line, and the client receives the same null
                // as after a successful export.
                session_log_line(nullptr, "Caught exception in CJovResult::Export", nullptr);
            }
            return nullptr;
        }
        case member::kShowDistStatistics: {
            auto* distrib = dynamic_cast<CDistribDoc*>(&doc);
            if (distrib == nullptr || kind != 32) fail("Property or method only valid for Risk Profiles");
            // The first slot must hold data before the statistics are attempted; ReduceDist below
            // tests the slot its caller names instead.
            if (distrib->slots[0].data == nullptr) fail("No risk profile data");
            BatchGuard batch;
            try {
                distrib->WriteStatistics(false);
            } catch (const JovError&) {
                session_log_line(nullptr, "Caught exception in CJovResult::ShowDistStatistics", nullptr);
            }
            return nullptr;
        }
        case member::kNumRows: case member::kNumColumns: case member::kNumFixedRows: case member::kNumFixedColumns: {
            const int sheet = as_long(args.at(0));
            // The sheet is checked before the choice of count, so the four members share one
            // refusal; the last branch answers NumFixedColumns.
            CGridDoc& grid = CheckSheet(sheet);
            return m.dispid == member::kNumRows ? grid.GetDataRows(sheet) : m.dispid == member::kNumColumns ? grid.GetDataCols(sheet)
                 : m.dispid == member::kNumFixedRows ? grid.GetFixedRows(sheet) : grid.GetFixedCols(sheet);
        }
        case member::kData: {
            const int sheet = as_long(args.at(0));
            CGridDoc& grid = CheckSheet(sheet);
            const GridSheet& s = grid.Sheet(sheet);
            GridSheetView view;
            view.rows = s.Rows();
            view.fixed_rows = s.fixed_rows;
            // Gives the row filter the text of a row's first cell, or false when the sheet has no
            // columns or that cell holds no text. It captures locals by reference, so the view
            // must not outlive this case.
            view.first_cell_text = [&](int row, std::string& text) {
                if (s.Cols() == 0 || (grid.CellFlags(sheet, row, 0) & kCellText) == 0) return false;
                text = grid.CellTextRef(sheet, row, 0);
                return true;
            };
            Json rows = Json::array();
            // The filter is the list that DisplayProjects and DisplayCategories fill on the grid.
            // The numbers returned are row indices of the sheet itself, so they address its cells
            // directly.
            for (int r : grid_rows_taken(view, grid.displayed_projects)) {
                Json row = Json::array();
                for (int col = 0; col < s.Cols(); ++col) {
                    // Text cells go out as strings and the others as values, so a column of the
                    // answer can mix both.
                    if (grid.CellFlags(sheet, r, col) & kCellText)
                        row.push_back(grid.CellTextRef(sheet, r, col));
                    else
                        row.push_back(grid.CellValue(sheet, r, col));
                }
                rows.push_back(std::move(row));
            }
            return rows;
        }
        case member::kShowLegend: {
            const int v = as_long(args.at(0));
            if (v != 0 && v != 1) fail("Value for CJovResult::ShowLegend must be 0 or 1.", false);
            return nullptr;
        }
        case member::kDisplaySize: {
            const int i = as_long(args.at(0));
            // The false argument keeps this refusal from becoming LastError, as with the display
            // filters.
            if (i != 0 && i != 1)
                fail(put ? "Incorrect index given for JovResult::SetDisplaySize. Must be 0 or 1."
                         : "Incorrect index given for JovResult::GetDisplaySize. Must be 0 or 1.",
                     false);
            if (!put) return display_[i];
            // Stored unchecked; save_result_picture later refuses a side above 8192. Values of 800
            // at index 0 and 600 at index 1 make a picture 800 wide and 600 high.
            display_[i] = as_long(value);
            return nullptr;
        }
        case member::kUpdateReport: return 0;
        case member::kReduceDist: {
            auto* distrib = dynamic_cast<CDistribDoc*>(&doc);
            if (distrib == nullptr || kind != 32) fail("Property or method only valid for Risk Profiles");
            const int index = as_long(args.at(0));
            // The range is tested first, because the slot is indexed in the same condition.
            if (index < 0 || index >= kProfileSlotCount || distrib->slots[static_cast<std::size_t>(index)].data == nullptr)
                fail("No risk profile data");
            // The last argument is a set of bits: 1 asks for the session log, 2 for the clipboard,
            // 3 for both. The number of states is checked by the function called.
            reduce_result_profile(distrib->slots[static_cast<std::size_t>(index)].data, as_text(args.at(1)),
                                  as_long(args.at(2)), as_long(args.at(3)));
            return nullptr;
        }
        case member::kCopyPicture: copy_result_picture(doc, display_[0], display_[1]); return nullptr;
        case member::kSavePicture: save_result_picture(doc, display_[0], display_[1], as_text(args.at(0))); return nullptr;
        case member::kDisplayProjects: display_projects(doc, as_text(args.at(0)), as_long(args.at(1))); return nullptr;
        case member::kDisplayCategories: display_categories(doc, as_text(args.at(0)), as_text(args.at(1)), as_long(args.at(2))); return nullptr;
        // A member without a case leaves the switch and is refused below.
        default: break;
    }
    fail("Not implemented.");
}

}  // namespace jov::automation

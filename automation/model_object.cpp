// The model object: one model, program, driver program or fault tree of the workspace.
#include "automation/object_support.h"

#include "automation/dispids.h"
#include "core/log.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace member = dispid::model;

namespace {

// Keeps no copy of model data: ref_ remembers which document was bound, and Invoke resolves it
// again on each call, because a client can hold this object longer than the document lives.
class ModelObject : public AutoObject {
public:
    ModelObject(std::shared_ptr<ApplicationObject> app, CJovInputDoc* doc) : AutoObject(kModel, std::move(app)) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    // The downcast holds because the constructor binds a CJovInputDoc and DocumentRef::Check hands
    // back that same pointer, or throws when the document is gone.
    CJovInputDoc& Check() const { return static_cast<CJovInputDoc&>(ref_.Check(App().Workspace())); }
    DocumentRef ref_;
};
}  // namespace

std::shared_ptr<AutoObject> make_model_object(const std::shared_ptr<ApplicationObject>& app, CJovInputDoc* doc) {
    return doc ? std::make_shared<ModelObject>(app, doc) : nullptr;
}

// ---- Model object -----------------------------------------------------------------------------
Json ModelObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    // Logging comes before the document check, so a call on a closed document still leaves its log
    // line. A title that is not a text throws here, before anything is logged.
    Log(name, m.dispid == member::kTitle && put ? as_text(value) : std::string());
    // Refused ahead of Check, so this member gives the same error whether or not the document
    // still exists.
    if (m.dispid == member::kOptions) fail(kInvalidOption);
    CJovInputDoc& doc = Check();
    CJovDoc& w = *App().Workspace();
    const int kind = w.GetSubDocKind(&doc);
    switch (m.dispid) {
        case member::kType: return static_cast<std::uint32_t>(kind);
        case member::kTitle:
            if (!put) return doc.title;
            if (as_text(value).empty()) fail("Models must have a non-empty name.");
            doc.title = as_text(value);
            w.NoteDocumentChange();
            return nullptr;
        case member::kMakeMain:
            if (kind != kKindModel && kind != kKindDriverProgram && kind != kKindFaultTree)
                fail("This type of document cannot be main.");
            w.SetMainModel(&doc);
            return nullptr;
        case member::kDelete: {
            // CloseDocument runs in batch mode, and doc is not touched after it. The stored
            // reference stays as it was; once the workspace no longer lists the document, later
            // calls fail in Check.
            BatchGuard batch;
            w.CloseDocument(&doc);
            return nullptr;
        }
        case member::kEvalResultEV: return doc.run_contexts[0].expected_value;
        case member::kEvalResultCE: return doc.run_contexts[0].certain_equivalent;
        case member::kEvalResultsValid: return doc.run_contexts[0].distribution_collector.results_present;
        case member::kIncludeStart: case member::kIncludeEnd: {
            // The kind test must precede the cast: driver programs and fault trees reach this
            // object too, and the include fields belong to CDrawDoc.
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            std::string& path = m.dispid == member::kIncludeStart ? draw.include_path_1 : draw.include_path_2;
            bool& has = m.dispid == member::kIncludeStart ? draw.has_include_1 : draw.has_include_2;
            if (!put) return has ? path : std::string();
            path = as_text(value);
            // The flag follows the text, so putting "" turns the include off and a later get
            // returns "".
            has = !path.empty();
            // The model's program changes with its includes: it is compiled again at the next run.
            draw.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case member::kNodes: {
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            const std::string wanted = as_text(args.at(0));
            // The kinds are searched in this order and the first match ends the search: a decision
            // and a value node both called "Cost" give the decision. Either the node's own name or
            // GetName(false) may match, and no match returns null.
            for (int k : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
                for (ModelNode* n = draw.node_first[k]; n != nullptr; n = n->next)
                    if ((n->name != nullptr && wanted == n->name) || n->GetName(false) == wanted)
                        return c.Hand(make_node_object(c.Application(), &draw, n));
            return nullptr;
        }
        case member::kClearMemory: {
            BatchGuard batch;
            session_log_line(nullptr, "Clearing: ", doc.title.c_str());
            // Both run contexts release their results, and the first also empties its endpoint
            // database. The output documents are then deleted by the model's key, while the model
            // itself stays open.
            doc.run_contexts[0].ReleaseResults(true, true);
            doc.run_contexts[1].ReleaseResults(true, true);
            doc.run_contexts[0].endpoint_database.Clear();
            w.DeleteModelOutputs(&doc, doc.key, false, false);
            return nullptr;
        }
        default: break;
    }
    fail("Not implemented.");
}

}  // namespace jov::automation

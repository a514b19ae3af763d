// The model object: one model, program, driver program or fault tree of the workspace.
#include "automation/object_support.h"

#include "core/log.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace {

class ModelObject : public AutoObject {
public:
    ModelObject(std::shared_ptr<ApplicationObject> app, CJovInputDoc* doc) : AutoObject(kModel, std::move(app)) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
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
    Log(name, m.dispid == 2 && put ? as_text(value) : std::string());
    if (m.dispid == 10) fail(kInvalidOption);
    CJovInputDoc& doc = Check();
    CJovDoc& w = *App().Workspace();
    const int kind = w.GetSubDocKind(&doc);
    switch (m.dispid) {
        case 1: return static_cast<std::uint32_t>(kind);
        case 2:
            if (!put) return doc.title;
            if (as_text(value).empty()) fail("Models must have a non-empty name.");
            doc.title = as_text(value);
            w.NoteDocumentChange();
            return nullptr;
        case 3:
            if (kind != kKindModel && kind != kKindDriverProgram && kind != kKindFaultTree)
                fail("This type of document cannot be main.");
            w.SetMainModel(&doc);
            return nullptr;
        case 4: {
            BatchGuard batch;
            w.CloseDocument(&doc);
            return nullptr;
        }
        case 5: return doc.run_contexts[0].expected_value;
        case 6: return doc.run_contexts[0].certain_equivalent;
        case 7: return doc.run_contexts[0].distribution_collector.results_present;
        case 8: case 9: {
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            std::string& path = m.dispid == 8 ? draw.include_path_1 : draw.include_path_2;
            bool& has = m.dispid == 8 ? draw.has_include_1 : draw.has_include_2;
            if (!put) return has ? path : std::string();
            path = as_text(value);
            has = !path.empty();
            // The model's program changes with its includes: it is compiled again at the next run.
            draw.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case 11: {
            if (kind != kKindModel) fail(kOnlyModels);
            auto& draw = static_cast<CDrawDoc&>(doc);
            const std::string wanted = as_text(args.at(0));
            for (int k : {kDecisionNode, kChanceNode, kControlledNode, kValueNode})
                for (ModelNode* n = draw.node_first[k]; n != nullptr; n = n->next)
                    if ((n->name != nullptr && wanted == n->name) || n->GetName(false) == wanted)
                        return c.Hand(make_node_object(c.Application(), &draw, n));
            return nullptr;
        }
        case 12: {
            BatchGuard batch;
            session_log_line(nullptr, "Clearing: ", doc.title.c_str());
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

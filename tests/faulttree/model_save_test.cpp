// A workspace whose models own fault trees, saved and opened again twice: each tree finds its
// own model and the model's nodes again (a value node that feeds a module input, the module's
// event), the models keep their link sources in order, and the second save of what was opened
// gives the bytes of the first save of what was opened.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "faulttree/io/ft_data.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_owner.h"
#include "model/fault_tree_module.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/string_table.h"
#include "tests/support/model_fixture.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

class ModelTreeSave : public ::testing::Test {
protected:
    void SetUp() override {
        register_model_documents();
        register_fault_tree_documents();
        workspace_ = &open_new_workspace();
    }
    void TearDown() override {
        close_workspace();
        unregister_block_kind(kBlockFaultTree);
    }

    LinkSource* add_source(CDrawDoc& model, LinkSource*& last, const char* name) {
        auto* s = static_cast<LinkSource*>(pool_alloc_checked(model.pool, sizeof(LinkSource)));
        std::memset(s, 0, sizeof(LinkSource));
        s->name = pool_strdup_checked(model.pool, name, static_cast<std::uint32_t>(std::strlen(name)));
        s->object_id = model.NextObjectId();
        (last ? last->next : model.link_sources) = s;
        last = s;
        return s;
    }

    // A model whose nodes are made value first, so their numbers are not in the order the
    // writer writes them: Rate (its value `rate`) feeds input Y of the module that stands for
    // Pump; Rate is linked through the first workbook, Pump through the second.
    void add_model(const char* title, const char* rate_value, CFaultTreeDoc& pump_tree, FaultTreeNode* input) {
        auto& model = static_cast<CDrawDoc&>(workspace_->AddDocument(make_document<CDrawDoc>(test_workspace())));
        model.title = title;
        ModelNode* rate = model.AddNode(kValueNode, "Rate");
        ASSERT_TRUE(store_string_table(model.pool, *rate, 1, {rate_value}, 1));
        ModelNode* pump = model.AddNode(kChanceNode, "Pump");
        model.AddNode(kDecisionNode, "Act");
        ASSERT_NE(model.NewArc(kArcProbabilities, rate, pump), nullptr);
        LinkSource* last = nullptr;
        rate->link_source = add_source(model, last, "a.xlsx");
        pump->link_source = add_source(model, last, "b.xlsx");
        auto& tree = static_cast<CFaultTreeDoc&>(workspace_->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        tree.title = std::string(title) + " tree";
        tree.key = workspace_->NewSubDocKey();
        tree.m_flags |= kDocOwnedByModel;
        set_owner_model(tree, &model);
        FaultTreeNode* feed = tree.FindNodeForModelNode(rate, true);
        tree.m_pAddModule = &pump_tree;
        FaultTreeNode* module = tree.NewNode(false, kModuleNode);
        tree.m_pAddModule = nullptr;
        module->modelNode = pump;
        pump->role_flags |= 0x3000;
        ++tree.m_linkedNodeCount;
        tree.m_pConnectFrom = feed;
        ASSERT_EQ(tree.CanConnect(module, true, false, true, true, false, input), 1);
    }

    // What each model of the open workspace holds, in the order of the models: its Rate value,
    // its sources, the nodes linked to them, and what its own tree links to.
    std::vector<std::string> describe_models() {
        std::vector<std::string> out;
        for (const auto& d : workspace_->documents()) {
            auto* model = dynamic_cast<CDrawDoc*>(d.get());
            if (!model) continue;
            ModelNode* rate = model->FindNodeByName("Rate");
            ModelNode* pump = model->FindNodeByName("Pump");
            if (!rate || !pump) {
                out.push_back("missing nodes");
                continue;
            }
            const auto value = decode_string_table(rate->tables[1], rate->table_entries[1], rate->table_bytes[1]);
            std::string line = model->title + " rate " + (value && value->size() == 1 ? value->front() : "?");
            for (const LinkSource* s = model->link_sources; s; s = s->next) line += std::string(" source ") + s->name;
            line += std::string(" rate<") + (rate->link_source ? rate->link_source->name : "-");
            line += std::string(" pump<") + (pump->link_source ? pump->link_source->name : "-");
            CFaultTreeDoc* tree = owned_fault_tree(*model);
            if (!tree) {
                out.push_back(line + " no tree");
                continue;
            }
            line += " tree " + tree->title;
            for (FaultTreeNode* n = tree->m_nodeHead; n; n = n->next) {
                const auto* m = static_cast<const ModelNode*>(n->modelNode);
                line += " [" + (m ? m->GetName(true) : std::string("?"));
                // The node must be the model's own node of that name.
                if (m && model->FindNodeByName(m->GetName(true)) != m) line += " of another model";
                for (FaultTreeConnection* c = n->outHead; c; c = c->nextOut) {
                    const auto* to = static_cast<const ModelNode*>(c->dest->modelNode);
                    line += " ->" + (to ? to->GetName(true) : std::string("?"));
                    for (FaultTreeInputLink* l = c->inputLinkHead; l; l = l->next)
                        line += std::string(":") + (l->targetNode && l->targetNode->shortName ? l->targetNode->shortName : "?");
                }
                line += "]";
            }
            out.push_back(line);
        }
        return out;
    }

    CJovDoc* workspace_ = nullptr;
    std::string log_;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log_};
};

TEST_F(ModelTreeSave, OwnedTreesKeepTheirModelNodesAndInputsAcrossTwoSaves) {
    auto& pump_tree = static_cast<CFaultTreeDoc&>(workspace_->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
    pump_tree.title = "Pump";
    pump_tree.key = workspace_->NewSubDocKey();
    FaultTreeNode* y = pump_tree.NewNode(false, kBinaryEvent);
    pump_tree.SetShortName(y, "Y");
    ASSERT_NO_FATAL_FAILURE(add_model("First", "0.05", pump_tree, y));
    ASSERT_NO_FATAL_FAILURE(add_model("Second", "0.25", pump_tree, y));
    const std::vector<std::string> expected = {
        "First rate 0.05 source a.xlsx source b.xlsx rate<a.xlsx pump<b.xlsx tree First tree [Rate ->Pump:Y] [Pump]",
        "Second rate 0.25 source a.xlsx source b.xlsx rate<a.xlsx pump<b.xlsx tree Second tree [Rate ->Pump:Y] "
        "[Pump]"};
    ASSERT_EQ(describe_models(), expected);

    const std::vector<std::uint8_t> drawn = store_workspace(*workspace_);
    workspace_ = &open_new_workspace();
    load_workspace(*workspace_, drawn);
    EXPECT_EQ(describe_models(), expected);
    const std::vector<std::uint8_t> first = store_workspace(*workspace_);
    workspace_ = &open_new_workspace();
    load_workspace(*workspace_, first);
    EXPECT_EQ(describe_models(), expected);
    EXPECT_EQ(store_workspace(*workspace_), first);
    EXPECT_EQ(log_, "");
}

}  // namespace
}  // namespace jov::ft

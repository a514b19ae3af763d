// A model document's own fault tree: the nodes that stand for model nodes, removing them and
// their arcs, the text of where a model node feeds modules, and the rules for a model value
// node that feeds a module input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pool.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "tests/support/model_fixture.h"

namespace jov::ft {
namespace {

class FaultTreeModelLinks : public ::testing::Test {
protected:
    void SetUp() override {
        owned.m_flags |= kDocOwnedByModel;
        inner.AddInterval(2, 0);
        inner.AddInterval(6, 6);
        series_input = inner.NewNode(true, kBinaryEvent);
        inner.SetShortName(series_input, "X");
        scalar_input = inner.NewNode(false, kBinaryEvent);
        inner.SetShortName(scalar_input, "Y");
    }
    void TearDown() override { pool_release_all(pool); }

    ModelNode* model_node(std::int32_t kind, const char* name) {
        const auto n = static_cast<std::int16_t>(std::strlen(name));
        ModelNode* m = new_model_node(pool, n);
        std::memcpy(m->name, name, static_cast<std::size_t>(n));
        m->kind = kind;
        return m;
    }
    FaultTreeNode* module_for(ModelNode* m) {
        owned.m_pAddModule = &inner;
        FaultTreeNode* node = owned.NewNode(false, kModuleNode);
        owned.m_pAddModule = nullptr;
        node->modelNode = m;
        return node;
    }
    int connect(FaultTreeNode* from, FaultTreeNode* to, FaultTreeNode* input) {
        owned.m_pConnectFrom = from;
        return owned.CanConnect(to, true, false, true, true, false, input);
    }

    MemoryPool pool;
    CFaultTreeDoc inner;
    CFaultTreeDoc owned;
    FaultTreeNode* series_input = nullptr;
    FaultTreeNode* scalar_input = nullptr;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

TEST_F(FaultTreeModelLinks, NodesStandForModelNodes) {
    ModelNode* rate = model_node(3, "Rate");
    EXPECT_EQ(owned.FindNodeForModelNode(rate, false), nullptr);
    FaultTreeNode* n = owned.FindNodeForModelNode(rate, true);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, kValueNode);
    EXPECT_FALSE(n->flags & kNodeSeries);
    EXPECT_TRUE(n->flags & kNodeHidden);  // every node of a model's tree is hidden
    EXPECT_EQ(n->modelNode, rate);
    EXPECT_TRUE(rate->role_flags & 0x1000);
    EXPECT_EQ(owned.m_linkedNodeCount, 1);
    EXPECT_EQ(owned.FindNodeForModelNode(rate, true), n);
    EXPECT_EQ(owned.m_linkedNodeCount, 1);

    EXPECT_TRUE(owned.RemoveModelNode(rate));
    EXPECT_EQ(owned.m_nodeHead, nullptr);
    EXPECT_EQ(owned.m_linkedNodeCount, 0);
    EXPECT_FALSE(owned.RemoveModelNode(rate));
}

TEST_F(FaultTreeModelLinks, ArcsAndTheTextOfWhereANodeFeedsModules) {
    ModelNode* rate = model_node(3, "Rate");
    ModelNode* pump = model_node(3, "Pump unit");
    ModelNode* blank = model_node(3, "");
    FaultTreeNode* s = owned.FindNodeForModelNode(rate, true);
    FaultTreeNode* m1 = module_for(pump);
    FaultTreeNode* m2 = module_for(blank);
    std::string text = "untouched";
    EXPECT_EQ(owned.GetModelNodeLinkText(rate, text), 0);
    EXPECT_EQ(text, "untouched");

    ASSERT_EQ(connect(s, m1, scalar_input), 1);
    EXPECT_EQ(owned.GetModelNodeLinkText(rate, text), 1);
    EXPECT_EQ(text, "->Y");
    // In a model's tree a node feeds every successor directly, never through a reference.
    ASSERT_EQ(connect(s, m2, series_input), 1);
    EXPECT_EQ(owned.m_nodeTail, m2);
    EXPECT_TRUE(s->outHead->flags & kConnHidden);
    EXPECT_EQ(owned.GetModelNodeLinkText(rate, text), 1);
    EXPECT_EQ(text, "->unnamed(X)\n->Pump unit(Y)");

    owned.RemoveModelArc(blank, rate);
    EXPECT_EQ(m2->inHead, nullptr);
    ASSERT_NE(s->outHead, nullptr);
    EXPECT_EQ(s->outHead->dest, m1);
    EXPECT_EQ(s->outHead->nextOut, nullptr);
    owned.RemoveModelArc(blank, rate);  // no such arc any more: nothing happens
    EXPECT_EQ(s->outHead->dest, m1);
}

// What a model value node may feed: a series input takes a scalar or instances that span the
// embedded tree's periods 2 to 6; a scalar input only a scalar.
TEST_F(FaultTreeModelLinks, ValueNodesMustFitTheModuleInput) {
    struct Case {
        const char* name;
        std::int32_t dimensions;
        const char* instances;  // one instance "first;last;value", null for none
        bool series;
        const char* refusal;    // null: connected
    } cases[] = {
        {"scalar to series", 0, nullptr, true, nullptr},
        {"scalar to scalar", 0, nullptr, false, nullptr},
        {"array to series", 2, nullptr, true,
         "Series or scalars must be used to initialize fault tree series nodes"},
        {"array to scalar", 1, nullptr, false,
         "Series and arrays cannot be used to initialize fault tree scalar nodes"},
        {"instances spanning", 1, "1;7;0.5", true, nullptr},
        {"instances exactly spanning", 1, "2;6;0.5", true, nullptr},
        {"instances starting late", 1, "3;7;0.5", true,
         "Series bounds not large enough to initialize selected input series node"},
        {"instances ending early", 1, "1;5;0.5", true,
         "Series bounds not large enough to initialize selected input series node"},
        {"instances to scalar", 1, "1;7;0.5", false,
         "Series and arrays cannot be used to initialize fault tree scalar nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelNode* v = model_node(3, "V");
        v->dimensions = c.dimensions;
        if (c.instances) {
            v->instance_count = 1;
            v->SetTextTable(pool, c.instances, 1, 1);
        }
        ModelNode* target = model_node(3, "M");
        FaultTreeNode* s = owned.FindNodeForModelNode(v, true);
        FaultTreeNode* m = module_for(target);
        log.clear();
        const int made = connect(s, m, c.series ? series_input : scalar_input);
        if (c.refusal) {
            EXPECT_EQ(made, 0);
            EXPECT_EQ(log, std::string(c.refusal) + "\r\n");
            EXPECT_EQ(s->outHead, nullptr);
        } else {
            EXPECT_EQ(made, 1);
            EXPECT_EQ(log, "");
            EXPECT_NE(s->outHead, nullptr);
        }
    }
}

// After a read, a model's tree finds its model by the stored document id and each node its
// model node by the stored node id; ids that match nothing (and the id 0) link nothing.
TEST_F(FaultTreeModelLinks, ReadTreesRelinkToTheirModel) {
    CDrawDoc other, model;
    other.document_file_id = 12;
    model.document_file_id = 77;
    ModelNode* v = model.AddNode(3, "V");
    ModelNode* w = model.AddNode(3, "W");
    ModelNode* d = model.AddNode(0, "D");
    v->file_id = 5;
    w->file_id = 6;
    d->file_id = 0;
    owned.m_ownerModelId = 77;
    FaultTreeNode* value = owned.NewNode(false, kValueNode);
    value->modelNodeId = 5;
    owned.m_pAddModule = &inner;
    FaultTreeNode* module = owned.NewNode(false, kModuleNode);
    owned.m_pAddModule = nullptr;
    module->modelNodeId = 6;
    FaultTreeNode* unmatched = owned.NewNode(false, kValueNode);
    unmatched->modelNodeId = 9;
    FaultTreeNode* none = owned.NewNode(false, kValueNode);
    owned.RelinkOwnerModel({&other, &model});
    EXPECT_EQ(owned.m_pOwnerModel, &model);
    EXPECT_EQ(value->modelNode, v);
    EXPECT_EQ(v->role_flags & 0x3000, 0x1000u);
    EXPECT_EQ(module->modelNode, w);
    EXPECT_EQ(w->role_flags & 0x3000, 0x3000u);
    EXPECT_EQ(unmatched->modelNode, nullptr);
    EXPECT_EQ(unmatched->modelNodeId, 9u);
    EXPECT_EQ(none->modelNode, nullptr);
    EXPECT_EQ(d->role_flags & 0x3000, 0u);
    EXPECT_EQ(owned.m_linkedNodeCount, 2);
    // A tree whose model is not open keeps its id and links nothing.
    CFaultTreeDoc lone;
    lone.m_ownerModelId = 78;
    FaultTreeNode* n = lone.NewNode(false, kValueNode);
    n->modelNodeId = 5;
    lone.RelinkOwnerModel({&model});
    EXPECT_EQ(lone.m_pOwnerModel, nullptr);
    EXPECT_EQ(n->modelNode, nullptr);
}

}  // namespace
}  // namespace jov::ft

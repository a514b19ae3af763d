// The spreadsheet conversation forms: constant forms talk to the link while
// the expression is compiled, the others leave volatile nodes.
#include "tests/lang/expr_test_fixture.h"
#include "tests/lang/sheet_link_stub.h"

namespace jov {
namespace {

// Installs a stub link in place of the current one and checks which calls each conversation form
// makes on it while an expression compiles. Forms that fold return the stub's answer as the cell's
// constant and leave their calls in link.calls; a request left for the run makes no call and
// leaves a node instead.
class ExprSheetTest : public ExprTest {
protected:
    StubSheetLink link;
    SheetLink* saved_link = nullptr;

    void SetUp() override {
        ExprTest::SetUp();
        saved_link = set_sheet_link(&link);
    }
    void TearDown() override {
        // The stub is a member of this fixture, so the earlier link must go back before the stub
        // is destroyed, or the global setting would point at a dead object.
        set_sheet_link(saved_link);
        ExprTest::TearDown();
    }
};

TEST_F(ExprSheetTest, InitiateOpensTheConversationAtCompileTime) {
    struct Case {
        const char* text;
        int flags;
        const char* service;
        const char* topic;
    } cases[] = {
        {"initiate(\"excel\", \"Book1\")", 2, "excel", "Book1"},
        {"initiate(\"EXCEL\", \"[b.xls]S\")", 2, "EXCEL", "[b.xls]S"},
        {"initiate(\"calc\", \"t\")", 0, "calc", "t"},
    };
    for (const Case& c : cases) {
        link.calls.clear();
        TaggedValue v = fold(c.text);
        // The channel is kept in the bits of the value, not as a floating-point number, hence
        // value_bits.
        EXPECT_EQ(value_bits(v), link.next_channel) << c.text;
        ASSERT_EQ(link.calls.size(), 1u) << c.text;
        EXPECT_EQ(link.calls[0].operation, "open");
        // The service name is matched without regard to case, since "excel" and "EXCEL" both give
        // 2, but it is passed on as written.
        EXPECT_EQ(link.calls[0].flags, c.flags) << c.text;
        EXPECT_EQ(link.calls[0].text, c.service);
        EXPECT_EQ(link.calls[0].topic, c.topic);
    }
}

TEST_F(ExprSheetTest, ConstantFormsReadWriteAndReleaseNow) {
    ExpressionModes constant;
    constant.const_required = 1;
    link.read_result = 7.5;
    // The inner initiate runs first, so calls[0] is the open and calls[1] the read on the channel
    // it returned.
    EXPECT_EQ(fold("request(initiate(\"EXCEL\", \"B\"), \"R1C1\")", constant), 7.5);
    ASSERT_EQ(link.calls.size(), 2u);
    EXPECT_EQ(link.calls[1].operation, "read");
    EXPECT_EQ(link.calls[1].channel, link.next_channel);
    EXPECT_EQ(link.calls[1].text, "R1C1");
    EXPECT_EQ(link.calls[1].flags, 1);

    link.calls.clear();
    link.write_result = 1.0;
    EXPECT_EQ(fold("poke(initiate(\"EXCEL\", \"B\"), \"R2C2\", 2 * 3)"), 1.0);
    ASSERT_EQ(link.calls.size(), 2u);
    EXPECT_EQ(link.calls[1].operation, "write_value");
    EXPECT_EQ(link.calls[1].text, "R2C2");
    // The product is folded before the call, so the link receives the number 6.
    EXPECT_EQ(link.calls[1].value, 6.0);
    EXPECT_EQ(link.calls[1].flags, 0);

    link.calls.clear();
    link.release_result = 3.0;
    EXPECT_EQ(fold("terminate(initiate(\"EXCEL\", \"B\"))"), 3.0);
    ASSERT_EQ(link.calls.size(), 2u);
    EXPECT_EQ(link.calls[1].operation, "release");
    EXPECT_EQ(link.calls[1].channel, link.next_channel);
}

TEST_F(ExprSheetTest, ARequestLeftForTheRunIsVolatileAndTriggered) {
    ValueCell cell{};
    CompileResult r = compile("request(0, \"R1C1\")", cell);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(link.calls.empty());
    CodeLeaf* leaf = cell_leaf_chain_of(&cell);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->symbol, expression_globals.expression_model_marks.request_symbol);
    EXPECT_EQ(leaf->symbol->kind, kKwRequest);
    CodeNode* node = static_cast<CodeNode*>(leaf->parent);
    EXPECT_EQ(node->opcode, OP_REQUEST);
    EXPECT_EQ(leaf->slot, 0);
    EXPECT_EQ(node->slots[1], 0.0);
    EXPECT_STREQ(string_text(node->slots[2]), "R1C1");
    // Only the leaf in slot 0 counts as a child; the channel and the item text are constants
    // already stored in slots 1 and 2.
    EXPECT_EQ(node->children, 1);
    EXPECT_TRUE(cell.flags & kCellVolatile);
}

TEST_F(ExprSheetTest, WithoutALinkTheSpreadsheetCannotBeReached) {
    set_sheet_link(nullptr);
    // error_of also checks that the failed compile leaves the cell without flags or code.
    EXPECT_EQ(error_of("initiate(\"EXCEL\", \"B\")"), "Excel server did not respond.");
}

}  // namespace
}  // namespace jov

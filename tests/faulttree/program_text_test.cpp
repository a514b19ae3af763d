// Fault trees written as program text: the exact texts of small trees in conversion and run
// mode, value-text checks, and the generated programs compiled and evaluated by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "core/textbuf.h"
#include "engine/command.h"
#include "faulttree/analysis/cut_set_command.h"
#include "faulttree/analysis/model_formula.h"
#include "faulttree/convert/conversion.h"
#include "engine/run_context.h"
#include "lang/scanner.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov::ft {
namespace {

// Builds trees the way the editing commands do.
struct TreeBuilder {
    CFaultTreeDoc& doc;
    int next_x = 0;

    FaultTreeNode* event(const char* name, const char* probability, std::int32_t kind = kBinaryEvent) {
        FaultTreeNode* n = doc.NewNode(doc.m_intervalHead != nullptr && probability == nullptr, kind);
        doc.SetShortName(n, name);
        if (probability) doc.SetEntryData(n->slotHead[0], probability);
        place(n);
        return n;
    }
    FaultTreeNode* gate(std::int32_t kind, const char* name) {
        FaultTreeNode* n = doc.NewNode(false, kind);
        if (name) doc.SetShortName(n, name);
        place(n);
        return n;
    }
    void place(FaultTreeNode* n) {
        n->x = next_x;
        next_x += 100;
        doc.UpdateNodeRect(n, true);
    }
    FaultTreeConnection* connect(FaultTreeNode* from, FaultTreeNode* to, bool negated = false) {
        doc.m_pConnectFrom = from;
        EXPECT_EQ(doc.CanConnect(to, true, false, true, true, false, nullptr), 1);
        FaultTreeConnection* c = to->inTail;
        for (FaultTreeConnection* x = to->inHead; x; x = x->nextIn)
            if (x->source->BaseNode() == from) c = x;
        if (negated) c->flags |= kConnNegated;
        return c;
    }
    // A cost slot of a scalar event with one entry holding the text.
    void cost(FaultTreeNode* n, int slot, const char* text) {
        FaultTreeInterval* e = doc.NewIntervalRecord();
        n->slotHead[slot] = n->slotTail[slot] = e;
        if (text) doc.SetEntryData(e, text);
    }
};

class ProgramText : public ::testing::Test {
protected:
    std::string convert(CFaultTreeDoc& d, int mode = kOutputConvert) {
        if (std::find(setup.documents.begin(), setup.documents.end(), &d) == setup.documents.end())
            setup.documents.push_back(&d);
        GeneratedProgram out;
        const int r = GenerateProgram(d, false, mode, nullptr, mode == kOutputConvert, setup, out);
        EXPECT_EQ(r, 1) << log;
        errors = out.errors;
        program = out;
        return out.text;
    }
    // The text without its position markers, and the kinds of the markers in order.
    static std::string strip_markers(const std::string& text, std::string* kinds = nullptr) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xFF) {
                if (kinds) *kinds += std::to_string(static_cast<unsigned char>(text[i + 3])) + " ";
                i += kSourceMarkerSize - 1;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    CFaultTreeDoc doc;
    TreeBuilder b{doc};
    ConversionSetup setup;
    GeneratedProgram program;
    int errors = 0;
    std::string log;
    fixture::BatchSession batch_{{.batch = 1, .log = 1, .plain_log = 1}};
    fixture::SessionLogCapture capture_{log};
};

TEST_F(ProgramText, TwoEventsUnderAnAndGate) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    EXPECT_EQ(convert(doc), "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary TOP = and(A,B);\r\n\r\n");
    EXPECT_EQ(errors, 0);

    // Run mode: the same text with a declaration marker before each "binary ", a body marker
    // before each body and a value marker before each value text.
    std::string kinds;
    const std::string run = convert(doc, kOutputRun);
    EXPECT_EQ(strip_markers(run, &kinds), "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary TOP = and(A,B);\r\n\r\n");
    EXPECT_EQ(kinds, "18 19 20 18 19 20 18 19 ");
    // Each marker names its node through the table.
    ASSERT_EQ(program.markers.size(), 8u);
    SourceMarker m = make_source_marker(kMarkerValue, 5, 0, 0);
    EXPECT_EQ(marker_node(program, m), bb);
    m = make_source_marker(kMarkerValue, 8, 0, 0);
    EXPECT_EQ(marker_node(program, m), nullptr);
    doc.DeleteNode(a, false);
    m = make_source_marker(kMarkerValue, 1, 0, 0);
    EXPECT_EQ(marker_node(program, m), nullptr);
}

TEST_F(ProgramText, LongNamesInConversionAndRunMode) {
    FaultTreeNode* a = b.event("A", "0.1");
    doc.SetLongName(a, "Pump fails");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    EXPECT_EQ(convert(doc),
              "binary A /* Long Name: Pump fails */ = 0.1;\r\nbinary B = 0.2;\r\nbinary TOP = and(A,B);\r\n\r\n");
    EXPECT_EQ(strip_markers(convert(doc, kOutputRun)),
              "binary Pump_fails = 0.1;\r\nbinary B = 0.2;\r\nbinary TOP = and(Pump_fails,B);\r\n\r\n");
}

TEST_F(ProgramText, InlineGateNegationAndCosts) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* c = b.event("C", "0.3");
    FaultTreeNode* g = b.gate(kOrGate, nullptr);
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(bb, g);
    b.connect(c, g);
    b.connect(a, top, true);
    b.connect(g, top);
    EXPECT_EQ(convert(doc),
              "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary C = 0.3;\r\nbinary TOP = and(not(A),or(B,C));\r\n\r\n");

    CFaultTreeDoc single;
    TreeBuilder s{single};
    FaultTreeNode* x = s.event("A", "0.1");
    s.cost(x, 1, "5");
    s.cost(x, 2, "2");
    EXPECT_EQ(convert(single), "binary A = 0.1\r\n\t= 5\r\n\t= 2;\r\n\r\n");
    single.SetEntryData(x->slotHead[2], nullptr);
    EXPECT_EQ(convert(single), "binary A = 0.1\r\n\t= 5\r\n\t= ;\r\n\r\n");
    single.SetEntryData(x->slotHead[1], nullptr);
    EXPECT_EQ(convert(single), "binary A = 0.1;\r\n\r\n");
    // A false cost without a true cost: logged, and the text is still written.
    single.SetEntryData(x->slotHead[2], "2");
    EXPECT_EQ(convert(single), "binary A = 0.1\r\n\t= \r\n\t= 2;\r\n\r\n");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(log,
              "Error while converting: false costs may only be defined when true costs are also defined; node: "
              "\"A\".\r\n");
}

TEST_F(ProgramText, SeriesIntervals) {
    doc.AddInterval(1, 4);
    doc.AddInterval(5, 10);
    FaultTreeNode* a = b.event("A", nullptr);
    doc.SetEntryData(a->slotHead[0], "0.1");
    doc.SetEntryData(a->slotHead[0]->next, "0.2");
    FaultTreeNode* bb = b.event("B", "0.3");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    setup.main_model = &doc;
    EXPECT_EQ(convert(doc),
              "binary A =\r\n\tfrom 1: 0.1,\r\n\tfrom 5 to 10: 0.2;\r\n"
              "binary B = 0.3;\r\n"
              "binary TOP =\r\n\tfrom 1: and(A,B),\r\n\tfrom 5 to 10: and(A,B);\r\n"
              "\r\nsequence( attributes = 10 ):\r\n\r\n"
              "get TOP[1],TOP[2],TOP[3],TOP[4],TOP[5],TOP[6],TOP[7],TOP[8],TOP[9],TOP[10]\r\n"
              "\r\n");
}

// A module node M embedding the tree "Pump" whose top is the AND of its events X and Y.
TEST_F(ProgramText, ModuleInstances) {
    CFaultTreeDoc pump;
    pump.title = "Pump";
    TreeBuilder p{pump};
    FaultTreeNode* x = p.event("X", "0.1");
    FaultTreeNode* y = p.event("Y", "0.2");
    FaultTreeNode* g = p.gate(kAndGate, "G");
    p.connect(x, g);
    p.connect(y, g);
    setup.documents.push_back(&pump);
    doc.m_pAddModule = &pump;
    FaultTreeNode* m = b.gate(kModuleNode, "M");
    EXPECT_EQ(pump.m_refByHead, m->moduleLink);
    EXPECT_EQ(strip_markers(convert(doc, kOutputRun)),
              "binary Pump\x01" "0\x02X = 0.1;\r\nbinary Pump\x01" "0\x02Y = 0.2;\r\n"
              "binary M = and(Pump\x01" "0\x02X,Pump\x01" "0\x02Y);\r\n\r\n");
    EXPECT_EQ(convert(doc), "binary M_X = 0.1;\r\nbinary M_Y = 0.2;\r\nbinary M = and(M_X,M_Y);\r\n\r\n");
    doc.SetShortName(m, "");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    FaultTreeNode* z = b.event("Z", "0.3");
    b.connect(m, top);
    b.connect(z, top);
    EXPECT_EQ(convert(doc),
              "binary Pump_0_X = 0.1;\r\nbinary Pump_0_Y = 0.2;\r\nbinary Z = 0.3;\r\n"
              "binary TOP = or(and(Pump_0_X,Pump_0_Y),Z);\r\n\r\n");
}

// Value nodes are declared by the context they are used in ("prob " for a probability, "value "
// for a cost); annotations come before a declaration, as a line comment or, with a line feed,
// as a block comment; an event with one supplying connection writes that input and not its text.
TEST_F(ProgramText, ValueContextsAndAnnotations) {
    FaultTreeNode* v = b.event("V", "0.5", kValueNode);
    FaultTreeNode* w = b.event("W", "2", kValueNode);
    FaultTreeNode* a = b.event("A", nullptr);
    b.connect(v, a);
    doc.SetEntryData(a->slotHead[0], "V*0.2");
    // With its probability taken, the next input goes to the true cost.
    b.cost(a, 1, nullptr);
    b.connect(w, a);
    ASSERT_NE(a->slotHead[1]->connHead, nullptr);
    a->annotation = doc.CopyText("pump note");
    v->annotation = doc.CopyText("first\r\nsecond");
    EXPECT_EQ(convert(doc),
              "/* first\r\nsecond */\r\nprob V = 0.5;\r\n"
              "value W = 2;\r\n"
              "// pump note\r\nbinary A = V\r\n\t= W;\r\n\r\n");
    EXPECT_EQ(errors, 0) << log;
}

// A negated connection into an event whose probability text is just the name of that input
// writes "not(A)" for that entry of a series.
TEST_F(ProgramText, ANegatedInputNamedByTheTextIsWrittenNegated) {
    doc.AddInterval(1, 4);
    doc.AddInterval(5, 10);
    FaultTreeNode* a = b.event("A", nullptr);
    doc.SetEntryData(a->slotHead[0], "0.1");
    doc.SetEntryData(a->slotHead[0]->next, "0.2");
    FaultTreeNode* e = b.event("E", nullptr);
    doc.SetEntryData(e->slotHead[0], "A");
    doc.SetEntryData(e->slotHead[0]->next, "A");
    b.connect(a, e, true);
    setup.main_model = &doc;
    const std::string text = convert(doc);
    EXPECT_NE(text.find("binary E =\r\n\tfrom 1: not(A),\r\n"), std::string::npos) << text;
    EXPECT_EQ(errors, 0) << log;
}

// A value text must be one expression: a ";" would let it declare or run anything after it.
TEST_F(ProgramText, ValueTextsMustBeOneExpression) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.1", true},
        {"min(0.2, 0.3) * 0.5", true},
        {"\"a;b\" == \"x\"", true},
        {"0.1; binary X = 1", false},
        {"0.1 // comment", false},
        {"0.1 /* open", false},
        // A string left open by a backslash at the very end.
        {"0.1 + \"a\\", false},
        {"\"a\\\"\" == \"b\"", true},
        {"(0.1", false},
        {"0.1)", false},
        {"0.1\xff", false},
        {"0.1\x03", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_value_text(c.text).empty(), c.ok) << c.text;

    FaultTreeNode* a = b.event("A", "0.1; binary Evil = 0.9");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    const std::string text = convert(doc);
    EXPECT_EQ(text.find("Evil"), std::string::npos);
    EXPECT_EQ(errors, 1);
    EXPECT_NE(log.find("Error while converting: \"A\": the value must be one expression"), std::string::npos);
    // Outside conversion mode the first such text stops the work.
    setup.documents.clear();
    setup.documents.push_back(&doc);
    GeneratedProgram out;
    EXPECT_THROW(GenerateProgram(doc, false, kOutputRun, nullptr, false, setup, out), JovError);
}

TEST_F(ProgramText, ChecksBeforeWriting) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* g = b.gate(kAndGate, "G");
    b.connect(a, g);
    setup.documents.push_back(&doc);
    GeneratedProgram out;
    EXPECT_EQ(GenerateProgram(doc, false, kOutputConvert, nullptr, true, setup, out), 1);
    EXPECT_EQ(log, "Error while converting: gate nodes must have at least two inputs.\r\n");
    log.clear();
    b.event("B", "0.2");
    EXPECT_EQ(GenerateProgram(doc, false, kOutputConvert, nullptr, true, setup, out), 1);
    EXPECT_EQ(log,
              "Error while converting: gate nodes must have at least two inputs.\r\n"
              "Error while converting: module has more than one top node.\r\n");
    log.clear();
    CFaultTreeDoc empty;
    empty.title = "Empty";
    setup.documents = {&empty};
    EXPECT_EQ(GenerateProgram(empty, false, kOutputConvert, nullptr, true, setup, out), 0);
    EXPECT_EQ(log, "Fault Tree: \"Empty\"; Error: Module does not have a top node.\r\n");
}

// ---- The generated programs compiled and evaluated. ----

class CompiledFaultTree : public ProgramText, protected fixture::ModelUnderTest {
protected:
    // The top event's probability as the engine computes it from the generated text.
    double top_probability(const std::string& text, const char* top) {
        try {
            fixture::compile_program_text(model, text, "fault tree", 1);
        } catch (const JovError& error) {
            ADD_FAILURE() << "compile: " << error.text();
        }
        fixture::close_program_text();
        context.ResetEvents();
        log.clear();
        fixture::capture_program_text(std::string(top) + ";", "commands");
        context.command_program_running = 1;
        try {
            scan_open(scanner_globals.the_scanner);
            run_command_statements(context);
        } catch (const JovError& error) {
            ADD_FAILURE() << "run: " << error.text();
        }
        context.command_program_running = 0;
        fixture::close_program_text();
        const std::size_t eq = log.find("= ");
        return eq == std::string::npos ? -1.0 : std::stod(log.substr(eq + 2));
    }

    // Cut sets of the compiled top event with the run's settings; the log holds the report.
    CutSetOutcome cut_sets(const char* top, CutSetRun& run) {
        Symbol* symbol = find_binary(context, top);
        EXPECT_NE(symbol, nullptr);
        const FaultTreeFormula formula = formula_from_model(context, symbol, CostUse::kTrueAndFalseCosts);
        log.clear();
        return generate_cut_sets(formula, top, run, 4);
    }
    static std::vector<std::string> texts(const CutSetOutcome& o) {
        std::vector<std::string> out;
        for (const CutSetText& t : o.texts) out.push_back(t.text);
        return out;
    }

    fixture::DisplayPlaces places_{10};
    fixture::EngineInstalled engine_;
    fixture::CompilerStateReset compiler_state_;
};

// T1: TOP = AND(OR(A,B), OR(A,C)); P = 0.1 + 0.06 − 0.006 = 0.154.
TEST_F(CompiledFaultTree, FixtureOne) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* c = b.event("C", "0.3");
    FaultTreeNode* g1 = b.gate(kOrGate, "G1");
    FaultTreeNode* g2 = b.gate(kOrGate, "G2");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, g1);
    b.connect(bb, g1);
    b.connect(a, g2);  // through a reference node of A, placed right of G2's inputs
    b.connect(c, g2);
    b.connect(g1, top);
    b.connect(g2, top);
    const std::string text = convert(doc, kOutputRun);
    EXPECT_EQ(strip_markers(text),
              "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary G1 = or(A,B);\r\nbinary C = 0.3;\r\n"
              "binary G2 = or(C,A);\r\nbinary TOP = and(G1,G2);\r\n\r\n");
    EXPECT_NEAR(top_probability(text, "TOP"), 0.154, 1e-9);

    // The cut sets of the compiled program: {A} 0.1 and {B,C} 0.06, and the report.
    CutSetRun run;
    run.bounds.probability_enabled = false;
    const CutSetOutcome o = cut_sets("TOP", run);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"A", "B,C"}));
    EXPECT_NEAR(o.top_probability, 0.154, 1e-15);
    EXPECT_EQ(log,
              "\r\nGenerating all minimal cut sets for \"TOP\" ...\r\n"
              "Number of cut sets = 2\r\n"
              "\r\nCut sets: 2\r\n\r\n"
              "Probability\tEvents\r\n------------\t------------\r\n"
              "0.1         \tA\r\n"
              "0.06        \tB, C\r\n"
              "\r\n#Cut Sets\t\tw/ #Events\r\n"
              "              1\t              1\r\n"
              "              1\t              2\r\n"
              "Complete\r\n");
}

// Events shared under different intermediate gates: TOP = OR(I1, I2), I1 = OR(G1, G2),
// I2 = OR(G3, G4), Gk = AND(OR(Ak, S), Bk) with S1 under G1 and G3, S2 under G2 and G4. The run's
// value and the cut-set command's probability are the sum over every state of the ten events;
// the command says it is exact (neither a bound nor an estimate) and logs the eight sets.
TEST_F(CompiledFaultTree, EventsSharedUnderDifferentIntermediateGatesGiveTheExactProbability) {
    const double ps[2] = {0.05, 0.07}, pa[4] = {0.1, 0.2, 0.3, 0.4},
                 pb[4] = {0.15, 0.25, 0.35, 0.45};
    auto text_of = [](double p) {
        char t[32];
        std::snprintf(t, sizeof t, "%g", p);
        return std::string(t);
    };
    FaultTreeNode* s[2] = {b.event("S1", text_of(ps[0]).c_str()),
                           b.event("S2", text_of(ps[1]).c_str())};
    FaultTreeNode* in[2] = {b.gate(kOrGate, "I1"), b.gate(kOrGate, "I2")};
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        FaultTreeNode* a = b.event(("A" + n).c_str(), text_of(pa[k]).c_str());
        FaultTreeNode* bk = b.event(("B" + n).c_str(), text_of(pb[k]).c_str());
        FaultTreeNode* first = b.gate(kOrGate, ("GA" + n).c_str());
        FaultTreeNode* group = b.gate(kAndGate, ("G" + n).c_str());
        b.connect(a, first);
        b.connect(s[k % 2], first);
        b.connect(first, group);
        b.connect(bk, group);
        b.connect(group, in[k / 2]);
    }
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(in[0], top);
    b.connect(in[1], top);

    // Bits 0-1: S1, S2; 2-5: A1..A4; 6-9: B1..B4.
    double exact = 0.0;
    for (int state = 0; state < 1024; ++state) {
        auto on = [state](int bit) { return ((state >> bit) & 1) != 0; };
        bool fails = false;
        for (int k = 0; k < 4; ++k) fails = fails || ((on(2 + k) || on(k % 2)) && on(6 + k));
        if (!fails) continue;
        double w = 1.0;
        for (int i = 0; i < 2; ++i) w *= on(i) ? ps[i] : 1.0 - ps[i];
        for (int k = 0; k < 4; ++k)
            w *= (on(2 + k) ? pa[k] : 1.0 - pa[k]) * (on(6 + k) ? pb[k] : 1.0 - pb[k]);
        exact += w;
    }
    EXPECT_NEAR(top_probability(convert(doc, kOutputRun), "TOP"), exact, 1e-9);

    CutSetRun run;
    run.bounds.probability_enabled = true;
    run.bounds.probability = 1e-6;
    const CutSetOutcome o = cut_sets("TOP", run);
    EXPECT_NEAR(o.top_probability, exact, 1e-15);
    EXPECT_FALSE(o.top_probability_is_lower_bound);
    EXPECT_FALSE(o.top_probability_is_estimate);
    EXPECT_EQ(o.count, 8);
    EXPECT_NE(log.find("Number of cut sets = 8\r\n"), std::string::npos) << log;
}

// A cancel once the sets are found logs "Canceled"; one while they are listed logs "Output
// Canceled" and their number. Either ends the generation without an outcome.
TEST_F(CompiledFaultTree, CancelEndsTheGenerationWithALogLine) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* c = b.event("C", "0.3");
    FaultTreeNode* g1 = b.gate(kOrGate, "G1");
    FaultTreeNode* g2 = b.gate(kOrGate, "G2");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, g1);
    b.connect(bb, g1);
    b.connect(a, g2);
    b.connect(c, g2);
    b.connect(g1, top);
    b.connect(g2, top);
    EXPECT_NEAR(top_probability(convert(doc, kOutputRun), "TOP"), 0.154, 1e-9);

    // Every check of the cancel flag pumps: the clock moves on by a second each time.
    struct TickingClock : PumpClock {
        std::uint32_t now = 0;
        std::uint32_t now_ms() override { return now += 1000; }
        void sleep_ms(std::uint32_t) override {}
    } clock;
    struct Restore {
        PumpState saved = pump_state;
        PumpClock* clock;
        ~Restore() {
            pump_state = saved;
            set_pump_clock(clock);
        }
    } restore{pump_state, set_pump_clock(&clock)};
    fixture::TestHost host;
    int pumps = 0;
    int cancel_at = 0;
    host.pump = [&] {
        if (++pumps == cancel_at) pump_state.cancel_requested = 1;
    };
    const struct {
        int cancel_at;
        const char* log;
    } cases[] = {
        {1, "\r\nGenerating all minimal cut sets for \"TOP\" ...\r\n\r\nCanceled\r\n"},
        {2, "\r\nGenerating all minimal cut sets for \"TOP\" ...\r\nNumber of cut sets = 2\r\n"
            "\r\nOutput Canceled\r\nNumber of cut sets = 2\r\n"},
        {3, "\r\nGenerating all minimal cut sets for \"TOP\" ...\r\nNumber of cut sets = 2\r\n"
            "\r\nOutput Canceled\r\nNumber of cut sets = 2\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cancel_at);
        // A cancel ends the run as an error, after which the program is compiled again.
        cancel_at = 0;
        pump_state.cancel_requested = 0;
        EXPECT_NEAR(top_probability(convert(doc, kOutputRun), "TOP"), 0.154, 1e-9);
        pumps = 0;
        cancel_at = k.cancel_at;
        CutSetRun run;
        run.bounds.probability_enabled = false;
        EXPECT_THROW(cut_sets("TOP", run), JovError);
        EXPECT_EQ(log, k.log);
    }
    // Without a cancel the listing is whole.
    cancel_at = 0;
    pump_state.cancel_requested = 0;
    EXPECT_NEAR(top_probability(convert(doc, kOutputRun), "TOP"), 0.154, 1e-9);
    pumps = 0;
    CutSetRun run;
    run.bounds.probability_enabled = false;
    EXPECT_EQ(texts(cut_sets("TOP", run)), (std::vector<std::string>{"A", "B,C"}));
    EXPECT_EQ(pumps, 3);
    EXPECT_NE(log.find("Complete\r\n"), std::string::npos) << log;
}

// T2: TOP = OR(AND(A,B), AND(C, OR(B,D))); P = 0.002 − 0.000006 − 0.000024 = 0.00197.
TEST_F(CompiledFaultTree, FixtureTwo) {
    FaultTreeNode* a = b.event("A", "0.01");
    FaultTreeNode* bb = b.event("B", "0.02");
    FaultTreeNode* c = b.event("C", "0.03");
    FaultTreeNode* d = b.event("D", "0.04");
    FaultTreeNode* g1 = b.gate(kAndGate, "G1");
    FaultTreeNode* g3 = b.gate(kOrGate, "G3");
    FaultTreeNode* g2 = b.gate(kAndGate, "G2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, g1);
    b.connect(bb, g1);
    b.connect(bb, g3);
    b.connect(d, g3);
    b.connect(c, g2);
    b.connect(g3, g2);
    b.connect(g1, top);
    b.connect(g2, top);
    EXPECT_NEAR(top_probability(convert(doc, kOutputRun), "TOP"), 0.00197, 1e-9);

    CutSetRun run;
    run.bounds.probability = 5e-4;
    CutSetOutcome o = cut_sets("TOP", run);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"C,D", "B,C"}));
    EXPECT_NE(log.find("Generating minimal cut sets for \"TOP\" with probability >= 0.0005 ...\r\n"),
              std::string::npos);
    run.bounds.probability_enabled = false;
    o = cut_sets("TOP", run);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"C,D", "B,C", "A,B"}));
    // Without costs in the program, asking for a cost bound asks once and goes on without.
    run.bounds.cost_enabled = true;
    run.bounds.cost = 5;
    o = cut_sets("TOP", run);
    EXPECT_EQ(o.count, 3);
    EXPECT_FALSE(run.bounds.cost_enabled);

    // Derivatives of the compiled program (worked by hand with the cut-set fixture):
    // A 0.0194, B 0.0385, C 0.059, D 0.0294; impacts d·p: 0.000194, 0.00077, 0.00177, 0.001176.
    const FaultTreeFormula formula =
        formula_from_model(context, find_binary(context, "TOP"), CostUse::kNone);
    log.clear();
    const DerivativeOutcome dv = generate_derivatives(formula, "TOP", -1, true, 4);
    ASSERT_EQ(dv.names, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_NEAR(dv.derivatives[0], 0.0194, 1e-12);
    EXPECT_NEAR(dv.derivatives[1], 0.0385, 1e-12);
    EXPECT_NEAR(dv.derivatives[2], 0.059, 1e-12);
    EXPECT_NEAR(dv.derivatives[3], 0.0294, 1e-12);
    EXPECT_EQ(log.substr(log.find("------\r\n") + 8),
              "0.059       \t0.03         \t0.00177     \tC\r\n"
              "0.0294      \t0.04         \t0.001176    \tD\r\n"
              "0.0385      \t0.02         \t0.00077     \tB\r\n"
              "0.0194      \t0.01         \t0.000194    \tA\r\n"
              "\r\n");
    log.clear();
    generate_derivatives(formula, "TOP", 0, true, 4);
    EXPECT_EQ(log,
              "\r\nPartial derivative of \"TOP\" with respect to \"A\"\r\n"
              "  = 0.0194 (probability = 0.01, maximum impact = 0.000194)\r\n"
              "Partial derivative results written to log.\r\n");
}

// T2 with true costs 5, 1, 2, 4: the cost bound 5 keeps {B,C} (cost 3) only.
TEST_F(CompiledFaultTree, FixtureTwoWithCosts) {
    const char* names[] = {"A", "B", "C", "D"};
    const char* probabilities[] = {"0.01", "0.02", "0.03", "0.04"};
    const char* costs[] = {"5", "1", "2", "4"};
    FaultTreeNode* e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = b.event(names[i], probabilities[i]);
        b.cost(e[i], 1, costs[i]);
    }
    FaultTreeNode* g1 = b.gate(kAndGate, "G1");
    FaultTreeNode* g3 = b.gate(kOrGate, "G3");
    FaultTreeNode* g2 = b.gate(kAndGate, "G2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(e[0], g1);
    b.connect(e[1], g1);
    b.connect(e[1], g3);
    b.connect(e[3], g3);
    b.connect(e[2], g2);
    b.connect(g3, g2);
    b.connect(g1, top);
    b.connect(g2, top);
    const std::string text = convert(doc, kOutputRun);
    EXPECT_NE(strip_markers(text).find("binary A = 0.01\r\n\t= 5;\r\n"), std::string::npos);
    EXPECT_NEAR(top_probability(text, "TOP"), 0.00197, 1e-9);
    CutSetRun run;
    run.bounds.probability_enabled = false;
    run.bounds.cost_enabled = true;
    run.bounds.cost = 5;
    const CutSetOutcome o = cut_sets("TOP", run);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"B,C"}));
    ASSERT_EQ(o.texts.size(), 1u);
    EXPECT_EQ(o.texts[0].cost, 3.0);
    EXPECT_NE(log.find("Generating minimal cut sets for \"TOP\" with cost <= 5 ...\r\n"), std::string::npos);
    EXPECT_NE(log.find("Probability\tCost\tEvents\r\n"), std::string::npos);
}

// T3: TOP = OR(AND(A, NOT B), AND(B, C)); the terms are disjoint: 0.1·0.8 + 0.2·0.3 = 0.14.
TEST_F(CompiledFaultTree, FixtureThree) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* c = b.event("C", "0.3");
    FaultTreeNode* g1 = b.gate(kAndGate, "G1");
    FaultTreeNode* g2 = b.gate(kAndGate, "G2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, g1);
    b.connect(bb, g1, true);
    b.connect(bb, g2);
    b.connect(c, g2);
    b.connect(g1, top);
    b.connect(g2, top);
    const std::string text = convert(doc, kOutputRun);
    EXPECT_NE(strip_markers(text).find("binary G1 = and(A,not(B));"), std::string::npos);
    EXPECT_NEAR(top_probability(text, "TOP"), 0.14, 1e-9);

    // Prime implicants of the compiled program: {A,~B} 0.08, {B,C} 0.06, {A,C} 0.03.
    CutSetRun run;
    run.bounds.probability_enabled = false;
    const CutSetOutcome o = cut_sets("TOP", run);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"A,~B", "B,C", "A,C"}));

    // An empty result still gives an outcome with no sets, which empties the document.
    run.bounds.probability_enabled = true;
    run.bounds.probability = 0.5;
    const CutSetOutcome none = cut_sets("TOP", run);
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(none.texts.empty());
    EXPECT_FALSE(none.ended);
}

// A compile error in a value text is placed on its node through the marker the scanner read.
TEST_F(CompiledFaultTree, CompileErrorFindsItsNode) {
    FaultTreeNode* a = b.event("A", "0.1 +");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    const std::string text = convert(doc, kOutputRun);
    bool failed = false;
    try {
        fixture::compile_program_text(model, text, "fault tree", 1);
    } catch (const JovError&) {
        failed = true;
    }
    fixture::close_program_text();
    EXPECT_TRUE(failed);
    EXPECT_EQ(marker_node(program, scanner_globals.source_marker), a);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// The reference scanner: single is 1 only for a text that is just a connected predecessor's
// name; a name followed by "(" is a function.
TEST_F(ProgramText, ValueReferences) {
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* e = b.event("E", nullptr);
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, e);
    FaultTreeInterval* entry = e->slotHead[0];
    const struct {
        const char* text;
        int single;
        const char* unconnected;
    } cases[] = {
        {"A", 1, ""},
        {"A * 2", 0, ""},
        {"A(1)", 0, ""},
        {"A + Other", 0, "Other"},
        {"min(A, 1)", 0, ""},
        {"E", 2, ""},
        {"0.5", 2, ""},
    };
    for (const auto& c : cases) {
        ValueReferences r;
        EXPECT_EQ(ScanValueReferences(e, entry, c.text, 0, nullptr, nullptr, &r), c.unconnected) << c.text;
        EXPECT_EQ(r.single, c.single) << c.text;
        if (c.single == 1) {
            EXPECT_EQ(r.predecessor, a);
        }
    }
    (void)top;
}

TEST_F(ProgramText, NamingChecks) {
    // An unnamed AND gate with one successor passes; with two successors it must be named.
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* g = b.gate(kAndGate, nullptr);
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    FaultTreeNode* c = b.event("C", "0.3");
    b.connect(a, g);
    b.connect(bb, g);
    b.connect(g, top);
    b.connect(c, top);
    EXPECT_EQ(convert(doc), "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary C = 0.3;\r\nbinary TOP = or(and(A,B),C);\r\n\r\n");
    EXPECT_EQ(errors, 0);

    // A scalar binary event fed by a gate may not carry probability data.
    CFaultTreeDoc other;
    TreeBuilder o{other};
    FaultTreeNode* x = o.event("X", "0.1");
    FaultTreeNode* y = o.event("Y", "0.2");
    FaultTreeNode* gate = o.gate(kAndGate, "G");
    FaultTreeNode* derived = o.event("D", "0.5");
    o.connect(x, gate);
    o.connect(y, gate);
    o.connect(gate, derived);
    log.clear();
    EXPECT_EQ(convert(other), "binary X = 0.1;\r\nbinary Y = 0.2;\r\nbinary G = and(X,Y);\r\nbinary D = G;\r\n\r\n");
    EXPECT_EQ(log, "Error while converting: derived events may not have probability data.\r\n");
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

struct Created {
    std::string text, title;
};

bool record_program(const std::string& text, const std::string& title, void* context) {
    *static_cast<Created*>(context) = Created{text, title};
    return true;
}

// The convert command makes a program document from the readable text, and warns when the
// conversion logged errors.
TEST_F(ProgramText, ConvertCommand) {
    doc.title = "Plant";
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    setup.documents = {&doc};
    Created created;
    int failed = -1;
    EXPECT_TRUE(convert_fault_tree_to_program(doc, setup, record_program, &created, &failed));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(created.title, "Plant");
    EXPECT_EQ(created.text, "binary A = 0.1;\r\nbinary B = 0.2;\r\nbinary TOP = and(A,B);\r\n\r\n");
    EXPECT_EQ(log, "");
    doc.SetEntryData(a->slotHead[0], "0.1 +* 2;");
    EXPECT_TRUE(convert_fault_tree_to_program(doc, setup, record_program, &created, &failed));
    EXPECT_NE(log.find("Errors found during conversion. Resulting program may contain errors. Please see the "
                       "Session Log.\r\n"),
              std::string::npos);
    CFaultTreeDoc empty;
    setup.documents = {&empty};
    EXPECT_FALSE(convert_fault_tree_to_program(empty, setup, record_program, &created, &failed));
    EXPECT_EQ(failed, 1);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

struct RecordingUi : FaultTreeUi {
    bool ShowNodeError(FaultTreeNode* node, const std::string& message) override {
        shown = node;
        text = message;
        return true;
    }
    void PostEditDefinition(FaultTreeNode* node, int c) override {
        edited = node;
        code = c;
    }
    FaultTreeNode* shown = nullptr;
    FaultTreeNode* edited = nullptr;
    std::string text;
    int code = -1;
};

// A run compiles the tree's text; a compile error is shown on the node whose value caused it
// and its data page is offered.
TEST_F(CompiledFaultTree, CompileForARun) {
    RecordingUi ui;
    doc.m_pView = &ui;
    FaultTreeNode* a = b.event("A", "0.1");
    FaultTreeNode* bb = b.event("B", "0.2");
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    setup.documents = {&doc};
    EXPECT_EQ(compile_fault_tree(doc, setup, model), 1);
    EXPECT_NE(find_binary(context, "TOP"), nullptr);

    doc.SetEntryData(bb->slotHead[0], "0.2 *");
    {
        fixture::BatchSession unlogged{{.batch = 1, .log = 0}};  // the error keeps its text
        EXPECT_THROW(compile_fault_tree(doc, setup, model), JovError);
    }
    fixture::close_program_text();
    EXPECT_EQ(ui.shown, bb);
    EXPECT_EQ(ui.edited, bb);
    EXPECT_EQ(ui.code, 2);
    EXPECT_EQ(ui.text, "Invalid expression.");
    EXPECT_EQ(bb->programName, nullptr);  // the conversion names are released
    CFaultTreeDoc empty;
    EXPECT_EQ(compile_fault_tree(empty, setup, model), 0);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// A series top event: the period chooses each series' interval. TOP = A·B with A 0.1 in
// periods 1-4 and 0.2 in 5-10, B 0.3: the one cut set {A,B} has 0.03 in period 2 and 0.06 in 7.
TEST_F(CompiledFaultTree, SeriesTopEventAtAPeriod) {
    doc.AddInterval(1, 4);
    doc.AddInterval(5, 10);
    FaultTreeNode* a = b.event("A", nullptr);
    doc.SetEntryData(a->slotHead[0], "0.1");
    doc.SetEntryData(a->slotHead[0]->next, "0.2");
    FaultTreeNode* bb = b.event("B", "0.3");
    FaultTreeNode* top = b.gate(kAndGate, "TOP");
    b.connect(a, top);
    b.connect(bb, top);
    setup.main_model = &doc;
    setup.documents = {&doc};
    EXPECT_EQ(compile_fault_tree(doc, setup, model), 1) << log;
    Symbol* symbol = find_binary(context, "TOP");
    ASSERT_NE(symbol, nullptr);
    const struct {
        std::int32_t period;
        double probability;
    } cases[] = {{2, 0.1 * 0.3}, {7, 0.2 * 0.3}};
    for (const auto& c : cases) {
        const FaultTreeFormula f = formula_from_model(context, symbol, CostUse::kNone, c.period);
        CutSetAnalysis analysis(f, CostUse::kNone);
        CutSetBounds none;
        none.probability_enabled = false;
        const auto sets = analysis.list(analysis.prime_implicants(none), none);
        ASSERT_EQ(sets.size(), 1u) << c.period;
        EXPECT_EQ(sets[0].literals.size(), 2u);
        EXPECT_NEAR(sets[0].probability, c.probability, 1e-15) << c.period;
        EXPECT_NEAR(analysis.top_probability(), c.probability, 1e-15) << c.period;
    }
    CutSetRun run;
    run.period = 7;
    run.bounds.probability_enabled = false;
    log.clear();
    const CutSetOutcome o =
        generate_cut_sets(formula_from_model(context, symbol, CostUse::kNone, 7), "TOP", run, 4, true);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"A,B"}));
    EXPECT_EQ(log.rfind("\r\nGenerating all minimal cut sets for \"TOP\" ...\r\nPeriod = 7\r\n", 0), 0u) << log;
    bool refused = false;
    try {
        formula_from_model(context, symbol, CostUse::kNone, 11);
    } catch (const JovError&) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_NE(log.find("series \"TOP\" does not contain period 11."), std::string::npos) << log;
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// A gate with so many inputs that its body is longer than the writer's column limit: the text
// is continued on further lines and still compiles to the same function.
TEST_F(CompiledFaultTree, LongGateBodyIsBrokenAtTheColumnLimit) {
    FaultTreeNode* top = b.gate(kOrGate, "TOP");
    const int count = 400;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Event_number_%04d", i);
        b.connect(b.event(name, "0.001"), top);
    }
    const std::string raw = convert(doc, kOutputRun);
    const std::string text = strip_markers(raw);
    ASSERT_GT(text.size(), 4095u * 2);
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LT(longest, 4095u);
    EXPECT_NE(text.find("\r\n\t\t"), std::string::npos);
    // Independent events under OR: 1 - 0.999^400.
    double none = 1.0;
    for (int i = 0; i < count; ++i) none *= 0.999;
    EXPECT_NEAR(top_probability(raw, "TOP"), 1.0 - none, 1e-9);
}

}  // namespace
}  // namespace jov::ft

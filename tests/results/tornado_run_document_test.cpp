// The older tornado run document: its record stream written here byte by byte, read back, its
// bars ordered by hand-worked lengths, its ranges, and its conversion into a bar chart.
#include <cstring>
#include <string>
#include <vector>

#include "results/tornado_run_document.h"
#include "tests/results/bar_fixture.h"

namespace jov {
namespace {

// Writes the little-endian stream as the older program laid it out.
struct Stream {
    std::vector<std::uint8_t> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void i16(int v) {
        u8(static_cast<std::uint8_t>(v & 0xFF));
        u8(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    void i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    }
    void f64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
    }
    void text(const std::string& t) {
        for (char c : t) u8(static_cast<std::uint8_t>(c));
        u8(0);
    }
    void magic() {
        for (std::uint8_t b : {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xBB}) u8(b);
    }
    void header(int ce, double base_ev, double base_ce, int font_height) {
        i16(1);
        i16(0);
        i16(font_height);  // font record: height, width, escapement, orientation, weight
        for (int i = 0; i < 4; ++i) i16(i == 3 ? 700 : 0);
        for (int i = 0; i < 8; ++i) u8(0);
        std::string face = "Arial";
        face.resize(32, '\0');
        for (char c : face) u8(static_cast<std::uint8_t>(c));
        i16(ce);
        i16(5);  // header value
        f64(base_ev);
        f64(base_ce);
    }
    void title(int type, const std::string& t) {
        i16(type);
        i16(static_cast<int>(t.size()));
        text(t);
    }
    // A bar without policy data (no rectangles, no policies).
    void bar(unsigned flags, double low_ev, double high_ev, const std::string& name,
             const std::string& display = "", double low_ce = 0, double high_ce = 0) {
        i16(5);
        i16(static_cast<int>(flags));
        f64(1.0);  // nominal setting
        f64(0.5), f64(low_ev), f64(low_ce), i16(0), i16(0);
        f64(1.5), f64(high_ev), f64(high_ce), i16(1), i16(0);
        i16(static_cast<int>(display.size()));
        i16(static_cast<int>(name.size()));
        text(name);
        text(display);
    }
    void end() { i16(7); }
};

class TornadoRunDocumentTest : public BarFixture {
protected:
    int Read(CCycloneDoc& doc, const Stream& s, int version = 1) {
        Archive ar(std::span<const std::uint8_t>(s.bytes), version);
        return doc.ReadRecords(ar);
    }
    static std::vector<std::string> LongestFirst(const CCycloneDoc& doc) {
        std::vector<std::string> names;
        for (const CycloneBar* b : doc.BarsLongestFirst()) names.push_back(b->name);
        return names;
    }
};

TEST_F(TornadoRunDocumentTest, BarsAreOrderedByTheirLengthFromTheBase) {
    // Base 10. A: 8..15 lies on both sides: 7. B: 11..13 on one side: max(1, 3) = 3.
    // C: 4..10 touches the base: max(6, 0) = 6. D: 3..10: 7, equal to A and read later, so it
    // stands nearer the head and comes after A from the tail. E is not counted but ordered: 90.
    Stream s;
    s.magic();
    s.header(0, 10, 0, -12);
    s.title(2, "Top");
    s.title(4, "Value");
    s.bar(0, 8, 15, "A");
    s.bar(0, 11, 13, "B", "Bee");
    s.bar(0, 4, 10, "C");
    s.bar(0, 3, 10, "D");
    s.bar(0x1, -80, 100, "E");
    s.end();
    CCycloneDoc doc;
    doc.flags = kCycloneNoPolicy;
    ASSERT_EQ(Read(doc, s), 1);
    EXPECT_EQ(LongestFirst(doc), (std::vector<std::string>{"E", "A", "D", "C", "B"}));
    EXPECT_EQ(doc.bars[1].Title(), "Bee");
    EXPECT_EQ(doc.bars[0].Title(), "A");
    EXPECT_EQ(doc.titles[0], "Top");
    EXPECT_EQ(doc.titles[1], "");
    EXPECT_EQ(doc.titles[2], "Value");
    EXPECT_EQ(doc.counted_bars, 4);
    EXPECT_EQ(doc.ev_minimum, 3);
    EXPECT_EQ(doc.ev_maximum, 15);
    EXPECT_EQ(doc.nominal_ev, 10);
    EXPECT_EQ(doc.header_value, 5);
    EXPECT_EQ(doc.two_value, 0);
    // Without certain equivalents the second order keeps the reading order.
    EXPECT_EQ(doc.ce_order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // The font's 16-bit height and weight widen to 32 bits; the face name follows the bytes.
    std::int32_t height = 0, weight = 0;
    std::memcpy(&height, doc.font.data(), 4);
    std::memcpy(&weight, doc.font.data() + 16, 4);
    EXPECT_EQ(height, -12);
    EXPECT_EQ(weight, 700);
    EXPECT_STREQ(reinterpret_cast<const char*>(doc.font.data() + 28), "Arial");
}

TEST_F(TornadoRunDocumentTest, LengthsByTheFlagsAndTheCertainEquivalentOrder) {
    CCycloneDoc doc;
    doc.nominal_ev = 10;
    doc.nominal_ce = 0;
    CycloneBar bar;
    bar.low_ev = 11;
    bar.high_ev = 13;
    EXPECT_EQ(doc.BarSwing(bar, true), 3);
    doc.flags = kCycloneValueTornado;  // measured end to end
    EXPECT_EQ(doc.BarSwing(bar, true), 2);
    doc.flags = kCycloneEndToEnd;
    EXPECT_EQ(doc.BarSwing(bar, true), 2);

    // With certain equivalents each order has its own lengths: EV lengths 1, 5; CE 6, 2.
    CCycloneDoc two;
    two.two_value = 1;
    two.nominal_ev = 0;
    two.nominal_ce = 0;
    CycloneBar p, q;
    p.name = "P", p.low_ev = 0, p.high_ev = 1, p.low_ce = -6, p.high_ce = 0;
    q.name = "Q", q.low_ev = 0, q.high_ev = 5, q.low_ce = 0, q.high_ce = 2;
    two.InsertBar(std::move(p));
    two.InsertBar(std::move(q));
    EXPECT_EQ(two.ev_order, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(two.ce_order, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(two.ce_minimum, -6);
    EXPECT_EQ(two.ce_maximum, 2);
}

TEST_F(TornadoRunDocumentTest, MarkedBarsCountOnlyWithTheTornadoFlag) {
    for (std::uint16_t tornado : {std::uint16_t{0}, kCycloneCountMarked}) {
        CCycloneDoc doc;
        doc.flags = tornado;
        CycloneBar plain, marked;
        plain.low_ev = 1, plain.high_ev = 2;
        marked.flags = kCycloneBarCountedIfMarked;
        marked.low_ev = -5, marked.high_ev = 9;
        doc.InsertBar(std::move(plain));
        doc.InsertBar(std::move(marked));
        const bool counts = tornado != 0;
        EXPECT_EQ(doc.counted_bars, counts ? 2 : 1);
        EXPECT_EQ(doc.ev_minimum, counts ? -5 : 1);
        EXPECT_EQ(doc.ev_maximum, counts ? 9 : 2);
    }
}

TEST_F(TornadoRunDocumentTest, DamagedStreamsAreRefused) {
    struct Case {
        const char* what;
        Stream stream;
    };
    std::vector<Case> cases;
    {
        Stream s;
        s.magic();
        s.header(0, 1, 0, 0);
        cases.push_back({"no end record", s});
    }
    {
        Stream s;
        s.magic();
        s.bytes[7] = 0xBC;
        s.end();
        cases.push_back({"wrong magic", s});
    }
    {
        Stream s;
        s.magic();
        s.i16(10);
        s.end();
        cases.push_back({"unknown record type", s});
    }
    {
        Stream s;
        s.magic();
        s.bar(0, 1, 2, "Cut");
        s.bytes.resize(s.bytes.size() - 2);
        cases.push_back({"short bar", s});
    }
    {
        Stream s;
        s.magic();
        s.i16(8);
        s.i32(0);
        s.f64(0);
        s.f64(0);
        s.i32(1);
        s.i32(272);
        s.text(std::string(272, 'v'));
        for (int i = 0; i < 4; ++i) s.f64(0);
        s.end();
        cases.push_back({"variable name too long", s});
    }
    {
        Stream s;
        s.magic();
        s.bar(0, 1, 2, std::string(2000, 'n'), std::string(100, 'd'));
        s.end();
        cases.push_back({"bar beyond the record buffer", s});
    }
    for (const Case& c : cases) {
        CCycloneDoc doc;
        doc.flags = kCycloneNoPolicy;
        EXPECT_EQ(Read(doc, c.stream), 0) << c.what;
    }
}

TEST_F(TornadoRunDocumentTest, PolicyModeReadsDecisionsRectanglesAndPolicies) {
    // Part one: one decision "Invest" with alternatives "yes" and "no"; then the stream.
    Stream s;
    s.i32(1);
    auto record = [&](const std::string& t) {
        NameRecord r = make_name_record(t);
        for (std::uint8_t b : r) s.u8(b);
    };
    record("Invest");
    s.i32(2);
    record("yes");
    record("no");
    s.magic();
    s.header(0, 10, 0, 0);
    s.f64(0.25), s.f64(0.75);  // base policy: one decision, two alternatives
    s.i16(5);
    for (int i = 0; i < 12; ++i) s.i32(i);  // rectangles
    s.i16(0);
    s.f64(1);
    s.f64(0.5), s.f64(7), s.f64(0), s.i16(1), s.i16(0);
    s.f64(1), s.f64(0);  // low policy
    s.f64(1.5), s.f64(12), s.f64(0), s.i16(0), s.i16(0);
    s.f64(0), s.f64(1);  // high policy
    s.i16(0);
    s.i16(5);
    s.text("Price");
    s.text("");
    s.end();
    Archive ar(std::span<const std::uint8_t>(s.bytes), 2);
    CCycloneDoc doc;
    ASSERT_TRUE(doc.PolicyMode(2));
    EXPECT_FALSE(doc.PolicyMode(1));
    doc.ReadDecisions(ar);
    ASSERT_EQ(doc.ReadRecords(ar), 1);
    ASSERT_EQ(doc.decisions.size(), 1u);
    EXPECT_EQ(name_record_text(doc.decisions[0].alternatives[1]), "no");
    ASSERT_TRUE(doc.nominal_table);
    EXPECT_EQ(doc.nominal_table->ev[0], (std::vector<double>{0.25, 0.75}));
    ASSERT_EQ(doc.bars.size(), 1u);
    const CycloneBar& b = doc.bars[0];
    EXPECT_EQ(b.rectangles[11], 11);
    EXPECT_TRUE(b.flags & kCycloneBarPolicies);
    ASSERT_TRUE(b.low_table && b.high_table);
    EXPECT_EQ(b.low_table->ev[0], (std::vector<double>{1, 0}));
    EXPECT_EQ(b.high_table->ev[0], (std::vector<double>{0, 1}));
    EXPECT_EQ(b.low_ev, 7);
    EXPECT_EQ(b.high_ev, 12);
    EXPECT_EQ(b.low_changed_ev, 1);
    EXPECT_EQ(ar.remaining(), 0u);
}

TEST_F(TornadoRunDocumentTest, ConversionTakesTheBarsLongestFirst) {
    // Value tornado around 10: "Small" 9..11 (2), "Wide" 4..16 (12), "Mid" 7..12 (5).
    CCycloneDoc old;
    old.flags = kCycloneNoPolicy;
    old.nominal_ev = 10;
    old.titles[0] = "Sales tornado";
    auto add = [&](const std::string& name, double low, double high) {
        CycloneBar b;
        b.name = name;
        b.low_setting = 1, b.nominal_setting = 2, b.high_setting = 3;
        b.low_ev = low, b.high_ev = high;
        old.InsertBar(std::move(b));
    };
    add("Small", 9, 11);
    add("Wide", 4, 16);
    add("Mid", 7, 12);
    CBarGraphDoc& d = NewChart();
    d.ConvertFrom(old);
    ASSERT_EQ(d.series.size(), 1u);
    std::vector<std::pair<std::string, int>> bars;
    for (const BarItem& b : d.series.front().bars) bars.emplace_back(b.title, b.id);
    // Bar ids follow the order taken (longest first); the series shows them by descending swing.
    EXPECT_EQ(bars, (std::vector<std::pair<std::string, int>>{{"Wide", 0}, {"Mid", 1}, {"Small", 2}}));
    EXPECT_EQ(d.titles[0], "Sales tornado");
    const BarItem& wide = d.series.front().bars.front();
    EXPECT_DOUBLE_EQ(wide.GetValueRange(), 12);
}

}  // namespace
}  // namespace jov

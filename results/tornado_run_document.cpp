/*
 * Reads the tornado and value of information results of older workspaces and replaces them with
 * bar charts when a workspace is loaded. Serialize settles the flags first, since they decide the
 * layout, then reads the decision names and after them a run of typed records up to an end record.
 * The decision names give the size of the policy tables inside those records, and the header
 * record supplies the base values by which bars are measured. InsertBar keeps the value ranges and
 * the sorted orders up to date as bars arrive. The load hook then converts the finished documents
 * and closes them.
 */
#include "results/tornado_run_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

// Upper limit for one title or bar record, not counting policy tables.
constexpr std::size_t kRecordBuffer = 2048;
constexpr std::size_t kMaxVariableName = 271;
// Room for twelve 32-bit numbers; the rectangles of a bar must not number more than that.
constexpr std::size_t kRectangleBytes = 48;
// One end of a bar: three doubles (24 bytes) and two 16-bit change marks (4 bytes).
constexpr std::size_t kEndBytes = 28;
constexpr std::int16_t kRecordEnd = 7;
constexpr int kPartialDerivativeBlock = 19;
constexpr int kVoicBlock = 6;

// Reads from the archive without letting a short stream throw: each read says whether the
// bytes were there.
class StreamReader {
public:
    explicit StreamReader(Archive& ar) : ar_(ar) {}
    // The reads below test for the whole field first, so a failed one leaves the position and the
    // target as they were.
    bool Has(std::size_t n) const { return ar_.remaining() >= n; }
    bool I16(std::int16_t& v) {
        if (!Has(2)) return false;
        v = static_cast<std::int16_t>(ar_.ReadU16());
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (!Has(2)) return false;
        v = ar_.ReadU16();
        return true;
    }
    bool I32(std::int32_t& v) {
        if (!Has(4)) return false;
        v = ar_.ReadI32();
        return true;
    }
    bool F64(double& v) {
        if (!Has(8)) return false;
        v = ar_.ReadDouble();
        return true;
    }
    bool Bytes(void* to, std::size_t n) {
        if (!Has(n)) return false;
        ar_.Read(to, n);
        return true;
    }
    // `length` bytes of text and their terminating zero.
    bool Text(std::size_t length, std::string& text) {
        // The closing zero is part of the test, so text that ends the stream without it is
        // refused.
        if (!Has(length + 1)) return false;
        text.assign(length, '\0');
        ar_.Read(text.data(), length);
        ar_.Skip(1);
        // Cuts the text at the first zero inside it: five stored bytes holding "ab", a zero and
        // "cd" become "ab".
        text.resize(std::strlen(text.c_str()));
        return true;
    }

private:
    Archive& ar_;
};

// A stored font record (five 16-bit words, eight bytes, a 32-byte face name) as the 60-byte
// font block of the charts (five 32-bit words, the same bytes and name).
GraphFont font_from_record(const std::uint8_t* r) {
    GraphFont f{};
    for (int i = 0; i < 5; ++i) {
        // The words are signed and must be widened as such: 0xFFF4 is -12 and becomes 0xFFFFFFF4,
        // not 65524.
        const auto w = static_cast<std::int16_t>(get_le16(r + 2 * i));
        put_le32(f.data() + 4 * i, static_cast<std::uint32_t>(static_cast<std::int32_t>(w)));
    }
    // Ten bytes of words and these 40 make up the 50-byte record; in the block the words take 20
    // bytes, which gives 60.
    std::memcpy(f.data() + 20, r + 10, 8 + 32);
    return f;
}

const ArchiveClass kCycloneDocClass = {"CCycloneDoc", 0};

}  // namespace

const ArchiveClass& cyclone_doc_class() { return kCycloneDocClass; }

// Tells whether the stream holds decision names and bar rectangles. Serialize and ReadRecords both
// ask, so the flags it tests must not change between the two calls.
bool CCycloneDoc::PolicyMode(int file_version) const {
    return file_version >= 2 &&
           !(flags & (kCycloneNoPolicy | kCycloneEndToEnd | kCycloneValueTornado |
                      kCyclonePartialDerivatives));
}

void CCycloneDoc::Serialize(Archive& ar) {
    // Storing writes nothing, not even the part of the base class.
    if (ar.IsStoring()) return;
    CJovSubDoc::Serialize(ar);
    CJovDoc* w = workspace;
    if (w && w->currentEntry) {
        // The entry's flags replace those of the document, cut to 16 bits. This has to come before
        // PolicyMode is asked. The partial derivative bit is kept for its own block type and
        // dropped for others.
        flags = static_cast<std::uint16_t>(w->currentEntry->flags);
        block_type = w->currentEntry->type;
        if (w->currentEntry->type != kPartialDerivativeBlock) flags &= ~kCyclonePartialDerivatives;
    }
    // These two bits describe work done while reading. Cleared, they let the first counted bar
    // start the ranges afresh.
    flags &= ~(kCycloneBarsChanged | kCycloneRangesStarted);
    if (PolicyMode(ar.format_version())) ReadDecisions(ar);
    if (!ReadRecords(ar))
        throw ArchiveError(ArchiveError::Kind::BadFormat, "damaged tornado results");
}

void CCycloneDoc::ReadDecisions(Archive& ar) {
    FreeDecisions();
    const std::int32_t n = ar.ReadI32();
    // A decision takes at least a name record and a four-byte count, so a larger number cannot fit
    // in what is left. The test comes before the resize, so a damaged count does not lead to a
    // huge allocation.
    if (n < 0 || static_cast<std::uint64_t>(n) > ar.remaining() / (kNameRecordBytes + 4))
        throw ArchiveError(ArchiveError::Kind::BadFormat, "decision count");
    decisions.resize(static_cast<std::size_t>(n));
    for (DecisionNames& d : decisions) {
        ar.Read(d.name.data(), kNameRecordBytes);
        const std::int32_t a = ar.ReadI32();
        // The same bound for the alternatives, which are name records with nothing between them.
        if (a < 0 || static_cast<std::uint64_t>(a) > ar.remaining() / kNameRecordBytes)
            throw ArchiveError(ArchiveError::Kind::BadFormat, "alternative count");
        d.alternatives.resize(static_cast<std::size_t>(a));
        for (NameRecord& r : d.alternatives) ar.Read(r.data(), kNameRecordBytes);
    }
}

// Reads a table whose size is not in the stream but follows from the decisions, with the ce set
// after the ev set. two_value must be known by then, or the position in the stream is lost.
std::unique_ptr<PolicyValueTable> CCycloneDoc::ReadPolicy(Archive& ar) {
    auto table = std::make_unique<PolicyValueTable>();
    StreamReader in(ar);
    auto read_set = [&](std::vector<std::vector<double>>& set) {
        set.assign(decisions.size(), {});
        // Decisions are stored last to first, their alternatives in normal order. With 2 and 3
        // alternatives, the first three numbers belong to the second decision and the next two to
        // the first.
        for (std::size_t i = decisions.size(); i-- > 0;) {
            set[i].assign(decisions[i].alternatives.size(), 0.0);
            for (double& v : set[i])
                if (!in.F64(v)) raise_file_error(workspace ? workspace->pathName : "", -1);
        }
    };
    read_set(table->ev);
    if (two_value) read_set(table->ce);
    return table;
}

// Returns 1 once the end record is reached and 0 for damaged data. What was read before the damage
// stays in the document; Serialize turns the 0 into an exception.
int CCycloneDoc::ReadRecords(Archive& ar) {
    StreamReader in(ar);
    std::array<std::uint8_t, 8> magic{};
    if (!in.Bytes(magic.data(), magic.size()) || magic != kCycloneMagic) return 0;
    const bool policy = PolicyMode(ar.format_version());
    // A policy layout with an empty decision list has no tables, though its bars still have
    // rectangles.
    const bool with_decisions = policy && !decisions.empty();
    for (;;) {
        std::int16_t type = 0;
        if (!in.I16(type) || type < 1 || type > 9) return 0;
        if (type == kRecordEnd) return 1;
        switch (type) {
        case 1: {
            std::int16_t unused = 0, ce = 0, value = 0;
            std::uint8_t record[50];
            if (!in.I16(unused) || !in.Bytes(record, sizeof record) || !in.I16(ce) ||
                !in.I16(value) || !in.F64(nominal_ev) || !in.F64(nominal_ce))
                return 0;
            // Must be set before ReadPolicy, which uses it to decide whether a ce set follows.
            two_value = ce;
            header_value = value;
            font = font_from_record(record);
            nominal_table.reset();
            if (with_decisions) nominal_table = ReadPolicy(ar);
            break;
        }
        case 2:
        case 3:
        case 4: {
            std::int16_t length = 0;
            if (!in.I16(length) || length < 0 ||
                static_cast<std::size_t>(length) + 1 > kRecordBuffer)
                return 0;
            // Types 2, 3 and 4 fill titles 0, 1 and 2.
            if (!in.Text(static_cast<std::size_t>(length), titles[static_cast<std::size_t>(type - 2)]))
                return 0;
            break;
        }
        case 5:
        case 6: {
            CycloneBar bar;
            // Adds up the size of the record for the limit test below; the policy tables are left
            // out of the sum.
            std::size_t used = 0;
            if (policy) {
                std::uint8_t rect[kRectangleBytes];
                if (!in.Bytes(rect, sizeof rect)) return 0;
                for (std::size_t i = 0; i < bar.rectangles.size(); ++i)
                    bar.rectangles[i] = static_cast<std::int32_t>(get_le32(rect + 4 * i));
                used += kRectangleBytes;
            }
            if (type == 6) {
                // Type 6 differs from type 5 by these three state numbers.
                if (!in.I16(bar.low_state) || !in.I16(bar.nominal_state) || !in.I16(bar.high_state))
                    return 0;
                used += 6;
            }
            if (!in.U16(bar.flags) || !in.F64(bar.nominal_setting)) return 0;
            if (!in.F64(bar.low_setting) || !in.F64(bar.low_ev) || !in.F64(bar.low_ce) ||
                !in.I16(bar.low_changed_ev) || !in.I16(bar.low_changed_ce))
                return 0;
            if (with_decisions) bar.low_table = ReadPolicy(ar);
            if (!in.F64(bar.high_setting) || !in.F64(bar.high_ev) || !in.F64(bar.high_ce) ||
                !in.I16(bar.high_changed_ev) || !in.I16(bar.high_changed_ce))
                return 0;
            if (with_decisions) bar.high_table = ReadPolicy(ar);
            std::int16_t display = 0, name = 0;
            if (!in.I16(display) || !in.I16(name) || display < 0 || name < 0) return 0;
            // Flags, nominal setting, two ends and two text lengths come to 2 + 8 + 56 + 4 = 70
            // bytes. With rectangles and states that makes 124, which leaves 1922 characters for
            // both texts beside their two closing zeros.
            used += 2 + 8 + 2 * kEndBytes + 4;
            const std::size_t texts = static_cast<std::size_t>(name) + static_cast<std::size_t>(display) + 2;
            if (used + texts > kRecordBuffer) return 0;
            // The lengths come display first, but the texts come name first.
            if (!in.Text(static_cast<std::size_t>(name), bar.name) ||
                !in.Text(static_cast<std::size_t>(display), bar.display))
                return 0;
            if (display == 0) bar.display.clear();
            // The bit is set by what was really read, so the one in the stream does not count.
            if (with_decisions)
                bar.flags |= kCycloneBarPolicies;
            else
                bar.flags &= static_cast<std::uint16_t>(~kCycloneBarPolicies);
            // Uses the nominal values and two_value, so the header record has to precede the bars.
            InsertBar(std::move(bar));
            break;
        }
        case 8: {
            // The 37 in the bound is the smallest row: a four-byte length, a closing zero and four
            // doubles.
            std::int32_t rows = 0;
            if (!in.I32(sort_word) || !in.F64(table_base_ev) || !in.F64(table_base_ce) ||
                !in.I32(rows) || rows < 0 || static_cast<std::uint64_t>(rows) > ar.remaining() / 37)
                return 0;
            variables.assign(static_cast<std::size_t>(rows), {});
            info_ev.assign(variables.size(), 0.0);
            control_ev = info_ce = control_ce = info_ev;
            for (std::size_t i = 0; i < variables.size(); ++i) {
                std::int32_t length = 0;
                if (!in.I32(length) || length < 0 || static_cast<std::size_t>(length) > kMaxVariableName ||
                    !in.Text(static_cast<std::size_t>(length), variables[i]) || !in.F64(info_ev[i]) ||
                    !in.F64(control_ev[i]) || !in.F64(info_ce[i]) || !in.F64(control_ce[i]))
                    return 0;
            }
            break;
        }
        case 9: {
            // Here the smallest row is 21 bytes: a four-byte length, a closing zero and two
            // doubles.
            std::int32_t rows = 0;
            if (!in.I32(second_flags) || !in.I32(rows) || rows < 0 ||
                static_cast<std::uint64_t>(rows) > ar.remaining() / 21)
                return 0;
            second_names.assign(static_cast<std::size_t>(rows), {});
            second_values.assign(second_names.size(), 0.0);
            second_weights = second_values;
            for (std::size_t i = 0; i < second_names.size(); ++i) {
                std::int32_t length = 0;
                if (!in.I32(length) || length < 0 || static_cast<std::size_t>(length) > kMaxVariableName ||
                    !in.Text(static_cast<std::size_t>(length), second_names[i]) ||
                    !in.F64(second_values[i]) || !in.F64(second_weights[i]))
                    return 0;
            }
            break;
        }
        default:
            return 0;
        }
    }
}

// Length of a bar for sorting. Base 100 with ends 80 and 130 gives 50, as the ends lie on opposite
// sides. Ends 110 and 130 give 30, the larger distance from the base, unless the flags ask for end
// to end, which gives 20.
double CCycloneDoc::BarSwing(const CycloneBar& bar, bool ev) const {
    const double low = ev ? bar.low_ev : bar.low_ce;
    const double high = ev ? bar.high_ev : bar.high_ce;
    const double base = ev ? nominal_ev : nominal_ce;
    if ((flags & (kCycloneValueTornado | kCycloneEndToEnd)) || (high - base) * (low - base) < 0)
        return std::fabs(high - low);
    return std::max(std::fabs(high - base), std::fabs(low - base));
}

bool CCycloneDoc::Counts(const CycloneBar& bar) const {
    // This mark overrules the other; a bar counted if marked needs the flag of the document too.
    if (bar.flags & kCycloneBarNotCounted) return false;
    return !(bar.flags & kCycloneBarCountedIfMarked) || (flags & kCycloneCountMarked);
}

void CCycloneDoc::UpdateRanges(const CycloneBar& bar) {
    if (!Counts(bar)) return;
    // The first counted bar seeds the ranges, so no stale or zero start value takes part; the
    // lines after this block widen them for that bar as well.
    if (!(flags & kCycloneRangesStarted)) {
        flags |= kCycloneRangesStarted;
        ev_minimum = bar.low_ev;
        ev_maximum = std::max(bar.high_ev, nominal_ev);
        if (two_value) {
            ce_minimum = bar.low_ce;
            ce_maximum = std::max(bar.high_ce, nominal_ce);
        }
    }
    ev_minimum = std::min({ev_minimum, bar.low_ev, bar.high_ev});
    ev_maximum = std::max({ev_maximum, bar.low_ev, bar.high_ev});
    if (two_value) {
        ce_minimum = std::min({ce_minimum, bar.low_ce, bar.high_ce});
        ce_maximum = std::max({ce_maximum, bar.low_ce, bar.high_ce});
    }
    // A value tornado has a fixed lower end, so the minimum just found is replaced after each
    // counted bar.
    if (flags & kCycloneValueTornado) {
        const bool as_given = sort_word & kVariableAsGiven;
        ev_minimum = as_given ? table_base_ev : 0.0;
        ce_minimum = as_given ? table_base_ce : 0.0;
    }
}

// Bars stay in order of arrival, and the two orders hold indices into them, so the list may grow
// without upsetting the orders.
void CCycloneDoc::InsertBar(CycloneBar&& bar) {
    // Has to run before the bar is moved from.
    UpdateRanges(bar);
    const std::size_t at = bars.size();
    bars.push_back(std::move(bar));
    const CycloneBar& b = bars.back();
    auto place = [&](std::vector<std::size_t>& order, bool ev) {
        const double own = BarSwing(b, ev);
        // Orders run from the shortest swing up, and a new bar goes before older ones of equal
        // swing. With 10 and 30 present, a new 30 lands between them; read backwards, the older 30
        // comes first.
        auto it = std::find_if(order.begin(), order.end(),
                               [&](std::size_t i) { return !(BarSwing(bars[i], ev) < own); });
        order.insert(it, at);
    };
    place(ev_order, true);
    if (two_value)
        place(ce_order, false);
    else
        ce_order.push_back(at);
    flags |= kCycloneBarsChanged;
    if (Counts(b)) ++counted_bars;
}

// Walks the ev order backwards. The pointers lead into this document's bars and must not outlive
// them.
std::vector<const CycloneBar*> CCycloneDoc::BarsLongestFirst() const {
    std::vector<const CycloneBar*> out;
    for (auto it = ev_order.rbegin(); it != ev_order.rend(); ++it) out.push_back(&bars[*it]);
    return out;
}

void register_tornado_run_documents() {
    static bool registered = false;
    // A second call must not add the hook again, or it would run twice per load.
    if (registered) return;
    registered = true;
    register_workspace_load_hook([](CJovDoc& w, const LegacyWorkspaceSettings&) {
        // The old documents are collected first because the loop below adds and closes documents,
        // which would disturb a walk over the workspace's list.
        std::vector<CCycloneDoc*> old;
        for (const auto& d : w.documents())
            if (auto* c = dynamic_cast<CCycloneDoc*>(d.get())) old.push_back(c);
        for (CCycloneDoc* c : old) {
            // Set ahead of the conversion, which hands model_key on to the chart.
            c->model_key = c->main_model_key;
            auto chart = make_document<CBarGraphDoc>(&w);
            chart->workspace = &w;
            if (c->block_type == kVoicBlock)
                chart->ConvertVoicFrom(*c);
            else
                chart->ConvertFrom(*c);
            // The chart takes over the identity and change time of the old results. This follows
            // the conversion so that nothing done there, Touch included, overrides them.
            chart->key = c->key;
            chart->main_model_key = c->main_model_key;
            chart->change_time = c->change_time;
            w.AddDocument(std::move(chart));
            // Closed last, as the lines above still read from it.
            w.CloseDocument(c);
        }
    });
}

}  // namespace jov

// Builds a small fault-tree formula from the input bytes and checks the cut-set code against
// a plain enumeration of every state: the top-event probability and the prime implicants
// (minimal cut sets) within a probability bound. The tail of the input is also given to the
// value-text check, which must never read outside it. A mismatch aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "faulttree/analysis/cut_sets.h"
#include "faulttree/convert/conversion.h"

namespace {

using namespace jov;
using namespace jov::ft;

// Once the input runs out, every further read gives 0, so even an empty input builds a complete
// formula. Reading moves p and n together, which leaves the unread tail for the text check at the
// end.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// Counts the true operands in t and decides the gate from that count alone; bit i of state is the
// truth of event i. The recursion ends because a gate's operands refer only to gates added before
// it.
bool eval(const FaultTreeFormula& f, const Operand& o, std::uint32_t state) {
    bool v;
    if (!o.is_gate) {
        v = (state >> o.index) & 1u;
    } else {
        const Gate& g = f.gates[static_cast<std::size_t>(o.index)];
        int t = 0;
        for (const Operand& x : g.operands) t += eval(f, x, state) ? 1 : 0;
        const int n = static_cast<int>(g.operands.size());
        switch (g.op) {
        case GateOp::kOr: v = t > 0; break;
        case GateOp::kAnd: v = t == n; break;
        case GateOp::kNot: v = t == 0; break;
        case GateOp::kXor: v = t % 2 == 1; break;
        case GateOp::kAtLeast: v = t >= g.count; break;
        default: v = t == g.count; break;
        }
    }
    return o.negated ? !v : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    FaultTreeFormula f;
    // One to six events keep the enumeration small: at most 64 states and 729 terms.
    const int n = 1 + in.next() % 6;
    for (int i = 0; i < n; ++i) f.add_event("E" + std::to_string(i), (in.next() % 11) / 10.0);
    const int gates = 1 + in.next() % 6;
    for (int g = 0; g < gates; ++g) {
        const std::uint8_t head = in.next();
        std::vector<Operand> ops;
        const int k = 1 + (head >> 4) % 3;
        for (int j = 0; j < k; ++j) {
            const std::uint8_t b = in.next();
            // The test g > 0 keeps b % g from dividing by zero, and the remainder names an earlier
            // gate, so no cycle can form. With g = 3, byte 0x85 (133) picks gate 1, not negated.
            Operand o = (g > 0 && (b & 0x80)) ? gate_operand(b % g) : event_operand(b % n);
            o.negated = (b & 0x40) != 0;
            ops.push_back(o);
        }
        GateOp op = static_cast<GateOp>(head % 6);
        if (op == GateOp::kNot) ops.resize(1);
        // Drawn after the resize above, so the count runs from 0 to the operands really kept; an
        // at-least gate is raised to 1.
        const std::int32_t count = static_cast<std::int32_t>(in.next() % (ops.size() + 1));
        f.add_gate("G" + std::to_string(g), op, ops, op == GateOp::kAtLeast ? std::max(count, 1) : count);
    }
    f.top = gate_operand(gates - 1);
    const double bound = (in.next() % 5) / 20.0;

    try {
        CutSetAnalysis a(f, CostUse::kNone);
        double p = 0.0;
        // The states exclude one another, so their probabilities simply add up.
        for (std::uint32_t s = 0; s < (1u << n); ++s) {
            if (!eval(f, f.top, s)) continue;
            double q = 1.0;
            for (int i = 0; i < n; ++i) q *= ((s >> i) & 1u) ? f.events[i].probability : 1.0 - f.events[i].probability;
            p += q;
        }
        if (std::fabs(a.top_probability() - p) > 1e-9) std::abort();

        // Prime implicants by enumeration of every term.
        std::set<std::pair<std::uint32_t, std::uint32_t>> want;
        // A term is an implicant when the top is true in every state that agrees with it, whatever
        // the events it leaves out do.
        auto implies = [&](std::uint32_t plus, std::uint32_t minus) {
            for (std::uint32_t s = 0; s < (1u << n); ++s)
                if ((s & plus) == plus && (s & minus) == 0 && !eval(f, f.top, s)) return false;
            return true;
        };
        std::uint32_t total = 1;
        for (int i = 0; i < n; ++i) total *= 3;
        // Each base-3 digit of code places one event: 0 absent, 1 plain, 2 negated. With two
        // events, code 5 gives minus = 1 and plus = 2.
        for (std::uint32_t code = 0; code < total; ++code) {
            std::uint32_t plus = 0, minus = 0, c = code;
            double q = 1.0;
            for (int i = 0; i < n; ++i, c /= 3) {
                if (c % 3 == 1) { plus |= 1u << i; q *= f.events[i].probability; }
                if (c % 3 == 2) { minus |= 1u << i; q *= 1.0 - f.events[i].probability; }
            }
            if (q < bound || !implies(plus, minus)) continue;
            bool prime = true;
            // Dropping one literal at a time is enough, since any longer term containing an
            // implicant is one too. The empty term has nothing to drop and stays prime.
            for (int i = 0; i < n && prime; ++i)
                if (((plus | minus) >> i) & 1u) prime = !implies(plus & ~(1u << i), minus & ~(1u << i));
            if (prime) want.emplace(plus, minus);
        }
        CutSetBounds b;
        b.probability = bound;
        std::set<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const FoundCutSet& s : a.list(a.prime_implicants(b), b)) {
            std::uint32_t plus = 0, minus = 0;
            // A literal's index counts within participants(), so it is mapped back to the event's
            // number before the sets are compared.
            for (const CutSetLiteral& l : s.literals)
                (l.negated ? minus : plus) |= 1u << a.participants()[static_cast<std::size_t>(l.index)];
            got.emplace(plus, minus);
        }
        if (got != want) std::abort();
    } catch (const JovError&) {
        // a formula the checks refuse
    }

    std::string text(reinterpret_cast<const char*>(in.p), in.n);
    (void)check_value_text(text);
    return 0;
}

// The rainbow document's section of its workspace-file block: inputs, decisions, policies and
// cells, and the set-up after reading.
#include "core/errors.h"
#include "results/sensitivity_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Reads and writes the rainbow's block in one routine, Serialize, whose store and load branches
// must stay in step field by field. The order is grid, decisions, policies, cells, because policy
// arrays are sized by the decisions and cells refer to policies by list position. Counts and
// positions from the file are checked against the bytes left or the list they point into, and a
// bad one throws. Once the cells are in, loading numbers the policies, works out the ranges and
// sets styles if there are none.
constexpr std::uint32_t kOldFileFlags = kSensTwoWay | kSensNoPolicyInfo;

[[noreturn]] void damaged(const char* what) {
    throw ArchiveError(ArchiveError::Kind::BadFormat, what);
}

// A count read from the archive that must fit the bytes left at `bytes_each` apiece.
std::int32_t read_count(Archive& ar, std::uint64_t bytes_each, const char* what) {
    const std::int32_t n = ar.ReadI32();
    // Dividing the bytes left, rather than multiplying the count, keeps the test free of overflow.
    // With bytes_each 0 only the sign is checked, and the caller must set its own upper bound.
    if (n < 0 || (bytes_each && static_cast<std::uint64_t>(n) > ar.remaining() / bytes_each))
        damaged(what);
    return n;
}

}  // namespace

void CSensDoc::SerializeStore(Archive& ar) {
    CGraphDoc::SerializeStore(ar);
    // A count of zero extra header words; SerializeLoad reads it and skips that many.
    ar.WriteU32(0);
}

void CSensDoc::SerializeLoad(Archive& ar) {
    CGraphDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    const std::uint32_t words = ar.ReadU32();
    // 4ull makes the product 64-bit: 0x40000000 words would wrap to 0 in 32 bits and pass the
    // test.
    if (4ull * words > ar.remaining()) damaged("header words past the end");
    ar.Skip(4ull * words);
}

void CSensDoc::Serialize(Archive& ar) {
    CGraphDoc::Serialize(ar);
    const int version = ar.format_version();
    const bool arrays = !(content_flags & kSensNoDecisions);
    if (ar.IsStoring()) {
        ar.WriteU32(rainbow_flags);
        // Axis 1 goes before axis 0, and the load loop must run the same way.
        for (int i = 1; i >= 0; --i) {
            ar.WriteI32(step_counts[i]);
            ar.WriteDouble(starts[i]);
            ar.WriteDouble(ends[i]);
            ar.WriteDouble(step_sizes[i]);
        }
        if (!IsTwoWay())
            for (double v : {ev_minimum, ev_maximum, ce_minimum, ce_maximum}) ar.WriteDouble(v);
        ar.WriteI32(initial_decision);
        ar.WriteI32(static_cast<std::int32_t>(decisions.size()));
        for (const PolicyDecision& d : decisions) {
            ar.Write(d.name.data(), kNameRecordBytes);
            ar.WriteI32(static_cast<std::int32_t>(d.alternatives.size()));
            for (const NameRecord& a : d.alternatives) ar.Write(a.data(), kNameRecordBytes);
        }
        ar.WriteI32(static_cast<std::int32_t>(policies.size()));
        for (const auto& p : policies) {
            // Last decision first, the EV arrays before the CE arrays. No lengths are written: the
            // loader takes them from the alternative counts, so each array must hold exactly one
            // value per alternative.
            if (arrays && !decisions.empty()) {
                for (std::size_t k = decisions.size(); k-- > 0;)
                    for (double v : p->ev[k]) ar.WriteDouble(v);
                if (HasCe())
                    for (std::size_t k = decisions.size(); k-- > 0;)
                        for (double v : p->ce[k]) ar.WriteDouble(v);
            }
            if (version >= 4) {
                ar.WriteU32(p->flags);
                ar.WriteI32(p->own_colour);
                ar.WriteI32(static_cast<std::int32_t>(p->label.size()));
                ar.Write(p->label.data(), p->label.size());
            }
        }
        if (step_counts[1] > 0)
            for (int r = step_counts[0]; r-- > 0;)
                for (int c = step_counts[1]; c-- > 0;) {
                    const SensCell& cell = Cell(r, c);
                    ar.WriteDouble(cell.ev);
                    if (HasCe()) ar.WriteDouble(cell.ce);
                    // The list position goes out rather than cell.number, which can hold a region
                    // colour shared by several policies.
                    ar.WriteI32(PolicyPosition(cell.policy));
                }
        return;
    }

    // Must come before the IsTwoWay test below: it makes so old a block two-way, so no value
    // ranges are read for it.
    if (version <= 1) content_flags |= kOldFileFlags;
    rainbow_flags = ar.ReadU32();
    std::int32_t steps[2];
    double s[2], e[2], sizes[2];
    for (int i = 1; i >= 0; --i) {
        steps[i] = ar.ReadI32();
        s[i] = ar.ReadDouble();
        e[i] = ar.ReadDouble();
        sizes[i] = ar.ReadDouble();
        if (steps[i] < 0) damaged("negative step count");
    }
    if (!IsTwoWay()) {
        ev_minimum = ar.ReadDouble();
        ev_maximum = ar.ReadDouble();
        ce_minimum = ar.ReadDouble();
        ce_maximum = ar.ReadDouble();
    }
    SetRanges(steps, s, e, sizes, static_cast<int>(content_flags & kSensHasCe));
    initial_decision = version >= 2 ? ar.ReadI32() : 0;
    const std::int32_t n = read_count(ar, kNameRecordBytes + 4, "decision count");
    decisions.assign(static_cast<std::size_t>(n), PolicyDecision{});
    for (PolicyDecision& d : decisions) {
        ar.Read(d.name.data(), kNameRecordBytes);
        const std::int32_t a = read_count(ar, kNameRecordBytes, "alternative count");
        d.alternatives.resize(static_cast<std::size_t>(a));
        for (NameRecord& r : d.alternatives) ar.Read(r.data(), kNameRecordBytes);
    }
    // With the flag set and no decisions, every index fails, since n is 0.
    if ((content_flags & kSensInitialDecision) && (initial_decision < 0 || initial_decision >= n))
        damaged("initial decision outside the decisions");
    // Rows without columns hold no cells, yet every loop over the grid would walk the rows and
    // read a cell of each; no run writes such a grid.
    if (step_counts[0] > 0 && step_counts[1] == 0) damaged("grid rows without columns");
    // Every policy came from a grid point, and the cells follow the policies.
    const std::uint64_t cell_bytes = HasCe() ? 20 : 12;
    // Two non-negative 32-bit counts cannot overflow a 64-bit product. A cell takes 8 bytes of EV,
    // 8 more with CE, and 4 of policy position, so a 100 by 50 grid with CE needs 100000 bytes.
    const std::uint64_t count = static_cast<std::uint64_t>(step_counts[0]) *
                                static_cast<std::uint64_t>(step_counts[1]);
    if (count > ar.remaining() / cell_bytes) damaged("cells past the end");
    // No size per policy is given because one can take no bytes at all (no arrays, before version
    // 4); the grid size bounds the count instead.
    const std::int32_t p = read_count(ar, 0, "policy count");
    if (static_cast<std::uint64_t>(p) > count) damaged("more policies than grid points");
    policies.clear();
    for (std::int32_t i = 0; i < p; ++i) {
        auto policy = std::make_unique<SensPolicy>();
        if (arrays && n > 0) {
            policy->ev.resize(static_cast<std::size_t>(n));
            if (HasCe()) policy->ce.resize(static_cast<std::size_t>(n));
            auto read_arrays = [&](std::vector<std::vector<double>>& into) {
                for (std::size_t k = into.size(); k-- > 0;) {
                    const std::size_t count = decisions[k].alternatives.size();
                    if (count > ar.remaining() / 8) damaged("policy past the end");
                    into[k].resize(count);
                    for (double& v : into[k]) v = ar.ReadDouble();
                }
            };
            read_arrays(policy->ev);
            if (HasCe()) read_arrays(policy->ce);
        }
        if (version >= 4) {
            policy->flags = ar.ReadU32();
            policy->own_colour = ar.ReadI32();
            const std::int32_t length = read_count(ar, 1, "label length");
            policy->label.resize(static_cast<std::size_t>(length));
            ar.Read(policy->label.data(), policy->label.size());
        }
        policy->number = i;
        policies.push_back(std::move(policy));
    }
    // Checked again because the policies have used up bytes since the first test.
    if (count > ar.remaining() / cell_bytes) damaged("cells past the end");
    AllocResults();
    for (int r = step_counts[0]; r-- > 0;)
        for (int c = step_counts[1]; c-- > 0;) {
            SensCell& cell = Cell(r, c);
            cell.ev = ar.ReadDouble();
            if (HasCe()) cell.ce = ar.ReadDouble();
            const std::int32_t position = ar.ReadI32();
            if (position < 0 || position >= p) damaged("cell policy outside the list");
            // The cell only borrows the policy; the list owns it and is complete by now.
            cell.policy = policies[static_cast<std::size_t>(position)].get();
            cell.number = cell.policy->number;
        }
    NumberPolicies();
    CalcRanges(0, nullptr, nullptr);
    // The scale is fixed to y_data_range as it stands after CalcRanges, so this must follow that
    // call.
    if (!IsTwoWay() && version < 4 && y_automatic) {
        y_scale[0] = y_data_range[0];
        y_scale[1] = y_data_range[1];
        y_automatic = 0;
    }
    if (styles.empty()) {
        series_count = static_cast<std::int32_t>(policies.size());
        ResetSeriesStyles(nullptr);
    }
    Touch();
}

}  // namespace jov

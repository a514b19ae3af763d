// Reads arbitrary bytes as the portfolio block of a workspace file, in each file version and
// with and without category codes. The read must succeed or be refused (never a crash, a read
// outside the bytes or a huge allocation); a block that reads is written again and that block
// reads back to the same database-link settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "platform/archive.h"
#include "portfolio/portfolio.h"
#include "portfolio/portfolio_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    error_state.batch_mode = 1;
    if (size < 1) return 0;
    const int version = 3 + data[0] % 3;
    const bool codes = (data[0] & 0x80) != 0;
    Portfolio p;
    try {
        Archive in(std::span<const std::uint8_t>(data + 1, size - 1), version);
        load_portfolio_block(p, in, version, codes);
    } catch (const JovError&) {
        return 0;
    } catch (const ArchiveError&) {
        return 0;
    }
    // Every group of the block was read with its elements, as the counts say.
    for (const PortfolioGroup* g = p.FirstGroup(); g; g = p.NextGroup(g)) {
        int n = 0;
        for (const PortfolioElement* e = p.FirstElement(g); e; e = p.NextElement(e, false)) ++n;
        if (n != g->ElementCount) std::abort();
    }
    std::vector<std::uint8_t> bytes;
    try {
        Archive out(version);
        store_portfolio_block(p, out, version);
        bytes = out.bytes();
    } catch (const JovError&) {
        return 0;  // a text the file held but the writer refuses (over 4095 bytes)
    }
    Portfolio again;
    Archive in(bytes, version);
    load_portfolio_block(again, in, version, true);
    if (in.remaining() != 0) std::abort();
    if (again.Database.dataSourceName != p.Database.dataSourceName || again.Key != p.Key ||
        again.GroupCount != p.GroupCount || again.GetGroupCount() != p.GroupCount ||
        again.AttributeNames != p.AttributeNames || again.Categories.Labels != p.Categories.Labels)
        std::abort();
    for (const PortfolioGroup *g = p.FirstGroup(), *h = again.FirstGroup(); g || h;
         g = p.NextGroup(g), h = again.NextGroup(h)) {
        if (!g || !h || g->ElementCount != h->ElementCount || g->Name != h->Name) std::abort();
        for (const PortfolioElement *e = p.FirstElement(g), *f = again.FirstElement(h); e || f;
             e = p.NextElement(e, false), f = again.NextElement(f, false))
            if (!e || !f || e->Source1 != f->Source1 || e->ProjectIDs != f->ProjectIDs) std::abort();
    }
    return 0;
}

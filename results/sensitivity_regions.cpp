// Colouring the policy regions of a rainbow that holds more than 224 distinct policies: each
// region (8-connected cells of one policy number) takes a colour that none of the regions it
// touches has, so that touching regions never share one.
#include <vector>

#include "results/sensitivity_document.h"

namespace jov {

namespace {

// Neighbour offsets in the order the regions are explored.
constexpr int kSteps[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
constexpr int kNoRegion = -1;

}  // namespace

void CSensDoc::ColourRegions() {
    const int rows = step_counts[0];
    const int columns = step_counts[1];
    if (rows <= 0 || columns <= 0 || cells.empty()) return;
    try {
        const std::size_t n = cells.size();
        auto index = [columns](int r, int c) {
            return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                   static_cast<std::size_t>(c);
        };
        auto number = [&](std::size_t i) { return cells[i].policy ? cells[i].policy->number : -1; };
        // Regions in scan order of their first cell, found with an explicit stack; for each,
        // the regions it touches.
        std::vector<int> region(n, kNoRegion);
        std::vector<std::vector<int>> touching;
        std::vector<std::size_t> stack;
        int regions = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const std::size_t start = index(r, c);
                if (region[start] != kNoRegion) continue;
                const int id = regions++;
                region[start] = id;
                stack.assign(1, start);
                while (!stack.empty()) {
                    const std::size_t at = stack.back();
                    stack.pop_back();
                    const int ar = static_cast<int>(at / static_cast<std::size_t>(columns));
                    const int ac = static_cast<int>(at % static_cast<std::size_t>(columns));
                    for (const auto& step : kSteps) {
                        const int nr = ar + step[0], nc = ac + step[1];
                        if (nr < 0 || nr >= rows || nc < 0 || nc >= columns) continue;
                        const std::size_t next = index(nr, nc);
                        if (number(next) != number(start) || region[next] != kNoRegion) continue;
                        region[next] = id;
                        stack.push_back(next);
                    }
                }
            }
        touching.assign(static_cast<std::size_t>(regions), {});
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const int own = region[index(r, c)];
                for (const auto& step : kSteps) {
                    const int nr = r + step[0], nc = c + step[1];
                    if (nr < 0 || nr >= rows || nc < 0 || nc >= columns) continue;
                    const int other = region[index(nr, nc)];
                    if (other != own) touching[static_cast<std::size_t>(own)].push_back(other);
                }
            }
        // Colours in region order; the counter carries over from one region to the next. A
        // region whose neighbours hold every colour keeps the colour the search started at.
        std::vector<int> colour(static_cast<std::size_t>(regions), kNoRegion);
        int counter = 0;
        for (int id = 0; id < regions; ++id) {
            auto free = [&](int candidate) {
                for (int other : touching[static_cast<std::size_t>(id)])
                    if (colour[static_cast<std::size_t>(other)] == candidate) return false;
                return true;
            };
            const int first = counter;
            while (!free(counter)) {
                counter = (counter + 1) % kRegionColours;
                if (counter == first) break;
            }
            colour[static_cast<std::size_t>(id)] = counter;
        }
        for (std::size_t i = 0; i < n; ++i) cells[i].number = colour[static_cast<std::size_t>(region[i])];
    } catch (const std::bad_alloc&) {
        // The cells keep their policy numbers; the colours stay shared.
        for (SensCell& c : cells)
            if (c.policy) c.number = c.policy->number;
    }
}

}  // namespace jov

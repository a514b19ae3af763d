// The portfolio roll-up (a program per column, compiled and run by fast sequence evaluation):
// n = 10, 100 and 500 projects of 50 outcomes each over 6 columns, timed beside a plain
// convolution loop over the same projects (outcomes on a whole-number grid, the sum's
// probabilities kept in a dense array indexed by the total) run in the same process. The
// roll-up's time should grow about linearly with n.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/errors.h"
#include "portfolio/portfolio.h"
#include "runs/portfolio_run.h"
#include "runs/risk_profile.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

// The workspace this program keeps open.
WorkspacePlace open_workspace;
WorkspaceHolder workspaces(open_workspace);
using Clock = std::chrono::steady_clock;

constexpr int kOutcomes = 50, kColumns = 6;

struct Project {
    std::vector<int> values;
    std::vector<double> probabilities;
};

std::vector<Project> make_projects(int n) {
    std::mt19937 rng(42);
    std::vector<Project> out(static_cast<std::size_t>(n));
    for (Project& p : out) {
        double sum = 0;
        for (int j = 0; j < kOutcomes; ++j) {
            p.values.push_back(j * 3 + static_cast<int>(rng() % 3));
            p.probabilities.push_back(1.0 + rng() % 100);
            sum += p.probabilities.back();
        }
        for (double& q : p.probabilities) q /= sum;
    }
    return out;
}

// The plain loop: the sum's distribution over every whole-number total, one project at a time.
double plain_convolution(const std::vector<Project>& projects) {
    std::vector<double> total{1.0};
    for (const Project& p : projects) {
        std::vector<double> next(total.size() + static_cast<std::size_t>(kOutcomes * 3 + 3), 0.0);
        for (std::size_t t = 0; t < total.size(); ++t)
            if (total[t] != 0.0)
                for (int j = 0; j < kOutcomes; ++j)
                    next[t + static_cast<std::size_t>(p.values[static_cast<std::size_t>(j)])] +=
                        total[t] * p.probabilities[static_cast<std::size_t>(j)];
        total.swap(next);
    }
    double mean = 0;
    for (std::size_t t = 0; t < total.size(); ++t) mean += static_cast<double>(t) * total[t];
    return mean;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    fixture::install_run_parts();
    error_state.batch_mode = 1;  // no box waits for an answer
    workspaces.OpenNew();
    const Portfolio settings;
    std::printf("%6s %12s %12s %8s %14s\n", "n", "roll-up s", "plain s", "ratio", "roll-up s / n");
    for (int n : {10, 100, 500}) {
        const std::vector<Project> projects = make_projects(n);
        ProfileTable table;
        table.projects = n;
        table.A = kColumns - 1;
        table.rows.assign(static_cast<std::size_t>(n), std::vector<ProfileCell>(kColumns));
        for (int i = 0; i < n; ++i) {
            const Project& p = projects[static_cast<std::size_t>(i)];
            std::vector<ProfilePoint> points;
            for (int j = 0; j < kOutcomes; ++j) {
                const double v = p.values[static_cast<std::size_t>(j)];
                points.push_back({v, p.probabilities[static_cast<std::size_t>(j)], v});
            }
            const auto block = write_risk_profile_data(points, 0.0, true);
            for (ProfileCell& c : table.rows[static_cast<std::size_t>(i)]) c.ev = block;
        }
        auto start = Clock::now();
        if (!run_portfolio(table, false, settings)) return 1;
        const double rollup = seconds_since(start);
        start = Clock::now();
        double mean = 0;
        for (int c = 0; c < kColumns; ++c) mean += plain_convolution(projects);
        const double plain = seconds_since(start);
        std::printf("%6d %12.4f %12.4f %8.3f %14.6f   (mean %.3f)\n", n, rollup, plain, rollup / plain, rollup / n,
                    mean / kColumns);
    }
    workspaces.Close();
    return 0;
}

// Moment matching: time per reduction and largest error, for every distribution family on two
// to six states.
//
// The moments come from the built distribution-moment library, as in a model. The reference
// is the Gauss rule of the family's exact moments (closed forms in long double), found by an
// independent route: the Chebyshev algorithm for the recurrence coefficients and bisection
// on the Jacobi matrix. Counters: point_err, the largest distance of a point from its
// reference in standard deviations; prob_err, the largest difference of a probability.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/moments.h"
#include "tests/distlib/closed_forms.h"
#include "tests/distlib/nadis_library.h"

namespace {

using jov::testing::family_cases;
using jov::testing::FamilyCase;
using jov::testing::NadisLibrary;
using Real = long double;

struct Rule {
    std::vector<Real> points;
    std::vector<Real> probabilities;
    Real sd = 0;
};

// Gauss rule of n points from the exact raw moments of a family.
Rule reference_rule(const FamilyCase& family, int n) {
    const int count = 2 * n;
    std::vector<Real> raw(count);
    for (int k = 0; k < count; ++k) raw[k] = k == 0 ? 1 : family.moment(k);
    const Real mean = raw[1];
    std::vector<Real> mu(count);  // moments about the mean
    for (int k = 0; k < count; ++k) {
        Real sum = 0;
        Real c = 1;  // C(k, j)
        for (int j = 0; j <= k; ++j) {
            sum += c * raw[j] * std::pow(-mean, k - j);
            c = c * (k - j) / (j + 1);
        }
        mu[k] = sum;
    }
    const Real sd = std::sqrt(mu[2]);
    for (int k = 0; k < count; ++k) mu[k] /= std::pow(sd, k);

    // Chebyshev algorithm: recurrence coefficients alpha, beta of the orthogonal polynomials.
    std::vector<Real> alpha(n), beta(n);
    std::vector<Real> previous(count, 0), current(mu), next(count, 0);
    alpha[0] = mu[1] / mu[0];
    beta[0] = mu[0];
    for (int k = 1; k < n; ++k) {
        for (int l = k; l < count - k; ++l)
            next[l] = current[l + 1] - alpha[k - 1] * current[l] - beta[k - 1] * previous[l];
        alpha[k] = next[k + 1] / next[k] - current[k] / current[k - 1];
        beta[k] = next[k] / current[k - 1];
        previous = current;
        current = next;
    }

    // Eigenvalues of the Jacobi matrix by bisection on Sturm counts.
    auto below = [&](Real x) {  // number of eigenvalues below x
        int negatives = 0;
        Real q = 1;
        for (int i = 0; i < n; ++i) {
            q = alpha[i] - x - (i > 0 ? beta[i] / q : 0);
            if (q == 0) q = 1e-300L;
            if (q < 0) ++negatives;
        }
        return negatives;
    };
    Real bound = 0;
    for (int i = 0; i < n; ++i)
        bound = std::max(bound, std::fabs(alpha[i]) + (i > 0 ? std::sqrt(beta[i]) : 0) +
                                    (i + 1 < n ? std::sqrt(beta[i + 1]) : 0));
    Rule rule;
    rule.sd = sd;
    for (int i = 0; i < n; ++i) {
        Real lo = -bound - 1, hi = bound + 1;
        for (int step = 0; step < 200; ++step) {
            const Real mid = (lo + hi) / 2;
            (below(mid) > i ? hi : lo) = mid;
        }
        const Real t = (lo + hi) / 2;
        // Weight: 1 / sum of the squared orthonormal polynomials at the point.
        Real p_prev = 0, p = 1 / std::sqrt(beta[0]), sum = p * p;
        for (int k = 0; k + 1 < n; ++k) {
            const Real p_next = ((t - alpha[k]) * p - (k > 0 ? std::sqrt(beta[k]) : 0) * p_prev) /
                                std::sqrt(beta[k + 1]);
            p_prev = p;
            p = p_next;
            sum += p * p;
        }
        rule.points.push_back(mean + sd * t);
        rule.probabilities.push_back(1 / sum);
    }
    return rule;
}

void BM_Reduction(benchmark::State& state) {
    static const std::vector<FamilyCase> families = family_cases();
    const FamilyCase& family = families[state.range(0)];
    const int n = static_cast<int>(state.range(1));
    state.SetLabel(family.name);
    jov::error_state.batch_mode = 1;

    const std::vector<double> moments =
        NadisLibrary::get().moments(family.ordinal, n, family.parameters);
    double p[jov::kMaxReducedStates];
    double x[jov::kMaxReducedStates];
    for (auto _ : state) {
        try {
            jov::reduce_by_moments(n, moments.data(), nullptr, p, x);
        } catch (const jov::JovError& error) {
            state.SkipWithError(error.text().c_str());
            return;
        }
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(x);
    }

    const Rule reference = reference_rule(family, n);
    Real point_error = 0;
    Real probability_error = 0;
    for (int i = 0; i < n; ++i) {
        point_error = std::max(point_error, std::fabs(x[i] - reference.points[i]) / reference.sd);
        probability_error =
            std::max(probability_error, std::fabs(p[i] - reference.probabilities[i]));
    }
    state.counters["point_err"] = static_cast<double>(point_error);
    state.counters["prob_err"] = static_cast<double>(probability_error);
}

void all_families(benchmark::internal::Benchmark* b) {
    const int count = static_cast<int>(family_cases().size());
    for (int f = 0; f < count; ++f)
        for (int n = jov::kMinReducedStates; n <= jov::kMaxReducedStates; ++n) b->Args({f, n});
}

BENCHMARK(BM_Reduction)->Apply(all_families);

}  // namespace

BENCHMARK_MAIN();

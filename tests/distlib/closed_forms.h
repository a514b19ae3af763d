// Raw moments of the 21 distribution families in closed form, computed in long double, for
// a set of parameters of each family: the reference for the moment library and the reduction.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace jov::testing {

using Real = long double;

// Uses k! = Gamma(k + 1), so factorial(0) is 1 and factorial(4) is Gamma(5) = 24.
inline Real factorial(int k) { return std::tgamma(Real(k + 1)); }

// Multiplies and divides in turn: after step i the value is the whole number C(n - k + i, i), so
// it stays small. choose(5, 2) goes 1, 4, 10; k = 0 skips the loop and gives 1.
inline Real choose(int n, int k) {
    Real c = 1;
    for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
}

// E[X^k] of a distribution on 0, 1, 2, ... from its probabilities, summed until the tail is
// negligible.
inline Real discrete_moment(int k, int first, const std::function<Real(int)>& pmf) {
    // For k = 0 the result is the total probability, and pow(0, 0) = 1 lets a term at x = 0 count
    // in it.
    Real sum = 0;
    for (int x = first; x < first + 20000; ++x) {
        const Real term = pmf(x) * std::pow(Real(x), k);
        sum += term;
        // The first 50 terms are exempt, so small terms before the peak cannot end the sum early.
        // For geometric(0.3) and k = 0 the sum stops after about 190 terms; the loop bound of
        // 20000 ends a sum whose tail falls too slowly.
        if (x > first + 50 && term < sum * 1e-30L) break;
    }
    return sum;
}

// Moments of the standard logistic distribution: 2 j! (1 - 2^(1-j)) zeta(j) for even j.
inline Real standard_logistic_moment(int j) {
    // The general formula would give 0 here, because zeta[0] is only a filler.
    if (j == 0) return 1;
    // The density is symmetric about 0, so the odd moments vanish.
    if (j % 2 == 1) return 0;
    const Real pi = 3.141592653589793238462643383279502884L;
    // Indexed by j itself, with zeros in the slots the early returns keep from being read. The
    // last entry is for 10, which is the highest order this function can be asked for.
    const Real zeta[] = {0,
                         0,
                         pi * pi / 6,
                         0,
                         std::pow(pi, 4) / 90,
                         0,
                         std::pow(pi, 6) / 945,
                         0,
                         std::pow(pi, 8) / 9450,
                         0,
                         std::pow(pi, 10) / 93555};
    // For j = 2 this is 2 x 2 x (1 - 1/2) x pi^2 / 6 = pi^2 / 3, the variance of the standard
    // logistic.
    return 2 * factorial(j) * (1 - std::pow(Real(2), 1 - j)) * zeta[j];
}

// One parameter set with its reference moments. The parameters stand here as doubles and again as
// long double literals inside the moment function, so a change to one must be made in the other.
struct FamilyCase {
    const char* name;
    // Family number, as call_moment_function takes it. It is no unique key: 15 and 18 each have
    // two rows.
    int ordinal;
    std::vector<double> parameters;
    double tolerance;  // relative
    // Gives E[X^k] for k from 0 up, where k = 0 must give 1.
    std::function<Real(int k)> moment;
};

inline std::vector<FamilyCase> family_cases() {
    const Real pi = 3.141592653589793238462643383279502884L;
    return {
        {"normal(2,1.5)",
         1,
         {2, 1.5},
         1e-13,
         [](int k) {
             // E[X^k] = mu E[X^(k-1)] + (k-1) sigma^2 E[X^(k-2)]
             Real m0 = 1, m1 = 2;
             // The loop below starts at j = 2, so k = 1 falls through to m1, the mean.
             if (k == 0) return m0;
             for (int j = 2; j <= k; ++j) {
                 // 2 is the mean and 2.25 is 1.5 squared. For j = 2 this gives 2 x 2 + 1 x 2.25 x
                 // 1 = 6.25, the mean squared plus the variance.
                 const Real next = 2 * m1 + (j - 1) * 2.25L * m0;
                 m0 = m1;
                 m1 = next;
             }
             return m1;
         }},
        {"lognormal(0.1,0.4)",
         2,
         {0.1, 0.4},
         1e-13,
         [](int k) { return std::exp(k * 0.1L + k * k * 0.16L / 2); }},
        {"beta(2,5): shapes 2 and 3",
         3,
         {2, 5},
         1e-13,
         [](int k) {
             // The second parameter is the sum of the two shapes. For k = 1 the quotient is 2 x 24
             // / (1 x 120) = 0.4, which is 2 / 5.
             return std::tgamma(2.0L + k) * std::tgamma(5.0L) /
                    (std::tgamma(2.0L) * std::tgamma(5.0L + k));
         }},
        {"geometric(0.3)",
         4,
         {0.3},
         1e-12,
         [](int k) {
             // Counts trials up to the first success, so the support starts at 1 and the mean is 1
             // / 0.3.
             return discrete_moment(k, 1, [](int x) { return 0.3L * std::pow(0.7L, x - 1); });
         }},
        {"binomial(20,0.4)",
         5,
         {20, 0.4},
         1e-12,
         [](int k) {
             // The support is finite, so the plain sum over 0 to 20 is complete and needs no tail
             // rule.
             Real sum = 0;
             for (int x = 0; x <= 20; ++x)
                 sum += choose(20, x) * std::pow(0.4L, x) * std::pow(0.6L, 20 - x) *
                        std::pow(Real(x), k);
             return sum;
         }},
        {"poisson(4)",
         6,
         {4},
         1e-12,
         [](int k) {
             // Built from logarithms, so neither 4^x nor x! has to be formed for a large x.
             return discrete_moment(k, 0, [](int x) {
                 return std::exp(-4.0L + x * std::log(4.0L) - std::lgamma(x + 1.0L));
             });
         }},
        {"xpascal(3,0.4)",
         7,
         {3, 0.4},
         1e-12,
         [](int k) {
             // Counts trials up to the third success, so nothing lies below 3. At x = 3 the
             // probability is 1 x 0.4^3 = 0.064.
             return discrete_moment(k, 3, [](int x) {
                 return choose(x - 1, 2) * std::pow(0.4L, 3) * std::pow(0.6L, x - 3);
             });
         }},
        {"negativeBinomial(3,0.4)",
         8,
         {3, 0.4},
         1e-12,
         [](int k) {
             // Counts only the failures before the third success: the xpascal variable less 3. Its
             // probability at 0 is the same 0.064.
             return discrete_moment(k, 0, [](int x) {
                 return choose(x + 2, x) * std::pow(0.4L, 3) * std::pow(0.6L, x);
             });
         }},
        {"uniform(2,5)",
         9,
         {2, 5},
         1e-13,
         [](int k) { return (std::pow(5.0L, k + 1) - std::pow(2.0L, k + 1)) / ((k + 1) * 3.0L); }},
        {"exponential(2)", 10, {2}, 1e-13, [](int k) { return factorial(k) / std::pow(2.0L, k); }},
        {"hyperexponential(0.3,2)",
         11,
         {0.3, 2},
         1e-13,
         [](int k) {
             // rate 2 p 2 with probability p, rate 2 (1 - p) 2 otherwise
             return 0.3L * factorial(k) / std::pow(1.2L, k) +
                    0.7L * factorial(k) / std::pow(2.8L, k);
         }},
        {"gamma(2.5,1.5)",
         12,
         {2.5, 1.5},
         1e-13,
         [](int k) { return std::tgamma(2.5L + k) / (std::tgamma(2.5L) * std::pow(1.5L, k)); }},
        {"erlang(3,2)",
         13,
         {3, 2},
         1e-13,
         [](int k) { return std::tgamma(3.0L + k) / (std::tgamma(3.0L) * std::pow(6.0L, k)); }},
        {"chiSquare(4,1.5)",
         14,
         {4, 1.5},
         1e-13,
         [](int k) {
             // Sum of four squared normals of standard deviation 1.5: for k = 1 it gives 2.25 x 2
             // x 2 = 9 = 4 x 2.25.
             return std::pow(1.5L, 2 * k) * std::pow(2.0L, k) * std::tgamma(2.0L + k) /
                    std::tgamma(2.0L);
         }},
        {"weibull(2,3): 3 is the scale",
         15,
         {2, 3},
         1e-13,
         [](int k) { return std::pow(3.0L, k) * std::tgamma(1 + k / 2.0L); }},
        {"weibull(1,0.5): exponential of mean 0.5",
         15,
         {1, 0.5},
         1e-13,
         [](int k) { return factorial(k) * std::pow(0.5L, k); }},
        {"laplace(1,0.5)",
         16,
         {1, 0.5},
         1e-13,
         [](int k) {
             // Expands (1 + Y)^k with Y centred on 0. The last factor is 1 for even j and 0 for
             // odd j, so for k = 2 the sum is 1 + 0.25 x 2 = 1.5.
             Real sum = 0;
             for (int j = 0; j <= k; ++j)
                 sum += choose(k, j) * std::pow(1.0L, k - j) * std::pow(0.5L, j) * factorial(j) *
                        (1 + (j % 2 ? -1 : 1)) / 2;
             return sum;
         }},
        {"logistic(2,-3): 2x - 3 standard logistic",
         17,
         {2, -3},
         1e-13,
         [](int k) {
             // Expands (1.5 + L / 2)^k with L standard logistic, which is 2X - 3 = L solved for X.
             // The zeta table limits k to 10.
             Real sum = 0;
             for (int j = 0; j <= k; ++j)
                 sum += choose(k, j) * std::pow(1.5L, k - j) * standard_logistic_moment(j) /
                        std::pow(2.0L, j);
             return sum;
         }},
        {"chi(3,2)",
         18,
         {3, 2},
         1e-13,
         [](int k) {
             // The sum of squares is divided by its 3 degrees of freedom before the root, so the
             // second moment is the scale squared: 4 x 2/3 x 1.5 = 4.
             return std::pow(2.0L, k) * std::pow(2.0L / 3, k / 2.0L) * std::tgamma((3.0L + k) / 2) /
                    std::tgamma(1.5L);
         }},
        {"chi(50,1): narrow, far from zero",
         18,
         {50, 1},
         1e-13,
         [](int k) {
             // For k = 2 this is 2/50 x 25 = 1, with the mean just below 1.
             return std::pow(2.0L / 50, k / 2.0L) * std::tgamma((50.0L + k) / 2) /
                    std::tgamma(25.0L);
         }},
        {"rayleigh(2)",
         19,
         {2},
         1e-13,
         [](int k) {
             // For k = 2 this is 4 x 2 x 1 = 8, twice the parameter squared.
             return std::pow(2.0L, k) * std::pow(2.0L, k / 2.0L) * std::tgamma(1 + k / 2.0L);
         }},
        {"maxwell(2)",
         20,
         {2},
         1e-13,
         [pi](int k) {
             // For k = 0 the factors cancel to 1. For k = 2 the result is 6, or 1.5 times the
             // parameter squared, which fixes how the parameter scales X.
             return 2 / std::sqrt(pi) * std::tgamma((k + 3) / 2.0L) * std::pow(2.0L, k);
         }},
        {"triangular(0,10,3)",
         21,
         {0, 10, 3},
         1e-13,
         [](int k) {
             // density 2 (x - a) / ((b - a)(c - a)) on [a, c] and 2 (b - x) / ((b - a)(b - c)) on
             // [c, b]
             const Real a = 0, b = 10, c = 3;
             // Integral of x^e from lo to hi; both halves of the density reduce to two of these.
             auto power_integral = [](Real lo, Real hi, int e) {
                 return (std::pow(hi, e + 1) - std::pow(lo, e + 1)) / (e + 1);
             };
             // (x - a) x^k is split into x^(k+1) and a x^k; the right side does the same with (b -
             // x).
             const Real left = power_integral(a, c, k + 1) - a * power_integral(a, c, k);
             const Real right = b * power_integral(c, b, k) - power_integral(c, b, k + 1);
             // For k = 0, left is 4.5 and right 24.5, giving 9/30 + 49/70 = 0.3 + 0.7 = 1. The
             // mode must lie strictly between the ends, or one divisor is 0.
             return 2 * left / ((b - a) * (c - a)) + 2 * right / ((b - a) * (b - c));
         }},
    };
}

}  // namespace jov::testing

// Moment matching: raw moments to the points and probabilities of a discrete distribution.
//
// The raw moments are first taken about a centre and divided by powers of a scale, in long
// double: about the mean and by the standard deviation when the points are to be found, about
// the middle of the prescribed points and by their half-range otherwise. Each of these
// moments carries a bound on what the rounding of the raw moments can do to it.
//
// Points are found by the Golub-Welsch method: the Cholesky factor of the Hankel matrix of
// the standardised moments gives the three-term recurrence of the orthogonal polynomials,
// whose Jacobi matrix has the points as eigenvalues and the probabilities as the squared
// first components of its eigenvectors. The Cholesky factor exists only for moments that a
// distribution of at least n points has. A Newton step on the moment equations then polishes
// the result, and the inverse Jacobian of those equations turns the moment bounds (plus what
// the result still misses) into bounds on the points and probabilities; a result that these
// bounds do not pin down is refused.

#include "engine/moments.h"

#include <cfloat>
#include <cmath>

#include "core/errors.h"
#include "engine/run_context.h"

namespace jov {
namespace {

using Real = long double;

constexpr int kMaxPoints = kMaxReducedStates;
constexpr int kMaxMoments = 2 * kMaxPoints;

// Relative accuracy assumed for the raw moments handed in: a few roundings of a double.
constexpr Real kMomentAccuracy = 4 * DBL_EPSILON;
// Largest effect of that rounding tolerated on a point, in units of the scale (standard
// deviations), and on a probability. The bounds add up the worst case of every rounding;
// the errors met in practice are one or two orders of magnitude below them.
constexpr Real kPointTolerance = 1e-3L;
constexpr Real kProbabilityTolerance = 1e-3L;
// Iteration limit of the eigenvalue solver, per eigenvalue.
constexpr int kMaxEigenIterations = 60;

const char kUnableText[] = "Unable to generate distribution.";

[[noreturn]] void refuse() { raise_error_text(kUnableText); }

bool is_finite(Real x) { return std::isfinite(x); }

struct BinomialTable {
    Real c[kMaxMoments][kMaxMoments] = {};
};

constexpr BinomialTable make_binomials() {
    BinomialTable t;
    for (int k = 0; k < kMaxMoments; ++k) {
        t.c[k][0] = 1;
        for (int j = 1; j <= k; ++j) t.c[k][j] = t.c[k - 1][j - 1] + t.c[k - 1][j];
    }
    return t;
}

constexpr BinomialTable kBinomials = make_binomials();

// Moments about `centre`, divided by scale^k, with bounds on their rounding errors.
struct ScaledMoments {
    int count = 0;
    Real value[kMaxMoments] = {};
    Real bound[kMaxMoments] = {};
};

// a[0 .. count-1]: raw moments divided by the total probability (a[0] = 1).
ScaledMoments shift_and_scale(int count, const Real* a, Real centre, Real scale) {
    ScaledMoments s;
    s.count = count;
    Real power[kMaxMoments];  // (-centre)^k
    power[0] = 1;
    for (int k = 1; k < count; ++k) power[k] = power[k - 1] * -centre;
    Real scale_power = 1;  // scale^-k
    for (int k = 0; k < count; ++k) {
        Real sum = 0;
        Real magnitude = 0;
        for (int j = 0; j <= k; ++j) {
            const Real term = kBinomials.c[k][j] * a[j] * power[k - j];
            sum += term;
            magnitude += std::fabs(term);
        }
        s.value[k] = sum * scale_power;
        s.bound[k] = kMomentAccuracy * magnitude * scale_power;
        scale_power /= scale;
    }
    return s;
}

// Square matrix of at most 2n unknowns.
struct Matrix {
    int size = 0;
    Real a[kMaxMoments][kMaxMoments] = {};
};

// Inverse by Gauss-Jordan elimination with partial pivoting; false when singular.
bool invert(const Matrix& m, Matrix& inverse) {
    const int n = m.size;
    Matrix work = m;
    inverse.size = n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) inverse.a[i][j] = (i == j) ? 1 : 0;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(work.a[row][col]) > std::fabs(work.a[pivot][col])) pivot = row;
        const Real p = work.a[pivot][col];
        if (p == 0 || !is_finite(p)) return false;
        if (pivot != col) {
            for (int j = 0; j < n; ++j) {
                std::swap(work.a[pivot][j], work.a[col][j]);
                std::swap(inverse.a[pivot][j], inverse.a[col][j]);
            }
        }
        // Columns left of `col` of the working matrix are already zero.
        const Real reciprocal = 1 / p;
        for (int j = col; j < n; ++j) work.a[col][j] *= reciprocal;
        for (int j = 0; j < n; ++j) inverse.a[col][j] *= reciprocal;
        for (int row = 0; row < n; ++row) {
            if (row == col) continue;
            const Real f = work.a[row][col];
            if (f == 0) continue;
            for (int j = col; j < n; ++j) work.a[row][j] -= f * work.a[col][j];
            for (int j = 0; j < n; ++j) inverse.a[row][j] -= f * inverse.a[col][j];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!is_finite(inverse.a[i][j])) return false;
    return true;
}

// Eigenvalues of the symmetric tridiagonal matrix with diagonal d and off-diagonal e (e[i]
// joins i and i + 1), by the implicit QL method, and the first component of each unit
// eigenvector. False when the iteration does not settle.
bool tridiagonal_eigen(int n, Real* d, Real* e, Real* first) {
    for (int i = 0; i < n; ++i) first[i] = (i == 0) ? 1 : 0;
    e[n - 1] = 0;
    for (int l = 0; l < n; ++l) {
        int iterations = 0;
        int m;
        do {
            for (m = l; m < n - 1; ++m) {
                const Real dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) <= LDBL_EPSILON * dd) break;
            }
            if (m == l) break;
            if (++iterations > kMaxEigenIterations) return false;
            Real g = (d[l + 1] - d[l]) / (2 * e[l]);
            Real r = std::sqrt(g * g + 1);
            g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
            Real s = 1;
            Real c = 1;
            Real p = 0;
            int i;
            bool deflated = false;
            for (i = m - 1; i >= l; --i) {
                Real f = s * e[i];
                const Real b = c * e[i];
                r = std::sqrt(f * f + g * g);
                e[i + 1] = r;
                if (r == 0) {
                    d[i + 1] -= p;
                    e[m] = 0;
                    deflated = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                f = first[i + 1];
                first[i + 1] = s * first[i] + c * f;
                first[i] = c * first[i] - s * f;
            }
            if (deflated) continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0;
        } while (m != l);
    }
    for (int i = 0; i < n; ++i)
        if (!is_finite(d[i]) || !is_finite(first[i])) return false;
    return true;
}

// The n-point Gauss rule of the standardised moments z[0 .. 2n-1]: points t ascending and
// weights w summing to z[0]. False when the moments belong to no distribution of n or more
// points, or the solver fails.
bool gauss_rule(int n, const Real* z, Real* t, Real* w) {
    // Upper Cholesky factor of the Hankel matrix H[i][j] = z[i + j], i, j = 0 .. n; its last
    // diagonal entry (which needs z[2n]) is not used.
    Real r[kMaxPoints + 1][kMaxPoints + 1] = {};
    for (int i = 0; i < n; ++i) {
        Real d = z[2 * i];
        for (int k = 0; k < i; ++k) d -= r[k][i] * r[k][i];
        if (!(d > 0) || !is_finite(d)) return false;
        r[i][i] = std::sqrt(d);
        for (int j = i + 1; j <= n; ++j) {
            Real v = z[i + j];
            for (int k = 0; k < i; ++k) v -= r[k][i] * r[k][j];
            r[i][j] = v / r[i][i];
        }
    }
    Real diagonal[kMaxPoints];
    Real off[kMaxPoints];
    for (int j = 0; j < n; ++j) {
        diagonal[j] = r[j][j + 1] / r[j][j] - (j > 0 ? r[j - 1][j] / r[j - 1][j - 1] : 0);
        off[j] = (j + 1 < n) ? r[j + 1][j + 1] / r[j][j] : 0;
    }
    Real first[kMaxPoints];
    if (!tridiagonal_eigen(n, diagonal, off, first)) return false;
    for (int i = 0; i < n; ++i) {
        t[i] = diagonal[i];
        w[i] = z[0] * first[i] * first[i];
    }
    // Ascending points (insertion sort, n <= 6).
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && t[j] < t[j - 1]; --j) {
            std::swap(t[j], t[j - 1]);
            std::swap(w[j], w[j - 1]);
        }
    return true;
}

// Jacobian of the moment equations F_k = sum_i w_i t_i^k (k = 0 .. 2n-1) in the unknowns
// w_0 .. w_(n-1), t_0 .. t_(n-1); also the residuals F_k - z_k.
void moment_equations(int n, const Real* t, const Real* w, const Real* z, Matrix& jacobian,
                      Real* residual) {
    const int count = 2 * n;
    jacobian.size = count;
    for (int k = 0; k < count; ++k) residual[k] = -z[k];
    for (int i = 0; i < n; ++i) {
        Real power = 1;           // t^k
        Real previous_power = 0;  // t^(k-1)
        for (int k = 0; k < count; ++k) {
            jacobian.a[k][i] = power;
            jacobian.a[k][n + i] = k * w[i] * previous_power;
            residual[k] += w[i] * power;
            previous_power = power;
            power *= t[i];
        }
    }
}

// Bounds on the unknowns from bounds on the right-hand side: |inverse| times bound.
void propagate(const Matrix& inverse, const Real* bound, Real* out) {
    for (int i = 0; i < inverse.size; ++i) {
        Real sum = 0;
        for (int k = 0; k < inverse.size; ++k) sum += std::fabs(inverse.a[i][k]) * bound[k];
        out[i] = sum;
    }
}

// Points and probabilities (for a total of 1) of the standardised moments, polished and
// checked. Refuses when they are not pinned down.
void solve_points(int n, const ScaledMoments& s, Real* t, Real* w) {
    if (!gauss_rule(n, s.value, t, w)) refuse();
    Matrix jacobian;
    Matrix inverse;
    Real residual[kMaxMoments];
    // One Newton step on the moment equations removes what the eigenvalue solver lost.
    moment_equations(n, t, w, s.value, jacobian, residual);
    if (!invert(jacobian, inverse)) refuse();
    for (int i = 0; i < 2 * n; ++i) {
        Real step = 0;
        for (int k = 0; k < 2 * n; ++k) step += inverse.a[i][k] * residual[k];
        if (i < n)
            w[i] -= step;
        else
            t[i - n] -= step;
    }
    // The step is tiny: the inverse at the start still maps the bounds.
    moment_equations(n, t, w, s.value, jacobian, residual);
    Real bound[kMaxMoments];
    for (int k = 0; k < 2 * n; ++k) bound[k] = s.bound[k] + std::fabs(residual[k]);
    Real spread[kMaxMoments];
    propagate(inverse, bound, spread);
    for (int i = 0; i < n; ++i) {
        if (!is_finite(t[i]) || !is_finite(w[i])) refuse();
        if (!(spread[i] <= kProbabilityTolerance) || !(spread[n + i] <= kPointTolerance)) refuse();
        if (w[i] <= 0) refuse();
        if (i > 0 && !(t[i] > t[i - 1])) refuse();
    }
}

// Probabilities (for a total of 1) of the prescribed points t, from the scaled moments
// 0 .. n-1. Refuses when they are not pinned down; tiny excursions below 0 within the bound
// become 0.
void solve_probabilities(int n, const ScaledMoments& s, const Real* t, Real* w) {
    Matrix vandermonde;
    vandermonde.size = n;
    for (int j = 0; j < n; ++j) {
        Real power = 1;
        for (int k = 0; k < n; ++k) {
            vandermonde.a[k][j] = power;
            power *= t[j];
        }
    }
    Matrix inverse;
    if (!invert(vandermonde, inverse)) refuse();
    for (int i = 0; i < n; ++i) {
        Real sum = 0;
        for (int k = 0; k < n; ++k) sum += inverse.a[i][k] * s.value[k];
        w[i] = sum;
    }
    Real residual[kMaxPoints];
    for (int k = 0; k < n; ++k) {
        Real sum = -s.value[k];
        for (int j = 0; j < n; ++j) sum += vandermonde.a[k][j] * w[j];
        residual[k] = std::fabs(sum) + s.bound[k];
    }
    Real spread[kMaxPoints];
    propagate(inverse, residual, spread);
    for (int i = 0; i < n; ++i) {
        if (!is_finite(w[i]) || !(spread[i] <= kProbabilityTolerance)) refuse();
        if (w[i] < 0) {
            if (w[i] < -spread[i]) refuse();
            w[i] = 0;
        }
    }
}

}  // namespace

void reduce_by_moments(int states, const double* moments, const double* fixed_points,
                       double* probabilities, double* points) {
    const int n = states;
    if (n < kMinReducedStates || n > kMaxReducedStates || moments == nullptr) refuse();
    const int used = fixed_points ? n : 2 * n;
    for (int k = 0; k < used; ++k)
        if (!std::isfinite(moments[k])) refuse();
    const Real total = moments[0];
    if (!(total > 0)) refuse();
    Real a[kMaxMoments];
    for (int k = 0; k < used; ++k) a[k] = moments[k] / total;

    Real t[kMaxPoints];
    Real w[kMaxPoints];
    Real centre;
    Real scale;
    if (fixed_points) {
        Real lo = fixed_points[0];
        Real hi = fixed_points[0];
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(fixed_points[i])) refuse();
            lo = std::fmin(lo, Real(fixed_points[i]));
            hi = std::fmax(hi, Real(fixed_points[i]));
        }
        centre = (lo + hi) / 2;
        scale = (hi - lo) / 2;
        if (!(scale > 0)) refuse();  // all points equal
        for (int i = 0; i < n; ++i) t[i] = (fixed_points[i] - centre) / scale;
        solve_probabilities(n, shift_and_scale(n, a, centre, scale), t, w);
    } else {
        centre = a[1];
        const ScaledMoments about_mean = shift_and_scale(2 * n, a, centre, 1);
        // A variance that rounding could have produced from nothing means no spread at all.
        const Real variance = about_mean.value[2];
        if (!(variance > about_mean.bound[2])) refuse();
        scale = std::sqrt(variance);
        solve_points(n, shift_and_scale(2 * n, a, centre, scale), t, w);
    }

    for (int i = 0; i < n; ++i) {
        const Real p = w[i] * total;
        if (p > 1 + kProbabilityTolerance) refuse();
        probabilities[i] = static_cast<double>(std::fmin(p, Real(1)));
        points[i] = fixed_points ? fixed_points[i] : static_cast<double>(centre + scale * t[i]);
    }
}

void match_moments(ReductionRequest& request, const double* fixed_points) {
    const int n = request.reduced_states;
    if (request.moments == nullptr || n < kMinReducedStates || n > kMaxReducedStates) refuse();
    double probabilities[kMaxPoints];
    double points[kMaxPoints];
    reduce_by_moments(n, request.moments, fixed_points, probabilities, points);
    for (int i = 0; i < n; ++i) {
        request.moments[i] = probabilities[i];
        request.moments[n + i] = points[i];
    }
}

}  // namespace jov

// The distribution-moment library: raw moments E[X^k] of 21 families of distributions, the
// interface version and the application-recovery entries.
//
// Every family is evaluated by a closed expression in its parameters. Where the textbook
// expansion is a signed sum that cancels (geometric and the Pascal families for p near 1,
// uniform for a narrow range), the moments are built from sums of positive terms instead:
// the failures before the r-th success through their factorial moments, a shift by a constant
// through the binomial expansion of central moments, the uniform through the complete
// homogeneous polynomial of its ends. The gamma function comes from the C math library,
// accurate to a few units in the last place: moment matching on six points magnifies an
// error in the moments many thousand times.
//
// The library keeps no state and checks nothing: the host checks the parameters first.

#include "distlib/nadis/nadis.h"

#include <cmath>
#include <cstdint>

#define NADIS_API __attribute__((visibility("default")))

// The exports carry plain C names. Some of them (gamma) are also names of the C math
// library, so the functions have their own names here and take the exported one as their
// symbol name.
extern "C" {
NADIS_API void nadis_normal(int n, double* m, double mean, double sd) __asm__("normal");
NADIS_API void nadis_lognormal(int n, double* m, double mu, double sigma) __asm__("lognormal");
NADIS_API void nadis_beta(int n, double* m, double a, double b) __asm__("beta");
NADIS_API void nadis_geometric(int n, double* m, double p) __asm__("geometric");
NADIS_API void nadis_binomial(int n, double* m, double trials, double p) __asm__("binomial");
NADIS_API void nadis_poisson(int n, double* m, double mean) __asm__("poisson");
NADIS_API void nadis_xpascal(int n, double* m, double r, double p) __asm__("xpascal");
NADIS_API void nadis_negative_binomial(int n, double* m, double r,
                                       double p) __asm__("negativeBinomial");
NADIS_API void nadis_uniform(int n, double* m, double lo, double hi) __asm__("uniform");
NADIS_API void nadis_exponential(int n, double* m, double rate) __asm__("exponential");
NADIS_API void nadis_hyperexponential(int n, double* m, double p,
                                      double rate) __asm__("hyperexponential");
NADIS_API void nadis_gamma(int n, double* m, double shape, double rate) __asm__("gamma");
NADIS_API void nadis_erlang(int n, double* m, double phases, double rate) __asm__("erlang");
NADIS_API void nadis_chi_square(int n, double* m, double nu, double sigma) __asm__("chiSquare");
NADIS_API void nadis_weibull(int n, double* m, double shape, double scale) __asm__("weibull");
NADIS_API void nadis_laplace(int n, double* m, double location, double scale) __asm__("laplace");
NADIS_API void nadis_logistic(int n, double* m, double a, double b) __asm__("logistic");
NADIS_API void nadis_chi(int n, double* m, double nu, double sigma) __asm__("chi");
NADIS_API void nadis_rayleigh(int n, double* m, double a) __asm__("rayleigh");
NADIS_API void nadis_maxwell(int n, double* m, double a) __asm__("maxwell");
NADIS_API void nadis_triangular(int n, double* m, double lo, double hi,
                                double mode) __asm__("triangular");

NADIS_API int nadis_version(void) __asm__("version");
NADIS_API const nadis_entry_fn* nadis_ordinal_table(int* count) __asm__("ordinalTable");
NADIS_API int32_t nadis_recovery_reg(nadis_recovery_callback callback) __asm__("appRecoveryReg");
NADIS_API int32_t nadis_recovery_ip(int32_t* cancelled) __asm__("appRecoveryIP");
NADIS_API void nadis_recovery_fin(int32_t success) __asm__("appRecoveryFin");
}

namespace {

constexpr int kMaxMoments = 12;
constexpr double kPi = 3.141592653589793;

// Moments written for n points: 2n for n from 2 to 6, four below, twelve above.
int moment_count(int n) {
    if (n < 2) return 4;
    if (n > 6) return kMaxMoments;
    return 2 * n;
}

// Binomial coefficients C(k, j) and Stirling numbers of the second kind S(k, j), k < 12.
struct Tables {
    double binomial[kMaxMoments][kMaxMoments] = {};
    double stirling[kMaxMoments][kMaxMoments] = {};
};

constexpr Tables make_tables() {
    Tables t;
    for (int k = 0; k < kMaxMoments; ++k) {
        t.binomial[k][0] = 1.0;
        for (int j = 1; j <= k; ++j)
            t.binomial[k][j] = t.binomial[k - 1][j - 1] + t.binomial[k - 1][j];
    }
    t.stirling[0][0] = 1.0;
    for (int k = 1; k < kMaxMoments; ++k)
        for (int j = 1; j <= k; ++j)
            t.stirling[k][j] = j * t.stirling[k - 1][j] + t.stirling[k - 1][j - 1];
    return t;
}

constexpr Tables kTables = make_tables();

// Gamma((nu + 1) / 2) / Gamma(nu / 2), from the gamma function while it does not overflow.
double half_step_gamma_ratio(double nu) {
    const double a = 0.5 * nu + 0.5;
    if (a < 170.0) return std::tgamma(a) / std::tgamma(0.5 * nu);
    return std::exp(std::lgamma(a) - std::lgamma(0.5 * nu));
}

// Raw moments of c + Y from the moments y[0..count-1] of Y.
void shift_moments(int count, const double* y, double c, double* m) {
    double power[kMaxMoments];
    power[0] = 1.0;
    for (int k = 1; k < count; ++k) power[k] = power[k - 1] * c;
    for (int k = 0; k < count; ++k) {
        double sum = 0.0;
        for (int j = 0; j <= k; ++j) sum += kTables.binomial[k][j] * power[k - j] * y[j];
        m[k] = sum;
    }
}

// Moments of the failures before the r-th success (success probability p) from the factorial
// moments r (r + 1) ... (r + j - 1) (q / p)^j: every term is positive.
void failure_moments(int count, double r, double p, double* f) {
    const double odds = (1.0 - p) / p;
    double factorial_moment[kMaxMoments];
    factorial_moment[0] = 1.0;
    for (int j = 1; j < count; ++j)
        factorial_moment[j] = factorial_moment[j - 1] * (r + j - 1) * odds;
    f[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        double sum = 0.0;
        for (int j = 1; j <= k; ++j) sum += kTables.stirling[k][j] * factorial_moment[j];
        f[k] = sum;
    }
}

}  // namespace

extern "C" {

void nadis_normal(int n, double* m, double mean, double sd) {
    const int count = moment_count(n);
    double central[kMaxMoments];
    central[0] = 1.0;
    central[1] = 0.0;
    for (int j = 2; j < count; ++j)
        central[j] = (j % 2 == 0) ? central[j - 2] * (j - 1) * sd * sd : 0.0;
    shift_moments(count, central, mean, m);
    m[0] = 1.0;
}

void nadis_lognormal(int n, double* m, double mu, double sigma) {
    const int count = moment_count(n);
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) m[k] = std::exp(k * mu + 0.5 * k * k * sigma * sigma);
}

// The second parameter is the sum of both shape parameters.
void nadis_beta(int n, double* m, double a, double b) {
    const int count = moment_count(n);
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) m[k] = m[k - 1] * (a + k - 1) / (b + k - 1);
}

// Number of trials up to and including the first success.
void nadis_geometric(int n, double* m, double p) {
    const int count = moment_count(n);
    double f[kMaxMoments];
    failure_moments(count, 1.0, p, f);
    shift_moments(count, f, 1.0, m);
    m[0] = 1.0;
}

void nadis_binomial(int n, double* m, double trials, double p) {
    const int count = moment_count(n);
    double factorial_moment[kMaxMoments];
    factorial_moment[0] = 1.0;
    for (int j = 1; j < count; ++j)
        factorial_moment[j] = factorial_moment[j - 1] * (trials - j + 1) * p;
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        double sum = 0.0;
        for (int j = 1; j <= k; ++j) sum += kTables.stirling[k][j] * factorial_moment[j];
        m[k] = sum;
    }
}

void nadis_poisson(int n, double* m, double mean) {
    const int count = moment_count(n);
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        double sum = 0.0;
        double power = 1.0;
        for (int j = 1; j <= k; ++j) {
            power *= mean;
            sum += kTables.stirling[k][j] * power;
        }
        m[k] = sum;
    }
}

// Number of trials up to and including the r-th success.
void nadis_xpascal(int n, double* m, double r, double p) {
    const int count = moment_count(n);
    double f[kMaxMoments];
    failure_moments(count, r, p, f);
    shift_moments(count, f, r, m);
    m[0] = 1.0;
}

// Number of failures before the r-th success.
void nadis_negative_binomial(int n, double* m, double r, double p) {
    failure_moments(moment_count(n), r, p, m);
}

// E[X^k] = (lo^k + lo^(k-1) hi + ... + hi^k) / (k + 1), without the division by hi - lo.
void nadis_uniform(int n, double* m, double lo, double hi) {
    const int count = moment_count(n);
    double h = 1.0;  // complete homogeneous polynomial of degree k in lo and hi
    double hi_power = 1.0;
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        hi_power *= hi;
        h = lo * h + hi_power;
        m[k] = h / (k + 1);
    }
}

void nadis_exponential(int n, double* m, double rate) {
    const int count = moment_count(n);
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) m[k] = m[k - 1] * k / rate;
}

// With probability p exponential of rate 2 p rate, otherwise of rate 2 (1 - p) rate.
void nadis_hyperexponential(int n, double* m, double p, double rate) {
    const int count = moment_count(n);
    double base = 1.0;  // k! / (2 rate)^k
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        base *= k / (2.0 * rate);
        m[k] = base * (std::pow(p, 1.0 - k) + std::pow(1.0 - p, 1.0 - k));
    }
}

void nadis_gamma(int n, double* m, double shape, double rate) {
    const int count = moment_count(n);
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) m[k] = m[k - 1] * (shape + k - 1) / rate;
}

// Sum of r exponentials of rate r times rate: mean 1 / rate.
void nadis_erlang(int n, double* m, double phases, double rate) {
    nadis_gamma(n, m, phases, phases * rate);
}

// sigma^2 times a chi-square variable with nu degrees of freedom.
void nadis_chi_square(int n, double* m, double nu, double sigma) {
    const int count = moment_count(n);
    const double s2 = sigma * sigma;
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) m[k] = m[k - 1] * s2 * (nu + 2.0 * (k - 1));
}

// Distribution function 1 - exp(-(x / scale)^shape): E[X^k] = scale^k Gamma(1 + k / shape).
void nadis_weibull(int n, double* m, double shape, double scale) {
    const int count = moment_count(n);
    double scale_power = 1.0;
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        scale_power *= scale;
        m[k] = scale_power * std::tgamma(1.0 + k / shape);
    }
}

void nadis_laplace(int n, double* m, double location, double scale) {
    const int count = moment_count(n);
    double central[kMaxMoments];  // j! scale^j for even j, 0 for odd j
    central[0] = 1.0;
    central[1] = 0.0;
    for (int j = 2; j < count; ++j)
        central[j] = (j % 2 == 0) ? central[j - 2] * (j - 1) * j * scale * scale : 0.0;
    shift_moments(count, central, location, m);
    m[0] = 1.0;
}

// X with a X + b standard logistic: distribution function 1 / (1 + exp(-(a x + b))).
void nadis_logistic(int n, double* m, double a, double b) {
    const int count = moment_count(n);
    const double pi2 = kPi * kPi;
    const double standard[6] = {1.0,
                                pi2 / 3.0,
                                7.0 * pi2 * pi2 / 15.0,
                                31.0 * pi2 * pi2 * pi2 / 21.0,
                                127.0 * pi2 * pi2 * pi2 * pi2 / 15.0,
                                2555.0 * pi2 * pi2 * pi2 * pi2 * pi2 / 33.0};
    double central[kMaxMoments];
    double inverse_power = 1.0;  // 1 / a^j
    for (int j = 0; j < count; ++j) {
        central[j] = (j % 2 == 0) ? standard[j / 2] * inverse_power : 0.0;
        inverse_power /= a;
    }
    shift_moments(count, central, -b / a, m);
    m[0] = 1.0;
}

// sigma times the square root of a chi-square variable over its nu degrees of freedom.
void nadis_chi(int n, double* m, double nu, double sigma) {
    const int count = moment_count(n);
    const double s2 = sigma * sigma;
    m[0] = 1.0;
    m[1] = sigma * std::sqrt(2.0 / nu) * half_step_gamma_ratio(nu);
    // Each step of two multiplies by sigma^2 (nu + k - 2) / nu.
    for (int k = 2; k < count; ++k) m[k] = m[k - 2] * s2 * (nu + k - 2) / nu;
}

// Rayleigh with scale a: E[X^k] = a^k 2^(k/2) Gamma(1 + k/2).
void nadis_rayleigh(int n, double* m, double a) {
    const int count = moment_count(n);
    m[0] = 1.0;
    m[1] = a * std::sqrt(2.0) * std::sqrt(kPi) * 0.5;
    // Gamma(1 + k/2) = (k/2) Gamma(k/2), so each step of two multiplies by 2 a^2 (k / 2).
    for (int k = 2; k < count; ++k) m[k] = m[k - 2] * a * a * k;
}

// Density 4 x^2 exp(-x^2 / a^2) / (sqrt(pi) a^3): E[X^k] = (2 / sqrt(pi)) Gamma((k + 3)/2) a^k.
void nadis_maxwell(int n, double* m, double a) {
    const int count = moment_count(n);
    m[0] = 1.0;
    m[1] = 2.0 * a / std::sqrt(kPi);
    // Gamma((k + 3)/2) = ((k + 1)/2) Gamma((k + 1)/2).
    for (int k = 2; k < count; ++k) m[k] = m[k - 2] * a * a * (k + 1) * 0.5;
}

// E[X^k] = 2 h_k / ((k + 1)(k + 2)), h_k the sum of all monomials of degree k in the three
// parameters; the order of the parameters does not matter.
void nadis_triangular(int n, double* m, double lo, double hi, double mode) {
    const int count = moment_count(n);
    // h2[k]: monomials of degree k in lo and hi; h3 adds mode: h3[k] = h2[k] + mode h3[k-1].
    double h2 = 1.0;
    double hi_power = 1.0;
    double h3 = 1.0;
    m[0] = 1.0;
    for (int k = 1; k < count; ++k) {
        hi_power *= hi;
        h2 = lo * h2 + hi_power;
        h3 = h2 + mode * h3;
        m[k] = 2.0 * h3 / ((k + 1.0) * (k + 2.0));
    }
}

int nadis_version(void) { return NADIS_INTERFACE_VERSION; }

const nadis_entry_fn* nadis_ordinal_table(int* count) {
    static const nadis_entry_fn kTable[NADIS_FAMILY_COUNT] = {
        reinterpret_cast<nadis_entry_fn>(&nadis_normal),
        reinterpret_cast<nadis_entry_fn>(&nadis_lognormal),
        reinterpret_cast<nadis_entry_fn>(&nadis_beta),
        reinterpret_cast<nadis_entry_fn>(&nadis_geometric),
        reinterpret_cast<nadis_entry_fn>(&nadis_binomial),
        reinterpret_cast<nadis_entry_fn>(&nadis_poisson),
        reinterpret_cast<nadis_entry_fn>(&nadis_xpascal),
        reinterpret_cast<nadis_entry_fn>(&nadis_negative_binomial),
        reinterpret_cast<nadis_entry_fn>(&nadis_uniform),
        reinterpret_cast<nadis_entry_fn>(&nadis_exponential),
        reinterpret_cast<nadis_entry_fn>(&nadis_hyperexponential),
        reinterpret_cast<nadis_entry_fn>(&nadis_gamma),
        reinterpret_cast<nadis_entry_fn>(&nadis_erlang),
        reinterpret_cast<nadis_entry_fn>(&nadis_chi_square),
        reinterpret_cast<nadis_entry_fn>(&nadis_weibull),
        reinterpret_cast<nadis_entry_fn>(&nadis_laplace),
        reinterpret_cast<nadis_entry_fn>(&nadis_logistic),
        reinterpret_cast<nadis_entry_fn>(&nadis_chi),
        reinterpret_cast<nadis_entry_fn>(&nadis_rayleigh),
        reinterpret_cast<nadis_entry_fn>(&nadis_maxwell),
        reinterpret_cast<nadis_entry_fn>(&nadis_triangular),
    };
    if (count != nullptr) *count = NADIS_FAMILY_COUNT;
    return kTable;
}

// The application makes its recovery copies itself on a timer; registration only succeeds.
int32_t nadis_recovery_reg(nadis_recovery_callback) { return 0; }

// Recovery is never cancelled from outside.
int32_t nadis_recovery_ip(int32_t* cancelled) {
    if (cancelled != nullptr) *cancelled = 0;
    return 0;
}

void nadis_recovery_fin(int32_t) {}

}  // extern "C"

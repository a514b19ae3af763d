// The Monte Carlo sampling library: means and samples of eleven named distributions, drawn
// with the host's uniform random numbers so that samples follow the run's random stream.
//
// Discrete families are sampled by inverse transform: one uniform U, then a walk over the
// values in order, adding probabilities until the running sum reaches U. The walk starts at
// the smallest value unless that value's probability underflows (a Poisson mean above about
// 700, a binomial, Pascal or negative binomial with a large count); then it starts at the mode
// from logarithms and goes down or up from there, so that it always ends. Every walk also
// stops once the terms past the mode no longer change the sum. A distribution so wide that a
// walk from the mode would take millions of steps (standard deviation above a million) is
// drawn from the normal of its mean and deviation, rounded.

#include "distlib/mocar/mocar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define MOCAR_API __attribute__((visibility("default")))

extern "C" {
MOCAR_API int WEP(int count);
MOCAR_API int LOAD(int count, const mocar_callback* table, int callbacks, int version);
MOCAR_API int UNLOAD(int count, void* record);
MOCAR_API int BEGIN_ANALYSIS(int count, int quiet, int tornado, int mode, int initial, int restart);
MOCAR_API int END_ANALYSIS(int count, void* record);
MOCAR_API double CALCULATE(int count, double* values, int slots);
MOCAR_API double TEST(int count, double* values, int slots);
MOCAR_API double NORMAL(int count, double* values, int slots);
MOCAR_API double LOGNORMAL(int count, double* values, int slots);
MOCAR_API double BETA(int count, double* values, int slots);
MOCAR_API double GEOMETRIC(int count, double* values, int slots);
MOCAR_API double BINOMIAL(int count, double* values, int slots);
MOCAR_API double POISSON(int count, double* values, int slots);
MOCAR_API double XPASCAL(int count, double* values, int slots);
MOCAR_API double NEGATIVEBINOMIAL(int count, double* values, int slots);
MOCAR_API double UNIFORM(int count, double* values, int slots);
MOCAR_API double EXPONENTIAL(int count, double* values, int slots);
MOCAR_API double HYPEREXPONENTIAL(int count, double* values, int slots);
MOCAR_API double GAMMA(int count, double* values, int slots);
MOCAR_API double ERLANG(int count, double* values, int slots);
MOCAR_API double CHISQUARE(int count, double* values, int slots);
MOCAR_API double WEIBULL(int count, double* values, int slots);
MOCAR_API double LAPLACE(int count, double* values, int slots);
MOCAR_API double LOGISTIC(int count, double* values, int slots);
MOCAR_API double CHI(int count, double* values, int slots);
MOCAR_API double RAYLEIGH(int count, double* values, int slots);
MOCAR_API double MAXWELL(int count, double* values, int slots);
MOCAR_API double TRIANGULAR(int count, double* values, int slots);
MOCAR_API int SAMPLE_BLOCK(int count, mocar_entry_fn entry, const double* values, int slots,
                           double* out, int n, mocar_uniform_block_fn fill, void* stream);
}

namespace {

constexpr double kEps = MOCAR_PROBABILITY_MARGIN;
constexpr const char* kIncompatible = "User function library incompatible with this version of Jov";
constexpr const char* kSecondSession = "MOCAR.DLL cannot be used from more than one Jov session.";
constexpr const char* kBannerLine = "Samples named distributions with the host's random numbers.";

// The host's callbacks, copied by LOAD, and whether the library is in use.
mocar_callback callbacks[MOCAR_CALLBACK_COUNT];
int loaded = 0;

[[noreturn]] void raise(const char* text) {
    reinterpret_cast<mocar_raise_fn>(callbacks[MOCAR_CALLBACK_RAISE])(text);
    // The host's raise never returns; should one ever do, nothing after it may run.
    __builtin_trap();
}

void print(const char* text) {
    reinterpret_cast<mocar_print_fn>(callbacks[MOCAR_CALLBACK_PRINT])(text);
}

double uniform() { return reinterpret_cast<mocar_uniform_fn>(callbacks[MOCAR_CALLBACK_UNIFORM])(); }

[[noreturn]] void domain_error(const char* name) {
    char text[128];
    std::snprintf(text, sizeof text, "Argument domain error -- %s distribution", name);
    raise(text);
}

// The logarithm of the gamma function for x > 0 (Lanczos' series with six terms).
double ln_gamma(double x) {
    static const double coefficients[6] = {76.18009173,  -86.50532033,  24.01409822,
                                           -1.231739516, 0.00120858003, -0.00000536382};
    const double y = x - 1.0;
    double t = y + 5.5;
    t -= (y + 0.5) * std::log(t);
    double s = 1.0;
    for (int j = 0; j < 6; ++j) s += coefficients[j] / (y + j + 1.0);
    return -t + std::log(2.50662827465 * s);
}

bool probability_ok(double p) { return kEps <= p && kEps <= 1.0 - p; }

// ---- Continuous samplers ------------------------------------------------------------------

// Each sampler is a function of its uniform numbers, which one sample at a time and a block of
// samples (SAMPLE_BLOCK) both call, so that the two give the same numbers.

// The polar method: only the first of the pair is used. S = 0 (both numbers one half) has no
// value and is drawn again, like S >= 1: false for such a pair.
bool normal_of_pair(double u1, double u2, double mean, double sd, double& x) {
    const double v1 = 2.0 * u1 - 1.0;
    const double v2 = 2.0 * u2 - 1.0;
    const double s = v1 * v1 + v2 * v2;
    if (s >= 1.0 || s == 0.0) return false;
    x = mean + sd * v1 * std::sqrt(-2.0 * std::log(s) / s);
    return true;
}

double sample_normal_polar(double mean, double sd) {
    double x;
    for (;;) {
        const double u1 = uniform();
        const double u2 = uniform();
        if (normal_of_pair(u1, u2, mean, sd, x)) return x;
    }
}

double uniform_of(double u, double lo, double hi) { return lo + u * (hi - lo); }

double exponential_of(double u, double rate) { return -std::log(1.0 - u) / rate; }

double weibull_of(double u, double shape, double scale) {
    return scale * std::pow(-std::log(1.0 - u), 1.0 / shape);
}

double sample_weibull(double shape, double scale) { return weibull_of(uniform(), shape, scale); }

double triangular_of(double u, double lo, double hi, double mode) {
    const double c = (mode - lo) / (hi - lo);
    if (u <= c) return lo + std::sqrt((mode - lo) * u * (hi - lo));
    return hi - std::sqrt((1.0 - u) * (hi - lo) * (hi - mode));
}

double sample_triangular(double lo, double hi, double mode) {
    return triangular_of(uniform(), lo, hi, mode);
}

// ---- Discrete samplers --------------------------------------------------------------------

// A discrete family on first, first + 1, ..., last (last may be infinite): the ratio of
// consecutive probabilities p(x + 1) / p(x), the logarithm of p(x) and the mode.
struct Family {
    double first;
    double last;
    double mode;
    double (*ratio)(const double* parameters, double x);
    double (*log_probability)(const double* parameters, double x);
    const double* parameters;
    double mean;
    double sd;
};

// Below this a starting probability is treated as lost to underflow.
constexpr double kSmallestStart = 1e-280;
// A walk from the mode sums terms down to this fraction of the mode's probability.
constexpr double kNegligible = 1e-18;
// Beyond this standard deviation a walk from the mode would take millions of steps per sample;
// such a distribution is drawn from the normal of its mean and deviation, rounded.
constexpr double kWidestWalk = 1e6;

// The smallest x with F(x) >= u, walking up from `x` where F(x) = sum and p(x) = q. Past the
// mode the walk ends when a term no longer changes the sum.
double walk_up(const Family& f, double u, double x, double sum, double q) {
    while (sum < u && x < f.last) {
        q *= f.ratio(f.parameters, x);
        x += 1.0;
        const double next = sum + q;
        if (x > f.mode && next == sum) break;
        sum = next;
    }
    return x;
}

double poisson_ratio(const double* a, double x);

// Inverse transform from the mode, for families whose first probability underflows. The
// distribution function at the mode is summed downwards first.
double invert_from_mode(const Family& f, double u) {
    const double mode = f.mode;
    // A run draws from the same distribution again and again: the sum at the mode of the last
    // family and parameters is kept, by each thread that draws for itself.
    static thread_local struct {
        double (*ratio)(const double*, double) = nullptr;
        double parameters[2] = {};
        double at_mode = 0.0;
        double at = 0.0;
    } last;
    if (last.ratio != f.ratio || last.parameters[0] != f.parameters[0] ||
        (f.ratio != poisson_ratio && last.parameters[1] != f.parameters[1])) {
        const double p_mode = std::exp(f.log_probability(f.parameters, mode));
        double below = 0.0;
        double q = p_mode;
        for (double x = mode; x > f.first && q > p_mode * kNegligible;) {
            q /= f.ratio(f.parameters, x - 1.0);
            x -= 1.0;
            below += q;
        }
        last.ratio = f.ratio;
        last.parameters[0] = f.parameters[0];
        last.parameters[1] = f.ratio != poisson_ratio ? f.parameters[1] : 0.0;
        last.at_mode = p_mode;
        last.at = below + p_mode;
    }
    const double at_mode = last.at_mode;
    const double at = last.at;
    if (u > at) return walk_up(f, u, mode, at, at_mode);
    // Down: leave x while F(x - 1) still reaches u, as far as the sum above went.
    double x = mode, sum = at, q = at_mode;
    while (x > f.first && sum - q >= u && q > at_mode * kNegligible) {
        sum -= q;
        q /= f.ratio(f.parameters, x - 1.0);
        x -= 1.0;
    }
    return x;
}

double invert(const Family& f, double start_probability) {
    if (start_probability >= kSmallestStart)
        return walk_up(f, uniform(), f.first, start_probability, start_probability);
    if (f.sd > kWidestWalk) {
        const double x = std::floor(sample_normal_polar(f.mean, f.sd) + 0.5);
        return std::fmin(std::fmax(x, f.first), f.last);
    }
    return invert_from_mode(f, uniform());
}

// Parameters: geometric {p}; binomial {N, p}; Poisson {mean}; Pascal and negative binomial
// {r, p}.
double geometric_ratio(const double* a, double) { return 1.0 - a[0]; }

double binomial_ratio(const double* a, double x) {
    return (a[0] - x) / (x + 1.0) * (a[1] / (1.0 - a[1]));
}
double binomial_log(const double* a, double x) {
    return std::lgamma(a[0] + 1.0) - std::lgamma(x + 1.0) - std::lgamma(a[0] - x + 1.0) +
           x * std::log(a[1]) + (a[0] - x) * std::log1p(-a[1]);
}

double poisson_ratio(const double* a, double x) { return a[0] / (x + 1.0); }
double poisson_log(const double* a, double x) {
    return x * std::log(a[0]) - a[0] - std::lgamma(x + 1.0);
}

double pascal_ratio(const double* a, double x) { return x * (1.0 - a[1]) / (x + 1.0 - a[0]); }
double pascal_log(const double* a, double x) {
    return std::lgamma(x) - std::lgamma(a[0]) - std::lgamma(x - a[0] + 1.0) +
           a[0] * std::log(a[1]) + (x - a[0]) * std::log1p(-a[1]);
}

double negative_binomial_ratio(const double* a, double x) {
    return (x + a[0]) * (1.0 - a[1]) / (x + 1.0);
}
double negative_binomial_log(const double* a, double x) {
    return std::lgamma(x + a[0]) - std::lgamma(a[0]) - std::lgamma(x + 1.0) +
           a[0] * std::log(a[1]) + x * std::log1p(-a[1]);
}

// A family over the parameters `a` (which must outlive it) and the probability of its first
// value. Parameters: geometric {p}; binomial {N, p}; Poisson {mean}; Pascal and negative
// binomial {r, p}.
struct Discrete {
    Family f;
    double start;
};

Discrete geometric_family(const double* a) {
    const double p = a[0];
    return {{1.0, INFINITY, 1.0, geometric_ratio, nullptr, a, 1.0 / p, 0.0}, p};
}

Discrete binomial_family(const double* a) {
    const double n = a[0], p = a[1];
    const double mode = std::fmin(std::floor((n + 1.0) * p), n);
    return {{0.0, n, mode, binomial_ratio, binomial_log, a, n * p, std::sqrt(n * p * (1.0 - p))},
            std::pow(1.0 - p, n)};
}

Discrete poisson_family(const double* a) {
    const double mean = a[0];
    return {{0.0, INFINITY, std::floor(mean), poisson_ratio, poisson_log, a, mean,
             std::sqrt(mean)},
            std::exp(-mean)};
}

Discrete xpascal_family(const double* a) {
    const double r = a[0], p = a[1];
    const double mode = r + std::floor((r - 1.0) * (1.0 - p) / p);
    return {{r, INFINITY, mode, pascal_ratio, pascal_log, a, r / p, std::sqrt(r * (1.0 - p)) / p},
            std::pow(p, r)};
}

Discrete negative_binomial_family(const double* a) {
    const double r = a[0], p = a[1];
    const double mode = std::floor((r - 1.0) * (1.0 - p) / p);
    return {{0.0, INFINITY, mode, negative_binomial_ratio, negative_binomial_log, a,
             r * (1.0 - p) / p, std::sqrt(r * (1.0 - p)) / p},
            std::pow(p, r)};
}

// The geometric's first probability is p itself, never lost to underflow: invert walks up.
double sample_geometric(double p) {
    const double a[1] = {p};
    const Discrete d = geometric_family(a);
    return invert(d.f, d.start);
}

double sample_binomial(double n, double p) {
    const double a[2] = {n, p};
    const Discrete d = binomial_family(a);
    return invert(d.f, d.start);
}

double sample_poisson(double mean) {
    const double a[1] = {mean};
    const Discrete d = poisson_family(a);
    return invert(d.f, d.start);
}

double sample_xpascal(double r, double p) {
    const double a[2] = {r, p};
    const Discrete d = xpascal_family(a);
    return invert(d.f, d.start);
}

double sample_negative_binomial(double r, double p) {
    const double a[2] = {r, p};
    const Discrete d = negative_binomial_family(a);
    return invert(d.f, d.start);
}

// ---- Blocks of samples --------------------------------------------------------------------

struct Stream {
    mocar_uniform_block_fn fill;
    void* stream;
};

// Uniform numbers are asked for in pieces of at most this many.
constexpr int kPiece = 512;

// The polar method for n samples: every sample still to draw takes at least one more pair, so
// as many pairs as samples remain are always used, in order, as one sample at a time uses them.
void normal_block(Stream in, double mean, double sd, bool lognormal, double* out, int n) {
    double u[kPiece];
    int done = 0;
    while (done < n) {
        const int pairs = std::min(n - done, kPiece / 2);
        in.fill(in.stream, u, 2 * pairs);
        for (int k = 0; k < pairs; ++k) {
            double x;
            if (normal_of_pair(u[2 * k], u[2 * k + 1], mean, sd, x))
                out[done++] = lognormal ? std::exp(x) : x;
        }
    }
}

// The walk up from the first value, summed once for the block: sums[i] is F(first + i). A
// sample is the first value whose sum reaches its uniform number, as walk_up finds it.
constexpr int kWalkTable = 1024;
// The guide's cells: guide[j] is the first index whose sum reaches j / kGuide. A number u lies in
// cell j = floor(u kGuide) (exact: kGuide is a power of two), so its value's index lies in
// guide[j] .. guide[j + 1]. The sums are nondecreasing, so that index is guide[j] plus the count
// of the cell's sums below u: for a cell of at most kNarrowCell sums that count is taken over
// kNarrowCell sums without a branch (the sums past the table read as 2, above every u), a wider
// cell is searched.
constexpr int kGuide = 64;
constexpr int kNarrowCell = 4;

void walk_block(Stream in, const Family& f, double start, double* out, int n) {
    double sums[kWalkTable + kNarrowCell];
    double x = f.first, sum = start, q = start;
    sums[0] = sum;
    int count = 1;
    bool ended = false;  // the walk stops at `stop` for any number above the last sum
    double stop = x;
    while (count < kWalkTable) {
        if (!(x < f.last)) {
            ended = true;
            stop = x;
            break;
        }
        q *= f.ratio(f.parameters, x);
        x += 1.0;
        const double next = sum + q;
        if (x > f.mode && next == sum) {
            ended = true;
            stop = x;
            break;
        }
        sum = next;
        sums[count++] = sum;
    }
    for (int i = count; i < count + kNarrowCell; ++i) sums[i] = 2.0;
    int guide[kGuide + 1];
    for (int j = 0, k = 0; j <= kGuide; ++j) {
        const double at = static_cast<double>(j) / kGuide;
        while (k < count && sums[k] < at) ++k;
        guide[j] = k;
    }
    in.fill(in.stream, out, n);
    for (int i = 0; i < n; ++i) {
        const double u = out[i];
        const int j = std::min(static_cast<int>(u * kGuide), kGuide - 1);
        int k = guide[j];
        if (guide[j + 1] - k <= kNarrowCell) {
            const double* cell = sums + k;
            static_assert(kNarrowCell == 4);
            k += (cell[0] < u) + (cell[1] < u) + (cell[2] < u) + (cell[3] < u);
        } else {
            while (k < count && sums[k] < u) ++k;
        }
        if (k < count) out[i] = f.first + k;
        else if (ended) out[i] = stop;
        else out[i] = walk_up(f, u, x, sum, q);  // past the table: on from its last value
    }
}

template <typename Transform>
void one_number_each(Stream in, double* out, int n, Transform transform) {
    in.fill(in.stream, out, n);
    for (int i = 0; i < n; ++i) out[i] = transform(out[i]);
}

// ---- Entry checks -------------------------------------------------------------------------

void check_count(int slots, int parameters, const char* message) {
    if (slots != parameters + 1) raise(message);
}

bool wants_mean(const double* values, int slots) { return values[slots - 1] != 0.0; }

[[noreturn]] void refuse(int slots, int parameters, const char* count_message,
                         const char* refusal) {
    check_count(slots, parameters, count_message);
    raise(refusal);
}

// "Mmm d yyyy" from the compiler's build date.
void build_date(char* out, std::size_t size) {
    const char* date = __DATE__;  // "Mmm dd yyyy", the day padded with a blank
    char month[4] = {};
    int day = 0, year = 0;
    std::sscanf(date, "%3s %d %d", month, &day, &year);
    std::snprintf(out, size, "%s %d %d", month, day, year);
}

}  // namespace

// ---- Protocol -------------------------------------------------------------------------------

int WEP(int) { return 0; }

int LOAD(int count, const mocar_callback* table, int callback_count, int) {
    if (count != 3 || static_cast<unsigned>(callback_count) < MOCAR_CALLBACK_COUNT)
        reinterpret_cast<mocar_raise_fn>(table[MOCAR_CALLBACK_RAISE])(kIncompatible);
    std::memcpy(callbacks, table, sizeof callbacks);
    if (loaded) raise(kSecondSession);
    loaded = 1;
    char date[32];
    build_date(date, sizeof date);
    char banner[256];
    std::snprintf(banner, sizeof banner, "\r\nJov Monte Carlo DLL (Build date %s)\r\n%s\r\n\r\n",
                  date, kBannerLine);
    print(banner);
    return MOCAR_LOAD_RESULT;
}

int UNLOAD(int, void*) {
    loaded = 0;
    return 0;
}

int BEGIN_ANALYSIS(int, int, int, int, int, int) { return 0; }
int END_ANALYSIS(int, void*) { return 0; }
double CALCULATE(int, double*, int) { return 0.0; }
double TEST(int, double*, int) { return uniform(); }

// ---- Sampled families -----------------------------------------------------------------------

double NORMAL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.NORMAL requires two arguments.");
    if (!(v[1] > 0.0)) domain_error("normal");
    return wants_mean(v, slots) ? v[0] : sample_normal_polar(v[0], v[1]);
}

double LOGNORMAL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.LOGNORMAL requires two arguments.");
    if (!(v[1] > 0.0)) domain_error("lognormal");
    if (wants_mean(v, slots)) return std::exp(v[0] + v[1] * v[1] / 2.0);
    return std::exp(sample_normal_polar(v[0], v[1]));
}

double GEOMETRIC(int, double* v, int slots) {
    check_count(slots, 1, "Function MOCAR.GEOMETRIC requires one argument.");
    if (!probability_ok(v[0])) domain_error("geometric");
    return wants_mean(v, slots) ? 1.0 / v[0] : sample_geometric(v[0]);
}

double BINOMIAL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.BINOMIAL requires two arguments.");
    const double n = std::trunc(v[0]);
    if (!(n >= 1.0) || !probability_ok(v[1])) domain_error("binomial");
    return wants_mean(v, slots) ? n * v[1] : sample_binomial(n, v[1]);
}

double POISSON(int, double* v, int slots) {
    check_count(slots, 1, "Function MOCAR.POISSON requires one argument.");
    if (!(v[0] > 0.0)) domain_error("poisson");
    return wants_mean(v, slots) ? v[0] : sample_poisson(v[0]);
}

double XPASCAL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.XPASCAL requires two arguments.");
    const double r = std::trunc(v[0]);
    if (!(r >= 1.0) || !probability_ok(v[1])) domain_error("pascal");
    return wants_mean(v, slots) ? r / v[1] : sample_xpascal(r, v[1]);
}

double NEGATIVEBINOMIAL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.NEGATIVEBINOMIAL requires two arguments.");
    const double r = std::trunc(v[0]);
    if (!(r >= 1.0) || !probability_ok(v[1])) domain_error("negativeBinomial");
    return wants_mean(v, slots) ? r * (1.0 - v[1]) / v[1] : sample_negative_binomial(r, v[1]);
}

double UNIFORM(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.UNIFORM requires two arguments.");
    if (!(v[0] < v[1])) domain_error("uniform");
    return wants_mean(v, slots) ? (v[0] + v[1]) / 2.0 : uniform_of(uniform(), v[0], v[1]);
}

double EXPONENTIAL(int, double* v, int slots) {
    check_count(slots, 1, "Function MOCAR.EXPONENTIAL requires one argument.");
    if (!(v[0] > 0.0)) domain_error("exponential");
    return wants_mean(v, slots) ? 1.0 / v[0] : exponential_of(uniform(), v[0]);
}

// Shape k and scale lambda: mean lambda Gamma(1 + 1/k).
double WEIBULL(int, double* v, int slots) {
    check_count(slots, 2, "Function MOCAR.WEIBULL requires two arguments.");
    if (!(v[0] > 0.0 && v[1] > 0.0)) domain_error("weibull");
    if (wants_mean(v, slots)) return v[1] * std::exp(ln_gamma(1.0 / v[0] + 1.0));
    return sample_weibull(v[0], v[1]);
}

double TRIANGULAR(int, double* v, int slots) {
    check_count(slots, 3, "Function MOCAR.TRIANGULAR requires three arguments.");
    if (!(v[0] <= v[2] && v[2] <= v[1] && v[0] < v[1])) domain_error("triangular");
    if (wants_mean(v, slots)) return (v[0] + v[1] + v[2]) / 3.0;
    return sample_triangular(v[0], v[1], v[2]);
}

// ---- Blocks of samples -----------------------------------------------------------------------

int SAMPLE_BLOCK(int, mocar_entry_fn entry, const double* values, int slots, double* out, int n,
                 mocar_uniform_block_fn fill, void* stream) {
    struct Form {
        mocar_entry_fn entry;
        int parameters;
    };
    static const Form forms[] = {
        {NORMAL, 2},  {LOGNORMAL, 2},   {GEOMETRIC, 1}, {BINOMIAL, 2},
        {POISSON, 1}, {XPASCAL, 2},     {NEGATIVEBINOMIAL, 2},
        {UNIFORM, 2}, {EXPONENTIAL, 1}, {WEIBULL, 2},   {TRIANGULAR, 3},
    };
    const Form* form = nullptr;
    for (const Form& f : forms)
        if (f.entry == entry) form = &f;
    if (!form || slots != form->parameters + 1 || n < 0) return 0;
    if (values[slots - 1] != 0.0) return 0;  // the mean is asked for, not samples
    double v[4];
    for (int i = 0; i < slots; ++i) v[i] = values[i];
    // The discrete families, with the parameters their entries use. A first probability lost to
    // underflow is walked from the mode, one sample at a time.
    const bool discrete = entry == GEOMETRIC || entry == BINOMIAL || entry == POISSON ||
                          entry == XPASCAL || entry == NEGATIVEBINOMIAL;
    double a[2] = {v[0], v[1]};
    Discrete d{};
    if (discrete) {
        if (entry != GEOMETRIC && entry != POISSON) a[0] = std::trunc(v[0]);
        if (entry == GEOMETRIC) d = geometric_family(a);
        else if (entry == BINOMIAL) d = binomial_family(a);
        else if (entry == POISSON) d = poisson_family(a);
        else if (entry == XPASCAL) d = xpascal_family(a);
        else d = negative_binomial_family(a);
        if (!(d.start >= kSmallestStart)) return 0;
    }
    if (n == 0) return 1;
    // The entry's own checks, without drawing: it answers the mean.
    v[slots - 1] = 1.0;
    entry(2, v, slots);
    const Stream in{fill, stream};
    if (entry == NORMAL || entry == LOGNORMAL) {
        normal_block(in, v[0], v[1], entry == LOGNORMAL, out, n);
    } else if (entry == UNIFORM) {
        one_number_each(in, out, n, [&](double u) { return uniform_of(u, v[0], v[1]); });
    } else if (entry == EXPONENTIAL) {
        one_number_each(in, out, n, [&](double u) { return exponential_of(u, v[0]); });
    } else if (entry == WEIBULL) {
        one_number_each(in, out, n, [&](double u) { return weibull_of(u, v[0], v[1]); });
    } else if (entry == TRIANGULAR) {
        one_number_each(in, out, n,
                        [&](double u) { return triangular_of(u, v[0], v[1], v[2]); });
    } else {
        walk_block(in, d.f, d.start, out, n);
    }
    return n;
}

// ---- Families for discrete chance events only ---------------------------------------------

double BETA(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.BETA requires two arguments.",
           "Beta distribution only available for discrete named distributions.");
}
double HYPEREXPONENTIAL(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.HYPEREXPONENTIAL requires two arguments.",
           "Hyperexponential distribution only available for discrete named distributions.");
}
double GAMMA(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.GAMMA requires two arguments.",
           "Gamma distribution only available for discrete named distributions.");
}
double ERLANG(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.ERLANG requires two arguments.",
           "Erlang distribution only available for discrete named distributions.");
}
double CHISQUARE(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.CHISQUARE requires two arguments.",
           "Chisquare distribution only available for discrete named distributions.");
}
double LAPLACE(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.LAPLACE requires two arguments.",
           "Laplace distribution only available for discrete named distributions.");
}
double LOGISTIC(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.LOGISTIC requires two arguments.",
           "Logistic distribution only available for discrete named distributions.");
}
double CHI(int, double*, int slots) {
    refuse(slots, 2, "Function MOCAR.CHI requires two arguments.",
           "Chi distribution only available for discrete named distributions.");
}
double RAYLEIGH(int, double*, int slots) {
    refuse(slots, 1, "Function MOCAR.RAYLEIGH requires one argument.",
           "Rayleigh distribution only available for discrete named distributions.");
}
double MAXWELL(int, double*, int slots) {
    refuse(slots, 1, "Function MOCAR.MAXWELL requires one argument.",
           "Maxwell distribution only available for discrete named distributions.");
}

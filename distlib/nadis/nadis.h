/* Interface of the distribution-moment library (libnadis.so).
 *
 * The library is loaded at run time by absolute path and bound through dlsym; nobody links
 * against it. This header gives the exported names and the types to cast their addresses to.
 * The 21 moment functions are reached through the table that `ordinalTable` returns, in their
 * fixed order (entry i is the family with ordinal i + 1); each is also exported under its own
 * name.
 *
 * A moment function takes the number of points n, the moment array and the family's one to
 * three parameters, and writes moments[k] = E[X^k] for k = 0 to 2n - 1 (moments[0] = 1):
 * 2n values for n from 2 to 6, four for any smaller n, twelve for any larger n. It checks
 * nothing; parameters outside the family's domain give whatever the arithmetic gives.
 *
 * Parameters, in order: normal(mean, sd), lognormal(mu, sigma), beta(a, a + b),
 * geometric(p), binomial(trials, p), poisson(mean), xpascal(r, p), negativeBinomial(r, p),
 * uniform(min, max), exponential(rate), hyperexponential(p, rate), gamma(shape, rate),
 * erlang(phases, rate), chiSquare(degrees, sigma), weibull(shape, scale), laplace(location,
 * scale), logistic(a, b), chi(degrees, sigma), rayleigh(a), maxwell(a),
 * triangular(min, max, mode). The Weibull's second parameter is a scale: the distribution
 * function is 1 - exp(-(x / scale)^shape), as in the Monte Carlo sampler library.
 */
#ifndef JOV_DISTLIB_NADIS_H
#define JOV_DISTLIB_NADIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version that `version` returns; a host refuses any other. */
#define NADIS_INTERFACE_VERSION 0x90000

/* Number of moment functions, ordinals 1 to 21. */
#define NADIS_FAMILY_COUNT 21

/* Exported names. */
#define NADIS_VERSION_NAME "version"
#define NADIS_ORDINAL_TABLE_NAME "ordinalTable"
#define NADIS_RECOVERY_REG_NAME "appRecoveryReg"
#define NADIS_RECOVERY_IP_NAME "appRecoveryIP"
#define NADIS_RECOVERY_FIN_NAME "appRecoveryFin"

/* Moment functions by parameter count. */
typedef void (*nadis_moments1_fn)(int n, double* moments, double p1);
typedef void (*nadis_moments2_fn)(int n, double* moments, double p1, double p2);
typedef void (*nadis_moments3_fn)(int n, double* moments, double p1, double p2, double p3);

/* A slot of the ordinal table: cast it to the moment-function type of the family's
 * parameter count before calling. */
typedef void (*nadis_entry_fn)(void);

/* int version(void) */
typedef int (*nadis_version_fn)(void);

/* const nadis_entry_fn* ordinalTable(int* count): the moment functions in ordinal order;
 * stores the number of entries (NADIS_FAMILY_COUNT) in *count when count is not null. */
typedef const nadis_entry_fn* (*nadis_ordinal_table_fn)(int* count);

/* Application recovery. The periodic recovery copy is made by the application itself, so
 * these entries only answer the calls: registration succeeds (0), recovery is never
 * cancelled, and finishing does nothing. Results are 32-bit status codes, 0 for success. */
typedef uint32_t (*nadis_recovery_callback)(void* parameter);
typedef int32_t (*nadis_recovery_reg_fn)(nadis_recovery_callback callback);
typedef int32_t (*nadis_recovery_ip_fn)(int32_t* cancelled);
typedef void (*nadis_recovery_fin_fn)(int32_t success);

#ifdef __cplusplus
}
#endif

#endif /* JOV_DISTLIB_NADIS_H */

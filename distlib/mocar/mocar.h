/* Interface of the Monte Carlo sampling library (libmocar.so).
 *
 * An ordinary user-function library: the host loads it by absolute path, binds its entries by
 * name and hands LOAD its table of host callbacks. LOAD answers MOCAR_LOAD_RESULT, which marks
 * a sampling library: the host then appends one value, the mean slot, to every call. A mean
 * slot other than 0 (a not-a-number included) asks for the distribution's mean, 0 for one
 * sample drawn with the host's uniform random numbers (callback MOCAR_CALLBACK_UNIFORM).
 *
 * Every distribution entry has the form double ENTRY(int count, double* values, int slots):
 * `count` is not used; `values` holds the parameters followed by the mean slot and `slots`
 * must be the parameter count + 1. Failures are reported through callback
 * MOCAR_CALLBACK_RAISE, which does not return.
 *
 * Eleven families are sampled: NORMAL(mean, sd), LOGNORMAL(mu, sigma), GEOMETRIC(p),
 * BINOMIAL(N, p), POISSON(mean), XPASCAL(r, p), NEGATIVEBINOMIAL(r, p), UNIFORM(min, max),
 * EXPONENTIAL(rate), WEIBULL(shape, scale) and TRIANGULAR(min, max, mode). BETA,
 * HYPEREXPONENTIAL, GAMMA, ERLANG, CHISQUARE, LAPLACE, LOGISTIC, CHI, RAYLEIGH and MAXWELL
 * serve discrete chance events only: their entries check the count and then refuse.
 */
#ifndef JOV_DISTLIB_MOCAR_H
#define JOV_DISTLIB_MOCAR_H

#ifdef __cplusplus
extern "C" {
#endif

#define MOCAR_LOAD_RESULT 4
#define MOCAR_CALLBACK_COUNT 31
#define MOCAR_CALLBACK_RAISE 0
#define MOCAR_CALLBACK_PRINT 4
#define MOCAR_CALLBACK_UNIFORM 30

/* The margin that keeps a probability parameter away from 0 and 1. */
#define MOCAR_PROBABILITY_MARGIN 1.1920928955078125e-06

/* A slot of the host's callback table; cast to the slot's own type before calling. */
typedef void (*mocar_callback)(void);
typedef void (*mocar_raise_fn)(const char* text); /* slot 0: does not return */
typedef void (*mocar_print_fn)(const char* text); /* slot 4 */
typedef double (*mocar_uniform_fn)(void);         /* slot 30: 0 < U < 1 */

/* The protocol entries. */
typedef int (*mocar_load_fn)(int count, const mocar_callback* table, int callbacks, int version);
typedef int (*mocar_record_fn)(int count, void* record); /* UNLOAD, END_ANALYSIS */
typedef int (*mocar_begin_fn)(int count, int quiet, int tornado, int mode, int initial,
                              int restart);
/* CALCULATE, TEST and the distribution entries. */
typedef double (*mocar_entry_fn)(int count, double* values, int slots);

#ifdef __cplusplus
}
#endif

#endif /* JOV_DISTLIB_MOCAR_H */

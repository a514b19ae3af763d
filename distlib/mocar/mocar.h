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
 *
 * SAMPLE_BLOCK draws many samples of one distribution at once: the same samples, from the same
 * uniform numbers in the same order, as as many calls of the distribution's entry would draw.
 * The host hands it the entry, the entry's values (parameters and mean slot), the buffer of n
 * samples and a generator of uniform numbers that fills a buffer of any length; the library
 * asks it for exactly the numbers the samples use. The parameters are checked as the entry
 * checks them (the entry is called for its mean first). It answers n, or 0 when the entry has no
 * block form (an entry of another library, a family drawn here one sample at a time); n = 0
 * asks only whether the entry has one (1 or 0).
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
/* The host's uniform numbers for SAMPLE_BLOCK: n numbers 0 < U < 1 into out. */
typedef void (*mocar_uniform_block_fn)(void* stream, double* out, int n);
typedef int (*mocar_block_fn)(int count, mocar_entry_fn entry, const double* values, int slots,
                              double* out, int n, mocar_uniform_block_fn fill, void* stream);

#ifdef __cplusplus
}
#endif

#endif /* JOV_DISTLIB_MOCAR_H */

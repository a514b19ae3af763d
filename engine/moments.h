// Reduction of a distribution to a few discrete points by moment matching.
//
// A distribution given by its raw moments m0 .. m(2n-1) becomes n points x1 < ... < xn with
// probabilities p1 .. pn that keep those 2n moments (the n-point Gauss rule of the
// distribution). With prescribed points only the probabilities are found, from m0 .. m(n-1).
//
// The matching works on moments taken about the mean and divided by powers of the standard
// deviation, so a distribution far from zero and narrow (a mean of 1000 and a deviation of
// 1) is handled like a standard one. Raw moments rounded to doubles carry only so much of
// the spread of such a distribution (the higher the moment and the further the mean from zero
// in standard deviations, the less); when rounding could move a point by more than a
// thousandth of a standard deviation or a probability by more than 0.001, the reduction is
// refused rather than giving points far off. So is a set of moments that no distribution of
// n or more points has, including a distribution with all its mass at one point. Every
// refusal raises "Unable to generate distribution.".
#pragma once

namespace jov {

struct ReductionRequest;

inline constexpr int kMinReducedStates = 2;
inline constexpr int kMaxReducedStates = 6;

// Reduces the raw moments moments[0 .. 2 states - 1] (moments[0] is the total probability)
// to `states` points, ascending, and their probabilities. With `fixed_points` (`states`
// distinct values, in any order) the points are those and only the probabilities are solved
// for, from moments[0 .. states - 1]. Probabilities sum to moments[0]; each must lie in
// [0, 1]. A state count outside 2 to 6, moments that are not finite, a total probability that
// is not positive or any failure above raises "Unable to generate distribution.".
void reduce_by_moments(int states, const double* moments, const double* fixed_points,
                       double* probabilities, double* points);

// The request's form of the reduction: reduces its 2n moments (n = reduced states) and
// overwrites them with p1 .. pn followed by x1 .. xn. Errors as reduce_by_moments; a
// request without moments is refused the same way.
void match_moments(ReductionRequest& request, const double* fixed_points);

}  // namespace jov

/* The circle constants of the tree, for the toolkit, the objects and the
 * hosts' own oscillators.
 *
 * toolkit_pi is π to double precision. toolkit_two_pi is 2π to double
 * precision (the lowpass's and sine~'s coefficients). toolkit_two_pi_stored
 * is 2π as the spectral code stores it, 6.2831853072: rounded to ten
 * decimals, so not exactly twice toolkit_pi. The windows, the phase
 * unwrapping and the sampler's tables use it, and what they compute depends
 * on it to the last bit, so neither value may stand in for the other. */
#ifndef TAMBERLYN_TOOLKIT_CONSTANTS_H
#define TAMBERLYN_TOOLKIT_CONSTANTS_H

static const double toolkit_pi = 3.141592653589793;
static const double toolkit_two_pi = 6.283185307179586;
static const double toolkit_two_pi_stored = 6.2831853072;

#endif

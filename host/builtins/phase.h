// The phase accumulator that the built-in oscillators share, in cycles.
#ifndef TAMBERLYN_HOST_BUILTINS_PHASE_H
#define TAMBERLYN_HOST_BUILTINS_PHASE_H

#include <cmath>

namespace tamberlyn::builtins {

// phase − ⌊phase⌋, into [0, 1] (1 only where a tiny negative phase rounds up
// to it). One step below 1 cycle per sample, the usual case, is a comparison
// and at most one addition, with the very result of the floor form (which
// would be a library call on the baseline processor); NaN stays NaN.
inline double wrapped_phase(double phase) {
    if (phase >= 0.0 && phase < 1.0) return phase;
    if (phase >= 1.0 && phase < 2.0) return phase - 1.0;
    if (phase >= -1.0 && phase < 0.0) return phase + 1.0;
    return phase - std::floor(phase);
}

}  // namespace tamberlyn::builtins

#endif

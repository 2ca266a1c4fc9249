/* Control rules shared by the objects: how a number becomes an integer, an
 * on/off switch or a size factor, and how a creation argument is read.
 *
 * Integers. A number is truncated toward zero to a 32-bit signed integer;
 * numbers beyond the type's range, infinities included, saturate at
 * INT32_MIN or INT32_MAX; NaN reads as 0.
 *
 * Switches. The truncated integer's low 16 bits, as a 16-bit two's-complement
 * value; nonzero is on. So 0.5 is off, -1 is on, 65536 is off, 3e9 (INT32_MAX,
 * low bits 0xffff) is on and -3e9 (INT32_MIN, low bits 0) is off.
 *
 * Size factors (overlap, window factor). The truncated integer must be a power
 * of two from 1 to max_size_factor. A refusal names the number as received
 * (printed with %f): "… is too large: the largest factor is 8192" above the
 * limit, otherwise "… is not a power of two".
 *
 * Creation arguments are read with the host's atom_getfloatarg (a float; 0
 * when absent or a symbol) and truncated by the integer rule.
 *
 * Header-only; depends on the host contract and the standard library. */
#ifndef TAMBERLYN_OBJECTS_COMMON_CONTROLS_H
#define TAMBERLYN_OBJECTS_COMMON_CONTROLS_H

#include <cstdint>

#include "host/audio_api.h"
#include "host/object_api.h"

namespace tamberlyn::controls {

// Largest overlap or window factor a message accepts.
inline constexpr int32_t max_size_factor = 8192;

// A number truncated toward zero into int32, saturating; NaN gives 0.
constexpr int32_t truncate_to_int32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The value an on/off setting stores: the low 16 bits of the truncated number.
constexpr int16_t switch_value(double value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(truncate_to_int32(value))));
}

enum class FactorVerdict { accepted, not_power_of_two, too_large };

// Judges an already truncated size factor.
constexpr FactorVerdict judge_size_factor(int32_t factor) {
    if (factor > max_size_factor) return FactorVerdict::too_large;
    if (factor < 1 || (factor & (factor - 1)) != 0) return FactorVerdict::not_power_of_two;
    return FactorVerdict::accepted;
}

constexpr bool is_size_factor(int32_t factor) { return judge_size_factor(factor) == FactorVerdict::accepted; }

// Posts the error line for a refused factor; `value` is the number as received.
inline void report_refused_factor(double value, FactorVerdict verdict) {
    if (verdict == FactorVerdict::too_large)
        error("%f is too large: the largest factor is %d", value, static_cast<int>(max_size_factor));
    else
        error("%f is not a power of two", value);
}

// A size factor from a message: stores it in `factor` and returns true when
// accepted; otherwise posts the refusal, leaves `factor` alone and returns false.
inline bool accept_size_factor(double value, int32_t &factor) {
    const int32_t truncated = truncate_to_int32(value);
    const FactorVerdict verdict = judge_size_factor(truncated);
    if (verdict != FactorVerdict::accepted) {
        report_refused_factor(value, verdict);
        return false;
    }
    factor = truncated;
    return true;
}

// Creation argument `index` (from 0) read as a float and truncated; 0 when absent.
inline int32_t integer_argument(int32_t index, int32_t argc, const Atom *argv) {
    return truncate_to_int32(atom_getfloatarg(index, argc, argv));
}

}  // namespace tamberlyn::controls

#endif

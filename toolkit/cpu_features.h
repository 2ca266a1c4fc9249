/* Processor features that the toolkit's vector routines dispatch on.
 *
 * One binary serves every x86-64 processor: routines with an AVX-512 form
 * call it only when the processor has AVX-512 F, DQ and VL (with AVX2 and
 * FMA), their AVX2 and FMA form when it has both of those, and their plain
 * form otherwise. The answer comes from the compiler's run-time CPU
 * model, filled once by a load-time constructor; asking reads memory only (no
 * lock, no system call), so perform routines may ask on every call. On other
 * architectures every answer is false. */
#ifndef TAMBERLYN_TOOLKIT_CPU_FEATURES_H
#define TAMBERLYN_TOOLKIT_CPU_FEATURES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when the processor executes AVX2 and FMA (three-operand) instructions. */
static inline int cpu_has_avx2_fma(void) {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return 0;
#endif
}

/* Nonzero when the processor also executes AVX-512 F, DQ and VL instructions
 * (512-bit registers and masks, 64-bit integer and float conversions, and the
 * same operations on 128- and 256-bit registers). */
static inline int cpu_has_avx512(void) {
#if defined(__x86_64__) || defined(__i386__)
    return cpu_has_avx2_fma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
#else
    return 0;
#endif
}

#ifdef __cplusplus
}
#endif

#endif

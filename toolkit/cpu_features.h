/* Processor features that the toolkit's vector routines dispatch on.
 *
 * One binary serves every x86-64 processor: routines with an AVX2 and FMA
 * form call it only when the processor running them has both, and their
 * plain form otherwise. The answer comes from the compiler's run-time CPU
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

#ifdef __cplusplus
}
#endif

#endif

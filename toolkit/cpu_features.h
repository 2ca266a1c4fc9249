/* Processor features that choose between a routine's vector path and its
 * plain x86-64 path.
 *
 * The answer comes from the processor itself (cpuid) on every call: a caller
 * asks once, when its library is loaded, keeps the answer in a constant and
 * never asks again from a perform routine. Header only, so that a plug-in
 * that links nothing else can use it. */
#ifndef TAMBERLYN_TOOLKIT_CPU_FEATURES_H
#define TAMBERLYN_TOOLKIT_CPU_FEATURES_H

#ifdef __cplusplus

namespace tamberlyn {

/* True when the processor runs AVX2 and FMA instructions (and the code was
 * built for x86-64, where the vector paths exist); false elsewhere. */
inline bool cpu_has_avx2_fma() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // needed when asked from a static initialiser
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace tamberlyn

#endif

#endif

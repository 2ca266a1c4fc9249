// The table-lookup oscillator bank: the scalar path, the grouping of bins that
// the vector paths share, the AVX2 path's group and the choice of path, made
// once when the library is loaded. The AVX-512 group is in its own file.
#include <cmath>
#include <cstddef>

#include "toolkit/ampfreq.h"
#include "toolkit/cpu_features.h"
#include "toolkit/oscillator_bank_forms.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace tamberlyn::toolkit;

namespace {

// Wraps p into [0, length) in bounded time. One subtraction or addition of
// length wraps every p in [−length, 2·length), as increments below the table
// length give; fmod reduces what is left, whatever its size. A sum that rounds
// up to length itself, and a NaN, become 0.
double wrap_position(double p, double length) {
    if (p >= length) {
        p -= length;
        if (p >= length) p = std::fmod(p, length);
    } else if (p < 0) {
        p += length;
        if (p < 0) p = std::fmod(p, length) + length;
    }
    return p < length ? p : 0;
}

// The 32-bit position to keep for the next call: rounding p may give length itself, which is 0.
float stored_position(double p, double length) {
    const float stored = static_cast<float>(p);
    return stored < length ? stored : 0.0f;
}

// Whether bin k sounds this hop: above the threshold and below half the table per sample.
bool sounds(float amplitude, float increment, float threshold, double half_length) {
    return amplitude > threshold && std::fabs(increment) < half_length;
}

// One sounding bin over the hop, each term added into its float output sample.
void play_bin(const float *frame, float *output, int32_t count, float step, float *last_freq, float *last_amp,
              float *position, const float *table, double length, int32_t k) {
    const float a1 = frame[2 * k];
    const float f1 = frame[2 * k + 1];
    double a = last_amp[k];
    double f = last_freq[k];
    double p = position[k];
    const double da = (a1 - a) * step;
    const double df = (f1 - f) * step;
    for (int32_t n = 0; n < count; ++n) {
        output[n] = static_cast<float>(output[n] + a * table[static_cast<int32_t>(p)]);
        p = wrap_position(p + f, length);
        a += da;
        f += df;
    }
    last_freq[k] = f1;
    last_amp[k] = a1;
    position[k] = stored_position(p, length);
}

#if defined(__x86_64__)

// Whether a bin's position stays within one wrap of [0, length) at every
// sample: p in [0, length) and |f| below 3/4 of the table all through the
// hop (f moves linearly from its saved value by df per sample).
bool wraps_once(double p, double f, double df, int32_t count, double length) {
    return p >= 0 && p < length && std::fabs(f) + std::fabs(df) * count < 0.75 * length;
}

// Plays every sounding bin of lo … hi − 1: those whose positions wrap once
// per sample gathered into groups of group_size for play_group, the others
// one by one as in the scalar path. Each bin's saved state is the scalar
// path's, bit for bit. A bin played alone first plays the gathered bins that
// make a whole AVX2 group, so that every form adds into the output in the
// AVX2 form's order, whatever its group size. With `gather`, eight bins at a
// time are gathered by it where it can, the same bins in the same order.
void play_in_groups(const float *frame, float *output, int32_t count, float step, float *last_freq,
                    float *last_amp, float *position, const float *table, int32_t table_length,
                    float threshold, int32_t lo, int32_t hi, int group_size, PlayBankGroup play_group,
                    GatherBankChunk gather = nullptr, SaveBankGroup save = nullptr) {
    const double length = table_length;
    BankGroup group;
    int32_t bins[bank_group_capacity];  // the bins in the group being gathered
    int filled = 0;
    const BankChunk chunk{frame, last_amp, last_freq, position, threshold, step, count, length, group_size};

    // Plays the first `played` gathered bins, saves their state and moves the
    // others to the front of the group.
    auto play_gathered = [&](int played) {
        const int pending = filled - played;
        BankGroup kept;
        int32_t kept_bins[bank_group_capacity];
        for (int i = 0; i < pending; ++i) {
            kept.a[i] = group.a[played + i];
            kept.da[i] = group.da[played + i];
            kept.f[i] = group.f[played + i];
            kept.df[i] = group.df[played + i];
            kept.p[i] = group.p[played + i];
            kept_bins[i] = bins[played + i];
        }
        for (int i = played; i < group_size; ++i)
            group.a[i] = group.da[i] = group.f[i] = group.df[i] = group.p[i] = 0.0;
        group.filled = played;
        play_group(group, output, count, table, length);
        if (save) {
            save(chunk, group, bins, played, last_freq, last_amp, position);
        } else {
            for (int i = 0; i < played; ++i) {
                const int32_t k = bins[i];
                last_freq[k] = frame[2 * k + 1];
                last_amp[k] = frame[2 * k];
                position[k] = stored_position(group.p[i], length);
            }
        }
        for (int i = 0; i < pending; ++i) {
            group.a[i] = kept.a[i];
            group.da[i] = kept.da[i];
            group.f[i] = kept.f[i];
            group.df[i] = kept.df[i];
            group.p[i] = kept.p[i];
            bins[i] = kept_bins[i];
        }
        filled = pending;
    };

    const auto visit = [&](int32_t k) {
        const float a1 = frame[2 * k];
        const float f1 = frame[2 * k + 1];
        if (!sounds(a1, f1, threshold, 0.5 * length)) return;
        const double a = last_amp[k];
        const double f = last_freq[k];
        const double p = position[k];
        const double df = (f1 - f) * step;
        if (!wraps_once(p, f, df, count, length)) {
            if (filled >= bank_group_avx2) play_gathered(bank_group_avx2);
            play_bin(frame, output, count, step, last_freq, last_amp, position, table, length, k);
            return;
        }
        group.a[filled] = a;
        group.da[filled] = (a1 - a) * step;
        group.f[filled] = f;
        group.df[filled] = df;
        group.p[filled] = p;
        bins[filled] = k;
        if (++filled == group_size) play_gathered(filled);
    };

    int32_t k = lo;
    if (gather) {
        for (; k + 8 <= hi; k += 8) {
            group.filled = filled;
            const int now = gather(chunk, k, group, bins);
            if (now < 0) {
                for (int32_t i = k; i < k + 8; ++i) visit(i);
                continue;
            }
            // A group filled within the chunk was filled by its last sounding bin.
            filled = now;
            if (filled == group_size) play_gathered(filled);
        }
    }
    for (; k < hi; ++k) visit(k);
    if (filled > 0) play_gathered(filled);
}

constexpr int kLanes = 4;    // doubles in one AVX register
constexpr int kVectors = 4;  // registers per group, to overlap the position chains
constexpr int kGroup = kLanes * kVectors;
static_assert(kGroup == bank_group_avx2 && bank_group_avx512 <= bank_group_capacity);

__attribute__((target("avx2,fma"))) inline __m256d sum_of_four(__m256d s0, __m256d s1, __m256d s2,
                                                               __m256d s3) {
    // hadd pairs the lanes within each 128-bit half; the two halves then add.
    const __m256d h01 = _mm256_hadd_pd(s0, s1);  // s0[0]+s0[1], s1[0]+s1[1], s0[2]+s0[3], s1[2]+s1[3]
    const __m256d h23 = _mm256_hadd_pd(s2, s3);
    return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

__attribute__((target("avx2,fma"))) inline double sum_of_lanes(__m256d s) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// A group's state in registers; V of them run.
template <int V>
struct GroupRegisters {
    __m256d a[V], da[V], f[V], df[V], p[V], used[V];
};

// The group's sum of terms a·table[⌊p⌋] for the current sample, in double
// (FMA: the products are not rounded before the sum); then every state moves
// one sample on. The positions wrap exactly as wrap_position does for values
// within one wrap.
template <int V, bool Masked>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d
next_sample(GroupRegisters<V> &r, const float *table, __m256d length) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d minus_length = _mm256_sub_pd(zero, length);
    __m256d sum = zero;
    for (int v = 0; v < V; ++v) {
        // Four scalar loads: quicker than a gather on the processors we measured.
        alignas(16) int32_t at[kLanes];
        _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm256_cvttpd_epi32(r.p[v]));
        __m256d value = _mm256_cvtps_pd(_mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]));
        if (Masked) value = _mm256_and_pd(value, r.used[v]);
        sum = _mm256_fmadd_pd(r.a[v], value, sum);
        // One wrap: −length where q >= length, +length where q < 0 (never both).
        __m256d q = _mm256_add_pd(r.p[v], r.f[v]);
        const __m256d down = _mm256_and_pd(_mm256_cmp_pd(q, length, _CMP_GE_OQ), minus_length);
        const __m256d up = _mm256_and_pd(_mm256_cmp_pd(q, zero, _CMP_LT_OQ), length);
        q = _mm256_add_pd(q, _mm256_or_pd(down, up));
        r.p[v] = _mm256_and_pd(q, _mm256_cmp_pd(q, length, _CMP_LT_OQ));  // length itself is 0
        r.a[v] = _mm256_add_pd(r.a[v], r.da[v]);
        r.f[v] = _mm256_add_pd(r.f[v], r.df[v]);
    }
    return sum;
}

// Plays V registers of the group over the hop; with Masked, lanes from
// g.filled up add nothing.
template <int V, bool Masked>
__attribute__((target("avx2,fma"))) void play_registers(BankGroup &g, float *output, int32_t count,
                                                        const float *table, double length) {
    GroupRegisters<V> r;
    for (int v = 0; v < V; ++v) {
        r.a[v] = _mm256_load_pd(g.a + kLanes * v);
        r.da[v] = _mm256_load_pd(g.da + kLanes * v);
        r.f[v] = _mm256_load_pd(g.f + kLanes * v);
        r.df[v] = _mm256_load_pd(g.df + kLanes * v);
        r.p[v] = _mm256_load_pd(g.p + kLanes * v);
        const __m256i lane = _mm256_setr_epi64x(kLanes * v, kLanes * v + 1, kLanes * v + 2, kLanes * v + 3);
        r.used[v] = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(g.filled), lane));
    }
    const __m256d len = _mm256_set1_pd(length);
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const __m256d s0 = next_sample<V, Masked>(r, table, len);
        const __m256d s1 = next_sample<V, Masked>(r, table, len);
        const __m256d s2 = next_sample<V, Masked>(r, table, len);
        const __m256d s3 = next_sample<V, Masked>(r, table, len);
        const __m256d sums = sum_of_four(s0, s1, s2, s3);
        const __m256d out = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(output + n)), sums);
        _mm_storeu_ps(output + n, _mm256_cvtpd_ps(out));
    }
    for (; n < count; ++n)
        output[n] = static_cast<float>(output[n] + sum_of_lanes(next_sample<V, Masked>(r, table, len)));
    for (int v = 0; v < V; ++v) _mm256_store_pd(g.p + kLanes * v, r.p[v]);
}

// One group of the AVX2 form: a full group unmasked, a partial one in as
// many registers as it fills.
__attribute__((target("avx2,fma"))) void play_group_avx2(BankGroup &g, float *output, int32_t count,
                                                         const float *table, double length) {
    static_assert(kVectors == 4, "one case per register count");
    if (g.filled == kGroup) {
        play_registers<kVectors, false>(g, output, count, table, length);
        return;
    }
    switch ((g.filled + kLanes - 1) / kLanes) {
    case 1: play_registers<1, true>(g, output, count, table, length); break;
    case 2: play_registers<2, true>(g, output, count, table, length); break;
    case 3: play_registers<3, true>(g, output, count, table, length); break;
    default: play_registers<4, true>(g, output, count, table, length); break;
    }
}

#endif

// The paths, widest first; the choice is made once when the library is loaded.
enum class Path { scalar, avx2, avx512 };
const Path path = cpu_has_avx512() ? Path::avx512 : cpu_has_avx2_fma() ? Path::avx2 : Path::scalar;

}  // namespace

extern "C" void oscillator_bank_scalar(const float *frame, float *output, int32_t count, float step,
                                       float *last_freq, float *last_amp, float *position, const float *table,
                                       int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    const double length = table_length;
    for (int32_t k = lo; k < hi; ++k) {
        if (!sounds(frame[2 * k], frame[2 * k + 1], threshold, 0.5 * length)) continue;
        play_bin(frame, output, count, step, last_freq, last_amp, position, table, length, k);
    }
}

#if defined(__x86_64__)

extern "C" void oscillator_bank_avx2(const float *frame, float *output, int32_t count, float step,
                                     float *last_freq, float *last_amp, float *position, const float *table,
                                     int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    play_in_groups(frame, output, count, step, last_freq, last_amp, position, table, table_length, threshold,
                   lo, hi, kGroup, play_group_avx2);
}

extern "C" void oscillator_bank_avx512(const float *frame, float *output, int32_t count, float step,
                                       float *last_freq, float *last_amp, float *position, const float *table,
                                       int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    play_in_groups(frame, output, count, step, last_freq, last_amp, position, table, table_length, threshold,
                   lo, hi, bank_group_avx512, play_bank_group_avx512, gather_bank_chunk_avx512,
                   save_bank_group_avx512);
}

#else

extern "C" void oscillator_bank_avx2(const float *frame, float *output, int32_t count, float step,
                                     float *last_freq, float *last_amp, float *position, const float *table,
                                     int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    oscillator_bank_scalar(frame, output, count, step, last_freq, last_amp, position, table, table_length,
                           threshold, lo, hi);
}

extern "C" void oscillator_bank_avx512(const float *frame, float *output, int32_t count, float step,
                                       float *last_freq, float *last_amp, float *position, const float *table,
                                       int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    oscillator_bank_scalar(frame, output, count, step, last_freq, last_amp, position, table, table_length,
                           threshold, lo, hi);
}

#endif

extern "C" void oscillator_bank(const float *frame, float *output, int32_t count, float step,
                                float *last_freq, float *last_amp, float *position, const float *table,
                                int32_t table_length, float threshold, int32_t lo, int32_t hi) {
    switch (path) {
    case Path::avx512:
        oscillator_bank_avx512(frame, output, count, step, last_freq, last_amp, position, table, table_length,
                               threshold, lo, hi);
        break;
    case Path::avx2:
        oscillator_bank_avx2(frame, output, count, step, last_freq, last_amp, position, table, table_length,
                             threshold, lo, hi);
        break;
    case Path::scalar:
        oscillator_bank_scalar(frame, output, count, step, last_freq, last_amp, position, table, table_length,
                               threshold, lo, hi);
        break;
    }
}

// Radix-4 real FFT: bit-reversal, complex butterflies over N/2 points, real split stage.
// This file holds the tables, the plain form and the run-time choice of form.
#include "toolkit/real_fft.h"

#include <cmath>
#include <limits>

#include "toolkit/cpu_features.h"
#include "toolkit/real_fft_forms.h"

namespace tamberlyn::toolkit {

namespace {

// p and q are float indices of the real parts, so both are even and a pair moves as a whole. Equal
// indices would leave the data as it was.
void swap_pairs(float *a, int32_t p, int32_t q) {
    const float re = a[p];
    const float im = a[p + 1];
    a[p] = a[q];
    a[p + 1] = a[q + 1];
    a[q] = re;
    a[q + 1] = im;
}

}  // namespace

// Permutes the n/2 complex pairs of a in place by reversed index bits, n a power of two. The first
// m entries of ip become reversed offsets in floats. They are rebuilt on every call, so ip needs
// no setup but is written each time, also when it is the work area of const tables.
void bit_reverse_pairs(int32_t n, int32_t *ip, float *a) {
    ip[0] = 0;
    int32_t l = n;
    int32_t m = 1;
    // Each round halves l and doubles the table by appending a shifted copy. For n = 32 the table
    // grows from 0 to 0, 16 and then 0, 16, 8, 24, ending with m = 4 and l = 8.
    while (4 * m < l) {
        l /= 2;
        for (int32_t j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
        m *= 2;
    }
    // Here n/2 is m squared, an even number of index bits. Keeping j below k swaps each couple
    // once; visiting both orders would undo the swap, and j = k is a pair that reverses to itself.
    if (4 * m > l) {
        for (int32_t k = 1; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) swap_pairs(a, 2 * j + ip[k], 2 * k + ip[j]);
        }
    } else {
        // Here n/2 is twice m squared, so a middle bit stays put and each swap is done for both
        // its values. For n = 16, m is 2, and the swaps are floats 8 with 2 and 12 with 6, that is
        // pairs 4 with 1 and 6 with 3.
        const int32_t m2 = 2 * m;
        for (int32_t k = 1; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) {
                const int32_t j1 = 2 * j + ip[k];
                const int32_t k1 = 2 * k + ip[j];
                swap_pairs(a, j1, k1);
                swap_pairs(a, j1 + m2, k1 + m2);
            }
        }
    }
}

namespace {

// One radix-4 block of span l at float index k, twiddled by wk1, wk1^2 (wk2) and wk1^3 (wk3).
void twiddled_block(float *a, int32_t k, int32_t l, float wk1r, float wk1i, float wk2r, float wk2i,
                    float wk3r, float wk3i) {
    // All four inputs are read before any is overwritten, so the block works in place. The four
    // legs lie l floats apart, and the sum leg at j needs no twiddle.
    for (int32_t j = k; j < k + l; j += 2) {
        const int32_t j1 = j + l;
        const int32_t j2 = j1 + l;
        const int32_t j3 = j2 + l;
        const float x0r = a[j] + a[j1];
        const float x0i = a[j + 1] + a[j1 + 1];
        const float x1r = a[j] - a[j1];
        const float x1i = a[j + 1] - a[j1 + 1];
        const float x2r = a[j2] + a[j3];
        const float x2i = a[j2 + 1] + a[j3 + 1];
        const float x3r = a[j2] - a[j3];
        const float x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        const float dr = x0r - x2r;
        const float di = x0i - x2i;
        a[j2] = wk2r * dr - wk2i * di;
        a[j2 + 1] = wk2r * di + wk2i * dr;
        const float ur = x1r - x3i;
        const float ui = x1i + x3r;
        a[j1] = wk1r * ur - wk1i * ui;
        a[j1 + 1] = wk1r * ui + wk1i * ur;
        const float vr = x1r + x3i;
        const float vi = x1i - x3r;
        a[j3] = wk3r * vr - wk3i * vi;
        a[j3 + 1] = wk3r * vi + wk3i * vr;
    }
}

// Radix-4 butterflies over the n/2 bit-reversed pairs of a, closed by one radix-2
// pass when log2(n/2) is odd; w is the bit-reversed twiddle table.
// Each kind of block spells out its loads: sharing them through a returned
// record made the transform markedly slower.
void complex_butterflies(int32_t n, float *a, const float *w) {
    // l is the span in floats of the transforms already finished, starting at one pair. Each
    // radix-4 pass quadruples it: for n = 32 it goes 2, 8, 32, while for n = 16 it stops at 8 and
    // leaves the closing pass to do.
    int32_t l = 2;
    while (2 * l < n) {
        const int32_t m = 4 * l;
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l;
            const int32_t j2 = j1 + l;
            const int32_t j3 = j2 + l;
            const float x0r = a[j] + a[j1];
            const float x0i = a[j + 1] + a[j1 + 1];
            const float x1r = a[j] - a[j1];
            const float x1i = a[j + 1] - a[j1 + 1];
            const float x2r = a[j2] + a[j3];
            const float x2i = a[j2 + 1] + a[j3 + 1];
            const float x3r = a[j2] - a[j3];
            const float x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
        // The second block's first twiddle is c(1 + i) with c = cos(π/4), so its square is i and
        // its cube c(−1 + i). The products reduce to swaps, sign changes and one factor c. With n
        // = 8 this is skipped, and w, which is not filled for that size, is not read.
        if (m < n) {
            const float c = w[2];
            for (int32_t j = m; j < m + l; j += 2) {
                const int32_t j1 = j + l;
                const int32_t j2 = j1 + l;
                const int32_t j3 = j2 + l;
                const float x0r = a[j] + a[j1];
                const float x0i = a[j + 1] + a[j1 + 1];
                const float x1r = a[j] - a[j1];
                const float x1i = a[j + 1] - a[j1 + 1];
                const float x2r = a[j2] + a[j3];
                const float x2i = a[j2 + 1] + a[j3 + 1];
                const float x3r = a[j2] - a[j3];
                const float x3i = a[j2 + 1] - a[j3 + 1];
                a[j] = x0r + x2r;
                a[j + 1] = x0i + x2i;
                a[j2] = x2i - x0i;
                a[j2 + 1] = x0r - x2r;
                const float ur = x1r - x3i;
                const float ui = x1i + x3r;
                a[j1] = c * (ur - ui);
                a[j1 + 1] = c * (ur + ui);
                const float vr = x1r + x3i;
                const float vi = x3r - x1i;
                a[j3] = c * (vi - vr);
                a[j3 + 1] = c * (vi + vr);
            }
            // From the third block on, k1 numbers the block and ks alternates between 1 and −1.
            // The squared twiddle is table pair k1/2 for even k1, and i times that pair for odd
            // k1: k1 = 2 takes (w[2], w[3]) and k1 = 3 takes (−w[3], w[2]).
            int32_t k1 = 1;
            int32_t ks = -1;
            for (int32_t k = 2 * m; k <= n - m; k += m) {
                k1 += 1;
                ks = -ks;
                const float wk1r = w[2 * k1];
                const float wk1i = w[2 * k1 + 1];
                const float wk2r = static_cast<float>(ks) * w[k1];
                const float wk2i = w[k1 + ks];
                // The cube follows from cos 3θ = cos θ − 2 sin 2θ sin θ and sin 3θ = 2 sin 2θ cos
                // θ − sin θ, so the table need not hold it.
                const float wk3r = wk1r - 2 * wk2i * wk1i;
                const float wk3i = 2 * wk2i * wk1r - wk1i;
                twiddled_block(a, k, l, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i);
            }
        }
        l = m;
    }
    // l is n/2 here, so there is a single block and no twiddle.
    if (l < n) {
        for (int32_t j = 0; j < l; j += 2) {
            const int32_t j1 = j + l;
            const float x0r = a[j] - a[j1];
            const float x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

}  // namespace

void real_split_stage(int32_t n, float *a, int32_t nc, const float *c) {
    // The stride through the cosine table is 1 when nc is n/4, and 2 for a table built for twice
    // the size.
    const int32_t ks = 4 * nc / n;
    int32_t kk = 0;
    // Pairs j and n − j are handled together from the middle outwards: for n = 16, 6 with 10, 4
    // with 12, 2 with 14. Pair 0 is left to the caller, and the middle pair at n/2 is not touched.
    for (int32_t j = n / 2 - 2; j >= 2; j -= 2) {
        const int32_t k = n - j;
        kk += ks;
        const float wkr = 0.5f - c[kk];
        const float wki = c[nc - kk];
        split_pair(a, j, k, wkr, wki);
    }
}

namespace {

// Must run before build_cosines, because it resets work[1], which that function then sets to its
// own length. For nw up to 2 only the two lengths are recorded.
void build_twiddles(int32_t nw, int32_t *work, float *w) {
    work[0] = nw;
    work[1] = 1;
    if (nw <= 2) return;
    const int32_t nwh = nw / 2;
    // The step is rounded to float before the angles are formed in double; dropping the cast can
    // change the low bits of the table.
    const double delta = static_cast<float>(std::atan(1.0) / nwh);
    w[0] = 1;
    w[1] = 0;
    w[nwh] = static_cast<float>(std::cos(nwh * delta));
    w[nwh + 1] = w[nwh];
    // One cosine and sine serve both θ and π/2 − θ. For nw = 8 the pairs hold the angles 0, π/8,
    // π/4, 3π/8, which the reversal below puts in the order 0, π/4, π/8, 3π/8 that the butterflies
    // read.
    for (int32_t j = 2; j < nwh; j += 2) {
        const float x = static_cast<float>(std::cos(j * delta));
        const float y = static_cast<float>(std::sin(j * delta));
        w[j] = x;
        w[j + 1] = y;
        w[nw - j] = y;
        w[nw - j + 1] = x;
    }
    bit_reverse_pairs(nw, work + 2, w);
}

// Fills c[j] with half the cosine of (π/2)·j/nc, the upper half taken from sines. real_split_stage
// relies on this symmetry to read the sine as c[nc − kk].
void build_cosines(int32_t nc, int32_t *work, float *c) {
    work[1] = nc;
    if (nc <= 1) return;
    const int32_t nch = nc / 2;
    const double delta = static_cast<float>(std::atan(1.0) / nch);
    c[0] = 0.5f;
    c[nch] = static_cast<float>(0.5 * std::cos(nch * delta));
    for (int32_t j = 1; j < nch; ++j) {
        c[j] = static_cast<float>(0.5 * std::cos(j * delta));
        c[nc - j] = static_cast<float>(0.5 * std::sin(j * delta));
    }
}

// Negates imaginary parts, which conjugates the pairs: first = 1 covers all of them, first = 3
// leaves out pair 0.
void negate_odd_from(float *data, int32_t first, int32_t n) {
    for (int32_t j = first; j < n; j += 2) data[j] = -data[j];
}

#if defined(__x86_64__) || defined(__i386__)
// The processor's vector forms, asked once when the library is loaded.
const bool avx512 = cpu_has_avx512();
const bool avx2 = cpu_has_avx2_fma();
#endif

// A 64-bit product saturated at the type's limits.
int64_t saturating_product(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    // A product can overflow only when neither factor is 0, so the signs alone give the direction.
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

// A sign of 0 or more goes from samples to spectrum, a negative one back. The cosines start right
// after the nw twiddles, so work[0] must match the layout init_fft_tables made.
void real_fft_plain(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    int32_t *work = tables->work;
    const int32_t nw = work[0];
    const int32_t nc = work[1];
    const float *twiddles = tables->trig;
    const float *cosines = tables->trig + nw;
    if (sign >= 0) {
        if (n > 4) bit_reverse_pairs(n, work + 2, data);
        complex_butterflies(n, data, twiddles);
        if (n > 4) real_split_stage(n, data, nc, cosines);
        // Pair 0 packs two real bins: the sum of all samples in data[0] and the alternating sum,
        // bin n/2, in data[1].
        const float t = data[0] - data[1];
        data[0] += data[1];
        data[1] = t;
    } else {
        // Undoes the packing and conjugates pair 0 in one go: real 3 and imaginary 1 were stored
        // as 4 and 2, and come back as 3 and −1. That is why the next negation starts at 3.
        // Conjugating before and after lets the same butterflies run backwards. Nothing is
        // divided, so for n = 4 a round trip returns the samples doubled.
        data[1] = 0.5f * (data[1] - data[0]);
        data[0] += data[1];
        negate_odd_from(data, 3, n);
        if (n > 4) {
            real_split_stage(n, data, nc, cosines);
            bit_reverse_pairs(n, work + 2, data);
        }
        complex_butterflies(n, data, twiddles);
        negate_odd_from(data, 1, n);
    }
}

}  // namespace tamberlyn::toolkit

using namespace tamberlyn::toolkit;

extern "C" int real_fft_is_size(int32_t n) {
    return n >= REAL_FFT_MIN_SIZE && n <= REAL_FFT_MAX_SIZE && (n & (n - 1)) == 0;
}

extern "C" SpectralSizes cap_spectral_sizes(int32_t overlap, int32_t hop, int32_t winfac) {
    int64_t n = saturating_product(overlap, hop);
    // Taken from the uncapped n, so capping the transform does not shorten the window and each
    // flag reports its own limit. Only upper limits apply; a product that is no power of two is
    // passed on as it is.
    int64_t nw = saturating_product(n, winfac);
    SpectralSizes sizes{};
    if (n > REAL_FFT_MAX_SIZE) {
        n = REAL_FFT_MAX_SIZE;
        sizes.fft_size_capped = 1;
    }
    if (nw > REAL_FFT_MAX_WINDOW_SIZE) {
        nw = REAL_FFT_MAX_WINDOW_SIZE;
        sizes.window_size_capped = 1;
    }
    sizes.fft_size = static_cast<int32_t>(n);
    sizes.window_size = static_cast<int32_t>(nw);
    return sizes;
}

// An n that real_fft_is_size refuses leaves the tables untouched. Otherwise trig takes n/4 floats
// of twiddles followed by n/4 of cosines.
extern "C" void init_fft_tables(int32_t n, FftTables *tables) {
    if (!real_fft_is_size(n)) return;
    build_twiddles(n / 4, tables->work, tables->trig);
    build_cosines(n / 4, tables->work, tables->trig + n / 4);
}

extern "C" void real_fft(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    if (!real_fft_is_size(n)) return;
#if defined(__x86_64__) || defined(__i386__)
    // Small sizes in the codelets, larger ones in the passes of the widest form.
    const bool codelet = n <= real_fft_codelet_max_size;
    // The wider form is tested first, as a processor may have both. Sizes under the minimum fall
    // through to the plain form.
    if (n >= real_fft_avx2_min_size && avx512) {
        (codelet ? real_fft_avx512_codelet : real_fft_avx512)(n, sign, data, tables);
        return;
    }
    if (n >= real_fft_avx2_min_size && avx2) {
        (codelet ? real_fft_avx2_codelet : real_fft_avx2)(n, sign, data, tables);
        return;
    }
#endif
    real_fft_plain(n, sign, data, tables);
}

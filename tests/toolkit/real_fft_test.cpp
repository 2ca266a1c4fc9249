/*
 * Checks real_fft, its tables and cap_spectral_sizes against results worked out in double
 * precision or by hand. The tests that run over sizes transform noise in place through a Tables
 * object and compare it with slow direct sums, allowing an error that grows with log2 of the size.
 * Others pin down small exact transforms, the contents of the tables, the sizes that must be
 * refused without a write, and the capping of spectral sizes. The tables must be filled before
 * real_fft runs, which the constructor of Tables takes care of.
 */
#include "toolkit/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/signals.h"

namespace {

using tamberlyn::testing::alternating;
using tamberlyn::testing::impulse;
using tamberlyn::testing::noise;
using tamberlyn::testing::packed_impulse_spectrum;

constexpr double kPi = 3.141592653589793;
constexpr float kGuard = -12345.0f;
constexpr int32_t kGuardLength = 16;

// FFT tables with exactly the documented room for size n, followed by guard
// entries that no call may touch.
struct Tables {
    // The length is truncated after the sum: for n = 16, 2 + 2.83 + 16 gives 20 entries, 4 of them
    // usable and 16 guards.
    std::vector<int32_t> work;
    std::vector<float> trig;
    // Holds raw pointers into work and trig, so it is declared after them, and neither vector may
    // be resized while it is in use.
    FftTables tables;

    explicit Tables(int32_t n)
        : work(static_cast<size_t>(2 + std::sqrt(n / 2.0) + kGuardLength), -7),
          trig(static_cast<size_t>(n / 2 + kGuardLength), kGuard), tables{work.data(), trig.data()} {
        init_fft_tables(n, &tables);
    }

    // Looks only at the last kGuardLength entries of each array, so it shows writes past the
    // documented room, not entries left unwritten inside it.
    bool guards_intact() const {
        for (size_t i = work.size() - kGuardLength; i < work.size(); ++i)
            if (work[i] != -7) return false;
        for (size_t i = trig.size() - kGuardLength; i < trig.size(); ++i)
            if (trig[i] != kGuard) return false;
        return true;
    }
};

// cos and sin of 2π·m/n for m = 0 … n−1, so that the reference sums index by (j·k) mod n.
struct UnitCircle {
    std::vector<double> cosine, sine;
    explicit UnitCircle(int32_t n) : cosine(static_cast<size_t>(n)), sine(static_cast<size_t>(n)) {
        for (int32_t m = 0; m < n; ++m) {
            cosine[static_cast<size_t>(m)] = std::cos(2 * kPi * m / n);
            sine[static_cast<size_t>(m)] = std::sin(2 * kPi * m / n);
        }
    }
};

// The packed spectrum of x by direct double-precision summation.
std::vector<double> reference_forward(const std::vector<float> &x) {
    const int32_t n = static_cast<int32_t>(x.size());
    const UnitCircle circle(n);
    std::vector<double> packed(static_cast<size_t>(n));
    for (int32_t k = 0; k <= n / 2; ++k) {
        double c = 0, s = 0;
        for (int32_t j = 0; j < n; ++j) {
            // The angle 2π·j·k/n repeats every n steps, so the remainder picks the same point of
            // the circle: for n = 16, j = 5 and k = 7, 35 mod 16 = 3.
            const size_t m = static_cast<size_t>((int64_t{j} * k) % n);
            c += x[static_cast<size_t>(j)] * circle.cosine[m];
            s += x[static_cast<size_t>(j)] * circle.sine[m];
        }
        if (k == 0) {
            packed[0] = c;
        } else if (k == n / 2) {
            // The sine sums of bins 0 and n/2 are zero for real input, because sin(π·j) = 0, which
            // frees slot 1 for the n/2 cosine sum. For n = 2 these two bins are the whole
            // spectrum.
            packed[1] = c;
        } else {
            packed[static_cast<size_t>(2 * k)] = c;
            packed[static_cast<size_t>(2 * k + 1)] = s;
        }
    }
    return packed;
}

// The unscaled inverse of a packed spectrum p by direct double-precision summation.
std::vector<double> reference_inverse(const std::vector<float> &p) {
    const int32_t n = static_cast<int32_t>(p.size());
    const UnitCircle circle(n);
    std::vector<double> x(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        // Bins 0 and n/2 count half against the others, and cos(π·j) is +1 or −1 by the parity of
        // j. With p = {1, −1, 0, 1} and j = 1 this gives 0.5·(1 + 1) = 1, and bin 1 adds
        // 1·sin(π/2) for a total of 2.
        double sum = 0.5 * (p[0] + (j % 2 == 0 ? p[1] : -p[1]));
        for (int32_t k = 1; k < n / 2; ++k) {
            const size_t m = static_cast<size_t>((int64_t{j} * k) % n);
            sum += p[static_cast<size_t>(2 * k)] * circle.cosine[m] +
                   p[static_cast<size_t>(2 * k + 1)] * circle.sine[m];
        }
        x[static_cast<size_t>(j)] = sum;
    }
    return x;
}

// Root of the summed squared error over the summed squared reference. The reference must not be
// all zero: 0/0 gives NaN, which fails EXPECT_LE.
double relative_rms_error(const std::vector<float> &actual, const std::vector<double> &expected) {
    double error = 0, norm = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
        norm += expected[i] * expected[i];
    }
    return std::sqrt(error / norm);
}

// Bound on ||computed − exact|| / ||exact||, u = 2^-24: 4·u per level of the
// transform, log2(N) levels counting the split stage. Each level rounds a few
// adds and one complex product with a rounded twiddle; the worst case of that
// analysis is about 6·u per level, but on random input the errors add like a
// random walk and stay near 0.5·u per level, so 4·u leaves a wide margin while
// any wrong index, sign or twiddle shows as an error of order 1.
double error_bound(int32_t n) { return 4 * std::ldexp(1.0, -24) * std::log2(n); }

class RealFftSize : public testing::TestWithParam<int32_t> {};

TEST_P(RealFftSize, ForwardMatchesDirectSums) {
    const int32_t n = GetParam();
    Tables tables(n);
    const std::vector<float> x = noise(n, 1000u + static_cast<uint32_t>(n), 1.0f);
    std::vector<float> data = x;
    real_fft(n, 1, data.data(), &tables.tables);
    EXPECT_LE(relative_rms_error(data, reference_forward(x)), error_bound(n));
    EXPECT_TRUE(tables.guards_intact());
}

TEST_P(RealFftSize, InverseMatchesDirectSums) {
    const int32_t n = GetParam();
    Tables tables(n);
    const std::vector<float> spectrum = noise(n, 2000u + static_cast<uint32_t>(n), 1.0f);
    std::vector<float> data = spectrum;
    real_fft(n, -1, data.data(), &tables.tables);
    EXPECT_LE(relative_rms_error(data, reference_inverse(spectrum)), error_bound(n));
    EXPECT_TRUE(tables.guards_intact());
}

TEST_P(RealFftSize, InverseOfForwardIsHalfNTimesInput) {
    const int32_t n = GetParam();
    Tables tables(n);
    const std::vector<float> x = noise(n, 3000u + static_cast<uint32_t>(n), 1.0f);
    std::vector<float> data = x;
    real_fft(n, 1, data.data(), &tables.tables);
    real_fft(n, -1, data.data(), &tables.tables);
    std::vector<double> expected(x.begin(), x.end());
    // The inverse is unscaled, so a round trip multiplies by n/2: for n = 4, {0, 1, 0, 0} goes to
    // {1, −1, 0, 1} and back to {0, 2, 0, 0}.
    for (double &v : expected) v *= n / 2;
    EXPECT_LE(relative_rms_error(data, expected), 2 * error_bound(n));
}

TEST_P(RealFftSize, TablesOfTheLargestSizeServeEverySize) {
    const int32_t n = GetParam();
    Tables own(n);
    Tables largest(16384);
    const std::vector<float> x = noise(n, 4000u + static_cast<uint32_t>(n), 1.0f);
    std::vector<float> with_own = x;
    std::vector<float> with_largest = x;
    real_fft(n, 1, with_own.data(), &own.tables);
    real_fft(n, 1, with_largest.data(), &largest.tables);
    EXPECT_LE(relative_rms_error(with_largest, std::vector<double>(with_own.begin(), with_own.end())),
              error_bound(n));
    real_fft(n, -1, with_own.data(), &own.tables);
    real_fft(n, -1, with_largest.data(), &largest.tables);
    // The inverse starts from two spectra that may already differ by rounding, so that difference
    // is carried in and the bound is doubled.
    EXPECT_LE(relative_rms_error(with_largest, std::vector<double>(with_own.begin(), with_own.end())),
              2 * error_bound(n));
}

std::vector<int32_t> all_sizes() {
    std::vector<int32_t> sizes;
    for (int32_t n = 2; n <= 16384; n *= 2) sizes.push_back(n);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFftSize, testing::ValuesIn(all_sizes()),
                         [](const testing::TestParamInfo<int32_t> &info) {
                             return "N" + std::to_string(info.param);
                         });

// Small transforms whose exact result is known, in either direction.
struct KnownTransform {
    const char *name;
    int32_t n;
    int32_t sign;
    std::vector<float> (*input)(int32_t n);
    std::vector<float> (*expected)(int32_t n);
};

std::vector<float> ones(int32_t n) { return std::vector<float>(static_cast<size_t>(n), 1.0f); }

// Three periods of the wave over n samples. Bin 3 has its cosine sum in slot 6 and its sine sum in
// slot 7; for n = 16 a unit wave gives n/2 = 8 there.
std::vector<float> wave_at_bin3(int32_t n, double (*wave)(double)) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) x[static_cast<size_t>(j)] = static_cast<float>(wave(2 * kPi * 3 * j / n));
    return x;
}

const KnownTransform kKnownTransforms[] = {
    {"ImpulseHasUnitCosineSums", 16, 1, [](int32_t n) { return impulse(n, 0, 1.0f); },
     [](int32_t n) { return packed_impulse_spectrum(n); }},
    {"ConstantIsDcOnly", 16, 1, ones, [](int32_t n) { return impulse(n, 0, static_cast<float>(n)); }},
    {"AlternatingIsNyquistOnly", 16, 1, [](int32_t n) { return alternating(n); },
     [](int32_t n) { return impulse(n, 1, static_cast<float>(n)); }},
    {"CosineAtBin3", 16, 1, [](int32_t n) { return wave_at_bin3(n, [](double a) { return std::cos(a); }); },
     [](int32_t n) { return impulse(n, 6, 8.0f); }},
    {"SineAtBin3HasPlusSign", 16, 1,
     [](int32_t n) { return wave_at_bin3(n, [](double a) { return std::sin(a); }); },
     [](int32_t n) { return impulse(n, 7, 8.0f); }},
    {"FourPoints", 4, 1, [](int32_t n) { return impulse(n, 1, 1.0f); },
     [](int32_t) {
         // An impulse at sample 1 makes the sums of bin k equal cos(π·k/2) and sin(π·k/2): 1 at
         // bin 0, −1 at bin 2, and the pair (0, 1) at bin 1.
         return std::vector<float>{1, -1, 0, 1};
     }},
    {"TwoPoints", 2, 1,
     [](int32_t) {
         return std::vector<float>{3, 5};
     },
     [](int32_t) {
         return std::vector<float>{8, -2};
     }},
    {"InverseOfDcIsConstant", 16, -1, [](int32_t n) { return impulse(n, 0, 2.0f); }, ones},
    {"InverseOfNyquistAlternates", 16, -1, [](int32_t n) { return impulse(n, 1, 2.0f); },
     [](int32_t n) { return alternating(n); }},
    {"InverseOfSineSlotIsSine", 16, -1, [](int32_t n) { return impulse(n, 7, 1.0f); },
     [](int32_t n) { return wave_at_bin3(n, [](double a) { return std::sin(a); }); }},
    {"InverseFourPoints", 4, -1,
     [](int32_t) {
         return std::vector<float>{1, -1, 0, 1};
     },
     [](int32_t) {
         return std::vector<float>{0, 2, 0, 0};
     }},
};

void PrintTo(const KnownTransform &c, std::ostream *os) { *os << c.name; }

class RealFftKnown : public testing::TestWithParam<KnownTransform> {};

TEST_P(RealFftKnown, GivesExactResultToRounding) {
    const KnownTransform &c = GetParam();
    Tables tables(c.n);
    std::vector<float> data = c.input(c.n);
    real_fft(c.n, c.sign, data.data(), &tables.tables);
    const std::vector<float> expected = c.expected(c.n);
    // The tolerance is absolute because many expected values are 0. At 16, the largest of them,
    // neighbouring floats are about 1.9e-6 apart, so 1e-5 allows some five steps.
    for (size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(data[i], expected[i], 1e-5) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Examples, RealFftKnown, testing::ValuesIn(kKnownTransforms),
                         [](const testing::TestParamInfo<KnownTransform> &info) {
                             return std::string(info.param.name);
                         });

TEST(FftTables, SixteenPointLayout) {
    Tables t(16);
    EXPECT_EQ(t.work[0], 4);
    EXPECT_EQ(t.work[1], 4);
    const float c4 = static_cast<float>(std::cos(kPi / 4));
    // The first four values are the twiddle pairs (1, 0) and (cos π/4, sin π/4). The last four are
    // 0.5·cos(2π·j/16) for j = 0 … 3; the one for j = 3 is written as 0.5·sin(π/8), which equals
    // 0.5·cos(3π/8).
    const float expected[8] = {1,         0,
                               c4,        c4,
                               0.5f,      static_cast<float>(0.5 * std::cos(kPi / 8)),
                               0.5f * c4, static_cast<float>(0.5 * std::sin(kPi / 8))};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(t.trig[static_cast<size_t>(i)], expected[i], 1e-7) << "trig " << i;
    EXPECT_TRUE(t.guards_intact());
}

TEST(FftTables, EightPointLeavesTwiddlesUnwritten) {
    Tables t(8);
    EXPECT_EQ(t.work[0], 2);
    EXPECT_EQ(t.work[1], 2);
    // Tables fills trig with kGuard beforehand, so these entries show that no twiddle pair was
    // stored. RealFftSize runs size 8 with them in place, so a transform that used them would miss
    // its bound.
    EXPECT_EQ(t.trig[0], kGuard);
    EXPECT_EQ(t.trig[1], kGuard);
    EXPECT_FLOAT_EQ(t.trig[2], 0.5f);
    EXPECT_NEAR(t.trig[3], 0.5 * std::cos(kPi / 4), 1e-7);
    EXPECT_TRUE(t.guards_intact());
}

TEST(FftTables, TwiddlesAreTheQuarterCircleInBitReversedOrder) {
    const int32_t n = 1024;
    Tables t(n);
    const int32_t pairs = n / 8;
    const int32_t bits = 7;  // log2(pairs)
    for (int32_t q = 0; q < pairs; ++q) {
        int32_t reversed = 0;
        // Mirrors the 7 bits of q: q = 3, 0000011, becomes 1100000 = 96, and the angle below is
        // then 2π·2·96/1024 = 3π/8.
        for (int32_t b = 0; b < bits; ++b) reversed |= ((q >> b) & 1) << (bits - 1 - b);
        // This equals (π/2)·reversed/pairs, and the mirrored bits read as a fraction do not depend
        // on how many there are: pair 1 lies at π/4 for 1024 points as it does for 16. In this
        // order a larger table begins with the twiddles of a smaller one.
        const double angle = 2 * kPi * 2 * reversed / n;
        EXPECT_NEAR(t.trig[static_cast<size_t>(2 * q)], std::cos(angle), 2e-7) << "pair " << q;
        EXPECT_NEAR(t.trig[static_cast<size_t>(2 * q + 1)], std::sin(angle), 2e-7) << "pair " << q;
    }
}

class RefusedSize : public testing::TestWithParam<int32_t> {};

TEST_P(RefusedSize, LeavesDataAndTablesUntouched) {
    const int32_t n = GetParam();
    // Both arrays exceed what size 32768 would need by the rule in Tables, 2 + 128 and 16384
    // entries, so a size accepted by mistake shows as a failed comparison and not as a write out
    // of bounds.
    std::vector<int32_t> work(200, -7);
    std::vector<float> trig(20000, kGuard);
    FftTables tables{work.data(), trig.data()};
    init_fft_tables(n, &tables);
    EXPECT_EQ(work, std::vector<int32_t>(200, -7));
    EXPECT_EQ(trig, std::vector<float>(20000, kGuard));

    // These tables are good for 16384, so only n itself gives real_fft a reason to refuse.
    Tables valid(16384);
    const std::vector<int32_t> work_before = valid.work;
    const std::vector<float> x = noise(40000, 5, 1.0f);
    for (int32_t sign : {1, -1}) {
        std::vector<float> data = x;
        real_fft(n, sign, data.data(), &valid.tables);
        EXPECT_EQ(data, x) << "sign " << sign;
    }
    EXPECT_EQ(valid.work, work_before);
}

// 0 and INT32_MIN have at most one bit set, so a bit test alone can take them for powers of two.
// 32768 is a power of two but too large, and 16383 is just below the limit.
INSTANTIATE_TEST_SUITE_P(NotAPowerOfTwoFrom2To16384, RefusedSize,
                         testing::Values(-8, 0, 1, 3, 6, 12, 1000, 16383, 32768, INT32_MIN));

// N = overlap × hop and Nw = N × winfac, each capped at its largest size.
struct SizeCase {
    const char *name;
    int32_t overlap, hop, winfac;
    SpectralSizes expected;
};

// Nw comes from the uncapped N: 512·64 = 32768 is cut to 16384 for the transform while the window
// stays 32768. Landing exactly on a cap, as 4·4096 = 16384 does, sets no flag. Three factors of
// INT32_MAX give about 2^93, past what int64_t holds.
const SizeCase kSizeCases[] = {
    {"BelowBothCaps", 4, 64, 2, {256, 512, 0, 0}},
    {"AtBothCaps", 4, 4096, 4, {REAL_FFT_MAX_SIZE, REAL_FFT_MAX_WINDOW_SIZE, 0, 0}},
    {"CappedNLeavesTheWindowWhole", 512, 64, 1, {REAL_FFT_MAX_SIZE, 32768, 1, 0}},
    {"BothCapped", 8, 4096, 8, {REAL_FFT_MAX_SIZE, REAL_FFT_MAX_WINDOW_SIZE, 1, 1}},
    {"WindowCappedAlone", 2, 4096, 16, {8192, REAL_FFT_MAX_WINDOW_SIZE, 0, 1}},
    {"ProductsBeyond64BitsSaturate",
     INT32_MAX,
     INT32_MAX,
     INT32_MAX,
     {REAL_FFT_MAX_SIZE, REAL_FFT_MAX_WINDOW_SIZE, 1, 1}},
    {"NegativeProductsAreKept", 4, -64, 1, {-256, -256, 0, 0}},
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class CappedSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(CappedSizes, FollowTheObjectsRule) {
    const SizeCase &c = GetParam();
    const SpectralSizes sizes = cap_spectral_sizes(c.overlap, c.hop, c.winfac);
    EXPECT_EQ(sizes.fft_size, c.expected.fft_size);
    EXPECT_EQ(sizes.window_size, c.expected.window_size);
    // The flags are compared as true or false, so the exact non-zero value does not matter.
    EXPECT_EQ(sizes.fft_size_capped != 0, c.expected.fft_size_capped != 0);
    EXPECT_EQ(sizes.window_size_capped != 0, c.expected.window_size_capped != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CappedSizes, testing::ValuesIn(kSizeCases),
                         [](const testing::TestParamInfo<SizeCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

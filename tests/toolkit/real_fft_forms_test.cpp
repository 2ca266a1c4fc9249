// The real FFT's vector forms against its plain form and each other, and the
// run-time choice among them. The accuracy of real_fft itself against exact sums is tested
// in real_fft_test.cpp.
#include "toolkit/real_fft_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/cpu_features.h"
#include "toolkit/real_fft.h"
#include "tests/support/signals.h"

namespace {

using tamberlyn::testing::alternating;
using tamberlyn::testing::impulse;
using tamberlyn::testing::noise;
using tamberlyn::testing::packed_impulse_spectrum;

using tamberlyn::toolkit::real_fft_plain;

constexpr float kGuard = -12345.0f;
constexpr size_t kGuardLength = 16;

struct Tables {
    std::vector<int32_t> work = std::vector<int32_t>(REAL_FFT_MAX_WORK_LENGTH);
    std::vector<float> trig;
    FftTables tables;

    explicit Tables(int32_t n) : trig(static_cast<size_t>(n / 2)), tables{work.data(), trig.data()} {
        init_fft_tables(n, &tables);
    }
};

using Form = void (*)(int32_t n, int32_t sign, float *data, const FftTables *tables);

// x transformed by one form in a buffer of n floats followed by guards, which
// it checks and strips.
std::vector<float> transformed(Form form, int32_t n, int32_t sign, const std::vector<float> &x) {
    Tables tables(n);
    std::vector<float> data = x;
    data.resize(x.size() + kGuardLength, kGuard);
    form(n, sign, data.data(), &tables.tables);
    for (size_t i = x.size(); i < data.size(); ++i)
        EXPECT_EQ(data[i], kGuard) << "written past the data, at " << i;
    data.resize(x.size());
    return data;
}

double relative_rms_difference(const std::vector<float> &a, const std::vector<float> &b) {
    double difference = 0, norm = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        norm += static_cast<double>(b[i]) * b[i];
    }
    return std::sqrt(difference / norm);
}

std::vector<int32_t> vector_sizes() {
    std::vector<int32_t> sizes;
    for (int32_t n = tamberlyn::toolkit::real_fft_avx2_min_size; n <= REAL_FFT_MAX_SIZE; n *= 2)
        sizes.push_back(n);
    return sizes;
}

std::string size_name(const testing::TestParamInfo<int32_t> &info) {
    return "N" + std::to_string(info.param);
}

struct VectorForm {
    const char *name;
    Form transform;
    int (*runs_here)();  // whether this processor has the form's instructions
    int32_t max_size;    // the largest size it serves by itself
};

constexpr int32_t kCodeletMax = tamberlyn::toolkit::real_fft_codelet_max_size;

const VectorForm kVectorForms[] = {
    {"AVX2", tamberlyn::toolkit::real_fft_avx2, cpu_has_avx2_fma, REAL_FFT_MAX_SIZE},
    {"AVX-512", tamberlyn::toolkit::real_fft_avx512, cpu_has_avx512, REAL_FFT_MAX_SIZE},
    {"AVX2 codelet", tamberlyn::toolkit::real_fft_avx2_codelet, cpu_has_avx2_fma, kCodeletMax},
    {"AVX-512 codelet", tamberlyn::toolkit::real_fft_avx512_codelet, cpu_has_avx512, kCodeletMax},
};

// The vector forms this processor can run that serve size n.
std::vector<VectorForm> forms_here(int32_t n) {
    std::vector<VectorForm> forms;
    for (const VectorForm &form : kVectorForms)
        if (form.runs_here() && n <= form.max_size) forms.push_back(form);
    return forms;
}

class VectorForms : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!cpu_has_avx2_fma()) GTEST_SKIP() << "this processor lacks AVX2 or FMA";
    }
};

// The forms run the same stages on the same tables; the vector forms differ
// from the plain one where they fuse a product and a sum into one rounding
// (the butterflies' twiddle products and the split stage). Each such
// difference is at most one rounding, u = 2^-24 relative, per level of the
// transform; on random input they add like a random walk, so u·log2(N) is a
// bound with a wide margin, while a wrong index, sign or twiddle shows as a
// difference of order 1.
double form_bound(int32_t n) { return std::ldexp(1.0, -24) * std::log2(n); }

TEST_P(VectorForms, MatchThePlainFormInBothDirections) {
    const int32_t n = GetParam();
    for (int32_t sign : {1, -1}) {
        const std::vector<float> x = noise(n, 100u * static_cast<uint32_t>(n) + (sign > 0 ? 1u : 2u), 1.0f);
        const std::vector<float> plain = transformed(real_fft_plain, n, sign, x);
        for (const VectorForm &form : forms_here(n))
            EXPECT_LE(relative_rms_difference(transformed(form.transform, n, sign, x), plain), form_bound(n))
                << form.name << ", sign " << sign;
    }
}

// The floats' bit patterns, in which the sign of a zero counts.
std::vector<uint32_t> bit_patterns(const std::vector<float> &x) {
    std::vector<uint32_t> bits(x.size());
    std::memcpy(bits.data(), x.data(), x.size() * sizeof(float));
    return bits;
}

// Zeros of both signs: a pass that multiplies where the other form does not
// (a twiddle of 1 on an untwiddled block) turns some of them around.
std::vector<float> signed_zeros(int32_t n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 4 == 0 ? 0.0f : -0.0f;
    return x;
}

// The AVX-512 form performs the AVX2 form's operations lane for lane.
TEST_P(VectorForms, Avx512IsTheAvx2FormBitForBit) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "this processor lacks AVX-512";
    const int32_t n = GetParam();
    Tables largest(REAL_FFT_MAX_SIZE);
    for (int32_t sign : {1, -1}) {
        const std::vector<float> inputs[] = {
            noise(n, 11u * static_cast<uint32_t>(n) + (sign > 0 ? 1u : 2u), 1.0f), signed_zeros(n)};
        for (const std::vector<float> &x : inputs) {
            const char *input = &x == &inputs[0] ? "noise" : "signed zeros";
            EXPECT_EQ(bit_patterns(transformed(tamberlyn::toolkit::real_fft_avx512, n, sign, x)),
                      bit_patterns(transformed(tamberlyn::toolkit::real_fft_avx2, n, sign, x)))
                << input << ", sign " << sign;
            std::vector<float> avx512 = x,
                               avx2 = x;  // tables of another size: the split stage's other branch
            tamberlyn::toolkit::real_fft_avx512(n, sign, avx512.data(), &largest.tables);
            tamberlyn::toolkit::real_fft_avx2(n, sign, avx2.data(), &largest.tables);
            EXPECT_EQ(bit_patterns(avx512), bit_patterns(avx2)) << input << ", largest tables, sign " << sign;
        }
    }
}

// No form assumes aligned data: one float off a vector boundary, each gives
// the bits it gives on aligned data.
TEST_P(VectorForms, NeedNoAlignment) {
    const int32_t n = GetParam();
    Tables tables(n);
    for (int32_t sign : {1, -1}) {
        const std::vector<float> x = noise(n, 17u * static_cast<uint32_t>(n) + (sign > 0 ? 1u : 2u), 1.0f);
        for (const VectorForm &form : forms_here(n)) {
            alignas(64) static float buffer[REAL_FFT_MAX_SIZE + 16];
            float *offset = buffer + 1;
            std::copy(x.begin(), x.end(), offset);
            form.transform(n, sign, offset, &tables.tables);
            EXPECT_EQ(std::vector<float>(offset, offset + n), transformed(form.transform, n, sign, x))
                << form.name << ", sign " << sign;
        }
    }
}

TEST_P(VectorForms, ServeSmallerSizesFromTheLargestTables) {
    const int32_t n = GetParam();
    Tables largest(REAL_FFT_MAX_SIZE);
    for (int32_t sign : {1, -1}) {
        const std::vector<float> x = noise(n, 7u * static_cast<uint32_t>(n) + (sign > 0 ? 1u : 2u), 1.0f);
        const std::vector<float> plain = transformed(real_fft_plain, n, sign, x);
        for (const VectorForm &form : forms_here(n)) {
            std::vector<float> data = x;
            form.transform(n, sign, data.data(), &largest.tables);
            EXPECT_LE(relative_rms_difference(data, plain), form_bound(n)) << form.name << ", sign " << sign;
        }
    }
}

TEST_P(VectorForms, TheWidestForTheSizeIsTheFormRealFftRuns) {
    const int32_t n = GetParam();
    const std::vector<float> x = noise(n, 3u, 1.0f);
    const bool codelet = n <= kCodeletMax;
    const Form expected =
        cpu_has_avx512()
            ? (codelet ? tamberlyn::toolkit::real_fft_avx512_codelet : tamberlyn::toolkit::real_fft_avx512)
            : (codelet ? tamberlyn::toolkit::real_fft_avx2_codelet : tamberlyn::toolkit::real_fft_avx2);
    EXPECT_EQ(transformed(real_fft, n, 1, x), transformed(expected, n, 1, x));
}

INSTANTIATE_TEST_SUITE_P(SizesTheyServe, VectorForms, testing::ValuesIn(vector_sizes()), size_name);

std::vector<int32_t> codelet_sizes() {
    std::vector<int32_t> sizes;
    for (int32_t n = tamberlyn::toolkit::real_fft_avx2_min_size; n <= kCodeletMax; n *= 2) sizes.push_back(n);
    return sizes;
}

class Codelets : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!cpu_has_avx2_fma()) GTEST_SKIP() << "this processor lacks AVX2 or FMA";
    }
};

// The bit patterns of x, so that a comparison tells +0 from -0.
std::vector<uint32_t> bits(const std::vector<float> &x) {
    std::vector<uint32_t> patterns(x.size());
    std::transform(x.begin(), x.end(), patterns.begin(), [](float v) { return std::bit_cast<uint32_t>(v); });
    return patterns;
}

// Floats of 0, -0, 1 and -1 in pseudo-random order: many values on the way
// are zeros of either sign, which a form that adds, subtracts or multiplies
// where the AVX2 form does not can turn to the other sign.
std::vector<float> signed_zeros_and_ones(int32_t n, uint32_t seed) {
    constexpr float kValues[4] = {0.0f, -0.0f, 1.0f, -1.0f};
    std::vector<float> x(static_cast<size_t>(n));
    uint32_t state = seed;
    for (float &v : x) {
        state = state * 1664525u + 1013904223u;
        v = kValues[state >> 30];
    }
    return x;
}

// The codelets hold the data in registers but perform the AVX2 form's
// operations in its order: the same bits, in both directions, with tables of
// their own size and (through the passes) with the largest tables.
TEST_P(Codelets, AreTheAvx2FormBitForBit) {
    const int32_t n = GetParam();
    Tables largest(REAL_FFT_MAX_SIZE);
    for (const VectorForm &form : forms_here(n)) {
        if (form.max_size != kCodeletMax) continue;
        for (int32_t sign : {1, -1}) {
            const uint32_t seed = 13u * static_cast<uint32_t>(n) + (sign > 0 ? 1u : 2u);
            for (const std::vector<float> &x : {noise(n, seed, 1.0f), signed_zeros_and_ones(n, seed)}) {
                EXPECT_EQ(bits(transformed(form.transform, n, sign, x)),
                          bits(transformed(tamberlyn::toolkit::real_fft_avx2, n, sign, x)))
                    << form.name << ", sign " << sign;
                std::vector<float> codelet = x, avx2 = x;
                form.transform(n, sign, codelet.data(), &largest.tables);
                tamberlyn::toolkit::real_fft_avx2(n, sign, avx2.data(), &largest.tables);
                EXPECT_EQ(bits(codelet), bits(avx2)) << form.name << ", largest tables, sign " << sign;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SizesTheyServe, Codelets, testing::ValuesIn(codelet_sizes()), size_name);

TEST(RealFftDispatch, RunsThePlainFormBelowTheVectorSizesOrWithoutAvx2) {
    for (int32_t n = REAL_FFT_MIN_SIZE; n <= REAL_FFT_MAX_SIZE; n *= 2) {
        if (cpu_has_avx2_fma() && n >= tamberlyn::toolkit::real_fft_avx2_min_size) continue;
        const std::vector<float> x = noise(n, 5u, 1.0f);
        EXPECT_EQ(transformed(real_fft, n, 1, x), transformed(real_fft_plain, n, 1, x)) << "N " << n;
    }
}

// Inputs whose transforms involve only sums of ones and products with zero,
// so every value on the way is exact: both forms give the exact result.
struct ExactCase {
    const char *name;
    int32_t sign;
    std::vector<float> (*input)(int32_t n);
    std::vector<float> (*expected)(int32_t n);
};

std::vector<float> ones(int32_t n) { return std::vector<float>(static_cast<size_t>(n), 1.0f); }

const ExactCase kExactCases[] = {
    {"ImpulseHasUnitCosineSums", 1, [](int32_t n) { return impulse(n, 0, 1.0f); },
     [](int32_t n) { return packed_impulse_spectrum(n); }},
    {"ConstantIsDcOnly", 1, ones, [](int32_t n) { return impulse(n, 0, static_cast<float>(n)); }},
    {"AlternatingIsNyquistOnly", 1, [](int32_t n) { return alternating(n); },
     [](int32_t n) { return impulse(n, 1, static_cast<float>(n)); }},
    {"ZerosStayZeros", 1, [](int32_t n) { return impulse(n, 0, 0.0f); },
     [](int32_t n) { return impulse(n, 0, 0.0f); }},
    {"InverseOfDcIsConstant", -1, [](int32_t n) { return impulse(n, 0, 2.0f); }, ones},
    {"InverseOfNyquistAlternates", -1, [](int32_t n) { return impulse(n, 1, 2.0f); },
     [](int32_t n) { return alternating(n); }},
    {"InverseOfUnitCosineSumsIsImpulse", -1, [](int32_t n) { return packed_impulse_spectrum(n); },
     [](int32_t n) { return impulse(n, 0, static_cast<float>(n / 2)); }},
};

void PrintTo(const ExactCase &c, std::ostream *os) { *os << c.name; }

class ExactInEveryForm : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactInEveryForm, AtEverySizeTheVectorFormsServe) {
    const ExactCase &c = GetParam();
    for (int32_t n : vector_sizes()) {
        const std::vector<float> expected = c.expected(n);
        EXPECT_EQ(transformed(real_fft_plain, n, c.sign, c.input(n)), expected) << "plain form, N " << n;
        for (const VectorForm &form : forms_here(n))
            EXPECT_EQ(transformed(form.transform, n, c.sign, c.input(n)), expected)
                << form.name << ", N " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactInEveryForm, testing::ValuesIn(kExactCases),
                         [](const testing::TestParamInfo<ExactCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

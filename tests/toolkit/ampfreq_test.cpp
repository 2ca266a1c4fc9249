#include "toolkit/ampfreq.h"

#include "toolkit/cpu_features.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kStoredTwoPi = 6.2831853072;

constexpr int32_t kHalf = 8;
constexpr float kFundamental = 100.0f;
constexpr float kFactor = 10.0f;

// One bin of a 16-point spectrum, given by amplitude and phase (the argument
// of the usual DFT value, so the packed sine slot holds −amp·sin(phase)).
struct BinCase {
    const char *name;
    int32_t k;
    double amp, phase;
    float last_phase;
    double expected_difference;  // phase difference after the wrap
};

const BinCase kBinCases[] = {
    {"PositiveDcHasPhaseZero", 0, 1, 0, 0.5f, -0.5},
    {"NegativeDcHasPhaseMinusPi", 0, 1, -kPi, 0, -kPi},
    {"NegativeNyquistWrapsOnce", kHalf, 1, -kPi, 0.2f, -kPi - 0.2 + kStoredTwoPi},
    {"PlusSignedSineGivesNegativePhase", 2, 2, -kPi / 2, 0, -kPi / 2},
    {"DifferenceBelowMinusPiWraps", 3, 1, -3, 3, -6 + kStoredTwoPi},
    {"DifferenceAbovePiWraps", 3, 1, 3, -3, 6 - kStoredTwoPi},
    {"SmallDifferenceStays", 5, 5, 1, 0.75f, 0.25},
};

void PrintTo(const BinCase &c, std::ostream *os) { *os << c.name; }

class ConvertBin : public testing::TestWithParam<BinCase> {};

TEST_P(ConvertBin, ReportsAmplitudeAndFrequencyFromPhaseAdvance) {
    const BinCase &c = GetParam();
    std::vector<float> spectrum(2 * kHalf, 0.0f);
    const float re = static_cast<float>(c.amp * std::cos(c.phase));
    const float im = static_cast<float>(-c.amp * std::sin(c.phase));
    if (c.k == 0) {
        spectrum[0] = re;
    } else if (c.k == kHalf) {
        spectrum[1] = re;
    } else {
        spectrum[static_cast<size_t>(2 * c.k)] = re;
        spectrum[static_cast<size_t>(2 * c.k + 1)] = im;
    }
    std::vector<float> last_phase(kHalf + 1, 0.0f);
    last_phase[static_cast<size_t>(c.k)] = c.last_phase;
    std::vector<float> frame(2 * kHalf + 2, -1.0f);
    convert_to_ampfreq(spectrum.data(), frame.data(), kHalf, last_phase.data(), kFundamental, kFactor);
    EXPECT_NEAR(frame[static_cast<size_t>(2 * c.k)], c.amp, 1e-6 * c.amp);
    EXPECT_NEAR(last_phase[static_cast<size_t>(c.k)], c.phase, 1e-6);
    EXPECT_NEAR(frame[static_cast<size_t>(2 * c.k + 1)], c.k * kFundamental + c.expected_difference * kFactor,
                1e-5 * kFactor);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertBin, testing::ValuesIn(kBinCases),
                         [](const testing::TestParamInfo<BinCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ConvertToAmpfreq, ZeroSpectrumReportsBinCentresAndKeepsPhases) {
    const std::vector<float> spectrum(2 * kHalf, 0.0f);
    std::vector<float> last_phase(kHalf + 1);
    for (int32_t k = 0; k <= kHalf; ++k)
        last_phase[static_cast<size_t>(k)] = 0.1f * static_cast<float>(k) - 0.3f;
    const std::vector<float> phases_before = last_phase;
    std::vector<float> frame(2 * kHalf + 2, -1.0f);
    convert_to_ampfreq(spectrum.data(), frame.data(), kHalf, last_phase.data(), kFundamental, kFactor);
    for (int32_t k = 0; k <= kHalf; ++k) {
        EXPECT_EQ(frame[static_cast<size_t>(2 * k)], 0.0f) << "bin " << k;
        EXPECT_EQ(frame[static_cast<size_t>(2 * k + 1)], static_cast<float>(k) * kFundamental) << "bin " << k;
    }
    EXPECT_EQ(last_phase, phases_before);
}

TEST(ConvertToAmpfreq, DcAndNyquistShareTheFirstTwoSlots) {
    std::vector<float> spectrum(2 * kHalf, 0.0f);
    spectrum[0] = 3;   // DC
    spectrum[1] = -4;  // Nyquist, not the imaginary part of DC
    std::vector<float> last_phase(kHalf + 1, 0.0f);
    std::vector<float> frame(2 * kHalf + 2, -1.0f);
    convert_to_ampfreq(spectrum.data(), frame.data(), kHalf, last_phase.data(), kFundamental, kFactor);
    EXPECT_FLOAT_EQ(frame[0], 3);
    EXPECT_FLOAT_EQ(frame[2 * kHalf], 4);
    EXPECT_FLOAT_EQ(last_phase[0], 0);
    EXPECT_FLOAT_EQ(last_phase[kHalf], static_cast<float>(-kPi));
}

// A steady sine analysed as the sampler does: Hamming windows, folding by the
// running time, forward transform, conversion with factor sr / (2π·hop).
struct SteadySine {
    const char *name;
    int32_t n, nw, hop;
    double bin;  // frequency in bins, between two bin centres
};

void PrintTo(const SteadySine &c, std::ostream *os) { *os << c.name; }

class SteadySineAnalysis : public testing::TestWithParam<SteadySine> {};

// |W(−ω − ω_k)| / |W(ω − ω_k)|, W(θ) = Σ window[i]·e^(iθi): how strongly the
// sine's negative-frequency image leaks into bin k relative to the sine itself.
double image_ratio(const std::vector<float> &window, double omega, double omega_k) {
    double sine_re = 0, sine_im = 0, image_re = 0, image_im = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        const double t = static_cast<double>(i);
        sine_re += window[i] * std::cos((omega - omega_k) * t);
        sine_im += window[i] * std::sin((omega - omega_k) * t);
        image_re += window[i] * std::cos((omega + omega_k) * t);
        image_im += window[i] * std::sin((omega + omega_k) * t);
    }
    return std::hypot(image_re, image_im) / std::hypot(sine_re, sine_im);
}

// A stationary sine's phase advances by exactly (ω − ω_k)·hop per hop in every
// bin k within 1.5 bins of it (hop = N/4 keeps the advance inside ±π). Its
// negative-frequency image, at relative level ρ in bin k, moves each measured
// phase by at most asin(ρ), so the reported frequency is within
// 2·asin(ρ)·factor of the truth; 0.002 Hz more covers single-precision
// rounding of the phases, the spectrum and the stored frequency.
TEST_P(SteadySineAnalysis, BinsAroundItReportItsFrequency) {
    const SteadySine c = GetParam();
    const double rate = 44100;
    const double frequency = c.bin * rate / c.n;
    const int32_t half = c.n / 2;
    std::vector<float> analysis(static_cast<size_t>(c.nw)), synthesis(static_cast<size_t>(c.nw));
    make_hamming_windows(analysis.data(), synthesis.data(), c.nw, c.n, c.hop);
    std::vector<int32_t> work(2 + 128);
    std::vector<float> trig(static_cast<size_t>(c.n / 2));
    FftTables tables{work.data(), trig.data()};
    init_fft_tables(c.n, &tables);
    std::vector<float> last_phase(static_cast<size_t>(half + 1), 0.0f);
    std::vector<float> buffer(static_cast<size_t>(c.n));
    std::vector<float> frame(static_cast<size_t>(c.n + 2));
    std::vector<float> segment(static_cast<size_t>(c.nw));
    const float fundamental = static_cast<float>(rate / c.n);
    const float factor = static_cast<float>(rate / (kStoredTwoPi * c.hop));
    for (int32_t hop_index = 0; hop_index < 8; ++hop_index) {
        const int32_t time = 12345 + hop_index * c.hop;
        for (int32_t i = 0; i < c.nw; ++i)
            segment[static_cast<size_t>(i)] =
                static_cast<float>(0.5 * std::cos(2 * kPi * frequency * (time + i) / rate));
        fold_frame(segment.data(), analysis.data(), c.nw, buffer.data(), c.n, time);
        real_fft(c.n, 1, buffer.data(), &tables);
        convert_to_ampfreq(buffer.data(), frame.data(), half, last_phase.data(), fundamental, factor);
        if (hop_index == 0) continue;
        for (int32_t k = static_cast<int32_t>(std::ceil(c.bin - 1.5)); k <= c.bin + 1.5; ++k) {
            const double rho = image_ratio(analysis, 2 * kPi * c.bin / c.n, 2 * kPi * k / c.n);
            const double bound = 2 * std::asin(std::min(rho, 1.0)) * factor + 0.002;
            EXPECT_NEAR(frame[static_cast<size_t>(2 * k + 1)], frequency, bound)
                << "hop " << hop_index << " bin " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sines, SteadySineAnalysis,
                         testing::Values(SteadySine{"Midway", 1024, 1024, 256, 100.5},
                                         SteadySine{"QuarterBin", 1024, 1024, 256, 100.25},
                                         SteadySine{"LongWindow", 512, 1024, 128, 50.5},
                                         SteadySine{"LowBins", 256, 256, 64, 7.5}),
                         [](const testing::TestParamInfo<SteadySine> &info) {
                             return std::string(info.param.name);
                         });

// One bin played for one hop from a given saved state, on the table (1, 2, 3, 4).
struct BankCase {
    const char *name;
    float a, f, p;  // saved amplitude, increment and position
    float a1, f1;   // the new frame
    int32_t count;
    float step;
    float threshold;
    std::vector<float> added;  // what the bin adds to each output sample
    float saved_position;
};

const std::vector<float> kTable = {1, 2, 3, 4};
constexpr float kInf = std::numeric_limits<float>::infinity();

const BankCase kBankCases[] = {
    {"WorkedExample", 1, 1.5f, 0, 1, 1.5f, 4, 0.25f, 0, {1, 2, 4, 1}, 2},
    {"FadesInFromSilence", 0, 0, 0, 1, 1, 4, 0.25f, 0, {0, 0.25f, 0.5f, 0.75f}, 1.5f},
    {"NegativeIncrementWrapsBelowZero", 1, -1.5f, 0, 1, -1.5f, 4, 0.25f, 0, {1, 3, 2, 4}, 2},
    {"RampsFromSavedToNewIncrement", 2, 1, 3.5f, 2, 1.5f, 2, 0.5f, 0, {8, 2}, 1.75f},
    // Saved increments far beyond the table, ramping to 1.5 in steps that
    // are multiples of the table length: every increment is 1.5 modulo 4.
    {"HugeIncrementWrapsLikeItsRemainder", 1, 4000001.5f, 0, 1, 1.5f, 4, 0.25f, 0, {1, 2, 4, 1}, 2},
    {"HugeNegativeIncrementWrapsLikeItsRemainder", 1, -3999998.5f, 0, 1, 1.5f, 4, 0.25f, 0, {1, 2, 4, 1}, 2},
    {"EnormousIncrementStaysInTheTable", 1, 1e30f, 0, 1, 1.5f, 4, 0.25f, 0, {1, 1, 1, 1}, 0},
    {"InfiniteIncrementStaysInTheTable", 1, kInf, 1, 1, 1.5f, 3, 0.25f, 0, {2, 1, 1}, 0},
    // The sum 4 − 2^-30 rounds to the table length as a 32-bit float: kept as 0.
    {"PositionRoundingUpToLengthIsKeptAsZero",
     1,
     2 - 0x1p-23f,
     0x1p-22f - 0x1p-30f,
     1,
     2 - 0x1p-23f,
     2,
     0.5f,
     0,
     {1, 3},
     0},
    // An increment of −2^-55 from 0 wraps to 4 − 2^-55, which rounds to 4 even in double.
    {"TinyNegativeStepFromZeroReadsTheFirstEntry", 1, 0, 0, 1, -0x1p-25f, 3, 0x1p-30f, 0, {1, 1, 1}, 0},
    {"AmplitudeAtThresholdIsSkipped", 1, 1.5f, 0.5f, 0.5f, 1, 4, 0.25f, 0.5f, {0, 0, 0, 0}, 0.5f},
    {"AmplitudeBelowThresholdIsSkipped", 1, 1.5f, 0.5f, 0.25f, 1, 4, 0.25f, 0.5f, {0, 0, 0, 0}, 0.5f},
    {"CountZeroSavesTheNewFrame", 1, 1.5f, 0.5f, 2, 1, 0, 0.25f, 0, {}, 0.5f},
    // Half the table per sample or more is at or above half the sampling
    // rate: such an oscillator would alias, so it is skipped like a quiet one.
    {"IncrementJustBelowHalfTheTableSounds",
     1,
     2 - 0x1p-22f,
     0,
     1,
     2 - 0x1p-22f,
     2,
     0.5f,
     0,
     {1, 2},
     4 - 0x1p-21f},
    {"IncrementOfHalfTheTableIsSkipped", 1, 1.5f, 0.5f, 1, 2, 4, 0.25f, 0, {0, 0, 0, 0}, 0.5f},
    {"NegativeIncrementOfHalfTheTableIsSkipped", 1, 1.5f, 0.5f, 1, -2, 4, 0.25f, 0, {0, 0, 0, 0}, 0.5f},
    {"IncrementAboveHalfTheTableIsSkipped", 1, 1.5f, 0.5f, 1, 3, 4, 0.25f, 0, {0, 0, 0, 0}, 0.5f},
    {"InfiniteIncrementIsSkipped", 1, 1.5f, 0.5f, 1, kInf, 4, 0.25f, 0, {0, 0, 0, 0}, 0.5f},
    {"NanIncrementIsSkipped", 1, 1.5f, 0.5f, 1, std::nanf(""), 4, 0.25f, 0, {0, 0, 0, 0}, 0.5f},
};

// The oscillator bank's paths, each called by name so that both sides of the
// dispatch are tested on every processor that has them.
struct BankPath {
    const char *name;
    decltype(&oscillator_bank) play;
    int (*runs_here)();  // whether this processor has the path's instructions
};

int everywhere() { return 1; }

const BankPath kBankPaths[] = {
    {"Scalar", oscillator_bank_scalar, everywhere},
    {"Avx2", oscillator_bank_avx2, cpu_has_avx2_fma},
    {"Avx512", oscillator_bank_avx512, cpu_has_avx512},
    {"Dispatched", oscillator_bank, everywhere},
};

void PrintTo(const BankPath &p, std::ostream *os) { *os << p.name; }

// A path that needs instructions this processor lacks is skipped.
bool unavailable(const BankPath &path) { return !path.runs_here(); }

void PrintTo(const BankCase &c, std::ostream *os) { *os << c.name; }

class OscillatorBankBin : public testing::TestWithParam<std::tuple<BankCase, BankPath>> {};

TEST_P(OscillatorBankBin, AddsTheHopAndSavesTheState) {
    const auto &[c, path] = GetParam();
    if (unavailable(path)) GTEST_SKIP() << "this processor lacks the path's instructions";
    const std::vector<float> frame = {c.a1, c.f1};
    std::vector<float> last_amp = {c.a}, last_freq = {c.f}, position = {c.p};
    std::vector<float> output(static_cast<size_t>(c.count), 10.0f);
    path.play(frame.data(), output.data(), c.count, c.step, last_freq.data(), last_amp.data(),
              position.data(), kTable.data(), 4, c.threshold, 0, 1);
    ASSERT_EQ(output.size(), c.added.size());
    for (size_t n = 0; n < output.size(); ++n) EXPECT_FLOAT_EQ(output[n], 10 + c.added[n]) << "sample " << n;
    const bool played = c.a1 > c.threshold && std::fabs(c.f1) < 2;
    EXPECT_EQ(last_amp[0], played ? c.a1 : c.a);
    EXPECT_EQ(std::bit_cast<uint32_t>(last_freq[0]), std::bit_cast<uint32_t>(played ? c.f1 : c.f));
    EXPECT_EQ(position[0], c.saved_position);
}

INSTANTIATE_TEST_SUITE_P(Cases, OscillatorBankBin,
                         testing::Combine(testing::ValuesIn(kBankCases), testing::ValuesIn(kBankPaths)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

struct Bank {
    BankPath path;
    std::vector<float> last_amp, last_freq, position;
    Bank(const BankPath &p, size_t bins)
        : path(p), last_amp(bins, 0.0f), last_freq(bins, 0.0f), position(bins, 0.0f) {}
    void play(const std::vector<float> &frame, std::vector<float> &output, float threshold, int32_t lo,
              int32_t hi) {
        path.play(frame.data(), output.data(), static_cast<int32_t>(output.size()),
                  1.0f / static_cast<float>(output.size()), last_freq.data(), last_amp.data(),
                  position.data(), kTable.data(), 4, threshold, lo, hi);
    }
};

class OscillatorBank : public testing::TestWithParam<BankPath> {
protected:
    void SetUp() override {
        if (unavailable(GetParam())) GTEST_SKIP() << "this processor lacks the path's instructions";
    }
};

TEST_P(OscillatorBank, PlaysOnlyTheBandAndSumsItsBins) {
    Bank bank(GetParam(), 4);
    const std::vector<float> frame = {9, 1, 1, 1, 1, 1.5f, 9, 1};
    bank.last_amp = {0, 1, 1, 0};
    bank.last_freq = {0, 1, 2, 0};
    std::vector<float> output(2, 0.0f);
    bank.play(frame, output, 0, 1, 3);
    EXPECT_EQ(output, (std::vector<float>{2, 5}));  // bin 1 reads 1, 2; bin 2 reads 1, 3
    EXPECT_EQ(bank.position, (std::vector<float>{0, 2, 3.75f, 0}));
    EXPECT_EQ(bank.last_amp, (std::vector<float>{0, 1, 1, 0}));
    EXPECT_EQ(bank.last_freq, (std::vector<float>{0, 1, 1.5f, 0}));
}

TEST_P(OscillatorBank, EmptyBandChangesNothing) {
    Bank bank(GetParam(), 2);
    const std::vector<float> frame = {1, 1, 1, 1};
    std::vector<float> output(4, 0.0f);
    bank.play(frame, output, 0, 1, 1);
    EXPECT_EQ(output, std::vector<float>(4, 0.0f));
    EXPECT_EQ(bank.last_amp, std::vector<float>(2, 0.0f));
}

TEST_P(OscillatorBank, FrozenBinResumesFromWhereItStopped) {
    Bank bank(GetParam(), 1);
    std::vector<float> output(4, 0.0f);
    bank.play({1, 1}, output, 0.5f, 0, 1);  // fades in: positions 0, 0, 0.25, 0.75; saves 1.5
    ASSERT_EQ(bank.position[0], 1.5f);
    std::fill(output.begin(), output.end(), 0.0f);
    bank.play({0.5f, 1}, output, 0.5f, 0, 1);  // at the threshold: frozen
    EXPECT_EQ(output, std::vector<float>(4, 0.0f));
    EXPECT_EQ(bank.position[0], 1.5f);
    bank.play({1, 1}, output, 0.5f, 0, 1);  // resumes at amplitude 1, increment 1, position 1.5
    EXPECT_EQ(output, (std::vector<float>{2, 3, 4, 1}));
    EXPECT_EQ(bank.position[0], 1.5f);
}

INSTANTIATE_TEST_SUITE_P(Paths, OscillatorBank, testing::ValuesIn(kBankPaths),
                         [](const auto &info) { return std::string(info.param.name); });

// The vector paths against the scalar one on random frames and states, for
// the sampler's table: every bin's saved state is the same bit for bit (the
// per-bin arithmetic is the same), and every output sample is within the
// float roundings of both sums. The scalar path rounds after each of the B
// sounding bins' terms, the vector paths after each group of 16: with S the
// sum of the magnitudes of a sample's terms and of its initial value, a vector path and the scalar one
// differ by at most (B + ⌈B/16⌉ + 2)·2^-24·S. The AVX-512 path runs the
// AVX2 path's groups side by side, each lane as that path runs it: their
// outputs are the same bits.
struct RandomBankCase {
    int32_t bins, count;
    float threshold;  // 0.25 lets about a quarter of the bins sound, -1 all
};

void PrintTo(const RandomBankCase &c, std::ostream *out) {
    *out << c.bins << " bins, " << c.count << " samples, threshold " << c.threshold;
}

class OscillatorBankPaths : public testing::TestWithParam<RandomBankCase> {};

TEST_P(OscillatorBankPaths, VectorPathsMatchScalarWithinTheirRoundings) {
    const RandomBankCase c = GetParam();
    constexpr int32_t length = 8192;
    std::vector<float> table(length), magnitudes(length);
    for (int32_t i = 0; i < length; ++i) {
        table[static_cast<size_t>(i)] = static_cast<float>(256 * std::cos(kStoredTwoPi * i / length));
        magnitudes[static_cast<size_t>(i)] = std::fabs(table[static_cast<size_t>(i)]);
    }
    std::mt19937 engine(static_cast<uint32_t>(c.bins * 1000 + c.count));
    auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(engine);
    };
    const size_t bins = static_cast<size_t>(c.bins);
    std::vector<float> frame(2 * bins), last_amp(bins), last_freq(bins), position(bins);
    for (size_t k = 0; k < bins; ++k) {
        frame[2 * k] = uniform(0, 1);
        frame[2 * k + 1] = uniform(-0.55f, 0.55f) * length;  // some at or above half the table
        last_amp[k] = uniform(0, 1);
        last_freq[k] = uniform(-0.5f, 0.5f) * length;
        position[k] = uniform(0, 1) * (length - 1);
    }
    std::vector<float> output(static_cast<size_t>(c.count));
    for (float &sample : output) sample = uniform(-1, 1);
    const float step = c.count > 0 ? 1.0f / static_cast<float>(c.count) : 0.0f;

    struct Run {
        std::vector<float> output, last_amp, last_freq, position;
    };
    auto run = [&](decltype(&oscillator_bank) play, const std::vector<float> &table_used, bool from_silence) {
        Run r{from_silence ? std::vector<float>(output.size(), 0.0f) : output, last_amp, last_freq, position};
        play(frame.data(), r.output.data(), c.count, step, r.last_freq.data(), r.last_amp.data(),
             r.position.data(), table_used.data(), length, c.threshold, 0, c.bins);
        return r;
    };
    const Run scalar = run(oscillator_bank_scalar, table, false);
    const Run magnitude = run(oscillator_bank_scalar, magnitudes, true);  // amplitudes are all positive
    int64_t sounding = 0;
    for (size_t k = 0; k < bins; ++k)
        sounding += frame[2 * k] > c.threshold && std::fabs(frame[2 * k + 1]) < length / 2;
    EXPECT_GT(sounding, 0);
    const double roundings = static_cast<double>(sounding + (sounding + 15) / 16 + 2);
    for (const BankPath &path : kBankPaths) {
        if (unavailable(path)) continue;
        const Run vector = run(path.play, table, false);
        EXPECT_EQ(vector.last_amp, scalar.last_amp) << path.name;
        EXPECT_EQ(vector.last_freq, scalar.last_freq) << path.name;
        EXPECT_EQ(vector.position, scalar.position) << path.name;
        for (size_t n = 0; n < output.size(); ++n) {
            const double bound = roundings * 0x1p-24 * (std::fabs(output[n]) + magnitude.output[n]);
            ASSERT_NEAR(vector.output[n], scalar.output[n], bound) << path.name << ", sample " << n;
        }
    }
    if (cpu_has_avx512()) {
        EXPECT_EQ(run(oscillator_bank_avx512, table, false).output,
                  run(oscillator_bank_avx2, table, false).output);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OscillatorBankPaths,
                         testing::Values(RandomBankCase{1, 64, -1}, RandomBankCase{7, 5, -1},
                                         RandomBankCase{8, 4, -1}, RandomBankCase{9, 1, -1},
                                         RandomBankCase{13, 3, -1}, RandomBankCase{16, 7, -1},
                                         RandomBankCase{33, 9, -1}, RandomBankCase{129, 64, -1},
                                         RandomBankCase{129, 0, -1}, RandomBankCase{513, 256, 0.25f},
                                         RandomBankCase{1025, 67, -1}, RandomBankCase{8193, 16, 0.75f}),
                         [](const auto &info) {
                             return "Bins" + std::to_string(info.param.bins) + "Count" +
                                    std::to_string(info.param.count);
                         });

}  // namespace

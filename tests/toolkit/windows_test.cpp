/*
 * Checks the window builders and the folding and overlap-add routines against formulas written out
 * plainly here. The window cases go through build, which picks the Hamming or the Hann builder,
 * and the filled arrays are compared with a profile known up to one constant factor. The folding
 * cases run each form the processor can execute on ramps and compare exactly with a sum taken
 * sample by sample. Arrays to be overwritten start from −1 or 99, so that a position left
 * unwritten shows.
 */
#include "toolkit/windows.h"

#include "toolkit/cpu_features.h"
#include "toolkit/windows_forms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

enum class Family { hamming, hann, root_hann };

struct WindowCase {
    const char *name;
    Family family;
    int32_t nw, n, hop;
};

double shape(Family family, int32_t i, int32_t nw) {
    const double c = std::cos(2 * kPi * i / (nw - 1));
    switch (family) {
    case Family::hamming: return 0.54 - 0.46 * c;
    case Family::hann: return 0.5 - 0.5 * c;
    case Family::root_hann: return std::sqrt(0.5 - 0.5 * c);
    }
    return 0;
}

// Position of sample i relative to the window's centre.
double offset(int32_t i, int32_t nw) { return i - (nw - 1) * 0.5; }

// At x = 0 the formula would be 0/0, so its limit 1 is given. Only an odd window has such a
// sample; an even one has offsets such as ±0.5 around its centre.
double sinc(double x, int32_t width) { return x == 0 ? 1 : width * std::sin(kPi * x / width) / (kPi * x); }

struct Windows {
    std::vector<float> analysis, synthesis;
};

Windows build(const WindowCase &c) {
    Windows w{std::vector<float>(static_cast<size_t>(c.nw), -1.0f),
              std::vector<float>(static_cast<size_t>(c.nw), -1.0f)};
    if (c.family == Family::hamming) {
        make_hamming_windows(w.analysis.data(), w.synthesis.data(), c.nw, c.n, c.hop);
    } else {
        make_hann_windows(w.analysis.data(), w.synthesis.data(), c.nw, c.n, c.hop,
                          c.family == Family::root_hann ? 1 : 0);
    }
    return w;
}

// The constant K with window[i] = K · profile(i) for every i, checked at every
// sample whose profile is not zero.
double common_factor(const std::vector<float> &window, const std::vector<double> &profile) {
    // A Hann profile starts at 0, so the factor comes from the first nonzero sample. One must
    // exist, or the search runs past the end: a Hann window of length 2 is all zeros and cannot
    // join kWindowCases.
    size_t reference = 0;
    while (profile[reference] == 0) ++reference;
    const double factor = window[reference] / profile[reference];
    for (size_t i = 0; i < window.size(); ++i) {
        // Samples whose profile is 0 are compared too, and must lie within the tolerance of 0.
        EXPECT_NEAR(window[i], factor * profile[i], 2e-6 * std::fabs(factor)) << "sample " << i;
    }
    return factor;
}

// The sizes cover both sides of nw > n, with and without a hop, as the expected shapes and scales
// differ there. GoogleTest takes the names as test names, so they must be unique.
const WindowCase kWindowCases[] = {
    {"Hann8N8Hop2", Family::hann, 8, 8, 2},
    {"Hamming8N8Hop2", Family::hamming, 8, 8, 2},
    {"RootHann8N8Hop2", Family::root_hann, 8, 8, 2},
    {"Hann16N8Hop2", Family::hann, 16, 8, 2},
    {"Hamming16N8Hop2", Family::hamming, 16, 8, 2},
    {"HammingOdd9N8Hop2", Family::hamming, 9, 8, 2},
    {"HannOdd7N8Hop3", Family::hann, 7, 8, 3},
    {"HannNoHop", Family::hann, 8, 8, 0},
    {"HammingLongNoHop", Family::hamming, 32, 8, 0},
    {"Hamming4096N1024Hop256", Family::hamming, 4096, 1024, 256},
    {"Hann1024N1024Hop256", Family::hann, 1024, 1024, 256},
    {"ShortestHamming", Family::hamming, 2, 2, 1},
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class WindowBuilder : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowBuilder, AnalysisIsSymmetricAndSumsToTwo) {
    const WindowCase &c = GetParam();
    const Windows w = build(c);
    double sum = 0;
    for (int32_t i = 0; i < c.nw; ++i) {
        sum += w.analysis[static_cast<size_t>(i)];
        EXPECT_NEAR(w.analysis[static_cast<size_t>(i)], w.analysis[static_cast<size_t>(c.nw - 1 - i)], 1e-6)
            << "sample " << i;
        // The synthesis scale changes with the sizes, so the tolerance is relative to a sample at
        // or next to the centre.
        EXPECT_NEAR(w.synthesis[static_cast<size_t>(i)], w.synthesis[static_cast<size_t>(c.nw - 1 - i)],
                    1e-6 * std::fabs(w.synthesis[static_cast<size_t>(c.nw / 2)]))
            << "sample " << i;
    }
    EXPECT_NEAR(sum, 2.0, 1e-5);
}

// Analysis: shape × sinc(N) when Nw > N. Synthesis: shape × sinc(I) when Nw > N
// and I ≠ 0, scaled by the reciprocal of the analysis factor when Nw > N, and
// otherwise renormalised (I ≠ 0) so that the hop-spaced products sum to 1.
TEST_P(WindowBuilder, ShapesAndScalesFollowTheSizes) {
    const WindowCase &c = GetParam();
    const Windows w = build(c);
    const bool long_window = c.nw > c.n;
    std::vector<double> analysis_profile, synthesis_profile;
    for (int32_t i = 0; i < c.nw; ++i) {
        const double x = offset(i, c.nw);
        const double s = shape(c.family, i, c.nw);
        analysis_profile.push_back(long_window ? s * sinc(x, c.n) : s);
        // A hop of 0 must stay out of sinc, which divides by its width.
        synthesis_profile.push_back(long_window && c.hop != 0 ? s * sinc(x, c.hop) : s);
    }
    const double analysis_factor = common_factor(w.analysis, analysis_profile);
    const double synthesis_factor = common_factor(w.synthesis, synthesis_profile);
    if (long_window) {
        EXPECT_NEAR(analysis_factor * synthesis_factor, 1.0, 1e-5);
    } else if (c.hop == 0) {
        EXPECT_EQ(w.synthesis, w.analysis);
    } else {
        // The products are taken from sample 0 in steps of hop. For Hann with nw = 7 and hop 3 the
        // shape is 0, 0.25, 0.75, 1, 0.75, 0.25, 0 with sum 3, so analysis[3] is 2/3. Samples 0
        // and 6 add nothing, so synthesis[3] must be 1.5.
        double overlap = 0;
        for (int32_t i = 0; i < c.nw; i += c.hop)
            overlap +=
                static_cast<double>(w.analysis[static_cast<size_t>(i)]) * w.synthesis[static_cast<size_t>(i)];
        EXPECT_NEAR(overlap, 1.0, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowBuilder, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(WindowBuilder, HammingEndSamplesAreTheScaledEndValue) {
    const Windows w = build({"", Family::hamming, 8, 8, 2});
    double s = 0;
    for (int32_t i = 0; i < 8; ++i) s += shape(Family::hamming, i, 8);
    // The end value is 0.54 − 0.46 = 0.08. The eight cosines sum to 1, so s is 8 · 0.54 − 0.46 =
    // 3.86 and the expected sample 0.16 / 3.86, about 0.0415.
    EXPECT_NEAR(w.analysis[0], 0.08 * 2 / s, 1e-7);
    EXPECT_NEAR(w.analysis[7], 0.08 * 2 / s, 1e-7);
}

TEST(WindowBuilder, HannEndSamplesAreZero) {
    const Windows w = build({"", Family::hann, 8, 8, 2});
    EXPECT_NEAR(w.analysis[0], 0.0, 1e-12);
    EXPECT_NEAR(w.analysis[7], 0.0, 1e-12);
    EXPECT_NEAR(w.synthesis[0], 0.0, 1e-12);
}

TEST(WindowBuilder, OddLongWindowKeepsItsMiddleSample) {
    const WindowCase c{"", Family::hamming, 9, 8, 2};
    const Windows w = build(c);
    double s = 0;
    for (int32_t i = 0; i < c.nw; ++i) s += shape(c.family, i, c.nw) * sinc(offset(i, c.nw), c.n);
    // Sample 4 has offset 0, so sinc is 1 for either width and the shape is 0.54 + 0.46 = 1. The
    // expected values are thus 2/s and s/2: the synthesis scale also comes from the analysis sum.
    EXPECT_NEAR(w.analysis[4], shape(c.family, 4, c.nw) * 2 / s, 1e-6);
    EXPECT_NEAR(w.synthesis[4], shape(c.family, 4, c.nw) * s / 2, 1e-6);
}

// Sizes whose sums are zero stay finite instead of being divided by zero.
TEST(WindowBuilder, ZeroSumsLeaveTheWindowsUnscaled) {
    const Windows two = build({"", Family::hann, 2, 2, 1});  // the shape is (0, 0)
    for (float v : two.analysis) EXPECT_EQ(v, 0.0f);
    for (float v : two.synthesis) EXPECT_EQ(v, 0.0f);

    // A hop as long as the window reaches only sample 0, which is 0 for Hann:
    // the synthesis window is then the scaled shape, as with hop 0.
    const Windows one_hop = build({"", Family::hann, 8, 8, 8});
    const Windows no_hop = build({"", Family::hann, 8, 8, 0});
    for (size_t i = 0; i < 8; ++i) {
        // Two infinities would compare equal, so finiteness is checked separately.
        EXPECT_TRUE(std::isfinite(one_hop.synthesis[i])) << i;
        EXPECT_EQ(one_hop.synthesis[i], no_hop.synthesis[i]) << i;
    }
}

// Folding: buffer[(time + i) mod N] collects input[i]·window[i].
std::vector<float> folded_by_definition(const std::vector<float> &input, const std::vector<float> &window,
                                        int32_t n, int64_t time) {
    std::vector<float> buffer(static_cast<size_t>(n), 0.0f);
    for (size_t i = 0; i < input.size(); ++i) {
        // The C++ remainder keeps the dividend's sign, so n is added and the result reduced again:
        // time −5 with n = 8 gives −5, then 3. In 64 bits time + i cannot overflow at INT32_MAX.
        const int64_t p = ((time + static_cast<int64_t>(i)) % n + n) % n;
        buffer[static_cast<size_t>(p)] += input[i] * window[i];
    }
    return buffer;
}

std::vector<float> ramp(int32_t length, float first, float step) {
    std::vector<float> v(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) v[static_cast<size_t>(i)] = first + step * i;
    return v;
}

TEST(FoldFrame, WrapsTenSamplesIntoEight) {
    const std::vector<float> input = ramp(10, 1, 1);
    const std::vector<float> window(10, 1.0f);
    std::vector<float> buffer(8, 99.0f);
    // Sample 0 lands at −5 mod 8 = 3. Samples 8 and 9 come round to positions 3 and 4, giving 1 +
    // 9 = 10 and 2 + 10 = 12.
    fold_frame(input.data(), window.data(), 10, buffer.data(), 8, -5);
    EXPECT_EQ(buffer, (std::vector<float>{6, 7, 8, 10, 12, 3, 4, 5}));
}

TEST(FoldFrame, ClearsPositionsNoSampleReaches) {
    const std::vector<float> input = ramp(3, 1, 1);
    const std::vector<float> window = {0.5f, 2.0f, 4.0f};
    std::vector<float> buffer(8, 99.0f);
    fold_frame(input.data(), window.data(), 3, buffer.data(), 8, 6);
    EXPECT_EQ(buffer, (std::vector<float>{12, 0, 0, 0, 0, 0, 0.5f, 4}));
}

TEST(OverlapAddFrame, AccumulatesACyclicReadOfTheFrame) {
    const std::vector<float> frame = ramp(8, 0, 1);
    const std::vector<float> window(10, 1.0f);
    std::vector<float> output(10, 0.0f);
    overlap_add_frame(frame.data(), 8, window.data(), output.data(), 10, 6);
    const std::vector<float> once = {6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(output, once);
    // A second pass doubles each sample only if the call adds into output and has left the frame
    // unchanged.
    overlap_add_frame(frame.data(), 8, window.data(), output.data(), 10, 6);
    for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(output[i], 2 * once[i]) << "sample " << i;
    EXPECT_EQ(frame, ramp(8, 0, 1));
}

struct FoldCase {
    int32_t nw, n, time;
};

void PrintTo(const FoldCase &c, std::ostream *os) {
    *os << "Nw " << c.nw << ", N " << c.n << ", time " << c.time;
}

// Every form of folding and overlap-add, each called by name, and the one
// the dispatch chooses; a form whose instructions this processor lacks is left out.
struct FoldForm {
    const char *name;
    decltype(&fold_frame) fold;
    decltype(&overlap_add_frame) overlap_add;
    // Nonzero when the processor can execute this form. It must be asked before each form is
    // called, as an unsupported instruction would end the whole test program.
    int (*runs_here)();
};

int everywhere() { return 1; }

const FoldForm kFoldForms[] = {
    {"plain", tamberlyn::toolkit::fold_frame_plain, tamberlyn::toolkit::overlap_add_frame_plain, everywhere},
    {"AVX-512", tamberlyn::toolkit::fold_frame_avx512, tamberlyn::toolkit::overlap_add_frame_avx512,
     cpu_has_avx512},
    {"dispatched", fold_frame, overlap_add_frame, everywhere},
};

class FoldingTime : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldingTime, FoldFrameRotatesByTimeModuloN) {
    const FoldCase c = GetParam();
    const std::vector<float> input = ramp(c.nw, -3.0f, 0.75f);
    const std::vector<float> window = ramp(c.nw, 0.25f, 0.5f);
    for (const FoldForm &form : kFoldForms) {
        if (!form.runs_here()) continue;
        std::vector<float> buffer(static_cast<size_t>(c.n), 99.0f);
        form.fold(input.data(), window.data(), c.nw, buffer.data(), c.n, c.time);
        // The comparison is exact, so rounding must agree too: for nw = 4096 the last product,
        // 3068.25 · 2047.75 = 6283008.9375, does not fit a float, whose spacing there is 0.5.
        EXPECT_EQ(buffer, folded_by_definition(input, window, c.n, c.time)) << form.name;
    }
}

TEST_P(FoldingTime, OverlapAddReadsFromTimeModuloN) {
    const FoldCase c = GetParam();
    const std::vector<float> frame = ramp(c.n, 1.0f, 1.0f);
    const std::vector<float> window = ramp(c.nw, 0.5f, 0.25f);
    // Starts at 10, 9, 8 and so on, not at zero, so that a form overwriting output instead of
    // adding to it fails.
    std::vector<float> expected = ramp(c.nw, 10.0f, -1.0f);
    for (int32_t i = 0; i < c.nw; ++i) {
        const int64_t p = ((int64_t{c.time} + i) % c.n + c.n) % c.n;
        expected[static_cast<size_t>(i)] += frame[static_cast<size_t>(p)] * window[static_cast<size_t>(i)];
    }
    for (const FoldForm &form : kFoldForms) {
        if (!form.runs_here()) continue;
        std::vector<float> output = ramp(c.nw, 10.0f, -1.0f);
        form.overlap_add(frame.data(), c.n, window.data(), output.data(), c.nw, c.time);
        EXPECT_EQ(output, expected) << form.name;
    }
}

// With n = 8, times 3, −5, 11 and −13 all rotate by 3, while 0, 8, −8 and 800 do not rotate. The
// INT32 limits catch an overflow in reducing time or adding an index to it. With nw = 0, folding
// must still clear the buffer.
INSTANTIATE_TEST_SUITE_P(Times, FoldingTime,
                         testing::Values(FoldCase{10, 8, 3}, FoldCase{10, 8, -5}, FoldCase{10, 8, 11},
                                         FoldCase{10, 8, -13}, FoldCase{10, 8, 0}, FoldCase{10, 8, 8},
                                         FoldCase{10, 8, -8}, FoldCase{10, 8, 800}, FoldCase{16, 8, 5},
                                         FoldCase{20, 8, -1}, FoldCase{5, 8, 7}, FoldCase{0, 8, 3},
                                         FoldCase{7, 1, 4}, FoldCase{12, 4, INT32_MIN},
                                         FoldCase{12, 4, INT32_MAX}, FoldCase{1024, 256, INT32_MIN + 3},
                                         FoldCase{100, 64, 21}, FoldCase{4096, 1024, -300}));

}  // namespace
